// The portable UI layer: every operation forwards to the current UI device's table of
// operations; the callback lists, status-line locking and text-window naming live here.
#pragma once

#include <string>

// Handles created by a UI device; only the device knows what they point to.
struct PuWindowRec;
struct PuMenuRec;
struct PuGizmoRec;
using PuWindow = PuWindowRec *;
using PuMenu = PuMenuRec *;
using PuGizmo = PuGizmoRec *;

// Input callbacks get (window, client data, call data); the call data of each list is
// described below.
using PuCB = void (*)(PuWindow window, void *clientData, void *callData);
using PuQuitCB = void (*)(void *clientData);
using PuFreeCB = void (*)(void *clientData);
using PuTimeOutCB = void (*)(void *clientData);
using PuInputCB = void (*)(int fd, void *clientData);
// Menu entries, command buttons and valuators: activation, pointer entering and leaving,
// and (valuators) a new value.
enum PuSelReason { PU_SEL_ACTIVATE = 0, PU_SEL_ENTER = 1, PU_SEL_LEAVE = 2, PU_SEL_VALUE = 3 };
using PuSelCB = void (*)(PuGizmo gizmo, void *clientData, int reason, float value);
// Gizmo callbacks get (gizmo, button name or nullptr, client data, call data). For "OK" of a
// file selection box the call data is the selected name (const char*); for a selection it is
// a PuSelectStruc; for a value change of a text field or text it is the whole text
// (const char*).
using PuGizmoCB = void (*)(PuGizmo gizmo, const char *name, void *clientData, void *callData);

struct PuSelectStruc {
    int state;
    int last; // the last change reported for one user action
};

// Call data of the button, drag and move lists.
struct PuMouseStruc {
    int button;
    int pressed;
    int modifier;
    int click;
    float x, y;
};

enum PuTextReason {
    PU_TEXT_INSERT = 0,
    PU_TEXT_APPEND = 1,
    PU_TEXT_DELETE = 2,
    PU_TEXT_REPLACE = 3,
    PU_TEXT_ACTIVATE = 4
};

// Call data of the command list: one change of the command line or its activation. A
// callback may refuse the change (doit = 0) or replace insText.
struct PuTextStruc {
    int reason = PU_TEXT_APPEND;
    std::string oldText;
    std::string delText;
    int delStart = 0, delEnd = 0;
    std::string newText;
    std::string insText;
    int insStart = 0, insEnd = 0;
    int doit = 1;
};

enum PuTextField { PU_FIELD_TITLE = 0, PU_FIELD_PROMPT = 1, PU_FIELD_CMD = 2, PU_FIELD_STATUS = 3 };

enum PuMsgKind { PU_MSG_BUSY = 0, PU_MSG_INFO, PU_MSG_QUESTION, PU_MSG_WARNING, PU_MSG_ERROR };

enum PuGizmoCBKind {
    PU_CB_ACTIVATE = 0,
    PU_CB_VALUE = 1,
    PU_CB_SELECT = 2,
    PU_CB_OK = 3,
    PU_CB_APPLY = 4,
    PU_CB_RESET = 5,
    PU_CB_CANCEL = 6,
    PU_CB_HELP = 7,
    // The window manager closed a dialog that has no Cancel: it is hidden already. No button.
    PU_CB_CLOSE = 8
};

constexpr int PU_BUTTON_COUNT = 5;
constexpr int PU_NO_BUTTON = 5;

// The operation table of a UI device, in slot order. A device may leave a slot empty; the
// layer then does nothing and returns no handle.
struct PuDev {
    int (*init)(const char *appName, int *argc, char **argv);
    int (*cleanup)();
    void (*eventLoop)();
    void (*processEvent)();
    void (*addTimeOut)(int milliseconds, PuTimeOutCB func, void *clientData);
    void (*addExtInput)(int fd, PuInputCB func, void *clientData, PuFreeCB freeFunc);
    void (*removeExtInput)(int fd, PuInputCB func, void *clientData);
    void (*switchFullscreen)(int on);
    void (*setDrawSize)(int width, int height);
    void (*setTextField)(int field, const char *text);
    void (*switchTextField)(int field, int on);
    PuMenu (*createMenubar)();
    PuMenu (*createPulldown)(PuMenu bar, const char *label, char mnemonic);
    PuMenu (*createPopup)(const char *name);
    PuMenu (*createPullright)(PuMenu menu, const char *label, char mnemonic);
    PuGizmo (*createMenuEntry)(PuMenu menu, const char *label, char mnemonic, const char *accel,
                               const char *accelText, PuSelCB func, void *clientData,
                               PuFreeCB freeFunc);
    void (*switchMenubar)(PuMenu bar, int on);
    void (*switchPopup)(PuMenu popup, int on);
    PuGizmo (*createCmdField)(const char *label, PuSelCB func, void *clientData, PuFreeCB freeFunc);
    void (*switchCmdFields)(int on);
    PuGizmo (*createValuatorBox)(const char *title);
    PuGizmo (*createValuator)(PuGizmo box, const char *label, float minVal, float maxVal,
                              int decimals, float value, PuSelCB func, void *clientData,
                              PuFreeCB freeFunc);
    void (*switchValuatorBox)(PuGizmo box, int on);
    void (*setBusyCursor)(int on);
    void (*showMessage)(int kind, const char *title, const char *text);
    void (*showHelp)(PuGizmo parent, const char *title, const char *path);
    void (*beep)();
    PuGizmo (*createTextWindow)(const char *name);
    void (*writeStr)(PuGizmo window, const char *text);
    PuGizmo (*createFileSelectionBox)(const char *title, const char *dir, const char *pattern);
    PuGizmo (*createDialog)(const char *title, int columns, int rows);
    PuGizmo (*createLabel)(PuGizmo dialog, const char *text);
    PuGizmo (*createButton)(PuGizmo dialog, const char *label);
    PuGizmo (*createColorField)(PuGizmo dialog, const char *name);
    PuGizmo (*createSlider)(PuGizmo dialog, const char *label, float minVal, float maxVal,
                            int decimals, float value);
    PuGizmo (*createTextField)(PuGizmo dialog, const char *label, const char *text);
    PuGizmo (*createText)(PuGizmo dialog, const char *text, int unused);
    PuGizmo (*createFileViewer)(PuGizmo dialog, const char *arg1, int arg2);
    PuGizmo (*createList)(PuGizmo dialog, const char *label);
    void (*addListEntry)(PuGizmo list, const char *text, int selected);
    void (*removeListEntries)(PuGizmo list, int first, int count);
    PuGizmo (*createRadioBox)(PuGizmo dialog, const char *label);
    PuGizmo (*createCheckBox)(PuGizmo dialog, const char *label);
    void (*addToggle)(PuGizmo box, const char *label, int state);
    void (*setBool)(PuGizmo gizmo, int attribute, int value);
    void (*setInt)(PuGizmo gizmo, int attribute, int value);
    void (*setStr)(PuGizmo gizmo, int attribute, const char *text);
    void (*setColor)(PuGizmo gizmo, float red, float green, float blue);
    void (*setConstraints)(PuGizmo gizmo, int column, int row, int width, int height);
    void (*switchGizmo)(PuGizmo gizmo, int on);
    void (*destroyGizmo)(PuGizmo gizmo);
    void (*addGizmoCB)(PuGizmo gizmo, int kind, PuGizmoCB func, void *clientData,
                       PuFreeCB freeFunc);
};

int PuSetDevice(const char *name);
int PuInit(const char *appName, int *argc, char **argv);
int PuCleanup();
void PuSetWindow(PuWindow window);
// Opens (or empties) the callback lists; PuInit calls it.
void PuInitCallbacks();

void PuAddExposeCB(PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddResizeCB(PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddKeyCB(PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddMoveCB(PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddCmdCB(PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddQuitCB(PuQuitCB func, void *clientData, PuFreeCB freeFunc);
void PuAddButtonPressCB(int button, PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddButtonReleaseCB(int button, PuCB func, void *clientData, PuFreeCB freeFunc);
void PuAddDragCB(int button, PuCB func, void *clientData, PuFreeCB freeFunc);
void PuRemoveExposeCB(PuCB func, void *clientData);
void PuRemoveResizeCB(PuCB func, void *clientData);
void PuRemoveKeyCB(PuCB func, void *clientData);
void PuRemoveMoveCB(PuCB func, void *clientData);
void PuRemoveCmdCB(PuCB func, void *clientData);
void PuRemoveQuitCB(PuQuitCB func, void *clientData);
void PuRemoveButtonPressCB(int button, PuCB func, void *clientData);
void PuRemoveButtonReleaseCB(int button, PuCB func, void *clientData);
void PuRemoveDragCB(int button, PuCB func, void *clientData);

void PuCallExposeCB(PuWindow window, float x, float y, float width, float height);
void PuCallResizeCB(PuWindow window, float width, float height);
void PuCallKeyCB(PuWindow window, char character);
void PuCallButtonPressCB(PuWindow window, int button, int modifier, float x, float y);
void PuCallButtonReleaseCB(PuWindow window, int button, int click, float x, float y);
void PuCallDragCB(PuWindow window, int button, float x, float y);
void PuCallMoveCB(PuWindow window, float x, float y);
void PuCallCmdCB(PuWindow window, PuTextStruc *textStruc);
void PuCallQuitCB();

void PuEventLoop();
void PuProcessEvent();
void PuAddTimeOut(int milliseconds, PuTimeOutCB func, void *clientData);
void PuAddExtInput(int fd, PuInputCB func, void *clientData, PuFreeCB freeFunc);
void PuRemoveExtInput(int fd, PuInputCB func, void *clientData);
void PuSwitchFullscreen(int on);
void PuSetDrawSize(int width, int height);
void PuSetTextField(int field, const char *text);
void PuSwitchTextField(int field, int on);
PuMenu PuCreateMenubar();
PuMenu PuCreatePulldown(PuMenu bar, const char *label, char mnemonic);
PuMenu PuCreatePopup(const char *name);
PuMenu PuCreatePullright(PuMenu menu, const char *label, char mnemonic);
PuGizmo PuCreateMenuEntry(PuMenu menu, const char *label, char mnemonic, const char *accel,
                          const char *accelText, PuSelCB func, void *clientData, PuFreeCB freeFunc);
void PuSwitchMenubar(PuMenu bar, int on);
void PuSwitchPopup(PuMenu popup, int on);
PuGizmo PuCreateCmdField(const char *label, PuSelCB func, void *clientData, PuFreeCB freeFunc);
void PuSwitchCmdFields(int on);
PuGizmo PuCreateValuatorBox(const char *title);
PuGizmo PuCreateValuator(PuGizmo box, const char *label, float minVal, float maxVal, int decimals,
                         float value, PuSelCB func, void *clientData, PuFreeCB freeFunc);
void PuSwitchValuatorBox(PuGizmo box, int on);
void PuSetBusyCursor(int on);
void PuShowMessage(int kind, const char *title, const char *text);
void PuShowHelp(PuGizmo parent, const char *title, const char *path);
void PuBeep();
PuGizmo PuCreateTextWindow(const char *name);
void PuWriteStr(PuGizmo window, const char *text);
PuGizmo PuCreateFileSelectionBox(const char *title, const char *dir, const char *pattern);
PuGizmo PuCreateDialog(const char *title, int columns, int rows);
PuGizmo PuCreateLabel(PuGizmo dialog, const char *text);
PuGizmo PuCreateButton(PuGizmo dialog, const char *label);
PuGizmo PuCreateColorField(PuGizmo dialog, const char *name);
PuGizmo PuCreateSlider(PuGizmo dialog, const char *label, float minVal, float maxVal, int decimals,
                       float value);
PuGizmo PuCreateTextField(PuGizmo dialog, const char *label, const char *text);
PuGizmo PuCreateText(PuGizmo dialog, const char *text, int unused);
PuGizmo PuCreateFileViewer(PuGizmo dialog, const char *arg1, int arg2);
PuGizmo PuCreateList(PuGizmo dialog, const char *label);
void PuAddListEntry(PuGizmo list, const char *text, int selected);
void PuRemoveListEntries(PuGizmo list, int first, int count);
PuGizmo PuCreateRadioBox(PuGizmo dialog, const char *label);
PuGizmo PuCreateCheckBox(PuGizmo dialog, const char *label);
void PuAddToggle(PuGizmo box, const char *label, int state);
void PuSetBool(PuGizmo gizmo, int attribute, int value);
void PuSetInt(PuGizmo gizmo, int attribute, int value);
void PuSetStr(PuGizmo gizmo, int attribute, const char *text);
void PuSetColor(PuGizmo gizmo, float red, float green, float blue);
void PuSetConstraints(PuGizmo gizmo, int column, int row, int width, int height);
void PuSwitchGizmo(PuGizmo gizmo, int on);
void PuDestroyGizmo(PuGizmo gizmo);
void PuAddGizmoCB(PuGizmo gizmo, int kind, PuGizmoCB func, void *clientData, PuFreeCB freeFunc);

// The device's break button, installed by the device at initialisation: the check answers 1
// once the button was pressed, without waiting; activate makes it usable while work runs.
// nullptr when the device has none (the terminal).
using PuBreakCheckFunc = int (*)();
using PuBreakActivateFunc = void (*)(int on);
void PuSetBreakFuncs(PuBreakCheckFunc check, PuBreakActivateFunc activate);
PuBreakCheckFunc PuGetBreakCheck();
PuBreakActivateFunc PuGetBreakActivate();

// Makes a table current that is not in the device list (tests).
void PuSetDeviceTable(const PuDev *dev);
// Forgets the device, the callbacks and the locks (tests).
void PuReset();
