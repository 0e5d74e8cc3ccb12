/*
 * Tests the NMRPipe and UCSF readers by writing files byte by byte or through SpecSynth, then
 * opening them into an AppSpec. Each test checks sizes, point values, ppm scales, axis labels and
 * the reduced copy for display. The helpers build NMRPipe headers as 512 floats in either byte
 * order, and UCSF headers as big-endian fields after an identifier, so each test sets exactly the
 * header words it depends on. The Formats table runs one synthesis, read and compression check
 * over little- and big-endian NMRPipe, NMRPipe plane series and UCSF. Bad-file cases alter one
 * field of a valid file at a time and look for a fragment of the message that follows.
 */
#include "spectrum/Pipe.h"
#include "spectrum/Ucsf.h"

#include "SpecTestUtil.h"
#include "spectrum/BlockTab.h"
#include "spectrum/SpecSynth.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>

namespace {

void writeBytes(const std::string &path, const std::string &bytes) {
    // Truncation keeps a shorter file from retaining bytes of a longer earlier one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A header of 512 floats, all 0 but the words given, in the chosen byte order; labels go in as
// text at their byte offsets.
std::string pipeHeader(const std::map<int, float> &words, bool bigEndian,
                       const std::map<int, std::string> &text = {}) {
    // Word 2 is 2.345f in every header built here, and the reversal below applies to it like any
    // other word.
    float w[512] = {};
    w[2] = 2.345f;
    for (auto [k, v] : words)
        w[k] = v;
    // Floats are reversed when the requested order differs from the host's, so the bytes follow
    // the chosen order on any host.
    if (bigEndian != (std::endian::native == std::endian::big))
        Reverse4ByteOrder(512, w);
    std::string h(reinterpret_cast<const char *>(w), 2048);
    // Text goes in after the reversal, so labels keep their character order in either byte order.
    for (const auto &[at, t] : text)
        h.replace(size_t(at), t.size(), t);
    return h;
}

std::string floats(const std::vector<float> &values, bool bigEndian) {
    std::vector<float> v = values;
    if (bigEndian != (std::endian::native == std::endian::big))
        Reverse4ByteOrder(v.size(), v.data());
    return std::string(reinterpret_cast<const char *>(v.data()), 4 * v.size());
}

// A real 2D frequency-domain header: X is F2 with nx points, Y is F1 with ny points.
std::map<int, float> real2D(int nx, int ny) {
    // Words 99 and 219 carry the X and Y sizes, word 9 the dimension count and words 24 and 25 the
    // axis order. These and many of the other words are changed one at a time by the bad-file
    // cases.
    return {{9, 2},          {24, 2},          {25, 1},   {26, 3},     {27, 4},
            {99, float(nx)}, {219, float(ny)}, {15, 1},   {106, 1},    {55, 1},
            {56, 1},         {220, 1},         {222, 1},  {100, 1000}, {119, 500},
            {101, 0},        {229, 1000},      {218, 50}, {249, 0}};
}

void putBig(std::string &s, size_t at, uint32_t w) {
    // Most significant byte first, whatever the host's order.
    for (int b = 0; b < 4; b++)
        s[at + size_t(b)] = char(w >> (8 * (3 - b)));
}

void putBigFloat(std::string &s, size_t at, float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    putBig(s, at, w);
}

struct UcsfAxis {
    std::string nucleus;
    uint32_t size, tile;
    float sf, sw, centre;
};

std::string ucsfHeader(const std::vector<UcsfAxis> &axes, int components = 1) {
    // 180 bytes of file header plus 128 per axis, which is 436 bytes for two axes, the base of the
    // byte counts in the bad-file messages.
    std::string h(180 + 128 * axes.size(), '\0');
    h.replace(0, 8, "UCSF NMR");
    // Byte 10 holds the axis count and byte 11 the components per point; the bad-file cases alter
    // both.
    h[10] = char(axes.size());
    h[11] = char(components);
    h[13] = 2;
    for (size_t k = 0; k < axes.size(); k++) {
        size_t a = 180 + 128 * k;
        h.replace(a, axes[k].nucleus.size(), axes[k].nucleus);
        // Each axis record holds the nucleus text at 0, the size at 8 and again at 12, and the
        // tile size at 16. Spectrometer frequency, sweep width and centre follow as big-endian
        // floats.
        putBig(h, a + 8, axes[k].size);
        putBig(h, a + 12, axes[k].size);
        putBig(h, a + 16, axes[k].tile);
        putBigFloat(h, a + 20, axes[k].sf);
        putBigFloat(h, a + 24, axes[k].sw);
        putBigFloat(h, a + 28, axes[k].centre);
    }
    return h;
}

float ppmAt(const AppSpec *spec, int dim, float point) {
    float src[APP_MAX_DIM] = {}, dst[APP_MAX_DIM] = {};
    src[dim] = point;
    // Only the chosen axis gets the point; the others stay 0, and only that axis of the result is
    // returned.
    AppConvertSpectrumUnit(spec, src, "point", dst, "ppm");
    return dst[dim];
}

std::vector<float> readAll(AppSpec *spec) {
    AppBox box;
    for (int i = 0; i < spec->dim; i++)
        box.last[i] = spec->sizes[i] - 1;
    std::vector<float> values(AppBoxSize(spec->dim, box));
    EXPECT_EQ(AppReadSpectrum(spec, box, values.data()), 0);
    return values;
}

// Two peaks, positive at 30 % and negative at 80 % of each axis, plus noise 50, so values vary in
// sign and size. shift0 and sweep differ per axis, so a swapped axis shows in the ppm checks.
SynthSpec makeSynth(int n, std::vector<int> sizes, std::vector<int> smx) {
    SynthSpec s;
    s.dim = n;
    const float sf[3] = {600.13f, 60.81f, 150.9f};
    for (int i = 0; i < n; i++) {
        s.sizes[i] = sizes[size_t(i)];
        s.smx[i] = smx[size_t(i)];
        s.shift0[i] = 11.5f + 40.0f * float(i);
        s.sweep[i] = 12.0f + float(i);
        s.sf[i] = sf[i];
    }
    SynthPeak a, b;
    for (int i = 0; i < n; i++) {
        a.pos[i] = 0.3f * float(sizes[size_t(i)]);
        a.width[i] = 2.0f;
        b.pos[i] = 0.8f * float(sizes[size_t(i)]);
        b.width[i] = 3.0f;
    }
    a.amp = 2.0e6f;
    b.amp = -7.5e5f;
    s.peaks = {a, b};
    s.noise = 50.0f;
    return s;
}

using OpenFunc = AppSpec *(*)(const std::string &);
using CloseFunc = void (*)(AppSpec *);
using CompressedFunc = float *(*)(AppSpec *, const AppBox &, const int[], float *);
using LabelFunc = std::string (*)(const AppSpec *, int);

struct Format {
    const char *name;
    SynthFormat synth;
    bool bigEndian;
    const char *file;
    OpenFunc open;
    CloseFunc close;
    CompressedFunc compressed;
    LabelFunc label;
};

// Each entry ties a synthesis format and byte order to a file name and the reader's functions. The
// plane entry's name is a pattern with one plane number, giving one file per plane.
const Format Formats[] = {
    {"pipe", SYNTH_PIPE, false, "s.ft", SpecIOPipeOpen, SpecIOPipeClose, SpecIOPipeGetCompressed,
     SpecIOPipeLabel},
    {"pipe big-endian", SYNTH_PIPE, true, "s.ft", SpecIOPipeOpen, SpecIOPipeClose,
     SpecIOPipeGetCompressed, SpecIOPipeLabel},
    {"pipe planes", SYNTH_PIPE_PLANES, false, "s%03d.ft3", SpecIOPipeOpen, SpecIOPipeClose,
     SpecIOPipeGetCompressed, SpecIOPipeLabel},
    {"ucsf", SYNTH_UCSF, false, "s.ucsf", SpecIOUcsfOpen, SpecIOUcsfClose, SpecIOUcsfGetCompressed,
     SpecIOUcsfLabel},
};

// Each cell of a reduced copy holds the value of largest magnitude of the points whose centres
// fall into it.
std::vector<float> expectedCompressed(const std::vector<float> &all, const int sizes[], int n,
                                      const int cells[]) {
    size_t total = 1;
    for (int i = 0; i < n; i++)
        total *= size_t(cells[i]);
    std::vector<float> out(total, 0.0f);
    int p[APP_MAX_DIM] = {};
    for (float v : all) {
        // Point p of an axis with size points goes to cell (2p + 1)·used / (2·size), the cell
        // holding its centre. For 3 points on 2 cells, p = 0, 1, 2 give 2/6 = 0, 6/6 = 1 and 10/6
        // = 1. With more cells than points, used = size, so only the first size cells fill and the
        // rest keep 0.
        size_t at = 0, stride = 1;
        for (int i = 0; i < n; i++) {
            int used = std::min(sizes[i], cells[i]);
            at += size_t((2 * p[i] + 1) * used / (2 * sizes[i])) * stride;
            stride *= size_t(cells[i]);
        }
        // The strict comparison keeps the first value on equal magnitudes and leaves 0 where no
        // point lands.
        if (std::fabs(v) > std::fabs(out[at]))
            out[at] = v;
        for (int i = 0; i < n && ++p[i] == sizes[i]; i++)
            p[i] = 0;
    }
    return out;
}

class PipeUcsf : public testing::Test {
  protected:
    TempDir dir;
};

TEST_F(PipeUcsf, SynthesisedSpectraReadBackThroughASmallCache) {
    // A cache far smaller than the spectra: blocks come and go while reading.
    const size_t limit = BlockGetMemLimit();
    NdioSetMemLimit(4096);
    struct Case {
        int n;
        std::vector<int> sizes, smx;
    };
    for (const Format &f : Formats)
        for (const Case &c :
             std::vector<Case>{{2, {45, 23}, {16, 8}}, {3, {13, 9, 7}, {4, 4, 3}}}) {
            // Plane series are built only for 3D spectra.
            if (f.synth == SYNTH_PIPE_PLANES && c.n != 3)
                continue;
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.n) + "D");
            SynthSpec s = makeSynth(c.n, c.sizes, c.smx);
            std::string path = dir.file(f.file);
            std::string error;
            ASSERT_EQ(SynthWrite(s, f.synth, path, f.bigEndian, &error), 0) << error;
            AppSpec *spec = f.open(path);
            ASSERT_NE(spec, nullptr);
            ASSERT_EQ(spec->dim, c.n);
            std::vector<float> values = readAll(spec);
            int p[APP_MAX_DIM] = {};
            for (float v : values) {
                // SynthValue recomputes the exact value the file was written from, so each read
                // must match exactly.
                ASSERT_EQ(v, SynthValue(s, p)) << p[0] << " " << p[1] << " " << p[2];
                for (int i = 0; i < c.n && ++p[i] == c.sizes[size_t(i)]; i++)
                    p[i] = 0;
            }
            const char *labels[3] = {"1H", "15N", "13C"};
            for (int i = 0; i < c.n; i++) {
                EXPECT_EQ(spec->sizes[i], c.sizes[size_t(i)]);
                // Point 0 sits at shift0 and each point steps down by sweep / size ppm. For the 2D
                // 1H axis, 7.5 × 12 / 45 = 2 ppm below 11.5.
                EXPECT_NEAR(ppmAt(spec, i, 0), s.shift0[i], 1e-4);
                EXPECT_NEAR(ppmAt(spec, i, 7.5f),
                            s.shift0[i] - 7.5 * s.sweep[i] / c.sizes[size_t(i)], 1e-4);
                EXPECT_EQ(f.label(spec, i), labels[i]);
            }
            // A box across blocks (and planes), and the reduced copy for display.
            AppBox box;
            for (int i = 0; i < c.n; i++) {
                box.first[i] = 1;
                box.last[i] = c.sizes[size_t(i)] - 2;
            }
            std::vector<float> part(AppBoxSize(c.n, box));
            ASSERT_EQ(AppReadSpectrum(spec, box, part.data()), 0);
            // q starts at box.first, 1 on every axis; the third entry goes unused in 2D.
            int q[APP_MAX_DIM] = {1, 1, 1};
            for (float v : part) {
                ASSERT_EQ(v, SynthValue(s, q));
                for (int i = 0; i < c.n && ++q[i] == box.last[i] + 1; i++)
                    q[i] = box.first[i];
            }
            const int cells[APP_MAX_DIM] = {5, 4, 3};
            // 60 = 5 × 4 × 3 cells. A 2D read uses only cells {5, 4}, so the vector is cut to 20
            // before the comparison.
            std::vector<float> reduced(60, 1.0f);
            AppBox all;
            for (int i = 0; i < c.n; i++)
                all.last[i] = c.sizes[size_t(i)] - 1;
            ASSERT_NE(f.compressed(spec, all, cells, reduced.data()), nullptr);
            reduced.resize(c.n == 2 ? 20 : 60);
            EXPECT_EQ(reduced, expectedCompressed(values, spec->sizes, c.n, cells));
            f.close(spec);
        }
    NdioSetMemLimit(limit);
}

TEST_F(PipeUcsf, PipeScaleAndAxesFollowTheHeader) {
    // X axis F2: SW 8000 Hz, OBS 600.13 MHz, carrier 4.7 ppm on 1024 points.
    auto words = real2D(1024, 2);
    words[100] = 8000.0f;
    words[119] = 600.13f;
    // -1.952205 ppm × 600.13 MHz: the frequency of the last point, point 1023.
    words[101] = -1171.5765f;
    const std::string path = dir.file("x.ft2");
    // Bytes 64 and 72 hold the F2 and F1 labels, so dimension 0 (X, F2) reads 1H here and 15N once
    // X is F1 below. 2048 zero floats fill 1024 × 2 points.
    writeBytes(path, pipeHeader(words, false, {{64, "1H"}, {72, "15N"}}) +
                         floats(std::vector<float>(2048, 0.0f), false));
    AppSpec *spec = SpecIOPipeOpen(path);
    ASSERT_NE(spec, nullptr);
    EXPECT_NEAR(ppmAt(spec, 0, 0), 11.365222, 2e-5);
    EXPECT_NEAR(ppmAt(spec, 0, 512), 4.7, 2e-5);
    EXPECT_NEAR(ppmAt(spec, 0, 1023), -1.952205, 2e-5);
    EXPECT_EQ(SpecIOPipeLabel(spec, 0), "1H");
    EXPECT_EQ(SpecIOPipeLabel(spec, 1), "15N");
    SpecIOPipeClose(spec);

    // Transposed and big-endian: X is F1 with 3 points, Y is F2 with 4; value(x, y) = 10 y + x.
    words = real2D(3, 4);
    // Swapping words 24 and 25 makes F1 the X axis. Its sweep is 300 / 30 = 10 ppm, and its last
    // point, point 2, sits at 60 / 30 = 2 ppm.
    words[24] = 1.0f;
    words[25] = 2.0f;
    words[229] = 300.0f; // F1 SW
    words[218] = 30.0f;  // F1 OBS
    words[249] = 60.0f;  // F1 ORIG: the last point at 2 ppm
    std::vector<float> data;
    // x runs fastest, the order readAll returns, so the values compare as written.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 3; x++)
            data.push_back(float(10 * y + x));
    writeBytes(path, pipeHeader(words, true, {{72, "15N"}}) + floats(data, true));
    spec = SpecIOPipeOpen(path);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->sizes[0], 3);
    EXPECT_EQ(spec->sizes[1], 4);
    EXPECT_NEAR(ppmAt(spec, 0, 2), 2.0, 1e-5);
    EXPECT_NEAR(spec->sweep[0], 10.0, 1e-5);
    EXPECT_EQ(SpecIOPipeLabel(spec, 0), "15N");
    EXPECT_EQ(readAll(spec), data);
    SpecIOPipeClose(spec);

    // A plane file of a series read on its own is a 2D spectrum.
    words = real2D(3, 4);
    // The header claims three dimensions, yet this single file opens as a 2D spectrum.
    words[9] = 3.0f;
    words[15] = 5.0f;
    words[51] = words[13] = 1.0f;
    writeBytes(path, pipeHeader(words, false) + floats(data, false));
    spec = SpecIOPipeOpen(path);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->dim, 2);
    SpecIOPipeClose(spec);
}

TEST_F(PipeUcsf, UcsfTilesScaleAndNuclei) {
    // w1 15N: 100 points, 2000 Hz at 60.81 MHz, centre 118 ppm; w2 1H: 5 points. Tiles 40 x 2
    // leave partial tiles on both axes, padded with values that must not show.
    const std::string path = dir.file("x.ucsf");
    // 3 tiles per axis: ceil(100/40) = 3 along w1 and ceil(5/2) = 3 along w2, so 9 tiles of 80
    // floats.
    const uint32_t t1 = 40, t2 = 2, n1 = 100, n2 = 5;
    std::string body(4 * 3 * 3 * t1 * t2, '\0');
    // Tiles go row of tiles by row, with w2 tiles innermost, and within a tile w1 is outer and w2
    // inner. Points past the sizes get 999, so padding that leaks into a read fails the check.
    for (uint32_t ty = 0; ty < 3; ty++)
        for (uint32_t tx = 0; tx < 3; tx++)
            for (uint32_t a = 0; a < t1; a++)
                for (uint32_t b = 0; b < t2; b++) {
                    uint32_t y = ty * t1 + a, x = tx * t2 + b;
                    float v = y < n1 && x < n2 ? float(10 * y + x) : 999.0f;
                    putBigFloat(body, 4 * ((ty * 3 + tx) * t1 * t2 + a * t2 + b), v);
                }
    writeBytes(path, ucsfHeader({{"15N", n1, t1, 60.81f, 2000.0f, 118.0f},
                                 {"1H", n2, t2, 600.0f, 6000.0f, 4.7f}}) +
                         body);
    AppSpec *spec = SpecIOUcsfOpen(path);
    ASSERT_NE(spec, nullptr);
    // The last UCSF axis becomes dimension 0: 1H with 5 points. 15N with 100 points becomes
    // dimension 1.
    EXPECT_EQ(spec->sizes[0], 5);
    EXPECT_EQ(spec->sizes[1], 100);
    // 2000 Hz / 60.81 MHz = 32.889 ppm, 0.32889 per point. The centre of 118 ppm sits at point 50
    // = size/2, so point 0 is 118 + 50 × 0.32889 = 134.4447. For 1H the centre falls at point 2.5
    // of 5.
    EXPECT_NEAR(ppmAt(spec, 1, 0), 134.444663, 1e-4);
    EXPECT_NEAR(ppmAt(spec, 1, 50), 118.0, 1e-4);
    EXPECT_NEAR(ppmAt(spec, 1, 99), 101.884230, 1e-4);
    EXPECT_NEAR(ppmAt(spec, 0, 2.5f), 4.7, 1e-5);
    EXPECT_EQ(SpecIOUcsfLabel(spec, 0), "1H");
    EXPECT_EQ(SpecIOUcsfLabel(spec, 1), "15N");
    std::vector<float> values = readAll(spec);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 5; x++)
            ASSERT_EQ(values[size_t(y * 5 + x)], float(10 * y + x)) << x << " " << y;
    SpecIOUcsfClose(spec);
}

TEST_F(PipeUcsf, PlaneFileNames) {
    // %03d, %d and %3d take the number with printf-style width, a number wider than the width is
    // not cut (1234 through %02d), and %% becomes one %. The rejected patterns below give an empty
    // string.
    EXPECT_EQ(SpecIOPipePlaneName("a/t%03d.ft3", 7), "a/t007.ft3");
    EXPECT_EQ(SpecIOPipePlaneName("t%d.ft3", 12), "t12.ft3");
    EXPECT_EQ(SpecIOPipePlaneName("t%3d.ft3", 12), "t 12.ft3");
    EXPECT_EQ(SpecIOPipePlaneName("100%%_%02d", 1234), "100%_1234");
    for (const char *bad : {"t%s.ft3", "t%03d%03d.ft3", "t.ft3", "t%", "t%-3d", "t%010d", "%n"})
        EXPECT_EQ(SpecIOPipePlaneName(bad, 1), "") << bad;
}

TEST_F(PipeUcsf, BadFilesGiveAMessageAndNoSpectrum) {
    ErrorCapture capture;
    // A valid 4 × 2 file: 2048 header bytes plus 8 floats make 2080 bytes, the figure the
    // truncated and too-long messages quote.
    const std::string good = pipeHeader(real2D(4, 2), false) + floats(std::vector<float>(8), false);
    // Rebuilds the valid file with some header words replaced, so each case differs from it only
    // there.
    auto with = [](std::map<int, float> changes) {
        auto words = real2D(4, 2);
        for (auto [k, v] : changes)
            words[k] = v;
        return pipeHeader(words, false) + floats(std::vector<float>(8), false);
    };
    struct Case {
        std::string name, bytes, message;
    };
    // sizes exceed: 400 × 2 × 4 + 2048 = 5248 bytes. 2^31 and 2147483520 are floats too large for
    // a usable size or byte count. NaN is matched only by its axis, since its printed form varies.
    const std::vector<Case> pipe = {
        {"empty", "", "too short for an NMRPipe header"},
        {"short header", good.substr(0, 1000), "too short for an NMRPipe header"},
        {"truncated", good.substr(0, good.size() - 4),
         "has 2076 bytes; its header's sizes need 2080"},
        {"too long", good + "xxxx", "has 2084 bytes"},
        {"sizes exceed", with({{99, 400}}), "sizes need 5248"},
        {"complex", with({{106, 0}}), "complex data"},
        {"complex X", with({{56, 0}}), "complex data"},
        {"complex Y", with({{55, 0}}), "complex data"},
        {"time domain", with({{220, 0}}), "time-domain data on the X axis"},
        {"zero size", with({{99, 0}}), "size 0 of the X axis"},
        {"negative size", with({{219, -2}}), "size -2 of the Y axis"},
        {"2^31 size", with({{99, 2147483648.0f}}), "size 2.14748e+09 of the X axis"},
        {"fractional size", with({{99, 4.5f}}), "size 4.5 of the X axis"},
        {"nan size", with({{99, NAN}}), "of the X axis"},
        {"huge sizes", with({{99, 2147483520.0f}, {219, 2147483520.0f}}), "sizes need"},
        {"no dimensions", with({{9, 0}}), "number of dimensions 0"},
        {"5 dimensions", with({{9, 5}}), "number of dimensions 5"},
        {"order", with({{25, 2}}), "dimension order"},
        {"order 7", with({{24, 7}}), "dimension order"},
        {"sweep", with({{100, INFINITY}}), "is not a number"},
        {"no byte order", std::string(3000, 'x'), "no NMRPipe file"},
    };
    for (const Case &c : pipe) {
        CapturedErrors().clear();
        writeBytes(dir.file("bad.ft2"), c.bytes);
        EXPECT_EQ(SpecIOPipeOpen(dir.file("bad.ft2")), nullptr) << c.name;
        EXPECT_NE(capture.all().find(c.message), std::string::npos)
            << c.name << ": " << capture.all();
    }

    // Plane series: a missing plane, a plane of other sizes, a 2D file, bad patterns.
    auto planeWords = real2D(4, 2);
    planeWords[9] = 3.0f;
    planeWords[15] = 3.0f;
    planeWords[51] = planeWords[13] = 1.0f;
    const std::string plane = pipeHeader(planeWords, false) + floats(std::vector<float>(8), false);
    planeWords[219] = 1.0f;
    const std::string other = pipeHeader(planeWords, false) + floats(std::vector<float>(4), false);
    struct PlaneCase {
        std::vector<std::string> files;
        std::string pattern, message;
    };
    const std::vector<PlaneCase> planes = {
        {{plane, plane}, "p%d.ft3", "can't open file"},
        {{plane, other, plane}, "p%d.ft3", "does not match the sizes"},
        {{good, good, good}, "p%d.ft3", "is no plane file of a 3D spectrum"},
        {{plane, plane, plane}, "p%s.ft3", "needs exactly one plane number"},
        {{plane, plane, plane}, "p%d%d.ft3", "needs exactly one plane number"},
    };
    for (const PlaneCase &c : planes) {
        CapturedErrors().clear();
        // Planes p1..p3 left by the previous case are removed so each case sees only its own
        // files; writing just two leaves p3 missing.
        for (int z = 1; z <= 3; z++)
            std::filesystem::remove(dir.file("p" + std::to_string(z) + ".ft3"));
        for (size_t z = 0; z < c.files.size(); z++)
            writeBytes(dir.file("p" + std::to_string(z + 1) + ".ft3"), c.files[z]);
        EXPECT_EQ(SpecIOPipeOpen(dir.file(c.pattern)), nullptr) << c.pattern;
        EXPECT_NE(capture.all().find(c.message), std::string::npos) << capture.all();
    }

    const std::vector<UcsfAxis> axes = {{"15N", 3, 2, 60.0f, 1000.0f, 120.0f},
                                        {"1H", 5, 4, 600.0f, 6000.0f, 4.7f}};
    // Axes of 3 and 5 points in tiles of 2 and 4 give 2 × 2 tiles of 8 floats, 128 bytes. With the
    // 436-byte header that is 564, the count the truncated case quotes.
    const std::string body(4 * 4 * 8, '\0'); // 2 x 2 tiles of 2 x 4
    // Changes one axis's size and tile but keeps the 128-byte body, so either the byte count or
    // the axis check refuses the file.
    auto axis = [&](int k, uint32_t size, uint32_t tile) {
        std::vector<UcsfAxis> a = axes;
        a[size_t(k)].size = size;
        a[size_t(k)].tile = tile;
        return ucsfHeader(a) + body;
    };
    const std::string ucsf = ucsfHeader(axes) + body;
    std::string noId = ucsf, dims0 = ucsf, dims7 = ucsf, nanSf = ucsf;
    noId[0] = 'X';
    dims0[10] = 0;
    dims7[10] = 7;
    putBigFloat(nanSf, 180 + 20, NAN);
    // sizes exceed: w1 of 9 points in tiles of 2 needs 5 tiles and w2 needs 2, so 10 × 8 floats =
    // 320 bytes + 436 = 756. Sizes are unsigned words, so 0xfffffffe prints as 4294967294.
    const std::vector<Case> sparky = {
        {"empty", "", "too short for a UCSF header"},
        {"short axis headers", ucsf.substr(0, 300), "too short for its 2 axis headers"},
        {"truncated", ucsf.substr(0, ucsf.size() - 1),
         "has 563 bytes; its header's sizes and tiles need 564"},
        {"too long", ucsf + "x", "has 565 bytes"},
        {"sizes exceed", axis(0, 9, 2), "need 756"},
        {"complex", ucsfHeader(axes, 2) + body, "holds 2 components per point"},
        {"zero size", axis(1, 0, 4), "size 0 or tile size 4 of w2"},
        {"zero tile", axis(0, 3, 0), "size 3 or tile size 0 of w1"},
        {"2^31 size", axis(0, 0x80000000u, 2), "size 2147483648 or tile size 2 of w1"},
        {"negative size", axis(1, 0xfffffffeu, 4), "size 4294967294 or tile size 4 of w2"},
        {"huge tile", axis(1, 5, 0x7fffffffu), "need"},
        {"no identifier", noId, "no UCSF file"},
        {"no dimensions", dims0, "number of dimensions 0"},
        {"7 dimensions", dims7, "number of dimensions 7"},
        {"frequency", nanSf, "is not a number"},
    };
    for (const Case &c : sparky) {
        CapturedErrors().clear();
        writeBytes(dir.file("bad.ucsf"), c.bytes);
        EXPECT_EQ(SpecIOUcsfOpen(dir.file("bad.ucsf")), nullptr) << c.name;
        EXPECT_NE(capture.all().find(c.message), std::string::npos)
            << c.name << ": " << capture.all();
    }
    // The good ones open.
    writeBytes(dir.file("good.ucsf"), ucsf);
    AppSpec *spec = SpecIOUcsfOpen(dir.file("good.ucsf"));
    EXPECT_NE(spec, nullptr);
    SpecIOUcsfClose(spec);
    writeBytes(dir.file("good.ft2"), good);
    spec = SpecIOPipeOpen(dir.file("good.ft2"));
    EXPECT_NE(spec, nullptr);
    SpecIOPipeClose(spec);
}

} // namespace
