// Large spectra against the disk: a 2D spectrum of 2048 x 2048, a 3D one of 512 x 512 x 256
// (Vesk, 16 bit) and a 1 GiB 3D one of 1024 x 512 x 512 (Halvik, 32-bit integers). For each:
// the time to write it with the synthetic writer, the time to read its file (as cat does, from
// the page cache, in this process and by cat itself), and with the default cache and with 64 MiB
// the stages Noise, Segment and Identify of the real program: seconds, ns per point and the ratio
// to reading the file, the peak resident memory of each command and what it kept, and a checksum of
// the peak list. In process, the blocks read by Noise and Segment per block of the file show how
// often blocks are read again, also with a cache of 4 MiB, with checksums of the noise and the
// regions.
//
// bench_large_spectra [--case 2d|3d|1g]... [--dir DIR] [--runs N] [--in-process | --program]
// (default: all cases, in a temporary directory; --in-process: without the program runs;
// --program: the program runs alone; --runs: program runs per cache setting, of which the one
// with the median time is shown, by default three for 2d and 3d and one for 1g). In a directory
// given with --dir the spectra stay, in one directory per case named by a checksum of its
// parameters, and later runs reuse them; a case whose parameters changed is written anew.
// PELTRIX_BENCH_PROGRAM names another build of the program to run.
#include "ProgramRun.h"
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Segment.h"
#include "spectrum/BlockTab.h"
#include "spectrum/Halvik.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Hash;
using bench::seconds;

constexpr float Sigma = 100.0f;
constexpr double RunLimit = 1800.0;

struct Case {
    const char *name;
    int dim;
    int sizes[3];
    int smx[3];
    int peaks;
    SynthFormat format;
    int runs; // program runs per cache setting
};

const Case Cases[] = {
    {"2d", 2, {2048, 2048, 0}, {64, 64, 0}, 400, SYNTH_VESK16, 3},
    {"3d", 3, {512, 512, 256}, {16, 16, 16}, 200, SYNTH_VESK16, 3},
    {"1g", 3, {1024, 512, 512}, {16, 16, 16}, 2000, SYNTH_HALVIK, 1},
};

// Peaks of 10 to 300 sigma, log-uniform, widths 1.5 to 4 points, half Gauss.
SynthSpec makeSpec(const Case &c) {
    SynthSpec s;
    s.dim = c.dim;
    for (int i = 0; i < c.dim; i++) {
        s.sizes[i] = c.sizes[i];
        s.smx[i] = c.smx[i];
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < c.peaks; k++) {
        SynthPeak p;
        for (int i = 0; i < c.dim; i++) {
            p.pos[i] = 8.0f + u(rng) * float(c.sizes[i] - 16);
            p.width[i] = 1.5f + 2.5f * u(rng);
        }
        p.amp = Sigma * 10.0f * std::pow(30.0f, u(rng));
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    s.noise = Sigma;
    return s;
}

std::string dataPath(const Case &c, const std::string &dir) {
    return dir + (c.format == SYNTH_HALVIK ? "/3rrr" : "/spec.16");
}

// Reads the file in 1 MiB pieces; best of three, the file in the page cache as for the program.
double catSeconds(const std::string &path) {
    std::vector<char> buf(size_t(1) << 20);
    double best = 1e30;
    for (int round = 0; round < 3; round++) {
        auto t0 = Clock::now();
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return 0.0;
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
        best = std::min(best, seconds(t0, Clock::now()));
    }
    return best;
}

// The time of `cat FILE > /dev/null` as a process of its own, the median of five runs.
double catProgramSeconds(const std::string &path) {
    std::vector<double> times;
    for (int round = 0; round < 5; round++) {
        auto t0 = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null < 0)
                _exit(127);
            dup2(null, 1);
            execlp("cat", "cat", path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return 0.0;
        times.push_back(seconds(t0, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

AppSpec *openSpec(const Case &c, const std::string &dir) {
    return c.format == SYNTH_HALVIK ? SpecIOHalvikOpen(dir + "/3rrr")
                                    : SpecIOVeskOpen(dir + "/spec.param");
}

void closeSpec(const Case &c, AppSpec *spec) {
    if (c.format == SYNTH_HALVIK)
        SpecIOHalvikClose(spec);
    else
        SpecIOVeskClose(spec);
}

// CPU seconds of this process so far, all threads, user and system.
double cpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Checksum of everything that decides a case's file, and of the writer's way of writing it.
std::string caseKey(const Case &c, const SynthSpec &s) {
    Hash h;
    const char version[] = "synth 2";
    h.add(version, sizeof version);
    h.add(c.name, std::strlen(c.name));
    h.add(&c.format, sizeof c.format);
    h.add(&s.dim, sizeof s.dim);
    h.add(s.sizes, sizeof s.sizes);
    h.add(s.smx, sizeof s.smx);
    h.add(s.shift0, sizeof s.shift0);
    h.add(s.sweep, sizeof s.sweep);
    h.add(s.sf, sizeof s.sf);
    for (const SynthPeak &p : s.peaks)
        h.add(&p, sizeof p);
    h.add(&s.noise, sizeof s.noise);
    h.add(&s.seed, sizeof s.seed);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)h.h);
    return hex;
}

// Blocks read by Noise and by Segment, per block of the file, with the given cache limit; and
// checksums of the noise rows and of the regions in their order.
void rereads(const Case &c, const std::string &dir, size_t limit, const char *label) {
    BlockInit();
    size_t old = BlockGetMemLimit();
    BlockSetMemLimit(limit);
    AppSpec *spec = openSpec(c, dir);
    if (spec == nullptr)
        return;
    double blocks = 1.0;
    AppBox box;
    for (int i = 0; i < c.dim; i++) {
        blocks *= double((c.sizes[i] + c.smx[i] - 1) / c.smx[i]);
        box.last[i] = c.sizes[i] - 1;
    }
    uint64_t l0 = BlockGetLoadCount();
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    auto noise = AppNoisePrepare(spec, box);
    auto t1 = Clock::now();
    double c1 = cpuSeconds();
    uint64_t l1 = BlockGetLoadCount();
    // The passes of the Segment command: level 1 and maxima at 1.5 times the noise magnitude,
    // border and diagonal cut off and segmented again at 1.4 times the level until none is left.
    const int minSize[APP_MAX_DIM] = {3, 3, 3};
    auto t2 = Clock::now();
    auto area = AppMaskPrepare(spec);
    AppMaskBox(area.get(), box);
    int regions = 0;
    float r = 1.0f;
    for (int pass = 1;; pass++) {
        uint64_t m0 = BlockGetLoadCount();
        auto excluded = AppMaskPrepare(spec);
        AppMaskBorder(excluded.get(), area.get(), noise.get(), r, 1);
        AppMaskDiagonal(excluded.get(), area.get(), noise.get(), r, "ppm", 0, 1);
        uint64_t m1 = BlockGetLoadCount();
        int made = AppSegment(spec, area.get(), excluded.get(), noise.get(), r, r * 1.5f, minSize);
        uint64_t m2 = BlockGetLoadCount();
        regions += made;
        if (pass <= 3 || AppMaskIsEmpty(excluded.get()))
            std::printf("    pass %d: masks %.2f, segmentation %.2f reads per block, %d regions\n",
                        pass, double(m1 - m0) / blocks, double(m2 - m1) / blocks, made);
        if (AppMaskIsEmpty(excluded.get()))
            break;
        r *= 1.4f;
        area = std::move(excluded);
    }
    auto t3 = Clock::now();
    double c3 = cpuSeconds();
    uint64_t l2 = BlockGetLoadCount();
    Hash noiseHash, regionHash;
    for (int j = 0; j < c.dim; j++)
        noiseHash.add(noise->rows[j].data(), noise->rows[j].size() * sizeof(float));
    noiseHash.add(&noise->base, sizeof(float));
    size_t regionBytes = 0;
    for (AppRegion *r = ListFirst(RegListGet()); r != nullptr; r = ListNext(RegListGet(), r)) {
        regionBytes += r->values.capacity() * sizeof(float) +
                       r->members.capacity() * sizeof(r->members[0]) +
                       r->maxima.capacity() * sizeof(AppMax);
        regionHash.add(&r->box, sizeof(r->box));
        regionHash.add(r->values.data(), r->values.size() * sizeof(float));
        // As ints, so that checksums compare with those of builds that kept members as ints.
        const std::vector<int> members(r->members.begin(), r->members.end());
        regionHash.add(members.data(), members.size() * sizeof(int));
        for (const AppMax &m : r->maxima)
            regionHash.add(&m, sizeof(m));
    }
    std::printf("  in-process, %s cache: Noise %.2f s (CPU %.2f s), %.2f reads per block; "
                "Segment %.2f s (CPU %.2f s), %.2f reads per block, %d regions; checksums "
                "%016llx %016llx; regions hold %.1f MiB\n",
                label, seconds(t0, t1), c1 - c0, double(l1 - l0) / blocks, seconds(t2, t3), c3 - c1,
                double(l2 - l1) / blocks, regions, (unsigned long long)noiseHash.h,
                (unsigned long long)regionHash.h, double(regionBytes) / (1 << 20));
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
    noise.reset();
    closeSpec(c, spec);
    BlockSetMemLimit(old);
}

bool runCase(const Case &c, const std::string &base, bool program, bool inProcess, bool keep,
             int runCount) {
    const SynthSpec s = makeSpec(c);
    const std::string key = caseKey(c, s);
    const std::string dir = base + "/" + c.name + "-" + key;
    // Spectra of earlier parameters of the case go.
    for (const auto &entry : fs::directory_iterator(base)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(std::string(c.name) + "-", 0) == 0 && entry.path() != fs::path(dir))
            fs::remove_all(entry.path());
    }
    fs::create_directories(dir);
    double points = 1.0;
    for (int i = 0; i < c.dim; i++)
        points *= c.sizes[i];
    std::string error;
    auto w0 = Clock::now();
    const std::string param = c.format == SYNTH_HALVIK ? dir + "/3rrr" : dir + "/spec.param";
    // The stamp is written last, so a file cut short by an interrupted run is written again.
    const std::string stamp = dir + "/written";
    double write = -1.0;
    std::string written;
    if (std::ifstream in(stamp); in)
        std::getline(in, written);
    if (written != key) {
        if (SynthWrite(s, c.format, param, false, &error) != 0) {
            std::fprintf(stderr, "bench_large_spectra: %s\n", error.c_str());
            return false;
        }
        write = seconds(w0, Clock::now());
        std::ofstream(stamp) << key << "\n";
    }
    const std::string data = dataPath(c, dir);
    double file = double(fs::file_size(data));
    double cat = catSeconds(data);
    const double catProgram = catProgramSeconds(data);
    std::printf("== %s: %d x %d", c.name, c.sizes[0], c.sizes[1]);
    if (c.dim == 3)
        std::printf(" x %d", c.sizes[2]);
    std::printf(", %d peaks, file %.0f MiB: ", c.peaks, file / (1 << 20));
    if (write >= 0.0)
        std::printf("written in %.2f s", write);
    else
        std::printf("as written before");
    std::printf(", read in %.3f s (%.2f ns/point), by cat in %.3f s\n", cat, cat * 1e9 / points,
                catProgram);

    if (inProcess) {
        rereads(c, dir, BlockDefaultMemLimit(BlockPhysicalMemory()), "default");
        rereads(c, dir, size_t(64) << 20, "64 MiB");
        rereads(c, dir, size_t(4) << 20, "4 MiB");
    }

    // The program runs in a directory of its own (macro, output, home), so that runs of several
    // benchmarks on the spectra of one --dir do not write over each other's files.
    const std::string open =
        (c.format == SYNTH_HALVIK ? "OpenHalvik " : "OpenVesk ") + fs::absolute(param).string();
    const std::string minSizes = c.dim == 2 ? "3 3" : "3 3 3";
    const std::string splits = c.dim == 2 ? "3.0 1.0" : "3.0 1.0 1.0";
    for (int memory : {0, 64}) {
        if (!program)
            break;
        // A comment does nothing: its time is that of the time stamp alone, which every
        // command's time holds once.
        std::vector<std::string> lines = {"# time stamp"};
        if (memory > 0)
            lines.push_back("Memory " + std::to_string(memory));
        lines.insert(lines.end(), {open, "Noise", "Segment 1.0 1.5 0 1 1 " + minSizes,
                                   "Identify 3.0 " + minSizes + " " + splits + " 0.02 0.5",
                                   "WritePeak peaks.txt"});
        // The machine's speed varies from moment to moment: of several runs the one with the
        // median time of the three stages is shown.
        struct Run {
            bench::RunResult r;
            double stages = 0.0, stagesCpu = 0.0;
            unsigned long long peaks = 0;
        };
        std::vector<Run> runs;
        for (int k = 0; k < std::max(1, runCount > 0 ? runCount : c.runs); k++) {
            std::string runDir = fs::absolute(dir).string() + "/run-XXXXXX";
            if (mkdtemp(runDir.data()) == nullptr) {
                std::perror("bench_large_spectra");
                return false;
            }
            Run run;
            run.r = bench::runProgram(runDir, lines, RunLimit);
            if (!run.r.ok) {
                std::fprintf(stderr, "bench_large_spectra: the program run failed in %s\n",
                             runDir.c_str());
                return false;
            }
            for (const bench::Command &cmd : run.r.cmds)
                if (cmd.line.rfind("Noise", 0) == 0 || cmd.line.rfind("Segment", 0) == 0 ||
                    cmd.line.rfind("Identify", 0) == 0) {
                    run.stages += cmd.time;
                    run.stagesCpu += cmd.cpu;
                }
            // The peak list, which a change meant for speed or memory must leave as it was.
            run.peaks = bench::FileChecksum(runDir + "/peaks.txt");
            fs::remove_all(runDir);
            runs.push_back(std::move(run));
        }
        std::vector<size_t> order(runs.size());
        for (size_t k = 0; k < order.size(); k++)
            order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return runs[a].stages < runs[b].stages; });
        const Run &m = runs[order[order.size() / 2]];
        const bench::RunResult &r = m.r;
        std::printf("  %s cache", memory > 0 ? "64 MiB" : "default");
        if (runs.size() > 1)
            std::printf(" (the median of %zu runs; Noise + Segment + Identify %.3f .. %.3f s)",
                        runs.size(), runs[order.front()].stages, runs[order.back()].stages);
        std::printf(":\n");
        const double stamp = r.cmds.front().time;
        for (const bench::Command &cmd : r.cmds)
            std::printf("    %-32s %8.3f s %8.1f ns/point %7.1f x read, CPU %7.2f s %8.1f "
                        "ns/point, peak RSS %6.1f MiB, after %6.1f MiB\n",
                        cmd.line.substr(0, 32).c_str(), cmd.time, cmd.time * 1e9 / points,
                        cmd.time / cat, cmd.cpu, cmd.cpu * 1e9 / points,
                        double(cmd.peakKb) / 1024.0, double(cmd.rssKb) / 1024.0);
        std::printf(
            "    Noise + Segment + Identify %.3f s = %.1f x read = %.1f x cat (CPU %.2f s = "
            "%.1f x read); whole run %.3f s, peak RSS %.1f MiB\n",
            m.stages, m.stages / cat, catProgram > 0.0 ? m.stages / catProgram : 0.0, m.stagesCpu,
            m.stagesCpu / cat, r.total, double(r.peakRssKb) / 1024.0);
        const double net = std::max(0.0, m.stages - 3.0 * stamp);
        std::printf("    without their three time stamps %.3f s = %.1f x read = %.1f x cat\n", net,
                    net / cat, catProgram > 0.0 ? net / catProgram : 0.0);
        std::printf("    peak list checksum %016llx", m.peaks);
        for (const Run &run : runs)
            if (run.peaks != m.peaks) {
                std::printf(" (another run gave %016llx)", run.peaks);
                break;
            }
        std::printf("\n");
    }
    if (!keep)
        fs::remove_all(dir);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> names;
    std::string base;
    bool program = true, inProcess = true;
    int runs = 0; // each case's own count
    for (int k = 1; k < argc; k++) {
        std::string opt = argv[k];
        if (opt == "--in-process")
            program = false;
        else if (opt == "--program")
            inProcess = false;
        else if (k + 1 == argc)
            break;
        else if (opt == "--case")
            names.push_back(argv[++k]);
        else if (opt == "--dir")
            base = argv[++k];
        else if (opt == "--runs")
            runs = std::atoi(argv[++k]);
    }
    bool temporary = base.empty();
    if (!temporary)
        fs::create_directories(base);
    if (temporary) {
        std::string pattern = (fs::temp_directory_path() / "peltrix-large-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            return 1;
        base = pattern;
    }
    bool ok = true;
    for (const Case &c : Cases)
        if (names.empty() ||
            std::find(names.begin(), names.end(), std::string(c.name)) != names.end())
            ok = runCase(c, base, program, inProcess, !temporary, runs) && ok;
    if (temporary)
        fs::remove_all(base);
    return ok ? 0 : 1;
}
