/*
 * Tests the Pu layer that sits above a device, using a fake device table whose only filled slots
 * log status and prompt texts, text-window names and fullscreen switches. It covers status-line
 * locking with a leading "!", the ".txt" added to window names, empty slots doing nothing,
 * fullscreen sent only on change, and callback lists kept per window. It also covers callbacks
 * that remove themselves while running and quit callbacks run by PuCleanup. SetUp installs the
 * fake table after a reset; TearDown resets again.
 */
#include "ui/Pu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A device that records what reaches it; every other slot stays empty.
std::vector<std::string> Shown;
std::string LastWindowName;
int FullscreenCalls = 0;

// Joins field number and text, as "3:plain" for the status line.
void fakeSetTextField(int field, const char *text) {
    Shown.push_back(std::to_string(field) + ":" + text);
}
PuGizmo fakeCreateTextWindow(const char *name) {
    LastWindowName = name;
    return nullptr;
}
void fakeSwitchFullscreen(int) { FullscreenCalls++; }

PuDev makeFakeDev() {
    // Value-initialized, so every slot not set below stays null.
    PuDev dev{};
    dev.setTextField = fakeSetTextField;
    dev.createTextWindow = fakeCreateTextWindow;
    dev.switchFullscreen = fakeSwitchFullscreen;
    return dev;
}

// The table outlives every test because PuSetDeviceTable is given its address.
const PuDev FakeDev = makeFakeDev();

class PuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PuReset();
        PuSetDeviceTable(&FakeDev);
        Shown.clear();
        LastWindowName.clear();
        FullscreenCalls = 0;
    }
    void TearDown() override { PuReset(); }
};

TEST_F(PuTest, StatusLineLocking) {
    struct Case {
        const char *text;
        const char *shown; // nullptr: nothing reaches the device
    };
    // Traced: "!locked" shows "locked" and locks, so "ignored" is dropped while "!again" still
    // shows. "! " shows a blank and unlocks, so "free" shows; "!" alone shows a blank and unlocks
    // too.
    const Case cases[] = {
        {"plain", "plain"}, {"!locked", "locked"}, {"ignored", nullptr}, {"!again", "again"},
        {"! ", " "},        {"free", "free"},      {"!x", "x"},          {"!", " "},
        {"after", "after"},
    };
    for (const Case &c : cases) {
        Shown.clear();
        PuSetTextField(PU_FIELD_STATUS, c.text);
        if (c.shown) {
            ASSERT_EQ(Shown.size(), 1u) << c.text;
            EXPECT_EQ(Shown[0], std::string("3:") + c.shown) << c.text;
        } else {
            EXPECT_TRUE(Shown.empty()) << c.text;
        }
    }
    // The lock concerns the status line only.
    PuSetTextField(PU_FIELD_STATUS, "!lock");
    Shown.clear();
    // Only the status line treats "!" specially; the prompt, field 1, gets it unchanged.
    PuSetTextField(PU_FIELD_PROMPT, "!prompt");
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], "1:!prompt");
}

TEST_F(PuTest, TextWindowNames) {
    PuCreateTextWindow("HelpApropos");
    // A name without a dot gets ".txt"; one with a dot is passed on as it is.
    EXPECT_EQ(LastWindowName, "HelpApropos.txt");
    PuCreateTextWindow("list.out");
    EXPECT_EQ(LastWindowName, "list.out");
}

TEST_F(PuTest, EmptySlotsDoNothing) {
    // Empty slots give null results and show nothing.
    EXPECT_EQ(PuCreateDialog("d", 1, 1), nullptr);
    EXPECT_EQ(PuCreateMenubar(), nullptr);
    PuShowMessage(PU_MSG_ERROR, "t", "x");
    // After a reset there is no device table at all, and calls still do nothing.
    PuReset(); // no device at all
    PuSetTextField(PU_FIELD_STATUS, "x");
    EXPECT_EQ(PuCreateTextWindow("x"), nullptr);
}

TEST_F(PuTest, FullscreenForwardsOnlyChanges) {
    // Fullscreen starts off, so this 0 is not forwarded; of the three calls after it, the repeated
    // 1 is not either, leaving two.
    PuSwitchFullscreen(0);
    PuSwitchFullscreen(1);
    PuSwitchFullscreen(1);
    PuSwitchFullscreen(0);
    EXPECT_EQ(FullscreenCalls, 2);
}

struct Calls {
    std::vector<std::string> log;
};

void logCB(PuWindow window, void *clientData, void *callData) {
    auto *calls = static_cast<Calls *>(clientData);
    auto *mouse = static_cast<PuMouseStruc *>(callData);
    calls->log.push_back(std::to_string(reinterpret_cast<uintptr_t>(window)) + ":" +
                         std::to_string(mouse->button) + ":" + std::to_string(mouse->click));
}

// Turns small integers into window handles that serve only as keys and are never dereferenced.
PuWindow win(uintptr_t n) { return reinterpret_cast<PuWindow>(n); }

TEST_F(PuTest, CallbacksBelongToTheirWindow) {
    Calls calls;
    PuSetWindow(win(1));
    PuAddButtonReleaseCB(0, logCB, &calls, nullptr);
    PuSetWindow(win(2));
    PuAddButtonReleaseCB(0, logCB, &calls, nullptr);

    // The lists are kept per window and per button, so window 1 logs "1:0:1", window 2 logs
    // "2:0:0", and button 1 has no list.
    PuCallButtonReleaseCB(win(1), 0, 1, 0, 0);
    PuCallButtonReleaseCB(win(2), 0, 0, 0, 0);
    PuCallButtonReleaseCB(win(2), 1, 0, 0, 0); // another button: another list
    EXPECT_EQ(calls.log, (std::vector<std::string>{"1:0:1", "2:0:0"}));

    // Removal only concerns the window current at the time.
    calls.log.clear();
    PuSetWindow(win(1));
    // Removes only window 1's entry, since window 1 is current.
    PuRemoveButtonReleaseCB(0, logCB, &calls);
    PuCallButtonReleaseCB(win(1), 0, 0, 0, 0);
    PuCallButtonReleaseCB(win(2), 0, 0, 0, 0);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"2:0:0"}));
}

int Freed = 0;
void countFree(void *) { Freed++; }

struct SelfRemover {
    int calls = 0;
};

void removeSelfCB(PuWindow, void *clientData, void *) {
    auto *r = static_cast<SelfRemover *>(clientData);
    r->calls++;
    // The callback removes itself from the very list being run.
    PuRemoveKeyCB(removeSelfCB, clientData);
}

TEST_F(PuTest, CallbackMayRemoveItselfWhileCalled) {
    Freed = 0;
    SelfRemover a, b;
    PuAddKeyCB(removeSelfCB, &a, countFree);
    PuAddKeyCB(removeSelfCB, &b, countFree);
    // The first key event runs both callbacks, each removes itself and its free function runs; the
    // second event finds the list empty.
    PuCallKeyCB(nullptr, 'x');
    PuCallKeyCB(nullptr, 'y');
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(Freed, 2);
}

std::vector<int> QuitOrder;
void quitA(void *) { QuitOrder.push_back(1); }
void quitB(void *data) { QuitOrder.push_back(*static_cast<int *>(data)); }

TEST_F(PuTest, QuitCallbacksRunInOrderForEveryWindowOnCleanup) {
    QuitOrder.clear();
    int two = 2;
    // One quit callback belongs to window 7, the other to the null window; PuCleanup runs both,
    // window 7's first.
    PuSetWindow(win(7));
    PuAddQuitCB(quitA, nullptr, nullptr);
    PuSetWindow(nullptr);
    PuAddQuitCB(quitB, &two, nullptr);
    PuCleanup();
    EXPECT_EQ(QuitOrder, (std::vector<int>{1, 2}));
}

} // namespace
