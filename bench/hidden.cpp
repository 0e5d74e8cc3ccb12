// Depth sort and hidden-surface elimination: triangles per second of the iso-surface of four
// overlapping Gaussians on a 128 x 128 x 128 grid drawn through the software pipeline into a 2D
// device that only counts (immediate, depth-sorted, eliminated); the growth of the elimination
// with the number of triangles (grids of 32 to 181 points a side); and the real program's
// PostScript plot of a synthetic 3D spectrum shown as iso-surfaces, with elimination and without.
#include "contour/IsoSurface.h"
#include "sg/Sg.h"
#include "spectrum/SpecSynth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Strip {
    std::vector<SgPoint3> pts, normals;
};

struct Surface {
    std::vector<Strip> strips;
    int64_t triangles = 0;
};

// Four Gaussians of different sizes that overlap one another seen from the eye below.
Surface makeSurface(int n) {
    struct Blob {
        float x, y, z, s, a;
    };
    const Blob blobs[] = {{-0.6f, -0.3f, 0.2f, 0.55f, 1.0f},
                          {0.5f, 0.4f, -0.5f, 0.45f, 0.9f},
                          {0.1f, -0.8f, -0.6f, 0.35f, 0.8f},
                          {-0.2f, 0.7f, 0.7f, 0.4f, 0.9f}};
    std::vector<float> values(static_cast<size_t>(n) * n * n);
    for (int k = 0; k < n; k++)
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const float x = -2 + 4.0f * float(i) / float(n - 1);
                const float y = -2 + 4.0f * float(j) / float(n - 1);
                const float z = -2 + 4.0f * float(k) / float(n - 1);
                float v = 0;
                for (const Blob &b : blobs) {
                    const float d =
                        (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z);
                    v += b.a * std::exp(-d / (2 * b.s * b.s));
                }
                values[(size_t(k) * n + size_t(j)) * n + size_t(i)] = v;
            }
    std::vector<IsoSurface> pieces;
    int count = 0;
    IsoSurfaceCalc(values, n, n, n, -2, -2, -2, 4, 4, 4, 0.4f, 1, pieces, count);
    Surface s;
    for (int p = 0; p < count; p++) {
        const IsoSurface &piece = pieces[size_t(p)];
        for (int k = 0; k < piece.stripCount; k++) {
            const IsoSurfaceStrip &st = piece.strips[size_t(k)];
            Strip out;
            for (int v = 0; v < st.count; v++) {
                const Vec3 &q = piece.points[size_t(st.indices[size_t(v)])];
                const Vec3 &m = piece.normals[size_t(st.indices[size_t(v)])];
                out.pts.push_back({float(q[0]), float(q[1]), float(q[2])});
                out.normals.push_back({float(m[0]), float(m[1]), float(m[2])});
            }
            if (st.count > 2)
                s.triangles += st.count - 2;
            s.strips.push_back(std::move(out));
        }
    }
    return s;
}

const Surface &surfaceOf(int n) {
    static std::map<int, Surface> cache;
    auto it = cache.find(n);
    if (it == cache.end())
        it = cache.emplace(n, makeSurface(n)).first;
    return it->second;
}

int64_t Pieces = 0;
void countPoly(const SgPoint2 *, int) { Pieces++; }
void countLine(const SgPoint2 *, const SgPoint2 *) {}
SgDev CountDev;

// Seen in perspective from (-3, -4, -8), lit and flat shaded, back faces dropped, as a plot is.
void prepare(bool sort, bool hidden) {
    static bool added = false;
    if (!added) {
        CountDev.dim = 2;
        CountDev.drawLine2D = countLine;
        CountDev.drawPolyline2D = countPoly;
        CountDev.drawPolygon2D = countPoly;
        SgAddDevice("Count", &CountDev);
        SgSetDevice("Count");
        SgInit(nullptr, nullptr);
        added = true;
    }
    SgSetProjection(1);
    const SgPoint3 eye = {-3, -4, -8};
    SgSetViewPoint(&eye);
    SgSetViewAngle(2.0f * std::atan(0.2f));
    SgSetNearPlane(1, 0);
    SgSetFarPlane(20, 0);
    SgUpdateView();
    SgSetShadeModel(SG_SHADE_FLAT);
    SgSetLight(2);
    SgSetColor(0.8f, 0.6f, 0.2f);
    SgSetFeature(3, 1);
    SgSetFeature(4, 1);
    SgSetFeature(6, sort ? 1 : 0);
    SgSetFeature(7, hidden ? 1 : 0);
    Pieces = 0;
}

int64_t drawFrame(const Surface &s) {
    SgStartSurface(0);
    for (const Strip &st : s.strips)
        SgDrawTriMesh(st.pts.data(), st.normals.data(), int(st.pts.size()));
    SgEndSurface();
    SgEndFrame();
    return s.triangles;
}

// Argument: 0 drawn at once, 1 depth sort, 2 depth sort and hidden-surface elimination.
void BM_IsoSurface128(benchmark::State &state) {
    const Surface &s = surfaceOf(128);
    prepare(state.range(0) >= 1, state.range(0) == 2);
    int64_t triangles = 0;
    for (auto _ : state)
        triangles += drawFrame(s);
    state.SetItemsProcessed(triangles);
    state.counters["triangles"] = double(s.triangles);
    state.counters["prims_per_s"] =
        benchmark::Counter(double(triangles), benchmark::Counter::kIsRate);
    state.counters["polygons_out_per_frame"] = double(Pieces) / double(state.iterations());
}
BENCHMARK(BM_IsoSurface128)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Grids of n points a side: the triangles grow as n squared.
void BM_HiddenGrowth(benchmark::State &state) {
    const Surface &s = surfaceOf(int(state.range(0)));
    prepare(true, true);
    for (auto _ : state)
        drawFrame(s);
    state.SetComplexityN(s.triangles);
    state.counters["triangles"] = double(s.triangles);
    state.counters["prims_per_s"] = benchmark::Counter(
        double(s.triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HiddenGrowth)
    ->Arg(32)
    ->Arg(45)
    ->Arg(64)
    ->Arg(90)
    ->Arg(128)
    ->Arg(181)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A synthetic 3D spectrum of 128 x 128 x 64 points with 40 peaks of 1000 to 30000, 3 to 9 points
// wide, over noise of 50; drawn as iso-surfaces at a twentieth of the largest value.
// The spectrum's folder, removed when the program ends.
struct TempDir {
    std::string path;
    ~TempDir() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

std::string makeSpectrum() {
    static TempDir temp;
    std::string &dir = temp.path;
    if (!dir.empty())
        return dir;
    dir =
        (fs::temp_directory_path() / ("peltrix-bench-hidden-" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    SynthSpec s;
    s.dim = 3;
    const int sizes[3] = {128, 128, 64};
    for (int i = 0; i < 3; i++) {
        s.sizes[i] = sizes[i];
        s.smx[i] = 16;
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    s.noise = 50.0f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(0, 1);
    for (int p = 0; p < 40; p++) {
        SynthPeak peak;
        for (int i = 0; i < 3; i++) {
            peak.pos[i] = 8 + (float(sizes[i]) - 16) * uni(rng);
            peak.width[i] = 3 + 6 * uni(rng);
        }
        peak.amp = 1000 * std::pow(30.0f, uni(rng));
        peak.gauss = 1;
        s.peaks.push_back(peak);
    }
    std::string error;
    if (SynthWrite(s, SYNTH_VESK16, dir + "/spec.param", false, &error) != 0)
        std::fprintf(stderr, "%s\n", error.c_str());
    return dir;
}

long long stampNs(const std::string &line) { return std::atoll(line.c_str()); }

// Runs the program on the terminal with the plot between two time stamps; the seconds the plot
// took, or -1.
double plotSeconds(bool hidden) {
    const std::string dir = makeSpectrum();
    const std::string home = dir + (hidden ? "/home-hidden" : "/home-plain");
    fs::remove_all(home);
    fs::create_directories(home);
    std::ostringstream mac;
    mac << "OpenVesk " << dir << "/spec.param\nStyleSpec surface\nLevel 0.05\n";
    // On the terminal the dialog takes its defaults, elimination among them.
    if (hidden)
        mac << "PlotPar\n";
    mac << "System 'date +%s%N'\nPlotPs " << home << "/plot.eps\nSystem 'date +%s%N'\nQuit\n";
    std::ofstream(home + "/stdin") << mac.str();
    const std::string cmd = "cd '" + home + "' && env PELTRIXDEV=TTY/NO HOME='" + home +
                            "' PELTRIXHOME='" PELTRIX_SOURCE_DIR "/share' '" PELTRIX_BUILD_DIR
                            "/peltrix' < stdin > stdout 2> stderr";
    if (std::system(cmd.c_str()) != 0)
        return -1;
    std::ifstream out(home + "/stdout");
    std::vector<long long> stamps;
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            stamps.push_back(stampNs(line));
    if (stamps.size() != 2)
        return -1;
    return double(stamps[1] - stamps[0]) * 1e-9;
}

// Argument: 1 with hidden-surface elimination (and depth sort), 0 depth sort only.
void BM_PlotPs3D(benchmark::State &state) {
    const bool hidden = state.range(0) != 0;
    for (auto _ : state) {
        const double s = plotSeconds(hidden);
        if (s < 0) {
            state.SkipWithError("the program run failed");
            break;
        }
        state.SetIterationTime(s);
    }
    const std::string eps =
        makeSpectrum() + (hidden ? "/home-hidden" : "/home-plain") + "/plot.eps";
    std::error_code ec;
    state.counters["eps_bytes"] = double(fs::file_size(eps, ec));
}
BENCHMARK(BM_PlotPs3D)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
