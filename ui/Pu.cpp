/*
 * Holds the UI layer's shared state in one static PuState: the current device table, the current
 * window, the status-line lock, the fullscreen flag, the break functions and the callback lists.
 * Callbacks are bound to the window last given to PuSetWindow. The PuCall functions run only the
 * records of the window they are passed, except quit callbacks, which run regardless of window.
 * Every other operation forwards to a slot of the current PuDev and does nothing, or returns
 * nullptr, when no device is set or the slot is empty. PuInit empties every callback list before
 * the device's init, so callbacks must be added after it.
 */
#include "ui/Pu.h"

#include "ui/PuTTY.h"
#ifdef PELTRIX_MOTIF
#include "ui/PuMotif.h"
#endif

#include <cstring>
#include <vector>

namespace {

struct DevEntry {
    const char *name;
    const PuDev *dev;
};

// IOSetDevice passes its IO device's uiDevName, which must equal one of these names for the
// pairing to succeed.
const DevEntry DevList[] = {
    {"TTY", &PuTTYDev},
#ifdef PELTRIX_MOTIF
    {"Motif", &PuMotifDev},
#endif
};

// A list of callbacks that may change while it is being called: removed records are only
// marked dead and dropped once no call of the list is running.
template <typename F> struct CBList {
    // window is the current window at the time of adding. alive turns false on removal, and the
    // record stays in recs until compact runs at depth zero.
    struct Rec {
        PuWindow window;
        F func;
        void *clientData;
        PuFreeCB freeFunc;
        bool alive;
    };
    std::vector<Rec> recs;
    // Counts running call() passes, including nested ones. While it is above zero, compact erases
    // nothing, so the indices used by a running loop stay valid.
    int callDepth = 0;

    // Duplicates are allowed. Adding the same func and clientData twice gives two records that are
    // both called, and one remove kills both.
    void add(PuWindow window, F func, void *clientData, PuFreeCB freeFunc) {
        recs.push_back({window, func, clientData, freeFunc, true});
    }

    // Every live record matching func and clientData, and window unless anyWindow, is marked dead,
    // and its freeFunc runs once per matching record.
    void remove(PuWindow window, F func, void *clientData, bool anyWindow) {
        for (size_t i = 0; i < recs.size(); i++) {
            Rec &r = recs[i];
            if (!r.alive || r.func != func || r.clientData != clientData)
                continue;
            if (!anyWindow && r.window != window)
                continue;
            r.alive = false;
            if (r.freeFunc)
                r.freeFunc(r.clientData);
        }
        // When remove is called from inside a callback, this does nothing and the dead record is
        // erased after the outermost call ends.
        compact();
    }

    template <typename Call> void call(PuWindow window, bool anyWindow, Call &&invoke) {
        callDepth++;
        // Records added while calling wait for the next event.
        size_t n = recs.size();
        // The second bound stops the loop if a callback emptied the list through clear.
        for (size_t i = 0; i < n && i < recs.size(); i++) {
            // Copied rather than referenced, since invoke may add records and reallocate the
            // vector under a reference.
            Rec r = recs[i];
            // Records killed by an earlier callback in the same pass are skipped here.
            if (r.alive && (anyWindow || r.window == window))
                invoke(r);
        }
        callDepth--;
        compact();
    }

    void compact() {
        if (callDepth > 0)
            return;
        // Erases all dead records at once, keeping the order of the live ones, which is also the
        // order they are called in.
        std::erase_if(recs, [](const Rec &r) { return !r.alive; });
    }

    void clear() {
        recs.clear();
        callDepth = 0;
    }
};

struct PuState {
    const PuDev *CurrDev = nullptr;
    PuWindow CurrWindow = nullptr;
    // Set and released only by PuSetTextField for the status field. While it is 1, ordinary status
    // texts are dropped.
    int StatusLocked = 0;
    // The last fullscreen state requested, 0 or 1, used to skip repeated requests.
    int Fullscreen = 0;
    PuBreakCheckFunc BreakCheck = nullptr;
    PuBreakActivateFunc BreakActivate = nullptr;

    CBList<PuCB> ExposeList, ResizeList, KeyList, MoveList, CmdList;
    // Indexed by button, 0 to PU_BUTTON_COUNT - 1. Each button has its own press, release and drag
    // list.
    CBList<PuCB> PressList[PU_BUTTON_COUNT], ReleaseList[PU_BUTTON_COUNT],
        DragList[PU_BUTTON_COUNT];
    CBList<PuQuitCB> QuitList;
};

PuState S;

// PU_NO_BUTTON (5) fails this test, so move events use MoveList instead of the button arrays.
bool validButton(int button) { return button >= 0 && button < PU_BUTTON_COUNT; }

void callList(CBList<PuCB> &list, PuWindow window, void *callData) {
    // callData points at the caller's local data, so callbacks must not keep it after they return.
    list.call(window, false, [&](auto &r) { r.func(window, r.clientData, callData); });
}

// data is taken by value, and callbacks receive a pointer to this copy.
void callMouse(CBList<PuCB> &list, PuWindow window, PuMouseStruc data) {
    callList(list, window, &data);
}

} // namespace

int PuSetDevice(const char *name) {
    for (const DevEntry &e : DevList) {
        if (name && std::strcmp(e.name, name) == 0) {
            S.CurrDev = e.dev;
            return 0;
        }
    }
    return 1;
}

void PuSetDeviceTable(const PuDev *dev) { S.CurrDev = dev; }

void PuInitCallbacks() {
    S.ExposeList.clear();
    S.ResizeList.clear();
    S.KeyList.clear();
    S.MoveList.clear();
    S.CmdList.clear();
    S.QuitList.clear();
    for (int b = 0; b < PU_BUTTON_COUNT; b++) {
        S.PressList[b].clear();
        S.ReleaseList[b].clear();
        S.DragList[b].clear();
    }
}

// Without a device the result is 1. A device with no init slot counts as success, 0.
int PuInit(const char *appName, int *argc, char **argv) {
    PuInitCallbacks();
    if (S.CurrDev && S.CurrDev->init)
        return S.CurrDev->init(appName, argc, argv);
    return S.CurrDev ? 0 : 1;
}

// The device is cleaned up first, then the quit callbacks run. The device's result is returned
// whatever the callbacks do.
int PuCleanup() {
    int res = 0;
    if (S.CurrDev && S.CurrDev->cleanup)
        res = S.CurrDev->cleanup();
    PuCallQuitCB();
    return res;
}

// Changes only which window later Add and Remove calls bind to. The device is not told.
void PuSetWindow(PuWindow window) { S.CurrWindow = window; }

// The current device and window are cleared, the status lock, fullscreen flag and break functions
// are reset, and every callback list is emptied.
void PuReset() {
    S.CurrDev = nullptr;
    S.CurrWindow = nullptr;
    S.StatusLocked = 0;
    S.Fullscreen = 0;
    S.BreakCheck = nullptr;
    S.BreakActivate = nullptr;
    PuInitCallbacks();
}

void PuSetBreakFuncs(PuBreakCheckFunc check, PuBreakActivateFunc activate) {
    S.BreakCheck = check;
    S.BreakActivate = activate;
}

PuBreakCheckFunc PuGetBreakCheck() { return S.BreakCheck; }
PuBreakActivateFunc PuGetBreakActivate() { return S.BreakActivate; }

// A callback added before any PuSetWindow is bound to nullptr and only runs for events passed a
// null window.
void PuAddExposeCB(PuCB f, void *c, PuFreeCB fr) { S.ExposeList.add(S.CurrWindow, f, c, fr); }
void PuAddResizeCB(PuCB f, void *c, PuFreeCB fr) { S.ResizeList.add(S.CurrWindow, f, c, fr); }
void PuAddKeyCB(PuCB f, void *c, PuFreeCB fr) { S.KeyList.add(S.CurrWindow, f, c, fr); }
void PuAddMoveCB(PuCB f, void *c, PuFreeCB fr) { S.MoveList.add(S.CurrWindow, f, c, fr); }
void PuAddCmdCB(PuCB f, void *c, PuFreeCB fr) { S.CmdList.add(S.CurrWindow, f, c, fr); }
void PuAddQuitCB(PuQuitCB f, void *c, PuFreeCB fr) { S.QuitList.add(S.CurrWindow, f, c, fr); }

// Button numbers outside 0 to PU_BUTTON_COUNT - 1 are ignored without notice, here and in the
// matching remove and call functions.
void PuAddButtonPressCB(int b, PuCB f, void *c, PuFreeCB fr) {
    if (validButton(b))
        S.PressList[b].add(S.CurrWindow, f, c, fr);
}
void PuAddButtonReleaseCB(int b, PuCB f, void *c, PuFreeCB fr) {
    if (validButton(b))
        S.ReleaseList[b].add(S.CurrWindow, f, c, fr);
}
void PuAddDragCB(int b, PuCB f, void *c, PuFreeCB fr) {
    if (validButton(b))
        S.DragList[b].add(S.CurrWindow, f, c, fr);
}

// Only records bound to the current window are removed. The same func and clientData added under
// another window remain.
void PuRemoveExposeCB(PuCB f, void *c) { S.ExposeList.remove(S.CurrWindow, f, c, false); }
void PuRemoveResizeCB(PuCB f, void *c) { S.ResizeList.remove(S.CurrWindow, f, c, false); }
void PuRemoveKeyCB(PuCB f, void *c) { S.KeyList.remove(S.CurrWindow, f, c, false); }
void PuRemoveMoveCB(PuCB f, void *c) { S.MoveList.remove(S.CurrWindow, f, c, false); }
void PuRemoveCmdCB(PuCB f, void *c) { S.CmdList.remove(S.CurrWindow, f, c, false); }
void PuRemoveQuitCB(PuQuitCB f, void *c) { S.QuitList.remove(S.CurrWindow, f, c, false); }
void PuRemoveButtonPressCB(int b, PuCB f, void *c) {
    if (validButton(b))
        S.PressList[b].remove(S.CurrWindow, f, c, false);
}
void PuRemoveButtonReleaseCB(int b, PuCB f, void *c) {
    if (validButton(b))
        S.ReleaseList[b].remove(S.CurrWindow, f, c, false);
}
void PuRemoveDragCB(int b, PuCB f, void *c) {
    if (validButton(b))
        S.DragList[b].remove(S.CurrWindow, f, c, false);
}

// The call data is float[4] in the order x, y, width, height.
void PuCallExposeCB(PuWindow window, float x, float y, float width, float height) {
    float rect[4] = {x, y, width, height};
    callList(S.ExposeList, window, rect);
}

// The call data is float[2] in the order width, height.
void PuCallResizeCB(PuWindow window, float width, float height) {
    float size[2] = {width, height};
    callList(S.ResizeList, window, size);
}

// The call data points at one char, not a NUL-terminated string.
void PuCallKeyCB(PuWindow window, char character) { callList(S.KeyList, window, &character); }

// A press of button 2 with modifier m at (10, 20) gives {2, 1, m, 0, 10, 20}. A release has
// pressed 0, modifier 0 and the given click. A drag has pressed 1 and no modifier or click.
void PuCallButtonPressCB(PuWindow window, int button, int modifier, float x, float y) {
    if (validButton(button))
        callMouse(S.PressList[button], window, {button, 1, modifier, 0, x, y});
}

void PuCallButtonReleaseCB(PuWindow window, int button, int click, float x, float y) {
    if (validButton(button))
        callMouse(S.ReleaseList[button], window, {button, 0, 0, click, x, y});
}

void PuCallDragCB(PuWindow window, int button, float x, float y) {
    if (validButton(button))
        callMouse(S.DragList[button], window, {button, 1, 0, 0, x, y});
}

// Moves carry button PU_NO_BUTTON and pressed 0.
void PuCallMoveCB(PuWindow window, float x, float y) {
    callMouse(S.MoveList, window, {PU_NO_BUTTON, 0, 0, 0, x, y});
}

void PuCallCmdCB(PuWindow window, PuTextStruc *textStruc) {
    callList(S.CmdList, window, textStruc);
}

void PuCallQuitCB() {
    // Quit callbacks ignore the window, so every live record runs.
    S.QuitList.call(nullptr, true, [](auto &r) { r.func(r.clientData); });
}

// Forwarding: an empty slot does nothing and yields no handle.
#define PU_FORWARD(slot, ...)                                                                      \
    do {                                                                                           \
        if (S.CurrDev && S.CurrDev->slot)                                                          \
            S.CurrDev->slot(__VA_ARGS__);                                                          \
    } while (0)
// The return is inside the macro, so each function using it ends there.
#define PU_FORWARD_RET(slot, ...)                                                                  \
    return (S.CurrDev && S.CurrDev->slot) ? S.CurrDev->slot(__VA_ARGS__) : nullptr

void PuEventLoop() { PU_FORWARD(eventLoop); }
void PuProcessEvent() { PU_FORWARD(processEvent); }
void PuAddTimeOut(int ms, PuTimeOutCB f, void *c) { PU_FORWARD(addTimeOut, ms, f, c); }
void PuAddExtInput(int fd, PuInputCB f, void *c, PuFreeCB fr) {
    PU_FORWARD(addExtInput, fd, f, c, fr);
}
void PuRemoveExtInput(int fd, PuInputCB f, void *c) { PU_FORWARD(removeExtInput, fd, f, c); }

void PuSwitchFullscreen(int on) {
    // Normalising makes 2 and 1 the same request, so a repeat of the current state is not
    // forwarded.
    on = on ? 1 : 0;
    if (on == S.Fullscreen)
        return;
    PU_FORWARD(switchFullscreen, on);
    // Updated even when there is no device or slot, so a later call with the same value is also
    // skipped.
    S.Fullscreen = on;
}

void PuSetDrawSize(int width, int height) { PU_FORWARD(setDrawSize, width, height); }

// With "!Busy" the status shows "Busy" and locks. "Done" is then dropped. "!" or "! " unlocks and
// shows " ". A "!" while unlocked locks and shows an empty text. Other fields pass straight
// through.
void PuSetTextField(int field, const char *text) {
    if (!text)
        text = "";
    if (field == PU_FIELD_STATUS) {
        // A text beginning with "!" keeps the status line until "!" alone releases it.
        if (text[0] == '!') {
            // Only the exact texts "!" and "! " release the lock. Any other "!" text keeps it
            // locked and replaces the shown text.
            if (S.StatusLocked && (text[1] == '\0' || (text[1] == ' ' && text[2] == '\0'))) {
                S.StatusLocked = 0;
                text = " ";
            } else {
                S.StatusLocked = 1;
                text++;
            }
        } else if (S.StatusLocked) {
            return;
        }
    }
    PU_FORWARD(setTextField, field, text);
}

void PuSwitchTextField(int field, int on) { PU_FORWARD(switchTextField, field, on); }
PuMenu PuCreateMenubar() { PU_FORWARD_RET(createMenubar); }
PuMenu PuCreatePulldown(PuMenu bar, const char *label, char mnemonic) {
    PU_FORWARD_RET(createPulldown, bar, label, mnemonic);
}
PuMenu PuCreatePopup(const char *name) { PU_FORWARD_RET(createPopup, name); }
PuMenu PuCreatePullright(PuMenu menu, const char *label, char mnemonic) {
    PU_FORWARD_RET(createPullright, menu, label, mnemonic);
}
PuGizmo PuCreateMenuEntry(PuMenu menu, const char *label, char mnemonic, const char *accel,
                          const char *accelText, PuSelCB f, void *c, PuFreeCB fr) {
    PU_FORWARD_RET(createMenuEntry, menu, label, mnemonic, accel, accelText, f, c, fr);
}
void PuSwitchMenubar(PuMenu bar, int on) { PU_FORWARD(switchMenubar, bar, on); }
void PuSwitchPopup(PuMenu popup, int on) { PU_FORWARD(switchPopup, popup, on); }
PuGizmo PuCreateCmdField(const char *label, PuSelCB f, void *c, PuFreeCB fr) {
    PU_FORWARD_RET(createCmdField, label, f, c, fr);
}
void PuSwitchCmdFields(int on) { PU_FORWARD(switchCmdFields, on); }
PuGizmo PuCreateValuatorBox(const char *title) { PU_FORWARD_RET(createValuatorBox, title); }
PuGizmo PuCreateValuator(PuGizmo box, const char *label, float minVal, float maxVal, int decimals,
                         float value, PuSelCB f, void *c, PuFreeCB fr) {
    PU_FORWARD_RET(createValuator, box, label, minVal, maxVal, decimals, value, f, c, fr);
}
void PuSwitchValuatorBox(PuGizmo box, int on) { PU_FORWARD(switchValuatorBox, box, on); }
void PuSetBusyCursor(int on) { PU_FORWARD(setBusyCursor, on); }
void PuShowMessage(int kind, const char *title, const char *text) {
    PU_FORWARD(showMessage, kind, title, text);
}
void PuShowHelp(PuGizmo parent, const char *title, const char *path) {
    PU_FORWARD(showHelp, parent, title, path);
}
void PuBeep() { PU_FORWARD(beep); }

// A null name becomes ".txt". For "log" the device receives "log.txt". "out.dat" and any name
// already containing a dot are passed unchanged.
PuGizmo PuCreateTextWindow(const char *name) {
    // The name doubles as the default file name for saving the window's text.
    std::string fileName = name ? name : "";
    if (fileName.find('.') == std::string::npos)
        fileName += ".txt";
    // The c_str pointer is valid only during the device call, so a device that keeps the name
    // needs its own copy.
    PU_FORWARD_RET(createTextWindow, fileName.c_str());
}

void PuWriteStr(PuGizmo window, const char *text) { PU_FORWARD(writeStr, window, text); }
PuGizmo PuCreateFileSelectionBox(const char *title, const char *dir, const char *pattern) {
    PU_FORWARD_RET(createFileSelectionBox, title, dir, pattern);
}
PuGizmo PuCreateDialog(const char *title, int columns, int rows) {
    PU_FORWARD_RET(createDialog, title, columns, rows);
}
PuGizmo PuCreateLabel(PuGizmo d, const char *text) { PU_FORWARD_RET(createLabel, d, text); }
PuGizmo PuCreateButton(PuGizmo d, const char *label) { PU_FORWARD_RET(createButton, d, label); }
PuGizmo PuCreateColorField(PuGizmo d, const char *name) {
    PU_FORWARD_RET(createColorField, d, name);
}
PuGizmo PuCreateSlider(PuGizmo d, const char *label, float minVal, float maxVal, int decimals,
                       float value) {
    PU_FORWARD_RET(createSlider, d, label, minVal, maxVal, decimals, value);
}
PuGizmo PuCreateTextField(PuGizmo d, const char *label, const char *text) {
    PU_FORWARD_RET(createTextField, d, label, text);
}
PuGizmo PuCreateText(PuGizmo d, const char *text, int unused) {
    PU_FORWARD_RET(createText, d, text, unused);
}
PuGizmo PuCreateFileViewer(PuGizmo d, const char *arg1, int arg2) {
    PU_FORWARD_RET(createFileViewer, d, arg1, arg2);
}
PuGizmo PuCreateList(PuGizmo d, const char *label) { PU_FORWARD_RET(createList, d, label); }
void PuAddListEntry(PuGizmo list, const char *text, int selected) {
    PU_FORWARD(addListEntry, list, text, selected);
}
void PuRemoveListEntries(PuGizmo list, int first, int count) {
    PU_FORWARD(removeListEntries, list, first, count);
}
PuGizmo PuCreateRadioBox(PuGizmo d, const char *label) { PU_FORWARD_RET(createRadioBox, d, label); }
PuGizmo PuCreateCheckBox(PuGizmo d, const char *label) { PU_FORWARD_RET(createCheckBox, d, label); }
void PuAddToggle(PuGizmo box, const char *label, int state) {
    PU_FORWARD(addToggle, box, label, state);
}
void PuSetBool(PuGizmo g, int attribute, int value) { PU_FORWARD(setBool, g, attribute, value); }
void PuSetInt(PuGizmo g, int attribute, int value) { PU_FORWARD(setInt, g, attribute, value); }
void PuSetStr(PuGizmo g, int attribute, const char *text) {
    PU_FORWARD(setStr, g, attribute, text);
}
void PuSetColor(PuGizmo g, float r, float gr, float b) { PU_FORWARD(setColor, g, r, gr, b); }
void PuSetConstraints(PuGizmo g, int column, int row, int width, int height) {
    PU_FORWARD(setConstraints, g, column, row, width, height);
}
void PuSwitchGizmo(PuGizmo g, int on) { PU_FORWARD(switchGizmo, g, on); }
void PuDestroyGizmo(PuGizmo g) { PU_FORWARD(destroyGizmo, g); }
void PuAddGizmoCB(PuGizmo g, int kind, PuGizmoCB f, void *c, PuFreeCB fr) {
    PU_FORWARD(addGizmoCB, g, kind, f, c, fr);
}
