// Deconvolution on small noiseless in-memory spectra: the significance of a candidate's
// amplitude, the tails of large peaks next to a basin, a partner hidden under its neighbour, and
// clean peaks that must get none.
#include "engine/DeconvResidual.h"
#include "engine/Deconvol.h"
#include "engine/Elim.h"
#include "engine/Mask.h"
#include "engine/Peak.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"

#include "GridSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

void ClearEngine() {
    AppPeakRemoveAll(nullptr);
    while (AppShapeEntry *e = ListFirst(ShapeListGet()))
        AppRemoveShape(e);
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
}

const int MinSize[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
const float MaxSplit[APP_MAX_DIM] = {3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

double Lorentz(double x, double centre, double width) {
    const double a = 2.0 * (x - centre) / width;
    return 1.0 / (1.0 + a * a);
}

// Lorentz/Gauss mixture of unit height at offset u.
double LorGau(double u, double width, double lorentzFrac) {
    const double a = 2.0 * u / width;
    return lorentzFrac / (1.0 + a * a) + (1.0 - lorentzFrac) * std::exp(-std::log(2.0) * a * a);
}

struct Line {
    float x, y, amp, w;
};

class DeconvolFit : public testing::Test {
  protected:
    void SetUp() override { ClearEngine(); }
    void TearDown() override { ClearEngine(); }

    static void Add(GridSpec &g, const Line &l) {
        g.forEach([&](const int p[]) {
            g.values[g.Index(p)] +=
                static_cast<float>(l.amp * Lorentz(p[0], l.x, l.w) * Lorentz(p[1], l.y, l.w));
        });
    }

    // Segments without a noise estimate at level 1 (noise magnitude 1 everywhere), identifies
    // the peaks above identifyLevel and clusters the shapes.
    static std::vector<AppRegion *> Pick(GridSpec &g, float identifyLevel) {
        AppBox all;
        for (int i = 0; i < g.dim(); i++)
            all.last[i] = g.size(i) - 1;
        auto area = AppMaskPrepare(g.app());
        AppMaskBox(area.get(), all);
        AppSegment(g.app(), area.get(), nullptr, nullptr, 1.0f, 1.5f, MinSize);
        std::vector<AppRegion *> regs;
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
            regs.push_back(r);
        for (AppRegion *r : regs) {
            AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
            AppElimAll(r, identifyLevel, MinSize, MaxSplit, 0.02f, 0.5f);
            AppRegionPopState(r);
        }
        for (int d = 0; d < g.dim(); d++)
            AppClusterShapes(g.app(), d, 50, 0.02f, 0.2f);
        return regs;
    }

    static std::vector<AppPeak *> Peaks(const AppSpec *spec) {
        std::vector<AppPeak *> peaks;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            if (p->owner == spec)
                peaks.push_back(p);
        return peaks;
    }

    static const AppPeak *Near(const AppSpec *spec, float x, float y, float within) {
        for (const AppPeak *p : Peaks(spec))
            if (std::hypot(p->position[0] - x, p->position[1] - y) <= within)
                return p;
        return nullptr;
    }
};

DeconvModel Model(std::vector<int> point, std::vector<float> value, float err, float amp) {
    DeconvModel m;
    m.point = std::move(point);
    m.value = std::move(value);
    m.error.assign(m.value.size(), err);
    m.amplitude = amp;
    return m;
}

TEST(DeconvAmplitudeError, FollowsTheFisherMatrix) {
    const std::vector<float> noise = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    // Alone: noise / sqrt(sum m^2).
    const DeconvModel a = Model({0, 1, 2}, {0.5f, 1.0f, 0.5f}, 0.0f, 10.0f);
    EXPECT_NEAR(DeconvAmplitudeError({&a}, 0, noise), 2.0 / std::sqrt(1.5), 1e-6);
    // A neighbour sharing points makes the amplitude less certain; one apart leaves it alone.
    const DeconvModel b = Model({1, 2, 3}, {0.5f, 1.0f, 0.5f}, 0.0f, 10.0f);
    const DeconvModel far = Model({4}, {1.0f}, 0.0f, 10.0f);
    const double shared = DeconvAmplitudeError({&a, &b}, 0, noise);
    // F = [[1.5, 1], [1, 1.5]] / 4: (F^-1)_00 = 4 x 1.5 / 1.25.
    EXPECT_NEAR(shared, std::sqrt(4.0 * 1.5 / 1.25), 1e-6);
    EXPECT_NEAR(DeconvAmplitudeError({&a, &far}, 0, noise), 2.0 / std::sqrt(1.5), 1e-6);
    // The neighbour's model error adds to the point variance.
    const DeconvModel bErr = Model({1, 2, 3}, {0.5f, 1.0f, 0.5f}, 0.1f, 10.0f);
    EXPECT_GT(DeconvAmplitudeError({&a, &bErr}, 0, noise), shared);
    // The same model twice, or no model, determines nothing.
    EXPECT_EQ(DeconvAmplitudeError({&a, &a}, 0, noise), std::numeric_limits<double>::infinity());
    const DeconvModel none;
    EXPECT_EQ(DeconvAmplitudeError({&none}, 0, noise), std::numeric_limits<double>::infinity());
    // Points the noise list does not cover have no noise of their own: only the other models'
    // errors weigh them, here (10 x 0.2)² at points 5 to 7. F = [[2, 2], [2, 3]] / 4, so
    // (F^-1)_00 = 4 x 3 / 2.
    const DeconvModel beyond = Model({-1, 5, 6}, {1.0f, 1.0f, 1.0f}, 0.0f, 10.0f);
    EXPECT_EQ(DeconvAmplitudeError({&beyond}, 0, noise), std::numeric_limits<double>::infinity());
    const DeconvModel cover = Model({5, 6, 7}, {1.0f, 1.0f, 1.0f}, 0.2f, 10.0f);
    EXPECT_NEAR(DeconvAmplitudeError({&beyond, &cover}, 0, noise), std::sqrt(6.0), 1e-6);
    EXPECT_NEAR(DeconvAmplitudeError({&cover, &beyond}, 1, noise), std::sqrt(6.0), 1e-6);
}

// Peaks at (x1, y1) and (x2, y2) give the shapes of a candidate at (x1, y2), where a weak peak
// lies that elimination leaves alone. Its fit points are its region's members (value >= 1),
// where the point noise is 1: its amplitude over its standard error is amp x sqrt(sum m^2).
TEST_F(DeconvolFit, CandidateIsKeptOnlyWellAboveItsStandardError) {
    const float x1 = 20.3f, y1 = 20.4f, x2 = 70.2f, y2 = 70.1f, w = 4.0f;
    for (double ratio : {10.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << ratio << " standard errors");
        ClearEngine();
        double amp = 5.0;
        for (int it = 0; it < 20; it++) {
            double m2 = 0.0;
            for (int x = 1; x < 95; x++)
                for (int y = 1; y < 95; y++) {
                    const double m = Lorentz(x, x1, w) * Lorentz(y, y2, w);
                    if (amp * m >= 1.0)
                        m2 += m * m;
                }
            amp = ratio / std::sqrt(m2);
        }
        GridSpec g({96, 96});
        Add(g, {x1, y1, 200.0f, w});
        Add(g, {x2, y2, 200.0f, w});
        Add(g, {x1, y2, static_cast<float>(amp), w});
        auto regs = Pick(g, 20.0f);
        ASSERT_EQ(Peaks(g.app()).size(), 2u);
        ASSERT_EQ(Near(g.app(), x1, y2, 1.0f), nullptr);
        int added = 0;
        for (AppRegion *r : regs)
            added += AppDeconvol(r, 1.0f, 0.05f);
        if (ratio < DeconvMinSignificance) {
            EXPECT_EQ(added, 0);
            EXPECT_EQ(Near(g.app(), x1, y2, 1.0f), nullptr);
        } else {
            EXPECT_EQ(added, 1);
            EXPECT_NE(Near(g.app(), x1, y2, 0.5f), nullptr);
        }
    }
}

// A large peak and a small neighbour in one region; a third peak elsewhere gives a shape whose
// candidate lies in the neighbour's basin on the large peak's tail. The tail belongs to the
// large peak, held at its amplitude, so nothing new appears there.
TEST_F(DeconvolFit, TailOfALargePeakGivesItsNeighbourNoFalsePeak) {
    GridSpec g({80, 80});
    const Line big{30.2f, 30.3f, 500.0f, 4.0f}, small{42.1f, 30.3f, 40.0f, 4.0f};
    Add(g, big);
    Add(g, small);
    Add(g, {40.6f, 65.2f, 60.0f, 4.0f});
    auto regs = Pick(g, 3.0f);
    ASSERT_NE(Near(g.app(), big.x, big.y, 0.5f), nullptr);
    const size_t before = Peaks(g.app()).size();
    for (AppRegion *r : regs)
        AppDeconvol(r, 2.0f, 0.2f);
    for (const AppPeak *p : Peaks(g.app())) {
        SCOPED_TRACE(testing::Message() << p->position[0] << "," << p->position[1]);
        if (std::fabs(p->position[1] - big.y) < 3.0f) {
            const bool known =
                std::hypot(p->position[0] - big.x, p->position[1] - big.y) < 0.5f ||
                std::hypot(p->position[0] - small.x, p->position[1] - small.y) < 1.5f;
            EXPECT_TRUE(known);
        }
    }
    EXPECT_LE(Peaks(g.app()).size(), before + 1);
}

// Deterministic Gaussian noise of standard deviation sigma (Box-Muller on a fixed generator).
void AddNoise(GridSpec &g, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    const double two = std::ldexp(1.0, 32);
    g.forEach([&](const int p[]) {
        const double u1 = (rng() + 1.0) / (two + 1.0), u2 = rng() / two;
        g.values[g.Index(p)] += static_cast<float>(sigma * std::sqrt(-2.0 * std::log(u1)) *
                                                   std::cos(6.283185307179586 * u2));
    });
}

// A partner 0.7 linewidths from a stronger peak makes one maximum: elimination takes the two
// for one peak, no shape of the partner exists, so only a peak fitted to the residual finds it.
TEST_F(DeconvolFit, HiddenPartnerIsFoundFromTheResidual) {
    const float w = 4.0f;
    const Line big{30.3f, 30.4f, 400.0f, w}, partner{30.3f + 0.7f * w, 30.4f, 150.0f, w};
    for (double sigma : {0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << "noise " << sigma);
        ClearEngine();
        GridSpec g({64, 64});
        Add(g, big);
        Add(g, partner);
        AddNoise(g, sigma, 5);
        auto regs = Pick(g, 3.0f);
        ASSERT_EQ(Near(g.app(), partner.x, partner.y, 1.0f), nullptr);
        const size_t before = Peaks(g.app()).size();
        int added = 0;
        for (AppRegion *r : regs)
            added += AppDeconvol(r, 2.0f, 0.2f);
        const AppPeak *found = Near(g.app(), partner.x, partner.y, 1.0f);
        ASSERT_NE(found, nullptr);
        EXPECT_NEAR(found->amplitude, partner.amp, 0.2 * partner.amp);
        EXPECT_GE(found->quality, 0.0f);
        EXPECT_LE(found->quality, 1.0f);
        // Counted as deconvolved, with shapes of its own that know the peak.
        EXPECT_EQ(static_cast<size_t>(added), Peaks(g.app()).size() - before);
        for (int d = 0; d < 2; d++) {
            ASSERT_NE(found->shapes[d], nullptr);
            EXPECT_NEAR(found->shapes[d]->position, found->position[d], 1e-4);
            EXPECT_TRUE(AppShapeHasRef(found->shapes[d], &found->shapes[d]));
        }
    }
}

// Two equal peaks 0.9 linewidths apart make two maxima with a shallow dip between them;
// elimination lists them as one symmetric peak in the middle, whose shapes took in both. The
// peak is split in two lines over both maxima, and each line lands on its own peak.
TEST_F(DeconvolFit, PeakBetweenTwoMaximaBecomesBothPeaks) {
    const float w = 5.0f;
    const Line left{30.3f, 30.4f, 200.0f, w}, right{30.3f + 0.9f * w, 30.4f, 200.0f, w};
    GridSpec g({64, 64});
    Add(g, left);
    Add(g, right);
    AddNoise(g, 1.0, 5);
    auto regs = Pick(g, 3.0f);
    // What elimination makes of the pair: one peak between the two.
    ASSERT_EQ(Peaks(g.app()).size(), 1u);
    ASSERT_EQ(Near(g.app(), left.x, left.y, 1.5f), nullptr);
    ASSERT_EQ(Near(g.app(), right.x, right.y, 1.5f), nullptr);
    int added = 0;
    for (AppRegion *r : regs)
        added += AppDeconvol(r, 2.0f, 0.2f);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(Peaks(g.app()).size(), 2u);
    for (const Line &l : {left, right}) {
        const AppPeak *p = Near(g.app(), l.x, l.y, 0.5f);
        ASSERT_NE(p, nullptr) << "no peak at " << l.x;
        EXPECT_NEAR(p->amplitude, l.amp, 0.25 * l.amp);
    }
}

// Clean isolated peaks of every mixture and height leave nothing in the residual that the
// search for hidden peaks would take for a peak.
TEST_F(DeconvolFit, CleanIsolatedPeaksGetNoHiddenPartner) {
    struct Case {
        double gauss, amp, sigma;
    };
    // Noise well below the segmentation level (1), so that elimination picks the peak alone.
    for (const Case c : {Case{0.0, 8.0, 0.25}, Case{0.0, 3000.0, 0.25}, Case{1.0, 300.0, 0.25},
                         Case{0.5, 3000.0, 0.25}, Case{0.5, 500.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "gauss " << c.gauss << " amp " << c.amp);
        ClearEngine();
        GridSpec g({64, 64});
        const double x0 = 30.3, y0 = 31.6, wx = 4.0, wy = 3.0;
        g.forEach([&](const int p[]) {
            g.values[g.Index(p)] +=
                static_cast<float>(c.amp * LorGau(p[0] - x0, wx, 1.0 - c.gauss) *
                                   LorGau(p[1] - y0, wy, 1.0 - c.gauss));
        });
        AddNoise(g, c.sigma, 11);
        auto regs = Pick(g, 3.0f);
        const size_t before = Peaks(g.app()).size();
        ASSERT_GE(before, 1u);
        int added = 0;
        for (AppRegion *r : regs)
            added += AppDeconvol(r, 2.0f, 0.2f);
        EXPECT_EQ(added, 0);
        EXPECT_EQ(Peaks(g.app()).size(), before);
    }
}

// The line test of a peak beside a strong neighbour, on one dimension with unit noise: the
// neighbour's model is a narrower, more Gaussian line than the data's. The excess in its tails
// goes once the neighbour's line may adjust; a real second peak stays.
TEST(DeconvLineRatio, TellsANeighboursLineErrorFromAPeak) {
    AppRegion region;
    region.dim = 1;
    region.box.first[0] = 0;
    region.box.last[0] = 59;
    AppShape shape;
    shape.dimNo = 1;
    shape.position = 30.0f;
    shape.width = 5.0f;
    shape.lorentzFrac = 0.3f;
    shape.gaussFrac = 0.7f;
    shape.amplitude = 1.0f;
    DeconvBasin basin;
    basin.region = &region;
    DeconvModel neighbour;
    neighbour.amplitude = 1000.0f;
    for (int x = 0; x < 60; x++) {
        basin.index.push_back(x);
        basin.noise.push_back(1.0f);
        neighbour.point.push_back(x);
        neighbour.value.push_back(static_cast<float>(LorGau(x - 30.0, 5.0, 0.3)));
        neighbour.error.push_back(0.0f);
    }
    basin.models = {neighbour};
    basin.shapes = {{&shape}};
    DeconvLine flank;
    flank.position[0] = 35.0;
    flank.width[0] = 4.0;
    flank.frac[0] = 0.5;

    // The data: a wider Lorentzian than the model says.
    for (int x = 0; x < 60; x++)
        basin.value.push_back(static_cast<float>(1000.0 * LorGau(x - 30.0, 6.0, 1.0)));
    flank.amplitude = basin.value[35] - 1000.0 * neighbour.value[35];
    EXPECT_LT(DeconvLineRatio(basin, 1, flank), DeconvMinSignificance);

    // The data: the neighbour as modelled and a peak of 100 on its flank.
    for (int x = 0; x < 60; x++)
        basin.value[x] = static_cast<float>(1000.0 * LorGau(x - 30.0, 5.0, 0.3) +
                                            100.0 * LorGau(x - 35.5, 4.0, 0.5));
    flank.amplitude = 100.0;
    DeconvLine fitted;
    EXPECT_GT(DeconvLineRatio(basin, 1, flank, &fitted), DeconvMinSignificance);
    EXPECT_NEAR(fitted.position[0], 35.5, 0.2);
    EXPECT_NEAR(fitted.amplitude, 100.0, 10.0);
}

} // namespace

// The bound from part of a model never lies below the score, whatever the residual: random
// models (some values negative), residuals from anti-correlated to nearly the model itself,
// cores from nothing to the whole model, and the least squared model that the rest may be.
// With the whole model as core it is the plain correlation; with most of the mass in a core
// that the residual does not follow it is low enough to pass the candidate over.
TEST(DeconvScoreBound, NeverBelowTheScoreAndTightWhereTheCoreHoldsTheMass) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const size_t nPts = 60;
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        DeconvModel m;
        for (size_t i = 0; i < nPts; i++)
            if (uni(rng) < 0.6) {
                m.point.push_back(static_cast<int>(i));
                const double v = uni(rng) < 0.1 ? -0.2 * uni(rng) : uni(rng);
                m.value.push_back(static_cast<float>(v));
                m.error.push_back(static_cast<float>(0.1 * std::fabs(v)));
            }
        const double follow = 4.0 * uni(rng) - 1.0, noise = 0.05 + uni(rng);
        std::vector<double> r(nPts), s(nPts, noise);
        for (size_t i = 0; i < nPts; i++)
            r[i] = noise * (2.0 * uni(rng) - 1.0);
        for (size_t t = 0; t < m.point.size(); t++)
            r[m.point[t]] += follow * m.value[t];
        std::vector<size_t> core;
        double inside = 0.0, rest = 0.0;
        const double share = trial % 4 == 0 ? 1.0 : uni(rng);
        for (size_t t = 0; t < m.point.size(); t++) {
            const double sq = static_cast<double>(m.value[t]) * m.value[t];
            inside += sq;
            if (uni(rng) < share)
                core.push_back(t);
            else
                rest += sq;
        }
        const double outside = trial % 3 == 0 ? 0.0 : 2.0 * uni(rng) * inside;
        const double score = DeconvScore(m, outside, r, s);
        const double bound = DeconvScoreBound(m, core, rest, inside + outside, r, s);
        EXPECT_GE(bound, score);
        if (core.size() == m.point.size()) {
            // Then it is the correlation of residual and model (0 when they run apart), up to
            // the margin left for rounding.
            double rm = 0.0, rr = 0.0;
            for (size_t t = 0; t < m.point.size(); t++)
                if (m.value[t] != 0.0f) {
                    rm += r[m.point[t]] * m.value[t];
                    rr += r[m.point[t]] * r[m.point[t]];
                }
            EXPECT_NEAR(bound, std::max(rm, 0.0) / std::sqrt(rr * (inside + outside)), 1.5e-3);
        }
    }
    // Most of the mass in a core where the residual runs against the model.
    const DeconvModel peak = Model({0, 1, 2, 3, 4}, {0.1f, 0.5f, 1.0f, 0.5f, 0.1f}, 0.0f, 0.0f);
    const std::vector<double> r = {0.3, -0.5, -1.0, -0.5, 0.3}, s(5, 0.1);
    const double rest = 0.02, total = 1.5 + 0.02;
    EXPECT_LT(DeconvScoreBound(peak, {1, 2, 3}, rest, total, r, s), 0.2);
    EXPECT_LT(DeconvScore(peak, 0.0, r, s), 0.0);
    // The whole model as core: the correlation of residual and model.
    const std::vector<double> same = {0.1, 0.5, 1.0, 0.5, 0.1};
    EXPECT_NEAR(DeconvScoreBound(peak, {0, 1, 2, 3, 4}, 0.0, total, same, s), 1.0, 1e-5);
}
