/*
 * Tests how commands are recorded for the history. It covers quoting each argument kind so the
 * line reads back, switching recording off inside nested commands, dropping failed or cancelled
 * commands, the ring of recent lines with its window list and callbacks, and a full terminal run
 * that writes the history file. HistoryTest resets the UI, the fake dialog device, the history,
 * the interpreter and the argument reader for each test, then binds "Level" to levelHandler. Its
 * behaviour is set by the global Result. HistoryProgramTest runs the whole program with its own
 * home directory, which holds the startup macro and the history file.
 */
#include "app/History.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "graph/GraphDraw.h"
#include "tests/app/DialogFakeDev.h"
#include "tests/app/ProgramFixture.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The lines of a history file without the blanks that end every line.
std::vector<std::string> lines(const std::string &text) {
    // Yields one entry per line, and an empty vector for empty text. Trailing blanks are stripped
    // so the expected lines can be written without them.
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// A handler for "Level" that reads an expression and a string and answers with Result.
int Result = 0;
// Returns a nonzero result from ArgGet before Result is looked at, so parse errors and a cancelled
// dialog (3) pass through unchanged. ArgCleanup runs on both paths.
int levelHandler(const std::string &) {
    ArgDescr d[2];
    d[0].type = ARG_INT;
    d[1].type = ARG_STR;
    ArgInit(d, 2);
    d[0].label = "Level";
    d[1].label = "Name";
    int res = ArgGet(d, 2);
    ArgCleanup(d, 2);
    if (res != 0)
        return res;
    // A nonzero Result stands for a warning (1) or an error (2) from the command itself; either
    // one sets the message "trouble".
    if (Result != 0)
        CipSetError("trouble");
    return Result;
}

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep the directories of parallel or repeated runs
        // apart. remove_all clears whatever an earlier run left behind.
        dir = fs::temp_directory_path() /
              ("history-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        PuReset();
        PuTTYReset();
        fakedev::install();
        PuInitCallbacks();
        HistoryReset();
        CipReset();
        ArgReset();
        BreakResetAll();
        GraphDrawReset();
        // Result is set back to 0 so that Level succeeds unless a case asks otherwise.
        ASSERT_NE(CipSetHandler("Level", levelHandler), nullptr);
        Result = 0;
    }
    void TearDown() override {
        HistoryReset();
        CipReset();
        ArgReset();
        PuReset();
        fs::remove_all(dir);
    }

    std::string last(int i = 0) {
        const std::string *line = HistoryGetCmd(i);
        return line ? *line : "<none>";
    }

    // Returns the full path so that the macro can be run with XMacUser from any working directory.
    std::string write(const std::string &name, const std::string &text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }

    fs::path dir;
};

TEST_F(HistoryTest, ArgumentsAreQuotedToReadBack) {
    struct Case {
        void (*record)(std::string_view);
        const char *text;
        const char *line;
    };
    // Identifiers and blank-free expressions stay bare. An expression with a blank is wrapped in
    // parentheses. A string is single-quoted unless it holds a single quote; then it is
    // double-quoted, with any inner double quotes escaped by backslashes.
    const std::vector<Case> cases = {
        {HistoryArgIdent, "green", "Cmd green "},
        {HistoryArgExpr, "2*3", "Cmd 2*3 "},
        {HistoryArgExpr, "1 + 2", "Cmd (1 + 2) "},
        {HistoryArgStr, "a b", "Cmd 'a b' "},
        {HistoryArgStr, "it's", "Cmd \"it's\" "},
        {HistoryArgStr, "say \"hi\"", "Cmd 'say \"hi\"' "},
        {HistoryArgStr, "it's \"x\"", "Cmd \"it's \\\"x\\\"\" "},
    };
    for (const Case &c : cases) {
        c.record(c.text);
        HistoryEndCmd("Cmd", 1);
        EXPECT_EQ(last(), c.line) << c.text;
    }
}

// The argument "outer" was recorded before the switch and survives it. Inner is neither added nor
// mixed into Outer's line.
TEST_F(HistoryTest, RecordingOffKeepsTheArgumentsForTheOuterCommand) {
    HistoryArgIdent("outer");
    HistorySwitch(0);
    HistoryArgIdent("inner");
    HistoryEndCmd("Inner", 1);
    EXPECT_EQ(last(), "<none>");
    HistorySwitch(1);
    HistoryEndCmd("Outer", 1);
    EXPECT_EQ(last(), "Outer outer ");

    // A failed command drops what it recorded.
    HistoryArgIdent("x");
    // Result 0 throws away the pending "x", so Good is recorded without arguments.
    HistoryEndCmd("Bad", 0);
    HistoryEndCmd("Good", 1);
    EXPECT_EQ(last(), "Good ");
}

TEST_F(HistoryTest, RingLogWindowAndCallbacks) {
    std::vector<std::string> seen;
    auto cb = [](const char *line, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(line);
    };
    HistoryAddCB(cb, &seen);
    HistoryEndCmd("First", 1);
    HistoryEndCmd("Second", 1);
    EXPECT_EQ(last(0), "Second ");
    EXPECT_EQ(last(1), "First ");
    EXPECT_EQ(last(2), "<none>");
    EXPECT_EQ(seen, (std::vector<std::string>{"First ", "Second "}));
    HistoryRemoveCB(cb, &seen);

    // This makes 205 commands in all. The ring keeps the newest 50 (C156 to C205), while the
    // window list keeps 195, so its first entry is C11. The callback was already removed, so seen
    // stays at two.
    for (int i = 3; i <= 205; i++)
        HistoryEndCmd("C" + std::to_string(i), 1);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(last(0), "C205 ");
    EXPECT_EQ(last(49), "C156 ");
    EXPECT_EQ(last(50), "<none>");

    fakedev::Gizmo *list = fakedev::find("list", "History");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries.size(), 195u);
    EXPECT_EQ(list->entries.front(), "C11 ");
    EXPECT_EQ(list->entries.back(), "C205 ");

    // Picking an entry runs it again, and it is recorded again.
    ArgSetCmd("");
    PuSelectStruc sel{1, 1};
    list->call(PU_CB_SELECT, "HelpCmd ", &sel);
    EXPECT_EQ(last(), "HelpCmd ");
}

TEST_F(HistoryTest, CommandsRecordWhatSucceedsOrWarns) {
    struct Case {
        const char *line;
        int result;
        int cmdResult;
        const char *recorded; // nullptr: nothing
    };
    // A warning (1) is still recorded, but a handler error (2) is not. An unbalanced parenthesis,
    // an extra argument or an unknown command make CipExecCmd return 2 before Result matters. A
    // comma between arguments is recorded as a blank.
    const std::vector<Case> cases = {
        {"Level (1 + 2) 'a b'", 0, 0, "Level (1 + 2) 'a b' "},
        {"Level 2*3, \"it's\"", 0, 0, "Level 2*3 \"it's\" "},
        {"Level 4 'w'", 1, 1, "Level 4 'w' "},
        {"Level 5 'e'", 2, 2, nullptr},
        {"Level (5 'e'", 0, 2, nullptr},
        {"Level 5 'e' 7", 0, 2, nullptr},
        {"Xyz 1", 0, 2, nullptr},
    };
    for (const Case &c : cases) {
        std::string before = last();
        Result = c.result;
        EXPECT_EQ(CipExecCmd(c.line), c.cmdResult) << c.line;
        EXPECT_EQ(last(), c.recorded ? c.recorded : before) << c.line;
    }

    // Cancelled in the dialog: nothing shown, nothing recorded.
    std::string before = last();
    fakedev::state().messages.clear();
    // With no arguments on the line the dialog opens, and pressing cancel makes ArgGet return 3.
    fakedev::state().onShow = [](fakedev::Gizmo &dial) { fakedev::press(dial, PU_CB_CANCEL); };
    EXPECT_EQ(CipExecCmd("Level"), 3);
    EXPECT_EQ(last(), before);
    EXPECT_TRUE(fakedev::state().messages.empty());
}

TEST_F(HistoryTest, MacrosAndUserCommandsRecordOnlyTheOuterCommand) {
    std::string sub = write("sub.mac", "define Pair\n"
                                       "$a \"x\"\n"
                                       "Level 1 '$a'\n"
                                       "end\n"
                                       "Pair 'q'\n"
                                       "Level 2 'after'\n");
    // Only the XMacUser line is recorded: neither the macro's own Level lines nor the Pair it
    // calls leave an entry.
    EXPECT_EQ(CipExecCmd("XMacUser " + sub), 0) << CipGetError();
    EXPECT_EQ(last(), "XMacUser " + sub + " ");
    EXPECT_EQ(last(1), "<none>");

    // Pair, defined by the macro, stays available afterwards. Calling it adds one line, so the
    // history holds exactly two.
    EXPECT_EQ(CipExecCmd("Pair 'a b'"), 0);
    EXPECT_EQ(last(), "Pair 'a b' ");
    EXPECT_EQ(last(2), "<none>");
}

// The whole program in the terminal, with its own home.
class HistoryProgramTest : public ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // The startup macro and the history file live in this directory.
        fs::create_directories(home / "peltrix");
    }

    int run(const std::string &input) {
        RunResult r = ProgramFixture::run(input);
        err = r.err;
        return r.status;
    }

    std::string err;
};

TEST_F(HistoryProgramTest, TerminalCommandsLandInTheHistoryFile) {
    std::ofstream(home / "peltrix" / "startup.mac") << "define Pair\n"
                                                       "$a \"\" \"First\"\n"
                                                       "$b \"\" \"Second\"\n"
                                                       "HelpApropos '$a'\n"
                                                       "end\n"
                                                       "Memory 8\n";
    std::ofstream(home / "sub.mac") << "Memory 4\nPair 'q' 'r'\nMemory 6\n";
    // Pair, Memory (2 * 8), the macro call and HelpCmd succeed. DialSpec 3, the unbalanced Memory
    // and the failing System command are left out of the history file. The lines run inside
    // sub.mac are also left out.
    std::string input = "Pair 'a b' \"it's\"\n"
                        "Memory (2 * 8)\n"
                        "DialSpec 3\n"
                        "Memory (4\n"
                        "XMacUser sub.mac\n"
                        "System 'exit 3'\n"
                        "HelpCmd\n";
    ASSERT_EQ(run(input), 2) << err; // commands failed
    EXPECT_NE(err.find("ERROR (Memory): unbalanced parantheses\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR (System): error in system command\n"), std::string::npos) << err;
    EXPECT_EQ(lines(ReadText(home / "peltrix" / "history")),
              (std::vector<std::string>{"Pair 'a b' \"it's\"", "Memory (2 * 8)", "XMacUser sub.mac",
                                        "HelpCmd"}));
}

TEST_F(HistoryProgramTest, HostileLinesEndInMessages) {
    // Each line here is 10000 characters of parentheses, digits or string text, or holds control
    // bytes. Each one must end in an error message, with no sanitizer report, and only the closing
    // Memory 5 may reach the history file.
    std::string input = "Memory " + std::string(10000, '(') + "\n" + "Memory (" +
                        std::string(10000, '1') + "\n" + "HelpApropos '" + std::string(10000, 'x') +
                        "\n" + "Memory \x01\xfe\xff\n" + "System " + std::string(10000, ')') +
                        "\n" + "Memory 5\n";
    ASSERT_EQ(run(input), 2) << err.substr(0, 2000);
    EXPECT_NE(err.find("ERROR (Memory): syntax error in command arguments\n"), std::string::npos);
    EXPECT_NE(err.find("ERROR (Memory): unbalanced parantheses\n"), std::string::npos);
    EXPECT_NE(err.find("ERROR (HelpApropos): unterminated string\n"), std::string::npos);
    EXPECT_NE(err.find("ERROR (System): syntax error in command arguments\n"), std::string::npos);
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err.substr(0, 2000);
    EXPECT_EQ(lines(ReadText(home / "peltrix" / "history")),
              (std::vector<std::string>{"Memory 5"}));
}

} // namespace
