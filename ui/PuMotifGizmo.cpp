// Dialogs of the Motif device: gizmo dialogs and their elements, file selection boxes, help
// and text windows.
#include "ui/PuMotifInt.h"

#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/SeparatoG.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Kind of each handle. Public setters check it and ignore handles of the wrong kind, and it
// decides how PuMotifSwitchGizmo and PuMotifDestroyGizmo treat a handle.
enum GizmoKind {
    G_FILESEL,
    G_DIALOG,
    G_LABEL,
    G_BUTTON,
    G_COLOR,
    G_SLIDER,
    G_TEXTFIELD,
    G_TEXT,
    G_LIST,
    G_RADIO,
    G_CHECK,
    G_TEXTWIN
};

struct Gizmo;

// One registered callback. kind is matched against the kind passed to call, and freeFunc, when
// set, releases clientData once the gizmo is freed.
struct GizmoCB {
    Gizmo *gizmo;
    int kind;
    PuGizmoCB func;
    void *clientData;
    PuFreeCB freeFunc;
};

// State behind one handle of any kind; which fields are used depends on kind. Element gizmos point
// back to their dialog through dialog.
struct Gizmo {
    GizmoKind kind;
    Widget w = nullptr;      // the element's own widget (for lists the list, not its window)
    Widget placed = nullptr; // what the grid places (frame, scrolled window or the widget)
    Widget shell = nullptr;  // dialogs
    // grid holds a dialog's elements; buttons is the form holding its OK…Help row.
    Widget grid = nullptr, buttons = nullptr;
    Gizmo *dialog = nullptr;
    // Size of a dialog's grid in cells, each at least 1; PuMotifSetConstraints positions elements
    // in these units.
    int columns = 1, rows = 1;
    // Slider decimal places, 0 to 6; the scale holds the value times 10^decimals as an integer.
    int decimals = 0;
    // List flags set through PuMotifSetBool attributes 2 and 3.
    bool deselectAfter = false, scrollToNew = false;
    // Selection state of each list entry as last seen, index 0 for the first entry; listCB
    // compares Motif's selection against it to find what changed.
    std::vector<bool> listState;
    // Element gizmos of a dialog, freed together with it.
    std::vector<Gizmo *> elements;
    // Dialog buttons created so far, in creation order, which is also their order in the row.
    std::vector<Widget> buttonList;
    // Callbacks in the order added; call runs those of one kind in this order.
    std::vector<std::unique_ptr<GizmoCB>> cbs;
    std::string fileName; // text windows
    // The text window's text and the file name field that Save and Append read.
    Widget text = nullptr, nameField = nullptr;
};

// Every live handle; a handle that was destroyed (a text window closed by its user) is ignored.
std::set<Gizmo *> Live;

// Turns a public handle back into a Gizmo. It yields null for null and for any pointer not in
// Live, so every public function ignores handles of gizmos already freed.
Gizmo *gz(PuGizmo g) {
    auto *p = reinterpret_cast<Gizmo *>(g);
    return p && Live.count(p) ? p : nullptr;
}

PuGizmo handle(Gizmo *g) { return reinterpret_cast<PuGizmo>(g); }

// Every gizmo is created here and so enters Live; freeGizmo is the only place it leaves.
Gizmo *newGizmo(GizmoKind kind) {
    auto *g = new Gizmo;
    g->kind = kind;
    Live.insert(g);
    return g;
}

// Runs the gizmo's callbacks of one kind in the order added, passing name and callData through
// unchanged.
void call(Gizmo *g, int kind, const char *name, void *callData) {
    // A callback may destroy the gizmo (and this list) while it runs.
    std::vector<GizmoCB> todo;
    for (auto &cb : g->cbs)
        if (cb->kind == kind)
            todo.push_back(*cb);
    for (const GizmoCB &cb : todo) {
        // Stops as soon as a callback has freed the gizmo; the remaining copies are skipped.
        if (!Live.count(g))
            return;
        cb.func(handle(g), name, cb.clientData, callData);
    }
}

// Removes the gizmo from Live before running free functions, so any handle lookup made during them
// already sees it as gone. Widgets are not touched here.
void freeGizmo(Gizmo *g) {
    Live.erase(g);
    std::set<void *> freed;
    for (auto &cb : g->cbs) {
        // The same client data is often handed to several callbacks; free it once.
        if (cb->freeFunc && freed.insert(cb->clientData).second)
            cb->freeFunc(cb->clientData);
    }
    delete g;
}

Widget topShell() { return PuMotif.top; }

// A null title becomes an empty one.
void setTitle(Widget shell, const char *title) {
    XtVaSetValues(shell, XmNtitle, title ? title : "", nullptr);
}

// Closing a dialog through the window manager is its Cancel, or hides it without one and tells
// whoever keeps its state.
void dialogDeleteCB(Widget, XtPointer clientData, XtPointer) {
    Gizmo *g = static_cast<Gizmo *>(clientData);
    // Does nothing for a gizmo already freed.
    if (!Live.count(g))
        return;
    // A Cancel callback takes over closing entirely: the dialog stays up unless that callback
    // hides it.
    bool hasCancel = std::any_of(g->cbs.begin(), g->cbs.end(),
                                 [](const auto &cb) { return cb->kind == PU_CB_CANCEL; });
    if (hasCancel) {
        call(g, PU_CB_CANCEL, "Cancel", nullptr);
    } else {
        // g->w is the dialog form or the file selection box. Unmanaging this child of the dialog
        // shell hides the window but keeps its widgets.
        XtUnmanageChild(g->w);
        call(g, PU_CB_CLOSE, "Close", nullptr);
    }
}

// XmDO_NOTHING keeps Motif from unmapping or destroying the shell on a window manager close,
// leaving the choice to dialogDeleteCB.
Widget dialogShell(const char *name, const char *title, Gizmo *g) {
    Widget shell =
        XtVaCreatePopupShell(name, xmDialogShellWidgetClass, topShell(), XmNdeleteResponse,
                             XmDO_NOTHING, XmNallowShellResize, True, nullptr);
    setTitle(shell, title);
    Atom wmDelete = XmInternAtom(PuMotif.dpy, const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, wmDelete, dialogDeleteCB, g);
    PuMotifAddDialog(shell);
    return shell;
}

void buttonCB(Widget w, XtPointer clientData, XtPointer) {
    auto *g = static_cast<Gizmo *>(clientData);
    // Maps the button's widget name, set by addDialogButton, to a callback kind. The code relies
    // on PU_CB_OK through PU_CB_HELP being consecutive in this order.
    static const char *const Names[] = {"OK", "Apply", "Reset", "Cancel", "Help"};
    std::string name = XtName(w);
    for (int i = 0; i < 5; i++)
        if (name == Names[i])
            call(g, PU_CB_OK + i, Names[i], nullptr);
}

// Buttons of the dialog's row, in the order their callbacks were added, share the row evenly.
void addDialogButton(Gizmo *g, int kind) {
    static const char *const Names[] = {"OK", "Apply", "Reset", "Cancel", "Help"};
    // kind must lie in PU_CB_OK..PU_CB_HELP, which PuMotifAddGizmoCB checks before calling.
    const char *name = Names[kind - PU_CB_OK];
    // A second callback of the same kind reuses the existing button.
    for (Widget b : g->buttonList)
        if (std::strcmp(XtName(b), name) == 0)
            return;
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, g->buttons, nullptr);
    XtAddCallback(b, XmNactivateCallback, buttonCB, g);
    g->buttonList.push_back(b);
    int n = static_cast<int>(g->buttonList.size());
    // Each button gets ten units of a base of n*10, with one unit free on each side. With three
    // buttons the base is 30 and the second spans positions 11 to 19.
    XtVaSetValues(g->buttons, XmNfractionBase, n * 10, nullptr);
    // All buttons are repositioned because the base has changed.
    for (int i = 0; i < n; i++)
        XtVaSetValues(g->buttonList[static_cast<size_t>(i)], XmNtopAttachment, XmATTACH_FORM,
                      XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_POSITION,
                      XmNleftPosition, i * 10 + 1, XmNrightAttachment, XmATTACH_POSITION,
                      XmNrightPosition, i * 10 + 9, nullptr);
}

// Null unless the handle is a live dialog, so element creators return null for anything else.
Gizmo *dialogOf(PuGizmo d) {
    Gizmo *g = gz(d);
    return g && g->kind == G_DIALOG ? g : nullptr;
}

// Element widgets are created unmanaged and managed here through placed, the widget the grid lays
// out. It has no grid position until PuMotifSetConstraints attaches it.
Gizmo *addElement(Gizmo *dialog, GizmoKind kind, Widget w, Widget placed) {
    Gizmo *g = newGizmo(kind);
    g->w = w;
    g->placed = placed ? placed : w;
    g->dialog = dialog;
    dialog->elements.push_back(g);
    XtManageChild(g->placed);
    return g;
}

// Relays the box's OK, Cancel and Help to the gizmo's callbacks. OK passes the chosen path as a C
// string that lives only while the callbacks run.
void fileSelCB(Widget, XtPointer clientData, XtPointer callData) {
    auto *g = static_cast<Gizmo *>(clientData);
    auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(callData);
    switch (cbs->reason) {
    case XmCR_OK: {
        std::string name = PuMotifUnStr(cbs->value);
        call(g, PU_CB_OK, "OK", const_cast<char *>(name.c_str()));
        break;
    }
    case XmCR_CANCEL:
        call(g, PU_CB_CANCEL, "Cancel", nullptr);
        break;
    case XmCR_HELP:
        call(g, PU_CB_HELP, "Help", nullptr);
        break;
    default:
        break;
    }
}

// Shared by sliders, text fields and texts. Sliders pass a float, the text kinds the whole current
// text as a C string; both are valid only during the call.
void valueCB(Widget w, XtPointer clientData, XtPointer callData) {
    auto *g = static_cast<Gizmo *>(clientData);
    if (g->kind == G_SLIDER) {
        float v = static_cast<float>(static_cast<XmScaleCallbackStruct *>(callData)->value);
        // Undoes the scaling of PuMotifCreateSlider: with 2 decimals a scale value of 50 reports
        // 0.5.
        v /= std::pow(10.0f, static_cast<float>(g->decimals));
        call(g, PU_CB_VALUE, nullptr, &v);
    } else {
        char *t = g->kind == G_TEXT ? XmTextGetString(w) : XmTextFieldGetString(w);
        std::string s = t ? t : "";
        XtFree(t);
        call(g, PU_CB_VALUE, nullptr, const_cast<char *>(s.c_str()));
    }
}

void activateCB(Widget, XtPointer clientData, XtPointer) {
    call(static_cast<Gizmo *>(clientData), PU_CB_ACTIVATE, nullptr, nullptr);
}

void toggleCB(Widget w, XtPointer clientData, XtPointer callData) {
    // The box gizmo, not the toggle, is the client data, so callbacks on the box receive each
    // toggle's label as name.
    auto *g = static_cast<Gizmo *>(clientData);
    auto *cbs = static_cast<XmToggleButtonCallbackStruct *>(callData);
    PuSelectStruc sel;
    sel.state = cbs->set ? 1 : 0;
    // A radio box reports the entry switched off first, then the one switched on.
    sel.last = g->kind == G_RADIO ? sel.state : 1;
    std::string name = PuMotifUnStr(nullptr);
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    name = PuMotifUnStr(s);
    XmStringFree(s);
    call(g, PU_CB_SELECT, name.c_str(), &sel);
}

// Reports every entry whose state changed, in order; the last report is marked.
void listCB(Widget w, XtPointer clientData, XtPointer) {
    auto *g = static_cast<Gizmo *>(clientData);
    int count = 0;
    XtVaGetValues(w, XmNitemCount, &count, nullptr);
    // Pads the remembered state with unselected entries for items not yet known, or trims it when
    // there are fewer items.
    g->listState.resize(static_cast<size_t>(count), false);
    std::vector<int> changed;
    for (int i = 0; i < count; i++) {
        // XmListPosSelected counts from 1, listState from 0.
        bool sel = XmListPosSelected(w, i + 1);
        if (sel != g->listState[static_cast<size_t>(i)])
            changed.push_back(i);
        g->listState[static_cast<size_t>(i)] = sel;
    }
    // Names and states are copied before any callback runs, since a callback may change or destroy
    // the list.
    XmStringTable items = nullptr;
    XtVaGetValues(w, XmNitems, &items, nullptr);
    std::vector<std::string> names;
    for (int i : changed)
        names.push_back(PuMotifUnStr(items[i]));
    std::vector<bool> states;
    for (int i : changed)
        states.push_back(g->listState[static_cast<size_t>(i)]);
    // With deselectAfter the list works as a picker: the selection is cleared and forgotten, so
    // choosing the same entry again counts as a change. Reports still carry the state the user
    // chose.
    if (g->deselectAfter) {
        XmListDeselectAllItems(w);
        std::fill(g->listState.begin(), g->listState.end(), false);
    }
    for (size_t k = 0; k < names.size(); k++) {
        PuSelectStruc sel;
        sel.state = states[k] ? 1 : 0;
        // Only the final report of one action has last set; a change to entries 2 and 5 reports
        // last 0, then 1.
        sel.last = k + 1 == names.size() ? 1 : 0;
        if (!Live.count(g))
            return;
        call(g, PU_CB_SELECT, names[k].c_str(), &sel);
    }
}

// Leaves its dialog's element list first, so destroying the dialog later does not free it twice.
// Destroying placed also destroys w inside it.
void destroyElement(Gizmo *g) {
    if (g->dialog)
        std::erase(g->dialog->elements, g);
    if (g->placed)
        XtDestroyWidget(g->placed);
    freeGizmo(g);
}

// Read-only, 30 rows by 60 columns, cursor hidden. The returned widget is the text itself; callers
// attach its parent, the scrolled window, within the form.
Widget makeScrolledText(Widget parent, const char *content) {
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT);
    n++;
    XtSetArg(args[n], XmNeditable, False);
    n++;
    XtSetArg(args[n], XmNrows, 30);
    n++;
    XtSetArg(args[n], XmNcolumns, 60);
    n++;
    XtSetArg(args[n], XmNcursorPositionVisible, False);
    n++;
    Widget t =
        XmCreateScrolledText(parent, const_cast<char *>("Text"), args, static_cast<Cardinal>(n));
    XmTextSetString(t, const_cast<char *>(content ? content : ""));
    XtManageChild(t);
    return t;
}

// Walks up from the pressed button to its shell and destroys that, taking the whole window with
// it.
void destroyShellCB(Widget w, XtPointer, XtPointer) {
    Widget shell = w;
    while (shell && !XtIsShell(shell))
        shell = XtParent(shell);
    if (shell)
        XtDestroyWidget(shell);
}

// Bottom button row of a help or text window; returns the form the content goes above.
Widget buttonRow(Widget form, const std::vector<const char *> &names, std::vector<Widget> &out) {
    // Uses the same spacing as addDialogButton: ten units per button with one unit of margin on
    // each side.
    Widget row = XtVaCreateManagedWidget("Buttons", xmFormWidgetClass, form, XmNfractionBase,
                                         static_cast<int>(names.size()) * 10, XmNleftAttachment,
                                         XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                         XmNbottomAttachment, XmATTACH_FORM, nullptr);
    for (size_t i = 0; i < names.size(); i++) {
        auto k = static_cast<int>(i);
        out.push_back(XtVaCreateManagedWidget(
            names[i], xmPushButtonWidgetClass, row, XmNtopAttachment, XmATTACH_FORM,
            XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_POSITION,
            XmNleftPosition, k * 10 + 1, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition,
            k * 10 + 9, nullptr));
    }
    return row;
}

// A text window gizmo is freed here whenever its shell is destroyed, whether by OK, by a window
// manager close (XmDESTROY) or by PuMotifDestroyGizmo.
void textWinDestroyedCB(Widget, XtPointer clientData, XtPointer) {
    auto *g = static_cast<Gizmo *>(clientData);
    if (Live.count(g))
        freeGizmo(g);
}

std::string fieldText(Widget w) {
    char *t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

// Dispatches on the pressed button's name as given in PuMotifCreateTextWindow.
void textWinButtonCB(Widget w, XtPointer clientData, XtPointer) {
    auto *g = static_cast<Gizmo *>(clientData);
    std::string name = XtName(w);
    if (name == "OK") {
        // The gizmo is freed through textWinDestroyedCB when the shell goes, so nothing more is
        // done here.
        XtDestroyWidget(g->shell);
        return;
    }
    if (name == "Edit") {
        // Edit only unlocks the text; nothing sets it read-only again.
        XtVaSetValues(g->text, XmNeditable, True, XmNcursorPositionVisible, True, nullptr);
        return;
    }
    bool append = name == "Append";
    std::string file = fieldText(g->nameField);
    // Save truncates the file named in the field, Append adds to it. The field may differ from the
    // window's title, and a file that cannot be opened is silently skipped.
    FILE *f = std::fopen(file.c_str(), append ? "a" : "w");
    if (!f)
        return;
    char *t = XmTextGetString(g->text);
    if (append)
        std::fputs("\n\n", f);
    std::fputs(t ? t : "", f);
    XtFree(t);
    std::fclose(f);
}

} // namespace

// Returns null without a main window. The box is created unmanaged and appears through
// PuMotifSwitchGizmo.
PuGizmo PuMotifCreateFileSelectionBox(const char *title, const char *dir, const char *pattern) {
    if (!topShell())
        return nullptr;
    Gizmo *g = newGizmo(G_FILESEL);
    std::string mask =
        std::string(dir && dir[0] ? dir : ".") + "/" + (pattern && pattern[0] ? pattern : "*");
    XmString m = PuMotifStr(mask);
    Arg args[1];
    XtSetArg(args[0], XmNdirMask, m);
    g->w = XmCreateFileSelectionDialog(topShell(), const_cast<char *>("FileSel"), args, 1);
    XmStringFree(m);
    // XmCreateFileSelectionDialog places the box in its own dialog shell, which is its parent.
    g->shell = XtParent(g->w);
    setTitle(g->shell, title);
    PuMotifAddDialog(g->shell);
    Atom wmDelete = XmInternAtom(PuMotif.dpy, const_cast<char *>("WM_DELETE_WINDOW"), False);
    // As in dialogShell, a window manager close goes to dialogDeleteCB.
    XtVaSetValues(g->shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    XmAddWMProtocolCallback(g->shell, wmDelete, dialogDeleteCB, g);
    XtAddCallback(g->w, XmNokCallback, fileSelCB, g);
    XtAddCallback(g->w, XmNcancelCallback, fileSelCB, g);
    XtAddCallback(g->w, XmNhelpCallback, fileSelCB, g);
    return handle(g);
}

// Builds the shell, form, button row, separator and grid. The form stays unmanaged, so the dialog
// appears only through PuMotifSwitchGizmo. Buttons are added later as callbacks of kinds OK…Help
// are registered.
PuGizmo PuMotifCreateDialog(const char *title, int columns, int rows) {
    if (!topShell())
        return nullptr;
    Gizmo *g = newGizmo(G_DIALOG);
    // Column and row counts below 1 become 1, so the grid's fraction base is at least 1.
    g->columns = std::max(columns, 1);
    g->rows = std::max(rows, 1);
    g->shell = dialogShell("Dialog", title, g);
    // autoUnmanage False keeps the dialog open after a button press; its callbacks decide.
    g->w = XtVaCreateWidget("DialogForm", xmFormWidgetClass, g->shell, XmNautoUnmanage, False,
                            nullptr);
    // Attached bottom-up: the buttons at the bottom, the separator above them, and the grid
    // filling the rest.
    g->buttons = XtVaCreateManagedWidget(
        "ButtonForm", xmFormWidgetClass, g->w, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 4, nullptr);
    Widget sep = XtVaCreateManagedWidget("Separator", xmSeparatorGadgetClass, g->w,
                                         XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                         XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET,
                                         XmNbottomWidget, g->buttons, nullptr);
    // The grid starts at 140 pixels per column and 34 per row, capped at 900 by 800; 4 columns and
    // 10 rows start at 560 by 340.
    g->grid = XtVaCreateManagedWidget(
        "Form", xmFormWidgetClass, g->w, XmNfractionBase, g->columns * g->rows, XmNwidth,
        std::min(140 * g->columns, 900), XmNheight, std::min(34 * g->rows, 800), XmNtopAttachment,
        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, sep, XmNmarginWidth, 6,
        XmNmarginHeight, 6, nullptr);
    return handle(g);
}

PuGizmo PuMotifCreateLabel(PuGizmo dialog, const char *text) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    Widget w = XtVaCreateWidget("Label", xmLabelWidgetClass, d->grid, XmNalignment,
                                XmALIGNMENT_BEGINNING, nullptr);
    XmString s = PuMotifStr(text ? text : "");
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
    return handle(addElement(d, G_LABEL, w, nullptr));
}

// Pressing the button reports an activate callback with null name and data.
PuGizmo PuMotifCreateButton(PuGizmo dialog, const char *label) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    XmString s = PuMotifStr(label ? label : "");
    Widget w =
        XtVaCreateWidget("Button", xmPushButtonWidgetClass, d->grid, XmNlabelString, s, nullptr);
    XmStringFree(s);
    Gizmo *g = addElement(d, G_BUTTON, w, nullptr);
    XtAddCallback(w, XmNactivateCallback, activateCB, g);
    return handle(g);
}

// Only a sunken frame; PuMotifSetColor paints its background.
PuGizmo PuMotifCreateColorField(PuGizmo dialog, const char *name) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    Widget w = XtVaCreateWidget(name && name[0] ? name : "Color", xmFrameWidgetClass, d->grid,
                                XmNshadowType, XmSHADOW_IN, nullptr);
    return handle(addElement(d, G_COLOR, w, nullptr));
}

PuGizmo PuMotifCreateSlider(PuGizmo dialog, const char *label, float minVal, float maxVal,
                            int decimals, float value) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    int dec = std::clamp(decimals, 0, 6);
    float f = std::pow(10.0f, static_cast<float>(dec));
    int lo = static_cast<int>(std::lround(minVal * f)),
        hi = static_cast<int>(std::lround(maxVal * f));
    // A range that rounds to empty or reversed gets one step: min and max both 1 with no decimals
    // give 1..2.
    if (hi <= lo)
        hi = lo + 1;
    // The start value is clamped into the range.
    int v = std::clamp(static_cast<int>(std::lround(value * f)), lo, hi);
    Widget w = XtVaCreateWidget(label && label[0] ? label : "Slider", xmScaleWidgetClass, d->grid,
                                XmNorientation, XmHORIZONTAL, XmNshowValue, True, XmNminimum, lo,
                                XmNmaximum, hi, XmNdecimalPoints, dec, XmNvalue, v, nullptr);
    Gizmo *g = addElement(d, G_SLIDER, w, nullptr);
    g->decimals = dec;
    XtAddCallback(w, XmNvalueChangedCallback, valueCB, g);
    // Drag reports while the knob moves, value changed on release.
    XtAddCallback(w, XmNdragCallback, valueCB, g);
    return handle(g);
}

PuGizmo PuMotifCreateTextField(PuGizmo dialog, const char *label, const char *text) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    Widget w = XtVaCreateWidget(label && label[0] ? label : "TextField", xmTextFieldWidgetClass,
                                d->grid, XmNvalue, text ? text : "", nullptr);
    // Enter in the field reports activate; each edit reports the whole text as its value.
    Gizmo *g = addElement(d, G_TEXTFIELD, w, nullptr);
    XtAddCallback(w, XmNvalueChangedCallback, valueCB, g);
    XtAddCallback(w, XmNactivateCallback, activateCB, g);
    return handle(g);
}

PuGizmo PuMotifCreateText(PuGizmo dialog, const char *text, int) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    // Editable like a text field; every change reports the whole text.
    Arg args[1];
    XtSetArg(args[0], XmNeditMode, XmMULTI_LINE_EDIT);
    Widget w = XmCreateScrolledText(d->grid, const_cast<char *>("Text"), args, 1);
    XmTextSetString(w, const_cast<char *>(text ? text : ""));
    XtManageChild(w);
    // The grid places the scrolled window around the text.
    Gizmo *g = addElement(d, G_TEXT, w, XtParent(w));
    XtAddCallback(w, XmNvalueChangedCallback, valueCB, g);
    return handle(g);
}

// Not provided by this device.
PuGizmo PuMotifCreateFileViewer(PuGizmo, const char *, int) { return nullptr; }

// Starts with single selection; PuMotifSetBool attribute 1 switches to multiple. Both selection
// callbacks are registered so that either policy reaches listCB.
PuGizmo PuMotifCreateList(PuGizmo dialog, const char *label) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    Arg args[1];
    XtSetArg(args[0], XmNselectionPolicy, XmSINGLE_SELECT);
    Widget w = XmCreateScrolledList(d->grid, const_cast<char *>(label && label[0] ? label : "List"),
                                    args, 1);
    XtManageChild(w);
    Gizmo *g = addElement(d, G_LIST, w, XtParent(w));
    XtAddCallback(w, XmNsingleSelectionCallback, listCB, g);
    XtAddCallback(w, XmNmultipleSelectionCallback, listCB, g);
    return handle(g);
}

void PuMotifAddListEntry(PuGizmo list, const char *text, int selected) {
    Gizmo *g = gz(list);
    if (!g || g->kind != G_LIST)
        return;
    XmString s = PuMotifStr(text ? text : "");
    // Position 0 appends the item last; listState gets the matching entry.
    XmListAddItemUnselected(g->w, s, 0);
    XmStringFree(s);
    g->listState.push_back(selected != 0);
    // Selects the new last item with notify False, so listCB does not run; listState already holds
    // true for it.
    if (selected)
        XmListSelectPos(g->w, 0, False);
    // Scrolls so that the new last item shows at the bottom.
    if (g->scrollToNew)
        XmListSetBottomPos(g->w, 0);
}

void PuMotifRemoveListEntries(PuGizmo list, int first, int count) {
    Gizmo *g = gz(list);
    if (!g || g->kind != G_LIST || first < 0 || count <= 0)
        return;
    int n = 0;
    XtVaGetValues(g->w, XmNitemCount, &n, nullptr);
    if (first >= n)
        return;
    count = std::min(count, n - first);
    // Motif positions count from 1, so first 3 deletes from the fourth item on. With 5 items and
    // count 10, only 2 are removed.
    XmListDeleteItemsPos(g->w, count, first + 1);
    // listState is trimmed over the same range, limited to its own length.
    if (static_cast<size_t>(first) < g->listState.size())
        g->listState.erase(
            g->listState.begin() + first,
            g->listState.begin() +
                std::min<long>(first + count, static_cast<long>(g->listState.size())));
}

// Radio and check boxes share this: a titled frame around a vertical row-column, where
// radioBehavior makes radio toggles exclusive. The grid places the frame; toggles go into the
// row-column.
PuGizmo toggleBox(PuGizmo dialog, const char *label, GizmoKind kind) {
    Gizmo *d = dialogOf(dialog);
    if (!d)
        return nullptr;
    Widget frame = XtVaCreateWidget("Frame", xmFrameWidgetClass, d->grid, nullptr);
    XmString s = PuMotifStr(label ? label : "");
    XtVaCreateManagedWidget("Title", xmLabelWidgetClass, frame, XmNchildType, XmFRAME_TITLE_CHILD,
                            XmNlabelString, s, nullptr);
    XmStringFree(s);
    Widget rc =
        XtVaCreateManagedWidget(kind == G_RADIO ? "RadioBox" : "CheckBox", xmRowColumnWidgetClass,
                                frame, XmNradioBehavior, kind == G_RADIO ? True : False, XmNpacking,
                                XmPACK_COLUMN, XmNorientation, XmVERTICAL, nullptr);
    return handle(addElement(d, kind, rc, frame));
}

PuGizmo PuMotifCreateRadioBox(PuGizmo dialog, const char *label) {
    return toggleBox(dialog, label, G_RADIO);
}

PuGizmo PuMotifCreateCheckBox(PuGizmo dialog, const char *label) {
    return toggleBox(dialog, label, G_CHECK);
}

// Ignores handles that are not radio or check boxes. A nonzero state starts the toggle set.
void PuMotifAddToggle(PuGizmo box, const char *label, int state) {
    Gizmo *g = gz(box);
    if (!g || (g->kind != G_RADIO && g->kind != G_CHECK))
        return;
    XmString s = PuMotifStr(label ? label : "");
    Widget t = XtVaCreateManagedWidget("Toggle", xmToggleButtonWidgetClass, g->w, XmNlabelString, s,
                                       XmNset, state ? XmSET : XmUNSET, XmNindicatorType,
                                       g->kind == G_RADIO ? XmONE_OF_MANY : XmN_OF_MANY, nullptr);
    XmStringFree(s);
    XtAddCallback(t, XmNvalueChangedCallback, toggleCB, g);
}

// Attribute 0 with a nonzero value positions a dialog. Attributes 1 to 3 apply to lists: multiple
// selection, deselect after selection, and scroll to new entries. Anything else is ignored.
void PuMotifSetBool(PuGizmo gizmo, int attribute, int value) {
    Gizmo *g = gz(gizmo);
    if (g && g->kind == G_DIALOG && attribute == 0 && value) {
        // Beside the main window, below the valuator box, rather than over the drawing area.
        Position x = 0, y = 0;
        Dimension width = 0, height = 0;
        XtVaGetValues(topShell(), XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height,
                      nullptr);
        // The dialog's left edge goes 10 pixels right of the main window and its top three fifths
        // down. A main window at 100,50 sized 800 by 600 puts it at 910,410.
        XtVaSetValues(g->w, XmNdefaultPosition, False, XmNx, static_cast<Position>(x + width + 10),
                      XmNy, static_cast<Position>(y + height * 3 / 5), nullptr);
        return;
    }
    if (!g || g->kind != G_LIST)
        return;
    if (attribute == 1)
        XtVaSetValues(g->w, XmNselectionPolicy, value ? XmMULTIPLE_SELECT : XmSINGLE_SELECT,
                      nullptr);
    else if (attribute == 2)
        g->deselectAfter = value != 0;
    else if (attribute == 3)
        g->scrollToNew = value != 0;
}

// A list that is to show a number of entries makes the grid at least as high as the list wants
// to be (the grid's fixed height would otherwise show one or two).
void growGridFor(const Gizmo *g) {
    const Gizmo *d = g->dialog;
    if (!d || !d->grid)
        return;
    XtWidgetGeometry pref{};
    // With no request the list reports its preferred size, which follows the visible item count
    // just set.
    XtQueryGeometry(g->placed, nullptr, &pref);
    Dimension height = 0;
    XtVaGetValues(d->grid, XmNheight, &height, nullptr);
    // Adds 12 for the grid's two 6-pixel margins: a preferred height of 300 asks for 312, and
    // never more than 800.
    int want = std::min(static_cast<int>(pref.height) + 12, 800);
    // The grid only grows here, never shrinks.
    if (want > height)
        XtVaSetValues(d->grid, XmNheight, static_cast<Dimension>(want), nullptr);
}

// Attribute 2 sets how many entries a list shows; attribute 3 lays a radio box out in rows. Values
// of 0 or below, other attributes and other kinds are ignored.
void PuMotifSetInt(PuGizmo gizmo, int attribute, int value) {
    Gizmo *g = gz(gizmo);
    if (!g)
        return;
    if (g->kind == G_LIST && attribute == 2 && value > 0) {
        XtVaSetValues(g->w, XmNvisibleItemCount, value, nullptr);
        growGridFor(g);
    } else if (g->kind == G_RADIO && attribute == 3 && value > 0)
        // With horizontal orientation the columns resource counts rows.
        XtVaSetValues(g->w, XmNorientation, XmHORIZONTAL, XmNnumColumns, value, nullptr);
}

// Handles only attribute 0, the text, for labels, text fields and texts; null sets an empty text.
void PuMotifSetStr(PuGizmo gizmo, int attribute, const char *text) {
    Gizmo *g = gz(gizmo);
    if (!g || attribute != 0)
        return;
    const char *t = text ? text : "";
    if (g->kind == G_LABEL) {
        XmString s = PuMotifStr(t);
        XtVaSetValues(g->w, XmNlabelString, s, nullptr);
        XmStringFree(s);
    } else if (g->kind == G_TEXTFIELD) {
        XmTextFieldSetString(g->w, const_cast<char *>(t));
    } else if (g->kind == G_TEXT) {
        XmTextSetString(g->w, const_cast<char *>(t));
        // New text is mostly added at the end: keep the end in view.
        XmTextSetInsertionPosition(g->w, XmTextGetLastPosition(g->w));
    }
}

// Components are clamped to 0..1 and scaled to 16 bits, so 0.5 gives 32767. If the color cannot be
// allocated in the default colormap, the background stays as it was.
void PuMotifSetColor(PuGizmo gizmo, float red, float green, float blue) {
    Gizmo *g = gz(gizmo);
    if (!g || g->kind != G_COLOR)
        return;
    XColor c;
    auto comp = [](float v) {
        return static_cast<unsigned short>(std::clamp(v, 0.0f, 1.0f) * 65535.0f);
    };
    c.red = comp(red);
    c.green = comp(green);
    c.blue = comp(blue);
    c.flags = DoRed | DoGreen | DoBlue;
    Colormap cmap = DefaultColormap(PuMotif.dpy, DefaultScreen(PuMotif.dpy));
    if (XAllocColor(PuMotif.dpy, cmap, &c))
        XtVaSetValues(g->w, XmNbackground, c.pixel, nullptr);
}

// Places an element over grid cells. In a dialog of 3 columns and 4 rows the base is 12, so column
// 1, width 2, row 2, height 1 gives left 4, right 12, top 6, bottom 9.
void PuMotifSetConstraints(PuGizmo gizmo, int column, int row, int width, int height) {
    Gizmo *g = gz(gizmo);
    if (!g || !g->dialog)
        return;
    const Gizmo *d = g->dialog;
    // Column and row are clamped first so the width and height ranges are never empty: column 7 of
    // 3 becomes 2, and width then becomes 1.
    column = std::clamp(column, 0, d->columns - 1);
    row = std::clamp(row, 0, d->rows - 1);
    width = std::clamp(width, 1, d->columns - column);
    height = std::clamp(height, 1, d->rows - row);
    // Fraction base columns × rows: a column is `rows` units wide, a row `columns` units high.
    XtVaSetValues(g->placed, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition,
                  column * d->rows, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition,
                  (column + width) * d->rows, XmNtopAttachment, XmATTACH_POSITION, XmNtopPosition,
                  row * d->columns, XmNbottomAttachment, XmATTACH_POSITION, XmNbottomPosition,
                  (row + height) * d->columns, nullptr);
}

// Dialogs and file selection boxes show or hide through their shell's child, elements through
// placed. Showing also raises a realized shell; before realization there is no window to raise.
void PuMotifSwitchGizmo(PuGizmo gizmo, int on) {
    Gizmo *g = gz(gizmo);
    if (!g)
        return;
    Widget w = g->kind == G_DIALOG || g->kind == G_FILESEL ? g->w : g->placed;
    if (on) {
        XtManageChild(w);
        if (g->shell && XtIsRealized(g->shell))
            XRaiseWindow(PuMotif.dpy, XtWindow(g->shell));
    } else {
        XtUnmanageChild(w);
    }
}

// Dialogs free their element gizmos and destroy only the shell, which takes all their widgets with
// it. Text windows only destroy their shell and are freed in textWinDestroyedCB. Other elements go
// through destroyElement.
void PuMotifDestroyGizmo(PuGizmo gizmo) {
    Gizmo *g = gz(gizmo);
    if (!g)
        return;
    if (g->kind == G_DIALOG || g->kind == G_FILESEL) {
        std::vector<Gizmo *> elements = g->elements;
        for (Gizmo *e : elements)
            freeGizmo(e);
        XtDestroyWidget(g->shell);
        freeGizmo(g);
    } else if (g->kind == G_TEXTWIN) {
        XtDestroyWidget(g->shell);
    } else {
        destroyElement(g);
    }
}

// A null func is ignored. For a dialog, registering OK, Apply, Reset, Cancel or Help also creates
// that button, once per kind; several callbacks of one kind run in the order added.
void PuMotifAddGizmoCB(PuGizmo gizmo, int kind, PuGizmoCB func, void *clientData,
                       PuFreeCB freeFunc) {
    Gizmo *g = gz(gizmo);
    if (!g || !func)
        return;
    g->cbs.push_back(std::make_unique<GizmoCB>(GizmoCB{g, kind, func, clientData, freeFunc}));
    if (g->kind == G_DIALOG && kind >= PU_CB_OK && kind <= PU_CB_HELP)
        addDialogButton(g, kind);
}

// Not a gizmo: the window stands alone and is destroyed by OK or by a window manager close.
// Nothing is shown without a main window or when PuMotifReadFile returns false.
void PuMotifShowHelp(PuGizmo, const char *title, const char *path) {
    std::string content;
    if (!topShell() || !PuMotifReadFile(path, content))
        return;
    Widget shell = XtVaCreatePopupShell("HelpWin", xmDialogShellWidgetClass, topShell(),
                                        XmNdeleteResponse, XmDESTROY, nullptr);
    setTitle(shell, title);
    PuMotifAddDialog(shell);
    Widget form = XtVaCreateWidget("HelpForm", xmFormWidgetClass, shell, nullptr);
    std::vector<Widget> buttons;
    Widget row = buttonRow(form, {"OK"}, buttons);
    // destroyShellCB needs no client data because it finds the shell from the button.
    XtAddCallback(buttons[0], XmNactivateCallback, destroyShellCB, nullptr);
    Widget text = makeScrolledText(form, content.c_str());
    XtVaSetValues(XtParent(text), XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET,
                  XmNbottomWidget, row, nullptr);
    XtManageChild(form);
}

// The gizmo lives as long as its shell; once the window closes it is freed and its handle is
// ignored.
PuGizmo PuMotifCreateTextWindow(const char *name) {
    if (!topShell())
        return nullptr;
    Gizmo *g = newGizmo(G_TEXTWIN);
    // The name becomes the title and the field's first value; Save and Append use whatever the
    // field holds at the time.
    g->fileName = name ? name : "";
    g->shell = XtVaCreatePopupShell("TextWin", xmDialogShellWidgetClass, topShell(),
                                    XmNdeleteResponse, XmDESTROY, nullptr);
    setTitle(g->shell, g->fileName.c_str());
    PuMotifAddDialog(g->shell);
    XtAddCallback(g->shell, XmNdestroyCallback, textWinDestroyedCB, g);
    Widget form = XtVaCreateWidget("TextForm", xmFormWidgetClass, g->shell, nullptr);
    g->w = form;
    XmString s = PuMotifStr("File Name");
    Widget label = XtVaCreateManagedWidget("File Name", xmLabelWidgetClass, form, XmNlabelString, s,
                                           XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 8,
                                           XmNleftAttachment, XmATTACH_FORM, nullptr);
    XmStringFree(s);
    g->nameField = XtVaCreateManagedWidget("FileName", xmTextFieldWidgetClass, form, XmNvalue,
                                           g->fileName.c_str(), XmNtopAttachment, XmATTACH_FORM,
                                           XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, label,
                                           XmNrightAttachment, XmATTACH_FORM, nullptr);
    std::vector<Widget> buttons;
    Widget row = buttonRow(form, {"OK", "Edit", "Save", "Append"}, buttons);
    for (Widget b : buttons)
        XtAddCallback(b, XmNactivateCallback, textWinButtonCB, g);
    g->text = makeScrolledText(form, "");
    XtVaSetValues(XtParent(g->text), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, g->nameField,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, row, nullptr);
    XtManageChild(form);
    return handle(g);
}

void PuMotifWriteStr(PuGizmo window, const char *text) {
    Gizmo *g = gz(window);
    if (!g || g->kind != G_TEXTWIN || !text)
        return;
    // Each string is inserted at the current end as given, with no newline added.
    XmTextInsert(g->text, XmTextGetLastPosition(g->text), const_cast<char *>(text));
}
