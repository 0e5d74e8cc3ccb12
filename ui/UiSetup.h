// Readers of the setup files that describe the window's menus, command buttons and valuators.
// They only parse; building the elements and running their commands is the application's.
#pragma once

#include "files/GFile.h"

#include <string>
#include <vector>

// Longest texts kept; longer ones are cut.
constexpr size_t UiLabelMax = 50;
constexpr size_t UiAccelMax = 50;
constexpr size_t UiAccelTextMax = 20;
constexpr size_t UiCommandMax = 100;
// Longest line read; the rest of a longer line is dropped.
constexpr size_t UiLineMax = 199;
// Deepest nesting of cascading submenus; deeper ones are left out with their entries.
constexpr int UiMenuDepthMax = 10;

// One pull-down menu of the "MenuBar" file.
struct UiMenuDef {
    char mnemonic = 0;
    std::string label;
};

enum UiItemKind { UI_ITEM_ENTRY = 0, UI_ITEM_PULLRIGHT = 1 };

// An entry or a cascading submenu of a menu file, in file order; the entries of a submenu follow
// it with a depth one higher (0 for the menu itself).
struct UiMenuItem {
    int kind = UI_ITEM_ENTRY;
    int depth = 0;
    char mnemonic = 0;
    std::string label;
    std::string command; // the label when the line gave none
    std::string accel;
    std::string accelText;
};

struct UiButtonDef {
    std::string label; // empty: a spacer
    std::string help;  // " " when the file gave none
    std::vector<std::string> lines;
};

struct UiValuatorDef {
    std::string label;
    std::string command;
    bool relative = false;
    float minimum = 0.0f;
    float maximum = 0.0f;
    int decimals = 0;
    float value = 0.0f;
};

// Each reads the whole file; a null file gives nothing.
std::vector<UiMenuDef> UiReadMenuBar(GFile *file);
std::vector<UiMenuItem> UiReadMenu(GFile *file);
std::vector<UiButtonDef> UiReadButtons(GFile *file);
std::vector<UiValuatorDef> UiReadValuators(GFile *file);
