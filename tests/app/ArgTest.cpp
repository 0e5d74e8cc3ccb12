/*
 * Tests the command-argument reader. descr builds the descriptors through ArgInit. get runs ArgGet
 * on a string as the command "Cmd", closes the history entry and keeps the recorded line in line.
 * The fixture resets the Pu, history, Cip and Arg state on the TTY device around each test.
 * useFake switches to a fake device whose onShow hooks stand in for the user in dialogs and file
 * boxes. The cases cover parsing of every type, error messages, how recorded lines read back, kept
 * values, dialogs, object expressions, very long or deep input and file-name queries.
 */
#include "app/Arg.h"

#include "app/Cip.h"
#include "app/History.h"
#include "tests/app/DialogFakeDev.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each item starts with state 0. The tests set a state afterwards where they need one.
std::vector<ArgItem> items(std::initializer_list<const char *> labels) {
    std::vector<ArgItem> out;
    for (const char *l : labels)
        out.push_back({l, 0});
    return out;
}

// Collects the item states in order so a whole choice or flag set can be compared at once.
std::vector<int> states(const ArgDescr &d) {
    std::vector<int> out;
    for (const ArgItem &i : d.items)
        out.push_back(i.state);
    return out;
}

class ArgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The device must be chosen before PuInit. A failing ASSERT in SetUp ends the test before
        // its body runs.
        PuReset();
        PuTTYReset();
        ASSERT_EQ(PuSetDevice("TTY"), 0);
        ASSERT_EQ(PuInit("PELTRIX", nullptr, nullptr), 0);
        HistoryReset();
        CipReset();
        ArgReset();
    }
    void TearDown() override {
        HistoryReset();
        CipReset();
        ArgReset();
        PuReset();
    }

    // Reads the descriptors from the argument string as the command "Cmd"; the recorded
    // history line lands in line.
    int get(const std::string &args, std::vector<ArgDescr> &d) {
        // Clearing the error first stops a message left by an earlier case from satisfying a later
        // check. line is set only on success when the history holds an entry.
        CipSetError("");
        ArgSetCmd("Cmd");
        ArgSet(args);
        int res = ArgGet(d.data(), static_cast<int>(d.size()));
        HistoryEndCmd("Cmd", res == 0);
        const std::string *last = HistoryGetCmd(0);
        line = res == 0 && last ? *last : "";
        return res;
    }

    // The types must be set before ArgInit runs on the array.
    static std::vector<ArgDescr> descr(std::initializer_list<int> types) {
        std::vector<ArgDescr> d(types.size());
        size_t i = 0;
        for (int t : types)
            d[i++].type = t;
        ArgInit(d.data(), static_cast<int>(d.size()));
        return d;
    }

    // The history's log window belongs to the device it was made on.
    static void useFake() {
        // The history is reset before the fake device is installed, so a window made on TTY is not
        // kept.
        HistoryReset();
        fakedev::install();
    }

    // Last recorded history line of a successful get, or empty.
    std::string line;
};

TEST_F(ArgTest, NumericArguments) {
    struct Case {
        int type;
        const char *args;
        int res;
        double value;
        const char *error;
    };
    // A result of 0 means success and 2 means error. A blank ends an argument, so an expression
    // with blanks needs parentheses. A parenthesised part followed by more text is a syntax error.
    // An integer argument rejects 1.5, while a real argument accepts 7.
    const std::vector<Case> cases = {
        {ARG_INT, "2*3", 0, 6, ""},
        {ARG_INT, "(2 + 2)", 0, 4, ""},
        {ARG_INT, "(1 + 2)", 0, 3, ""},
        {ARG_INT, "((1 + 2) * 3)", 0, 9, ""},
        {ARG_INT, "-7", 0, -7, ""},
        {ARG_INT, "1 + 2", 2, 0, "too many arguments"},
        {ARG_INT, "(1/0.5", 2, 0, "unbalanced parantheses"},
        {ARG_INT, "(", 2, 0, "unbalanced parantheses"},
        {ARG_INT, "((1)", 2, 0, "unbalanced parantheses"},
        {ARG_INT, "(1+2)*3", 2, 0, "syntax error in command arguments"},
        {ARG_INT, "1.5", 2, 0, "wrong argument type"},
        {ARG_REAL, "0.25", 0, 0.25, ""},
        {ARG_REAL, "(1 / 0.5)", 0, 2, ""},
        {ARG_REAL, "7", 0, 7, ""},
        {ARG_REAL, "(1/0.5", 2, 0, "unbalanced parantheses"},
    };
    for (const Case &c : cases) {
        std::vector<ArgDescr> d = descr({c.type});
        EXPECT_EQ(get(c.args, d), c.res) << c.args;
        EXPECT_EQ(CipGetError(), c.error) << c.args;
        if (c.res == 0) {
            EXPECT_DOUBLE_EQ(c.type == ARG_INT ? d[0].intValue : d[0].realValue, c.value) << c.args;
        }
        // Releases what ArgGet kept for the descriptor before the next case builds a new one.
        ArgCleanup(d.data(), 1);
    }

    // Texts that are no expression report the compiler's message.
    for (const char *args : {"abc", "7x", "2*", "\x01\xff", "(1 +)"}) {
        // The check against the parentheses message shows that these texts fail in the compiler,
        // not in the balance check.
        std::vector<ArgDescr> d = descr({ARG_INT});
        EXPECT_EQ(get(args, d), 2) << args;
        EXPECT_FALSE(CipGetError().empty()) << args;
        EXPECT_NE(CipGetError(), "unbalanced parantheses") << args;
    }
}

TEST_F(ArgTest, StringArguments) {
    struct Case {
        const char *args;
        int res;
        const char *text;
        const char *error;
    };
    // Either quote character opens a string. A backslash escapes only a quote and stays in front
    // of any other character. An escaped final quote leaves the string unterminated.
    const std::vector<Case> cases = {
        {"'a b'", 0, "a b", ""},
        {"\"it's\"", 0, "it's", ""},
        {"'it\\'s'", 0, "it's", ""},
        {"'a\\b'", 0, "a\\b", ""},
        {"''", 0, "", ""},
        {"word", 2, "", "syntax error in command arguments"},
        {"'abc", 2, "", "unterminated string"},
        {"'abc\\'", 2, "", "unterminated string"},
        {"'a'b", 2, "", "syntax error in command arguments"},
    };
    for (const Case &c : cases) {
        std::vector<ArgDescr> d = descr({ARG_STR});
        EXPECT_EQ(get(c.args, d), c.res) << c.args;
        EXPECT_EQ(CipGetError(), c.error) << c.args;
        if (c.res == 0) {
            EXPECT_EQ(d[0].text, c.text) << c.args;
        }
    }
}

TEST_F(ArgTest, ChoicesAndFlags) {
    struct Case {
        int type;
        const char *args;
        int res;
        std::vector<int> states;
        const char *error;
    };
    // Choices match item names exactly and case by case. Flags need one digit per item, each 0 or
    // 1, separated by exactly one blank.
    const std::vector<Case> cases = {
        {ARG_CHOICE, "green", 0, {0, 1, 0}, ""},
        {ARG_CHOICE_LIST, "blue", 0, {0, 0, 1}, ""},
        {ARG_CHOICE, "yellow", 2, {}, "unknown enumeration"},
        {ARG_CHOICE, "Green", 2, {}, "unknown enumeration"},
        {ARG_CHOICE, "\x01", 2, {}, "unknown enumeration"},
        {ARG_FLAGS, "1 0 1", 0, {1, 0, 1}, ""},
        {ARG_FLAGS_LIST, "0 0 1", 0, {0, 0, 1}, ""},
        {ARG_FLAGS, "1 2 1", 2, {}, "0 or 1 expected"},
        {ARG_FLAGS, "1  0 1", 2, {}, "0 or 1 expected"},
        {ARG_FLAGS, "1 0", 2, {}, "0 or 1 expected"},
        {ARG_FLAGS, "10 1", 2, {}, "space expected"},
        {ARG_FLAGS, "1 0 1 1", 2, {}, "too many arguments"},
        {ARG_FLAGS, "1 0 1x", 2, {}, "syntax error in command arguments"},
    };
    for (const Case &c : cases) {
        std::vector<ArgDescr> d = descr({c.type});
        d[0].items = items({"red", "green", "blue"});
        // Item 0 is preset so the cases show that choosing another item clears it.
        d[0].items[0].state = 1;
        EXPECT_EQ(get(c.args, d), c.res) << c.args;
        EXPECT_EQ(CipGetError(), c.error) << c.args;
        if (c.res == 0) {
            EXPECT_EQ(states(d[0]), c.states) << c.args;
            if (c.type == ARG_CHOICE || c.type == ARG_CHOICE_LIST) {
                EXPECT_EQ(d[0].items[d[0].intValue].state, 1) << c.args;
            }
        }
    }

    // A choice with no items rejects every name.
    std::vector<ArgDescr> none = descr({ARG_CHOICE});
    EXPECT_EQ(get("red", none), 2);
    EXPECT_EQ(CipGetError(), "unknown enumeration");
}

TEST_F(ArgTest, SeparatorsAndRecordedLines) {
    // Commas, blanks and tabs all separate arguments. The recorded line uses single blanks and
    // ends with one.
    for (const char *args : {"1,2", "1 , 2", "1 2", "1, 2", "1\t2"}) {
        std::vector<ArgDescr> d = descr({ARG_INT, ARG_INT});
        ASSERT_EQ(get(args, d), 0) << args;
        EXPECT_EQ(d[0].intValue, 1) << args;
        EXPECT_EQ(d[1].intValue, 2) << args;
        EXPECT_EQ(line, "Cmd 1 2 ") << args;
    }
    std::vector<ArgDescr> d = descr({ARG_INT, ARG_INT});
    EXPECT_EQ(get("1 2 3", d), 2);
    EXPECT_EQ(CipGetError(), "too many arguments");

    // Every type recorded so that the line reads back to the same values.
    d = descr({ARG_INT, ARG_REAL, ARG_STR, ARG_STR, ARG_CHOICE, ARG_FLAGS, ARG_INT});
    // Expressions are recorded as typed, strings in quotes, a choice by name and flags as digits.
    // The slider integer is recorded as its value, 7.
    d[4].items = items({"a", "b"});
    d[5].items = items({"x", "y", "z"});
    d[6].slider = 1;
    d[6].maximum = 10;
    ASSERT_EQ(get("(2 + 2) 2*0.5 'a b' \"it's\" b 0 1 1 (3 + 4)", d), 0) << CipGetError();
    EXPECT_EQ(d[6].intValue, 7);
    EXPECT_EQ(line, "Cmd (2 + 2) 2*0.5 'a b' \"it's\" b 0 1 1 7 ");
    std::vector<ArgDescr> back =
        descr({ARG_INT, ARG_REAL, ARG_STR, ARG_STR, ARG_CHOICE, ARG_FLAGS, ARG_INT});
    back[4].items = items({"a", "b"});
    back[5].items = items({"x", "y", "z"});
    back[6].slider = 1;
    // substr(4) drops "Cmd " so the rest reads back as arguments.
    ASSERT_EQ(get(line.substr(4), back), 0) << CipGetError();
    EXPECT_EQ(back[0].intValue, 4);
    EXPECT_EQ(back[2].text, "a b");
    EXPECT_EQ(back[3].text, "it's");
    EXPECT_EQ(back[4].intValue, 1);
    EXPECT_EQ(states(back[5]), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(back[6].intValue, 7);

    // A text with both quote characters still reads back.
    d = descr({ARG_STR});
    // The recorded line must escape the double quotes for this text to read back unchanged.
    ASSERT_EQ(get("\"it's \\\"q\\\"\"", d), 0) << CipGetError();
    EXPECT_EQ(d[0].text, "it's \"q\"");
    back = descr({ARG_STR});
    ASSERT_EQ(get(line.substr(4), back), 0) << line;
    EXPECT_EQ(back[0].text, "it's \"q\"");
}

TEST_F(ArgTest, MissingArgumentsKeepTheirValuesOnTheTerminal) {
    // On the terminal an empty string keeps every current value. The choice is recorded by its
    // name, "no", for intValue 1.
    std::vector<ArgDescr> d = descr({ARG_INT, ARG_REAL, ARG_STR, ARG_CHOICE, ARG_FLAGS});
    d[0].intValue = 7;
    d[1].realValue = 2.5;
    d[2].text = "keep";
    d[3].items = items({"yes", "no"});
    d[3].intValue = 1;
    d[3].items[1].state = 1;
    d[4].items = items({"p", "q"});
    d[4].items[0].state = 1;
    ASSERT_EQ(get("", d), 0) << CipGetError();
    EXPECT_EQ(d[0].intValue, 7);
    EXPECT_EQ(d[1].realValue, 2.5);
    EXPECT_EQ(d[2].text, "keep");
    EXPECT_EQ(d[3].intValue, 1);
    EXPECT_EQ(line, "Cmd 7 2.5 'keep' no 1 0 ");

    // The first arguments given, the rest kept.
    d[0].text.clear();
    // Only the first argument is given, so only the first value changes.
    ASSERT_EQ(get("3", d), 0);
    EXPECT_EQ(d[0].intValue, 3);
    EXPECT_EQ(d[1].realValue, 2.5);
}

TEST_F(ArgTest, DialogsOnlyForMissingRequiredArguments) {
    useFake();
    struct Case {
        const char *args;
        bool secondOptional;
        int dialogs;
    };
    for (const Case &c :
         std::vector<Case>{{"1 2", false, 0}, {"1", true, 0}, {"", true, 1}, {"1", false, 1}}) {
        std::vector<std::string> &titles = fakedev::state().dialogTitles;
        titles.clear();
        std::vector<ArgDescr> d = descr({ARG_INT, ARG_INT});
        d[1].optional = c.secondOptional;
        EXPECT_EQ(get(c.args, d), 0) << c.args;
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Cmd"), c.dialogs) << c.args;
    }
}

TEST_F(ArgTest, DialogEditsCancelAndCheck) {
    useFake();
    std::vector<ArgDescr> d = descr({ARG_INT, ARG_STR, ARG_CHOICE_LIST, ARG_REAL});
    d[0].label = "Count";
    d[1].label = "Name";
    d[2].label = "Colour";
    d[2].items = items({"red", "green"});
    d[3].label = "Level";
    d[3].slider = 1;
    d[3].maximum = 5;
    d[3].decimals = 1;
    d[0].intValue = 5;
    // The user edits the fields, picks an entry, moves the slider and presses OK.
    fakedev::state().onShow = [](fakedev::Gizmo &dial) {
        // The text field shows the current value "5". The typed "10 - 3" becomes 7 and is recorded
        // in parentheses, and the slider gives 2.5.
        EXPECT_EQ(dial.label, "Cmd");
        fakedev::Gizmo *count = fakedev::find("text", "Count");
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->text, "5");
        count->call(PU_CB_VALUE, nullptr, const_cast<char *>("10 - 3"));
        fakedev::find("text", "Name")->call(PU_CB_VALUE, nullptr, const_cast<char *>("x y"));
        PuSelectStruc sel{1, 1};
        fakedev::find("list", "Colour")->call(PU_CB_SELECT, "green", &sel);
        EXPECT_EQ(fakedev::find("list", "Colour")->entries,
                  (std::vector<std::string>{"red", "green"}));
        float level = 2.5f;
        fakedev::find("slider", "Level")->call(PU_CB_VALUE, nullptr, &level);
        fakedev::press(dial, PU_CB_OK);
    };
    ASSERT_EQ(get("", d), 0) << CipGetError();
    EXPECT_EQ(d[0].intValue, 7);
    EXPECT_EQ(d[1].text, "x y");
    EXPECT_EQ(d[2].intValue, 1);
    EXPECT_EQ(d[3].realValue, 2.5);
    EXPECT_EQ(line, "Cmd (10 - 3) 'x y' green 2.5 ");

    // Cancelled: result 3, nothing recorded.
    const std::string *before = HistoryGetCmd(0);
    // A cancelled dialog returns 3 and must leave the last history line as it was.
    std::string kept = before ? *before : "";
    fakedev::state().onShow = [](fakedev::Gizmo &dial) { fakedev::press(dial, PU_CB_CANCEL); };
    std::vector<ArgDescr> c = descr({ARG_INT});
    EXPECT_EQ(get("", c), 3);
    EXPECT_EQ(*HistoryGetCmd(0), kept);

    // A value typed in the dialog goes through the check function.
    fakedev::state().onShow = [](fakedev::Gizmo &dial) {
        // The field has no label, so it is found by the empty one. A check function returning 0
        // turns the result into 2 with "invalid command argument".
        fakedev::find("text", "")->call(PU_CB_VALUE, nullptr, const_cast<char *>("-1"));
        fakedev::press(dial, PU_CB_OK);
    };
    c = descr({ARG_INT});
    c[0].checkFunc = [](ArgDescr &a) { return a.intValue >= 0 ? 1 : 0; };
    EXPECT_EQ(get("", c), 2);
    EXPECT_EQ(CipGetError(), "invalid command argument");
    EXPECT_EQ(get("3", c), 0);
}

TEST_F(ArgTest, ExpressionsKeptForObjects) {
    std::vector<ArgDescr> d = descr({ARG_INT});
    d[0].exprKind = ExprKind::Peak;
    // With exprKind set, the compiled expression stays in d[0].expr, and ArgCleanup frees it and
    // sets it to null.
    ASSERT_EQ(get("(num + 1)", d), 0) << CipGetError();
    ASSERT_NE(d[0].expr, nullptr);
    EXPECT_EQ(d[0].expr->kind, ExprKind::Peak);
    ArgCleanup(d.data(), 1);
    EXPECT_EQ(d[0].expr, nullptr);

    // Constant expressions do not know object attributes.
    d = descr({ARG_INT});
    // Without exprKind, "num" is not known and the read fails.
    EXPECT_EQ(get("num", d), 2);
}

TEST_F(ArgTest, HostileArgumentStrings) {
    const std::string deep = std::string(10000, '(');
    // nested100 holds 101 pairs of parentheses, which pass. nested102 holds 102 pairs, which fail.
    std::string nested100 = std::string(101, '(') + "1" + std::string(101, ')');
    std::string nested102 = std::string(102, '(') + "1" + std::string(102, ')');
    std::string longSum;
    for (int i = 0; i < 5000; i++)
        longSum += "1+";
    longSum += "1";
    struct Case {
        int type;
        std::string args;
        int res;
        std::string error;
    };
    const std::vector<Case> cases = {
        {ARG_INT, deep, 2, "syntax error in command arguments"},
        {ARG_INT, nested102, 2, "syntax error in command arguments"},
        {ARG_INT, std::string(10000, ')'), 2, ""},
        {ARG_INT, "(" + std::string(9998, 'x'), 2, "unbalanced parantheses"},
        {ARG_STR, "'" + std::string(9999, 'a'), 2, "unterminated string"},
        {ARG_STR, std::string(10000, '\\'), 2, "syntax error in command arguments"},
        {ARG_CHOICE, std::string(10000, 'z'), 2, "unknown enumeration"},
        {ARG_FLAGS, std::string(10000, '1'), 2, "space expected"},
        {ARG_INT, "(\"a(b\" ", 2, "unbalanced parantheses"},
        {ARG_STR, std::string("'a\0b'", 5), 0, ""},
    };
    for (const Case &c : cases) {
        std::vector<ArgDescr> d = descr({c.type});
        // Items are set for every case, but only choices and flags use them.
        d[0].items = items({"a", "b"});
        EXPECT_EQ(get(c.args, d), c.res) << c.args.substr(0, 20);
        if (!c.error.empty()) {
            EXPECT_EQ(CipGetError(), c.error) << c.args.substr(0, 20);
        }
    }

    std::vector<ArgDescr> d = descr({ARG_INT});
    // 5001 ones joined by '+' evaluate to 5001 without a failure.
    ASSERT_EQ(get(longSum, d), 0) << CipGetError();
    EXPECT_EQ(d[0].intValue, 5001);
    // The deepest nesting the expression compiler takes still goes through in parentheses.
    d = descr({ARG_INT});
    ASSERT_EQ(get(nested100, d), 0) << CipGetError();
    EXPECT_EQ(d[0].intValue, 1);
}

TEST_F(ArgTest, FileNames) {
    useFake();
    ArgSetCmd("XMacUser");
    std::string name;
    ArgSet("my file.txt");
    // A name given as an argument is taken whole, blank included, and no box opens.
    EXPECT_EQ(ArgGetFilename(name, "/start", "*.mac"), 0);
    EXPECT_EQ(name, "my file.txt");

    // Without a name the box opens where the last choice of the command was made.
    std::vector<std::string> opened;
    // The box text is the start directory and the pattern, joined by '|'. After a choice, the same
    // command starts in that file's directory with its extension as the pattern. Another command
    // starts at its own directory.
    fakedev::state().onShow = [&](fakedev::Gizmo &box) {
        opened.push_back(box.text);
        box.call(PU_CB_OK, nullptr, const_cast<char *>("/data/run/a.txt"));
    };
    ArgSet("");
    EXPECT_EQ(ArgGetFilename(name, "/start", "*.mac"), 0);
    EXPECT_EQ(name, "/data/run/a.txt");
    EXPECT_EQ(ArgGetFilename(name, "/start", "*.mac"), 0);
    ArgSetCmd("XMacStand");
    EXPECT_EQ(ArgGetFilename(name, "/other", "*.mac"), 0);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"/start|*.mac", "/data/run/|*.txt", "/other|*.mac"}));

    fakedev::state().onShow = [](fakedev::Gizmo &box) { fakedev::press(box, PU_CB_CANCEL); };
    // A cancelled file box returns 3.
    EXPECT_EQ(ArgGetFilename(name, "/other", "*.mac"), 3);

    // The terminal answers with an empty name.
    HistoryReset();
    // The history is reset before switching back to TTY, for the same reason as in useFake.
    PuSetDevice("TTY");
    EXPECT_EQ(ArgGetFilename(name, "/other", "*.mac"), 0);
    EXPECT_EQ(name, "");
}

} // namespace
