/*
 * Tests the break module through a check function that counts its polls and a callback that
 * records activations, both installed after every reset. The tests cover polling only while active
 * and only every given number of calls, an interruption that stays set, nested activation counts
 * and what a reset clears.
 */
#include "app/Break.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int Checks = 0;
int Answer = 0;
// Counts each poll and returns Answer, so a test can see how often the module asked and decide
// when the answer is an interruption.
int countingCheck() {
    Checks++;
    return Answer;
}

std::vector<int> Activations;
void recordActivation(int on) { Activations.push_back(on); }

class BreakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BreakResetAll();
        Checks = 0;
        Answer = 0;
        Activations.clear();
        BreakSetCheck(countingCheck);
        BreakSetActivate(recordActivation);
    }
    void TearDown() override { BreakResetAll(); }
};

TEST_F(BreakTest, ChecksOnlyWhileActiveAndEveryIntervalCalls) {
    EXPECT_EQ(BreakCheck(1), 0);
    EXPECT_EQ(Checks, 0);
    BreakActivate(1);
    for (int i = 0; i < 9; i++)
        BreakCheck(3);
    // Nine calls with an interval of 3 poll on every third call, so there are 3 polls.
    EXPECT_EQ(Checks, 3);
    Answer = 1;
    for (int i = 0; i < 3; i++)
        BreakCheck(3);
    // The fourth poll comes on the third of these calls; it returns 1 and sets the interruption.
    EXPECT_EQ(BreakInterrupted(), 1);
    EXPECT_EQ(BreakCheck(1), 1);
    EXPECT_EQ(Checks, 4); // once interrupted, no more polling
    BreakActivate(0);
}

TEST_F(BreakTest, NestingActivationAndReset) {
    BreakActivate(1);
    BreakActivate(1);
    Answer = 1;
    BreakCheck(1);
    BreakReset(); // active: the interruption stays visible
    EXPECT_EQ(BreakInterrupted(), 1);
    BreakActivate(0);
    BreakActivate(0);
    BreakActivate(0); // unbalanced: ignored
    EXPECT_EQ(BreakInterrupted(), 1);
    // Only the outermost switches reach the callback: the inner pair and the unbalanced call add
    // nothing.
    EXPECT_EQ(Activations, (std::vector<int>{1, 0}));
    BreakReset();
    EXPECT_EQ(BreakInterrupted(), 0);
    // A new outermost activation starts uninterrupted.
    Answer = 1;
    BreakActivate(1);
    BreakCheck(1);
    BreakActivate(0);
    BreakActivate(1);
    EXPECT_EQ(BreakInterrupted(), 0);
    BreakActivate(0);
    // Without a check function nothing is ever interrupted.
    BreakSetCheck(nullptr);
    BreakActivate(1);
    EXPECT_EQ(BreakCheck(1), 0);
    BreakActivate(0);
}

} // namespace
