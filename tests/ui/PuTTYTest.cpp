/*
 * Tests the terminal Pu device, which reads input lines from a FILE and prints prompts, status
 * lines, messages and help to standard error. A line of two numbers becomes a mouse press and
 * release, any other line a command in two stages, and the end of input runs the quit callbacks.
 * The fixture resets Pu and PuTTY, picks and starts the "TTY" device, and makes a temporary
 * directory for each test. feed writes the input there and points PuTTY at it; TearDown closes
 * that file before the directory is removed.
 */
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Ordered log shared by the callbacks below, cleared in SetUp so each test sees only its own
// events.
std::vector<std::string> Events;

void cmdCB(PuWindow window, void *, void *callData) {
    auto *ts = static_cast<PuTextStruc *>(callData);
    // Records the reason, the new text, the inserted text, the insert end and whether a window was
    // passed, so the test can compare both stages of one line as strings.
    Events.push_back("cmd " + std::to_string(ts->reason) + " [" + ts->newText + "] ins [" +
                     ts->insText + "] " + std::to_string(ts->insEnd) + (window ? " window" : ""));
}

void refuseCB(PuWindow, void *, void *callData) {
    auto *ts = static_cast<PuTextStruc *>(callData);
    // Turning doit off refuses the line; RefusedLineIsNotActivated checks that the second stage
    // then never arrives.
    if (ts->reason == PU_TEXT_APPEND && ts->newText == "refused")
        ts->doit = 0;
}

void pressCB(PuWindow, void *, void *callData) {
    auto *m = static_cast<PuMouseStruc *>(callData);
    char buf[100];
    // %g keeps the coordinates short, so 1.5 and -2e1 appear as "1.5" and "-20".
    std::snprintf(buf, sizeof buf, "press %d %d %g %g", m->button, m->modifier, m->x, m->y);
    Events.push_back(buf);
}

void releaseCB(PuWindow, void *, void *callData) {
    auto *m = static_cast<PuMouseStruc *>(callData);
    char buf[100];
    // Logs the click count where the press logs the modifier, so one line shows both.
    std::snprintf(buf, sizeof buf, "release %d %d %g %g", m->button, m->click, m->x, m->y);
    Events.push_back(buf);
}

void quitCB(void *) { Events.push_back("quit"); }

class PuTTYTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PuReset();
        PuTTYReset();
        ASSERT_EQ(PuSetDevice("TTY"), 0);
        // Null argc and argv: the terminal device needs no command line.
        ASSERT_EQ(PuInit("PELTRIX", nullptr, nullptr), 0);
        Events.clear();
        // The seed and the test name make the directory unique, so tests and repeated runs never
        // share an input file.
        dir = std::filesystem::temp_directory_path() /
              ("putty-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // Closed before remove_all so the file is no longer open when it is deleted.
        if (input)
            std::fclose(input);
        PuTTYReset();
        PuReset();
        std::filesystem::remove_all(dir);
    }
    void feed(const std::string &text) {
        std::string path = (dir / "input").string();
        // The temporary stream is flushed and closed at the end of this statement, before fopen
        // reads the file.
        std::ofstream(path) << text;
        input = std::fopen(path.c_str(), "r");
        ASSERT_NE(input, nullptr);
        PuTTYSetInput(input);
    }
    std::filesystem::path dir;
    FILE *input = nullptr;
};

TEST_F(PuTTYTest, EventLoopDispatchesLinesAndQuitsAtEnd) {
    PuAddCmdCB(cmdCB, nullptr, nullptr);
    PuAddButtonPressCB(0, pressCB, nullptr, nullptr);
    PuAddButtonReleaseCB(0, releaseCB, nullptr, nullptr);
    PuAddQuitCB(quitCB, nullptr, nullptr);
    std::string longLine(3000, 'a');
    // Traced: "12 34" gives a press and a release at (12, 34); "ZoomRel 2" gives reasons 1 and 4
    // with insert end 9, its length; the empty line is a command with empty text; "1.5\t-2e1 "
    // still counts as two numbers, (1.5, -20); "12 abc" is a command; the 3000-character line
    // arrives whole; "last" needs no newline; the end of input then runs quit.
    feed("12 34\nZoomRel 2\n\n1.5\t-2e1 \n12 abc\n" + longLine + "\nlast");
    // Interactive mode makes the loop print a prompt even though the input is a file.
    PuTTYSetInteractive(1);
    CaptureStderr();
    PuEventLoop();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(Events, (std::vector<std::string>{
                          "press 0 0 12 34",
                          "release 0 1 12 34",
                          "cmd 1 [ZoomRel 2] ins [ZoomRel 2] 9",
                          "cmd 4 [ZoomRel 2] ins [ZoomRel 2] 9",
                          "cmd 1 [] ins [] 0",
                          "cmd 4 [] ins [] 0",
                          "press 0 0 1.5 -20",
                          "release 0 1 1.5 -20",
                          "cmd 1 [12 abc] ins [12 abc] 6",
                          "cmd 4 [12 abc] ins [12 abc] 6",
                          "cmd 1 [" + longLine + "] ins [" + longLine + "] 3000",
                          "cmd 4 [" + longLine + "] ins [" + longLine + "] 3000",
                          "cmd 1 [last] ins [last] 4",
                          "cmd 4 [last] ins [last] 4",
                          "quit",
                      }));
    // One prompt per read, including the one that meets the end of input.
    EXPECT_EQ(err, "> > > > > > > > ");
}

TEST_F(PuTTYTest, RefusedLineIsNotActivated) {
    // Added first, so it sees the line before cmdCB, which still logs the first stage of the
    // refused line.
    PuAddCmdCB(refuseCB, nullptr, nullptr);
    PuAddCmdCB(cmdCB, nullptr, nullptr);
    feed("refused\n");
    CaptureStderr();
    PuProcessEvent();
    // Only the callbacks matter here; the prompt output is discarded.
    GetCapturedStderr();
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].substr(0, 5), "cmd 1");
}

TEST_F(PuTTYTest, PromptAndStatusLine) {
    feed("");
    PuTTYSetInteractive(1);
    CaptureStderr();
    // Status text set while the field is off is dropped, not kept for later.
    PuSetTextField(PU_FIELD_STATUS, "hidden while off");
    PuSwitchTextField(PU_FIELD_STATUS, 1);
    PuSetTextField(PU_FIELD_STATUS, "shown");
    // A blank or empty status text prints nothing on the terminal.
    PuSetTextField(PU_FIELD_STATUS, " ");
    PuSetTextField(PU_FIELD_STATUS, "");
    // Title and command texts print nothing on the terminal.
    PuSetTextField(PU_FIELD_TITLE, "title");
    PuSetTextField(PU_FIELD_CMD, "cmd");
    PuSetTextField(PU_FIELD_PROMPT, "Help");
    // With the prompt field off, the bare "> " is printed; the second call prints the stored
    // "Help" before it.
    PuProcessEvent(); // prompt still off
    PuSwitchTextField(PU_FIELD_PROMPT, 1);
    PuSetTextField(PU_FIELD_PROMPT, " "); // ignored: the old prompt stays
    PuProcessEvent();
    EXPECT_EQ(GetCapturedStderr(), "STATUS: shown\n> Help> ");
}

TEST_F(PuTTYTest, NoPromptWhereNobodyTypes) {
    // The input is a file, not a terminal; progress texts (ending in a newline) are not
    // rewritten in place when standard error is no terminal either.
    feed("");
    // The prompt is switched on, yet the expected output shows no prompt at all.
    PuSwitchTextField(PU_FIELD_PROMPT, 1);
    PuSwitchTextField(PU_FIELD_STATUS, 1);
    CaptureStderr();
    PuProcessEvent();
    // A text ending in a newline is printed once, as is.
    PuSetTextField(PU_FIELD_STATUS, "Identify:     1 /     2\n");
    EXPECT_EQ(GetCapturedStderr(), "STATUS: Identify:     1 /     2\n");
}

TEST_F(PuTTYTest, MessagesHelpAndTextWindows) {
    std::string helpPath = (dir / "Quit").string();
    std::ofstream(helpPath) << "Quit - end the program\nSYNOPSIS\n";
    CaptureStderr();
    CaptureStdout();
    const char *words[] = {"BUSY", "INFO", "QUESTION", "WARNING", "ERROR"};
    // Each kind from 0 to 4 prints its word, then the title in brackets, then the text.
    for (int kind = 0; kind < 5; kind++)
        PuShowMessage(kind, words[kind], "text");
    // An unknown kind gets an empty word before the title.
    PuShowMessage(9, "Other", "kind");
    // The help file's contents follow the "HELP:" header line.
    PuShowHelp(nullptr, "Help", helpPath.c_str());
    // A missing help file prints only the header.
    PuShowHelp(nullptr, "Help", (dir / "missing").c_str());
    PuBeep();
    // The terminal makes no text window; writing to the null window still reaches standard output.
    PuGizmo win = PuCreateTextWindow("HelpApropos");
    PuWriteStr(win, "line\n");
    std::string out = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "BUSY (BUSY): text\nINFO (INFO): text\n"
                                   "QUESTION (QUESTION): text\nWARNING (WARNING): text\n"
                                   "ERROR (ERROR): text\n (Other): kind\n"
                                   "HELP: Help\nQuit - end the program\nSYNOPSIS\n"
                                   "HELP: Help\n\a");
    EXPECT_EQ(win, nullptr);
    EXPECT_EQ(out, "line\n");
}

// Collected through clientData: the callback names with their data, and how often freeLog ran.
struct OkLog {
    std::vector<std::string> calls;
    int freed = 0;
};

// callData is read as a string when present, so a dialog's null data gives "none" and the file
// box's empty string gives "[]".
void okCB(PuGizmo, const char *name, void *clientData, void *callData) {
    auto *log = static_cast<OkLog *>(clientData);
    log->calls.push_back(std::string(name) +
                         (callData ? std::string(" [") + static_cast<const char *>(callData) + "]"
                                   : std::string(" none")));
}

void freeLog(void *clientData) { static_cast<OkLog *>(clientData)->freed++; }

TEST_F(PuTTYTest, DialogsAcceptAtOnce) {
    OkLog log;
    PuGizmo dial = PuCreateDialog("Level", 3, 1);
    ASSERT_NE(dial, nullptr);
    // The terminal dialog holds no text fields.
    EXPECT_EQ(PuCreateTextField(dial, "Level", "1"), nullptr);
    PuAddGizmoCB(dial, PU_CB_CANCEL, okCB, &log, freeLog); // only "OK" is kept
    // Switching on with no "OK" callback calls nothing.
    PuSwitchGizmo(dial, 1);                                // no "OK" callback yet
    PuAddGizmoCB(dial, PU_CB_OK, okCB, &log, freeLog);
    PuSwitchGizmo(dial, 0);
    // Only this second switch-on logs "OK none"; switching off at 288 called nothing.
    PuSwitchGizmo(dial, 1);
    PuDestroyGizmo(dial);

    PuGizmo box = PuCreateFileSelectionBox("OpenVesk", ".", "*.par");
    PuAddGizmoCB(box, PU_CB_OK, okCB, &log, nullptr);
    // The file selection box accepts at once with an empty string as data.
    PuSwitchGizmo(box, 1);
    PuDestroyGizmo(box);
    // Destroying null must be harmless.
    PuDestroyGizmo(nullptr);

    EXPECT_EQ(log.calls, (std::vector<std::string>{"OK none", "OK []"}));
    // Of the two registrations that passed freeLog, one leads to a free.
    EXPECT_EQ(log.freed, 1);
}

std::vector<float> Sizes;
// callData holds two floats, the width and then the height.
void resizeCB(PuWindow, void *, void *callData) {
    auto *size = static_cast<float *>(callData);
    Sizes = {size[0], size[1]};
}

TEST_F(PuTTYTest, DrawSizeCallsResizeCallbacks) {
    PuAddResizeCB(resizeCB, nullptr, nullptr);
    PuSetDrawSize(640, 480);
    EXPECT_EQ(Sizes, (std::vector<float>{640.0f, 480.0f}));
}

} // namespace
