// The tool windows played through the fake UI device: every action must end in a recorded
// command that does what the window shows.
#include "app/ExDial.h"

#include "tests/app/CmdFixture.h"
#include "tests/app/DialogFakeDev.h"

#include "data/Attr.h"
#include "files/ParHandler.h"

#include <fstream>
#include <sstream>

namespace {

// Titles of the tool windows that the fake device leaves open; every other dialog is accepted at
// once.
const char *const ToolTitles[] = {"Color Dialog", "Selection Dialog", "Style Dialog",
                                  "Spectrum Dialog", "Macro Recorder"};

// Fixture that plays the windows on the fake device, with a colour list file of its own.
class ExDialTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        fakedev::install();
        ExDialReset();
        // Argument dialogs are accepted as offered; tool windows stay open until played with.
        fakedev::state().onShow = [](fakedev::Gizmo &g) {
            for (const char *t : ToolTitles)
                if (g.label == t)
                    return;
            fakedev::press(g, PU_CB_OK);
        };
        // The list has a comment line and a name with a blank, so the tests can see the first
        // skipped and the second kept whole.
        std::ofstream(dir.file("ColorList")) << "# name list\n"
                                                "1.0 0.0 0.0 red\n"
                                                "0.0 0.5 1.0 sky blue\n";
        // The ColorList parameter points the colour window at this file.
        ParSetStrVal("ColorList", dir.file("ColorList"));
    }
    void TearDown() override {
        ExDialReset();
        // Reset and undefined before the base teardown, in reverse order of the setup.
        ParUndefine("ColorList");
        CmdFixture::TearDown();
    }

    static fakedev::Gizmo *dialog(const std::string &title) {
        // Keeps the last match, so a title built twice gives the newest window; nullptr when there
        // is none.
        fakedev::Gizmo *found = nullptr;
        for (auto &g : fakedev::state().gizmos)
            if (g->kind == "dialog" && g->label == title)
                found = g.get();
        return found;
    }
    static fakedev::Gizmo &in(fakedev::Gizmo *d, const std::string &kind,
                              const std::string &label) {
        for (auto &g : fakedev::state().gizmos)
            if (g->parent == d && g->kind == kind && g->label == label)
                return *g;
        // A missing widget counts as a failure but returns a static blank gizmo so the test can go
        // on; every miss shares it, so text written to it persists.
        ADD_FAILURE() << "no " << kind << " " << label;
        static fakedev::Gizmo none;
        return none;
    }
    static void type(fakedev::Gizmo &field, const std::string &text, bool enter) {
        // The text is set before the value callback, as the device would show it, and Return is
        // sent as an activate after it.
        field.text = text;
        field.call(PU_CB_VALUE, nullptr, const_cast<char *>(text.c_str()));
        if (enter)
            field.call(PU_CB_ACTIVATE, nullptr, nullptr);
    }
    static void choose(fakedev::Gizmo &list, const std::string &entry, int state, int last) {
        // state turns the entry on or off; last marks the final change of one user action.
        PuSelectStruc sel{state, last};
        list.call(PU_CB_SELECT, entry.c_str(), &sel);
    }
    static std::string last(int i = 0) {
        const std::string *line = HistoryGetCmd(i);
        return line ? *line : "<none>";
    }
    static std::string readFile(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ExDialTest, EachWindowCommandTogglesItsWindow) {
    const std::pair<std::string, std::string> windows[] = {{"DialColor", "Color Dialog"},
                                                           {"DialSelect", "Selection Dialog"},
                                                           {"DialStyle", "Style Dialog"},
                                                           {"DialSpec", "Spectrum Dialog"}};
    // Each window is toggled, shown by "on", hidden by OK and by a close, and shown again by the
    // bare command.
    for (const auto &[cmd, title] : windows) {
        SCOPED_TRACE(cmd);
        ASSERT_EQ(exec(cmd), 0) << err;
        fakedev::Gizmo *d = dialog(title);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->shown);
        // A second bare command hides the window the first showed.
        ASSERT_EQ(exec(cmd), 0) << err;
        EXPECT_FALSE(d->shown);
        // Built once: showing it again reuses it.
        ASSERT_EQ(exec(cmd + " on"), 0) << err;
        EXPECT_TRUE(d->shown);
        // Looking it up again finds the same gizmo, so no second window was built.
        EXPECT_EQ(dialog(d->label), d);
        // "OK" hides it, and the next command without arguments shows it again.
        fakedev::press(*d, PU_CB_OK);
        EXPECT_FALSE(d->shown);
        ASSERT_EQ(exec(cmd), 0) << err;
        EXPECT_TRUE(d->shown);
        // The bare command is recorded with an explicit "on".
        EXPECT_EQ(last(), cmd + " on ");
        // Closed by the window manager, which hides it itself: the command alone shows it again.
        d->shown = false;
        fakedev::press(*d, PU_CB_CLOSE);
        ASSERT_EQ(exec(cmd), 0) << err;
        EXPECT_TRUE(d->shown);
        EXPECT_EQ(last(), cmd + " on ");
    }
}

TEST_F(ExDialTest, ColourChosenByNameColoursThePeaks) {
    makeSpectra({"a"}, {100.0f, 200.0f});
    ASSERT_EQ(exec("DialColor on"), 0) << err;
    fakedev::Gizmo *d = dialog("Color Dialog");
    ASSERT_NE(d, nullptr);
    fakedev::Gizmo &list = in(d, "list", "Color List");
    // The comment line is skipped and "sky blue" stays one entry.
    EXPECT_EQ(list.entries, (std::vector<std::string>{"red", "sky blue"}));
    choose(list, "sky blue", 1, 1);
    EXPECT_EQ(in(d, "text", "Name").text, "sky blue");
    // The value fields show the numbers as written in the file; the colour swatch uses six
    // decimals.
    EXPECT_EQ(in(d, "text", "Green").text, "0.5");
    EXPECT_NE(in(d, "color", "Color").text.find("0.500000 1.000000"), std::string::npos);
    in(d, "button", "Peak").call(PU_CB_ACTIVATE, nullptr, nullptr);
    // The recorded command takes the texts of the three value fields.
    EXPECT_EQ(last(), "ColorPeak 0.0 0.5 1.0 ");
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        for (int n = 1; n <= 2; n++) {
            const AttrStruc *a = DhPeakGetAttr(DhPeakFind(s, n));
            EXPECT_EQ(a->red, 0.0f);
            EXPECT_EQ(a->green, 0.5f);
            EXPECT_EQ(a->blue, 1.0f);
        }
}

TEST_F(ExDialTest, ColourFieldsFindNamesAndValues) {
    makeSpectra({"a"}, {100.0f});
    ASSERT_EQ(exec("DialColor on"), 0) << err;
    fakedev::Gizmo *d = dialog("Color Dialog");
    ASSERT_NE(d, nullptr);
    // A known name and Return fill the values.
    type(in(d, "text", "Name"), "red", true);
    EXPECT_EQ(in(d, "text", "Red").text, "1.0");
    EXPECT_EQ(in(d, "text", "Blue").text, "0.0");
    // Values within 0.00001 of a list colour show its name; others none.
    type(in(d, "text", "Red"), "0.000001", false);
    type(in(d, "text", "Green"), "0.5", false);
    type(in(d, "text", "Blue"), "1", true);
    EXPECT_EQ(in(d, "text", "Name").text, "sky blue");
    // Without Return the swatch follows the typed value but the name is not checked until the
    // activate below; 0.9 is 0.1 off sky blue, so the name then clears.
    type(in(d, "text", "Blue"), "0.9", false);
    EXPECT_EQ(in(d, "color", "Color").text, "0.000001 0.500000 0.900000");
    EXPECT_EQ(in(d, "text", "Name").text, "sky blue");
    in(d, "text", "Blue").call(PU_CB_ACTIVATE, nullptr, nullptr);
    EXPECT_EQ(in(d, "text", "Name").text, "");
    // An unknown name changes nothing.
    type(in(d, "text", "Name"), "mauve", true);
    // The values stay as they were typed.
    EXPECT_EQ(in(d, "text", "Blue").text, "0.9");
    // The background button runs with the texts typed; a value with blanks stays one.
    type(in(d, "text", "Green"), "1.0 / 4", false);
    in(d, "button", "Back").call(PU_CB_ACTIVATE, nullptr, nullptr);
    // 1.0 / 4 reaches the command as one argument and is recorded as 0.25; 0.000001 is recorded as
    // 1e-06.
    EXPECT_EQ(last(), "BackColor 1e-06 0.25 0.9 ");
    // Selecting a peak shows its colour; deselecting it shows nothing new.
    ASSERT_EQ(exec("ColorPeak 0.25 0.125 1"), 0) << err;
    DhPeak *p = DhPeakFind(DhSpecFirst(), 1);
    // Selecting the peak fills the fields with its colour to three decimals.
    SelPeak(p, 2);
    EXPECT_EQ(in(d, "text", "Red").text, "0.250");
    EXPECT_EQ(in(d, "text", "Green").text, "0.125");
    EXPECT_EQ(in(d, "text", "Blue").text, "1.000");
    ASSERT_EQ(exec("ColorPeak 1 0 0"), 0) << err;
    // After the colour change, deselecting leaves the fields as they were.
    SelPeak(p, 1);
    EXPECT_EQ(in(d, "text", "Red").text, "0.250");
    // Hidden, the window no longer follows the selection.
    ASSERT_EQ(exec("DialColor off"), 0) << err;
    // A hidden window no longer follows the selection.
    SelPeak(p, 0);
    EXPECT_EQ(in(d, "text", "Red").text, "0.250");
}

TEST_F(ExDialTest, SelectionWindowRunsTheTypedExpression) {
    // The second name holds a quote for the expression checked below.
    makeSpectra({"a", "it's", "c"}, {});
    ASSERT_EQ(exec("DialSelect on"), 0) << err;
    fakedev::Gizmo *d = dialog("Selection Dialog");
    ASSERT_NE(d, nullptr);
    type(in(d, "text", "Spec"), "num = 2", true);
    EXPECT_EQ(last(), "SelectSpec 'num = 2' ");
    PropRef sel = PropGetRef("selected", 0);
    std::vector<bool> got;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        got.push_back(DhSpecGetProp(sel, s));
    // Only spectrum 2 is selected.
    EXPECT_EQ(got, (std::vector<bool>{false, true, false}));
    // A quote in the expression stays part of it.
    type(in(d, "text", "Spec"), "name = \"it's\" | num = 3", false);
    // Typed without Return, the expression runs from the button; the double-quoted name matches
    // spectrum 2 and num = 3 adds spectrum 3.
    in(d, "button", "Spec").call(PU_CB_ACTIVATE, nullptr, nullptr);
    got.clear();
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        got.push_back(DhSpecGetProp(sel, s));
    EXPECT_EQ(got, (std::vector<bool>{false, true, true}));
    // Each kind keeps its own expression.
    type(in(d, "text", "Peak"), "num = 1", false);
    in(d, "button", "Peak").call(PU_CB_ACTIVATE, nullptr, nullptr);
    // The peak field has its own text; the spectrum expression is not used.
    EXPECT_EQ(last(), "SelectPeak 'num = 1' ");
}

TEST_F(ExDialTest, StyleButtonsRunTheStyleCommands) {
    makeSpectra({"a"}, {100.0f});
    ASSERT_EQ(exec("DialStyle on"), 0) << err;
    fakedev::Gizmo *d = dialog("Style Dialog");
    ASSERT_NE(d, nullptr);
    int buttons = 0;
    for (auto &g : fakedev::state().gizmos)
        buttons += g->parent == d && g->kind == "button";
    // The window holds seven buttons.
    EXPECT_EQ(buttons, 7);
    in(d, "button", "contour").call(PU_CB_ACTIVATE, nullptr, nullptr);
    EXPECT_EQ(last(), "StyleSpec contour ");
    // contour sets style 3 on the spectrum, and cross below sets style 2 on the peak.
    EXPECT_EQ(DhSpecGetAttr(DhSpecFirst())->specStyle, 3);
    in(d, "button", "cross").call(PU_CB_ACTIVATE, nullptr, nullptr);
    EXPECT_EQ(last(), "StylePeak cross ");
    EXPECT_EQ(DhPeakGetAttr(DhPeakFind(DhSpecFirst(), 1))->peakStyle, 2);
}

TEST_F(ExDialTest, SpectrumCommandNamesTheChosenNumbers) {
    struct Case {
        int property;
        std::vector<int> numbers;
        const char *line;
    };
    // Numbers are sorted first, so their order does not matter; consecutive numbers become a
    // range, even two of them (1..2); no numbers give 'num < 0', which matches none; property 1
    // writes "displayed" and 2 "movable".
    const std::vector<Case> cases = {
        {0, {1, 3, 4, 5, 6}, "SelectSpec 'num = 1, 3..6'"},
        {0, {6, 1, 5, 4, 3}, "SelectSpec 'num = 1, 3..6'"},
        {0, {2}, "SelectSpec 'num = 2'"},
        {0, {}, "SelectSpec 'num < 0'"},
        {1, {1, 2, 4}, "DefPropSpec 'displayed' 'num = 1..2, 4'"},
        {2, {7, 9, 10, 11}, "DefPropSpec 'movable' 'num = 7, 9..11'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DialSpecCommand(c.property, c.numbers), c.line);
}

TEST_F(ExDialTest, ChoosingEntriesSetsExactlyThoseSpectra) {
    // Eleven spectra make the positions two characters wide.
    makeSpectra({"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11"}, {});
    PropRef sel = PropGetRef("selected", 0);
    // Only spectrum 2 starts selected.
    selectOnly({DhSpecFindNumber(2)});
    ASSERT_EQ(exec("DialSpec on"), 0) << err;
    fakedev::Gizmo *d = dialog("Spectrum Dialog");
    ASSERT_NE(d, nullptr);
    fakedev::Gizmo &list = in(d, "list", "Spectra");
    ASSERT_EQ(list.entries.size(), 11u);
    // Eleven spectra: positions two wide.
    EXPECT_EQ(list.entries[0], " 1 s1");
    EXPECT_EQ(list.entries[10], "11 s11");
    EXPECT_TRUE(list.selected[1]);
    // One user action: entry 2 off, then 1, 3, 4, 5, 6 on.
    choose(list, list.entries[1], 0, 0);
    for (int i : {0, 2, 3, 4})
        choose(list, list.entries[static_cast<size_t>(i)], 1, 0);
    // Only this last change (last = 1) issues the command, naming the whole resulting set once.
    choose(list, list.entries[5], 1, 1);
    EXPECT_EQ(last(), "SelectSpec 'num = 1, 3..6' ");
    std::vector<int> selected;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (DhSpecGetProp(sel, s))
            selected.push_back(DhSpecGetNumber(s));
    EXPECT_EQ(selected, (std::vector<int>{1, 3, 4, 5, 6}));

    // "disp" shows and edits "displayed".
    PropRef disp = PropGetRef("displayed", 1);
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        DhSpecSetProp(disp, s, DhSpecGetNumber(s) > 9);
    fakedev::Gizmo &radio = in(d, "radio", "Property");
    EXPECT_EQ(radio.entries, (std::vector<std::string>{"sel", "disp", "move"}));
    PuSelectStruc off{0, 0}, on{1, 1};
    // Switching the radio from sel to disp reloads the list marks from "displayed".
    radio.call(PU_CB_SELECT, "sel", &off);
    radio.call(PU_CB_SELECT, "disp", &on);
    ASSERT_EQ(list.entries.size(), 11u);
    EXPECT_EQ(list.selected, (std::vector<bool>{false, false, false, false, false, false, false,
                                                false, false, true, true}));
    // Turning entry 11 off leaves only spectrum 10 displayed.
    choose(list, list.entries[10], 0, 1);
    EXPECT_EQ(last(), "DefPropSpec 'displayed' 'num = 10' ");
    std::vector<int> shown;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (DhSpecGetProp(disp, s))
            shown.push_back(DhSpecGetNumber(s));
    EXPECT_EQ(shown, (std::vector<int>{10}));
    // A spectrum opened meanwhile appears after "Reset".
    makeSpectra({"s12"}, {});
    // Reset reads the spectra again.
    fakedev::press(*d, PU_CB_RESET);
    EXPECT_EQ(list.entries.size(), 12u);
    EXPECT_EQ(list.entries[11], "12 s12");
}

TEST_F(ExDialTest, SpectrumListThatIsOutOfDateOrCutShortNamesNoWrongSpectra) {
    makeSpectra({"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12"}, {});
    PropRef sel = PropGetRef("selected", 0);
    selectOnly({DhSpecFindNumber(11), DhSpecFindNumber(12)});
    // The break is pressed while the list is built: it polls before entries 1 and 11.
    static int polls;
    polls = 0;
    BreakSetCheck([] { return ++polls == 2 ? 1 : 0; });
    ASSERT_EQ(exec("DialSpec on"), 0) << err;
    // Removed again so that later commands are not interrupted.
    BreakSetCheck(nullptr);
    fakedev::Gizmo *d = dialog("Spectrum Dialog");
    ASSERT_NE(d, nullptr);
    fakedev::Gizmo &list = in(d, "list", "Spectra");
    ASSERT_EQ(list.entries.size(), 10u);
    // Spectra 11 and 12 are not in the list and keep their selection.
    choose(list, list.entries[0], 1, 1);
    // Spectra missing from the cut list keep their selection and are named with the chosen one.
    EXPECT_EQ(last(), "SelectSpec 'num = 1, 11..12' ");

    // A spectrum removed meanwhile: the list is read again instead of naming shifted numbers.
    fakedev::press(*d, PU_CB_RESET);
    ASSERT_EQ(list.entries.size(), 12u);
    selectOnly({DhSpecFindNumber(2)});
    // Removes spectrum 2, the only selected one, so the list is out of date and the numbers after
    // it shift.
    ASSERT_EQ(exec("RemoveSpec"), 0) << err;
    choose(list, list.entries[2], 1, 1);
    // No selection command is recorded; instead the list is read again, with 11 entries and s3 now
    // second, and a message asks to choose again.
    EXPECT_EQ(last(), "RemoveSpec ");
    EXPECT_EQ(list.entries.size(), 11u);
    EXPECT_EQ(list.entries[1], " 2 s3");
    ASSERT_FALSE(fakedev::state().messages.empty());
    EXPECT_NE(fakedev::state().messages.back().find("choose again"), std::string::npos);
    int selected = 0;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        selected += DhSpecGetProp(sel, s);
    // Nothing is selected, since the only selected spectrum was removed and the choice was not
    // applied.
    EXPECT_EQ(selected, 0);
}

TEST_F(ExDialTest, RecorderCollectsTestsAndSaves) {
    makeSpectra({"a"}, {100.0f});
    ASSERT_EQ(exec("RecordMac"), 0) << err;
    fakedev::Gizmo *d = dialog("Macro Recorder");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->shown);
    // The text area has no label.
    fakedev::Gizmo &text = in(d, "textarea", "");
    // Not yet automatic: typed commands are not collected, but "Add" takes the last ones.
    ASSERT_EQ(exec("Level 0.5"), 0) << err;
    ASSERT_EQ(exec("Scale 2"), 0) << err;
    EXPECT_EQ(text.text, "");
    type(in(d, "text", "AddNo"), "2", true);
    // AddNo 2 with Return takes the last two recorded commands.
    EXPECT_EQ(text.text, "Level 0.5\nScale 2\n");
    type(text, "", false);
    // More than were recorded: all of them, oldest first.
    type(in(d, "text", "AddNo"), "2000000000", true);
    // A count beyond those recorded takes all three, RecordMac itself included.
    EXPECT_EQ(text.text, "RecordMac\nLevel 0.5\nScale 2\n");
    type(text, "", false);

    PuSelectStruc on{1, 1};
    // automatic makes the window collect each recorded command from now on.
    in(d, "check", "RecordOptions").call(PU_CB_SELECT, "automatic", &on);
    ASSERT_EQ(exec("Level 0.25"), 0) << err;
    ASSERT_EQ(exec("Scale 3"), 0) << err;
    // A failed command is not recorded, so not collected.
    EXPECT_EQ(exec("OpenVesk missing.param"), 2);
    const std::string collected = "Level 0.25\nScale 3\n";
    EXPECT_EQ(text.text, collected);

    // "Test" runs the lines again; they are recorded but not collected twice.
    ASSERT_EQ(exec("Level 0.75"), 0) << err;
    // Level 0.75 ran after collecting; the text is set back to the collected lines before Test.
    type(text, collected, false);
    in(d, "button", "Test").call(PU_CB_ACTIVATE, nullptr, nullptr);
    EXPECT_EQ(text.text, collected);
    // The replayed lines are recorded in history in order, and the level of 0.25 shows they ran
    // after 0.75.
    EXPECT_EQ(last(1), "Level 0.25 ");
    EXPECT_EQ(last(), "Scale 3 ");
    EXPECT_FLOAT_EQ(DhSpecGetLevel(DhSpecFirst()), 0.25f);

    // It stops at the first line that fails.
    type(text, "Level 0.125\nOpenVesk missing.param\nLevel 0.5\n", false);
    in(d, "button", "Test").call(PU_CB_ACTIVATE, nullptr, nullptr);
    // 0.125 shows that the first line ran and the third did not.
    EXPECT_FLOAT_EQ(DhSpecGetLevel(DhSpecFirst()), 0.125f);

    // "Save" (or Return in the name) replaces the file.
    type(text, collected, false);
    std::string path = dir.file("rec.mac");
    // The old file is longer than the macro, so the check also shows it is cut and not just
    // written over.
    std::ofstream(path) << "old text that is longer than the macro\n";
    type(in(d, "text", "FileName"), path, true);
    EXPECT_EQ(readFile(path), collected);

    // "OK" ends the window and its recording.
    fakedev::press(*d, PU_CB_OK);
    // OK destroys the window.
    EXPECT_EQ(d->kind, "destroyed");
    ASSERT_EQ(exec("Level 0.5"), 0) << err;
    // Commands run after that are no longer collected.
    EXPECT_EQ(text.text, collected);
}

TEST_F(ExDialTest, EveryRecorderIsAWindowOfItsOwn) {
    ASSERT_EQ(exec("RecordMac"), 0) << err;
    ASSERT_EQ(exec("RecordMac"), 0) << err;
    int windows = 0;
    for (auto &g : fakedev::state().gizmos)
        windows += g->kind == "dialog" && g->label == "Macro Recorder";
    // Two RecordMac calls build two windows.
    EXPECT_EQ(windows, 2);
}

} // namespace

// The terminal has no windows: the commands say so instead of doing nothing in silence.
TEST_F(CmdFixture, DialogCommandsOnTheTerminalWarn) {
    // Reset before and after, so window state does not pass to or from other tests.
    ExDialReset();
    for (const char *cmd : {"DialColor", "DialSelect", "DialStyle", "DialSpec", "RecordMac",
                            "DialColor on", "DialSpec off"}) {
        SCOPED_TRACE(cmd);
        int res = exec(cmd);
        // "off" has nothing to hide and succeeds; every other form needs a window, returns 1 and
        // warns.
        if (std::string(cmd).ends_with("off")) {
            EXPECT_EQ(res, 0) << err;
        } else {
            EXPECT_EQ(res, 1);
            EXPECT_NE(err.find("needs the window"), std::string::npos) << err;
        }
    }
    ExDialReset();
}
