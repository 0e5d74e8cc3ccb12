// Menus, command buttons and valuators built from setup files on a UI device that keeps what
// it was asked to build, so that a test can point at entries, press them and move sliders.
#include "app/UiMenu.h"

#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "sg/Sg.h"
#include "tests/app/CmdFixture.h"
#include "ui/IO.h"
#include "ui/UiSetup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One menu, pull-down, pullright or valuator box as the fake device recorded it. The parent links
// let menuPath rebuild a path such as "File->Macros->Deeper".
struct FakeMenu {
    std::string label;
    char mnemonic = 0;
    FakeMenu *parent = nullptr; // none for the bar and the popup
    bool shown = false;
};

// One recorded entry, command button, spacer or valuator. It keeps the callback and client data
// the UI code registered, so a test can invoke them as the real device would.
struct FakeElement {
    std::string kind; // "entry", "button", "spacer", "valuator"
    FakeMenu *menu = nullptr;
    std::string label, accel, accelText;
    char mnemonic = 0;
    float minimum = 0, maximum = 0, value = 0;
    int decimals = 0;
    PuSelCB func = nullptr;
    void *clientData = nullptr;

    // Passes the element itself as the gizmo handle. Only elements with a callback may be called,
    // because spacers are recorded with a null one.
    void call(int reason, float v = 0.0f) {
        func(reinterpret_cast<PuGizmo>(this), clientData, reason, v);
    }
};

// Everything the fake device was asked to build, in creation order. SetUp replaces it with an
// empty one before each test.
struct Fake {
    std::vector<std::unique_ptr<FakeMenu>> menus;
    std::vector<std::unique_ptr<FakeElement>> elements;
    FakeMenu *bar = nullptr, *popup = nullptr;
    int valuatorBoxes = 0;
    std::vector<std::string> switches; // "name on" in the order of the calls
    std::string status;
};

// The device hooks are lambdas without captures, so they reach the recording through this global.
Fake F;

// F owns the new menu, so the returned pointer stays valid until F is replaced. A null label is
// stored as "", and the opaque parent handle is read back as the FakeMenu it was made from.
FakeMenu *newMenu(const char *label, char mnemonic, PuMenu parent) {
    F.menus.push_back(std::make_unique<FakeMenu>());
    FakeMenu *m = F.menus.back().get();
    m->label = label ? label : "";
    m->mnemonic = mnemonic;
    m->parent = reinterpret_cast<FakeMenu *>(parent);
    return m;
}

FakeElement *newElement(const char *kind, const char *label, PuSelCB func, void *clientData) {
    F.elements.push_back(std::make_unique<FakeElement>());
    FakeElement *e = F.elements.back().get();
    e->kind = kind;
    e->label = label ? label : "";
    e->func = func;
    e->clientData = clientData;
    return e;
}

// Records "name 1" for any nonzero on and "name 0" otherwise.
void noteSwitch(const char *name, int on) {
    F.switches.push_back(std::string(name) + " " + std::to_string(on ? 1 : 0));
}

// The device starts as a copy of PuTTYDev, so every hook that is not replaced below keeps its
// terminal behaviour. The menu bar, the popup and the valuator boxes get no parent, which is where
// menuPath stops.
PuDev fakeDevice() {
    PuDev dev = PuTTYDev;
    dev.createMenubar = [] {
        F.bar = newMenu("bar", 0, nullptr);
        return reinterpret_cast<PuMenu>(F.bar);
    };
    dev.createPulldown = [](PuMenu bar, const char *label, char mnemonic) {
        return reinterpret_cast<PuMenu>(newMenu(label, mnemonic, bar));
    };
    dev.createPopup = [](const char *name) {
        F.popup = newMenu(name, 0, nullptr);
        return reinterpret_cast<PuMenu>(F.popup);
    };
    dev.createPullright = [](PuMenu menu, const char *label, char mnemonic) {
        return reinterpret_cast<PuMenu>(newMenu(label, mnemonic, menu));
    };
    dev.createMenuEntry = [](PuMenu menu, const char *label, char mnemonic, const char *accel,
                             const char *accelText, PuSelCB func, void *clientData, PuFreeCB) {
        FakeElement *e = newElement("entry", label, func, clientData);
        e->menu = reinterpret_cast<FakeMenu *>(menu);
        e->mnemonic = mnemonic;
        e->accel = accel ? accel : "";
        e->accelText = accelText ? accelText : "";
        return reinterpret_cast<PuGizmo>(e);
    };
    dev.switchMenubar = [](PuMenu, int on) { noteSwitch("menubar", on); };
    dev.switchPopup = [](PuMenu, int on) { noteSwitch("popup", on); };
    // A command field without a callback is recorded as a spacer. A bare "button" line in the
    // Buttons file produces one.
    dev.createCmdField = [](const char *label, PuSelCB func, void *clientData, PuFreeCB) {
        return reinterpret_cast<PuGizmo>(
            newElement(func ? "button" : "spacer", label, func, clientData));
    };
    dev.switchCmdFields = [](int on) { noteSwitch("buttons", on); };
    dev.createValuatorBox = [](const char *title) {
        F.valuatorBoxes++;
        return reinterpret_cast<PuGizmo>(newMenu(title, 0, nullptr));
    };
    dev.createValuator = [](PuGizmo, const char *label, float minimum, float maximum, int decimals,
                            float value, PuSelCB func, void *clientData, PuFreeCB) {
        FakeElement *e = newElement("valuator", label, func, clientData);
        e->minimum = minimum;
        e->maximum = maximum;
        e->decimals = decimals;
        e->value = value;
        return reinterpret_cast<PuGizmo>(e);
    };
    dev.switchValuatorBox = [](PuGizmo, int on) { noteSwitch("valuators", on); };
    // The terminal device still switches the field. Any field other than the command line and the
    // status line is noted as "prompt".
    dev.switchTextField = [](int field, int on) {
        PuTTYDev.switchTextField(field, on);
        noteSwitch(field == PU_FIELD_CMD      ? "cmdline"
                   : field == PU_FIELD_STATUS ? "status"
                                              : "prompt",
                   on);
    };
    // Only the status text is kept, for the help and selection lines the tests check. Other fields
    // are dropped.
    dev.setTextField = [](int field, const char *text) {
        if (field == PU_FIELD_STATUS)
            F.status = text;
    };
    return dev;
}

class UiMenuTest : public CmdFixture {
  protected:
    // The device table points at the member dev, which lives as long as the test. The UI,
    // parameters and directories are reset after F and the table are in place, so nothing built
    // earlier survives.
    void SetUp() override {
        SgReset();
        IOReset();
        CmdFixture::SetUp();
        ASSERT_EQ(IOSetDevice("TTY/NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        GraphDrawInit();
        GraphSetEndFrameFunc(IOEndFrame);
        F = Fake{};
        dev = fakeDevice();
        PuSetDeviceTable(&dev);
        UiMenuReset();
        ParReset();
        DirsReset();
        // Nothing falls back to the program's own setup files.
        ProgDirSet(nullptr, dir.file("prog").c_str());
        SetupSetDir("setup");
        // The directory that menuFile writes into must exist before any test writes there.
        std::filesystem::create_directories(dir.file("menus"));
    }
    void TearDown() override {
        UiMenuReset();
        ParReset();
        DirsReset();
        CmdFixture::TearDown();
        GraphDrawReset();
        IOReset();
        SgReset();
    }

    // Menus from files written into a directory of their own, which "MenuDir" names.
    void menuFile(const std::string &name, const std::string &text) {
        writeBytes(dir.file("menus/" + name), text);
        // Setting MenuDir again on every call is harmless, because it always names the same
        // directory.
        ParSetStrVal("MenuDir", dir.file("menus"));
    }

    // Everything is built before the interpreter starts, as at start-up.
    void buildAll() {
        // The interpreter is reset before anything is built. Bar, popup, buttons and valuators are
        // created in this order, then the interpreter is initialised with the help directory, and
        // only then is redrawing enabled.
        CipReset();
        UiMenuCreateBar();
        UiMenuCreatePopup();
        UiCmdFieldsCreate();
        UiValuatorCreate();
        CipInit(PELTRIX_SOURCE_DIR "/share/help/");
        GraphRedrawEnable(1);
    }

    // Returns the first element with this kind and label. If there is none, it records a non-fatal
    // failure and returns a static empty element, so the test carries on without a null pointer.
    static FakeElement *element(const std::string &kind, const std::string &label) {
        for (auto &e : F.elements)
            if (e->kind == kind && e->label == label)
                return e.get();
        ADD_FAILURE() << "no " << kind << " " << label;
        static FakeElement none;
        return &none;
    }

    // Walks up the parents but leaves out the parentless root, prepending each label. Deeper →
    // Macros → File → bar gives "File->Macros->Deeper", while a root or null gives "".
    static std::string menuPath(const FakeMenu *m) {
        std::string path;
        for (; m && m->parent; m = m->parent)
            path = path.empty() ? m->label : m->label + "->" + path;
        return path;
    }

    // Index 0 is the newest history line, and larger indices are older ones. "(none)" makes a
    // comparison fail readably when the history is empty.
    static std::string lastCmd() {
        const std::string *line = HistoryGetCmd(0);
        return line ? *line : std::string("(none)");
    }

    std::string apropos(const std::string &keyword) {
        testing::internal::CaptureStdout();
        CipHelpApropos(keyword);
        return testing::internal::GetCapturedStdout();
    }

    PuDev dev{};
};

TEST_F(UiMenuTest, MenuBarMenusEntriesAndTheirPaths) {
    // A MenuBar line is a mnemonic and a label, and each label names a "<label>.menu" file. In a
    // menu file, an "accel" line applies to the entry above it, "pullright" opens a submenu up to
    // its "end", and quotes allow spaces in labels and commands.
    menuFile("MenuBar", "F File\nH Help\nV View\n");
    menuFile("File.menu", "entry O 'Open Vesk' OpenVesk\n"
                          "accel Ctrl<Key>o Ctrl+O\n"
                          "pullright M Macros\n"
                          "  entry S Standard XMacStand\n"
                          "  pullright D Deeper\n"
                          "    entry Z 'Zoom twice' 'ZoomRel 2'\n"
                          "  end\n"
                          "end\n"
                          "entry Q Quit\n");
    menuFile("Help.menu", "entry C 'Help on' HelpCmd\nentry Z 'Zoom too' ZoomAbs\n");
    buildAll();
    // View.menu is missing: its pull-down stays empty.
    std::vector<std::string> pulldowns;
    // Only direct children of the bar are pull-downs, and they keep the order of the MenuBar file,
    // so "FFile" is the mnemonic followed by the label.
    for (auto &m : F.menus)
        if (m->parent == F.bar)
            pulldowns.push_back(std::string(1, m->mnemonic) + m->label);
    EXPECT_EQ(pulldowns, (std::vector<std::string>{"FFile", "HHelp", "VView"}));
    FakeElement *open = element("entry", "Open Vesk");
    EXPECT_EQ(open->mnemonic, 'O');
    EXPECT_EQ(open->accel, "Ctrl<Key>o");
    EXPECT_EQ(open->accelText, "Ctrl+O");
    EXPECT_EQ(menuPath(element("entry", "Zoom twice")->menu), "File->Macros->Deeper");
    // The keyword search names the first menu that lists a command.
    EXPECT_NE(apropos("vesk").find("OpenVesk (File) - "), std::string::npos);
    EXPECT_NE(apropos("zoom by").find("ZoomRel (File->Macros->Deeper) - "), std::string::npos);
    EXPECT_NE(apropos("zoom factor").find("ZoomAbs (Help) - "), std::string::npos);
    EXPECT_NE(apropos("quit").find("Quit (File) - "), std::string::npos);
}

TEST_F(UiMenuTest, EntriesRunTheirCommandAndShowItsHelpLine) {
    menuFile("MenuBar", "V View\n");
    menuFile("View.menu", "entry Z 'Zoom twice' 'ZoomRel 2'\nentry R RotateInit\nentry L Level\n");
    menuFile("Popup", "entry A Absolute 'ZoomAbs 3'\n");
    buildAll();
    // Each command in the history ends in a space after its last word, as "ZoomRel 2 " shows.
    element("entry", "Zoom twice")->call(PU_SEL_ACTIVATE);
    EXPECT_EQ(lastCmd(), "ZoomRel 2 ");
    // Without a command the label runs.
    element("entry", "RotateInit")->call(PU_SEL_ACTIVATE);
    EXPECT_EQ(lastCmd(), "RotateInit ");
    // Entering an entry puts the command's help line in the status field, and leaving it sets the
    // status to a single space.
    element("entry", "Level")->call(PU_SEL_ENTER);
    EXPECT_EQ(F.status, "Level - set the lowest contour level of the selected spectra");
    element("entry", "Level")->call(PU_SEL_LEAVE);
    EXPECT_EQ(F.status, " ");
    // The popup's entries run too, but name no menu.
    element("entry", "Absolute")->call(PU_SEL_ACTIVATE);
    EXPECT_EQ(lastCmd(), "ZoomAbs 3 ");
    // Popup entries carry no menu path, so apropos names ZoomAbs without a parenthesised menu.
    EXPECT_EQ(apropos("zoom factor").find("ZoomAbs ("), std::string::npos);
}

TEST_F(UiMenuTest, MissingFilesBuildNothing) {
    // The menu directory is empty and the program directory does not exist, so no setup file can
    // be found.
    ParSetStrVal("MenuDir", dir.file("menus"));
    ProgDirSet(nullptr, dir.file("nowhere").c_str());
    SetupSetDir("setup");
    buildAll();
    EXPECT_TRUE(F.menus.empty());
    EXPECT_TRUE(F.elements.empty());
    // Without a valuator box its switch has nothing to do.
    UiSwitch();
    // rfind(prefix, 0) returns 0 only when s starts with prefix, so each nonzero term means s does
    // not start with it.
    for (const std::string &s : F.switches)
        EXPECT_TRUE(s.rfind("valuators", 0) && s.rfind("menubar", 0) && s.rfind("popup", 0)) << s;
}

TEST_F(UiMenuTest, AButtonWithSeveralLinesRedrawsOnceAfterAll) {
    // "button Label" starts a button, an optional "help" line gives its status text, and the
    // following lines are its commands. The bare "button" in the middle becomes the spacer, which
    // makes three elements in all.
    menuFile("Buttons", "button Three\n"
                        "help three zooms\n"
                        "ZoomRel 2\nZoomRel 3\nZoomAbs 1.5\n"
                        "button\n"
                        "button One\nZoomRel 0.5\n");
    buildAll();
    ASSERT_EQ(F.elements.size(), 3u);
    EXPECT_EQ(F.elements[1]->kind, "spacer");
    FakeElement *three = element("button", "Three");
    three->call(PU_SEL_ENTER);
    EXPECT_EQ(F.status, "three zooms");
    int frames = GraphRedrawCount();
    // All three lines of Three run, and the drawing is redrawn only once. HistoryGetCmd(2) is the
    // first of the three lines, two back from the newest.
    three->call(PU_SEL_ACTIVATE);
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    EXPECT_EQ(*HistoryGetCmd(2), "ZoomRel 2 ");
    EXPECT_EQ(lastCmd(), "ZoomAbs 1.5 ");
    frames = GraphRedrawCount();
    element("button", "One")->call(PU_SEL_ACTIVATE);
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    EXPECT_EQ(lastCmd(), "ZoomRel 0.5 ");
}

TEST_F(UiMenuTest, RelativeValuatorsRunTheChangeAbsoluteOnesTheValue) {
    // Each line gives a label, a command, "r" or "a", minimum, maximum, decimals and starting
    // value. Both valuators start at 10.
    menuFile("Valuator", "Rel ZoomRel r 0 20 0 10\nAbs ZoomAbs a 0 20 1 10\n");
    buildAll();
    EXPECT_EQ(F.valuatorBoxes, 1);
    FakeElement *rel = element("valuator", "Rel");
    FakeElement *abs = element("valuator", "Abs");
    EXPECT_EQ(abs->decimals, 1);
    // A relative valuator runs the change from its previous value: 12 − 10 = 2 here, then 13 − 12
    // = 1 below. An absolute one runs the value itself.
    rel->call(PU_SEL_VALUE, 12.0f);
    EXPECT_EQ(lastCmd(), "ZoomRel 2 ");
    abs->call(PU_SEL_VALUE, 12.0f);
    EXPECT_EQ(lastCmd(), "ZoomAbs 12 ");
    rel->call(PU_SEL_VALUE, 13.0f);
    EXPECT_EQ(lastCmd(), "ZoomRel 1 ");
    // The value it already has runs nothing.
    abs->call(PU_SEL_VALUE, 12.0f);
    EXPECT_EQ(lastCmd(), "ZoomRel 1 ");
    EXPECT_EQ(*HistoryGetCmd(1), "ZoomAbs 12 ");
    abs->call(PU_SEL_ENTER);
    EXPECT_EQ(F.status, "ZoomAbs - set the zoom factor");
    // The value 0.123456 comes out as "0.12346" in the formatted command.
    EXPECT_EQ(UiValuatorCmd("Level", false, 0.1f, 0.123456f), "Level 0.12346");
}

TEST_F(UiMenuTest, SwitchesApplyInOrderAndKeepAWayToGiveCommands) {
    menuFile("MenuBar", "F File\n");
    menuFile("Popup", "entry A A ZoomAbs\n");
    menuFile("Valuator", "Z ZoomAbs a 0 2 1 1\n");
    buildAll();
    F.switches.clear();
    UiSwitch();
    // Undefined switches are on.
    EXPECT_EQ(F.switches, (std::vector<std::string>{"valuators 1", "buttons 1", "cmdline 1",
                                                    "status 1", "menubar 1", "popup 1"}));
    EXPECT_EQ(ParGetIntVal("SwitchLogWin"), 1);
    F.switches.clear();
    // The command sets the switch parameters and applies them at once. The device calls keep the
    // same fixed order, and the command itself lands in the history.
    ASSERT_EQ(exec("UserInterface 1 1 1 0 1 0"), 0) << err;
    EXPECT_EQ(F.switches, (std::vector<std::string>{"valuators 1", "buttons 1", "cmdline 0",
                                                    "status 1", "menubar 1", "popup 1"}));
    EXPECT_EQ(ParGetIntVal("SwitchCmdLine"), 0);
    EXPECT_EQ(ParGetIntVal("SwitchMenuBar"), 1);
    F.switches.clear();
    ParSetIntVal("SwitchPopup", 0);
    ASSERT_EQ(exec("UserInterface 0 0 0 1 0 0"), 0) << err;
    EXPECT_EQ(F.switches, (std::vector<std::string>{"valuators 0", "buttons 0", "cmdline 1",
                                                    "status 0", "menubar 0", "popup 0"}));
    EXPECT_EQ(lastCmd(), "UserInterface 0 0 0 1 0 0 ");
}

TEST_F(UiMenuTest, SingleSelectionsShowInTheStatusLine) {
    // After UiShowSelInit, each single selection change writes a status line. SEL_ADD gives
    // "additionally selected", SEL_REMOVE gives "deselected" and SEL_REPLACE gives "selected",
    // followed by the object and its attribute index.
    UiShowSelInit();
    makeSpectra({"noesy"}, {10.0f, 20.0f});
    DhSpec *spec = DhSpecFirst();
    std::string attr = std::to_string(AttrGetIndex(DhSpecGetAttr(spec)));
    SelSpec(spec, SEL_ADD);
    EXPECT_EQ(F.status, "additionally selected spec noesy (1) (attr: " + attr + ")");
    SelSpec(spec, SEL_REMOVE);
    EXPECT_EQ(F.status, "deselected spec noesy (1) (attr: " + attr + ")");
    DhPeak *peak = DhPeakFind(spec, 1);
    ASSERT_NE(peak, nullptr);
    SelPeak(peak, SEL_REPLACE);
    EXPECT_EQ(F.status, "selected peak (" + std::to_string(DhPeakGetNumber(peak)) +
                            ") (attr: " + std::to_string(AttrGetIndex(DhPeakGetAttr(peak))) + ")");
    ASSERT_EQ(exec("AddTitle 0.5 0.5 0.05 'hello'"), 0) << err;
    // The title only becomes a selectable primitive number 1 once it exists, so it is created and
    // selected through commands first.
    ASSERT_EQ(exec("SelectPrim '0'"), 0) << err;
    PrimStruc *prim = PrimFindNumber(1);
    ASSERT_NE(prim, nullptr);
    PrimSel(prim, SEL_ADD);
    EXPECT_EQ(F.status, "additionally selected primitive 1 (attr: " +
                            std::to_string(AttrGetIndex(PrimGetAttr(prim))) + ")");
}

// The default setup files reach every builtin command from the menu bar, and name no other.
TEST(UiMenuDefaults, MenuBarReachesEveryBuiltinCommand) {
    const std::string setup = PELTRIX_SOURCE_DIR "/share/setup/";
    std::vector<std::string> builtins = CipBuiltinNames();
    std::set<std::string> known(builtins.begin(), builtins.end());
    std::set<std::string> reached;
    // Takes the leading run of letters and digits, so "ZoomRel 2" gives "ZoomRel" and a line
    // starting with a space gives "".
    auto leadingName = [](const std::string &line) {
        size_t n = 0;
        while (n < line.size() && std::isalnum(static_cast<unsigned char>(line[n])))
            n++;
        return line.substr(0, n);
    };
    GFileP bar = GFileOpenRead(setup + "MenuBar");
    ASSERT_TRUE(bar);
    std::vector<UiMenuDef> menus = UiReadMenuBar(bar.get());
    GFileClose(std::move(bar));
    // Help must be the last menu on the bar.
    EXPECT_EQ(menus.back().label, "Help");
    for (const UiMenuDef &menu : menus) {
        GFileP file = GFileOpenRead(setup + menu.label + ".menu");
        ASSERT_TRUE(file) << menu.label;
        for (const UiMenuItem &item : UiReadMenu(file.get())) {
            // Only entries carry commands to check. Pullright and end items are skipped.
            if (item.kind != UI_ITEM_ENTRY)
                continue;
            EXPECT_TRUE(known.count(leadingName(item.command)))
                << menu.label << ": " << item.command;
            reached.insert(leadingName(item.command));
        }
        GFileClose(std::move(file));
    }
    for (const std::string &name : builtins)
        EXPECT_TRUE(reached.count(name)) << name << " is in no menu of the menu bar";
    // The popup and the buttons name commands that exist.
    for (const char *name : {"Popup", "Buttons"}) {
        GFileP file = GFileOpenRead(setup + name);
        ASSERT_TRUE(file) << name;
        std::vector<std::string> lines;
        if (std::string(name) == "Popup") {
            for (const UiMenuItem &item : UiReadMenu(file.get()))
                lines.push_back(item.command);
        } else {
            for (const UiButtonDef &button : UiReadButtons(file.get()))
                lines.insert(lines.end(), button.lines.begin(), button.lines.end());
        }
        GFileClose(std::move(file));
        EXPECT_FALSE(lines.empty()) << name;
        for (const std::string &line : lines)
            EXPECT_TRUE(known.count(leadingName(line))) << name << ": " << line;
    }
}

} // namespace
