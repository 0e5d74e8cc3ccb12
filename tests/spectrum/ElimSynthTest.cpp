// Elimination, clustering, deconvolution and mirror partners on synthetic spectra read through
// the Vesk format.
#include "engine/Deconvol.h"
#include "engine/Elim.h"
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/PeakSymm.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include "SpecTestUtil.h"
#include "tests/engine/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// MinSize goes to both AppSegment and AppElimAll, MaxSplit only to AppElimAll.
const int MinSize[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
const float MaxSplit[APP_MAX_DIM] = {3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Regions and peaks live in the engine's global lists, so ClearEngine runs before and after each
// test; the fixture holds the open spectrum and its noise estimate.
class ElimSynth : public testing::Test {
  protected:
    void SetUp() override { ClearEngine(); }
    // Also called by hand between the cases of one test, so it clears the lists, closes the
    // spectrum and destroys the noise estimate that the previous case left.
    void TearDown() override {
        ClearEngine();
        if (spec)
            SpecIOVeskClose(spec);
        AppNoiseDestroy(std::move(noise));
    }

    // A 128 x 128 spectrum in 16-point blocks with noise 1, seed 11 and no peaks; each test adds
    // its own.
    static SynthSpec Base() {
        SynthSpec s;
        s.dim = 2;
        s.sizes[0] = s.sizes[1] = 128;
        s.smx[0] = s.smx[1] = 16;
        s.shift0[0] = s.shift0[1] = 10.0f;
        s.sweep[0] = s.sweep[1] = 10.0f;
        s.noise = 1.0f;
        s.seed = 11;
        return s;
    }

    // Writes, opens, estimates the noise and segments the whole spectrum.
    std::vector<AppRegion *> Segment(const SynthSpec &s) {
        std::string path = dir.file("synth.param"), error;
        if (SynthWrite(s, SYNTH_VESK16, path, false, &error) != 0) {
            ADD_FAILURE() << error;
            return {};
        }
        spec = SpecIOVeskOpen(path);
        if (spec == nullptr) {
            ADD_FAILURE() << "cannot open " << path;
            return {};
        }
        AppBox all;
        for (int i = 0; i < s.dim; i++)
            all.last[i] = s.sizes[i] - 1;
        // Noise is estimated over the whole spectrum and the mask covers all of it, so
        // segmentation at thresholds 3 and 5 sees every point; regions come back in list order. An
        // empty result marks a failure already reported.
        noise = AppNoisePrepare(spec, all);
        auto area = AppMaskPrepare(spec);
        AppMaskBox(area.get(), all);
        AppSegment(spec, area.get(), nullptr, noise.get(), 3.0f, 5.0f, MinSize);
        std::vector<AppRegion *> regs;
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
            regs.push_back(r);
        return regs;
    }

    // Elimination of each region runs between a push and a pop of its values and maxima state, one
    // pair per region.
    void Identify(const std::vector<AppRegion *> &regs) {
        for (AppRegion *r : regs) {
            AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
            AppElimAll(r, 3.0f, MinSize, MaxSplit, 0.02f, 0.5f);
            AppRegionPopState(r);
        }
    }

    // Only peaks owned by the open spectrum count; the global list may hold others.
    std::vector<AppPeak *> Peaks() const {
        std::vector<AppPeak *> peaks;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            if (p->owner == spec)
                peaks.push_back(p);
        return peaks;
    }

    // Returns the first peak within a Euclidean distance of within points of (x, y), or null.
    const AppPeak *Near(float x, float y, float within) const {
        for (const AppPeak *p : Peaks())
            if (std::hypot(p->position[0] - x, p->position[1] - y) <= within)
                return p;
        return nullptr;
    }

    TempDir dir;
    AppSpec *spec = nullptr;
    std::unique_ptr<AppNoise> noise;
};

TEST_F(ElimSynth, OverlappingPairIsResolved) {
    struct Case {
        float w, gauss, ratio;
        int along;
    };
    // b sits 1.5 widths from a along dimension along, at ratio times a's amplitude: in the second
    // case 6 points further in dimension 1, at 40.3 + 6 = 46.3, with amplitude 120.
    const Case cases[] = {{3.0f, 0.0f, 1.0f, 0}, {4.0f, 0.5f, 0.6f, 1}, {3.0f, 1.0f, 0.8f, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.w << " gauss " << c.gauss << " ratio "
                                        << c.ratio << " along " << c.along);
        TearDown();
        SynthSpec s = Base();
        SynthPeak a;
        a.pos[0] = 60.2f;
        a.pos[1] = 40.3f;
        a.width[0] = a.width[1] = c.w;
        a.amp = 200.0f;
        a.gauss = c.gauss;
        SynthPeak b = a;
        b.pos[c.along] += 1.5f * c.w;
        b.amp = 200.0f * c.ratio;
        s.peaks = {a, b};
        auto regs = Segment(s);
        ASSERT_EQ(regs.size(), 1u);
        Identify(regs);
        // Only when elimination missed one of the two are lineshapes clustered along both
        // dimensions and the single region deconvolved; either way both peaks must be found within
        // 1 point, with at most 3 peaks in all.
        if (!Near(b.pos[0], b.pos[1], 1.0f) || !Near(a.pos[0], a.pos[1], 1.0f)) {
            for (int d = 0; d < 2; d++)
                AppClusterShapes(spec, d, 50, 0.02f, 0.2f);
            AppDeconvol(regs[0], 2.0f, 0.2f);
        }
        EXPECT_NE(Near(a.pos[0], a.pos[1], 1.0f), nullptr);
        EXPECT_NE(Near(b.pos[0], b.pos[1], 1.0f), nullptr);
        EXPECT_LE(Peaks().size(), 3u);
    }
}

TEST_F(ElimSynth, DeconvolutionDoesNotAddAnExistingPeakAgain) {
    SynthSpec s = Base();
    SynthPeak a;
    a.pos[0] = 50.4f;
    a.pos[1] = 70.1f;
    a.width[0] = 4.0f;
    a.width[1] = 3.0f;
    a.amp = 150.0f;
    a.gauss = 0.7f;
    s.peaks = {a};
    auto regs = Segment(s);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(AppDeconvol(regs[0], 2.0f, 0.2f), 0); // no shapes yet
    Identify(regs);
    ASSERT_EQ(Peaks().size(), 1u);
    // The region's values are copied so the check below can show that deconvolution leaves them
    // unchanged once the peak is known, and that no second peak lands within 0.5 points of it.
    const std::vector<float> values = regs[0]->values;
    AppDeconvol(regs[0], 2.0f, 0.2f);
    EXPECT_EQ(regs[0]->values, values);
    const AppPeak *p = Near(a.pos[0], a.pos[1], 0.5f);
    ASSERT_NE(p, nullptr);
    for (const AppPeak *q : Peaks())
        if (q != p) {
            EXPECT_GT(std::hypot(q->position[0] - p->position[0], q->position[1] - p->position[1]),
                      0.5f);
        }
}

TEST_F(ElimSynth, CrossPeakPairsFindTheirPartners) {
    SynthSpec s = Base();
    // Each row is x, y and amplitude; both (x, y) and (y, x) are added, giving six mirrored peaks
    // and, with the lone one, seven that elimination must all find.
    const float pairs[][3] = {
        {30.3f, 90.2f, 120.0f}, {45.1f, 100.4f, 80.0f}, {20.6f, 70.0f, 60.0f}};
    for (const auto &p : pairs)
        for (int flip = 0; flip < 2; flip++) {
            SynthPeak k;
            k.pos[0] = flip ? p[1] : p[0];
            k.pos[1] = flip ? p[0] : p[1];
            k.width[0] = k.width[1] = 3.5f;
            k.amp = p[2];
            k.gauss = 0.3f;
            s.peaks.push_back(k);
        }
    SynthPeak lone; // no partner across the diagonal
    lone.pos[0] = 100.0f;
    lone.pos[1] = 20.0f;
    lone.width[0] = lone.width[1] = 3.5f;
    lone.amp = 100.0f;
    s.peaks.push_back(lone);
    auto regs = Segment(s);
    Identify(regs);
    auto peaks = Peaks();
    ASSERT_EQ(peaks.size(), s.peaks.size());
    // Qualities before symmetrizing, index-aligned with peaks, so each can be compared afterwards.
    std::vector<float> before;
    for (const AppPeak *p : peaks)
        before.push_back(p->quality);

    AppPeakSetSymmetric(spec, "ppm", 0, 1);
    // Partners within a few hundredths of a point: 0.05 ppm is 0.64 points.
    AppPeakSymmetrize(spec, "ppm", 0, 1, 0.05f, noise.get(), 1.0f);
    for (size_t i = 0; i < peaks.size(); i++) {
        const AppPeak *p = peaks[i];
        // Every peak gets a partner, the lone one included, whose partner lies more than 0.05
        // away.
        ASSERT_NE(p->partner, nullptr);
        SCOPED_TRACE(testing::Message() << p->position[0] << "," << p->position[1]);
        if (std::hypot(p->position[0] - 100.0f, p->position[1] - 20.0f) < 1.0f) {
            // The lone peak: its mirror is noise, so its quality falls.
            EXPECT_GT(p->partnerDist, 0.05f);
            EXPECT_LT(p->quality, before[i]);
            continue;
        }
        // A true partner mirrors the peak: coordinates swapped within 0.1, linked back to it, and
        // quality raised but not past 1.
        EXPECT_NEAR(p->partner->position[0], p->position[1], 0.1f);
        EXPECT_NEAR(p->partner->position[1], p->position[0], 0.1f);
        EXPECT_EQ(p->partner->partner, p);
        EXPECT_GT(p->quality, before[i]);
        EXPECT_LE(p->quality, 1.0f);
    }
}

} // namespace

namespace {

// Deconvolution finds what elimination cannot: a weak line on the flank of a strong one, whose
// lineshapes exist because other peaks share them (the strong one across, a lone peak along).
TEST_F(ElimSynth, DeconvolutionAddsTheHiddenPartnerAndNothingBesideCleanPeaks) {
    SynthSpec s = Base();
    auto peak = [](float x, float y, float amp) {
        SynthPeak k;
        k.pos[0] = x;
        k.pos[1] = y;
        k.width[0] = k.width[1] = 3.0f;
        k.amp = amp;
        k.gauss = 0.5f;
        return k;
    };
    // hidden lies 3 points from strong along dimension 0 at 35% of its height, a peak that
    // elimination does not find, as asserted below.
    const SynthPeak strong = peak(40.2f, 60.3f, 200.0f), hidden = peak(43.2f, 60.3f, 70.0f);
    // Its shape along dimension 0 is the hidden one's; the other peak shares nothing.
    const SynthPeak along = peak(43.2f, 100.4f, 200.0f), lone = peak(90.3f, 30.2f, 150.0f);
    s.peaks = {strong, hidden, along, lone};
    auto regs = Segment(s);
    // Four peaks fall into three regions, strong and hidden sharing one; elimination finds three
    // and none within 1.5 points of hidden.
    ASSERT_EQ(regs.size(), 3u);
    Identify(regs);
    ASSERT_EQ(Peaks().size(), 3u);
    for (const SynthPeak &k : {strong, along, lone})
        EXPECT_NE(Near(k.pos[0], k.pos[1], 0.5f), nullptr) << k.pos[0] << "," << k.pos[1];
    ASSERT_EQ(Near(hidden.pos[0], hidden.pos[1], 1.5f), nullptr);

    // AppDeconvol returns the number of peaks it adds; summed over every region it must be exactly
    // one, placed at hidden within 0.5 points with amplitude within 30% of 70, that is 49 to 91.
    int added = 0;
    for (AppRegion *r : regs)
        added += AppDeconvol(r, 2.0f, 0.2f);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(Peaks().size(), 4u);
    const AppPeak *found = Near(hidden.pos[0], hidden.pos[1], 0.5f);
    ASSERT_NE(found, nullptr);
    EXPECT_NEAR(found->amplitude, hidden.amp, 0.3f * hidden.amp);
    EXPECT_GT(found->quality, 0.0f);
    EXPECT_LE(found->quality, 1.0f);
}

} // namespace
