/*
 * Implements the tool windows. Each window's command calls toggleWin, which builds the dialog
 * once, hides it on OK or close, and keeps its entered text in one file-level record (Color,
 * Select, Style, Spec). The buttons and Return keys build ordinary command lines and run them
 * through CipExecCmd. The colour window also listens to spectrum, peak and primitive selection so
 * that it shows the colour of the object just selected. The spectrum window keeps a snapshot of
 * the spectra and checks it against the data before DialSpecCommand turns the ticked entries into
 * a command. The macro recorder makes a new window on every call, owned by Recorders and fed by
 * the history.
 */
#include "app/ExDial.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "app/History.h"
#include "data/Attr.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "files/ColorList.h"
#include "ui/Pu.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

const std::vector<const char *> OffOnNames = {"off", "on"};
// The command names are built as a prefix plus Kinds[k]. The selection window uses all three
// entries; the style window uses only 0 and 1.
const char *const Kinds[] = {"Spec", "Peak", "Prim"};

// A null call data gives an empty string, so a cleared field never hands on a null pointer.
std::string callText(void *callData) {
    const char *t = static_cast<const char *>(callData);
    return t ? t : "";
}

// A text as one quoted string argument: a backslash before a quote stands for it.
std::string quoted(std::string_view text) {
    // Example: the text a'b becomes 'a\'b'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// Strips blanks, tabs, CR and LF at both ends. A text made only of these, or an empty text, gives
// "".
std::string trimmed(std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

// Runs the line like one typed, so that it is recorded. The interpreter shows its message.
int run(const std::string &line) { return CipExecCmd(line); }

// Packs a small index into the callback's client data; each callback gets it back with
// reinterpret_cast to intptr_t.
void *intData(int i) { return reinterpret_cast<void *>(static_cast<intptr_t>(i)); }

// A button at a cell of its dialog's grid, calling func with data when pressed.
PuGizmo gridButton(PuGizmo d, const char *label, int column, int row, PuGizmoCB func, void *data) {
    PuGizmo b = PuCreateButton(d, label);
    PuSetConstraints(b, column, row, 1, 1);
    PuAddGizmoCB(b, PU_CB_ACTIVATE, func, data, nullptr);
    return b;
}

// A text field across cells: every change goes to changed, Return to enter.
PuGizmo gridField(PuGizmo d, const char *label, const std::string &text, int column, int row,
                  int width, PuGizmoCB changed, void *changedData, PuGizmoCB enter,
                  void *enterData) {
    PuGizmo t = PuCreateTextField(d, label, text.c_str());
    PuSetConstraints(t, column, row, width, 1);
    PuAddGizmoCB(t, PU_CB_VALUE, changed, changedData, nullptr);
    PuAddGizmoCB(t, PU_CB_ACTIVATE, enter, enterData, nullptr);
    return t;
}

// A tool window that is shown or hidden by its command.
struct ToolWin {
    PuGizmo dial = nullptr;
    bool on = false;
};

// Hides the dialog without destroying it, so the next opening reuses it. Clearing on makes the
// command's default offer "on" again.
void okHideCB(PuGizmo, const char *, void *clientData, void *) {
    auto *w = static_cast<ToolWin *>(clientData);
    PuSwitchGizmo(w->dial, 0);
    w->on = false;
}

// The terminal device makes dialog records but no elements: a window there would be empty.
// Then the dialog is destroyed again.
bool noElements(PuGizmo dialog, PuGizmo element) {
    if (element)
        return false;
    PuDestroyGizmo(dialog);
    CipSetError("this command needs the window; the terminal has none");
    return true;
}

// The common part of DialColor, DialSelect, DialStyle and DialSpec: the choice "off"/"on"
// offering the opposite of the window's state; build returns the dialog or nullptr (error set).
template <class Build>
int toggleWin(ToolWin &w, const char *label, Build build, void (*onShow)() = nullptr) {
    // The default is the opposite of the current state: an open window defaults to 0 ("off").
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_CHOICE});
    ArgSetChoice(d[0], label, OffOnNames, w.on ? 0 : 1);
    return ArgRun(d, 1, [&] {
        // Any answer other than "on" hides the window and keeps the dialog for later.
        if (ArgChosen(d[0]) != 1) {
            if (w.dial)
                PuSwitchGizmo(w.dial, 0);
            w.on = false;
            return 0;
        }
        // The dialog is built only on first showing. When build fails, w.dial stays null, so the
        // next "on" tries to build it again.
        if (!w.dial) {
            w.dial = build();
            if (!w.dial)
                return 1;
            PuAddGizmoCB(w.dial, PU_CB_OK, okHideCB, &w, nullptr);
            // Closed by the window manager, it is off too, so the command alone opens it again.
            PuAddGizmoCB(w.dial, PU_CB_CLOSE, okHideCB, &w, nullptr);
        }
        // onShow runs on every showing, not only the first, so the window shows current data.
        if (onShow)
            onShow();
        w.on = true;
        PuSwitchGizmo(w.dial, 1);
        return 0;
    });
}

// ---------------------------------------------------------------- colour window

struct ColorWin : ToolWin {
    // The gizmos that setName, setValues and showColor write to.
    PuGizmo nameField = nullptr, field = nullptr;
    PuGizmo valField[3] = {};
    std::string name;
    // The texts of the red, green and blue fields as typed; commands are built from these, not
    // from the clamped values.
    std::string val[3];
    std::vector<ColorListEntry> colors;
    bool selListening = false;
};
// The one colour window; ExDialReset replaces it with an empty record.
ColorWin Color;

// Text that strtof cannot read gives 0, and NaN, which is unequal to itself, also gives 0.
// Example: "abc" gives 0 and "0.25x" gives 0.25.
float valueOf(const std::string &text) {
    float v = std::strtof(text.c_str(), nullptr);
    return v == v ? v : 0.0f;
}

void showColor() {
    // Only the preview is clamped: "1.5" shows as 1.0, while the field and the command keep 1.5.
    PuSetColor(Color.field, std::clamp(valueOf(Color.val[0]), 0.0f, 1.0f),
               std::clamp(valueOf(Color.val[1]), 0.0f, 1.0f),
               std::clamp(valueOf(Color.val[2]), 0.0f, 1.0f));
}

void setName(const std::string &name) {
    Color.name = name;
    PuSetStr(Color.nameField, 0, name.c_str());
}

void setValues(const std::string v[3]) {
    for (int i = 0; i < 3; i++) {
        Color.val[i] = v[i];
        PuSetStr(Color.valField[i], 0, v[i].c_str());
    }
    showColor();
}

// A name that is not in the list leaves the name and the values as they were.
void showNamed(const std::string &name) {
    if (const ColorListEntry *e = ColorListFind(Color.colors, trimmed(name))) {
        setName(e->name);
        setValues(e->valText);
    }
}

// The name of the list colour with the values shown, empty when there is none.
void showMatchingName() {
    float v[3] = {valueOf(Color.val[0]), valueOf(Color.val[1]), valueOf(Color.val[2])};
    const ColorListEntry *e = ColorListMatch(Color.colors, v);
    setName(e ? e->name : "");
    showColor();
}

void colorListCB(PuGizmo, const char *name, void *, void *callData) {
    auto *sel = static_cast<PuSelectStruc *>(callData);
    // Runs on selection events with a non-zero state and on events without a selection record.
    // Deselecting an entry changes nothing.
    if (name && (!sel || sel->state))
        showNamed(name);
}

void colorNameCB(PuGizmo, const char *, void *clientData, void *callData) {
    // Client data 1 comes from value changes and only stores the text. Return passes null and
    // looks up the stored name.
    if (clientData)
        Color.name = callText(callData);
    else
        showNamed(Color.name);
}

void colorValueCB(PuGizmo, const char *, void *clientData, void *callData) {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    // A change passes its text. Return passes none and looks up the list name matching all three
    // values.
    if (callData) {
        // The colour field follows every change; the name waits for Return.
        Color.val[i] = callText(callData);
        showColor();
    } else {
        showMatchingName();
    }
}

// A value goes into the command as typed; one with blanks as one expression.
std::string valueArg(const std::string &text) {
    // Example: "" becomes "0", " 0.5 " becomes "0.5" and "1 / 2" becomes "(1 / 2)".
    std::string t = trimmed(text);
    if (t.empty())
        return "0";
    return t.find_first_of(" \t") == std::string::npos ? t : "(" + t + ")";
}

void colorButtonCB(PuGizmo, const char *, void *clientData, void *) {
    // Indexed by the button's client data, in the same order as Buttons in buildColor.
    static const char *const Cmds[] = {"BackColor", "ColorSpec", "ColorPeak", "ColorPrim"};
    int i = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    // Example: the Spec button with the values "1", "0.5" and "" runs "ColorSpec 1 0.5 0".
    run(std::string(Cmds[i]) + " " + valueArg(Color.val[0]) + " " + valueArg(Color.val[1]) + " " +
        valueArg(Color.val[2]));
}

void showAttrColor(const AttrStruc *attr) {
    // Does nothing while the window is hidden or not built, so selection changes cost nothing
    // then.
    if (!Color.on || !Color.dial || !attr)
        return;
    char buf[3][32];
    // Three decimals: 0.5 shows as "0.500", which is still readable as a command argument.
    std::snprintf(buf[0], sizeof buf[0], "%5.3f", static_cast<double>(attr->red));
    std::snprintf(buf[1], sizeof buf[1], "%5.3f", static_cast<double>(attr->green));
    std::snprintf(buf[2], sizeof buf[2], "%5.3f", static_cast<double>(attr->blue));
    const std::string v[3] = {buf[0], buf[1], buf[2]};
    setValues(v);
    showMatchingName();
}

// Selecting one object shows its colour; deselecting shows nothing.
void colorSelCB(int kind, DhSpec *spec, DhPeak *peak, int mode) {
    if (mode == 1)
        return;
    // Kind 2 takes the peak's attributes and any other kind the spectrum's; a missing object shows
    // nothing.
    showAttrColor(kind == 2 ? (peak ? DhPeakGetAttr(peak) : nullptr)
                            : (spec ? DhSpecGetAttr(spec) : nullptr));
}

void colorPrimSelCB(PrimStruc *prim, int mode) {
    // Primitives follow the same rule as colorSelCB: mode 1 and a null primitive are ignored.
    if (mode != 1 && prim)
        showAttrColor(prim->attr);
}

PuGizmo buildColor() {
    PuGizmo d = PuCreateDialog("Color Dialog", 7, 5);
    static const char *const Labels[] = {"Name", "Red", "Green", "Blue"};
    PuGizmo first = PuCreateLabel(d, Labels[0]);
    // Only the first element is checked. With no window the dialog is destroyed here, before any
    // field or listener is made.
    if (noElements(d, first))
        return nullptr;
    PuSetConstraints(first, 0, 0, 1, 1);
    for (int row = 1; row < 4; row++)
        PuSetConstraints(PuCreateLabel(d, Labels[row]), 0, row, 1, 1);
    // The colour list is read each time the dialog is built, which normally happens once until
    // ExDialReset.
    Color.colors = ColorListRead();
    Color.name.clear();
    // Value changes (client data 1) keep the text; Return (none) acts on it.
    Color.nameField =
        gridField(d, "Name", "", 1, 0, 2, colorNameCB, intData(1), colorNameCB, nullptr);
    for (int i = 0; i < 3; i++) {
        // Each value field starts at "0.0", even when a previous window had other values.
        Color.val[i] = "0.0";
        Color.valField[i] = gridField(d, Labels[i + 1], Color.val[i], 1, i + 1, 2, colorValueCB,
                                      intData(i), colorValueCB, intData(i));
    }
    Color.field = PuCreateColorField(d, "Color");
    // Colour field in columns 3–4 and list in columns 5–6, both over rows 0–3; the buttons fill
    // row 4.
    PuSetConstraints(Color.field, 3, 0, 2, 4);
    PuGizmo list = PuCreateList(d, "Color List");
    PuSetConstraints(list, 5, 0, 2, 4);
    for (const ColorListEntry &e : Color.colors)
        PuAddListEntry(list, e.name.c_str(), 0);
    PuAddGizmoCB(list, PU_CB_SELECT, colorListCB, nullptr, nullptr);
    static const char *const Buttons[] = {"Back", "Spec", "Peak", "Prim"};
    for (int i = 0; i < 4; i++)
        gridButton(d, Buttons[i], i, 4, colorButtonCB, intData(i));
    showColor();
    // The data model keeps its listeners for good: add them once.
    if (!Color.selListening) {
        SelAddCB(colorSelCB);
        PrimSelAddCB(colorPrimSelCB);
        Color.selListening = true;
    }
    return d;
}

// ---------------------------------------------------------------- selection window

struct SelectWin : ToolWin {
    // One expression per kind, in the order of Kinds. It survives hiding and is the starting text
    // of the fields when the dialog is rebuilt.
    std::string expr[3];
};
SelectWin Select;

// Pressing a button or Return in a field runs the expression of its row. Example: kind 0 with "num
// < 3" runs SelectSpec 'num < 3'.
void selectRunCB(PuGizmo, const char *, void *clientData, void *) {
    int k = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    run(std::string("Select") + Kinds[k] + " " + quoted(Select.expr[k]));
}

void selectTextCB(PuGizmo, const char *, void *clientData, void *callData) {
    Select.expr[reinterpret_cast<intptr_t>(clientData)] = callText(callData);
}

PuGizmo buildSelect() {
    PuGizmo d = PuCreateDialog("Selection Dialog", 6, 3);
    for (int k = 0; k < 3; k++) {
        // The first button is checked; on the terminal the loop stops before any field is made.
        if (noElements(d, gridButton(d, Kinds[k], 0, k, selectRunCB, intData(k))))
            return nullptr;
        gridField(d, Kinds[k], Select.expr[k], 1, k, 5, selectTextCB, intData(k), selectRunCB,
                  intData(k));
    }
    return d;
}

// ---------------------------------------------------------------- style window

ToolWin Style;

const char *const SpecStyles[] = {"invisible", "grid", "surface", "contour"};
const char *const PeakStyles[] = {"invisible", "circle", "cross"};

// Client data: kind (0 spectra, 1 peaks) × 8 + style.
void styleCB(PuGizmo, const char *, void *clientData, void *) {
    // Example: 10 gives kind 1 and style 2, so it runs "StylePeak cross". The factor 8 exceeds
    // both style counts (4 and 3), so kind and style never collide.
    int v = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    int kind = v / 8, style = v % 8;
    run(std::string("Style") + Kinds[kind] + " " + (kind == 0 ? SpecStyles : PeakStyles)[style]);
}

PuGizmo buildStyle() {
    PuGizmo d = PuCreateDialog("Style Dialog", 2, 5);
    PuGizmo l = PuCreateLabel(d, "Spec");
    if (noElements(d, l))
        return nullptr;
    PuSetConstraints(l, 0, 0, 1, 1);
    PuSetConstraints(PuCreateLabel(d, "Peak"), 1, 0, 1, 1);
    for (int kind = 0; kind < 2; kind++) {
        // Four spectrum styles and three peak styles, the sizes of SpecStyles and PeakStyles.
        int n = kind == 0 ? 4 : 3;
        for (int s = 0; s < n; s++) {
            gridButton(d, (kind == 0 ? SpecStyles : PeakStyles)[s], kind, s + 1, styleCB,
                       intData(kind * 8 + s));
        }
    }
    return d;
}

// ---------------------------------------------------------------- spectrum window

struct SpecWin : ToolWin {
    PuGizmo list = nullptr;
    // Indexes PropNames and PropLabels.
    int property = 0;         // 0 selected, 1 displayed, 2 movable
    // numbers, names and chosen run in parallel, one element per list entry, in list order.
    std::vector<int> numbers; // per entry the spectrum's number and name
    std::vector<std::string> names;
    std::vector<bool> chosen;
    bool complete = true; // false after an interruption
};
SpecWin Spec;

const char *const PropNames[] = {"selected", "displayed", "movable"};
const char *const PropLabels[] = {"sel", "disp", "move"};

// Digits used to pad the positions. Example: 50 spectra give width 2, 250 give width 3.
int countWidth(int n) { return n <= 10 ? 1 : n <= 100 ? 2 : n <= 1000 ? 3 : 4; }

void fillSpecList() {
    if (!Spec.list)
        return;
    // The old entries are removed by the count of the old snapshot before it is cleared.
    PuRemoveListEntries(Spec.list, 0, static_cast<int>(Spec.numbers.size()));
    Spec.numbers.clear();
    Spec.names.clear();
    Spec.chosen.clear();
    // Stays false if the loop below breaks early.
    Spec.complete = false;
    int count = DhGetSpecNo();
    int width = countWidth(count);
    PuSetInt(Spec.list, 2, std::clamp(count, 1, 40));
    PropRef ref = PropGetRef(PropNames[Spec.property], 0);
    // Interruption is allowed only during the loop, and it is checked once every 10 spectra.
    BreakActivate(1);
    int pos = 0;
    DhSpec *s = DhSpecFirst();
    for (; s; s = DhSpecNext(s)) {
        if (pos % 10 == 0 && BreakCheck(1))
            break;
        pos++;
        char buf[16];
        // Each entry starts with its 1-based position: width 2, position 3 and name "x" give " 3
        // x". specListCB reads this number back.
        std::snprintf(buf, sizeof buf, "%*d ", width, pos);
        bool has = DhSpecGetProp(ref, s);
        PuAddListEntry(Spec.list, (buf + DhSpecGetName(s)).c_str(), has ? 1 : 0);
        Spec.numbers.push_back(DhSpecGetNumber(s));
        Spec.names.push_back(DhSpecGetName(s));
        Spec.chosen.push_back(has);
    }
    // The list is complete only if every spectrum was visited.
    Spec.complete = s == nullptr;
    BreakActivate(0);
}

// Spectra opened or removed since the list was built would be given the wrong numbers.
bool specListCurrent() {
    // A complete list must match the spectrum count. An interrupted one is shorter by design, so
    // only its listed entries are checked.
    if (Spec.complete && static_cast<size_t>(DhGetSpecNo()) != Spec.numbers.size())
        return false;
    for (size_t i = 0; i < Spec.numbers.size(); i++) {
        const DhSpec *s = DhSpecFindNumber(Spec.numbers[i]);
        if (!s || DhSpecGetName(s) != Spec.names[i])
            return false;
    }
    return true;
}

void specListCB(PuGizmo, const char *name, void *, void *callData) {
    auto *sel = static_cast<PuSelectStruc *>(callData);
    if (!name || !sel)
        return;
    // The leading position picks the entry: " 3 x" gives 3, so chosen[2] is set. Positions out of
    // range are ignored.
    long pos = std::strtol(name, nullptr, 10);
    if (pos >= 1 && pos <= static_cast<long>(Spec.chosen.size()))
        Spec.chosen[static_cast<size_t>(pos - 1)] = sel->state != 0;
    // Only the last event of a batch runs the command, so a multiple selection gives one command.
    if (!sel->last)
        return;
    // With a stale snapshot, the list is rebuilt and a warning is shown; no command runs, so no
    // wrong spectra are changed.
    if (!specListCurrent()) {
        fillSpecList();
        PuShowMessage(PU_MSG_WARNING, "DialSpec", "the spectra have changed; choose again");
        return;
    }
    std::vector<int> numbers;
    for (size_t i = 0; i < Spec.chosen.size(); i++)
        if (Spec.chosen[i])
            numbers.push_back(Spec.numbers[i]);
    // Spectra that an interruption left out of the list keep what they have.
    PropRef ref = PropGetRef(PropNames[Spec.property], 0);
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (std::find(Spec.numbers.begin(), Spec.numbers.end(), DhSpecGetNumber(s)) ==
                Spec.numbers.end() &&
            DhSpecGetProp(ref, s))
            numbers.push_back(DhSpecGetNumber(s));
    run(DialSpecCommand(Spec.property, numbers));
}

// Only a toggle being switched on counts. A new property rebuilds the list with that property's
// marks.
void specPropCB(PuGizmo, const char *name, void *, void *callData) {
    auto *sel = static_cast<PuSelectStruc *>(callData);
    if (!name || !sel || !sel->state)
        return;
    for (int i = 0; i < 3; i++)
        if (std::string_view(name) == PropLabels[i] && Spec.property != i) {
            Spec.property = i;
            fillSpecList();
        }
}

void specResetCB(PuGizmo, const char *, void *, void *) { fillSpecList(); }

PuGizmo buildSpec() {
    PuGizmo d = PuCreateDialog("Spectrum Dialog", 4, 8);
    PuGizmo radio = PuCreateRadioBox(d, "Property");
    if (noElements(d, radio))
        return nullptr;
    // Matches the first toggle, which is added already on.
    Spec.property = 0;
    for (int i = 0; i < 3; i++)
        PuAddToggle(radio, PropLabels[i], i == 0 ? 1 : 0);
    PuSetConstraints(radio, 0, 0, 1, 5);
    PuAddGizmoCB(radio, PU_CB_SELECT, specPropCB, nullptr, nullptr);
    Spec.list = PuCreateList(d, "Spectra");
    PuSetBool(Spec.list, 1, 1);
    PuSetConstraints(Spec.list, 1, 0, 3, 8);
    PuAddGizmoCB(Spec.list, PU_CB_SELECT, specListCB, nullptr, nullptr);
    PuAddGizmoCB(d, PU_CB_RESET, specResetCB, nullptr, nullptr);
    return d;
}

// ---------------------------------------------------------------- macro recorder

struct Recorder {
    // Each recorder owns its own texts, so several recorder windows work independently.
    PuGizmo dial = nullptr, text = nullptr, addNo = nullptr, fileName = nullptr;
    std::string macro;
    std::string addNoText = "1";
    std::string fileNameText = "new.mac";
    bool automatic = false;
    bool testing = false;
};
std::vector<std::unique_ptr<Recorder>> Recorders;

void appendLine(Recorder &r, std::string_view line) {
    // Text edited without a final newline gets one, so the new line does not join it. Example: "a"
    // plus "b" gives "a\nb\n".
    if (!r.macro.empty() && r.macro.back() != '\n')
        r.macro += '\n';
    r.macro += trimmed(line);
    r.macro += '\n';
    PuSetStr(r.text, 0, r.macro.c_str());
}

void recHistoryCB(const char *line, void *clientData) {
    auto *r = static_cast<Recorder *>(clientData);
    // Lines run by Test are not recorded again, and nothing is recorded unless "automatic" is on.
    if (r->automatic && !r->testing && line)
        appendLine(*r, line);
}

void recTextCB(PuGizmo, const char *, void *clientData, void *callData) {
    static_cast<Recorder *>(clientData)->macro = callText(callData);
}

void recAddNoCB(PuGizmo, const char *, void *clientData, void *callData) {
    static_cast<Recorder *>(clientData)->addNoText = callText(callData);
}

void recFileNameCB(PuGizmo, const char *, void *clientData, void *callData) {
    static_cast<Recorder *>(clientData)->fileNameText = callText(callData);
}

void recAddCB(PuGizmo, const char *, void *clientData, void *) {
    auto *r = static_cast<Recorder *>(clientData);
    // No more than the history keeps (a huge number would only spin).
    int kept = 0;
    // Counts the kept commands by asking for indices until one is missing.
    while (HistoryGetCmd(kept))
        kept++;
    // atoi gives 0 for non-numeric text, so nothing is added; negative numbers add nothing either.
    int n = std::min(std::atoi(r->addNoText.c_str()), kept);
    // Index n-1 goes in first and index 0 last. Example: AddNo "3" with 10 kept appends indices 2,
    // 1, 0.
    for (int i = n - 1; i >= 0; i--)
        if (const std::string *line = HistoryGetCmd(i))
            appendLine(*r, *line);
}

void recOptionCB(PuGizmo, const char *name, void *clientData, void *callData) {
    auto *sel = static_cast<PuSelectStruc *>(callData);
    if (sel && name && std::string_view(name) == "automatic")
        static_cast<Recorder *>(clientData)->automatic = sel->state != 0;
}

void recTestCB(PuGizmo, const char *, void *clientData, void *) {
    auto *r = static_cast<Recorder *>(clientData);
    // The lines run from a copy: a command may change the text while they run.
    std::string text = r->macro;
    r->testing = true;
    // The lines run as one command sequence, closed by CipCmdSeqEnd even after a break.
    CipCmdSeqBegin();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // With no further newline, npos takes the rest of the text as the last line.
        std::string line = trimmed(text.substr(pos, nl == std::string::npos ? nl : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // Blank lines and lines starting with '#' are skipped. A result of 2 stops the remaining
        // lines.
        if (!line.empty() && line[0] != '#' && run(line) == 2)
            break;
    }
    CipCmdSeqEnd();
    r->testing = false;
}

void recSaveCB(PuGizmo, const char *, void *clientData, void *) {
    auto *r = static_cast<Recorder *>(clientData);
    std::string name = trimmed(r->fileNameText);
    // The file is opened before the name is checked; an empty name still reports the error.
    std::ofstream out(name, std::ios::trunc);
    if (name.empty() || !(out << r->macro) || !out.flush())
        PuShowMessage(PU_MSG_ERROR, "RecordMac", ("cannot write " + name).c_str());
}

void recHelpCB(PuGizmo g, const char *, void *, void *) { CipShowHelpFile(g, "RecordMac"); }

void recOkCB(PuGizmo, const char *, void *clientData, void *) {
    auto *r = static_cast<Recorder *>(clientData);
    // The listener goes first, so no history line is appended to a record being removed.
    HistoryRemoveCB(recHistoryCB, r);
    PuGizmo dial = r->dial;
    auto it = std::find_if(Recorders.begin(), Recorders.end(),
                           [r](const auto &p) { return p.get() == r; });
    // The record lives until the window is gone: its callbacks still point to it.
    std::unique_ptr<Recorder> keep;
    if (it != Recorders.end()) {
        keep = std::move(*it);
        Recorders.erase(it);
    }
    // keep is freed only when this function returns, after the dialog is destroyed.
    PuDestroyGizmo(dial);
}

} // namespace

std::string DialSpecCommand(int property, const std::vector<int> &numbers) {
    // Sorted and with duplicates removed, so the ranges are as short as possible. Example:
    // {5,1,2,3,3} becomes {1,2,3,5}.
    std::vector<int> n = numbers;
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
    // Numbers start at 1: an empty choice is a test that no spectrum passes.
    std::string expr = n.empty() ? "num < 0" : "num = ";
    // Runs of consecutive numbers become ranges: {1,2,3,5} gives "num = 1..3, 5".
    for (size_t i = 0; i < n.size();) {
        size_t j = i;
        while (j + 1 < n.size() && n[j + 1] == n[j] + 1)
            j++;
        if (i > 0)
            expr += ", ";
        expr += std::to_string(n[i]);
        if (j > i)
            expr += ".." + std::to_string(n[j]);
        i = j + 1;
    }
    // Out-of-range properties are clamped: 7 counts as 2 ("movable").
    property = std::clamp(property, 0, 2);
    if (property == 0)
        return "SelectSpec " + quoted(expr);
    // Example: property 1 and {4} give DefPropSpec 'displayed' 'num = 4'.
    return std::string("DefPropSpec '") + PropNames[property] + "' " + quoted(expr);
}

int ExDialColor(const std::string &) { return toggleWin(Color, "Color Dialog", buildColor); }

int ExDialSelect(const std::string &) { return toggleWin(Select, "Selection Dialog", buildSelect); }

int ExDialStyle(const std::string &) { return toggleWin(Style, "Style Dialog", buildStyle); }

// The list shows the spectra as they are whenever the window is opened.
int ExDialSpec(const std::string &) {
    // fillSpecList runs on every showing, so the list shows the spectra as they are then.
    return toggleWin(Spec, "Spectrum Dialog", buildSpec, fillSpecList);
}

int ExRecordMac(const std::string &) {
    // Not a toggle: each call makes another recorder window.
    auto r = std::make_unique<Recorder>();
    Recorder *rec = r.get();
    PuGizmo d = PuCreateDialog("Macro Recorder", 3, 12);
    rec->dial = d;
    rec->text = PuCreateText(d, "", 0);
    // On failure, r is freed here, since it was never added to Recorders and no listener was
    // registered.
    if (noElements(d, rec->text))
        return 1;
    // The check box needs two rows for its title and its toggle.
    PuSetConstraints(rec->text, 0, 0, 3, 9);
    PuAddGizmoCB(rec->text, PU_CB_VALUE, recTextCB, rec, nullptr);
    gridButton(d, "Add", 0, 9, recAddCB, rec);
    rec->addNo = gridField(d, "AddNo", rec->addNoText, 1, 9, 1, recAddNoCB, rec, recAddCB, rec);
    PuGizmo opts = PuCreateCheckBox(d, "RecordOptions");
    PuAddToggle(opts, "automatic", 0);
    PuSetConstraints(opts, 2, 9, 1, 2);
    PuAddGizmoCB(opts, PU_CB_SELECT, recOptionCB, rec, nullptr);
    gridButton(d, "Test", 0, 10, recTestCB, rec);
    gridButton(d, "Save", 0, 11, recSaveCB, rec);
    rec->fileName =
        gridField(d, "FileName", rec->fileNameText, 1, 11, 2, recFileNameCB, rec, recSaveCB, rec);
    PuAddGizmoCB(d, PU_CB_OK, recOkCB, rec, nullptr);
    PuAddGizmoCB(d, PU_CB_HELP, recHelpCB, rec, nullptr);
    // The listener is registered after all callbacks are set, then the record moves into
    // Recorders; rec stays valid because the record is on the heap.
    HistoryAddCB(recHistoryCB, rec);
    Recorders.push_back(std::move(r));
    PuSwitchGizmo(d, 1);
    return 0;
}

void ExDialReset() {
    // The history listeners are removed before their records are freed.
    for (auto &r : Recorders)
        HistoryRemoveCB(recHistoryCB, r.get());
    Recorders.clear();
    // The selection listeners are forgotten with the data model's (SelReset, PrimReset).
    Color = ColorWin{};
    Select = SelectWin{};
    Style = ToolWin{};
    Spec = SpecWin{};
}
