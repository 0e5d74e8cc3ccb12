// Raster images of the example scene (the contours of the bundled example's spectrum with its
// peaks, seen from above) at 1000 and 4000 pixels wide, against the EPS plot of the same scene.
// The commands run in-process on the terminal device, so only the plot itself is timed.
#include "app/Cip.h"
#include "data/Dh.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"
#include "spectrum/SpecSynth.h"
#include "ui/IO.h"
#include "ui/Pu.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path Dir;

void quiet(const char *) {}

// The example's spectrum: 512 x 512 points, noise 100, a diagonal ridge and 120 peaks; picked
// with the example's Noise, Segment and Identify so that the peaks are drawn too.
void setUp() {
    Dir = fs::temp_directory_path() / ("peltrix-bench-img-" + std::to_string(getpid()));
    fs::create_directories(Dir / "help");
    SynthSpec s;
    s.dim = 2;
    for (int i = 0; i < 2; i++) {
        s.sizes[i] = 512;
        s.smx[i] = 16;
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    s.noise = 100.0f;
    s.seed = 7;
    s.diagonal = 20000.0f;
    s.diagonalWidth = 3.0f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 120; k++) {
        SynthPeak p;
        p.pos[0] = 10.0f + 492.0f * u(rng);
        p.pos[1] = 10.0f + 492.0f * u(rng);
        p.width[0] = 2.0f + 3.0f * u(rng);
        p.width[1] = 2.0f + 3.0f * u(rng);
        p.amp = 1000.0f * std::pow(30.0f, u(rng));
        s.peaks.push_back(p);
    }
    std::string error;
    if (SynthWrite(s, SYNTH_VESK16, (Dir / "ex.param").string(), false, &error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    IOSetDevice("TTY/NO");
    PuInit("PELTRIX", nullptr, nullptr);
    SgInit(nullptr, nullptr);
    IOSetErrorHandler(quiet);
    DhInit();
    CipInit((Dir / "help").string());
    for (const char *line :
         {"OpenVesk ex.param", "Noise", "Segment 1.0 1.5 0 1 1 3 3",
          "Identify 3.0 3 3 3.0 1.0 0.02 0.5", "StyleSpec contour", "Level 0.03"}) {
        std::string cmd = line;
        if (cmd.rfind("OpenVesk", 0) == 0)
            cmd = "OpenVesk " + (Dir / "ex.param").string();
        if (CipExecCmd(cmd) != 0) {
            std::fprintf(stderr, "%s: %s\n", line, CipGetError().c_str());
            std::exit(1);
        }
    }
}

void plot(benchmark::State &state, const std::string &cmd, const char *file) {
    std::string line = cmd + " " + (Dir / file).string();
    for (auto _ : state)
        if (CipExecCmd(line) != 0)
            state.SkipWithError(CipGetError().c_str());
    state.counters["bytes"] = static_cast<double>(fs::file_size(Dir / file));
}

void BM_PlotPs(benchmark::State &state) { plot(state, "PlotPs", "ex.eps"); }

void BM_PlotPng(benchmark::State &state) {
    ParSetIntVal("PlotResol", static_cast<int>(state.range(0)));
    plot(state, "PlotPng", "ex.png");
}

void BM_PlotJpeg(benchmark::State &state) {
    ParSetIntVal("PlotResol", static_cast<int>(state.range(0)));
    plot(state, "PlotJpeg", "ex.jpg");
}

BENCHMARK(BM_PlotPs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotPng)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotJpeg)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The records refer to the block cache, which static destruction may already have freed.
    DhReset();
    fs::remove_all(Dir);
    return 0;
}
