// Lineshapes and clustering: shapes per second derived and fitted on the regions of a synthetic
// 2D spectrum (512 x 512, 300 peaks, read through the Vesk module), and the time to cluster
// 2000 shapes of one dimension, spread over the spectrum or crowded onto a few lines.
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/RegShape.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Empty until Prepare runs; main removes the directory only if it is set.
std::string TempPath;
AppSpec *Spec = nullptr;
// Created by Prepare. In main, the regions are freed first, then this noise, then the spectrum is
// closed.
std::unique_ptr<AppNoise> Noise;

// Builds the setup once, guarded by Spec. Only BM_CalcShapes calls it, so the regions exist only
// when that benchmark runs.
void Prepare() {
    if (Spec != nullptr)
        return;
    // mkdtemp replaces the XXXXXX in the string's own buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "peltrix-bench-XXXXXX");
    TempPath = mkdtemp(pattern.data());
    SynthSpec synth;
    synth.dim = 2;
    for (int i = 0; i < 2; i++) {
        synth.sizes[i] = 512;
        synth.smx[i] = 32;
        synth.shift0[i] = 10.0f;
        synth.sweep[i] = 10.0f;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 300; k++) {
        SynthPeak p;
        for (int i = 0; i < 2; i++) {
            // Centres lie from 8 to 504, at least 8 points from either edge of the 512.
            p.pos[i] = 8.0f + u(rng) * 496.0f;
            p.width[i] = 2.0f + 6.0f * u(rng);
        }
        // Amplitudes of 30 to 330 against noise 1.
        p.amp = 30.0f + 300.0f * u(rng);
        p.gauss = u(rng);
        synth.peaks.push_back(p);
    }
    synth.noise = 1.0f;
    std::string path = TempPath + "/shapes.param", error;
    if (SynthWrite(synth, SYNTH_VESK16, path, false, &error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    Spec = SpecIOVeskOpen(path);
    if (Spec == nullptr)
        std::exit(1);
    AppBox all;
    all.last[0] = all.last[1] = 511;
    Noise = AppNoisePrepare(Spec, all);
    auto area = AppMaskPrepare(Spec);
    AppMaskBox(area.get(), all);
    const int minSize[2] = {3, 3};
    // After this segmentation, RegListGet returns the regions that BM_CalcShapes walks.
    AppSegment(Spec, area.get(), nullptr, Noise.get(), 5.0f, 10.0f, minSize);
}

// AppCalcShapes with the per-point noise and AppShapeCalcPar of every shape, per region.
void BM_CalcShapes(benchmark::State &state) {
    Prepare();
    int64_t shapes = 0, points = 0;
    int regions = 0;
    for (auto _ : state) {
        // Reset on every pass, so the counter shows one pass's regions, while shapes and points
        // add up over all passes.
        regions = 0;
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
            AppShape s[APP_MAX_DIM];
            float amp, dev;
            AppCalcShapes(r, RegionGetNoise(r), s, &amp, &dev);
            for (int d = 0; d < r->dim; d++) {
                AppShapeCalcPar(&s[d]);
                benchmark::DoNotOptimize(s[d].width);
            }
            shapes += r->dim;
            points += r->count;
            regions++;
        }
    }
    state.counters["regions"] = regions;
    state.counters["shapes_per_s"] =
        benchmark::Counter(double(shapes), benchmark::Counter::kIsRate);
    // Dividing by regions times iterations gives the average box size per region over all passes.
    state.counters["box_points_per_region"] = double(points) / double(regions * state.iterations());
}

// Mix of a Lorentzian and a Gaussian, both 1 at u = 0. At u = width / 2, a = 1, so lorFrac / 2 +
// (1 - lorFrac) x 0.5 = 0.5: width is the full width at half height.
double LineModel(double u, double width, double lorFrac) {
    const double a = 2.0 * u / width;
    return lorFrac / (1.0 + a * a) + (1.0 - lorFrac) * std::exp(-std::log(2.0) * a * a);
}

// 2000 fitted shapes of dimension 0: 200 lines measured 10 times each with noise. Argument 0
// spreads the lines over 1024 points (each shape overlaps some 60 others); argument 1 puts them
// within 40 points, so every shape overlaps nearly every other.
void AddShapes(AppSpec *owner, int crowded, std::vector<AppShape *> &fields) {
    // A fixed seed, so every iteration rebuilds the same 2000 shapes.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (int line = 0; line < 200; line++) {
        const float pos = crowded ? 40.0f + 40.0f * u(rng) : 20.0f + 1000.0f * u(rng);
        const float width = 2.0f + 6.0f * u(rng);
        const float lorFrac = u(rng);
        for (int m = 0; m < 10; m++) {
            AppShape s;
            s.dimNo = 2;
            s.dim = 0;
            // The window covers 2.5 widths on each side of the centre. E.g. pos 100 and width 4
            // give start 90 and len 21, i.e. points 90 to 110.
            s.start = int(pos - 2.5f * width);
            s.len = s.originalLen = int(5.0f * width) + 1;
            for (int k = 0; k < s.len; k++) {
                s.values.push_back(float(LineModel(s.start + k - pos, width, lorFrac)) +
                                   noise(rng));
                s.errors.push_back(0.01f);
            }
            // Each shape is normalised and its parameters computed before it is added.
            ShapeNorm(&s);
            AppShapeCalcPar(&s);
            AppShapeEntry *e = AppAddShape(owner, &s);
            // line x 10 + m runs from 0 to 1999 and matches the 2000 entries of fields.
            AppShapeAddRef(e, &fields[size_t(line) * 10 + m]);
        }
    }
}

void BM_ClusterShapes(benchmark::State &state) {
    AppSpec owner;
    std::vector<AppShape *> fields(2000); // the peaks' shape fields
    int clusters = 0;
    for (auto _ : state) {
        // Timing pauses around building and removing the shapes, so only AppClusterShapes is
        // measured.
        state.PauseTiming();
        AddShapes(&owner, int(state.range(0)), fields);
        state.ResumeTiming();
        clusters = AppClusterShapes(&owner, 0, 50, 0.02f, 0.2f);
        state.PauseTiming();
        // Empties the shape list so the next iteration starts from the same 2000 shapes.
        while (AppShapeEntry *e = ListFirst(ShapeListGet()))
            AppRemoveShape(e);
        state.ResumeTiming();
    }
    // Taken from the last iteration.
    state.counters["clusters"] = clusters;
}

BENCHMARK(BM_CalcShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterShapes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Regions are removed before the noise is released and the spectrum closed.
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
    Noise.reset();
    if (Spec != nullptr)
        SpecIOVeskClose(Spec);
    if (!TempPath.empty())
        std::filesystem::remove_all(TempPath);
    return 0;
}
