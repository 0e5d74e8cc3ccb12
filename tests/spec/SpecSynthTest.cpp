/*
 * Checks the synthetic spectrum encoders by brute force: every 16-bit and 8-bit code is decoded
 * once, and for each test value the encoder's code must decode exactly as close as the nearest
 * code in that table. The test values mix fixed edge cases with 400 random magnitudes of both
 * signs, and a fixed seed keeps them repeatable.
 */
#include "spec/SpecSynth.h"

#include "spec/BlockTab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The encoders must pick the code whose decoded value is nearest, which a search over every
// code confirms.
TEST(SynthEncode, PackedCodesAreTheNearestOfAllCodes) {
    std::vector<float> all16, all8;
    for (int e = 0; e < 256; e++)
        for (int m = 0; m < 256; m++)
            all16.push_back(BlockDecode16(uint8_t(m), uint8_t(e)));
    for (int c = 0; c < 256; c++)
        all8.push_back(BlockDecode8(uint8_t(c)));
    auto nearest = [](const std::vector<float> &codes, float v) {
        double best = INFINITY;
        for (float c : codes)
            best = std::min(best, std::fabs(double(c) - v));
        return best;
    };
    std::mt19937 rng(3);
    std::vector<float> values = {0.0f, 0.5f, 0.8f, -1.0f, 1.0f, 1e-3f, -1e-3f, 1e9f, -1e9f};
    for (int k = 0; k < 400; k++) {
        // The magnitudes span 10^-1 to 10^7.5, and odd k keeps a value positive while even k makes
        // it negative.
        float mag = std::pow(10.0f, std::uniform_real_distribution<float>(-1, 7.5f)(rng));
        values.push_back(k % 2 ? mag : -mag);
    }
    for (float v : values) {
        uint16_t c16 = SynthEncode16(v);
        // The low byte of the 16-bit code goes to BlockDecode16 as the first argument and the high
        // byte as the second.
        double err16 = std::fabs(double(BlockDecode16(uint8_t(c16 & 0xff), uint8_t(c16 >> 8))) - v);
        EXPECT_EQ(err16, nearest(all16, v)) << v;
        double err8 = std::fabs(double(BlockDecode8(SynthEncode8(v))) - v);
        EXPECT_EQ(err8, nearest(all8, v)) << v;
    }
    // Values beyond the int32 range saturate, and -1.5 must give -2.
    EXPECT_EQ(SynthEncodeInt(2.5e9f), INT32_MAX);
    EXPECT_EQ(SynthEncodeInt(-1.5f), -2);
}

} // namespace
