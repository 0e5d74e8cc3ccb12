// Symmetry inside a region: centres of symmetric regions, asymmetry of a shoulder, the
// symmetric part of a region, regions without members, and 3D mirroring against a plain
// line-by-line computation.
#include "engine/RegSymm.h"

#include "engine/Interpol.h"

#include "GridSpec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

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

// A 3D region over a box of the given lengths: a line at c and a weaker neighbour at c + off
// (relative to the box), members above 5 and off the box's faces.
AppRegion MakeRegion3(const int len[3], const float c[3], const float off[3], float weak) {
    AppRegion r;
    r.dim = 3;
    r.box = MakeBox({4, 1, 7}, {3 + len[0], len[1], 6 + len[2]});
    r.count = len[0] * len[1] * len[2];
    r.values.assign(r.count, 0.0f);
    r.members.assign(r.count, 0);
    r.range = MakeBox({len[0], len[1], len[2]}, {-1, -1, -1});
    r.lowThreshold = 5.0f;
    r.level = r.noiseCeiling = 1.0f;
    int p[3];
    size_t k = 0;
    for (p[2] = 0; p[2] < len[2]; p[2]++)
        for (p[1] = 0; p[1] < len[1]; p[1]++)
            for (p[0] = 0; p[0] < len[0]; p[0]++, k++) {
                double a = 100.0, b = weak;
                bool inner = true;
                for (int i = 0; i < 3; i++) {
                    const double u = (p[i] - c[i]) / 1.3, v = (p[i] - c[i] - off[i]) / 1.1;
                    a /= 1 + u * u;
                    b /= 1 + v * v;
                    inner = inner && p[i] > 0 && p[i] < len[i] - 1;
                }
                r.values[k] = static_cast<float>(a + b);
                if (a + b < 5.0 || !inner)
                    continue;
                r.members[k] = 1;
                for (int i = 0; i < 3; i++) {
                    r.range.first[i] = std::min(r.range.first[i], p[i]);
                    r.range.last[i] = std::max(r.range.last[i], p[i]);
                }
            }
    return r;
}

// Mirroring as plainly as it can be written: every box point of the member range along d,
// the spline through the line's points within two of the member range, dimension after
// dimension. Gives the values over the box; flags lose the points whose mirror value won
// below the lowest threshold.
std::vector<float> MirrorPlainly(const AppRegion &r, const float centre[], const int enable[],
                                 std::vector<int> &flags) {
    int len[3];
    size_t stride[3], s = 1;
    for (int i = 0; i < 3; i++) {
        len[i] = r.box.last[i] - r.box.first[i] + 1;
        stride[i] = s;
        s *= len[i];
    }
    std::vector<float> v = r.values;
    flags.assign(r.members.begin(), r.members.end());
    for (int d = 0; d < 3; d++) {
        if (enable[d] == 0)
            continue;
        const int lo = std::max(r.range.first[d] - 2, 0);
        const int hi = std::min(r.range.last[d] + 2, len[d] - 1);
        const int n = hi - lo + 1;
        std::vector<float> xa(n), ya(n), y2(n), next = v;
        for (int i = 0; i < n; i++)
            xa[i] = static_cast<float>(lo + i);
        const float m0 = 2.0f * (centre[d] - static_cast<float>(r.box.first[d]));
        for (size_t k = 0; k < v.size(); k++) {
            const int x = static_cast<int>(k / stride[d] % len[d]);
            if (x < r.range.first[d] || x > r.range.last[d])
                continue;
            const size_t line = k - static_cast<size_t>(x) * stride[d];
            for (int i = 0; i < n; i++)
                ya[i] = v[line + (lo + i) * stride[d]];
            InterpolSplineCalc(xa.data(), ya.data(), n, y2.data());
            const float m = m0 - static_cast<float>(x);
            float mv = 0.0f;
            if (m >= xa[0] && m <= xa[n - 1])
                InterpolSplineVal(xa.data(), ya.data(), y2.data(), n, m, mv);
            if (mv < v[k]) {
                next[k] = mv;
                if (mv < r.lowThreshold)
                    flags[k] = 0;
            }
        }
        v = next;
    }
    return v;
}

struct Region3Case {
    int len[3];
    float c[3], off[3], weak;
    float centre[3]; // absolute
};

// Members against the box's faces (windows cut short), a box of three points along
// dimension 1, a strong and a weak neighbour, centres on and between points and far off.
const Region3Case Region3Cases[] = {
    {{14, 12, 10}, {6.0f, 5.0f, 4.5f}, {3.0f, -2.0f, 2.0f}, 40.0f, {10.0f, 6.0f, 11.5f}},
    {{9, 3, 11}, {4.0f, 1.0f, 5.0f}, {0.0f, 0.0f, 3.0f}, 70.0f, {8.25f, 2.0f, 12.0f}},
    {{7, 9, 6}, {1.0f, 4.0f, 3.0f}, {2.0f, 1.0f, 0.0f}, 15.0f, {5.0f, 4.7f, 9.9f}},
    {{12, 12, 12}, {5.5f, 6.0f, 5.0f}, {2.5f, 0.0f, -3.0f}, 90.0f, {-3.0f, 7.0f, 40.0f}},
};

TEST(RegSymm, MirroringIn3DIsTheLineByLineSpline) {
    for (const Region3Case &c : Region3Cases) {
        SCOPED_TRACE(testing::Message() << c.len[0] << "x" << c.len[1] << "x" << c.len[2]);
        AppRegion r = MakeRegion3(c.len, c.c, c.off, c.weak);
        float asym[3];
        AppCalcSymmetry(&r, c.centre, asym);
        for (int d = 0; d < 3; d++) {
            int only[3] = {};
            only[d] = 1;
            std::vector<int> flags;
            const std::vector<float> v = MirrorPlainly(r, c.centre, only, flags);
            float worst = 0.0f;
            for (size_t k = 0; k < v.size(); k++)
                if (r.members[k])
                    worst = std::max(worst, r.values[k] - v[k]);
            EXPECT_EQ(asym[d], worst) << d;
        }

        for (const auto &enable : {std::array<int, 3>{1, 1, 1}, std::array<int, 3>{1, 0, 1},
                                   std::array<int, 3>{0, 1, 1}}) {
            std::vector<int> flags;
            const std::vector<float> v = MirrorPlainly(r, c.centre, enable.data(), flags);
            AppRegion s = r;
            AppSymmetrize(&s, c.centre, enable.data());
            for (size_t k = 0; k < v.size(); k++) {
                ASSERT_EQ(s.values[k], r.members[k] ? v[k] : r.values[k]) << k;
                // The members left are connected to the centre and kept their flags.
                if (s.members[k]) {
                    ASSERT_TRUE(r.members[k] && flags[k]) << k;
                }
            }
        }
    }
}

// The search keeps work between the centres it tries; nothing of it may leak into the next
// search, on the same thread or another.
TEST(RegSymm, SearchDoesNotDependOnEarlierSearches) {
    const float widths[3] = {3.0f, 3.0f, 3.0f};
    auto search = [&](const Region3Case &c, float found[3]) {
        AppRegion r = MakeRegion3(c.len, c.c, c.off, c.weak);
        int start[3];
        for (int i = 0; i < 3; i++)
            start[i] = r.box.first[i] + static_cast<int>(c.c[i] + 0.5f);
        AppBestSymmetry(&r, start, widths, 0.02f, 1.0f, found);
    };
    float alone[4][3];
    for (int k = 0; k < 4; k++) {
        std::thread t([&] { search(Region3Cases[k], alone[k]); });
        t.join();
    }
    for (int k : {0, 1, 2, 3, 2, 0, 3, 1}) {
        float found[3];
        search(Region3Cases[k], found);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(found[i], alone[k][i]) << k << " " << i;
    }
}

} // namespace
