// Noise estimation and segmentation against a plain read of the same synthetic spectra: a 2D
// 1024 x 1024 and a 3D 256 x 256 x 128 spectrum with a few hundred peaks, written to a temporary
// directory and read through the Vesk module and the block cache.
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Segment.h"
#include "spectrum/BlockTab.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Spectrum {
    AppSpec *spec = nullptr;
    size_t points = 0;
    std::unique_ptr<AppNoise> noise;
    double readNs = 0.0; // per point, from the read benchmark
};

// Created by the first call to Get, shared by both spectra and removed at the end of main.
std::string TempPath;
Spectrum Spectra[2];

// Returns the spectrum for index 0 (2D) or 1 (3D), writing and opening it on the first call only.
// Every later benchmark with the same index reuses the open spec. If writing or opening fails, the
// whole process exits.
Spectrum &Get(int which) {
    Spectrum &s = Spectra[which];
    if (s.spec != nullptr)
        return s;
    if (TempPath.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "peltrix-bench-XXXXXX");
        // mkdtemp fills in the X's of the pattern in place.
        TempPath = mkdtemp(pattern.data());
    }
    SynthSpec synth;
    synth.dim = which == 0 ? 2 : 3;
    const int sizes2[] = {1024, 1024}, sizes3[] = {256, 256, 128};
    const int peaks = which == 0 ? 300 : 200;
    // A fixed seed gives the same peaks on every run, so results compare from run to run.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < synth.dim; i++) {
        synth.sizes[i] = which == 0 ? sizes2[i] : sizes3[i];
        // These block sizes match the slab thickness that ReadAll uses.
        synth.smx[i] = which == 0 ? 32 : 16;
        synth.shift0[i] = 10.0f;
        synth.sweep[i] = 10.0f;
    }
    for (int k = 0; k < peaks; k++) {
        SynthPeak p;
        for (int i = 0; i < synth.dim; i++) {
            // Peaks stay five points from each edge: for 1024 points, between 5 and 1019.
            p.pos[i] = 5.0f + u(rng) * (synth.sizes[i] - 10);
            p.width[i] = 2.0f + 4.0f * u(rng);
        }
        // With noise of 1, amplitudes run from 15 to 165 times the noise.
        p.amp = 15.0f + 150.0f * u(rng);
        p.gauss = 0.7f;
        synth.peaks.push_back(p);
    }
    synth.noise = 1.0f;
    std::string path = TempPath + (which == 0 ? "/two.param" : "/three.param"), error;
    if (SynthWrite(synth, SYNTH_VESK16, path, false, &error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    s.spec = SpecIOVeskOpen(path);
    if (s.spec == nullptr)
        std::exit(1);
    // This is 1048576 points for the 2D spectrum and 8388608 for the 3D one.
    s.points = 1;
    for (int i = 0; i < synth.dim; i++)
        s.points *= synth.sizes[i];
    return s;
}

AppBox WholeBox(const AppSpec *spec) {
    AppBox box;
    for (int i = 0; i < spec->dim; i++)
        box.last[i] = spec->sizes[i] - 1;
    return box;
}

// Slabs one block thick along the last dimension.
void ReadAll(const AppSpec *spec, std::vector<float> &buf) {
    // For 128 planes at 16 a slab, there are eight slabs. The min clips the last slab when the
    // size is not a multiple of the thickness.
    const int n = spec->dim, thick = n == 2 ? 32 : 16;
    AppBox box = WholeBox(spec);
    for (int z = 0; z < spec->sizes[n - 1]; z += thick) {
        box.first[n - 1] = z;
        box.last[n - 1] = std::min(z + thick, spec->sizes[n - 1]) - 1;
        // The buffer is resized for each slab, since a clipped last slab holds fewer points.
        buf.resize(AppBoxSize(n, box));
        AppReadSpectrum(spec, box, buf.data());
        // This keeps the reads from being optimized away, as their data is never used.
        benchmark::DoNotOptimize(buf.data());
    }
}

// Process CPU time: the machine is shared, and reads through the page cache count as well.
struct Clock {
    static double now() {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
    }
};

// Gives nanoseconds per point per iteration: for example, 0.5 s over 10 iterations of the 2D
// spectrum is 0.5e9 / (1048576 × 10), about 47.7 ns. The ratios to the plain read appear only if
// BM_FullRead has already run for the same spectrum.
void SetPerPoint(benchmark::State &state, const Spectrum &s, double seconds) {
    double ns = seconds * 1e9 / (double(s.points) * double(state.iterations()));
    state.counters["ns_per_point"] = ns;
    if (s.readNs > 0) {
        state.counters["x_read"] = ns / s.readNs;
        state.counters["x_read_per_dim"] = ns / s.readNs / s.spec->dim;
    }
}

void BM_FullRead(benchmark::State &state) {
    Spectrum &s = Get(int(state.range(0)));
    std::vector<float> buf;
    auto start = Clock::now();
    for (auto _ : state)
        ReadAll(s.spec, buf);
    double seconds = Clock::now() - start;
    // Stored so that BM_Noise and BM_Segment, registered after this benchmark, can report x_read.
    s.readNs = seconds * 1e9 / (double(s.points) * double(state.iterations()));
    state.counters["ns_per_point"] = s.readNs;
}

void BM_Noise(benchmark::State &state) {
    Spectrum &s = Get(int(state.range(0)));
    auto start = Clock::now();
    for (auto _ : state) {
        auto noise = AppNoisePrepare(s.spec, WholeBox(s.spec));
        benchmark::DoNotOptimize(noise.get());
    }
    SetPerPoint(state, s, Clock::now() - start);
}

void RemoveRegions() {
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
}

// Realistic levels: grown at 5 and seeded at 10 times the noise magnitude, at least 3 points
// per dimension. Argument 1 is the block cache limit in KiB (0: the default).
void BM_Segment(benchmark::State &state) {
    Spectrum &s = Get(int(state.range(0)));
    // Noise is computed once per spectrum, outside any timing, and kept for later runs.
    if (!s.noise)
        s.noise = AppNoisePrepare(s.spec, WholeBox(s.spec));
    // The old cache limit is restored at the end, so the limit does not carry over into later
    // benchmarks.
    size_t limit = BlockGetMemLimit();
    if (state.range(1) > 0)
        BlockSetMemLimit(size_t(state.range(1)) * 1024);
    auto area = AppMaskPrepare(s.spec);
    AppMaskBox(area.get(), WholeBox(s.spec));
    const int minSize[APP_MAX_DIM] = {3, 3, 3};
    int regions = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        // With no excluded mask, the whole area is segmented.
        regions = AppSegment(s.spec, area.get(), nullptr, s.noise.get(), 5.0f, 10.0f, minSize);
        // Only the segmentation is added to the time. Region removal is kept out of both this sum
        // and the framework's timing.
        seconds += Clock::now() - start;
        state.PauseTiming();
        // Regions are removed so that each iteration segments from an empty region list.
        RemoveRegions();
        state.ResumeTiming();
    }
    SetPerPoint(state, s, seconds);
    state.counters["regions"] = regions;
    state.counters["cache_MiB"] = double(BlockGetMemUse()) / (1 << 20);
    // At 4 bytes a point, this is 4 MiB for the 2D spectrum and 32 MiB for the 3D one.
    state.counters["spectrum_MiB"] = double(s.points) * 4 / (1 << 20);
    BlockSetMemLimit(limit);
}

BENCHMARK(BM_FullRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Noise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The third setting segments the 2D spectrum with a cache limit of 512 KiB.
BENCHMARK(BM_Segment)->Args({0, 0})->Args({1, 0})->Args({0, 512})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Noise is released and specs are closed before their files' directory is removed.
    for (Spectrum &s : Spectra) {
        s.noise.reset();
        if (s.spec != nullptr)
            SpecIOVeskClose(s.spec);
    }
    if (!TempPath.empty())
        std::filesystem::remove_all(TempPath);
    return 0;
}
