// Deconvolution on small in-memory spectra whose lineshapes are made by hand: the edge cases of
// candidate selection (match threshold, basin merging, regions and basins that cannot hold a
// peak, existing peaks, the amplitude floor).
#include "engine/Deconvol.h"

#include "engine/Mask.h"
#include "engine/Peak.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"

#include "EngineReset.h"
#include "GridSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

float Lorentz(float x, float pos, float width) {
    const float a = 2.0f * (x - pos) / width;
    return 1.0f / (1.0f + a * a);
}

// A Lorentzian line of one dimension sampled over all of it, largest sample 1, with errors of
// a hundredth of each sample.
AppShape LorentzShape(int dimNo, int dim, float pos, float width, int size) {
    AppShape s;
    s.dimNo = dimNo;
    s.dim = dim;
    s.start = 0;
    s.len = s.originalLen = size;
    float top = 0.0f;
    for (int k = 0; k < size; k++)
        top = std::max(top, Lorentz(static_cast<float>(k), pos, width));
    for (int k = 0; k < size; k++) {
        const float v = Lorentz(static_cast<float>(k), pos, width) / top;
        s.values.push_back(v);
        s.errors.push_back(0.01f * v);
    }
    s.position = pos;
    s.positionErr = 0.01f;
    s.amplitude = 1.0f / top;
    s.width = width;
    s.gaussFrac = 0.0f;
    s.lorentzFrac = 1.0f;
    return s;
}

class DeconvolEdge : public testing::Test {
  protected:
    void SetUp() override { ClearEngine(); }
    void TearDown() override { ClearEngine(); }

    // A shape of the spectrum along dimension d.
    AppShapeEntry *Shape(int d, float pos, float width = 3.0f) {
        AppShape s = LorentzShape(g.dim(), d, pos, width, g.size(d));
        return AppAddShape(g.app(), &s);
    }
    // Adds amp times the product of the shapes' samples to the spectrum.
    void AddLine(const AppShape *x, const AppShape *y, float amp) {
        g.forEach([&](const int p[]) {
            g.values[g.Index(p)] += amp * x->values[p[0] - x->start] * y->values[p[1] - y->start];
        });
    }
    // Segments the whole grid without a noise estimate: noise magnitude 1, level 1.
    std::vector<AppRegion *> Segment() {
        AppBox all = MakeBox({0, 0}, {g.size(0) - 1, g.size(1) - 1});
        auto area = AppMaskPrepare(g.app());
        AppMaskBox(area.get(), all);
        const int minSize[2] = {3, 3};
        AppSegment(g.app(), area.get(), nullptr, nullptr, 1.0f, 2.0f, minSize);
        std::vector<AppRegion *> regs;
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
            regs.push_back(r);
        return regs;
    }
    std::vector<AppPeak *> Peaks() {
        std::vector<AppPeak *> peaks;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            peaks.push_back(p);
        return peaks;
    }
    AppPeak *AddPeak(AppShapeEntry *x, AppShapeEntry *y, float amp) {
        AppPeak tmpl;
        tmpl.position[0] = x->position;
        tmpl.position[1] = y->position;
        tmpl.shapes[0] = x;
        tmpl.shapes[1] = y;
        tmpl.amplitude = amp;
        return AppAddPeak(g.app(), tmpl);
    }

    GridSpec g{{40, 32}};
};

TEST_F(DeconvolEdge, ScoreAtMinMatchIsAcceptedWithQualityZero) {
    AppShapeEntry *x = Shape(0, 20.3f), *y = Shape(1, 15.6f);
    AddLine(x, y, 100.0f);
    auto regs = Segment();
    ASSERT_EQ(regs.size(), 1u);
    // The largest Min. Match that still accepts the line is its score. Counted are the peaks
    // made of the candidate's shapes: where no candidate is accepted, the residual's peak is
    // fitted with shapes of its own.
    auto run = [&](float minMatch) {
        AppPeakRemoveAll(nullptr);
        for (AppShapeEntry *e = ListFirst(ShapeListGet()); e;) {
            AppShapeEntry *next = ListNext(ShapeListGet(), e);
            if (e != x && e != y)
                AppRemoveShape(e);
            e = next;
        }
        AppDeconvol(regs[0], 2.0f, minMatch);
        int made = 0;
        for (const AppPeak *p : Peaks())
            made += p->shapes[0] == x && p->shapes[1] == y;
        return made;
    };
    ASSERT_EQ(run(0.2f), 1);
    const float q = Peaks()[0]->quality;
    EXPECT_GT(q, 0.0f);
    EXPECT_LT(q, 1.0f);
    float lo = 0.2f, hi = 1.0f;
    ASSERT_EQ(run(hi), 0);
    // Down to neighbouring floats.
    for (float mid = lo + (hi - lo) / 2; mid > lo && mid < hi; mid = lo + (hi - lo) / 2)
        (run(mid) == 1 ? lo : hi) = mid;
    ASSERT_EQ(run(lo), 1);
    EXPECT_GE(Peaks()[0]->quality, 0.0f);
    EXPECT_LT(Peaks()[0]->quality, 1e-6f);
    EXPECT_EQ(run(hi), 0);
    // The score agrees with the quality at 0.2: q = (score - 0.2) / 0.8.
    EXPECT_NEAR(lo, 0.2f + 0.8f * q, 1e-5f);
}

TEST_F(DeconvolEdge, CandidatesOutsideTheMembersAddNothing) {
    // A ring of intensity whose centre is no member: the only candidate lies in the hole.
    g.forEach([&](const int p[]) {
        const double r = std::hypot(p[0] - 20.0, p[1] - 16.0);
        g.values[g.Index(p)] = static_cast<float>(60.0 * std::exp(-(r - 9.0) * (r - 9.0) / 2.0));
    });
    Shape(0, 20.0f, 14.0f);
    Shape(1, 16.0f, 14.0f);
    auto regs = Segment();
    ASSERT_EQ(regs.size(), 1u);
    const int centre[2] = {20, 16};
    ASSERT_EQ(AppRegionIsInside(regs[0], centre), 0);
    EXPECT_EQ(AppDeconvol(regs[0], 2.0f, 0.2f), 0);
    EXPECT_TRUE(Peaks().empty());
}

TEST_F(DeconvolEdge, BasinWithoutPositiveValuesAddsNothing) {
    AppShapeEntry *x = Shape(0, 20.3f), *y = Shape(1, 15.6f);
    AddLine(x, y, 100.0f);
    auto regs = Segment();
    ASSERT_EQ(regs.size(), 1u);
    AppRegion *r = regs[0];
    const auto members = r->members;
    for (float &v : r->values)
        v = -std::fabs(v);
    EXPECT_EQ(AppDeconvol(r, 2.0f, 0.2f), 0);
    EXPECT_TRUE(Peaks().empty());
    // Nothing was completed or left changed.
    EXPECT_EQ(x->len, g.size(0));
    EXPECT_EQ(x->start, 0);
    EXPECT_EQ(r->members, members);
    EXPECT_TRUE(r->states.empty());
    for (float &v : r->values)
        v = 0.0f;
    EXPECT_EQ(AppDeconvol(r, 2.0f, 0.2f), 0);
    EXPECT_TRUE(Peaks().empty());
}

TEST_F(DeconvolEdge, ExistingPeakIsNotAddedAgainButTakesPartInTheFit) {
    // A strong line and a weaker one on its flank; the strong one may already be a peak.
    AppShapeEntry *xs = Shape(0, 18.2f), *xw = Shape(0, 22.4f), *y = Shape(1, 15.6f);
    AddLine(xs, y, 100.0f);
    AddLine(xw, y, 40.0f);
    auto regs = Segment();
    ASSERT_EQ(regs.size(), 1u);
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "strong line is a peak" : "no peaks yet");
        AppPeakRemoveAll(nullptr);
        AppPeak *strong = existing ? AddPeak(xs, y, 1.0f) : nullptr;
        const int added = AppDeconvol(regs[0], 2.0f, 0.2f);
        std::vector<AppPeak *> found;
        for (AppPeak *p : Peaks())
            if (p != strong)
                found.push_back(p);
        ASSERT_EQ(added, existing ? 1 : 2);
        ASSERT_EQ(static_cast<int>(found.size()), added);
        const AppPeak *weak = found.back();
        EXPECT_EQ(weak->shapes[0], xw);
        EXPECT_EQ(weak->shapes[1], y);
        // Fitted with the strong line's model beside it, whether found now or before.
        EXPECT_NEAR(weak->amplitude, 40.0f, 2.0f);
        if (!existing) {
            EXPECT_EQ(found[0]->shapes[0], xs);
            EXPECT_NEAR(found[0]->amplitude, 100.0f, 3.0f);
        }
        for (const AppPeak *p : found)
            for (int d = 0; d < 2; d++)
                EXPECT_TRUE(AppShapeHasRef(p->shapes[d], &p->shapes[d]));
    }
}

TEST_F(DeconvolEdge, AcceptedPeaksAtOrBelowTheAmplitudeFloorAreDropped) {
    AppShapeEntry *x = Shape(0, 20.0f), *y = Shape(1, 16.0f);
    AddLine(x, y, 50.0f);
    auto regs = Segment();
    ASSERT_EQ(regs.size(), 1u);
    // minAmp = Min. Level x level (1) x noise (1). Up to 51 the data support a peak of minAmp
    // everywhere (value + noise >= minAmp x model), so the candidate is kept and accepted; the
    // fitted amplitude of 50 then decides.
    struct Case {
        float minLevel;
        int peaks;
    };
    for (const Case c :
         {Case{2.0f, 1}, Case{49.0f, 1}, Case{50.5f, 0}, Case{50.9f, 0}, Case{60.0f, 0}}) {
        AppPeakRemoveAll(nullptr);
        const int made = AppDeconvol(regs[0], c.minLevel, 0.2f);
        EXPECT_EQ(made, c.peaks) << c.minLevel;
        if (made == 1 && c.peaks == 1) {
            EXPECT_NEAR(Peaks()[0]->amplitude, 50.0f, 0.5f);
        }
    }
}

} // namespace

namespace {

TEST_F(DeconvolEdge, AdjacentBasinsMergeUpToFiftyCandidates) {
    // Two lines on one row, the stronger at x = 26, each the maximum of its own basin. The
    // candidates of a basin are its lineshapes along x times ten along y; all but the lines'
    // own stand where the data cannot hold a peak of the Min. Level (30) and are screened out
    // after they were counted.
    struct Case {
        int xPerBasin[2]; // strong, weak
        bool merged;
    };
    for (const Case c : {Case{{3, 3}, false}, Case{{2, 3}, true}, Case{{2, 2}, true}}) {
        SCOPED_TRACE(testing::Message() << c.xPerBasin[0] * 10 << " and " << c.xPerBasin[1] * 10);
        ClearEngine();
        g.values.assign(g.values.size(), 0.0f);
        // The weak line's shape comes first, so its candidate has the lower number.
        AppShapeEntry *xw = Shape(0, 20.0f), *xs = Shape(0, 26.0f), *y = Shape(1, 16.0f);
        for (float dy : {2.6f, 3.0f, 3.2f, 3.5f, 4.0f, -2.6f, -3.0f, -3.5f, -4.0f})
            Shape(1, 16.0f + dy);
        const float strongSide[] = {28.6f, 29.4f}, weakSide[] = {17.4f, 16.6f};
        for (int k = 1; k < c.xPerBasin[0]; k++)
            Shape(0, strongSide[k - 1]);
        for (int k = 1; k < c.xPerBasin[1]; k++)
            Shape(0, weakSide[k - 1]);
        AddLine(xs, y, 100.0f);
        AddLine(xw, y, 60.0f);
        auto regs = Segment();
        ASSERT_EQ(regs.size(), 1u);
        ASSERT_EQ(regs[0]->maxima.size(), 2u);
        EXPECT_EQ(AppDeconvol(regs[0], 30.0f, 0.2f), 2);
        auto peaks = Peaks();
        ASSERT_EQ(peaks.size(), 2u);
        // One basin adds its peaks in candidate order; separate basins strongest first.
        EXPECT_EQ(peaks[0]->shapes[0], c.merged ? xw : xs);
        EXPECT_EQ(peaks[1]->shapes[0], c.merged ? xs : xw);
        const AppPeak *weak = peaks[c.merged ? 0 : 1], *strong = peaks[c.merged ? 1 : 0];
        if (c.merged) {
            // Fitted together, each line keeps its own height.
            EXPECT_NEAR(weak->amplitude, 60.0f, 0.5f);
            EXPECT_NEAR(strong->amplitude, 100.0f, 0.5f);
        } else {
            // Fitted alone, the line found first is held under the other basin, so neither
            // takes up the other's tail.
            EXPECT_NEAR(weak->amplitude, 60.0f, 3.0f);
            EXPECT_GT(strong->amplitude, 95.0f);
        }
    }
}

} // namespace

namespace {

// The support test on a 3D line: one point of the data below what a peak of the Min. Level
// needs there (value + noise < minimum x model) removes the candidate wherever it lies in the
// line's extent, off the centre's row and plane too, while a dip that the model allows there
// leaves it. The large extents of 3D lines are walked by slabs, so a wrong slab bound would
// miss the one point.
TEST(DeconvolSupport, OnePointBelowTheMinimumPeakRemovesTheCandidate) {
    constexpr float Amp = 50.0f, MinLevel = 20.0f, Dip = 3.0f;
    const float pos[3] = {11.3f, 9.6f, 7.4f};
    struct Case {
        int off[3]; // of the dip from the rounded centre
    };
    int outcomes[2] = {0, 0};
    for (const Case c : {Case{{2, 0, 0}}, Case{{0, -2, 0}}, Case{{0, 0, 2}}, Case{{1, 1, -1}},
                         Case{{-2, 1, 1}}, Case{{4, 3, 0}}, Case{{-5, 0, 4}}, Case{{0, 6, -5}}}) {
        ClearEngine();
        GridSpec g({24, 20, 16});
        AppShapeEntry *s[3];
        for (int d = 0; d < 3; d++) {
            AppShape shape = LorentzShape(3, d, pos[d], 3.0f, g.size(d));
            s[d] = AppAddShape(g.app(), &shape);
        }
        g.forEach([&](const int p[]) {
            g.values[g.Index(p)] =
                Amp * s[0]->values[p[0]] * s[1]->values[p[1]] * s[2]->values[p[2]];
        });
        int q[3];
        float prod = 1.0f;
        for (int d = 0; d < 3; d++) {
            q[d] = static_cast<int>(std::lround(pos[d])) + c.off[d];
            prod *= s[d]->values[q[d]];
        }
        g.values[g.Index(q)] = Dip;
        const bool supported = Dip + 1.0f >= MinLevel * prod;
        outcomes[supported]++;
        SCOPED_TRACE(testing::Message()
                     << "dip at " << q[0] << "," << q[1] << "," << q[2] << ", model " << prod);

        AppBox all = MakeBox({0, 0, 0}, {g.size(0) - 1, g.size(1) - 1, g.size(2) - 1});
        auto area = AppMaskPrepare(g.app());
        AppMaskBox(area.get(), all);
        const int minSize[3] = {3, 3, 3};
        AppSegment(g.app(), area.get(), nullptr, nullptr, 1.0f, 2.0f, minSize);
        AppRegion *r = ListFirst(RegListGet());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(ListNext(RegListGet(), r), nullptr);
        EXPECT_EQ(AppDeconvol(r, MinLevel, 0.2f), supported ? 1 : 0);
    }
    // Both sides of the test are seen.
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
}

} // namespace
