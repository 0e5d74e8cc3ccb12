// The peak-picking pipeline of the example macro run by the real program on the terminal device,
// on a synthetic 2D spectrum of 1024 x 1024 points and a 3D spectrum of 256 x 128 x 64: total
// time, time per command, peak memory and how many of the true peaks the list finds (within 1.5
// points). As a baseline, a simple vectorisable threshold picker (local maxima above a multiple
// of the noise) reads and picks the same spectra in-process.
#include "ProgramRun.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Command;
using bench::runProgram;
using bench::RunResult;
using bench::seconds;

constexpr float Sigma = 100.0f;
// A program run that takes longer is ended.
constexpr double RunLimit = 600.0;

// Peaks of 10 to 300 sigma, log-uniform, kept apart by 1.5 widths and off the diagonal of
// dimensions 0 and 1, as the accuracy program makes them.
SynthSpec makeSpec(int n, const int sizes[], int count, uint64_t seed) {
    SynthSpec s;
    s.dim = n;
    for (int i = 0; i < n; i++) {
        s.sizes[i] = sizes[i];
        s.smx[i] = std::min(16, sizes[i]);
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    s.noise = Sigma;
    s.seed = seed;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int tries = 0; static_cast<int>(s.peaks.size()) < count && tries < 200000; tries++) {
        SynthPeak p;
        for (int i = 0; i < n; i++) {
            p.width[i] = 2.0f + 3.0f * uni(rng);
            p.pos[i] = 8.0f + (static_cast<float>(sizes[i]) - 16.0f) * uni(rng);
        }
        p.amp = Sigma * 10.0f * std::pow(30.0f, uni(rng));
        p.gauss = uni(rng);
        // Distance from the diagonal (equal ppm) in points of dimension 0.
        const float diag = std::fabs(p.pos[0] - p.pos[1] * static_cast<float>(sizes[0]) /
                                                    static_cast<float>(sizes[1]));
        if (diag < 3.0f * (p.width[0] + p.width[1]))
            continue;
        bool apart = true;
        for (const SynthPeak &q : s.peaks) {
            double d2 = 0.0;
            for (int i = 0; i < n; i++) {
                const double d = (p.pos[i] - q.pos[i]) / (1.5 * (p.width[i] + q.width[i]));
                d2 += d * d;
            }
            apart = apart && d2 >= 1.0;
        }
        if (apart)
            s.peaks.push_back(p);
    }
    return s;
}

// Robust noise: the median absolute value of a sample, scaled to a standard deviation.
float baselineNoise(const std::vector<float> &v) {
    std::vector<float> sample;
    sample.reserve(v.size() / 7 + 1);
    for (size_t i = 0; i < v.size(); i += 7)
        sample.push_back(std::fabs(v[i]));
    auto mid = sample.begin() + static_cast<long>(sample.size() / 2);
    std::nth_element(sample.begin(), mid, sample.end());
    return *mid * 1.4826f;
}

// Local maxima of the interior above the threshold. Each row is screened against all 3^n - 1
// neighbours with branch-free comparisons, one neighbour offset after the other, so that the
// inner loops vectorise; only the survivors are collected.
std::vector<size_t> baselinePick(const std::vector<float> &v, int n, const int sizes[],
                                 float threshold) {
    long strides[APP_MAX_DIM];
    long stride = 1;
    for (int i = 0; i < n; i++) {
        strides[i] = stride;
        stride *= sizes[i];
    }
    int total = 1;
    for (int i = 0; i < n; i++)
        total *= 3;
    std::vector<long> offsets;
    for (int k = 0; k < total; k++) {
        long off = 0;
        int rest = k;
        for (int i = 0; i < n; i++) {
            off += (rest % 3 - 1) * strides[i];
            rest /= 3;
        }
        if (off != 0)
            offsets.push_back(off);
    }
    const int len = sizes[0] - 2;
    std::vector<unsigned char> keep(static_cast<size_t>(len));
    std::vector<size_t> found;
    long rows = 1;
    for (int i = 1; i < n; i++)
        rows *= sizes[i];
    for (long row = 0; row < rows; row++) {
        bool interior = true;
        long rest = row;
        for (int i = 1; i < n; i++) {
            const long c = rest % sizes[i];
            rest /= sizes[i];
            interior = interior && c > 0 && c < sizes[i] - 1;
        }
        if (!interior)
            continue;
        const float *p = v.data() + row * sizes[0] + 1;
        unsigned char *k = keep.data();
        for (int x = 0; x < len; x++)
            k[x] = p[x] > threshold;
        for (long off : offsets) {
            const float *q = p + off;
            // Ties go to the first point in memory order.
            if (off < 0)
                for (int x = 0; x < len; x++)
                    k[x] &= p[x] > q[x];
            else
                for (int x = 0; x < len; x++)
                    k[x] &= p[x] >= q[x];
        }
        for (int x = 0; x < len; x++)
            if (k[x])
                found.push_back(static_cast<size_t>(row * sizes[0] + 1 + x));
    }
    return found;
}

// True peaks with a maximum of the baseline within 1.5 points.
int baselineHits(const SynthSpec &s, const std::vector<size_t> &found) {
    int hits = 0;
    std::vector<bool> used(found.size());
    for (const SynthPeak &t : s.peaks)
        for (size_t k = 0; k < found.size(); k++) {
            if (used[k])
                continue;
            size_t idx = found[k];
            double d2 = 0.0;
            for (int i = 0; i < s.dim; i++) {
                const double c = static_cast<double>(idx % static_cast<size_t>(s.sizes[i]));
                idx /= static_cast<size_t>(s.sizes[i]);
                d2 += (c - t.pos[i]) * (c - t.pos[i]);
            }
            if (d2 <= 1.5 * 1.5) {
                used[k] = true;
                hits++;
                break;
            }
        }
    return hits;
}

bool benchCase(const char *name, int n, const int sizes[], int peaks, const std::string &base) {
    const SynthSpec s = makeSpec(n, sizes, peaks, 17);
    const std::string dir = base + "/" + name;
    fs::create_directories(dir);
    std::string error;
    if (SynthWrite(s, SYNTH_VESK16, dir + "/spec.param", false, &error) != 0) {
        std::fprintf(stderr, "bench_pipeline: %s\n", error.c_str());
        return false;
    }
    std::printf("== %s: %d", name, sizes[0]);
    for (int i = 1; i < n; i++)
        std::printf(" x %d", sizes[i]);
    std::printf(" points, %zu peaks of 10 to 300 sigma\n", s.peaks.size());

    // The example macro, with one "Min. Size" and "Max. Split" per dimension.
    const std::string minSizes = n == 2 ? "3 3" : "3 3 3";
    const std::string splits = n == 2 ? "3.0 1.0" : "3.0 1.0 1.0";
    std::vector<std::string> lines = {
        "OpenVesk spec.param",
        "Noise",
        "Segment 1.0 1.5 0 1 1 " + minSizes,
        "Identify 3.0 " + minSizes + " " + splits + " 0.02 0.5",
    };
    for (int d = 0; d < n; d++)
        lines.push_back("ClusterShape " + std::to_string(d) + " 50 0.02 0.2");
    lines.insert(lines.end(), {"Deconv 2.0 0.2", "Symmetrize 0 1 0.01", "WritePeak spec.peaks"});

    RunResult r = runProgram(dir, lines, RunLimit);
    if (r.killed) {
        // What finished keeps its time; the rest is measured again without the command that
        // did not finish.
        size_t stuck = 0;
        while (stuck < r.cmds.size() && r.cmds[stuck].time >= 0.0)
            stuck++;
        for (size_t i = 0; i < stuck; i++)
            std::printf("  %-40s %8.3f s\n", r.cmds[i].line.c_str(), r.cmds[i].time);
        if (stuck >= lines.size())
            return false;
        std::printf("  %-40s did not finish within %.0f s; again without it:\n",
                    lines[stuck].c_str(), RunLimit);
        lines.erase(lines.begin() + static_cast<long>(stuck));
        r = runProgram(dir, lines, RunLimit);
    }
    if (!r.ok) {
        std::fprintf(stderr, "bench_pipeline: the program run failed in %s\n", dir.c_str());
        return false;
    }
    double commands = 0.0;
    for (const Command &c : r.cmds) {
        std::printf("  %-40s %8.3f s\n", c.line.c_str(), c.time);
        commands += c.time;
    }
    // The listed peaks against the true ones: a true peak is found by the nearest listed peak
    // within 1.5 points that no other true peak took.
    int listed = 0, found = 0;
    {
        std::ifstream in(dir + "/spec.peaks");
        std::string line;
        std::vector<std::array<double, APP_MAX_DIM>> pos;
        while (std::getline(in, line)) {
            if (line.find("#QU") == std::string::npos || line[0] == '#')
                continue;
            listed++;
            std::istringstream fields(line);
            long number = 0;
            std::array<double, APP_MAX_DIM> p{};
            fields >> number;
            // The list gives the last dimension first.
            for (int i = n - 1; i >= 0; i--) {
                double ppm = 0.0;
                fields >> ppm;
                p[i] = (s.shift0[i] - ppm) * s.sizes[i] / s.sweep[i];
            }
            if (fields)
                pos.push_back(p);
        }
        std::vector<bool> used(pos.size());
        for (const SynthPeak &t : s.peaks) {
            int nearest = -1;
            double best2 = 1.5 * 1.5;
            for (size_t k = 0; k < pos.size(); k++) {
                double d2 = 0.0;
                for (int i = 0; i < n; i++)
                    d2 += (pos[k][i] - t.pos[i]) * (pos[k][i] - t.pos[i]);
                if (!used[k] && d2 <= best2) {
                    best2 = d2;
                    nearest = static_cast<int>(k);
                }
            }
            if (nearest >= 0) {
                used[static_cast<size_t>(nearest)] = true;
                found++;
            }
        }
    }
    // The peak list, which a change meant for speed must leave as it was.
    const uint64_t peakSum = bench::FileChecksum(dir + "/spec.peaks");
    std::printf("  pipeline: %.3f s in the commands, %.3f s the whole run (start, time stamps, "
                "end), peak RSS %.1f MB, %d peaks listed, %d of the %zu true peaks found, "
                "peak list checksum %016llx\n",
                commands, r.total, static_cast<double>(r.maxRssKb) / 1024.0, listed, found,
                s.peaks.size(), static_cast<unsigned long long>(peakSum));

    // Baseline: read the whole spectrum through the same format module, estimate the noise and
    // pick; best of three, as the program also ran with the file in the page cache.
    double best = 1e30, readBest = 1e30;
    size_t maxima = 0;
    int hits = 0;
    for (int rep = 0; rep < 3; rep++) {
        auto t0 = Clock::now();
        AppSpec *spec = SpecIOVeskOpen(dir + "/spec.param");
        if (!spec)
            return false;
        AppBox all;
        for (int i = 0; i < n; i++)
            all.last[i] = sizes[i] - 1;
        std::vector<float> values(AppBoxSize(n, all));
        AppReadSpectrum(spec, all, values.data());
        SpecIOVeskClose(spec);
        auto t1 = Clock::now();
        const float noise = baselineNoise(values);
        std::vector<size_t> found = baselinePick(values, n, sizes, 5.0f * noise);
        auto t2 = Clock::now();
        best = std::min(best, seconds(t0, t2));
        readBest = std::min(readBest, seconds(t0, t1));
        maxima = found.size();
        hits = baselineHits(s, found);
    }
    std::printf("  baseline (local maxima above 5 sigma): %.3f s (reading %.3f s), %zu maxima, "
                "%d of the %zu true peaks among them\n",
                best, readBest, maxima, hits, s.peaks.size());
    std::printf("  pipeline / baseline: %.1f (commands), %.1f (whole run)\n", commands / best,
                r.total / best);
    return true;
}

} // namespace

int main() {
    // Line by line also into a pipe: the 3D case takes a while.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/peltrix-bench-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::perror("bench_pipeline");
        return 1;
    }
    const std::string base = buf.data();
    const int sizes2[] = {1024, 1024};
    const int sizes3[] = {256, 128, 64};
    bool ok = benchCase("2d", 2, sizes2, 600, base);
    ok = benchCase("3d", 3, sizes3, 300, base) && ok;
    fs::remove_all(base);
    return ok ? 0 : 1;
}
