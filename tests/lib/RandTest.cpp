/*
 * Tests the random generator: its integer sequence, the range of values for any seed, floats in
 * the open interval (0,1), and a Gaussian source that keeps a spare deviate. The fixture resets
 * the shared generator before and after each test, so the results do not depend on the order of
 * the tests.
 */
#include "lib/Rand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

class Rand : public testing::Test {
  protected:
    void SetUp() override { RandReset(); }
    void TearDown() override { RandReset(); }
};

TEST_F(Rand, FollowsTheMinimalStandardGenerator) {
    // After a reset the first value is 1073733420. Each following value is the previous one times
    // 16807 modulo 2^31 - 1, and seeding with 1 starts the sequence at 16807.
    EXPECT_EQ(RandInt32(), 1073733420);
    int64_t state = 1073733420;
    for (int i = 0; i < 100000; i++) {
        state = state * 16807 % 2147483647;
        ASSERT_EQ(RandInt32(), state) << "step " << i;
    }
    RandSetSeed(1);
    EXPECT_EQ(RandInt32(), 16807);
    EXPECT_EQ(RandInt32(), 282475249);
    EXPECT_EQ(RandInt32(), 1622650073);
}

// Zero, negative seeds and INT32_MIN must still give values in 1..2147483646. A state of 0 would
// stay 0 forever under the multiplication.
TEST_F(Rand, EverySeedGivesValuesInRange) {
    for (int seed : {0, 1, -1, 2147483647, -2147483647, INT32_MIN, 123456789, -987654321}) {
        RandSetSeed(seed);
        for (int i = 0; i < 1000; i++) {
            int v = RandInt32();
            ASSERT_GE(v, 1) << "seed " << seed;
            ASSERT_LE(v, 2147483646) << "seed " << seed;
        }
    }
}

TEST_F(Rand, FloatsStayInsideTheOpenInterval) {
    double sum = 0;
    for (int i = 0; i < 100000; i++) {
        float f = RandFloat();
        ASSERT_GT(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        sum += f;
    }
    EXPECT_NEAR(sum / 100000, 0.5, 0.01);

    RandSetSeed(1);
    // A float is the state divided by 2^31, so even the largest state, 2147483646, stays below 1.
    EXPECT_FLOAT_EQ(RandFloat(), 16807.0f / 2147483648.0f);
    int64_t preimage = 0;
    // The state that precedes 2147483646 is the inverse of 16807 times it.
    for (int64_t k = 1; k < 16807; k++)
        if ((k * 2147483647 + 2147483646) % 16807 == 0) {
            preimage = (k * 2147483647 + 2147483646) / 16807;
            break;
        }
    ASSERT_GT(preimage, 0);
    // Seeding with the preimage makes the next state 2147483646, the largest possible.
    RandSetSeed(static_cast<int>(preimage));
    EXPECT_LT(RandFloat(), 1.0f);
}

TEST_F(Rand, GaussHasUnitVarianceAndUsesItsSpare) {
    const int n = 200000;
    double sum = 0, sumSq = 0;
    for (int i = 0; i < n; i++) {
        float g = RandGauss();
        ASSERT_TRUE(std::isfinite(g));
        sum += g;
        sumSq += g * g;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sumSq / n, 1.0, 0.02);

    // The second deviate of a pair comes from the spare, without drawing new integers.
    RandReset();
    RandGauss();
    // Seeding does not clear the spare, so the next RandGauss uses it, and the following integer
    // is the first one from seed 77.
    RandSetSeed(77);
    RandGauss();
    EXPECT_EQ(RandInt32(), 77 * 16807);
}

} // namespace
