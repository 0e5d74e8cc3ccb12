// Noise and segmentation sweep a spectrum in whole layers of its blocks: with a cache smaller
// than a layer each block is read once per sweep, and the results are those of reading without
// regard to the blocks.
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Segment.h"
#include "spectrum/BlockTab.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include "SpecTestUtil.h"
#include "tests/engine/EngineReset.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Sweep {
    std::vector<float> noise;
    std::vector<std::vector<float>> regions;
    uint64_t noiseLoads = 0, segmentLoads = 0;
};

Sweep SweepOnce(AppSpec *spec, const AppBox &all) {
    Sweep s;
    ClearEngine();
    uint64_t l0 = BlockGetLoadCount();
    auto noise = AppNoisePrepare(spec, all);
    uint64_t l1 = BlockGetLoadCount();
    for (int j = 0; j < spec->dim; j++)
        s.noise.insert(s.noise.end(), noise->rows[j].begin(), noise->rows[j].end());
    auto area = AppMaskPrepare(spec);
    AppMaskBox(area.get(), all);
    const int minSize[3] = {3, 3, 3};
    AppSegment(spec, area.get(), nullptr, noise.get(), 4.0f, 8.0f, minSize);
    s.noiseLoads = l1 - l0;
    s.segmentLoads = BlockGetLoadCount() - l1;
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        s.regions.push_back(r->values);
        s.regions.back().push_back(float(r->box.first[2]));
    }
    ClearEngine();
    return s;
}

TEST(Sweep, WholeLayersOfBlocksAreReadOncePerSweep) {
    TempDir dir;
    SynthSpec spec;
    spec.dim = 3;
    const int sizes[3] = {256, 256, 40};
    for (int i = 0; i < 3; i++) {
        spec.sizes[i] = sizes[i];
        spec.smx[i] = 16;
        spec.shift0[i] = 10.0f;
        spec.sweep[i] = 10.0f;
    }
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 12; k++) {
        SynthPeak p;
        for (int i = 0; i < 3; i++) {
            p.pos[i] = 4.0f + u(rng) * float(sizes[i] - 8);
            p.width[i] = 2.0f;
        }
        p.amp = 50.0f + 100.0f * u(rng);
        p.gauss = 1.0f;
        spec.peaks.push_back(p);
    }
    spec.noise = 1.0f;
    const std::string path = dir.file("s.param");
    ASSERT_EQ(SynthWrite(spec, SYNTH_VESK16, path, false, nullptr), 0);
    AppSpec *app = SpecIOVeskOpen(path);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->blockSizes[2], 16);
    AppBox all;
    for (int i = 0; i < 3; i++)
        all.last[i] = sizes[i] - 1;

    // A layer of blocks is 256 blocks of 16 KiB; the cache holds a quarter of it.
    const size_t old = BlockGetMemLimit();
    BlockSetMemLimit(size_t(1) << 20);
    const double blocks = 16.0 * 16.0 * 3.0;
    Sweep layers = SweepOnce(app, all);
    std::fill(app->blockSizes, app->blockSizes + 3, 0);
    Sweep any = SweepOnce(app, all);
    BlockSetMemLimit(old);
    SpecIOVeskClose(app);

    EXPECT_EQ(layers.noise, any.noise);
    EXPECT_GT(layers.regions.size(), 5u);
    EXPECT_EQ(layers.regions, any.regions);
    // Rows along all three dimensions come from one sweep over the planes; the rows its double
    // sums leave undecided (windows of zeros) are read again a column of blocks at a time. Slabs
    // of 16 planes are whole layers here either way.
    EXPECT_LE(double(layers.noiseLoads), 2.0 * blocks);
    EXPECT_GE(any.noiseLoads, layers.noiseLoads);
    // The scan reads every block once; growing the regions reads a few again.
    EXPECT_LE(double(layers.segmentLoads), 1.5 * blocks);
    EXPECT_GT(any.segmentLoads, layers.segmentLoads);
}

} // namespace
