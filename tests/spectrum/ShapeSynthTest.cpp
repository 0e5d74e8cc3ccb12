// Lineshapes and clustering on regions of synthetic spectra read through the Vesk format.
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Peak.h"
#include "engine/RegShape.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include "SpecTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <set>
#include <vector>

namespace {

void RemoveAll() {
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
    while (AppShapeEntry *e = ListFirst(ShapeListGet()))
        AppRemoveShape(e);
}

// Writes the spectrum, opens it and segments all of it; the caller closes the spectrum.
AppSpec *SegmentSynth(const SynthSpec &s, const TempDir &dir, std::unique_ptr<AppNoise> &noise) {
    RemoveAll();
    std::string path = dir.file("synth.param"), error;
    if (SynthWrite(s, SYNTH_VESK16, path, false, &error) != 0) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    AppSpec *spec = SpecIOVeskOpen(path);
    if (spec == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return nullptr;
    }
    AppBox all;
    for (int i = 0; i < s.dim; i++)
        all.last[i] = s.sizes[i] - 1;
    noise = AppNoisePrepare(spec, all);
    auto area = AppMaskPrepare(spec);
    AppMaskBox(area.get(), all);
    const int minSize[2] = {3, 3};
    AppSegment(spec, area.get(), nullptr, noise.get(), 5.0f, 8.0f, minSize);
    return spec;
}

SynthSpec Synth2D() {
    SynthSpec s;
    s.dim = 2;
    s.sizes[0] = s.sizes[1] = 256;
    s.smx[0] = s.smx[1] = 16;
    s.shift0[0] = s.shift0[1] = 10.0f;
    s.sweep[0] = s.sweep[1] = 10.0f;
    s.noise = 1.0f;
    s.seed = 23;
    return s;
}

const SynthPeak *Nearest(const SynthSpec &s, const AppMax &m) {
    for (const SynthPeak &p : s.peaks)
        if (std::fabs(p.pos[0] - m.coord[0]) <= 1.0f && std::fabs(p.pos[1] - m.coord[1]) <= 1.0f)
            return &p;
    return nullptr;
}

TEST(ShapeSynth, IsolatedPeaksGiveTheirWidthsAndPositions) {
    TempDir dir;
    SynthSpec s = Synth2D();
    const float widths[][2] = {{3.0f, 5.0f}, {4.0f, 4.0f}, {6.0f, 3.5f},
                               {5.0f, 8.0f}, {3.5f, 6.0f}, {7.0f, 4.5f}};
    const float gauss[] = {0.0f, 0.5f, 1.0f, 0.0f, 0.3f, 1.0f};
    for (int k = 0; k < 6; k++) {
        SynthPeak p;
        p.pos[0] = 40.0f + 80.0f * (k % 3) + 0.3f * k;
        p.pos[1] = 60.0f + 120.0f * (k / 3) - 0.2f * k;
        p.width[0] = widths[k][0];
        p.width[1] = widths[k][1];
        p.amp = 400.0f;
        p.gauss = gauss[k];
        s.peaks.push_back(p);
    }
    std::unique_ptr<AppNoise> noise;
    AppSpec *spec = SegmentSynth(s, dir, noise);
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(ListSize(RegListGet()), 6);

    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        ASSERT_FALSE(r->maxima.empty());
        const SynthPeak *truth = Nearest(s, r->maxima[0]);
        ASSERT_NE(truth, nullptr);
        AppShape shapes[APP_MAX_DIM];
        float amp = 0, dev = 0;
        AppCalcShapes(r, RegionGetNoise(r), shapes, &amp, &dev);
        EXPECT_NEAR(amp, truth->amp, 0.05f * truth->amp);
        for (int d = 0; d < 2; d++) {
            SCOPED_TRACE(testing::Message()
                         << "peak " << truth->pos[0] << "," << truth->pos[1] << " dim " << d);
            AppShapeCalcPar(&shapes[d]);
            EXPECT_NEAR(shapes[d].position, truth->pos[d], 0.1f);
            EXPECT_NEAR(shapes[d].width, truth->width[d], 0.05f * truth->width[d]);
            EXPECT_NEAR(shapes[d].lorentzFrac, 1.0f - truth->gauss, 0.15f);
        }
    }
    RemoveAll();
    SpecIOVeskClose(spec);
}

// Shapes and peaks as peak picking leaves them: per region the fitted shapes in the shape list
// and a peak whose fields point at them.
struct Peak {
    AppShape *shapes[APP_MAX_DIM] = {};
    float pos[APP_MAX_DIM] = {};
};

// Removes the shapes before the peaks whose fields they write to go.
struct ShapesGoFirst {
    ~ShapesGoFirst() {
        while (AppShapeEntry *e = ListFirst(ShapeListGet()))
            AppRemoveShape(e);
    }
};

std::deque<Peak> PickPeaks(AppSpec *spec) {
    std::deque<Peak> peaks;
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        if (r->spec != spec)
            continue;
        AppShape shapes[APP_MAX_DIM];
        float amp = 0, dev = 0;
        AppCalcShapes(r, RegionGetNoise(r), shapes, &amp, &dev);
        Peak &p = peaks.emplace_back();
        for (int d = 0; d < r->dim; d++) {
            AppShapeCalcPar(&shapes[d]);
            p.pos[d] = shapes[d].position;
            AppShapeAddRef(AppAddShape(spec, &shapes[d]), &p.shapes[d]);
        }
    }
    return peaks;
}

// Peaks on one column share its line in dimension 0: their shapes end in one cluster, while a
// neighbouring column of a much wider line keeps its own.
TEST(ShapeSynth, PeaksOnOneColumnShareTheirShape) {
    TempDir dir;
    SynthSpec s = Synth2D();
    for (int k = 0; k < 5; k++) {
        SynthPeak p;
        p.pos[0] = 60.3f;
        p.pos[1] = 20.0f + 45.0f * k;
        p.width[0] = 4.0f;
        p.width[1] = 3.0f + 0.5f * k;
        p.amp = 300.0f + 40.0f * k;
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    for (int k = 0; k < 4; k++) {
        SynthPeak p;
        p.pos[0] = 61.0f;
        p.pos[1] = 42.0f + 45.0f * k;
        p.width[0] = 11.0f;
        p.width[1] = 3.0f;
        p.amp = 350.0f;
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    std::unique_ptr<AppNoise> noise;
    AppSpec *spec = SegmentSynth(s, dir, noise);
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(ListSize(RegListGet()), 9);
    // Merged by the threshold, or forced down to the number of clusters asked for.
    struct Params {
        int maxClusters;
        float minDiff, maxDiff;
    };
    for (const Params &c : {Params{50, 0.5f, 1.0f}, Params{2, 0.02f, 1.0f}}) {
        SCOPED_TRACE(c.maxClusters);
        std::deque<Peak> peaks = PickPeaks(spec);
        ShapesGoFirst cleanup;
        ASSERT_EQ(peaks.size(), 9u);
        EXPECT_EQ(AppClusterShapes(spec, 0, c.maxClusters, c.minDiff, c.maxDiff), 2);

        std::set<AppShape *> narrow, wide;
        for (const Peak &p : peaks) {
            ASSERT_NE(p.shapes[0], nullptr);
            (p.pos[0] < 60.7f ? narrow : wide).insert(p.shapes[0]);
        }
        ASSERT_EQ(narrow.size(), 1u);
        ASSERT_EQ(wide.size(), 1u);
        EXPECT_NE(*narrow.begin(), *wide.begin());
        EXPECT_NEAR((*narrow.begin())->width, 4.0f, 0.2f);
        EXPECT_NEAR((*wide.begin())->width, 11.0f, 0.55f);

        // Every field points at a live shape that lists it; dimension 1 is untouched.
        std::set<AppShape *> live;
        int dim1 = 0;
        for (AppShapeEntry *e = ListFirst(ShapeListGet()); e; e = ListNext(ShapeListGet(), e)) {
            live.insert(e);
            dim1 += e->dim == 1;
        }
        EXPECT_EQ(dim1, 9);
        EXPECT_EQ(ListSize(ShapeListGet()), 11);
        for (Peak &p : peaks)
            for (int d = 0; d < 2; d++) {
                ASSERT_TRUE(live.count(p.shapes[d]));
                EXPECT_TRUE(AppShapeHasRef(p.shapes[d], &p.shapes[d]));
            }
    }
    RemoveAll();
    SpecIOVeskClose(spec);
}

// The same on peaks of the peak list: after clustering either dimension, and after some peaks
// went, every shape field of every peak names a shape of the shape list that lists the field.
TEST(ShapeSynth, ListedPeaksPointAtLiveShapesAfterClustering) {
    TempDir dir;
    SynthSpec s = Synth2D();
    for (int k = 0; k < 8; k++) {
        SynthPeak p;
        p.pos[0] = k < 5 ? 60.3f : 62.5f;
        p.pos[1] = 20.0f + 28.0f * k;
        p.width[0] = k < 5 ? 4.0f : 9.0f;
        p.width[1] = 3.5f;
        p.amp = 300.0f + 30.0f * k;
        p.gauss = 0.4f;
        s.peaks.push_back(p);
    }
    std::unique_ptr<AppNoise> noise;
    AppSpec *spec = SegmentSynth(s, dir, noise);
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(ListSize(RegListGet()), 8);
    AppPeakRemoveAll(nullptr);
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        AppShape shapes[APP_MAX_DIM];
        float amp = 0, dev = 0;
        AppCalcShapes(r, RegionGetNoise(r), shapes, &amp, &dev);
        AppPeak tmpl;
        tmpl.amplitude = amp;
        for (int d = 0; d < 2; d++) {
            AppShapeCalcPar(&shapes[d]);
            tmpl.position[d] = shapes[d].position;
            tmpl.shapes[d] = AppAddShape(spec, &shapes[d]);
        }
        ASSERT_NE(AppAddPeak(spec, tmpl), nullptr);
    }
    auto expectLive = [] {
        std::set<const AppShape *> live;
        for (AppShapeEntry *e = ListFirst(ShapeListGet()); e; e = ListNext(ShapeListGet(), e))
            live.insert(e);
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            for (int d = 0; d < p->dim; d++) {
                ASSERT_TRUE(live.count(p->shapes[d])) << "dim " << d;
                EXPECT_TRUE(AppShapeHasRef(p->shapes[d], &p->shapes[d]));
            }
    };

    EXPECT_EQ(AppClusterShapes(spec, 0, 50, 0.5f, 1.0f), 2);
    expectLive();
    std::set<const AppShape *> columns;
    for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
        columns.insert(p->shapes[0]);
    EXPECT_EQ(columns.size(), 2u);

    // Peaks going between clusterings take their fields out of the merged shapes.
    AppPeak *first = ListFirst(PeakListGet());
    AppRemovePeak(ListNext(PeakListGet(), first));
    AppRemovePeak(first);
    // Rows far apart share nothing; the two columns are forced into one.
    EXPECT_EQ(AppClusterShapes(spec, 1, 2, 0.02f, 1.0f), 8);
    expectLive();
    EXPECT_EQ(AppClusterShapes(spec, 0, 1, 0.02f, 1000.0f), 1);
    expectLive();
    columns.clear();
    for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
        columns.insert(p->shapes[0]);
    EXPECT_EQ(columns.size(), 1u);
    EXPECT_EQ(ListSize(PeakListGet()), 6);

    // With the peaks gone the remaining shapes list no fields.
    AppPeakRemoveAll(spec);
    for (AppShapeEntry *e = ListFirst(ShapeListGet()); e; e = ListNext(ShapeListGet(), e))
        EXPECT_TRUE(e->refs == nullptr || ListSize(e->refs.get()) == 0);
    RemoveAll();
    SpecIOVeskClose(spec);
}

} // namespace
