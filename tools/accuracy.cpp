// peltrix-accuracy: runs the peak-picking pipeline (noise, segmentation with border and diagonal
// masks, elimination, clustering, deconvolution) on synthetic 2D and 3D spectra with known
// peaks, and prints recall, precision, F1 and the position error of the peaks found, with the
// time of each stage.
#include "tools/AccuracyCases.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace accuracy;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void print(const char *stage, const Score &sc) {
    std::printf("  %-14s peaks %4d  true %4d  recall %.3f  precision %.3f  F1 %.3f  rms %.3f\n",
                stage, sc.found, sc.truth, recallOf(sc), precisionOf(sc), f1Of(sc), sc.rms);
}

struct Result {
    std::string name;
    uint64_t seed = 0;
    Score elim, deconv;
    double elimTime = 0.0, deconvTime = 0.0;
};

bool run(const Case &c, const std::string &dir, Result &res) {
    std::mt19937_64 rng(c.seed);
    const SynthSpec s = makeSpec(c, rng);
    // A folder of its own per case: the Halvik parameter files beside the data are shared by
    // every spectrum of a folder, so a 3D case would otherwise spoil a later 2D one.
    const std::string folder = dir + "/" + c.name + "-" + std::to_string(c.seed);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/spec.rr";
    std::string error;
    auto t0 = Clock::now();
    if (SynthWrite(s, SYNTH_HALVIK, path, false, &error) != 0) {
        std::fprintf(stderr, "peltrix-accuracy: %s\n", error.c_str());
        return false;
    }
    AppSpec *spec = SpecIOHalvikOpen(path);
    if (spec == nullptr) {
        std::fprintf(stderr, "peltrix-accuracy: cannot open %s\n", path.c_str());
        return false;
    }
    auto t1 = Clock::now();
    std::printf("%s, seed %llu: %d peaks (%d overlapping pairs), write %.2f s\n", c.name,
                static_cast<unsigned long long>(c.seed), static_cast<int>(s.peaks.size()), c.pairs,
                seconds(t0, t1));

    AppBox all;
    for (int i = 0; i < c.dim; i++)
        all.last[i] = c.sizes[i] - 1;
    auto noise = AppNoisePrepare(spec, all);
    auto t2 = Clock::now();
    const int minSize[APP_MAX_DIM] = {3, 3, 3, 3, 3, 3};
    segment(spec, noise.get(), minSize);
    const std::vector<AppRegion *> regions = regionsOf(spec);
    auto t3 = Clock::now();

    eliminate(regions, minSize);
    auto t4 = Clock::now();
    const Score elim = match(s, spec);
    const int clusters = clusterShapes(spec);
    auto t5 = Clock::now();
    // With PELTRIX_ACCURACY_ELIM_ONLY set the deconvolution is left out (its figures then repeat
    // elimination's), for quick looks at elimination on large 3D cases.
    if (std::getenv("PELTRIX_ACCURACY_ELIM_ONLY") == nullptr)
        deconvolve(regions);
    auto t6 = Clock::now();
    const Score all_ = match(s, spec);

    std::printf("  time: noise %.2f s, segmentation %.2f s (%zu regions), elimination %.2f s, "
                "clustering %.2f s (%d clusters), deconvolution %.2f s\n",
                seconds(t1, t2), seconds(t2, t3), regions.size(), seconds(t3, t4), seconds(t4, t5),
                clusters, seconds(t5, t6));
    print("elimination", elim);
    print("+ deconvolution", all_);
    std::fflush(stdout);
    res = {c.name, c.seed, elim, all_, seconds(t3, t4), seconds(t5, t6)};

    clearPipeline(spec, regions);
    AppNoiseDestroy(std::move(noise));
    SpecIOHalvikClose(spec);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/peltrix-accuracy-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::perror("peltrix-accuracy");
        return 1;
    }
    const std::string dir = buf.data();
    // Arguments: seed of the peak positions, noise standard deviation, the cases to run
    // (names separated by commas; all without).
    const uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 7;
    if (argc > 2)
        Sigma = std::strtof(argv[2], nullptr);
    const std::string only = argc > 3 ? std::string(",") + argv[3] + "," : "";
    const std::vector<Case> cases = accuracyCases(seed);
    bool ok = true;
    std::vector<Result> results;
    for (const Case &c : cases) {
        if (!only.empty() && only.find(std::string(",") + c.name + ",") == std::string::npos)
            continue;
        Result r;
        if (run(c, dir, r))
            results.push_back(r);
        else
            ok = false;
    }
    std::printf("\n%-10s %5s  %-26s  %-26s  %s\n", "case", "seed", "elimination  R / P / F1",
                "+ deconvolution  R / P / F1", "time elim / deconv");
    for (const Result &r : results) {
        std::printf(
            "%-10s %5llu  %.3f / %.3f / %.3f        %.3f / %.3f / %.3f        %.2f / %.2f s\n",
            r.name.c_str(), static_cast<unsigned long long>(r.seed), recallOf(r.elim),
            precisionOf(r.elim), f1Of(r.elim), recallOf(r.deconv), precisionOf(r.deconv),
            f1Of(r.deconv), r.elimTime, r.deconvTime);
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
