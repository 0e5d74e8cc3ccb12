#include "spectrum/SpecSynth.h"

#include "SpecTestUtil.h"
#include "spectrum/BlockTab.h"
#include "spectrum/Halvik.h"
#include "spectrum/Vesk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace {

// The encoders must pick the code whose decoded value is nearest, which a search over every
// code confirms.
TEST(SynthEncode, PackedCodesAreTheNearestOfAllCodes) {
    std::vector<float> all16, all8;
    for (int e = 0; e < 256; e++)
        for (int m = 0; m < 256; m++)
            all16.push_back(BlockDecode16(uint8_t(m), uint8_t(e)));
    for (int c = 0; c < 256; c++)
        all8.push_back(BlockDecode8(uint8_t(c)));
    auto nearest = [](const std::vector<float> &codes, float v) {
        double best = INFINITY;
        for (float c : codes)
            best = std::min(best, std::fabs(double(c) - v));
        return best;
    };
    std::mt19937 rng(3);
    std::vector<float> values = {0.0f, 0.5f, 0.8f, -1.0f, 1.0f, 1e-3f, -1e-3f, 1e9f, -1e9f};
    for (int k = 0; k < 400; k++) {
        float mag = std::pow(10.0f, std::uniform_real_distribution<float>(-1, 7.5f)(rng));
        values.push_back(k % 2 ? mag : -mag);
    }
    for (float v : values) {
        uint16_t c16 = SynthEncode16(v);
        double err16 = std::fabs(double(BlockDecode16(uint8_t(c16 & 0xff), uint8_t(c16 >> 8))) - v);
        EXPECT_EQ(err16, nearest(all16, v)) << v;
        double err8 = std::fabs(double(BlockDecode8(SynthEncode8(v))) - v);
        EXPECT_EQ(err8, nearest(all8, v)) << v;
    }
    EXPECT_EQ(SynthEncodeInt(2.5e9f), INT32_MAX);
    EXPECT_EQ(SynthEncodeInt(-1.5f), -2);
}

int runSynth(const TempDir &dir, const std::string &args) {
    std::string cmd = std::string(PELTRIX_BUILD_DIR) + "/peltrix-synth " + args + " >" +
                      dir.file("out") + " 2>" + dir.file("err");
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SynthTool, WritesSpectraAndTheirPeakLists) {
    TempDir dir;
    ASSERT_EQ(runSynth(dir, "--format halvik --big-endian --out " + dir.file("2rr") +
                                " --size 50x40 --smx 16x16 --peak 20,10/2,3/5000/0.5"
                                " --random-peaks 2 --noise 2 --seed 7"),
              0)
        << readFile(dir.file("err"));
    EXPECT_NE(readFile(dir.file("procs")).find("##$BYTORDP= 1\n"), std::string::npos);
    AppSpec *spec = SpecIOHalvikOpen(dir.file("2rr"));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->sizes[0], 50);
    EXPECT_EQ(spec->sizes[1], 40);
    // The given peak is the largest point.
    AppBox box;
    box.last[0] = 49;
    box.last[1] = 39;
    std::vector<float> v(50 * 40);
    AppReadSpectrum(spec, box, v.data());
    size_t top = size_t(std::max_element(v.begin(), v.end()) - v.begin());
    EXPECT_EQ(top, 10u * 50 + 20);
    SpecIOHalvikClose(spec);

    // One comment line, then one line per peak with 2 + 2 + 2 + 2 numbers.
    std::istringstream peaks(readFile(dir.file("2rr.peaks")));
    std::string line;
    std::getline(peaks, line);
    EXPECT_EQ(line[0], '#');
    int count = 0;
    while (std::getline(peaks, line)) {
        std::istringstream fields(line);
        double x;
        int n = 0;
        while (fields >> x)
            n++;
        EXPECT_EQ(n, 8) << line;
        count++;
    }
    EXPECT_EQ(count, 3);

    ASSERT_EQ(runSynth(dir, "--format vesk8 --out " + dir.file("v.param") +
                                " --size 20x20x8 --diagonal 100 --noisy-row 3 --noise 1"),
              0);
    spec = SpecIOVeskOpen(dir.file("v.param"));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->dim, 3);
    SpecIOVeskClose(spec);

    EXPECT_EQ(runSynth(dir, "--help"), 0);
    EXPECT_NE(readFile(dir.file("out")).find("--random-peaks"), std::string::npos);
    EXPECT_EQ(runSynth(dir, "--out x --size 10x10 --peak 1,2/3/4"), 2);
    EXPECT_NE(readFile(dir.file("err")).find("bad peak 1,2/3/4"), std::string::npos);
    EXPECT_EQ(runSynth(dir, "--out " + dir.file("z.param") + " --size 10x0"), 1);
    EXPECT_NE(readFile(dir.file("err")).find("must be positive"), std::string::npos);
}

// Peaks add only where they reach a hundredth of the noise: the file holds exactly the values
// SynthValue gives, the same input gives the same bytes, a peak is whole near its centre and gone
// far from it, and without noise the file is that of the sum of all peaks everywhere.
TEST(SynthWrite, PeaksAddOverTheirExtentAndFilesRepeat) {
    TempDir dir;
    SynthSpec spec;
    spec.dim = 3;
    const int sizes[3] = {70, 40, 24};
    for (int i = 0; i < 3; i++) {
        spec.sizes[i] = sizes[i];
        spec.smx[i] = 8;
    }
    SynthPeak a, b;
    a.pos[0] = 5.3f, a.pos[1] = 20.0f, a.pos[2] = 11.5f;
    a.width[0] = 1.0f, a.width[1] = 2.0f, a.width[2] = 1.5f;
    a.amp = 100000.0f;
    b = a;
    b.pos[0] = 60.0f;
    b.gauss = 1.0f;
    b.amp = -50000.0f;
    spec.peaks = {a, b};
    spec.noise = 1.0f;
    ASSERT_EQ(SynthWrite(spec, SYNTH_HALVIK, dir.file("3rrr"), false, nullptr), 0);
    std::string first = readFile(dir.file("3rrr"));
    ASSERT_EQ(SynthWrite(spec, SYNTH_HALVIK, dir.file("3rrr"), false, nullptr), 0);
    EXPECT_EQ(readFile(dir.file("3rrr")), first);

    AppSpec *file = SpecIOHalvikOpen(dir.file("3rrr"));
    ASSERT_NE(file, nullptr);
    AppBox box;
    for (int i = 0; i < 3; i++)
        box.last[i] = sizes[i] - 1;
    std::vector<float> v(70 * 40 * 24);
    AppReadSpectrum(file, box, v.data());
    SpecIOHalvikClose(file);
    size_t differ = 0;
    for (int z = 0; z < 24; z++)
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 70; x++) {
                int p[3] = {x, y, z};
                float want = SynthQuantize(SynthValue(spec, p), SYNTH_HALVIK);
                differ += v[size_t((z * 40 + y) * 70 + x)] != want;
            }
    EXPECT_EQ(differ, 0u);

    // Beside the Gauss peak its full value; where it would add less than a hundredth of the
    // noise, at 10 widths, nothing of it (the noise alone).
    SynthSpec alone = spec, quiet = spec;
    alone.peaks = {b};
    quiet.peaks.clear();
    int near[3] = {61, 20, 11}, far[3] = {50, 20, 11};
    double full = -50000.0 * std::exp(-2.772588722239781) * std::exp(-2.772588722239781 / 9.0);
    EXPECT_NEAR(SynthValue(alone, near) - SynthValue(quiet, near), full, 1e-4 * -full);
    EXPECT_EQ(SynthValue(alone, far), SynthValue(quiet, far));

    // Without noise every peak adds everywhere: the file is that of a sum over all peaks.
    spec.noise = 0.0f;
    ASSERT_EQ(SynthWrite(spec, SYNTH_HALVIK, dir.file("3rrr"), false, nullptr), 0);
    file = SpecIOHalvikOpen(dir.file("3rrr"));
    ASSERT_NE(file, nullptr);
    AppReadSpectrum(file, box, v.data());
    SpecIOHalvikClose(file);
    auto profile = [](double x, double width, double gauss) {
        double q = x / width;
        double lorentz = 1.0 / (1.0 + 4.0 * q * q);
        double g = std::exp(-2.772588722239781 * q * q);
        return (1.0 - gauss) * lorentz + gauss * g;
    };
    differ = 0;
    for (int z = 0; z < 24; z++)
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 70; x++) {
                int p[3] = {x, y, z};
                double sum = 0.0;
                for (const SynthPeak &peak : spec.peaks) {
                    double t = peak.amp;
                    for (int i = 0; i < 3; i++)
                        t *= profile(double(p[i]) - peak.pos[i], peak.width[i], peak.gauss);
                    sum += t;
                }
                differ += v[size_t((z * 40 + y) * 70 + x)] != float(SynthEncodeInt(float(sum)));
            }
    EXPECT_EQ(differ, 0u);
}

// A Lorentz peak's tails reach a hundredth of the noise along each dimension far out, but their
// product does not: it adds on its axes far out and nothing off them at the same distances.
TEST(SynthWrite, PeaksAddWhereTheProductOfTheirProfilesReachesTheCut) {
    SynthSpec spec;
    spec.dim = 3;
    for (int i = 0; i < 3; i++) {
        spec.sizes[i] = 200;
        spec.smx[i] = 16;
    }
    SynthPeak a;
    a.pos[0] = a.pos[1] = a.pos[2] = 100.0f;
    a.width[0] = a.width[1] = a.width[2] = 2.0f;
    a.amp = 10000.0f; // Lorentz, 10^4 noise: a hundredth of the noise at about 100 widths
    spec.peaks = {a};
    spec.noise = 1.0f;
    SynthSpec quiet = spec;
    quiet.peaks.clear();
    auto added = [&](int x, int y, int z) {
        int p[3] = {x, y, z};
        return double(SynthValue(spec, p)) - SynthValue(quiet, p);
    };
    // 1 / (1 + 4 (60 / 2)^2) of 10^4 is 2.8, far above 0.01; at 30 widths on two axes it is
    // 10^4 / 3601^2, below it.
    EXPECT_NEAR(added(160, 100, 100), 10000.0 / 3601.0, 1e-3);
    EXPECT_NEAR(added(100, 100, 40), 10000.0 / 3601.0, 1e-3);
    EXPECT_EQ(added(160, 160, 100), 0.0);
    EXPECT_EQ(added(40, 100, 160), 0.0);
    // Nearer the axes the product does reach it: 10^4 / (1 + 4 5^2)^2 ...
    EXPECT_NEAR(added(110, 90, 100), 10000.0 / (101.0 * 101.0), 1e-4);
}

// Spectra larger than one write of the writer come out in several slabs of block layers, each
// shared by the cores: every point is still SynthValue's, across the slab borders as well,
// whatever the block sizes.
TEST(SynthWrite, LargeFilesHoldSynthValueAcrossTheirSlabs) {
    TempDir dir;
    struct Case {
        int smx[2];
        SynthFormat format;
    };
    const Case cases[] = {{{16, 16}, SYNTH_VESK16}, {{13, 7}, SYNTH_VESK8}};
    for (const Case &c : cases) {
        SynthSpec spec;
        spec.sizes[0] = spec.sizes[1] = 1040;
        spec.smx[0] = c.smx[0];
        spec.smx[1] = c.smx[1];
        for (int i = 0; i < 2; i++) {
            spec.shift0[i] = 10.0f;
            spec.sweep[i] = 10.0f;
        }
        spec.noise = 10.0f;
        // Across the first slab border (after 1008 rows) and at the far corner.
        const float where[][2] = {{500.0f, 1005.5f}, {20.0f, 999.0f}, {1038.0f, 1039.0f}};
        for (const auto &w : where) {
            SynthPeak peak;
            peak.pos[0] = w[0];
            peak.pos[1] = w[1];
            peak.width[0] = 2.0f;
            peak.width[1] = 3.0f;
            peak.amp = 500.0f;
            peak.gauss = 0.5f;
            spec.peaks.push_back(peak);
        }
        const std::string param = dir.file("s.param");
        ASSERT_EQ(SynthWrite(spec, c.format, param, false, nullptr), 0);
        AppSpec *file = SpecIOVeskOpen(param);
        ASSERT_NE(file, nullptr);
        AppBox box;
        box.last[0] = box.last[1] = 1039;
        std::vector<float> v(1040 * 1040);
        AppReadSpectrum(file, box, v.data());
        SpecIOVeskClose(file);
        size_t differ = 0;
        for (int y = 0; y < 1040; y++)
            for (int x = 0; x < 1040; x++) {
                int p[2] = {x, y};
                differ += v[size_t(y) * 1040 + x] != SynthQuantize(SynthValue(spec, p), c.format);
            }
        EXPECT_EQ(differ, 0u) << c.smx[0] << "x" << c.smx[1];
    }
}
} // namespace
