// Noise estimation, masks and segmentation on synthetic spectra read through the format modules.
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Segment.h"
#include "spectrum/BlockTab.h"
#include "spectrum/Halvik.h"
#include "spectrum/SpecSynth.h"

#include "SpecTestUtil.h"
#include "tests/engine/FloodFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

using Point = std::vector<int>;

// Empties the region list by removing its first entry until none is left, so each segmentation
// below starts from an empty list and the list then holds only that run's regions.
void RemoveRegions() {
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
}

// Builds a two-dimensional spectrum with the same shift offset and sweep in both dimensions, 16 by
// 16 blocks, noise 1 and a fixed seed, so repeated writes give the same data; callers add the
// diagonal and the peaks.
SynthSpec Homonuclear2D(int size0, int size1) {
    SynthSpec s;
    s.dim = 2;
    s.sizes[0] = size0;
    s.sizes[1] = size1;
    s.smx[0] = s.smx[1] = 16;
    s.shift0[0] = s.shift0[1] = 10.0f;
    s.sweep[0] = s.sweep[1] = 10.0f;
    s.noise = 1.0f;
    s.seed = 17;
    return s;
}

struct SegmentRun {
    int made = 0;
    // made is the value AppSegment returns; maxima holds each region's first maximum as floats, so
    // it can be compared with the peak positions.
    std::vector<std::vector<float>> maxima; // first maximum of every region, in list order
};

SegmentRun SegmentAll(AppSpec *spec, const AppNoise *noise, float level, float maxLevel) {
    RemoveRegions();
    auto area = AppMaskPrepare(spec);
    AppBox all;
    for (int i = 0; i < spec->dim; i++)
        all.last[i] = spec->sizes[i] - 1;
    AppMaskBox(area.get(), all);
    // Two entries, one per dimension, so this helper suits only the two-dimensional spectra these
    // tests build.
    const int minSize[2] = {3, 3};
    SegmentRun run;
    run.made = AppSegment(spec, area.get(), nullptr, noise, level, maxLevel, minSize);
    // A region without maxima records a failure but the loop goes on, so maxima can end up shorter
    // than made.
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        EXPECT_FALSE(r->maxima.empty());
        if (!r->maxima.empty())
            run.maxima.push_back({float(r->maxima[0].coord[0]), float(r->maxima[0].coord[1])});
    }
    return run;
}

// Thirty separated peaks well above the noise: one region each, its strongest maximum within one
// point of the true centre; the same regions when the block cache holds only a few blocks.
TEST(SegmentSynth, OneRegionPerSeparatedPeak) {
    TempDir dir;
    SynthSpec s = Homonuclear2D(256, 224);
    s.diagonal = 0.0f;
    for (int k = 0; k < 30; k++) {
        SynthPeak p;
        // Columns are 40 points apart and rows 44, with small offsets that put centres off the
        // grid; for example k = 7 gives (60.37, 65.13).
        p.pos[0] = 20.0f + 40.0f * (k % 6) + 0.37f * (k % 3);
        p.pos[1] = 22.0f + 44.0f * (k / 6) - 0.29f * (k % 4);
        p.width[0] = 3.0f + (k % 3);
        p.width[1] = 4.0f - (k % 2);
        // Amplitudes run from 25 to 112, all far above 5 times the noise of 1.
        p.amp = 25.0f + 3.0f * k;
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    std::string path = dir.file("2rr"), error;
    ASSERT_EQ(SynthWrite(s, SYNTH_HALVIK, path, false, &error), 0) << error;
    AppSpec *spec = SpecIOHalvikOpen(path);
    ASSERT_NE(spec, nullptr);

    auto noise = AppNoisePrepare(spec, AppBox{{0, 0}, {255, 223}});
    ASSERT_TRUE(noise);
    int centre[2] = {128, 112};
    // The noise is estimated over the whole spectrum, and at its centre it should come out near
    // the synthetic noise of 1.
    float mag = AppNoiseGetMagnitude(noise.get(), centre);
    EXPECT_GT(mag, 0.5f);
    EXPECT_LT(mag, 3.0f);

    SegmentRun run = SegmentAll(spec, noise.get(), 5.0f, 8.0f);
    EXPECT_EQ(run.made, 30);
    ASSERT_EQ(run.maxima.size(), 30u);
    std::set<int> matched;
    for (const auto &m : run.maxima) {
        int best = -1;
        // best keeps the last peak within one point in both dimensions. A set of 30 distinct
        // indices means each region matched its own peak.
        for (int k = 0; k < 30; k++)
            if (std::fabs(m[0] - s.peaks[k].pos[0]) <= 1.0f &&
                std::fabs(m[1] - s.peaks[k].pos[1]) <= 1.0f)
                best = k;
        EXPECT_GE(best, 0) << m[0] << "," << m[1];
        matched.insert(best);
    }
    EXPECT_EQ(matched.size(), 30u);

    size_t limit = BlockGetMemLimit();
    // This limit is small next to the 256 by 224 spectrum, so the cache must drop blocks while
    // segmenting. The old limit comes back before the comparison.
    BlockSetMemLimit(8 * 16 * 16 * 4);
    SegmentRun small = SegmentAll(spec, noise.get(), 5.0f, 8.0f);
    BlockSetMemLimit(limit);
    // Equal vectors in list order mean the same regions, found in the same order.
    EXPECT_EQ(small.maxima, run.maxima);

    RemoveRegions();
    SpecIOHalvikClose(spec);
}

// The diagonal in ppm of a homonuclear spectrum whose dimensions differ in size: the mask holds
// exactly the signal connected to the points where both shifts agree, and no cross peak.
TEST(SegmentSynth, DiagonalInPpm) {
    TempDir dir;
    SynthSpec s = Homonuclear2D(128, 96);
    s.diagonal = 60.0f;
    s.diagonalWidth = 2.0f;
    SynthPeak cross;
    cross.pos[0] = 30.0f;
    cross.pos[1] = 70.0f;
    cross.width[0] = cross.width[1] = 3.0f;
    cross.amp = 80.0f;
    s.peaks.push_back(cross);
    std::string path = dir.file("2rr"), error;
    ASSERT_EQ(SynthWrite(s, SYNTH_HALVIK, path, false, &error), 0) << error;
    AppSpec *spec = SpecIOHalvikOpen(path);
    ASSERT_NE(spec, nullptr);
    auto noise = AppNoisePrepare(spec, AppBox{{0, 0}, {127, 95}});
    ASSERT_TRUE(noise);

    auto mask = AppMaskPrepare(spec);
    const float level = 6.0f;
    // The level is 6 times the local noise, on the diagonal where the ppm of dimensions 0 and 1
    // agree.
    AppMaskDiagonal(mask.get(), nullptr, noise.get(), level, "ppm", 0, 1);

    std::vector<float> values(128 * 96);
    ASSERT_EQ(AppReadSpectrum(spec, AppBox{{0, 0}, {127, 95}}, values.data()), 0);
    // Mirrors the mask rule: a point is in the spectrum and at or above level times its local
    // noise. Dimension 0 varies fastest in values.
    auto pass = [&](const Point &p) {
        if (p[0] < 0 || p[1] < 0 || p[0] >= 128 || p[1] >= 96)
            return false;
        return values[p[0] + 128 * p[1]] >= level * AppNoiseGetMagnitude(noise.get(), p.data());
    };
    // Seeds: dimension 1 is the smaller, so it takes the ppm of dimension 0.
    std::vector<Point> seeds;
    for (int x = 0; x < 128; x++) {
        // With equal offsets and sweeps, equal ppm scales the index by 96/128; for example x = 30
        // gives int(22.5 + 0.5) = 23.
        Point seed = {x, int(x * 96.0 / 128.0 + 0.5)};
        if (pass(seed))
            seeds.push_back(seed);
    }
    EXPECT_GT(seeds.size(), 100u);
    const std::set<Point> expected = FloodFill(seeds, pass);
    std::set<Point> got;
    for (int y = 0; y < 96; y++) {
        const auto &row = mask->rows[y];
        for (size_t k = 0; k < row.size(); k++) {
            if (k > 0) {
                // Runs are inclusive, sorted, and separated by at least one point, so none touch
                // or overlap.
                EXPECT_LT(row[k - 1].last + 1, row[k].first);
            }
            for (int x = row[k].first; x <= row[k].last; x++)
                got.insert({x, y});
        }
    }
    EXPECT_EQ(got, expected);
    int peak[2] = {30, 70};
    // The cross peak is not connected to the diagonal, so its centre stays outside the mask.
    EXPECT_EQ(AppMaskIsInside(mask.get(), peak), 0);
    SpecIOHalvikClose(spec);
}

} // namespace
