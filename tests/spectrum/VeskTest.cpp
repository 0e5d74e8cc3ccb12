#include "spectrum/Vesk.h"

#include "SpecTestUtil.h"
#include "spectrum/SpecSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

SynthSpec makeSynth(int n, std::vector<int> sizes, std::vector<int> smx) {
    SynthSpec s;
    s.dim = n;
    for (int i = 0; i < n; i++) {
        s.sizes[i] = sizes[size_t(i)];
        s.smx[i] = smx[size_t(i)];
        s.shift0[i] = 9.0f - float(i);
        s.sweep[i] = 8.0f + float(i);
    }
    SynthPeak big, negative;
    for (int i = 0; i < n; i++) {
        big.pos[i] = 0.4f * float(sizes[size_t(i)]);
        big.width[i] = 2.5f;
        negative.pos[i] = 0.7f * float(sizes[size_t(i)]);
        negative.width[i] = 1.5f;
    }
    big.amp = 5000.0f;
    negative.amp = -800.0f;
    negative.gauss = 1.0f;
    s.peaks = {big, negative};
    s.noise = 3.0f;
    s.noisyRows = {1};
    s.diagonal = 300.0f;
    return s;
}

// Reads the whole spectrum and a few sub-boxes through the engine and compares every value
// with what the writer stored.
void expectRoundTrip(const SynthSpec &s, SynthFormat format, AppSpec *spec) {
    const int n = s.dim;
    ASSERT_NE(spec, nullptr);
    int dim, sizes[APP_MAX_DIM];
    AppGetSpectrumInfo(spec, &dim, sizes);
    ASSERT_EQ(dim, n);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(sizes[i], s.sizes[i]);
    std::vector<AppBox> boxes(3);
    for (int i = 0; i < n; i++) {
        boxes[0].last[i] = s.sizes[i] - 1;
        boxes[1].first[i] = s.smx[i] - 1; // across block borders
        boxes[1].last[i] = std::min(s.sizes[i] - 1, 2 * s.smx[i]);
        boxes[2].first[i] = boxes[2].last[i] = s.sizes[i] - 1; // in the padded last block
    }
    for (const AppBox &box : boxes) {
        std::vector<float> values(AppBoxSize(n, box));
        ASSERT_EQ(AppReadSpectrum(spec, box, values.data()), 0);
        int p[APP_MAX_DIM];
        std::copy_n(box.first, n, p);
        double worst = 0;
        for (float v : values) {
            float truth = SynthValue(s, p);
            ASSERT_EQ(v, SynthQuantize(truth, format)) << p[0] << " " << p[1];
            if (format == SYNTH_VESK16 && std::fabs(truth) > 2)
                worst = std::max(worst, std::fabs(double(v) - truth) / std::fabs(truth));
            for (int i = 0; i < n && ++p[i] > box.last[i]; i++)
                p[i] = box.first[i];
        }
        // 256 mantissa steps per factor of sqrt(2): about 0.1 % relative resolution.
        EXPECT_LT(worst, 0.0015);
    }
}

class Vesk : public testing::Test {
  protected:
    std::string write(const SynthSpec &s, SynthFormat format, const std::string &name = "s") {
        std::string path = dir.file(name + ".param");
        std::string error;
        EXPECT_EQ(SynthWrite(s, format, path, false, &error), 0) << error;
        return path;
    }
    TempDir dir;
};

TEST_F(Vesk, SynthesisedSpectraReadBackThroughTheEngine) {
    struct Case {
        int n;
        std::vector<int> sizes, smx;
        SynthFormat format;
    };
    for (const Case &c : std::vector<Case>{{2, {37, 21}, {8, 4}, SYNTH_VESK16},
                                           {2, {37, 21}, {8, 4}, SYNTH_VESK8},
                                           {3, {19, 11, 6}, {4, 4, 4}, SYNTH_VESK16}}) {
        SynthSpec s = makeSynth(c.n, c.sizes, c.smx);
        AppSpec *spec = SpecIOVeskOpen(write(s, c.format));
        expectRoundTrip(s, c.format, spec);
        SpecIOVeskClose(spec);
    }
}

TEST_F(Vesk, SpectrumLeftOpenAtExitClosesCleanly) {
    // Not closed on purpose: the file then goes during static destruction, when the block cache
    // must still be usable. The sanitizers catch a failure at the end of this test's process.
    AppSpec *spec = SpecIOVeskOpen(write(makeSynth(2, {16, 16}, {8, 8}), SYNTH_VESK16));
    ASSERT_NE(spec, nullptr);
    AppBox box;
    box.last[0] = box.last[1] = 15;
    std::vector<float> values(AppBoxSize(2, box));
    EXPECT_EQ(AppReadSpectrum(spec, box, values.data()), 0);
}

TEST_F(Vesk, ShiftOfPointZeroIsTheEdgeMinusHalfAPoint) {
    std::string path = dir.file("p.param");
    writeFile(path, "Number of dimensions ..... 1\n"
                    "Size of spectrum in w1 ..... 1000\n"
                    "Submatrix size in w1 ..... 100\n"
                    "Maximum chemical shift in w1 ..... 10.0\n"
                    "Spectral sweep width in w1 ..... 10.0\n");
    writeFile(dir.file("p.16"), std::string(2000, '\0'));
    AppSpec *spec = SpecIOVeskOpen(path);
    ASSERT_NE(spec, nullptr);
    EXPECT_FLOAT_EQ(spec->shift0[0], 9.995f);
    EXPECT_FLOAT_EQ(spec->sweep[0], 10.0f);
    SpecIOVeskClose(spec);

    // The writer's scale comes back within float precision.
    SynthSpec s = makeSynth(2, {30, 20}, {8, 8});
    spec = SpecIOVeskOpen(write(s, SYNTH_VESK16));
    ASSERT_NE(spec, nullptr);
    for (int i = 0; i < 2; i++) {
        EXPECT_FLOAT_EQ(spec->shift0[i], s.shift0[i]);
        EXPECT_FLOAT_EQ(spec->sweep[i], s.sweep[i]);
    }
    SpecIOVeskClose(spec);
}

TEST_F(Vesk, ParameterEntriesMapW1ToTheLastDimension) {
    std::string path = dir.file("k.param");
    // w3 does not exist in 2 dimensions, sizes before the dimension count are ignored, and a
    // key goes on after its digit; 8 selects the .8 file.
    writeFile(path, "Size of spectrum in w1 ..... 999\n"
                    "Number of dimensions ..... 2\n"
                    "16 or 8 bit file type .... 8\n"
                    "Size of spectrum in w1 (indirect) ..... 512\n"
                    "Size of spectrum in w2 ..... 1024\n"
                    "Size of spectrum in w3 ..... 7\n"
                    "Submatrix size in w1 ..... 64\n"
                    "Submatrix size in w2 ..... 128\n");
    writeFile(dir.file("k.8"), std::string(512 * 1024, '\0'));
    ErrorCapture errors;
    AppSpec *spec = SpecIOVeskOpen(path);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->sizes[0], 1024);
    EXPECT_EQ(spec->sizes[1], 512);
    EXPECT_EQ(errors.messages().size(), 2u) << errors.all(); // the two ignored entries
    SpecIOVeskClose(spec);
}

TEST_F(Vesk, CompressedCopyKeepsTheLargestMagnitude) {
    SynthSpec s;
    s.dim = 2;
    s.sizes[0] = 6;
    s.sizes[1] = 2;
    s.smx[0] = 4;
    s.smx[1] = 2;
    s.sweep[0] = s.sweep[1] = 1;
    SynthPeak up, down;
    up.pos[0] = 1;
    up.amp = 100;
    down.pos[0] = 2;
    down.amp = -200;
    s.peaks = {up, down}; // zero widths: single points at (1, 0) and (2, 0)
    AppSpec *spec = SpecIOVeskOpen(write(s, SYNTH_VESK16));
    ASSERT_NE(spec, nullptr);
    AppBox box;
    box.last[0] = 5;
    box.last[1] = 1;
    int cells[] = {3, 1};
    std::vector<float> dst(3, 1.0f);
    EXPECT_EQ(SpecIOVeskGetCompressed(spec, box, cells, dst.data()), dst.data());
    EXPECT_EQ(dst[0], SynthQuantize(100, SYNTH_VESK16));
    EXPECT_EQ(dst[1], SynthQuantize(-200, SYNTH_VESK16));
    EXPECT_EQ(dst[2], 0.0f);
    SpecIOVeskClose(spec);
}

TEST_F(Vesk, BadInputGivesAMessageAndNoSpectrum) {
    const std::string good = "Number of dimensions ..... 2\n"
                             "Size of spectrum in w1 ..... 8\n"
                             "Size of spectrum in w2 ..... 8\n"
                             "Submatrix size in w1 ..... 4\n"
                             "Submatrix size in w2 ..... 4\n";
    struct Case {
        std::string param;
        size_t dataBytes; // of b.16; 0 for no data file
        std::string message;
        bool opens = false; // a bad dimension digit only costs its entry
    };
    const std::string p = dir.file("b.param"), d = dir.file("b.16");
    const std::vector<Case> cases = {
        {good, 0, "can't open file " + d + ": No such file or directory"},
        {good, 127, "file " + d + " is too small"},
        {"Number of dimensions ..... 7\n", 128,
         "number of dimensions 7 in " + p + " outside 1 ... 6"},
        {good + "Size of spectrum in w1 ..... 0\n", 128,
         "size or submatrix size of w1 missing or not positive in " + p},
        {good + "Submatrix size in w2 ..... -4\n", 128,
         "size or submatrix size of w2 missing or not positive in " + p},
        {good + "Size of spectrum in w ..... 4\n", 128,
         "entry \"Size of spectrum in w \" in " + p + " names no dimension of w1 ... w2, ignored",
         true},
        {good + std::string(60, 'x') + " ..... 4\n", 128,
         "key longer than 49 characters in parameter file " + p},
        {good + "Size of spectrum in w1 ..... many\n", 128,
         "value of \"Size of spectrum in w1 \" in " + p + " is not a number"},
        {good + "Size of spectrum in w1 ..... 1e12\n", 128,
         "value of \"Size of spectrum in w1 \" in " + p + " is out of range"},
        {"Number of dimensions ..... 3\n"
         "Size of spectrum in w1 ..... 2000000000\n"
         "Size of spectrum in w2 ..... 2000000000\n"
         "Size of spectrum in w3 ..... 2000000000\n"
         "Submatrix size in w1 ..... 1\n"
         "Submatrix size in w2 ..... 1\n"
         "Submatrix size in w3 ..... 1\n",
         128, "file " + d + ": sizes too large"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(d);
        writeFile(p, c.param);
        if (c.dataBytes)
            writeFile(d, std::string(c.dataBytes, '\0'));
        ErrorCapture errors;
        AppSpec *spec = SpecIOVeskOpen(p);
        EXPECT_EQ(spec != nullptr, c.opens) << c.param;
        if (spec)
            SpecIOVeskClose(spec);
        ASSERT_FALSE(errors.messages().empty()) << c.param;
        EXPECT_EQ(errors.messages().back(), c.message);
    }
    // Without a parameter file or a dimension count there is no spectrum, and the reason says why.
    ErrorCapture errors;
    EXPECT_EQ(SpecIOVeskOpen(dir.file("none.param")), nullptr);
    writeFile(p, "Size of spectrum in w1 ..... 8\n");
    EXPECT_EQ(SpecIOVeskOpen(p), nullptr);
    EXPECT_EQ(errors.messages(),
              (std::vector<std::string>{dir.file("none.param") + ": No such file or directory",
                                        "entry \"Size of spectrum in w1 \" in " + p +
                                            " names no dimension of w1 ... w0, ignored",
                                        "no \"Number of dimensions\" in " + p}));
}

} // namespace

namespace {

// The value of a packed 16-bit code, from the format's definition: (m + 615) x K x sqrt(2)^k,
// K the single-precision 1/721 and sqrt(2) the single-precision root; exponent index 0 is 0,
// 1..47 positive powers from 1, 48..94 negative ones from -sqrt(2)^47 down to -sqrt(2).
float Packed16Value(uint8_t m, uint8_t e) {
    const uint32_t kBits = 0x3ab5cabe;
    float k;
    std::memcpy(&k, &kBits, sizeof k);
    const double root = 1.41421353816986083984375;
    double scale = 0.0;
    if (e >= 1 && e <= 47)
        scale = static_cast<float>(std::pow(root, e - 1));
    else if (e >= 48 && e <= 94)
        scale = -static_cast<float>(std::pow(root, 95 - e));
    return static_cast<float>((m + 615) * static_cast<long double>(k) * scale);
}

// A 3D Vesk spectrum of 5 x 3 x 3 points in blocks of 2 x 2 x 2, written byte by byte: three
// blocks along the first dimension and two along the others, the last ones padded. Every
// point gets its own code; the padding holds the largest code, which no read may return.
TEST(VeskBytes, HandBuiltSixteenBitFileReadsPointByPoint) {
    TempDir dir;
    const int size[3] = {5, 3, 3}, smx[3] = {2, 2, 2}, nblk[3] = {3, 2, 2};
    // w1 is the last dimension, w3 the first.
    writeFile(dir.file("hand.param"), "Number of dimensions......... 3\n"
                                      "16 or 8 bit file type........ 16\n"
                                      "Size of spectrum in w1....... 3\n"
                                      "Size of spectrum in w2....... 3\n"
                                      "Size of spectrum in w3....... 5\n"
                                      "Submatrix size in w1......... 2\n"
                                      "Submatrix size in w2......... 2\n"
                                      "Submatrix size in w3......... 2\n"
                                      "Maximum chemical shift in w1. 9.0\n"
                                      "Maximum chemical shift in w2. 8.0\n"
                                      "Maximum chemical shift in w3. 7.0\n"
                                      "Spectral sweep width in w1... 3.0\n"
                                      "Spectral sweep width in w2... 6.0\n"
                                      "Spectral sweep width in w3... 5.0\n");
    auto code = [](int x, int y, int z) {
        const uint8_t m = static_cast<uint8_t>(17 * x + 50 * y + 90 * z);
        // Positive and negative exponents in turn.
        const uint8_t e =
            static_cast<uint8_t>((x + y + z) % 2 ? 3 + x + 4 * y + 8 * z : 90 - x - 4 * y - 8 * z);
        return std::pair<uint8_t, uint8_t>{m, e};
    };
    std::string bytes;
    for (int bz = 0; bz < nblk[2]; bz++)
        for (int by = 0; by < nblk[1]; by++)
            for (int bx = 0; bx < nblk[0]; bx++)
                for (int cz = 0; cz < smx[2]; cz++)
                    for (int cy = 0; cy < smx[1]; cy++)
                        for (int cx = 0; cx < smx[0]; cx++) {
                            const int x = bx * 2 + cx, y = by * 2 + cy, z = bz * 2 + cz;
                            auto [m, e] = x < size[0] && y < size[1] && z < size[2]
                                              ? code(x, y, z)
                                              : std::pair<uint8_t, uint8_t>{255, 47};
                            bytes += static_cast<char>(m);
                            bytes += static_cast<char>(e);
                        }
    ASSERT_EQ(bytes.size(), 3u * 2 * 2 * 8 * 2);
    writeFile(dir.file("hand.16"), bytes);

    AppSpec *spec = SpecIOVeskOpen(dir.file("hand.param"));
    ASSERT_NE(spec, nullptr);
    int dim, sizes[APP_MAX_DIM];
    AppGetSpectrumInfo(spec, &dim, sizes);
    ASSERT_EQ(dim, 3);
    EXPECT_EQ(std::vector<int>(sizes, sizes + 3), std::vector<int>({5, 3, 3}));
    // Point 0 lies half a point inside the edge, w3 giving dimension 0 and w1 dimension 2.
    const float pt[3] = {0, 0, 0};
    float ppm[3];
    AppConvertSpectrumUnit(spec, pt, "point", ppm, "ppm");
    EXPECT_FLOAT_EQ(ppm[0], 6.5f);
    EXPECT_FLOAT_EQ(ppm[1], 7.0f);
    EXPECT_FLOAT_EQ(ppm[2], 8.5f);

    struct Case {
        AppBox box;
    };
    const Case cases[] = {
        {AppBox{{0, 0, 0}, {4, 2, 2}}}, // everything
        {AppBox{{1, 1, 1}, {2, 2, 2}}}, // across a block corner
        {AppBox{{4, 2, 2}, {4, 2, 2}}}, // the last real point, in the last block
        {AppBox{{3, 0, 2}, {4, 2, 2}}}, // the padded last blocks of all dimensions
    };
    for (const Case &c : cases) {
        std::vector<float> got(AppBoxSize(3, c.box));
        ASSERT_EQ(AppReadSpectrum(spec, c.box, got.data()), 0);
        size_t k = 0;
        for (int z = c.box.first[2]; z <= c.box.last[2]; z++)
            for (int y = c.box.first[1]; y <= c.box.last[1]; y++)
                for (int x = c.box.first[0]; x <= c.box.last[0]; x++, k++) {
                    auto [m, e] = code(x, y, z);
                    EXPECT_EQ(got[k], Packed16Value(m, e)) << x << "," << y << "," << z;
                }
    }
    SpecIOVeskClose(spec);
}

} // namespace
