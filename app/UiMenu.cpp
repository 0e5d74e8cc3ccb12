/*
 * Builds the menu bar, the popup menu, the command buttons and the valuator box from setup files
 * found under "MenuDir", and switches them and the other window elements on or off from saved
 * parameters. Each built entry gets an Element, which is owned by the file-level state S and
 * passed to its callback as client data. The callbacks run the element's command lines through the
 * interpreter when activated, show help in the status line when the pointer enters, and blank the
 * status line when it leaves. The bar, popup and valuator switches do nothing until their create
 * functions have built the element.
 */
#include "app/UiMenu.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "app/History.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "files/Dirs.h"
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "ui/Pu.h"
#include "ui/UiSetup.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// What one menu entry, command button or valuator runs.
struct Element {
    // The command lines to run; menu entries and valuators hold exactly one, and a button may hold
    // several.
    std::vector<std::string> lines;
    // Shown in the status line on entering; only buttons set it.
    std::string help;
    // For valuators: the command gets the change since the last value rather than the value
    // itself.
    bool relative = false;
    // The last value a command was run with; it starts at the valuator's initial value.
    float previous = 0.0f;
};

// A handle stays null when its setup file is missing or, for the valuator box, defines no
// valuators.
struct UiState {
    PuMenu MenuBar = nullptr;
    PuMenu Popup = nullptr;
    PuGizmo ValuatorBox = nullptr;
    // The callbacks' client data; kept here, so that devices need not free it.
    std::vector<std::unique_ptr<Element>> Elements;
};

// UiMenuReset replaces it, which frees every Element.
UiState S;

// The returned pointer stays valid while the vector grows, because each element sits in its own
// unique_ptr.
Element *newElement(std::vector<std::string> lines) {
    S.Elements.push_back(std::make_unique<Element>());
    S.Elements.back()->lines = std::move(lines);
    return S.Elements.back().get();
}

void clearStatus() { PuSetTextField(PU_FIELD_STATUS, " "); }

// A missing file is no error: the element is simply not built.
GFileP openSetup(const std::string &name) {
    return GFileTryOpenRead(SetupGetName("MenuDir", name.c_str(), true));
}

// front() needs a line; buildMenu gives every entry exactly one.
void entryCB(PuGizmo, void *clientData, int reason, float) {
    auto *e = static_cast<Element *>(clientData);
    // The command may rebuild what holds it.
    std::string line = e->lines.front();
    if (reason == PU_SEL_ACTIVATE)
        CipExecCmd(line);
    else if (reason == PU_SEL_ENTER)
        CipShowHelpLine(line);
    else if (reason == PU_SEL_LEAVE)
        clearStatus();
}

// The entries of a menu file; those of the menu bar's menus tell the interpreter their menu path.
void buildMenu(PuMenu menu, const std::string &label, GFile *file, bool registerPath) {
    // menus[d] is the menu that takes items of depth d, and paths[d] is that menu's path. For
    // example, a pullright "View" at depth 0 of bar menu "Display" makes items at depth 1 register
    // "Display->View"; an item at depth 2 right after it is skipped because no menu exists at that
    // depth.
    std::vector<PuMenu> menus{menu};
    std::vector<std::string> paths{label};
    for (const UiMenuItem &item : UiReadMenu(file)) {
        auto depth = static_cast<size_t>(item.depth);
        if (depth >= menus.size())
            continue;
        // Truncating closes the pullrights that were open below this depth when the item steps
        // back out.
        menus.resize(depth + 1);
        paths.resize(depth + 1);
        if (item.kind == UI_ITEM_PULLRIGHT) {
            menus.push_back(PuCreatePullright(menus.back(), item.label.c_str(), item.mnemonic));
            paths.push_back(paths.back() + "->" + item.label);
            continue;
        }
        Element *e = newElement({item.command});
        PuCreateMenuEntry(menus.back(), item.label.c_str(), item.mnemonic, item.accel.c_str(),
                          item.accelText.c_str(), entryCB, e, nullptr);
        // Only menu bar entries register a path; the popup passes false.
        if (registerPath)
            CipSetMenu(item.command, paths.back());
    }
}

// Activating runs the lines; entering shows the button's own help text rather than the
// interpreter's help line.
void buttonCB(PuGizmo, void *clientData, int reason, float) {
    auto *e = static_cast<Element *>(clientData);
    if (reason == PU_SEL_ENTER) {
        PuSetTextField(PU_FIELD_STATUS, e->help.c_str());
        return;
    }
    if (reason == PU_SEL_LEAVE) {
        clearStatus();
        return;
    }
    if (reason != PU_SEL_ACTIVATE)
        return;
    // Copied, as in entryCB, so that the loop does not read the element while the commands run.
    std::vector<std::string> lines = e->lines;
    // A single line runs on its own, without a sequence.
    if (lines.size() == 1) {
        CipExecCmd(lines.front());
        return;
    }
    // One sequence, so that the picture is drawn once, after the last line.
    CipCmdSeqBegin();
    for (const std::string &line : lines)
        CipExecCmd(line);
    CipCmdSeqEnd();
}

void valuatorCB(PuGizmo, void *clientData, int reason, float value) {
    auto *e = static_cast<Element *>(clientData);
    std::string command = e->lines.front();
    if (reason == PU_SEL_ENTER) {
        CipShowHelpLine(command);
    } else if (reason == PU_SEL_LEAVE) {
        clearStatus();
    } else if (reason == PU_SEL_VALUE && value != e->previous) {
        // A slider reports the value it was dropped at once more; that is no new value.
        std::string line = UiValuatorCmd(command, e->relative, e->previous, value);
        e->previous = value;
        CipExecCmd(line);
    }
}

// An undefined switch is defined as 1, so it is saved with the parameters; any nonzero value
// counts as on.
int switchParam(const char *name) {
    if (!ParDefined(name))
        ParSetIntVal(name, 1);
    return ParGetIntVal(name) != 0 ? 1 : 0;
}

void showSel(const std::string &object, const AttrStruc *attr, int mode) {
    // For example, SEL_ADD on spec "a" number 3 with attribute index 2 shows "additionally
    // selected spec a (3) (attr: 2)".
    std::string text = mode == SEL_ADD      ? "additionally selected "
                       : mode == SEL_REMOVE ? "deselected "
                                            : "selected ";
    text += object + " (attr: " + std::to_string(AttrGetIndex(attr)) + ")";
    PuSetTextField(PU_FIELD_STATUS, text.c_str());
}

// Other kinds, or a null pointer for the given kind, leave the status line unchanged.
void selShow(int kind, DhSpec *spec, DhPeak *peak, int mode) {
    if (kind == SEL_SPEC && spec)
        showSel("spec " + DhSpecGetName(spec) + " (" + std::to_string(DhSpecGetNumber(spec)) + ")",
                DhSpecGetAttr(spec), mode);
    else if (kind == SEL_PEAK && peak)
        showSel("peak (" + std::to_string(DhPeakGetNumber(peak)) + ")", DhPeakGetAttr(peak), mode);
}

// Numbered as selection expressions count primitives.
void primSelShow(PrimStruc *prim, int mode) {
    showSel("primitive " + std::to_string(PrimGetNumber(prim) + 1), PrimGetAttr(prim), mode);
}

} // namespace

// Each pulldown's entries come from "<label>.menu"; the bar file is closed before any of those is
// opened.
void UiMenuCreateBar() {
    GFileP file = openSetup("MenuBar");
    if (!file)
        return;
    std::vector<UiMenuDef> menus = UiReadMenuBar(file.get());
    GFileClose(std::move(file));
    S.MenuBar = PuCreateMenubar();
    for (const UiMenuDef &def : menus) {
        PuMenu menu = PuCreatePulldown(S.MenuBar, def.label.c_str(), def.mnemonic);
        GFileP menuFile = openSetup(def.label + ".menu");
        // The pulldown stays in the bar, empty.
        if (!menuFile)
            continue;
        buildMenu(menu, def.label, menuFile.get(), true);
        GFileClose(std::move(menuFile));
    }
}

void UiMenuCreatePopup() {
    GFileP file = openSetup("Popup");
    if (!file)
        return;
    S.Popup = PuCreatePopup("Popup");
    buildMenu(S.Popup, "Popup", file.get(), false);
    GFileClose(std::move(file));
}

void UiCmdFieldsCreate() {
    GFileP file = openSetup("Buttons");
    if (!file)
        return;
    for (UiButtonDef &def : UiReadButtons(file.get())) {
        // An empty label makes a field with no callback and no element.
        if (def.label.empty()) {
            PuCreateCmdField("", nullptr, nullptr, nullptr);
            continue;
        }
        Element *e = newElement(std::move(def.lines));
        e->help = def.help;
        PuCreateCmdField(def.label.c_str(), buttonCB, e, nullptr);
    }
    GFileClose(std::move(file));
}

void UiValuatorCreate() {
    GFileP file = openSetup("Valuator");
    if (!file)
        return;
    std::vector<UiValuatorDef> defs = UiReadValuators(file.get());
    GFileClose(std::move(file));
    // Without valuators no box is created, so UiValuatorSwitch has nothing to switch.
    if (defs.empty())
        return;
    S.ValuatorBox = PuCreateValuatorBox("PELTRIX");
    for (const UiValuatorDef &def : defs) {
        Element *e = newElement({def.command});
        e->relative = def.relative;
        e->previous = def.value;
        PuCreateValuator(S.ValuatorBox, def.label.c_str(), def.minimum, def.maximum, def.decimals,
                         def.value, valuatorCB, e, nullptr);
    }
}

std::string UiValuatorCmd(const std::string &command, bool relative, float previous, float value) {
    // %.5g keeps five significant digits. For example, relative with previous 1.0 and value 1.25
    // gives "cmd 0.25", and an absolute 123456 gives "cmd 1.2346e+05".
    char number[32];
    std::snprintf(number, sizeof number, "%.5g",
                  static_cast<double>(relative ? value - previous : value));
    return command + " " + number;
}

void UiShowSelInit() {
    SelAddCB(selShow);
    PrimSelAddCB(primSelShow);
}

void UiSwitch() {
    UiValuatorSwitch(switchParam("SwitchValuator"));
    HistoryLogWin(switchParam("SwitchLogWin"));
    PuSwitchCmdFields(switchParam("SwitchButtons"));
    // Kept, because the menu bar check below needs it.
    int cmdLine = switchParam("SwitchCmdLine");
    PuSwitchTextField(PU_FIELD_CMD, cmdLine);
    PuSwitchTextField(PU_FIELD_STATUS, switchParam("SwitchStatus"));
    // Without a command line the menu bar is the only way left to give commands.
    int menuBar = switchParam("SwitchMenuBar");
    if (!cmdLine && !menuBar) {
        menuBar = 1;
        // Also written back, so the saved parameters agree with what is shown.
        ParSetIntVal("SwitchMenuBar", 1);
    }
    UiMenuSwitchBar(menuBar);
    UiMenuSwitchPopup(switchParam("SwitchPopup"));
}

void UiMenuSwitchBar(int on) {
    if (S.MenuBar)
        PuSwitchMenubar(S.MenuBar, on);
}

void UiMenuSwitchPopup(int on) {
    if (S.Popup)
        PuSwitchPopup(S.Popup, on);
}

void UiValuatorSwitch(int on) {
    if (S.ValuatorBox)
        PuSwitchValuatorBox(S.ValuatorBox, on);
}

// Offers six of the switches as flags preset to their current states; the callback passed to
// ArgRun writes the states back and reapplies all switches. "SwitchPopup" is not offered.
int ExUserInterface(const std::string &) {
    static constexpr std::array<const char *, 6> Params = {"SwitchValuator", "SwitchLogWin",
                                                           "SwitchButtons",  "SwitchCmdLine",
                                                           "SwitchStatus",   "SwitchMenuBar"};
    static constexpr std::array<const char *, 6> Labels = {
        "Valuator Box", "Log Window", "Buttons", "Command Line", "Status Line", "Menubar"};
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_FLAGS});
    d[0].label = "User Interface";
    // Reading through switchParam defines any switch that is still missing.
    for (size_t i = 0; i < Params.size(); i++)
        d[0].items.push_back({Labels[i], switchParam(Params[i])});
    return ArgRun(d, 1, [&] {
        for (size_t i = 0; i < Params.size(); i++)
            ParSetIntVal(Params[i], d[0].items[i].state);
        UiSwitch();
        return 0;
    });
}

void UiMenuReset() { S = UiState{}; }
