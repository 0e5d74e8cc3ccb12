// Peak identification by elimination on small in-memory spectra: the quality of an isolated
// peak, inactive and widened candidates, the candidate order and degenerate regions.
#include "engine/Elim.h"
#include "engine/Deconvol.h"
#include "engine/Mask.h"
#include "engine/Peak.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"

#include "EngineReset.h"
#include "GridSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

class ElimTest : public testing::Test {
  protected:
    void SetUp() override { ClearEngine(); }
    void TearDown() override { ClearEngine(); }

    // Segments the whole grid without a noise estimate (noise magnitude 1).
    std::vector<AppRegion *> Segment(GridSpec &g, float level, float maxLevel,
                                     const AppNoise *noise = nullptr) {
        AppBox all;
        for (int i = 0; i < g.dim(); i++)
            all.last[i] = g.size(i) - 1;
        auto area = AppMaskPrepare(g.app());
        AppMaskBox(area.get(), all);
        const int minSize[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
        AppSegment(g.app(), area.get(), nullptr, noise, level, maxLevel, minSize);
        std::vector<AppRegion *> regs;
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
            regs.push_back(r);
        return regs;
    }

    static std::vector<AppPeak *> Peaks(const AppSpec *spec) {
        std::vector<AppPeak *> peaks;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            if (p->owner == spec)
                peaks.push_back(p);
        return peaks;
    }
};

const int MinSize3[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
const float MaxSplit[APP_MAX_DIM] = {3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// A separable Lorentzian with the given full widths at half height.
void AddLorentz(GridSpec &g, float x, float y, float amp, float wx, float wy) {
    g.forEach([&](const int p[]) {
        const double ax = 2.0 * (p[0] - x) / wx, ay = 2.0 * (p[1] - y) / wy;
        g.values[g.Index(p)] += static_cast<float>(amp / (1 + ax * ax) / (1 + ay * ay));
    });
}

TEST_F(ElimTest, IsolatedSymmetricPeakGivesOnePeakAtItsCentre) {
    struct Case {
        float x, y, amp;
    };
    const Case cases[] = {{20.0f, 16.0f, 100.0f}, {20.5f, 15.5f, 60.0f}, {19.3f, 16.2f, 400.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " amp " << c.amp);
        ClearEngine();
        GridSpec g({40, 32});
        AddLorentz(g, c.x, c.y, c.amp, 4.0f, 3.0f);
        auto regs = Segment(g, 1.0f, 2.0f);
        ASSERT_EQ(regs.size(), 1u);
        AppRegion *r = regs[0];
        const float sigma = r->noiseCeiling; // no estimate: the level
        AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
        EXPECT_EQ(AppElimAll(r, 3.0f, MinSize3, MaxSplit, 0.02f, 0.5f), 1);
        AppRegionPopState(r);
        auto peaks = Peaks(g.app());
        ASSERT_EQ(peaks.size(), 1u);
        const AppPeak *p = peaks[0];
        EXPECT_NEAR(p->position[0], c.x, 0.05f);
        EXPECT_NEAR(p->position[1], c.y, 0.05f);
        // Shapes are normalised to their largest sample: the amplitude is the height on the grid.
        EXPECT_NEAR(p->amplitude, r->maximum, 0.03f * r->maximum);
        // Off the grid, the spline of the mirror leaves a trace of asymmetry.
        const float thr = 3.0f * r->level;
        const float symmetric = 1.0f - 0.5f * thr * sigma / p->amplitude;
        EXPECT_LE(p->quality, symmetric + 1e-6f);
        EXPECT_GE(p->quality, symmetric - 0.02f);
        EXPECT_NEAR(p->completionLevel, 0.5f * sigma / p->amplitude, 1e-6f);
        for (int d = 0; d < 2; d++) {
            ASSERT_NE(p->shapes[d], nullptr);
            EXPECT_TRUE(AppShapeHasRef(p->shapes[d], &p->shapes[d]));
        }
    }
}

TEST_F(ElimTest, QualityStaysBetweenFloorAndOne) {
    // Lopsided peaks: a shoulder one to two points beside the main line.
    const float shoulders[][3] = {{1.0f, 0.6f, 0.0f}, {1.5f, 0.9f, 1.0f}, {2.0f, 0.4f, 2.0f}};
    for (const auto &s : shoulders) {
        SCOPED_TRACE(testing::Message() << s[0] << " " << s[1] << " " << s[2]);
        ClearEngine();
        GridSpec g({40, 32});
        AddLorentz(g, 20.0f, 16.0f, 100.0f, 4.0f, 3.0f);
        AddLorentz(g, 20.0f + s[0], 16.0f + s[2], 100.0f * s[1], 3.0f, 3.0f);
        auto regs = Segment(g, 1.0f, 2.0f);
        ASSERT_FALSE(regs.empty());
        for (AppRegion *r : regs)
            AppElimAll(r, 3.0f, MinSize3, MaxSplit, 0.02f, 0.5f);
        const auto peaks = Peaks(g.app());
        ASSERT_FALSE(peaks.empty());
        // Without a noise estimate sigma is the level (1), and thr = 3 x the level.
        const float sigma = regs[0]->noiseCeiling, thr = 3.0f * regs[0]->level;
        for (const AppPeak *p : peaks) {
            const double a = std::hypot(p->asymmetry[0], p->asymmetry[1]);
            const double q =
                (1.0 - sigma * a / p->amplitude) * (1.0 - 0.5 * thr * sigma / p->amplitude);
            EXPECT_NEAR(p->quality, std::max(q, 0.1), 1e-6);
            EXPECT_LE(p->quality, 1.0f);
        }
    }
}

TEST_F(ElimTest, WeakerMaximumHoldingTheStrongerAtHalfHeightIsInactive) {
    // A broad strong line and a narrow weak one on its flank: the strong line's half-height
    // part stops short of the weak maximum, but the weak one's reaches the strong maximum.
    GridSpec g({48, 24});
    g.forEach([&](const int p[]) {
        const double dy = p[1] - 12.0;
        const double s = 100.0 * std::exp(-(p[0] - 20.0) * (p[0] - 20.0) / 18.0) +
                         40.0 * std::exp(-(p[0] - 27.0) * (p[0] - 27.0) / 2.0);
        g.values[g.Index(p)] = static_cast<float>(s * std::exp(-dy * dy / 8.0));
    });
    auto regs = Segment(g, 1.0f, 2.0f);
    ASSERT_EQ(regs.size(), 1u);
    AppRegion *r = regs[0];
    ASSERT_EQ(r->maxima.size(), 2u);
    const std::vector<float> before = r->values;
    const int minSize[2] = {7, 3};
    auto cands = ElimFindCandidates(r, 3.0f, minSize, MaxSplit, 0.02f);
    ASSERT_EQ(cands.size(), 2u);
    EXPECT_EQ(cands[0].max.coord[0], 20);
    EXPECT_TRUE(cands[0].valid);
    EXPECT_TRUE(cands[0].active);
    EXPECT_EQ(cands[1].max.coord[0], 27);
    EXPECT_TRUE(cands[1].valid);
    EXPECT_FALSE(cands[1].active);
    EXPECT_NEAR(cands[0].centre[0], 20.0f, 0.1f);
    EXPECT_EQ(r->values, before);
    EXPECT_TRUE(ElimCandidateBefore(cands[0], cands[1]));
    EXPECT_FALSE(ElimCandidateBefore(cands[1], cands[0]));
}

TEST_F(ElimTest, NarrowSubsegmentIsWidenedByLevelSteps) {
    // Half height spans 3 points; 7 are reached by lowering, 30 never (the region is smaller).
    GridSpec g({40, 40});
    g.addPeak({20.0f, 20.0f}, 100.0f, 1.0f);
    auto regs = Segment(g, 0.5f, 2.0f);
    ASSERT_EQ(regs.size(), 1u);
    AppRegion *r = regs[0];
    struct Case {
        int minSize;
        bool valid;
    };
    for (const Case c : {Case{3, true}, Case{7, true}, Case{30, false}}) {
        SCOPED_TRACE(c.minSize);
        const int minSize[2] = {c.minSize, c.minSize};
        auto cands = ElimFindCandidates(r, 3.0f, minSize, MaxSplit, 0.02f);
        ASSERT_EQ(cands.size(), 1u);
        EXPECT_EQ(cands[0].valid, c.valid);
        if (c.valid) {
            EXPECT_NEAR(cands[0].centre[0], 20.0f, 0.05f);
        }
    }
    const int minSize[2] = {7, 7};
    AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
    EXPECT_EQ(AppElimAll(r, 3.0f, minSize, MaxSplit, 0.02f, 0.5f), 1);
    AppRegionPopState(r);
    auto peaks = Peaks(g.app());
    ASSERT_EQ(peaks.size(), 1u);
    for (int d = 0; d < 2; d++)
        EXPECT_GE(peaks[0]->shapes[d]->len, 7);
}

TEST_F(ElimTest, CandidateOrder) {
    auto make = [](bool valid, bool active, float v, float dev, float a0, float a1, float amp) {
        ElimCandidate c;
        c.dim = 2;
        c.valid = valid;
        c.active = active;
        c.max.value = v;
        c.max.noise = 1.0f;
        c.maxDev = dev;
        c.asymmetry[0] = a0;
        c.asymmetry[1] = a1;
        c.amplitude = amp;
        return c;
    };
    struct Case {
        const char *what;
        ElimCandidate a, b;
    };
    const Case cases[] = {
        {"valid first", make(true, false, 5, 9, 9, 9, 1), make(false, true, 50, 0, 0, 0, 50)},
        {"active first", make(true, true, 5, 9, 9, 9, 1), make(true, false, 50, 0, 0, 0, 50)},
        {"inactive by v/sigma", make(true, false, 50, 9, 9, 9, 1),
         make(true, false, 40, 0, 0, 0, 50)},
        {"no excess first", make(true, true, 5, 0.9f, 0.9f, 0.9f, 5),
         make(true, true, 50, 1.1f, 0, 0, 50)},
        {"smaller total", make(true, true, 5, 0.5f, 0.2f, 0.1f, 5),
         make(true, true, 50, 0.5f, 0.3f, 0.1f, 50)},
        {"smaller excess per amplitude", make(true, true, 5, 2, 0, 0, 50),
         make(true, true, 50, 1.5f, 0, 0, 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ElimCandidateBefore(c.a, c.b));
        EXPECT_FALSE(ElimCandidateBefore(c.b, c.a));
    }
}

TEST_F(ElimTest, DegenerateRegionsNeitherCrashNorLoop) {
    const int minSize[2] = {3, 3};
    // No members at all, and no maxima.
    AppRegion empty;
    empty.dim = 2;
    empty.box = MakeBox({4, 4}, {9, 9});
    empty.count = 36;
    empty.values.assign(36, 5.0f);
    empty.members.assign(36, 0);
    empty.range = MakeBox({1, 1}, {0, 0});
    EXPECT_EQ(AppElimAll(&empty, 3.0f, minSize, MaxSplit, 0.02f, 0.5f), 0);
    EXPECT_EQ(AppDeconvol(&empty, 2.0f, 0.2f), 0);
    // Arrays that do not match the box.
    AppRegion broken = AppRegion();
    broken.dim = 2;
    broken.box = MakeBox({0, 0}, {9, 9});
    broken.maxima.push_back(AppMax{{5, 5}, 10.0f, 1.0f});
    EXPECT_EQ(AppElimAll(&broken, 3.0f, minSize, MaxSplit, 0.02f, 0.5f), 0);
    EXPECT_EQ(AppDeconvol(&broken, 2.0f, 0.2f), 0);
    EXPECT_EQ(ListSize(PeakListGet()), 0);

    // A peak on an exactly zero background: the noise estimate is 0 everywhere.
    GridSpec g({32, 32});
    AddLorentz(g, 15.0f, 16.0f, 100.0f, 3.0f, 3.0f);
    g.forEach([&](const int p[]) {
        if (std::abs(p[0] - 15) > 5 || std::abs(p[1] - 16) > 5)
            g.values[g.Index(p)] = 0.0f;
    });
    AppBox all = MakeBox({0, 0}, {31, 31});
    auto noise = AppNoisePrepare(g.app(), all);
    auto regs = Segment(g, 1.0f, 2.0f, noise.get());
    ASSERT_FALSE(regs.empty());
    for (AppRegion *r : regs) {
        AppElimAll(r, 3.0f, minSize, MaxSplit, 0.02f, 0.5f);
        AppDeconvol(r, 2.0f, 0.2f);
    }
    for (const AppPeak *p : Peaks(g.app())) {
        EXPECT_TRUE(std::isfinite(p->quality));
        EXPECT_TRUE(std::isfinite(p->amplitude));
        float integral = 0, error = 0;
        AppPeakGetIntegral(const_cast<AppPeak *>(p), &integral, &error);
        EXPECT_TRUE(std::isfinite(integral));
    }
}

} // namespace

namespace {

// A strong Lorentzian with a weaker one on its flank, close enough that the weak one has no
// maximum of its own until the strong one is subtracted.
void AddShoulder(GridSpec &g, float weak) {
    AddLorentz(g, 18.0f, 16.0f, 100.0f, 4.0f, 3.0f);
    AddLorentz(g, 22.0f, 16.0f, weak, 4.0f, 3.0f);
}

TEST_F(ElimTest, ShoulderIsFoundInALaterPassAboveTheResidualThreshold) {
    // After the first pass a candidate must exceed resid >= maxErrFact x the region's maximum.
    struct Case {
        float weak, maxErrFact;
        int peaks;
    };
    const Case cases[] = {{40.0f, 0.1f, 2}, {40.0f, 0.2f, 2}, {40.0f, 0.5f, 1}, {25.0f, 0.3f, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "weak " << c.weak << " maxErrFact " << c.maxErrFact);
        ClearEngine();
        GridSpec g({40, 32});
        AddShoulder(g, c.weak);
        auto regs = Segment(g, 1.0f, 2.0f);
        ASSERT_EQ(regs.size(), 1u);
        AppRegion *r = regs[0];
        ASSERT_EQ(r->maxima.size(), 1u);
        ASSERT_EQ(ElimFindCandidates(r, 3.0f, MinSize3, MaxSplit, 0.02f).size(), 1u);
        AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
        EXPECT_EQ(AppElimAll(r, 3.0f, MinSize3, MaxSplit, 0.02f, c.maxErrFact), c.peaks);
        AppRegionPopState(r);
        auto peaks = Peaks(g.app());
        ASSERT_EQ(static_cast<int>(peaks.size()), c.peaks);
        EXPECT_NEAR(peaks[0]->position[0], 18.0f, 0.5f);
        EXPECT_NEAR(peaks[0]->position[1], 16.0f, 0.2f);
        if (c.peaks == 2) {
            EXPECT_NEAR(peaks[1]->position[0], 22.0f, 0.5f);
            EXPECT_NEAR(peaks[1]->position[1], 16.0f, 0.2f);
            EXPECT_NEAR(peaks[1]->amplitude, c.weak, 0.25f * c.weak);
        }
    }
}

TEST_F(ElimTest, ShoulderWithAMaximumOfItsOwnIsJudgedByWhatTheFirstPeakLeftOfIt) {
    // The weaker line's maximum holds much of the strong one's flank; once the strong line is
    // taken, the weaker one must reach 0.75 of what is left at its maximum, not of its height
    // before. The residual threshold after the first pass (0.5 x the region's maximum) is above
    // it: it is found in the first pass or never.
    struct Case {
        float x, height, width;
    };
    const Case cases[] = {{23.0f, 25.0f, 2.0f}, {23.0f, 35.0f, 3.0f}, {24.0f, 25.0f, 3.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.height << " " << c.width);
        ClearEngine();
        GridSpec g({40, 32});
        AddLorentz(g, 18.0f, 16.0f, 100.0f, 4.0f, 3.0f);
        AddLorentz(g, c.x, 16.0f, c.height, c.width, 3.0f);
        auto regs = Segment(g, 1.0f, 2.0f);
        ASSERT_EQ(regs.size(), 1u);
        AppRegion *r = regs[0];
        auto cands = ElimFindCandidates(r, 3.0f, MinSize3, MaxSplit, 0.02f);
        ASSERT_EQ(cands.size(), 2u);
        EXPECT_FALSE(cands[1].active);
        EXPECT_GT(cands[1].max.value, 1.3f * c.height);
        AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
        EXPECT_EQ(AppElimAll(r, 3.0f, MinSize3, MaxSplit, 0.02f, 0.5f), 2);
        AppRegionPopState(r);
        auto peaks = Peaks(g.app());
        ASSERT_EQ(peaks.size(), 2u);
        EXPECT_NEAR(peaks[1]->position[0], c.x, 0.2f);
        EXPECT_NEAR(peaks[1]->position[1], 16.0f, 0.2f);
        EXPECT_NEAR(peaks[1]->amplitude, c.height, 0.1f * c.height);
    }
}

} // namespace

namespace {

TEST_F(ElimTest, RefusedCandidateKeepsTheWeakerOneHoldingItFromBecomingAPeak) {
    // A line that falls off a cliff on one side: mirrored about its centre it stays narrower
    // than 7 points at every level, so it is refused at its full height and is no longer valid.
    // A weaker line on its gentle side reaches the cliff's maximum at half its own height, and
    // is passed over with it.
    GridSpec g({40, 32});
    g.forEach([&](const int p[]) {
        const double dx = 20.0 - p[0], dy = p[1] - 16.0;
        const double cliff = p[0] <= 20 ? 100.0 * std::exp(-dx * dx / 32.0) : 0.0;
        const double ax = (p[0] - 10.0) / 1.5;
        g.values[g.Index(p)] =
            static_cast<float>((cliff + 40.0 / (1.0 + ax * ax)) * std::exp(-dy * dy / 8.0));
    });
    auto regs = Segment(g, 1.0f, 2.0f);
    ASSERT_EQ(regs.size(), 1u);
    AppRegion *r = regs[0];
    const int minSize[2] = {7, 3};
    auto cands = ElimFindCandidates(r, 3.0f, minSize, MaxSplit, 0.02f);
    ASSERT_EQ(cands.size(), 2u);
    EXPECT_EQ(cands[0].max.coord[0], 20);
    EXPECT_TRUE(cands[0].valid && cands[0].active);
    EXPECT_EQ(cands[1].max.coord[0], 10);
    EXPECT_TRUE(cands[1].valid);
    EXPECT_FALSE(cands[1].active);
    AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
    EXPECT_EQ(AppElimAll(r, 3.0f, minSize, MaxSplit, 0.02f, 0.5f), 0);
    AppRegionPopState(r);
    EXPECT_TRUE(Peaks(g.app()).empty());
}

} // namespace

namespace {

// Acceptance of a candidate: its amplitude must reach the largest of 0.75 x v, thr x sigma and
// the residual (the residual is shown by the shoulder test above), and the level is lowered only
// while the line stays as symmetric and well fitted as at the level before.
TEST_F(ElimTest, AcceptanceRules) {
    auto lorentz = [](double x, double p, double w) {
        const double a = 2.0 * (x - p) / w;
        return 1.0 / (1.0 + a * a);
    };
    auto streak = [](double u, double v) { return 100.0 * std::exp(-u * u / 32.0 - v * v / 2.0); };
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char *what;
        std::function<double(int, int)> value;
        float minLevel; // 0: between the amplitude and the height of the first run
        int peaks;
        int longestX; // largest sample count of the peak's shape along x, 0 for no limit
    };
    const Case cases[] = {
        {"isolated line",
         [&](int x, int y) { return 100.0 * lorentz(x, 20.3, 4) * lorentz(y, 16.2, 3); }, 3.0f, 1,
         0},
        // Valid (v above thr x sigma), but its amplitude stays below thr x sigma.
        {"isolated line, thr between amplitude and height",
         [&](int x, int y) { return 100.0 * lorentz(x, 20.3, 4) * lorentz(y, 16.2, 3); }, 0.0f, 0,
         0},
        {"streak along x", [&](int x, int y) { return streak(x - 20, y - 16); }, 3.0f, 1, 0},
        // No product of lineshapes reaches 0.75 of its height.
        {"streak along the diagonal",
         [&](int x, int y) { return streak((x - 20 + y - 16) / r2, (x - 20 - y + 16) / r2); }, 3.0f,
         0, 0},
        // A broad low hump on one flank: lowering stops where the line turns lopsided.
        {"line with a hump on its flank",
         [&](int x, int y) {
             return 100.0 * lorentz(x, 20, 4) * lorentz(y, 16, 3) +
                    15.0 * lorentz(x, 25, 6) * lorentz(y, 17, 6);
         },
         3.0f, 1, 9},
    };
    float amplitude = 0.0f, height = 0.0f; // of the isolated line
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearEngine();
        GridSpec g({40, 32});
        g.forEach(
            [&](const int p[]) { g.values[g.Index(p)] = static_cast<float>(c.value(p[0], p[1])); });
        auto regs = Segment(g, 1.0f, 2.0f);
        ASSERT_EQ(regs.size(), 1u);
        AppRegion *r = regs[0];
        const float minLevel = c.minLevel > 0.0f ? c.minLevel : 0.5f * (amplitude + height);
        if (c.minLevel == 0.0f) {
            ASSERT_LT(amplitude, height);
            auto cands = ElimFindCandidates(r, minLevel, MinSize3, MaxSplit, 0.02f);
            ASSERT_EQ(cands.size(), 1u);
            EXPECT_TRUE(cands[0].valid);
        }
        AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
        EXPECT_EQ(AppElimAll(r, minLevel, MinSize3, MaxSplit, 0.02f, 0.5f), c.peaks);
        AppRegionPopState(r);
        auto peaks = Peaks(g.app());
        ASSERT_EQ(static_cast<int>(peaks.size()), c.peaks);
        if (c.peaks == 0)
            continue;
        amplitude = peaks[0]->amplitude;
        height = r->maximum;
        if (c.longestX > 0) {
            EXPECT_LE(peaks[0]->shapes[0]->originalLen, c.longestX);
        } else {
            EXPECT_GE(peaks[0]->shapes[0]->originalLen, r->range.last[0] - r->range.first[0]);
        }
    }
}

} // namespace

namespace {

// Two lines 3.5 points apart along y merge into one maximum; a bump of noise size sits on the
// far flank of the weaker one, out of reach of any centre near its own maximum. The first peak
// takes the pair for one line and leaves part of the partner: the bump, now on the flank of
// that remainder, is no line, and the partner is met in the next pass.
TEST_F(ElimTest, BumpOnTheFlankOfWhatAPeakLeftIsNoPeak) {
    auto line = [](double x, double p, double w) {
        const double a = 2.0 * (x - p) / w;
        return 0.3 * std::exp(-std::log(2.0) * a * a) + 0.7 / (1.0 + a * a);
    };
    for (const float bumpX : {10.0f, 11.0f, 12.0f}) {
        SCOPED_TRACE(bumpX);
        ClearEngine();
        GridSpec g({40, 40});
        g.forEach([&](const int p[]) {
            const double dx = p[0] - bumpX, dy = p[1] - 19.0;
            g.values[g.Index(p)] =
                static_cast<float>(48.0 * line(p[0], 20.0, 5.1) * line(p[1], 16.0, 3.5) +
                                   45.0 * line(p[0], 20.2, 4.8) * line(p[1], 19.5, 5.4) +
                                   3.0 * std::exp(-0.5 * (dx * dx + dy * dy)));
        });
        auto regs = Segment(g, 1.0f, 2.0f);
        ASSERT_EQ(regs.size(), 1u);
        AppRegion *r = regs[0];
        auto cands = ElimFindCandidates(r, 3.0f, MinSize3, MaxSplit, 0.02f);
        ASSERT_EQ(cands.size(), 2u);
        EXPECT_EQ(cands[1].max.coord[0], static_cast<int>(bumpX));
        EXPECT_TRUE(cands[1].valid);
        EXPECT_FALSE(cands[1].active);
        AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
        EXPECT_EQ(AppElimAll(r, 3.0f, MinSize3, MaxSplit, 0.02f, 0.5f), 2);
        AppRegionPopState(r);
        for (const AppPeak *p : Peaks(g.app())) {
            EXPECT_NEAR(p->position[0], 20.0f, 0.5f);
            EXPECT_GT(p->position[1], 15.5f);
            EXPECT_LT(p->position[1], 20.5f);
        }
    }
}

} // namespace
