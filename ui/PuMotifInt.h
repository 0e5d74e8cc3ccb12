// Shared between the files of the Motif UI device and its IO device; includes the toolkit.
#pragma once

#include "ui/Pu.h"

#include <Xm/Xm.h>

#include <string>

struct PuMotifState {
    XtAppContext app = nullptr;
    Display *dpy = nullptr;
    Widget top = nullptr;
    Widget mainW = nullptr;
    Widget form = nullptr;
    Widget frame = nullptr;
    Widget drawWidget = nullptr;
    Widget popupParent = nullptr;
};

extern PuMotifState PuMotif;

// The drawing area made by the IO device: pointer and key events come from it, and it is the
// window passed with them.
void PuMotifSetDrawWidget(Widget w);
// Keeps a dialog shell in the list that the busy cursor covers, until it is destroyed.
void PuMotifAddDialog(Widget shell);
// Clears the field without handing the change to the command callbacks.
void PuMotifFocusCmdLine();
XmString PuMotifStr(const std::string &text);
std::string PuMotifUnStr(XmString s);
// Reads a whole file; false when it cannot be opened.
bool PuMotifReadFile(const char *path, std::string &text);

// Gizmo operations (PuMotifGizmo.cpp).
PuGizmo PuMotifCreateFileSelectionBox(const char *title, const char *dir, const char *pattern);
PuGizmo PuMotifCreateDialog(const char *title, int columns, int rows);
PuGizmo PuMotifCreateLabel(PuGizmo dialog, const char *text);
PuGizmo PuMotifCreateButton(PuGizmo dialog, const char *label);
PuGizmo PuMotifCreateColorField(PuGizmo dialog, const char *name);
PuGizmo PuMotifCreateSlider(PuGizmo dialog, const char *label, float minVal, float maxVal,
                            int decimals, float value);
PuGizmo PuMotifCreateTextField(PuGizmo dialog, const char *label, const char *text);
PuGizmo PuMotifCreateText(PuGizmo dialog, const char *text, int unused);
PuGizmo PuMotifCreateFileViewer(PuGizmo dialog, const char *arg1, int arg2);
PuGizmo PuMotifCreateList(PuGizmo dialog, const char *label);
void PuMotifAddListEntry(PuGizmo list, const char *text, int selected);
void PuMotifRemoveListEntries(PuGizmo list, int first, int count);
PuGizmo PuMotifCreateRadioBox(PuGizmo dialog, const char *label);
PuGizmo PuMotifCreateCheckBox(PuGizmo dialog, const char *label);
void PuMotifAddToggle(PuGizmo box, const char *label, int state);
void PuMotifSetBool(PuGizmo gizmo, int attribute, int value);
void PuMotifSetInt(PuGizmo gizmo, int attribute, int value);
void PuMotifSetStr(PuGizmo gizmo, int attribute, const char *text);
void PuMotifSetColor(PuGizmo gizmo, float red, float green, float blue);
void PuMotifSetConstraints(PuGizmo gizmo, int column, int row, int width, int height);
void PuMotifSwitchGizmo(PuGizmo gizmo, int on);
void PuMotifDestroyGizmo(PuGizmo gizmo);
void PuMotifAddGizmoCB(PuGizmo gizmo, int kind, PuGizmoCB func, void *clientData,
                       PuFreeCB freeFunc);
PuGizmo PuMotifCreateTextWindow(const char *name);
void PuMotifShowHelp(PuGizmo parent, const char *title, const char *path);
void PuMotifWriteStr(PuGizmo window, const char *text);
