// Symmetry inside a region: centres of symmetric regions, asymmetry of a shoulder, the
// symmetric part of a region, and regions without members.
#include "engine/RegSymm.h"

#include "GridSpec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A region over box (2, 3) ... (21, 16) whose members are the points above 5 of a separable
// line centred at (cx, cy) relative to the box, plus an optional shoulder along dimension 0.
AppRegion MakeRegion(float cx, float cy, float shoulder = 0.0f) {
    AppRegion r;
    r.dim = 2;
    r.box = MakeBox({2, 3}, {21, 16});
    const int lx = 20, ly = 14;
    r.count = lx * ly;
    r.values.assign(r.count, 0.0f);
    r.members.assign(r.count, 0);
    r.range = MakeBox({lx, ly}, {-1, -1});
    r.lowThreshold = 5.0f;
    r.level = r.noiseCeiling = 1.0f;
    for (int y = 0; y < ly; y++)
        for (int x = 0; x < lx; x++) {
            const double ax = (x - cx) / 2.0, ay = (y - cy) / 1.5;
            double v = 100.0 / (1 + ax * ax) / (1 + ay * ay);
            v += shoulder * std::exp(-(x - cx - 3.0) * (x - cx - 3.0)) / (1 + ay * ay);
            const int k = y * lx + x;
            r.values[k] = static_cast<float>(v);
            if (v >= 5.0 && x > 0 && y > 0 && x < lx - 1 && y < ly - 1) {
                r.members[k] = 1;
                r.range.first[0] = std::min(r.range.first[0], x);
                r.range.last[0] = std::max(r.range.last[0], x);
                r.range.first[1] = std::min(r.range.first[1], y);
                r.range.last[1] = std::max(r.range.last[1], y);
            }
        }
    return r;
}

TEST(RegSymm, SymmetricRegionsKeepTheirValuesAndCentre) {
    const float widths[2] = {3.0f, 1.0f};
    struct Case {
        float cx, cy;
        int sx, sy; // start point, relative to the box
    };
    for (const Case c :
         {Case{10.0f, 7.0f, 10, 7}, Case{9.5f, 7.0f, 10, 7}, Case{10.0f, 6.5f, 10, 6}}) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy);
        AppRegion r = MakeRegion(c.cx, c.cy);
        const float centre[2] = {c.cx + 2.0f, c.cy + 3.0f};
        float asym[2] = {-1, -1};
        AppCalcSymmetry(&r, centre, asym);
        EXPECT_NEAR(asym[0], 0.0f, 1e-3f);
        EXPECT_NEAR(asym[1], 0.0f, 1e-3f);

        const int start[2] = {c.sx + 2, c.sy + 3};
        float found[2];
        AppBestSymmetry(&r, start, widths, 0.02f, 1.0f, found);
        EXPECT_NEAR(found[0], centre[0], 0.05f);
        EXPECT_NEAR(found[1], centre[1], 0.05f);
        AppBestSymmetry(&r, start, nullptr, 0.02f, 1.0f, found);
        EXPECT_NEAR(found[0], centre[0], 0.05f);
        EXPECT_NEAR(found[1], centre[1], 0.05f);

        const std::vector<float> values = r.values;
        const auto members = r.members;
        const AppBox range = r.range;
        AppSymmetrize(&r, centre, nullptr);
        for (size_t k = 0; k < values.size(); k++)
            EXPECT_NEAR(r.values[k], values[k], 1e-3f) << k;
        EXPECT_EQ(r.members, members);
        for (int d = 0; d < 2; d++) {
            EXPECT_EQ(r.range.first[d], range.first[d]);
            EXPECT_EQ(r.range.last[d], range.last[d]);
        }
    }
}

TEST(RegSymm, ShoulderIsAsymmetryAndSymmetrizingRemovesIt) {
    AppRegion r = MakeRegion(9.0f, 7.0f, 40.0f);
    const float centre[2] = {11.0f, 10.0f};
    float asym[2];
    AppCalcSymmetry(&r, centre, asym);
    EXPECT_GT(asym[0], 20.0f);
    EXPECT_NEAR(asym[1], 0.0f, 1e-3f);

    const int start[2] = {11, 10};
    const float widths[2] = {3.0f, 1.0f};
    float found[2];
    AppBestSymmetry(&r, start, widths, 0.02f, 1.0f, found);
    EXPECT_NEAR(found[1], 10.0f, 0.05f);

    const int only0[2] = {1, 0};
    const float before = r.values[7 * 20 + 12];
    AppSymmetrize(&r, centre, only0);
    // The shoulder side now mirrors the clean side.
    EXPECT_NEAR(r.values[7 * 20 + 12], r.values[7 * 20 + 6], 1e-3f);
    EXPECT_LT(r.values[7 * 20 + 12], before);
    EXPECT_EQ(r.members[7 * 20 + 9], 1);
}

TEST(RegSymm, RegionWithoutMembers) {
    AppRegion r = MakeRegion(10.0f, 7.0f);
    std::fill(r.members.begin(), r.members.end(), 0);
    r.range = MakeBox({5, 5}, {4, 4});
    const int start[2] = {12, 10};
    float found[2] = {};
    AppBestSymmetry(&r, start, nullptr, 0.0f, 0.0f, found);
    EXPECT_EQ(found[0], 12.0f);
    EXPECT_EQ(found[1], 10.0f);
    float asym[2] = {-1, -1};
    AppCalcSymmetry(&r, found, asym);
    EXPECT_EQ(asym[0], 0.0f);
    const std::vector<float> values = r.values;
    AppSymmetrize(&r, found, nullptr);
    EXPECT_EQ(r.values, values);

    // Zero noise and zero split difference: no division by zero in the target.
    AppRegion s = MakeRegion(10.0f, 7.0f);
    AppBestSymmetry(&s, start, nullptr, 0.0f, 0.0f, found);
    EXPECT_TRUE(std::isfinite(found[0]) && std::isfinite(found[1]));
    // A centre off the box keeps no members.
    const float off[2] = {-40.0f, 10.0f};
    AppSymmetrize(&s, off, nullptr);
    for (int m : s.members)
        EXPECT_EQ(m, 0);
}

} // namespace
