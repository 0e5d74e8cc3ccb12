#include "app/ExView.h"

#include "CmdFixture.h"

namespace {

using ExViewTest = CmdFixture;

TEST_F(ExViewTest, LevelGoesToTheSelectedSpectraAndIsOfferedAgain) {
    DhSpec *a = open(square(16), "a");
    DhSpec *b = open(square(16), "b");
    ASSERT_TRUE(a && b);
    selectOnly({a});
    const float before = DhSpecGetLevel(b);
    EXPECT_EQ(exec("Level 0.25"), 0) << err;
    EXPECT_FLOAT_EQ(DhSpecGetLevel(a), 0.25f);
    EXPECT_EQ(DhSpecGetLevel(b), before);

    // Without an argument the terminal keeps the value set last.
    selectOnly({b});
    EXPECT_EQ(exec("Level"), 0) << err;
    EXPECT_FLOAT_EQ(DhSpecGetLevel(b), 0.25f);

    EXPECT_EQ(exec("Level x"), 2);
    EXPECT_FLOAT_EQ(DhSpecGetLevel(b), 0.25f);
}

} // namespace
