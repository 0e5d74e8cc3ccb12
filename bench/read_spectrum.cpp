// Reads every point of a 3D packed 16-bit spectrum of 256 MiB box by box through the engine,
// with the default 4 MiB block cache and with 64 MiB, and compares the rate with a plain read()
// of the same file decoded in one tight loop.
#include "engine/AppSpec.h"
#include "spectrum/BlockTab.h"
#include "spectrum/Ndio.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Size = 512; // points per dimension: 512^3 x 2 bytes = 256 MiB
// Block sizes per dimension, as the summary line prints them. The engine benchmark steps its boxes
// by Smx[1] and Smx[2], so 512 / 32 = 16 steps in dimension 1 and 512 / 16 = 32 in dimension 2
// give 512 boxes per pass.
constexpr int Smx[3] = {32, 32, 16};

// Set by writeSpectrum; main deletes both files at the end.
std::string ParamPath, DataPath;
// Stays 0 until writeSpectrum succeeds; record divides by it.
double DataBytes = 0;
std::map<std::string, double> BestRate; // MiB/s of the fastest pass

// Rate in MiB/s, e.g. 256 MiB in 0.5 s gives 512. BestRate[name] starts at 0.0 when first used, so
// the first pass is always stored and later passes keep only the fastest.
void record(const std::string &name, double seconds) {
    double rate = DataBytes / (1 << 20) / seconds;
    BestRate[name] = std::max(BestRate[name], rate);
}

// Four peaks lie near the diagonal at 60, 160, 260 and 360 (plus 7 per dimension index), with
// amplitudes 1e5 to 4e5 over noise 20.
bool writeSpectrum() {
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp");
    ParamPath = dir + "/peltrix-bench-" + std::to_string(getpid()) + ".param";
    // The param path with its six-character ".param" suffix replaced by ".16"; the plain-read
    // benchmark opens this path and main removes it.
    DataPath = ParamPath.substr(0, ParamPath.size() - 6) + ".16";
    SynthSpec s;
    s.dim = 3;
    for (int i = 0; i < 3; i++) {
        s.sizes[i] = Size;
        s.smx[i] = Smx[i];
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    for (int k = 0; k < 4; k++) {
        SynthPeak p;
        for (int i = 0; i < 3; i++) {
            p.pos[i] = float(60 + 100 * k + 7 * i);
            p.width[i] = 3.0f;
        }
        p.amp = 1e5f * float(k + 1);
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    s.noise = 20.0f;
    std::string error;
    if (SynthWrite(s, SYNTH_VESK16, ParamPath, false, &error) != 0) {
        std::fprintf(stderr, "cannot write the spectrum: %s\n", error.c_str());
        return false;
    }
    // Only the sample bytes: 512^3 x 2 = 268435456, i.e. 256 MiB. It is set only after a
    // successful write.
    DataBytes = double(Size) * Size * Size * 2;
    return true;
}

// Reads the file in 1 MiB chunks and maps each 16-bit sample, low byte first, through the decode
// table. Adding one value per chunk to sum and passing sum to DoNotOptimize keeps the decode loop
// from being dropped.
void BM_PlainReadAndDecode(benchmark::State &state) {
    const float *tab = BlockDecode16Table();
    std::vector<unsigned char> raw(1 << 20);
    std::vector<float> values(raw.size() / 2);
    double sum = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int fd = open(DataPath.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = read(fd, raw.data(), raw.size())) > 0) {
            size_t count = size_t(n) / 2;
            for (size_t k = 0; k < count; k++)
                values[k] = tab[raw[2 * k] | (raw[2 * k + 1] << 8)];
            sum += values[count / 2];
        }
        close(fd);
        benchmark::DoNotOptimize(sum);
        record("plain read + decode",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Iterations times file size, so the framework reports a byte rate next to the pass times that
    // record keeps.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataBytes));
}

// Boxes of one row of blocks: the whole of dimension 0 by one block in the others.
void BM_AppReadSpectrum(benchmark::State &state) {
    // The argument is in MiB, e.g. 4 << 20 = 4194304 bytes. It is set before the spectrum is
    // opened and reset to 4 MiB at the end, so each run starts from the default.
    size_t limit = size_t(state.range(0)) << 20;
    NdioSetMemLimit(limit);
    AppSpec *spec = SpecIOVeskOpen(ParamPath);
    if (spec == nullptr) {
        state.SkipWithError("cannot open the spectrum");
        return;
    }
    // One box of floats: 512 x 32 x 16 = 262144 values (1 MiB).
    std::vector<float> box(size_t(Size) * Smx[1] * Smx[2]);
    double sum = 0;
    size_t peakUse = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        AppBox b;
        b.first[0] = 0;
        b.last[0] = Size - 1;
        // 32 steps in z times 16 in y give 512 boxes, each the full length of dimension 0.
        // Together they cover every point exactly once. Dimension 0's bounds are set once above.
        for (int z = 0; z < Size; z += Smx[2])
            for (int y = 0; y < Size; y += Smx[1]) {
                b.first[1] = y;
                b.last[1] = y + Smx[1] - 1;
                b.first[2] = z;
                b.last[2] = z + Smx[2] - 1;
                AppReadSpectrum(spec, b, box.data());
                sum += box[box.size() / 2];
                // Sampled after every box; the maximum is reported as "cache MiB held".
                peakUse = std::max(peakUse, BlockGetMemUse());
            }
        benchmark::DoNotOptimize(sum);
        record("AppReadSpectrum, cache " + std::to_string(state.range(0)) + " MiB",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataBytes));
    state.counters["cache MiB held"] = double(peakUse) / (1 << 20);
    SpecIOVeskClose(spec);
    NdioSetMemLimit(4 << 20);
}

// Three fixed passes timed by wall clock, because the file read is part of the cost.
BENCHMARK(BM_PlainReadAndDecode)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppReadSpectrum)
    ->Arg(4)
    ->Arg(64)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    NdioInit();
    if (!writeSpectrum())
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    // If the plain benchmark was filtered out, this reads 0.0, and the ratios then print 0.
    double plain = BestRate["plain read + decode"];
    std::printf("\nfile %.0f MiB, blocks %dx%dx%d, boxes %dx%dx%d\n", DataBytes / (1 << 20), Smx[0],
                Smx[1], Smx[2], Size, Smx[1], Smx[2]);
    // std::map prints the names in alphabetical order.
    for (const auto &[name, rate] : BestRate)
        std::printf("%-34s %8.1f MiB/s  ratio to plain %.2f\n", name.c_str(), rate,
                    plain > 0 ? rate / plain : 0.0);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024.
    std::printf("peak resident memory %.1f MiB\n", double(usage.ru_maxrss) / 1024);

    std::remove(DataPath.c_str());
    std::remove(ParamPath.c_str());
    benchmark::Shutdown();
    return 0;
}
