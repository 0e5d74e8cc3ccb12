// The engine's stages with one thread and with two on a synthetic 3D spectrum: the same file from
// the writer, the same noise rows, the same regions in the same order and the same peak list.
#include "engine/Elim.h"
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Peak.h"
#include "engine/Segment.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include "SpecTestUtil.h"
#include "tests/engine/EngineReset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

const int MinSize[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
const float MaxSplit[APP_MAX_DIM] = {3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Everything a run produced, as bytes to compare.
struct Outcome {
    std::string file, noise, regions, peaks;
    std::vector<size_t> peaksAfter; // peaks in the list after each region
};

template <typename T> void put(std::string &out, const T &v) {
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

template <typename T> void putAll(std::string &out, const std::vector<T> &v) {
    put(out, v.size());
    out.append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

SynthSpec MakeSpec() {
    SynthSpec s;
    s.dim = 3;
    const int sizes[3] = {80, 64, 48};
    for (int i = 0; i < 3; i++) {
        s.sizes[i] = sizes[i];
        s.smx[i] = 16;
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 16; k++) {
        SynthPeak p;
        for (int i = 0; i < 3; i++) {
            p.pos[i] = 4.0f + u(rng) * float(sizes[i] - 8);
            p.width[i] = 1.5f + 2.0f * u(rng);
        }
        p.amp = 20.0f + 300.0f * u(rng);
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    s.noise = 1.0f;
    s.noisyRows = {30};
    s.diagonal = 40.0f;
    return s;
}

// Counts the peaks after each region and stops after region `last`.
struct Progress {
    std::vector<size_t> *peaksAfter;
    size_t last;
};

bool NotePeaks(size_t index, void *data) {
    auto &p = *static_cast<Progress *>(data);
    p.peaksAfter->push_back(static_cast<size_t>(ListSize(PeakListGet())));
    return index < p.last;
}

// Writes the spectrum and picks its peaks as the commands do: noise, segmentation in passes of
// rising level with the border and the diagonal cut off, elimination of all regions (up to the
// region `last`).
Outcome PickAll(const SynthSpec &s, const TempDir &dir, int threads, size_t last = SIZE_MAX) {
    Outcome o;
    AppSetThreads(threads);
    ClearEngine();
    const std::string path = dir.file("t" + std::to_string(threads) + ".param");
    EXPECT_EQ(SynthWrite(s, SYNTH_VESK16, path, false, nullptr), 0);
    o.file = readFile(dir.file("t" + std::to_string(threads) + ".16"));
    AppSpec *spec = SpecIOVeskOpen(path);
    if (spec == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return o;
    }
    AppBox all;
    for (int i = 0; i < s.dim; i++)
        all.last[i] = s.sizes[i] - 1;
    auto noise = AppNoisePrepare(spec, all);
    for (int j = 0; j < s.dim; j++)
        putAll(o.noise, noise->rows[j]);
    put(o.noise, noise->base);

    auto area = AppMaskPrepare(spec);
    AppMaskBox(area.get(), all);
    for (float r = 1.0f;; r *= 1.4f) {
        auto excluded = AppMaskPrepare(spec);
        AppMaskBorder(excluded.get(), area.get(), noise.get(), 2.0f * r, 1);
        AppMaskDiagonal(excluded.get(), area.get(), noise.get(), 2.0f * r, "ppm", 0, 1);
        AppSegment(spec, area.get(), excluded.get(), noise.get(), 2.0f * r, 4.0f * r, MinSize);
        if (AppMaskIsEmpty(excluded.get()))
            break;
        area = std::move(excluded);
    }
    std::vector<AppRegion *> regions;
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        put(o.regions, r->box);
        putAll(o.regions, r->values);
        putAll(o.regions, r->members);
        putAll(o.regions, r->maxima);
        regions.push_back(r);
    }
    Progress progress{&o.peaksAfter, last};
    const int made = AppElimRegions(regions.data(), regions.size(), 3.0f, MinSize, MaxSplit, 0.02f,
                                    0.5f, NotePeaks, &progress);
    EXPECT_EQ(static_cast<size_t>(made), static_cast<size_t>(ListSize(PeakListGet())));
    // Elimination leaves every region as it was.
    std::string after;
    for (AppRegion *r : regions) {
        put(after, r->box);
        putAll(after, r->values);
        putAll(after, r->members);
        putAll(after, r->maxima);
    }
    EXPECT_EQ(after, o.regions);
    for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p)) {
        put(o.peaks, p->position);
        put(o.peaks, p->amplitude);
        put(o.peaks, p->asymmetry);
        put(o.peaks, p->maxDev);
        put(o.peaks, p->quality);
    }
    ClearEngine();
    SpecIOVeskClose(spec);
    AppSetThreads(0);
    return o;
}

TEST(Threads, OneAndTwoThreadsGiveTheSamePeakList) {
    TempDir dir;
    const SynthSpec s = MakeSpec();
    const Outcome one = PickAll(s, dir, 1), two = PickAll(s, dir, 2);
    EXPECT_EQ(one.file, two.file);
    EXPECT_EQ(one.noise, two.noise);
    EXPECT_EQ(one.regions, two.regions);
    EXPECT_GT(one.peaks.size(), 8 * (sizeof(float) * 11));
    EXPECT_EQ(one.peaks, two.peaks);
    EXPECT_EQ(one.peaksAfter, two.peaksAfter);
}

// Stopped after the third region, the workers have gone on with later ones; none of their peaks
// may enter the list.
TEST(Threads, StoppedEliminationAddsThePeaksOfTheRegionsDoneOnly) {
    TempDir dir;
    const SynthSpec s = MakeSpec();
    const Outcome all = PickAll(s, dir, 1), stopped = PickAll(s, dir, 2, 2);
    ASSERT_GT(all.peaksAfter.size(), 4u);
    ASSERT_EQ(stopped.peaksAfter.size(), 3u);
    EXPECT_EQ(stopped.peaksAfter[2], all.peaksAfter[2]);
    ASSERT_GT(stopped.peaks.size(), 0u);
    EXPECT_EQ(stopped.peaks, all.peaks.substr(0, stopped.peaks.size()));
    EXPECT_LT(stopped.peaks.size(), all.peaks.size());
}

} // namespace
