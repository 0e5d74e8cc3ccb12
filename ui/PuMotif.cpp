/*
 * Implements the UI device on X11 with Motif and exports it as the PuDev function table
 * PuMotifDev. PuMotifInit builds one main window: a form holding the drawing frame, a command line
 * with prompt, a status line with break button and a column of command buttons. layout()
 * reattaches these whenever one of them is switched on or off. X events on the drawing widget
 * become button-combination press, release, drag and move callbacks and key callbacks. Menu
 * entries, command buttons and valuators hand heap SelRec records to Motif as client data, and all
 * widgets, flags and records live in the file-scope MotifState M.
 */
#include "ui/PuMotif.h"

#include "ui/IO.h"
#include "ui/PuMotifInt.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MainW.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/SeparatoG.h>
#include <Xm/TextF.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

// Filled in by PuMotifInit and PuMotifSetDrawWidget; several entry points return early while its
// top, dpy or drawWidget is still null.
PuMotifState PuMotif;

namespace {

// Icon bitmap size; rows are padded to whole bytes, so a 100-pixel row takes 13 bytes and the
// bitmap 13 * 66 = 858 bytes.
constexpr int IconWidth = 100;
constexpr int IconHeight = 66;

// Fonts and sizes of the window; users override them with resources of the same names.
const char *FallbackResources[] = {
    "*geometry: 800x600",
    "*background: grey",
    "*fontList: -*-helvetica-bold-r-normal-*-*-120-*-*-*-*-*-*",
    "*font: -*-helvetica-bold-r-normal-*-*-120-*-*-*-*-*-*",
    "*TextWin*Text.fontList: -*-fixed-bold-r-normal-*-*-*-*-*-*-90-*-*",
    "*HelpWin*Text.fontList: -*-fixed-bold-r-normal-*-*-*-*-*-*-90-*-*",
    nullptr,
};

// A menu entry, command button or valuator with its callback.
struct SelRec {
    // Called with the record's own address as the PuGizmo handle, so the caller can tell its
    // gizmos apart.
    PuSelCB func = nullptr;
    void *clientData = nullptr;
    PuFreeCB freeFunc = nullptr;
    Widget w = nullptr;
    // Only valuators use it: the scale works in integers scaled by 10 to this power, so with 2
    // decimals the value 1.25 is held as 125.
    int decimals = 0;
};

// One watched file descriptor. Its address is the toolkit's client data, and id is the handle
// XtRemoveInput needs.
struct ExtInput {
    int fd;
    PuInputCB func;
    void *clientData;
    PuFreeCB freeFunc;
    XtInputId id;
};

// Allocated per timeout and deleted by timeOutCB right after its single call.
struct TimeOut {
    PuTimeOutCB func;
    void *clientData;
};

struct MotifState {
    Widget cmdLine = nullptr, prompt = nullptr, statusLine = nullptr, breakBtn = nullptr;
    Widget cmdFieldsForm = nullptr, menubar = nullptr, popup = nullptr;
    // Visibility switches that layout() reads. The command line and status line start shown; the
    // prompt, the button column and the popup start off.
    bool promptOn = false, cmdOn = true, statusOn = true, cmdFieldsOn = false;
    bool popupOn = false;
    // Set while this file changes the command-line text itself, so cmdVerifyCB does not report
    // that change to the callbacks.
    bool clearing = false;
    // Counts every requested button position, including those created without a callback, which
    // stay as empty spacers.
    int cmdFieldCount = 0;
    std::vector<Widget> dialogs;
    // Owns every SelRec. Records are only appended, so the addresses given to Motif callbacks stay
    // valid for the whole run.
    std::vector<std::unique_ptr<SelRec>> sels;
    std::vector<std::unique_ptr<ExtInput>> inputs;
    bool handlersInstalled = false;
    // Button combination currently held, or PU_NO_BUTTON while no button is down.
    int comb = PU_NO_BUTTON;
    // Set by motion while a button is held; a final release without it is reported as a click.
    bool didDrag = false;
    bool fullscreen = false;
    // Shell geometry saved on entering fullscreen and restored on leaving it.
    Position savedX = 0, savedY = 0;
    Dimension savedW = 0, savedH = 0;
    Cursor busyCursor = 0, arrowCursor = 0;
};

MotifState M;

// The draw widget itself serves as the PuWindow handle passed to every Pu callback.
PuWindow drawWindow() { return reinterpret_cast<PuWindow>(PuMotif.drawWidget); }

// A null text is shown as empty. Motif keeps its own copy of the label string, so the temporary
// one is freed at once.
void setLabel(Widget w, const char *text) {
    XmString s = PuMotifStr(text ? text : "");
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// Bottom row: status line and break button; above it the command line with the prompt at its
// left; the command-button column at the right; the drawing frame fills the rest.
void layout() {
    // Widget the next row up attaches its bottom to; null means the form's bottom edge.
    Widget above = M.statusOn ? M.statusLine : nullptr;
    if (M.statusOn) {
        // The break button is pinned to the bottom right. The status line fills the rest of that
        // row, with its top following the button's top.
        XtVaSetValues(M.breakBtn, XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment,
                      XmATTACH_FORM, XmNtopAttachment, XmATTACH_NONE, XmNleftAttachment,
                      XmATTACH_NONE, nullptr);
        XtVaSetValues(M.statusLine, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                      XmATTACH_FORM, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget,
                      M.breakBtn, XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget,
                      M.breakBtn, nullptr);
        XtManageChild(M.breakBtn);
        XtManageChild(M.statusLine);
    } else {
        XtUnmanageChild(M.statusLine);
        XtUnmanageChild(M.breakBtn);
    }
    auto attachBottom = [&](Widget w) {
        if (above)
            XtVaSetValues(w, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, above, nullptr);
        else
            XtVaSetValues(w, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    };
    if (M.cmdOn) {
        if (M.promptOn) {
            // The prompt sits at the left with its top level with the command line, and the
            // command line starts at the prompt's right edge.
            attachBottom(M.prompt);
            XtVaSetValues(M.prompt, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment,
                          XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, M.cmdLine, nullptr);
            XtManageChild(M.prompt);
            XtVaSetValues(M.cmdLine, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, M.prompt,
                          nullptr);
        } else {
            XtUnmanageChild(M.prompt);
            XtVaSetValues(M.cmdLine, XmNleftAttachment, XmATTACH_FORM, nullptr);
        }
        attachBottom(M.cmdLine);
        XtVaSetValues(M.cmdLine, XmNrightAttachment, XmATTACH_FORM, nullptr);
        XtManageChild(M.cmdLine);
        // Any further rows, and the drawing frame, now stack on top of the command line.
        above = M.cmdLine;
    } else {
        XtUnmanageChild(M.prompt);
        XtUnmanageChild(M.cmdLine);
    }
    // The window keeps its size: the drawing frame gives the button column its width, which
    // the form would otherwise squeeze to nothing.
    Dimension formWidth = 0;
    XtVaGetValues(PuMotif.form, XmNwidth, &formWidth, nullptr);
    // The column shows only when it is switched on and at least one position was requested.
    // Example: a form 800 wide and a column preferring 80 set the frame to 720.
    if (M.cmdFieldsOn && M.cmdFieldCount > 0) {
        XtWidgetGeometry pref{};
        XtQueryGeometry(M.cmdFieldsForm, nullptr, &pref);
        // At least 60 pixels wide even when the buttons ask for less.
        Dimension columnWidth = std::max<Dimension>(pref.width, 60);
        XtVaSetValues(M.cmdFieldsForm, XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment,
                      XmATTACH_FORM, XmNleftAttachment, XmATTACH_NONE, XmNwidth, columnWidth,
                      nullptr);
        attachBottom(M.cmdFieldsForm);
        if (formWidth > columnWidth)
            XtVaSetValues(PuMotif.frame, XmNwidth, formWidth - columnWidth, nullptr);
        XtManageChild(M.cmdFieldsForm);
        XtVaSetValues(PuMotif.frame, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget,
                      M.cmdFieldsForm, nullptr);
    } else {
        // The frame is widened back to the full form only if the column was visible before, so
        // hiding an already hidden column leaves its width alone.
        bool wasOn = XtIsManaged(M.cmdFieldsForm);
        XtUnmanageChild(M.cmdFieldsForm);
        if (wasOn && formWidth > 0)
            XtVaSetValues(PuMotif.frame, XmNwidth, formWidth, nullptr);
        XtVaSetValues(PuMotif.frame, XmNrightAttachment, XmATTACH_FORM, nullptr);
    }
    XtVaSetValues(PuMotif.frame, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  nullptr);
    attachBottom(PuMotif.frame);
    PuMotifFocusCmdLine();
}

// Returning True removes the work procedure after one run, so each PuMotifFocusCmdLine request
// moves focus once when the toolkit is idle.
Boolean focusWorkProc(XtPointer) {
    if (M.cmdLine && XtIsManaged(M.cmdLine))
        XmProcessTraversal(M.cmdLine, XmTRAVERSE_CURRENT);
    return True;
}

// The shell's delete response is XmDO_NOTHING, so closing through the window manager lands here,
// runs IOCleanup and ends the process.
void deleteWindowCB(Widget, XtPointer, XtPointer) {
    IOCleanup();
    std::exit(0);
}

// A frame around a small contour-like drawing; only its outline matters to window managers.
Pixmap makeIcon(bool mask) {
    std::vector<unsigned char> bits(static_cast<size_t>((IconWidth + 7) / 8 * IconHeight), 0);
    auto set = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= IconWidth || y >= IconHeight)
            return;
        // X bitmaps are least significant bit first: pixel x = 10 sets bit 2 of byte 1 of its row.
        bits[static_cast<size_t>(y * ((IconWidth + 7) / 8) + x / 8)] |=
            static_cast<unsigned char>(1 << (x % 8));
    };
    for (int y = 0; y < IconHeight; y++) {
        for (int x = 0; x < IconWidth; x++) {
            bool border = x < 2 || y < 2 || x >= IconWidth - 2 || y >= IconHeight - 2;
            int dx = x - 50, dy = (y - 33) * 3 / 2;
            int r2 = dx * dx + dy * dy;
            bool ring = r2 % 300 < 40 && r2 < 1500;
            if (mask || border || ring)
                set(x, y);
        }
    }
    return XCreateBitmapFromData(PuMotif.dpy, RootWindowOfScreen(XtScreen(PuMotif.top)),
                                 reinterpret_cast<const char *>(bits.data()), IconWidth,
                                 IconHeight);
}

// Created unmanaged so that layout() decides when it shows. Because recomputeSize is off, a new
// text does not resize the label.
Widget makeLabel(Widget parent, const char *name, const char *text) {
    Widget w = XtVaCreateWidget(name, xmLabelWidgetClass, parent, XmNalignment,
                                XmALIGNMENT_BEGINNING, XmNrecomputeSize, False, nullptr);
    setLabel(w, text);
    return w;
}

void cmdVerifyCB(Widget w, XtPointer, XtPointer callData);
void cmdActivateCB(Widget w, XtPointer, XtPointer callData);
int breakCheck();
void breakActivate(int on);

// Returns 0 on success and 1 when no display can be opened. The toolkit is initialised only after
// the display check passes.
int PuMotifInit(const char *appName, int *argc, char **argv) {
    // Asked first, so that a missing display leaves the toolkit untouched.
    if (!PuMotifDisplayAvailable()) {
        const char *name = std::getenv("DISPLAY");
        std::fprintf(stderr, "cannot open display \"%s\"\n", name ? name : "");
        return 1;
    }
    XtToolkitInitialize();
    PuMotif.app = XtCreateApplicationContext();
    // Fallback resources must be set before the display opens, since resources are read when the
    // display is opened and the shell created.
    XtAppSetFallbackResources(PuMotif.app, const_cast<String *>(FallbackResources));
    PuMotif.dpy = XtOpenDisplay(PuMotif.app, nullptr, nullptr, appName, nullptr, 0, argc, argv);
    if (!PuMotif.dpy) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    PuMotif.top = XtVaAppCreateShell(nullptr, appName, applicationShellWidgetClass, PuMotif.dpy,
                                     XmNdeleteResponse, XmDO_NOTHING, nullptr);
    Atom wmDelete = XmInternAtom(PuMotif.dpy, const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(PuMotif.top, wmDelete, deleteWindowCB, nullptr);
    // Separate pixmaps for image and mask; the mask is a solid rectangle, so the whole icon area
    // shows.
    XtVaSetValues(PuMotif.top, XmNiconPixmap, makeIcon(false), XmNiconMask, makeIcon(true),
                  nullptr);

    PuMotif.mainW = XtVaCreateManagedWidget("main", xmMainWindowWidgetClass, PuMotif.top, nullptr);
    PuMotif.form = XtVaCreateManagedWidget("form", xmFormWidgetClass, PuMotif.mainW, nullptr);
    PuMotif.frame = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, PuMotif.form,
                                            XmNshadowType, XmSHADOW_IN, nullptr);
    // Children are created unmanaged; layout() manages only those switched on. The break button
    // starts insensitive until breakActivate turns it on.
    M.breakBtn = XtVaCreateWidget("BREAK", xmPushButtonWidgetClass, PuMotif.form, XmNsensitive,
                                  False, nullptr);
    M.statusLine = makeLabel(PuMotif.form, "StatusLine", " ");
    M.prompt = makeLabel(PuMotif.form, "Prompt", "");
    M.cmdLine = XtVaCreateWidget("CmdLine", xmTextFieldWidgetClass, PuMotif.form, nullptr);
    XtAddCallback(M.cmdLine, XmNmodifyVerifyCallback, cmdVerifyCB, nullptr);
    XtAddCallback(M.cmdLine, XmNactivateCallback, cmdActivateCB, nullptr);
    M.cmdFieldsForm = XtVaCreateWidget("CmdFieldsForm", xmFormWidgetClass, PuMotif.form, nullptr);
    // The form is the work area, with no menubar until PuMotifCreateMenubar adds one.
    XmMainWindowSetAreas(PuMotif.mainW, nullptr, nullptr, nullptr, nullptr, PuMotif.form);
    layout();
    XtRealizeWidget(PuMotif.top);
    // The watch marks busy windows; the arrow is given to the break button so it stays
    // recognisable while the rest shows the watch.
    M.busyCursor = XCreateFontCursor(PuMotif.dpy, XC_watch);
    M.arrowCursor = XCreateFontCursor(PuMotif.dpy, XC_top_left_arrow);
    PuSetBreakFuncs(breakCheck, breakActivate);
    return 0;
}

int PuMotifCleanup() {
    if (PuMotif.top)
        XtUnrealizeWidget(PuMotif.top);
    if (PuMotif.dpy)
        XFlush(PuMotif.dpy);
    return 0;
}

// Mouse buttons held after the event, as the bits left 1, middle 2, right 4.
int heldBits(unsigned state) {
    return ((state & Button1Mask) ? 1 : 0) | ((state & Button2Mask) ? 2 : 0) |
           ((state & Button3Mask) ? 4 : 0);
}

// Bit of the button that changed, in the same scheme; buttons above 3, such as the wheel, give 0.
int buttonBit(unsigned button) {
    return button == Button1 ? 1 : button == Button2 ? 2 : button == Button3 ? 4 : 0;
}

// Maps held bits to combinations: 1 to 0 (left), 2 to 1 (middle), 3 to 2 (left and middle), 4 to 3
// (right), and 5, 6 and 7 to 4.
int combination(int bits) { return bits == 0 ? PU_NO_BUTTON : bits <= 5 ? bits - 1 : 4; }

// X counts rows down from the top, while the callbacks get y up from the bottom: in a widget 600
// high, row 0 becomes 599.
float flipY(int y) {
    Dimension h = 0;
    XtVaGetValues(PuMotif.drawWidget, XmNheight, &h, nullptr);
    return static_cast<float>(static_cast<int>(h) - 1 - y);
}

// The new button is added to those already held. A right press opens the popup menu instead while
// one exists and is switched on.
void pressEvent(const XButtonEvent &e) {
    int bits = heldBits(e.state) | buttonBit(e.button);
    if (e.button == Button3 && M.popup && M.popupOn) {
        XmMenuPosition(M.popup, const_cast<XButtonPressedEvent *>(&e));
        XtManageChild(M.popup);
        return;
    }
    int comb = combination(bits);
    if (comb == M.comb)
        return;
    auto x = static_cast<float>(e.x);
    float y = flipY(e.y);
    // Changing combination while one is held is reported as release of the old one (no click),
    // then press of the new one; only a first press resets didDrag.
    if (M.comb != PU_NO_BUTTON)
        PuCallButtonReleaseCB(drawWindow(), M.comb, 0, x, y);
    else
        M.didDrag = false;
    M.comb = comb;
    // The modifier flag is 1 when Shift or Control is held.
    PuCallButtonPressCB(drawWindow(), comb, (e.state & (ShiftMask | ControlMask)) ? 1 : 0, x, y);
}

// Bits left after this button goes up. Example: releasing left out of left and middle (3 to 2)
// releases combination 2, then presses combination 1 at the same point.
void releaseEvent(const XButtonEvent &e) {
    int bits = heldBits(e.state) & ~buttonBit(e.button);
    int comb = combination(bits);
    // Nothing is reported when the combination does not change or none was active, for example the
    // release that follows opening the popup.
    if (comb == M.comb || M.comb == PU_NO_BUTTON)
        return;
    auto x = static_cast<float>(e.x);
    float y = flipY(e.y);
    int old = M.comb;
    M.comb = comb;
    // The click flag is 1 only when the last button goes up and no drag happened since the first
    // press.
    PuCallButtonReleaseCB(drawWindow(), old, (bits == 0 && !M.didDrag) ? 1 : 0, x, y);
    if (bits != 0)
        PuCallButtonPressCB(drawWindow(), comb, 0, x, y);
}

void drawEventHandler(Widget, XtPointer, XEvent *event, Boolean *) {
    switch (event->type) {
    case KeyPress: {
        char buf[8];
        KeySym sym;
        // Only keys that produce exactly one character reach the key callback; keys with no text
        // or longer text are dropped.
        int n = XLookupString(&event->xkey, buf, sizeof buf, &sym, nullptr);
        if (n == 1)
            PuCallKeyCB(drawWindow(), buf[0]);
        break;
    }
    case ButtonPress:
        pressEvent(event->xbutton);
        break;
    case ButtonRelease:
        releaseEvent(event->xbutton);
        break;
    case MotionNotify: {
        auto x = static_cast<float>(event->xmotion.x);
        float y = flipY(event->xmotion.y);
        if (M.comb != PU_NO_BUTTON) {
            M.didDrag = true;
            PuCallDragCB(drawWindow(), M.comb, x, y);
        } else {
            PuCallMoveCB(drawWindow(), x, y);
        }
        break;
    }
    default:
        break;
    }
}

// Installed once, and only after a draw widget is set, so the first event call after
// PuMotifSetDrawWidget installs them.
void installHandlers() {
    if (M.handlersInstalled || !PuMotif.drawWidget)
        return;
    M.handlersInstalled = true;
    XtAddEventHandler(PuMotif.drawWidget,
                      KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask, False,
                      drawEventHandler, nullptr);
}

// Never returns; the process ends through deleteWindowCB or the callbacks.
void PuMotifEventLoop() {
    installHandlers();
    for (;;)
        XtAppProcessEvent(PuMotif.app, XtIMAll);
}

// Dispatches one event, timer or input, blocking until one is available.
void PuMotifProcessEvent() {
    installHandlers();
    XtAppProcessEvent(PuMotif.app, XtIMAll);
}

void timeOutCB(XtPointer clientData, XtIntervalId *) {
    // The unique_ptr frees the record after the call, since each Xt timeout fires only once.
    std::unique_ptr<TimeOut> t(static_cast<TimeOut *>(clientData));
    t->func(t->clientData);
}

// A null function adds nothing. Pending X events are dispatched first, so the screen is current
// before the wait starts; negative delays become 0.
void PuMotifAddTimeOut(int milliseconds, PuTimeOutCB func, void *clientData) {
    if (!func)
        return;
    while (XtAppPending(PuMotif.app) & XtIMXEvent)
        XtAppProcessEvent(PuMotif.app, XtIMXEvent);
    auto *t = new TimeOut{func, clientData};
    XtAppAddTimeOut(PuMotif.app, static_cast<unsigned long>(std::max(milliseconds, 0)), timeOutCB,
                    t);
}

void inputCB(XtPointer clientData, int *fd, XtInputId *) {
    // The record may be removed by its own function; keep what is needed.
    auto *rec = static_cast<ExtInput *>(clientData);
    PuInputCB func = rec->func;
    void *cd = rec->clientData;
    func(*fd, cd);
}

void PuMotifAddExtInput(int fd, PuInputCB func, void *clientData, PuFreeCB freeFunc) {
    if (!func)
        return;
    // The toolkit holds the record's address, so records live on the heap.
    M.inputs.push_back(std::make_unique<ExtInput>(ExtInput{fd, func, clientData, freeFunc, 0}));
    ExtInput *rec = M.inputs.back().get();
    // The function then runs each time the descriptor is readable.
    rec->id =
        XtAppAddInput(PuMotif.app, fd, reinterpret_cast<XtPointer>(XtInputReadMask), inputCB, rec);
}

// Removes every entry matching descriptor, function and client data, duplicates included. Each is
// detached from the toolkit before its freeFunc is called.
void PuMotifRemoveExtInput(int fd, PuInputCB func, void *clientData) {
    for (auto it = M.inputs.begin(); it != M.inputs.end();) {
        ExtInput &rec = **it;
        if (rec.fd == fd && rec.func == func && rec.clientData == clientData) {
            XtRemoveInput(rec.id);
            if (rec.freeFunc)
                rec.freeFunc(rec.clientData);
            it = M.inputs.erase(it);
        } else {
            ++it;
        }
    }
}

// Example: on a 1920x1080 screen with an 800x600 shell holding a 780x500 frame, the shell becomes
// 1940x1180. It is moved by minus the frame's offset, so the frame's corner lands on the screen
// origin and the drawing fills the screen.
void PuMotifSwitchFullscreen(int on) {
    Widget top = PuMotif.top;
    if (on) {
        XtVaGetValues(top, XmNx, &M.savedX, XmNy, &M.savedY, XmNwidth, &M.savedW, XmNheight,
                      &M.savedH, nullptr);
        Screen *scr = XtScreen(top);
        Dimension dw = 0, dh = 0, tw = 0, th = 0;
        XtVaGetValues(PuMotif.frame, XmNwidth, &dw, XmNheight, &dh, nullptr);
        XtVaGetValues(top, XmNwidth, &tw, XmNheight, &th, nullptr);
        // The drawing area covers the screen; everything else of the window lies outside.
        Position fx = 0, fy = 0;
        XtTranslateCoords(PuMotif.frame, 0, 0, &fx, &fy);
        Position tx = 0, ty = 0;
        XtTranslateCoords(top, 0, 0, &tx, &ty);
        int offX = fx - tx, offY = fy - ty;
        int w = WidthOfScreen(scr) + (tw - dw), h = HeightOfScreen(scr) + (th - dh);
        XtVaSetValues(top, XmNx, -offX, XmNy, -offY, XmNwidth, w, XmNheight, h, nullptr);
        XRaiseWindow(PuMotif.dpy, XtWindow(top));
        M.fullscreen = true;
    } else if (M.fullscreen) {
        XtVaSetValues(top, XmNx, M.savedX, XmNy, M.savedY, XmNwidth, M.savedW, XmNheight, M.savedH,
                      nullptr);
        XLowerWindow(PuMotif.dpy, XtWindow(top));
        M.fullscreen = false;
    }
}

// Shell resizing is allowed just for this change, so the window grows or shrinks to fit the
// requested drawing size; sizes of 0 or less are ignored.
void PuMotifSetDrawSize(int width, int height) {
    if (!PuMotif.drawWidget || width <= 0 || height <= 0)
        return;
    XtVaSetValues(PuMotif.top, XmNallowShellResize, True, nullptr);
    XtVaSetValues(PuMotif.drawWidget, XmNwidth, width, XmNheight, height, nullptr);
    XtVaSetValues(PuMotif.top, XmNallowShellResize, False, nullptr);
}

void PuMotifSetTextField(int field, const char *text) {
    if (!PuMotif.top)
        return;
    const char *t = text ? text : "";
    switch (field) {
    case PU_FIELD_TITLE:
        // The icon name is set with every title.
        XtVaSetValues(PuMotif.top, XmNtitle, t, XmNiconName, "PELTRIX", nullptr);
        break;
    case PU_FIELD_PROMPT:
        setLabel(M.prompt, t);
        break;
    case PU_FIELD_CMD:
        // The program's own text change is kept from cmdVerifyCB, and the cursor is put after the
        // new text.
        M.clearing = true;
        XmTextFieldSetString(M.cmdLine, const_cast<char *>(t));
        XmTextFieldSetInsertionPosition(M.cmdLine, static_cast<XmTextPosition>(std::strlen(t)));
        M.clearing = false;
        break;
    case PU_FIELD_STATUS:
        setLabel(M.statusLine, t);
        // Visible while a command is running and no events are dispatched.
        XFlush(PuMotif.dpy);
        XmUpdateDisplay(M.statusLine);
        break;
    default:
        break;
    }
}

// Only prompt, command line and status line can be switched; other fields are ignored. Before the
// window exists only the flag changes.
void PuMotifSwitchTextField(int field, int on) {
    bool b = on != 0;
    if (field == PU_FIELD_PROMPT)
        M.promptOn = b;
    else if (field == PU_FIELD_CMD)
        M.cmdOn = b;
    else if (field == PU_FIELD_STATUS)
        M.statusOn = b;
    else
        return;
    if (PuMotif.top)
        layout();
}

// Appends the record to M.sels, which owns it for the rest of the run.
SelRec *newSel(PuSelCB func, void *clientData, PuFreeCB freeFunc) {
    M.sels.push_back(std::make_unique<SelRec>());
    SelRec *r = M.sels.back().get();
    r->func = func;
    r->clientData = clientData;
    r->freeFunc = freeFunc;
    return r;
}

// After a command button the focus returns to the command line; menu entries leave it where it is.
void selActivateCB(Widget, XtPointer clientData, XtPointer) {
    auto *r = static_cast<SelRec *>(clientData);
    if (r->func)
        r->func(reinterpret_cast<PuGizmo>(r), r->clientData, PU_SEL_ACTIVATE, 0.0f);
    if (r->w && XtParent(r->w) == M.cmdFieldsForm)
        PuMotifFocusCmdLine();
}

// Reports entering and leaving the widget as PU_SEL_ENTER and PU_SEL_LEAVE with value 0.
void selCrossingHandler(Widget, XtPointer clientData, XEvent *event, Boolean *) {
    auto *r = static_cast<SelRec *>(clientData);
    if (!r->func)
        return;
    int reason = event->type == EnterNotify ? PU_SEL_ENTER : PU_SEL_LEAVE;
    r->func(reinterpret_cast<PuGizmo>(r), r->clientData, reason, 0.0f);
}

void watchCrossing(Widget w, SelRec *r) {
    XtAddEventHandler(w, EnterWindowMask | LeaveWindowMask, False, selCrossingHandler, r);
}

// Created once and shared by repeated calls; it stays unmanaged until PuMotifSwitchMenubar turns
// it on.
PuMenu PuMotifCreateMenubar() {
    if (!M.menubar) {
        M.menubar = XmCreateMenuBar(PuMotif.mainW, const_cast<char *>("Menubar"), nullptr, 0);
        XmMainWindowSetAreas(PuMotif.mainW, M.menubar, nullptr, nullptr, nullptr, PuMotif.form);
    }
    return reinterpret_cast<PuMenu>(M.menubar);
}

Widget menuWidget(PuMenu m) { return reinterpret_cast<Widget>(m); }

// Returns the new pulldown pane, which serves as the menu handle for entries and pullrights. With
// help set, its cascade button becomes the bar's help widget.
PuMenu cascade(Widget parent, const char *label, char mnemonic, bool help) {
    if (!parent)
        return nullptr;
    Widget pd = XmCreatePulldownMenu(parent, const_cast<char *>("PullDown"), nullptr, 0);
    XmString s = PuMotifStr(label ? label : "");
    Widget c = XtVaCreateManagedWidget("Cascade", xmCascadeButtonWidgetClass, parent,
                                       XmNlabelString, s, XmNsubMenuId, pd, nullptr);
    XmStringFree(s);
    if (mnemonic)
        XtVaSetValues(c, XmNmnemonic, static_cast<KeySym>(mnemonic), nullptr);
    if (help)
        XtVaSetValues(parent, XmNmenuHelpWidget, c, nullptr);
    return reinterpret_cast<PuMenu>(pd);
}

PuMenu PuMotifCreatePulldown(PuMenu bar, const char *label, char mnemonic) {
    // Only a pulldown labelled exactly "Help" becomes the help menu.
    return cascade(menuWidget(bar), label, mnemonic, label && std::strcmp(label, "Help") == 0);
}

// Replaces any earlier popup in M.popup and enables it at once; pressEvent shows it on the right
// button.
PuMenu PuMotifCreatePopup(const char *name) {
    if (!PuMotif.drawWidget)
        return nullptr;
    M.popup = XmCreatePopupMenu(PuMotif.drawWidget, const_cast<char *>(name ? name : "Popup"),
                                nullptr, 0);
    M.popupOn = true;
    return reinterpret_cast<PuMenu>(M.popup);
}

PuMenu PuMotifCreatePullright(PuMenu menu, const char *label, char mnemonic) {
    return cascade(menuWidget(menu), label, mnemonic, false);
}

PuGizmo PuMotifCreateMenuEntry(PuMenu menu, const char *label, char mnemonic, const char *accel,
                               const char *accelText, PuSelCB func, void *clientData,
                               PuFreeCB freeFunc) {
    if (!menu)
        return nullptr;
    SelRec *r = newSel(func, clientData, freeFunc);
    XmString s = PuMotifStr(label ? label : "");
    r->w = XtVaCreateManagedWidget("Entry", xmPushButtonWidgetClass, menuWidget(menu),
                                   XmNlabelString, s, nullptr);
    XmStringFree(s);
    if (mnemonic)
        XtVaSetValues(r->w, XmNmnemonic, static_cast<KeySym>(mnemonic), nullptr);
    // The accelerator, in Xt translation syntax, and its shown text are set only when accel is
    // non-empty.
    if (accel && accel[0]) {
        XmString at = PuMotifStr(accelText ? accelText : "");
        XtVaSetValues(r->w, XmNaccelerator, accel, XmNacceleratorText, at, nullptr);
        XmStringFree(at);
    }
    XtAddCallback(r->w, XmNactivateCallback, selActivateCB, r);
    watchCrossing(r->w, r);
    return reinterpret_cast<PuGizmo>(r);
}

void PuMotifSwitchMenubar(PuMenu bar, int on) {
    Widget w = menuWidget(bar);
    if (!w)
        return;
    if (on)
        XtManageChild(w);
    else
        XtUnmanageChild(w);
}

// Only the current popup can be switched; any other handle is ignored.
void PuMotifSwitchPopup(PuMenu popup, int on) {
    if (popup && menuWidget(popup) == M.popup)
        M.popupOn = on != 0;
}

// The column height is shared equally, one position per button (spacers included).
void placeCmdFields() {
    // Example: with 4 positions the base is 4, so each button spans a quarter. Earlier buttons
    // keep their position numbers and shrink as the base grows.
    XtVaSetValues(M.cmdFieldsForm, XmNfractionBase, std::max(M.cmdFieldCount, 1), nullptr);
}

PuGizmo PuMotifCreateCmdField(const char *label, PuSelCB func, void *clientData,
                              PuFreeCB freeFunc) {
    // The position is used up even without a callback, which leaves an empty spacer and returns
    // null.
    int pos = M.cmdFieldCount++;
    placeCmdFields();
    if (!func)
        return nullptr;
    SelRec *r = newSel(func, clientData, freeFunc);
    XmString s = PuMotifStr(label ? label : "");
    r->w = XtVaCreateManagedWidget("CmdField", xmPushButtonWidgetClass, M.cmdFieldsForm,
                                   XmNlabelString, s, XmNtopAttachment, XmATTACH_POSITION,
                                   XmNtopPosition, pos, XmNbottomAttachment, XmATTACH_POSITION,
                                   XmNbottomPosition, pos + 1, XmNleftAttachment, XmATTACH_FORM,
                                   XmNrightAttachment, XmATTACH_FORM, nullptr);
    XmStringFree(s);
    XtAddCallback(r->w, XmNactivateCallback, selActivateCB, r);
    watchCrossing(r->w, r);
    return reinterpret_cast<PuGizmo>(r);
}

void PuMotifSwitchCmdFields(int on) {
    M.cmdFieldsOn = on != 0;
    if (PuMotif.top)
        layout();
}

PuGizmo PuMotifCreateValuatorBox(const char *title) {
    // The shell stays hidden until PuMotifSwitchValuatorBox. Closing it only unmaps it. It is
    // registered as a dialog so it gets the busy cursor, and the row-column returned is the box
    // handle whose parent is this shell.
    Widget shell =
        // No geometry: the main window's size from the resources is not the box's.
        XtVaCreatePopupShell("ValuatorBox", topLevelShellWidgetClass, PuMotif.top, XmNtitle,
                             title ? title : "", XmNdeleteResponse, XmUNMAP, XmNgeometry, nullptr,
                             nullptr);
    Widget rc = XtVaCreateManagedWidget("ValuatorForm", xmRowColumnWidgetClass, shell,
                                        XmNorientation, XmVERTICAL, nullptr);
    PuMotifAddDialog(shell);
    return reinterpret_cast<PuGizmo>(rc);
}

// Divides the integer scale value back down: 125 with 2 decimals reports 1.25. It runs both while
// dragging and on the final change.
void valuatorCB(Widget, XtPointer clientData, XtPointer callData) {
    auto *r = static_cast<SelRec *>(clientData);
    auto *cbs = static_cast<XmScaleCallbackStruct *>(callData);
    float v = static_cast<float>(cbs->value);
    for (int i = 0; i < r->decimals; i++)
        v /= 10.0f;
    if (r->func)
        r->func(reinterpret_cast<PuGizmo>(r), r->clientData, PU_SEL_VALUE, v);
}

// Rounds to the nearest integer: 1.234 with 2 decimals gives 123.
int scaled(float v, int decimals) {
    for (int i = 0; i < decimals; i++)
        v *= 10.0f;
    return static_cast<int>(std::lround(v));
}

PuGizmo PuMotifCreateValuator(PuGizmo box, const char *label, float minVal, float maxVal,
                              int decimals, float value, PuSelCB func, void *clientData,
                              PuFreeCB freeFunc) {
    if (!box)
        return nullptr;
    SelRec *r = newSel(func, clientData, freeFunc);
    // Decimals are kept within 0 to 6, and the start value is clamped into the scaled range: range
    // 0 to 1 with 1 decimal turns 1.5 into 15, then 10.
    r->decimals = std::clamp(decimals, 0, 6);
    XmString s = PuMotifStr(label ? label : "");
    r->w = XtVaCreateManagedWidget(
        "Valuator", xmScaleWidgetClass, reinterpret_cast<Widget>(box), XmNtitleString, s,
        XmNorientation, XmHORIZONTAL, XmNshowValue, True, XmNscaleWidth, 250, XmNminimum,
        scaled(minVal, r->decimals), XmNmaximum, scaled(maxVal, r->decimals), XmNdecimalPoints,
        r->decimals, XmNvalue,
        std::clamp(scaled(value, r->decimals), scaled(minVal, r->decimals),
                   scaled(maxVal, r->decimals)),
        nullptr);
    XmStringFree(s);
    XtAddCallback(r->w, XmNvalueChangedCallback, valuatorCB, r);
    XtAddCallback(r->w, XmNdragCallback, valuatorCB, r);
    watchCrossing(r->w, r);
    return reinterpret_cast<PuGizmo>(r);
}

void PuMotifSwitchValuatorBox(PuGizmo box, int on) {
    if (!box)
        return;
    Widget shell = XtParent(reinterpret_cast<Widget>(box));
    // On its first showing the box is placed 10 pixels right of the main window, at the same
    // height.
    if (on) {
        // First shown beside the main window rather than over it.
        if (!XtIsRealized(shell)) {
            Position x = 0, y = 0;
            Dimension width = 0;
            XtVaGetValues(PuMotif.top, XmNx, &x, XmNy, &y, XmNwidth, &width, nullptr);
            XtVaSetValues(shell, XmNx, static_cast<Position>(x + width + 10), XmNy, y, nullptr);
        }
        XtPopup(shell, XtGrabNone);
        XRaiseWindow(PuMotif.dpy, XtWindow(shell));
    } else {
        XtPopdown(shell);
    }
}

// Unrealized widgets are skipped, since they have no window to carry a cursor.
void defineCursor(Widget w, bool busy) {
    if (!w || !XtIsRealized(w))
        return;
    if (busy)
        XDefineCursor(PuMotif.dpy, XtWindow(w), M.busyCursor);
    else
        XUndefineCursor(PuMotif.dpy, XtWindow(w));
}

// Sets the watch on the main window and every registered dialog. The flush makes it show even when
// no events are dispatched during the work.
void PuMotifSetBusyCursor(int on) {
    if (!PuMotif.top)
        return;
    defineCursor(PuMotif.top, on != 0);
    for (Widget d : M.dialogs)
        defineCursor(d, on != 0);
    XFlush(PuMotif.dpy);
}

// Destroys the dialog shell, which also drops it from M.dialogs through its destroy callback.
void messageOkCB(Widget w, XtPointer, XtPointer) { XtDestroyWidget(XtParent(w)); }

void PuMotifShowMessage(int kind, const char *title, const char *text) {
    if (!PuMotif.top)
        return;
    using Creator = Widget (*)(Widget, String, ArgList, Cardinal);
    static const Creator Creators[] = {XmCreateWorkingDialog, XmCreateInformationDialog,
                                       XmCreateQuestionDialog, XmCreateWarningDialog,
                                       XmCreateErrorDialog};
    // Kinds 0 to 4 pick working, information, question, warning or error dialogs; any other kind
    // gets a plain message dialog.
    Creator create = kind >= 0 && kind < 5 ? Creators[kind] : XmCreateMessageDialog;
    Widget box = create(PuMotif.top, const_cast<char *>("message"), nullptr, 0);
    XmString t = PuMotifStr(title ? title : "");
    XmString m = PuMotifStr(text ? text : "");
    XtVaSetValues(box, XmNdialogTitle, t, XmNmessageString, m, nullptr);
    XmStringFree(t);
    XmStringFree(m);
    // Only OK remains usable: cancel is hidden and help is greyed out.
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    XtSetSensitive(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON), False);
    XtAddCallback(box, XmNokCallback, messageOkCB, nullptr);
    PuMotifAddDialog(XtParent(box));
    XtManageChild(box);
}

void PuMotifBeep() {
    if (PuMotif.dpy)
        XBell(PuMotif.dpy, 0);
}

// The break button is the one place that takes input while a command runs.
int breakCheck() {
    if (!M.breakBtn || !XtIsRealized(M.breakBtn))
        return 0;
    XEvent ev;
    // Takes only button presses and exposures of the break button out of the queue, redrawing
    // exposures as it goes. The first press is consumed and returns 1; all other events stay
    // queued.
    while (
        XCheckWindowEvent(PuMotif.dpy, XtWindow(M.breakBtn), ButtonPressMask | ExposureMask, &ev)) {
        if (ev.type == ButtonPress) {
            PuMotifFocusCmdLine();
            return 1;
        }
        XtDispatchEvent(&ev);
    }
    return 0;
}

void breakActivate(int on) {
    if (!M.breakBtn)
        return;
    XtSetSensitive(M.breakBtn, on ? True : False);
    // The arrow cursor on the button overrides the watch it would inherit from the main window
    // while busy.
    if (on && XtIsRealized(M.breakBtn)) {
        XDefineCursor(PuMotif.dpy, XtWindow(M.breakBtn), M.arrowCursor);
        XFlush(PuMotif.dpy);
        XmUpdateDisplay(M.breakBtn);
    }
}

// Turns Motif's modify-verify into a PuTextStruc. Example: old "abc" with "x" typed at position 3
// is an append with newText "abcx"; selecting "b" and typing "x" is a replace with delText "b".
// The callback may veto the change with doit or alter insText.
void cmdVerifyCB(Widget w, XtPointer, XtPointer callData) {
    auto *cbs = static_cast<XmTextVerifyCallbackStruct *>(callData);
    if (M.clearing || !cbs->text)
        return;
    int insLen = cbs->text->length;
    auto start = static_cast<int>(cbs->startPos);
    auto end = static_cast<int>(cbs->endPos);
    // A change that neither inserts nor deletes is not reported.
    if (insLen <= 0 && start == end)
        return;
    char *cur = XmTextFieldGetString(w);
    std::string old = cur ? cur : "";
    XtFree(cur);
    // Positions are kept inside the current text, with end never before start.
    start = std::clamp(start, 0, static_cast<int>(old.size()));
    end = std::clamp(end, start, static_cast<int>(old.size()));

    PuTextStruc ts;
    ts.oldText = old;
    ts.delStart = start;
    ts.delEnd = end;
    if (end > start)
        ts.delText = old.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    std::string ins = insLen > 0 && cbs->text->ptr
                          ? std::string(cbs->text->ptr, static_cast<size_t>(insLen))
                          : std::string();
    if (end > start)
        ts.reason = ins.empty() ? PU_TEXT_DELETE : PU_TEXT_REPLACE;
    else
        ts.reason = start == static_cast<int>(old.size()) ? PU_TEXT_APPEND : PU_TEXT_INSERT;
    ts.insText = ins;
    ts.insStart = start;
    ts.insEnd = start + static_cast<int>(ins.size());
    ts.newText =
        old.substr(0, static_cast<size_t>(start)) + ins + old.substr(static_cast<size_t>(end));
    ts.doit = 1;
    PuCallCmdCB(drawWindow(), &ts);
    if (!ts.doit) {
        cbs->doit = False;
        return;
    }
    if (ts.insText != ins) {
        // The widget frees the block it is handed back.
        char *p = XtMalloc(static_cast<Cardinal>(ts.insText.size() + 1));
        std::memcpy(p, ts.insText.c_str(), ts.insText.size() + 1);
        cbs->text->ptr = p;
        cbs->text->length = static_cast<int>(ts.insText.size());
    }
    // The cursor ends up right after whatever text was finally inserted.
    cbs->newInsert = static_cast<XmTextPosition>(start + static_cast<int>(ts.insText.size()));
}

// Reports Enter as PU_TEXT_ACTIVATE. The line is cleared when the callback leaves doit set and
// newText non-empty, with clearing raised so no verify report follows.
void cmdActivateCB(Widget w, XtPointer, XtPointer) {
    char *cur = XmTextFieldGetString(w);
    PuTextStruc ts;
    ts.reason = PU_TEXT_ACTIVATE;
    ts.oldText = cur ? cur : "";
    ts.newText = ts.oldText;
    XtFree(cur);
    ts.doit = 1;
    PuCallCmdCB(drawWindow(), &ts);
    if (ts.doit && !ts.newText.empty()) {
        M.clearing = true;
        XmTextFieldSetString(w, const_cast<char *>(""));
        M.clearing = false;
    }
}

} // namespace

// The caller owns the result and frees it with XmStringFree.
XmString PuMotifStr(const std::string &text) {
    return XmStringCreateLocalized(const_cast<char *>(text.c_str()));
}

// A null string gives an empty result; only the text segments are kept.
std::string PuMotifUnStr(XmString s) {
    if (!s)
        return {};
    char *t = static_cast<char *>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string r = t ? t : "";
    XtFree(t);
    return r;
}

// Reads the whole file as raw bytes. It returns false when the file cannot be opened, and a null
// path is tried as an empty path, which fails.
bool PuMotifReadFile(const char *path, std::string &text) {
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// The draw widget also becomes the popup parent used by the other Motif files.
void PuMotifSetDrawWidget(Widget w) {
    PuMotif.drawWidget = w;
    PuMotif.popupParent = w;
}

void dialogDestroyedCB(Widget w, XtPointer, XtPointer) { std::erase(M.dialogs, w); }

// Registered shells get the busy cursor and drop out of the list when destroyed.
void PuMotifAddDialog(Widget shell) {
    M.dialogs.push_back(shell);
    XtAddCallback(shell, XmNdestroyCallback, dialogDestroyedCB, nullptr);
}

// Deferred to a work procedure so it runs once pending layout and events are handled.
void PuMotifFocusCmdLine() {
    if (PuMotif.app)
        XtAppAddWorkProc(PuMotif.app, focusWorkProc, nullptr);
}

// Opens and closes a connection only to test; PuMotifInit opens its own connection afterwards.
int PuMotifDisplayAvailable() {
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    XCloseDisplay(d);
    return 1;
}

// Aggregate initialisation matches entries to PuDev's members by position, so this order must
// follow that struct's declaration.
const PuDev PuMotifDev = {
    PuMotifInit,
    PuMotifCleanup,
    PuMotifEventLoop,
    PuMotifProcessEvent,
    PuMotifAddTimeOut,
    PuMotifAddExtInput,
    PuMotifRemoveExtInput,
    PuMotifSwitchFullscreen,
    PuMotifSetDrawSize,
    PuMotifSetTextField,
    PuMotifSwitchTextField,
    PuMotifCreateMenubar,
    PuMotifCreatePulldown,
    PuMotifCreatePopup,
    PuMotifCreatePullright,
    PuMotifCreateMenuEntry,
    PuMotifSwitchMenubar,
    PuMotifSwitchPopup,
    PuMotifCreateCmdField,
    PuMotifSwitchCmdFields,
    PuMotifCreateValuatorBox,
    PuMotifCreateValuator,
    PuMotifSwitchValuatorBox,
    PuMotifSetBusyCursor,
    PuMotifShowMessage,
    PuMotifShowHelp,
    PuMotifBeep,
    PuMotifCreateTextWindow,
    PuMotifWriteStr,
    PuMotifCreateFileSelectionBox,
    PuMotifCreateDialog,
    PuMotifCreateLabel,
    PuMotifCreateButton,
    PuMotifCreateColorField,
    PuMotifCreateSlider,
    PuMotifCreateTextField,
    PuMotifCreateText,
    PuMotifCreateFileViewer,
    PuMotifCreateList,
    PuMotifAddListEntry,
    PuMotifRemoveListEntries,
    PuMotifCreateRadioBox,
    PuMotifCreateCheckBox,
    PuMotifAddToggle,
    PuMotifSetBool,
    PuMotifSetInt,
    PuMotifSetStr,
    PuMotifSetColor,
    PuMotifSetConstraints,
    PuMotifSwitchGizmo,
    PuMotifDestroyGizmo,
    PuMotifAddGizmoCB,
};
