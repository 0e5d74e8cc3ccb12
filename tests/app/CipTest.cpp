/*
 * Tests the command interpreter from command lines, macro files, the command text field and an
 * input descriptor. The fixture gives each test its own temporary directory with a help
 * subdirectory, resets the terminal UI, history, interpreter, break and graph state, and registers
 * a handler that always fails under the name Level. run and runFile capture standard error into
 * err, where the interpreter writes its ERROR, WARNING, HELP and STATUS lines. The tests also
 * cover help files and apropos, help mode, name completion, user-defined commands with arguments,
 * and interruption inside a command sequence.
 */
#include "app/Cip.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/History.h"
#include "files/GFile.h"
#include "graph/GraphDraw.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Makes a file-layer report the interpreter's error text as "path: message"; MacroFiles checks
// this prefix for a missing macro file.
void routeFileError(const char *path, const char *message) {
    CipSetError(std::string(path) + ": " + message);
}

// Sets the error text and returns 2, the failure result; the interpreter then reports it as "ERROR
// (name): not implemented yet".
int failingBuiltin(const std::string &) {
    CipSetError("not implemented yet");
    return 2;
}

class CipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests from sharing a directory;
        // remove_all then clears anything left over.
        dir = std::filesystem::temp_directory_path() /
              ("cip-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "help");
        PuReset();
        PuTTYReset();
        ASSERT_EQ(PuSetDevice("TTY"), 0);
        ASSERT_EQ(PuInit("PELTRIX", nullptr, nullptr), 0);
        // With the status field on, help lines come out on the terminal as "STATUS: " lines on
        // standard error.
        PuSwitchTextField(PU_FIELD_STATUS, 1);
        HistoryReset();
        CipReset();
        BreakResetAll();
        GraphDrawReset();
        // Installed before any file is read, so that a macro file that cannot be opened leaves its
        // report in CipGetError.
        GFileSetErrorHandler(routeFileError);
        // Help files are written into this directory later by each test and are still found, so a
        // test may add them at any point.
        CipInit((dir / "help").string());
        // The interpreter's tests need a builtin that always fails; Level stands in for one.
        CipSetHandler("Level", failingBuiltin);
    }
    void TearDown() override {
        // The file layer is detached first, so that nothing it reports after this test lands in a
        // reset interpreter.
        GFileSetErrorHandler(nullptr);
        HistoryReset();
        CipReset();
        BreakResetAll();
        PuReset();
        PuTTYReset();
        std::filesystem::remove_all(dir);
    }

    std::string write(const std::string &name, const std::string &text) {
        std::string path = (dir / name).string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the path is used.
        std::ofstream(path) << text;
        return path;
    }
    void help(const std::string &name, const std::string &text) { write("help/" + name, text); }

    // Runs a line and returns its result; the messages land in err.
    int run(const std::string &line) {
        CaptureStderr();
        int res = CipExecCmd(line);
        err = GetCapturedStderr();
        return res;
    }
    int runFile(const std::string &text) {
        // The counter gives each macro its own file name, so one test can run several macros.
        std::string path = write("macro" + std::to_string(files++) + ".mac", text);
        CaptureStderr();
        int res = CipExecFile(path);
        err = GetCapturedStderr();
        return res;
    }

    // Types the characters one by one into a command field that starts with text.
    std::string type(std::string text, const std::string &chars) {
        // Each character becomes an append at the end of the text, with the old and new text and a
        // one-character insertion range. The callback may refuse it (doit 0) or rewrite insText,
        // for example to a completed name; the text grows by whatever insText was left. Typing
        // "lev" into an empty field gives "Level ".
        for (char c : chars) {
            PuTextStruc ts;
            ts.reason = PU_TEXT_APPEND;
            ts.oldText = text;
            ts.newText = text + c;
            ts.insText = std::string(1, c);
            ts.insStart = static_cast<int>(text.size());
            ts.insEnd = ts.insStart + 1;
            PuCallCmdCB(nullptr, &ts);
            if (ts.doit)
                text += ts.insText;
        }
        return text;
    }
    // Sends a whole edit with the given reason and returns whether the callback accepted it.
    int change(int reason, const std::string &oldText, const std::string &newText) {
        PuTextStruc ts;
        ts.reason = reason;
        ts.oldText = oldText;
        ts.newText = newText;
        PuCallCmdCB(nullptr, &ts);
        return ts.doit;
    }

    std::filesystem::path dir;
    std::string err;
    int files = 0;
};

TEST_F(CipTest, CommandLines) {
    struct Case {
        const char *line;
        int result;
        const char *messages;
    };
    // A line that is empty or starts with '#' does nothing and succeeds. A leading blank leaves an
    // empty command name, names are case sensitive, and a name ends at the first character that
    // cannot belong to it, so "Level-3" runs Level.
    const Case cases[] = {
        {"", 0, ""},
        {"# Level 3", 0, ""},
        {" Level", 2, "ERROR (): unknown command\n"},
        {"Xyz 1 2", 2, "ERROR (Xyz): unknown command\n"},
        {"level", 2, "ERROR (level): unknown command\n"},
        {"Level 3", 2, "ERROR (Level): not implemented yet\n"},
        {"Level-3", 2, "ERROR (Level): not implemented yet\n"},
        {"HelpCmdX", 2, "ERROR (HelpCmdX): unknown command\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(err, c.messages) << c.line;
    }
    // Blanks and tabs between the name and the arguments are dropped, as are trailing ones; the
    // inner spacing and quotes stay as typed.
    run("Level  \t a , 'b c'  \t");
    EXPECT_EQ(ArgCurrCmd(), "Level");
    EXPECT_EQ(ArgCurrArg(), "a , 'b c'");
}

TEST_F(CipTest, EveryBuiltinIsACommand) {
    const std::string names =
        "AddDrawobj AddText AddTitle AnglePeak AttrPeak AttrPrim AttrSpec AxisSpec BackColor "
        "ClipPos "
        "ClipSize ClusterShape ColorPeak ColorPrim ColorSpec Deconv DefPropPeak DefPropPrim "
        "DefPropSpec DialColor DialSelect DialSpec DialStyle DrawDelay DrawPrec DrawSize Expand "
        "Fog Fullscreen HelpApropos HelpButton HelpCmd HelpMouse HelpProp Identify InitAll "
        "LabelPeak LengthPeak Level Light LinePeak LinePrim LineSpec ListPropPeak ListPropPrim "
        "ListPropSpec MaterialPeak MaterialPrim MaterialSpec Memory MoveDrawobj MovePrim MoveX "
        "MoveY MoveZ Noise OpenHalvik OpenPipe OpenUcsf OpenVesk PathNames PlotCps PlotFm3 PlotFm4 "
        "PlotJpeg "
        "PlotPar PlotPng PlotPov PlotPs PlotTiff PlotUnit PlotVrml Projection Quit RadiusPeak "
        "RecordMac RemovePrim RemoveSpec Rendering Resolution RotateInit RotateX RotateY "
        "RotateZ Scale Segment SelectPeak SelectPrim SelectSpec ShadePeak ShadePrim ShadeSpec "
        "SizeText StartAnim StartRock Stereo StopAnim StopRock StyleDrawobj StylePeak "
        "StyleSpec Symmetrize System TexturePeak TexturePrim TextureSpec UndefProp UserInterface "
        "ViewAngle WritePeak WritePeakList WriteRotation XMacStand XMacUser ZoomAbs ZoomRel";
    // The list holds the 116 builtin names, one per whitespace-separated word.
    std::istringstream in(names);
    std::string name;
    int count = 0;
    while (in >> name) {
        count++;
        // These work (tested with their own modules); Quit would end the test.
        static const std::string working =
            " HelpCmd Quit HelpApropos Memory PathNames System XMacStand XMacUser "
            "PlotCps PlotJpeg PlotPar PlotPng PlotPs PlotTiff PlotUnit "
            "PlotPov PlotVrml PlotFm3 PlotFm4 "
            "SelectSpec SelectPeak SelectPrim DefPropSpec DefPropPeak DefPropPrim UndefProp "
            "ListPropSpec ListPropPeak ListPropPrim InitAll HelpMouse HelpButton HelpProp "
            "AnglePeak AttrPeak AttrPrim AttrSpec ColorPeak ColorPrim ColorSpec LabelPeak "
            "LengthPeak LinePeak LinePrim LineSpec MaterialPeak MaterialPrim MaterialSpec "
            "RadiusPeak ShadePeak ShadePrim ShadeSpec SizeText StylePeak StyleSpec TexturePeak "
            "TexturePrim TextureSpec AxisSpec "
            "OpenVesk OpenHalvik RemoveSpec WritePeak WriteRotation Noise Segment Identify "
            "OpenPipe OpenUcsf WritePeakList "
            "Deconv ClusterShape Symmetrize Level "
            "BackColor ClipPos ClipSize DrawDelay DrawPrec DrawSize Expand Fog Fullscreen Light "
            "MoveX MoveY MoveZ Projection Rendering Resolution RotateInit RotateX RotateY RotateZ "
            "Scale StartAnim StartRock Stereo StopAnim StopRock ViewAngle ZoomAbs ZoomRel "
            "AddDrawobj AddText AddTitle MoveDrawobj MovePrim RemovePrim StyleDrawobj "
            "UserInterface DialColor DialSelect DialSpec DialStyle RecordMac ";
        // Both sides of the name are padded with a blank so that only a whole word matches; "Plot"
        // alone would not match " PlotPng ".
        if (working.find(" " + name + " ") != std::string::npos)
            continue;
        EXPECT_EQ(run(name), 2) << name;
        EXPECT_EQ(err, "ERROR (" + name + "): not implemented yet\n");
    }
    EXPECT_EQ(count, 116);

    // Without help files every command lists as a single blank.
    CaptureStdout();
    CipHelpApropos("");
    std::string out = GetCapturedStdout();
    std::string expected;
    // One line per builtin, the same 116 counted above; no user command is defined in this test.
    for (int i = 0; i < 116; i++)
        expected += " \n";
    EXPECT_EQ(out, expected);
}

TEST_F(CipTest, HelpLinesAndApropos) {
    // Leading blank lines and indentation are skipped, so the help line of Level is its first text
    // line.
    help("Level", "\n   Level - set the CONTOUR level\nSYNOPSIS\n");
    // The search for a line that begins with the name stops at SYNOPSIS, so Light gets a blank
    // help line.
    help("Light", "Something else\nSYNOPSIS\nLight - after the synopsis\n");
    // The first line is skipped because it does not begin with Fog; the indented second line is
    // taken.
    help("Fog", "Weather report\n\tFog and mist\nFog again\n");
    help("ZoomAbs", "ZoomAbs - zoom to an absolute factor\n");
    // The prefix "ZoomRel - zoom by a factor " has 27 characters; the help line keeps 99 in all,
    // so 72 x characters remain.
    help("ZoomRel", "ZoomRel - zoom by a factor " + std::string(200, 'x') + "\n");
    // The menu is attached to the first word of the command text, and apropos shows it in brackets
    // after the name.
    CipSetMenu("ZoomAbs 2", "View->Zoom");
    CipSetMenu("ZoomAbs", "Other"); // the first menu stays
    // No command is named Nope, so nothing shows this menu.
    CipSetMenu("Nope 1", "View");

    struct Case {
        const char *keyword;
        std::string listed;
    };
    // Keywords are matched without regard to case and only against the help line, never the rest
    // of the file; '*' stands for any run of characters.
    const Case cases[] = {
        {"contour", "Level - set the CONTOUR level\n"},
        {"LEVEL", "Level - set the CONTOUR level\n"},
        {"absolute", "ZoomAbs (View->Zoom) - zoom to an absolute factor\n"},
        {"weather", ""},
        {"mist", "Fog and mist\n"}, // the first line that begins with the name
        {"again", ""},
        {"synopsis", ""},
        {"x*x", "ZoomRel - zoom by a factor " + std::string(99 - 27, 'x') + "\n"},
    };
    for (const Case &c : cases) {
        CaptureStdout();
        CipHelpApropos(c.keyword);
        EXPECT_EQ(GetCapturedStdout(), c.listed) << c.keyword;
    }

    CaptureStderr();
    // A single word shows that command's help line on the status field; text with a blank is shown
    // as it is, and a word that names no command shows nothing.
    CipShowHelpLine("Level");
    CipShowHelpLine("two words");
    CipShowHelpLine("Nope");
    CipShowHelpLine("Light"); // a blank help line shows nothing on the terminal
    EXPECT_EQ(GetCapturedStderr(), "STATUS: Level - set the CONTOUR level\nSTATUS: two words\n");
}

TEST_F(CipTest, HelpCmdWithANameAndAproposWithoutQuotes) {
    help("Level", "Level - set the contour level\nSYNOPSIS\n    Level value\n");
    // A name shows its help at once and leaves no help mode behind.
    EXPECT_EQ(run("HelpCmd Level"), 0);
    EXPECT_EQ(err, "HELP: Help\nLevel - set the contour level\nSYNOPSIS\n    Level value\n");
    EXPECT_EQ(run("HelpCmd Nope"), 2);
    EXPECT_EQ(err, "ERROR (HelpCmd): unknown command Nope\n");
    EXPECT_EQ(run("Memory banana"), 2);
    EXPECT_EQ(err, "ERROR (Memory): no access to property banana\n");

    // The keyword may be given bare or as a quoted string; two bare words are a syntax error.
    for (const char *line : {"HelpApropos contour", "HelpApropos 'contour'"}) {
        CaptureStdout();
        EXPECT_EQ(run(line), 0) << err;
        EXPECT_EQ(GetCapturedStdout(), "Level - set the contour level\n") << line;
    }
    EXPECT_EQ(run("HelpApropos two words"), 2);
    EXPECT_EQ(err, "ERROR (HelpApropos): syntax error in command arguments\n");
}

TEST_F(CipTest, HelpModeShowsTheNextCommandsHelp) {
    help("Level", "Level - set the contour level\nSYNOPSIS\n    Level value\n");
    // Without a name HelpCmd switches help mode on; the next known command shows its help instead
    // of running.
    EXPECT_EQ(run("HelpCmd"), 0);
    EXPECT_EQ(run("Xyz"), 2); // an unknown command keeps the help mode
    EXPECT_EQ(err, "ERROR (Xyz): unknown command\n");
    EXPECT_EQ(run("Level 3"), 0);
    EXPECT_EQ(err, "HELP: Help\nLevel - set the contour level\nSYNOPSIS\n    Level value\n");
    // The mode ended with the help shown, so Level runs again and fails.
    EXPECT_EQ(run("Level 3"), 2);

    // The prompt shows "Help" while the mode is on.
    std::string input = write("input", "");
    FILE *f = std::fopen(input.c_str(), "r");
    PuTTYSetInput(f);
    PuTTYSetInteractive(1);
    run("HelpCmd");
    CaptureStderr();
    PuProcessEvent();
    EXPECT_EQ(GetCapturedStderr(), "Help> ");
    // An unknown name keeps the mode, while Noise, a builtin without a help file, shows only the
    // title and ends it, so the prompt goes back to "> ".
    run("NoHelpFile");
    run("Noise");
    EXPECT_EQ(err, "HELP: Help\n");
    CaptureStderr();
    PuProcessEvent();
    EXPECT_EQ(GetCapturedStderr(), "> ");
    std::fclose(f);
}

TEST_F(CipTest, Completion) {
    help("Level", "Level - set the contour level\n");
    struct Case {
        const char *typed;
        const char *text;
        const char *status;
    };
    // Typed letters are matched against the builtin names, and the field grows to the longest
    // prefix they share: "pl" gives "Plot", the common start of every Plot command. A unique name
    // gets a trailing blank, and its help line is shown if there is a help file. A character that
    // continues no name is dropped, so "j" leaves the field empty and "1l" gives "L".
    const Case cases[] = {
        {"lev", "Level ", "STATUS: Level - set the contour level\n"},
        {"LEV", "L", ""}, // only a character that must be upper case is raised
        {"p", "P", ""},
        {"pl", "Plot", ""},
        {"plp", "PlotP", ""},
        {"plpn", "PlotPng ", ""}, // complete, but without a help file
        {"xmu", "XMacUser ", ""},
        {"q", "Quit ", ""},
        {"z", "Zoom", ""},
        {"zz", "Zoom", ""}, // swallowed
        {"j", "", ""},
        {"1l", "L", ""},
        {"levx", "Level x",
         "STATUS: Level - set the contour level\n"}, // after the name the arguments are typed
                                                     // freely
    };
    for (const Case &c : cases) {
        CaptureStderr();
        std::string text = type("", c.typed);
        EXPECT_EQ(text, c.text) << c.typed;
        EXPECT_EQ(GetCapturedStderr(), std::string(c.status)) << c.typed;
        // Deleting the whole text puts the field back into completing names before the next case.
        change(PU_TEXT_DELETE, text, ""); // back to typing a name
    }
}

TEST_F(CipTest, CommandFieldStates) {
    std::string text = type("", "lev");
    ASSERT_EQ(text, "Level ");
    // Typing arguments; deleting them returns to completing names.
    text = type(text, "2");
    EXPECT_EQ(text, "Level 2");
    // Deleting arguments back to the blank stays in the argument state, as the next line shows.
    EXPECT_EQ(change(PU_TEXT_DELETE, text, "Level "), 1);
    EXPECT_EQ(type("Level ", "x"), "Level x");
    // Deleting the blank returns the field to completing names.
    EXPECT_EQ(change(PU_TEXT_DELETE, "Level ", "Level"), 1);
    EXPECT_EQ(type("Level", "x"), "Level"); // completing again: nothing continues it
    // Edits inside the text are refused in both states.
    EXPECT_EQ(change(PU_TEXT_INSERT, "Level", "Leveel"), 0);
    EXPECT_EQ(change(PU_TEXT_REPLACE, "Level", "Lxl"), 0);
    // A pasted text with a blank goes straight to the arguments.
    PuTextStruc paste;
    paste.reason = PU_TEXT_APPEND;
    paste.newText = "Level 3";
    paste.insText = "Level 3";
    PuCallCmdCB(nullptr, &paste);
    EXPECT_EQ(paste.doit, 1);
    EXPECT_EQ(paste.insText, "Level 3");
    EXPECT_EQ(type("Level 3", "y"), "Level 3y");
    EXPECT_EQ(change(PU_TEXT_INSERT, "Level 3", "Level  3"), 0);
    // Return runs the text and starts over.
    PuTextStruc act;
    act.reason = PU_TEXT_ACTIVATE;
    act.newText = "Xyz 1";
    CaptureStderr();
    PuCallCmdCB(nullptr, &act);
    EXPECT_EQ(GetCapturedStderr(), "ERROR (Xyz): unknown command\n");
    EXPECT_EQ(type("", "q"), "Quit ");
}

TEST_F(CipTest, DefinitionErrors) {
    struct Case {
        std::string macro;
        const char *error;
    };
    // Definition errors stop the file with result 2 and set the error text without printing it. "#
    // end" is a comment and does not close a definition, a body with only a help line counts as
    // empty, an argument line after a command line is refused, and a command is unknown inside its
    // own definition because it exists only once the definition ends.
    const Case cases[] = {
        {"define Level\nHelpCmd\nend\n", "cannot override builtin command"},
        {"define A\nHelpCmd\n", "missing end in command definition"},
        {"define A\nHelpCmd\n\n# end\n", "missing end in command definition"},
        {"define A\n# only a comment\n\n   \nend\n", "empty command definition"},
        {"define A\nhelp A - nothing\nend\n", "empty command definition"},
        {"define A\nHelpCmd\n$x\nend\n", "argument not at start of command definition"},
        {"define A\nNoSuch 1\nend\n", "unknown command in command definition"},
        {"define A\nA\nend\n", "unknown command in command definition"},
    };
    for (const Case &c : cases) {
        // Cleared so that the error text checked below comes from this file alone.
        CipSetError("");
        EXPECT_EQ(runFile(c.macro + "Level\n"), 2) << c.macro;
        EXPECT_EQ(CipGetError(), c.error) << c.macro;
        EXPECT_EQ(err, "") << c.macro; // the macro stops; Level does not run
        // A failed definition leaves no command behind.
        EXPECT_EQ(run("A"), 2) << c.macro;
        EXPECT_EQ(err, "ERROR (A): unknown command\n") << c.macro;
    }
}

TEST_F(CipTest, MacroFiles) {
    help("Level", "Level - set the contour level\n");
    // Comments, empty lines and a last line without newline.
    EXPECT_EQ(runFile("# comment\n\nHelpCmd\n\n#Level\nLevel"), 0);
    EXPECT_EQ(err, "HELP: Help\nLevel - set the contour level\n");

    // The first error stops the file.
    EXPECT_EQ(runFile("Level\nHelpCmd\n"), 2);
    EXPECT_EQ(err, "ERROR (Level): not implemented yet\n");
    EXPECT_EQ(run("Level"), 2); // HelpCmd did not run

    // The rest of a line longer than 499 characters is dropped, not run.
    EXPECT_EQ(runFile("HelpCmd" + std::string(492, ' ') + "Xyz\nLevel\n"), 0);
    EXPECT_EQ(err, "HELP: Help\nLevel - set the contour level\n");

    // A missing file fails with the file layer's report as the error text.
    std::string missing = (dir / "missing.mac").string();
    EXPECT_EQ(CipExecFile(missing), 2);
    // rfind at position 0 checks that the error text starts with the path followed by ": ".
    EXPECT_EQ(CipGetError().rfind(missing + ": ", 0), 0u);

    // Reaching the end of a file keeps the error text of the last command.
    EXPECT_EQ(runFile("Level\n"), 2);
    EXPECT_EQ(CipGetError(), "not implemented yet");
}

TEST_F(CipTest, UserDefinedCommands) {
    // A help line, an argument with the default 'one' and a description, an argument without a
    // default, and a body line where ${b} is needed to put x directly after the value.
    std::string macro = "define Show\n"
                        "help Show - show two values\n"
                        "   $a = 'one' 'First value'\n"
                        "$b\n"
                        "# a comment inside\n"
                        "  Level $a,${b}x\n"
                        "end\n";
    std::string path = write("show.mac", macro);
    CaptureStderr();
    ASSERT_EQ(CipExecFile(path), 0);
    ASSERT_EQ(GetCapturedStderr(), "");

    struct Case {
        const char *line;
        const char *args; // what the body line handed to Level
        const char *messages;
    };
    // Arguments are quoted strings in single or double quotes, separated by blanks or commas, and
    // a backslash escapes a quote. When the body line fails, its message is followed by one for
    // the user command with the same error text.
    const Case cases[] = {
        {"Show 'A b' \"it's\"", "A b,it'sx",
         "ERROR (Level): not implemented yet\nERROR (Show): not implemented yet\n"},
        {"Show", "one,it'sx", // the default, and the last value for an argument without one
         "ERROR (Level): not implemented yet\nERROR (Show): not implemented yet\n"},
        {"Show 'x',   'a \\' b'", "x,a ' bx",
         "ERROR (Level): not implemented yet\nERROR (Show): not implemented yet\n"},
        {"Show 'x' 'y' 'z'", nullptr, "ERROR (Show): too many arguments\n"},
        {"Show x", nullptr, "ERROR (Show): syntax error in command arguments\n"},
        {"Show 'x", nullptr, "ERROR (Show): unterminated string\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.line), 2) << c.line;
        EXPECT_EQ(err, c.messages) << c.line;
        if (c.args) {
            EXPECT_EQ(ArgCurrArg(), c.args) << c.line;
        }
    }

    // The help line of a user command comes from its help line in the definition.
    CaptureStderr();
    CipShowHelpLine("Show");
    EXPECT_EQ(GetCapturedStderr(), "STATUS: Show - show two values\n");
    // Its help is the macro file.
    run("HelpCmd");
    EXPECT_EQ(run("Show"), 0);
    EXPECT_EQ(err, "HELP: Help\n" + macro);
}

TEST_F(CipTest, ArgumentReferences) {
    struct Case {
        const char *body;
        const char *error;
    };
    // An unterminated brace or a blank inside braces is a syntax error; names are case sensitive,
    // and an empty name or a lone $ names no argument.
    const Case cases[] = {
        {"Level ${a", "error in argument reference"},
        {"Level ${a b}", "error in argument reference"},
        {"Level $ab", "unknown argument reference"},
        {"Level $A", "unknown argument reference"},
        {"Level ${}", "unknown argument reference"},
        {"Level $", "unknown argument reference"},
        {"Level ${a}", "not implemented yet"},
    };
    std::string macro;
    for (size_t i = 0; i < std::size(cases); i++)
        macro += "define R" + std::to_string(i) + "\n$a 'v'\n" + cases[i].body + "\nend\n";
    ASSERT_EQ(runFile(macro), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string name = "R" + std::to_string(i);
        EXPECT_EQ(run(name), 2) << cases[i].body;
        std::string last = "ERROR (" + name + "): " + cases[i].error + "\n";
        // The body line's own message may come first, so only the last message, the command's, is
        // compared.
        ASSERT_GE(err.size(), last.size());
        EXPECT_EQ(err.substr(err.size() - last.size()), last) << cases[i].body;
    }
}

TEST_F(CipTest, NestedAndRedefinedCommands) {
    help("Level", "Level - set the contour level\n");
    // Outer passes '$y' in quotes; the reference is still replaced, so Inner receives v and Level
    // receives "<v>".
    ASSERT_EQ(runFile("define Inner\n$x\nLevel <$x>\nend\n"
                      "define Outer\n$y\nInner '$y'\nend\n"
                      "define Stop\nLevel\nHelpCmd\nend\n"),
              0);
    EXPECT_EQ(run("Outer 'v'"), 2);
    EXPECT_EQ(ArgCurrArg(), "<v>");
    // Each level of nesting adds its own message with the same error text, innermost first.
    EXPECT_EQ(err, "ERROR (Level): not implemented yet\nERROR (Inner): not implemented yet\n"
                   "ERROR (Outer): not implemented yet\n");

    // A failing body line ends the command.
    EXPECT_EQ(run("Stop"), 2);
    EXPECT_EQ(run("Level"), 2);

    // A second definition replaces the first.
    ASSERT_EQ(runFile("define Stop\nhelp Stop - now fine\nHelpCmd\nend\n"), 0);
    EXPECT_EQ(run("Stop"), 0);
    // The new Stop switched help mode on, so Level shows its help and succeeds.
    EXPECT_EQ(run("Level"), 0); // in help mode
    CaptureStderr();
    CipShowHelpLine("Stop");
    EXPECT_EQ(GetCapturedStderr(), "STATUS: Stop - now fine\n");
}

int alwaysInterrupted() { return 1; }

TEST_F(CipTest, BreakInACommandSequence) {
    // Every poll now reports an interruption.
    BreakSetCheck(alwaysInterrupted);
    int frames = GraphRedrawCount();
    CipCmdSeqBegin();
    // Inside a command sequence the macro stops with result 1 and "macro interrupted", and prints
    // nothing.
    EXPECT_EQ(runFile("Level\nLevel\n"), 1);
    EXPECT_EQ(CipGetError(), "macro interrupted");
    EXPECT_EQ(err, "");
    // The rest of the sequence is skipped without messages.
    EXPECT_EQ(run("Level"), 1);
    EXPECT_EQ(run("Xyz"), 1);
    EXPECT_EQ(err, "");
    // Redraw requests inside the sequence are held back and done once by CipCmdSeqEnd.
    GraphRedrawNeeded();
    EXPECT_EQ(GraphRedrawCount(), frames);
    CipCmdSeqEnd();
    EXPECT_EQ(GraphRedrawCount(), frames + 1); // redrawn once, at the end
    // After the sequence ends, commands run and report errors again.
    EXPECT_EQ(run("Level"), 2);
    EXPECT_EQ(err, "ERROR (Level): not implemented yet\n");

    // A command that ends while an active break has been pressed is reported.
    BreakActivate(1);
    // An active break that has been polled once is now set, so the command that finishes while it
    // is set gets a warning but keeps its result 0.
    BreakCheck(1);
    EXPECT_EQ(run("HelpCmd"), 0);
    EXPECT_EQ(err, "WARNING (HelpCmd): command interrupted\n");
    BreakActivate(0);
}

// A device that records the external input the interpreter asks for.
PuInputCB InputFunc = nullptr;
void *InputData = nullptr;
int RemovedFd = -1;
std::vector<std::string> Messages;

// Keeps the callback and its data, so the test can call it as if the descriptor had become
// readable.
void fakeAddExtInput(int, PuInputCB func, void *clientData, PuFreeCB) {
    InputFunc = func;
    InputData = clientData;
}
// Records which descriptor the interpreter stops watching.
void fakeRemoveExtInput(int fd, PuInputCB, void *) { RemovedFd = fd; }
// Messages go to this device, not to standard error, as "title: text".
void fakeShowMessage(int, const char *title, const char *text) {
    Messages.push_back(std::string(title) + ": " + text);
}

TEST_F(CipTest, CommandsOnAnInputDescriptor) {
    static PuDev dev{}; // still current when the tear-down resets the history
    dev = PuDev{};
    dev.addExtInput = fakeAddExtInput;
    dev.removeExtInput = fakeRemoveExtInput;
    dev.showMessage = fakeShowMessage;
    PuSetDeviceTable(&dev);
    // Initializes again with the fake device current, so that the interpreter registers its input
    // with it.
    CipInit((dir / "help").string());
    ASSERT_NE(InputFunc, nullptr);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writes the text into the pipe and then calls the registered callback on the read end.
    auto feed = [&](const std::string &text) {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        InputFunc(fds[0], InputData);
    };
    // Only the complete line runs; "Le" is held until the rest of its line arrives.
    feed("Xyz\nLe");
    EXPECT_EQ(Messages, (std::vector<std::string>{"Xyz: unknown command"}));
    // The held part joins "vel 2" to form "Level 2"; the empty line that follows adds no message.
    feed("vel 2\n\n");
    EXPECT_EQ(Messages.back(), "Level: not implemented yet");
    EXPECT_EQ(Messages.size(), 2u);
    EXPECT_EQ(RemovedFd, -1);
    // Closing the write end makes the next read hit end of file, and the interpreter then removes
    // the input on the read end.
    close(fds[1]);
    InputFunc(fds[0], InputData);
    EXPECT_EQ(RemovedFd, fds[0]);
    close(fds[0]);
}

} // namespace
