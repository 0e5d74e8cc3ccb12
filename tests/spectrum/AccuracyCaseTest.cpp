// The whole picking pipeline on cases of the accuracy program, built as the program builds them:
// some faults of deconvolution show only where the shapes are clustered over a whole spectrum.
#include "tools/AccuracyCases.h"

#include "SpecTestUtil.h"
#include "tests/engine/EngineReset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace accuracy;

class AccuracyCase : public testing::Test {
  protected:
    void SetUp() override { ClearEngine(); }
    void TearDown() override {
        ClearEngine();
        AppNoiseDestroy(std::move(noise));
        if (spec)
            SpecIOHalvikClose(spec);
    }

    // Writes and opens the case, estimates the noise and segments it as the program does.
    std::vector<AppRegion *> Segment(const Case &c, SynthSpec &s) {
        std::mt19937_64 rng(c.seed);
        s = makeSpec(c, rng);
        const std::string path = dir.file("spec.rr");
        std::string error;
        if (SynthWrite(s, SYNTH_HALVIK, path, false, &error) != 0) {
            ADD_FAILURE() << error;
            return {};
        }
        spec = SpecIOHalvikOpen(path);
        if (spec == nullptr) {
            ADD_FAILURE() << "cannot open " << path;
            return {};
        }
        AppBox all;
        for (int i = 0; i < c.dim; i++)
            all.last[i] = c.sizes[i] - 1;
        noise = AppNoisePrepare(spec, all);
        segment(spec, noise.get(), MinSize);
        return regionsOf(spec);
    }

    static Case Find(uint64_t seed, const std::string &name) {
        for (const Case &c : accuracyCases(seed))
            if (name == c.name)
                return c;
        ADD_FAILURE() << "no case " << name;
        return accuracyCases(seed).front();
    }

    // Every listed peak within MisplacedWidths of the larger width, in every dimension, of a
    // peak at least as strong, with that peak.
    std::string PeaksOnStrongerSpots() const {
        std::vector<const AppPeak *> peaks;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            if (p->owner == spec)
                peaks.push_back(p);
        auto width = [](const AppPeak *p, int d) {
            return p->shapes[d] != nullptr ? p->shapes[d]->width : 0.0f;
        };
        std::ostringstream out;
        for (const AppPeak *p : peaks)
            for (const AppPeak *q : peaks) {
                if (p == q || std::fabs(q->amplitude) < std::fabs(p->amplitude))
                    continue;
                bool same = true;
                for (int d = 0; d < spec->dim && same; d++)
                    same = std::fabs(p->position[d] - q->position[d]) <=
                           MisplacedWidths * std::max(width(p, d), width(q, d));
                if (!same)
                    continue;
                out << "peak at";
                for (int d = 0; d < spec->dim; d++)
                    out << " " << p->position[d];
                out << " (" << p->amplitude / Sigma << " sigma) on the spot of";
                for (int d = 0; d < spec->dim; d++)
                    out << " " << q->position[d] << " (width " << width(q, d) << ")";
                out << " (" << q->amplitude / Sigma << " sigma)\n";
            }
        return out.str();
    }

    // Deconvolution must find more true peaks than elimination and add no false one.
    void ExpectPartnersAndNoFalsePeaks(const Case &c) {
        SynthSpec s;
        const std::vector<AppRegion *> regions = Segment(c, s);
        ASSERT_FALSE(regions.empty());
        eliminate(regions, MinSize);
        const Score elim = match(s, spec);
        clusterShapes(spec);
        deconvolve(regions);
        const Score deconv = match(s, spec);
        EXPECT_GT(deconv.tp, elim.tp);
        EXPECT_LE(deconv.fp, elim.fp)
            << "false peaks after elimination " << elim.fp << ", after deconvolution " << deconv.fp;
    }

    static constexpr double MisplacedWidths = 0.25;
    const int MinSize[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
    TempDir dir;
    AppSpec *spec = nullptr;
    std::unique_ptr<AppNoise> noise;
};

// Strong peaks in noisy columns: shapes of other peaks, combined on the spot of such a peak,
// once took up its misfit as extra peaks (case seed 24, from seed 21 of the program).
TEST_F(AccuracyCase, RidgesGetNoPeakOnAStrongerOnesSpot) {
    const Case c = Find(21, "2d-ridges");
    ASSERT_EQ(c.seed, 24u);
    SynthSpec s;
    const std::vector<AppRegion *> regions = Segment(c, s);
    ASSERT_FALSE(regions.empty());
    eliminate(regions, MinSize);
    const Score elim = match(s, spec);
    const std::string afterElim = PeaksOnStrongerSpots();
    ASSERT_TRUE(afterElim.empty()) << "after elimination:\n" << afterElim;
    clusterShapes(spec);
    deconvolve(regions);
    const Score deconv = match(s, spec);
    const std::string afterDeconv = PeaksOnStrongerSpots();
    EXPECT_TRUE(afterDeconv.empty()) << "after deconvolution:\n" << afterDeconv;
    EXPECT_GE(f1Of(deconv), f1Of(elim) - 0.005)
        << "elimination F1 " << f1Of(elim) << ", after deconvolution " << f1Of(deconv);
}

// Hidden pairs in 3D: the neighbours' lines in the line test start from their shapes, whose
// Lorentz/Gauss mixture can be far from the data's; a fit from there stopped short and left a
// strong peak's tail to a weak extra peak on its flank (case seed 81, from seed 61 of the
// program).
TEST_F(AccuracyCase, HiddenPairs3DGetPartnersAndNoFlankPeaks) {
    const Case c = Find(61, "3d-hidden");
    ASSERT_EQ(c.seed, 81u);
    ExpectPartnersAndNoFalsePeaks(c);
}

// Strong 3D peaks with partners and noisy rows, as the program's 3d case but smaller (96 x 96 x
// 48, 90 peaks): deconvolution once accepted pairs of lines on either flank of a strong peak,
// each kept in the line test because the other was held there.
TEST_F(AccuracyCase, StrongPeaksGetNoFlankPairs) {
    ExpectPartnersAndNoFalsePeaks(Case{"3d-small", 3, {96, 96, 48}, 90, 9, {32, 64}, 9});
}

} // namespace
