/*
 * Halvik files are written, either by the synthetic writer or byte by byte, then opened with
 * SpecIOHalvikOpen and checked point for point, along with how procs and its per-dimension
 * siblings are parsed. The fixture places the data file 2rr (3rrr for three dimensions) in a
 * temporary directory beside parameter files named by procs(k), and the tests rewrite those files
 * before opening. Byte order comes from BYTORDP in procs alone; bad parameters or a short data
 * file give no spectrum and a message read through ErrorCapture, while values that look swapped
 * still open with a warning.
 */
#include "spectrum/Halvik.h"

#include "SpecTestUtil.h"
#include "spectrum/SpecSynth.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class Halvik : public testing::Test {
  protected:
    // Parameter file of dimension k: procs for k = 0, then proc2s, proc3s and so on, so procs(3)
    // is proc4s.
    std::string procs(int k) const {
        return dir.file(k == 0 ? "procs" : "proc" + std::to_string(k + 1) + "s");
    }
    TempDir dir;
};

// Builds an n-dimensional spectrum from per-dimension sizes and blocks, with shift0 of 11.5, 10.5,
// 9.5 by dimension, sweep 12 and frequency 600.13. A positive peak sits at 0.3 of each size and a
// negative one at 0.8, for 45 x 23 at 13.5, 6.9 and 36, 18.4, over noise 50 and a diagonal of
// 1000.
SynthSpec makeSynth(int n, std::vector<int> sizes, std::vector<int> smx) {
    SynthSpec s;
    s.dim = n;
    for (int i = 0; i < n; i++) {
        s.sizes[i] = sizes[size_t(i)];
        s.smx[i] = smx[size_t(i)];
        s.shift0[i] = 11.5f - float(i);
        s.sweep[i] = 12.0f;
        s.sf[i] = 600.13f;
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
    b.gauss = 0.5f;
    s.peaks = {a, b};
    s.noise = 50.0f;
    s.diagonal = 1000.0f;
    return s;
}

TEST_F(Halvik, SynthesisedSpectraReadBackInBothByteOrders) {
    struct Case {
        int n;
        std::vector<int> sizes, smx;
        bool bigEndian;
    };
    for (const Case &c : std::vector<Case>{{2, {45, 23}, {16, 8}, false},
                                           {2, {45, 23}, {16, 8}, true},
                                           {3, {13, 9, 7}, {4, 4, 2}, true}}) {
        SynthSpec s = makeSynth(c.n, c.sizes, c.smx);
        std::string path = dir.file(c.n == 2 ? "2rr" : "3rrr");
        std::string error;
        ASSERT_EQ(SynthWrite(s, SYNTH_HALVIK, path, c.bigEndian, &error), 0) << error;
        AppSpec *spec = SpecIOHalvikOpen(path);
        ASSERT_NE(spec, nullptr);
        AppBox box;
        for (int i = 0; i < c.n; i++)
            box.last[i] = c.sizes[size_t(i)] - 1;
        std::vector<float> values(AppBoxSize(c.n, box));
        ASSERT_EQ(AppReadSpectrum(spec, box, values.data()), 0);
        // p tracks the point of each value, dimension 0 fastest like the read order, and each
        // value must equal exactly what the writer stores after quantizing for Halvik.
        int p[APP_MAX_DIM] = {};
        for (float v : values) {
            ASSERT_EQ(v, SynthQuantize(SynthValue(s, p), SYNTH_HALVIK)) << p[0] << " " << p[1];
            for (int i = 0; i < c.n && ++p[i] == c.sizes[size_t(i)]; i++)
                p[i] = 0;
        }
        for (int i = 0; i < c.n; i++) {
            EXPECT_EQ(spec->shift0[i], s.shift0[i]); // no half-point correction
            EXPECT_FLOAT_EQ(spec->sweep[i], s.sweep[i]);
        }
        SpecIOHalvikClose(spec);
    }
}

TEST_F(Halvik, ByteOrderFollowsBytordpOfProcsOnly) {
    // One point holding 1: little-endian bytes 01 00 00 00, big-endian 00 00 00 01.
    struct Case {
        std::string bytordp, proc2s, data;
    };
    // BYTORDP 0 gives little-endian, 1 big-endian, none little-endian, and a BYTORDP in proc2s
    // alone is ignored, so that case stays little-endian.
    const std::string little("\x01\0\0\0", 4), big("\0\0\0\x01", 4);
    for (const Case &c : std::vector<Case>{{"##$BYTORDP= 0\n", "", little},
                                           {"##$BYTORDP= 1\n", "", big},
                                           {"", "", little},
                                           {"", "##$BYTORDP= 1\n", little}}) {
        // SI 1 and XDIM 1 in both dimensions make a single point of 4 bytes.
        writeFile(procs(0), c.bytordp + "##$SI= 1\n##$XDIM= 1\n");
        writeFile(procs(1), c.proc2s + "##$SI= 1\n##$XDIM= 1\n");
        writeFile(dir.file("2rr"), c.data);
        AppSpec *spec = SpecIOHalvikOpen(dir.file("2rr"));
        ASSERT_NE(spec, nullptr);
        float v = 0;
        AppReadSpectrum(spec, AppBox(), &v);
        EXPECT_EQ(v, 1.0f) << c.bytordp << c.proc2s;
        SpecIOHalvikClose(spec);
    }
}

TEST_F(Halvik, ValuesOfTheWrongByteOrderAreWarnedAbout) {
    SynthSpec s = makeSynth(2, {64, 32}, {16, 16});
    const std::string path = dir.file("2rr");
    std::string error;
    ASSERT_EQ(SynthWrite(s, SYNTH_HALVIK, path, true, &error), 0) << error;
    // The first pass keeps the BYTORDP 1 the writer put in procs; the second turns it into 0 at
    // offset 12, just past the 12 characters of "##$BYTORDP= ", so big-endian data is read as
    // little-endian.
    for (bool lie : {false, true}) {
        if (lie) {
            std::string text = readFile(procs(0));
            size_t at = text.find("##$BYTORDP= 1");
            ASSERT_NE(at, std::string::npos) << text;
            text[at + 12] = '0';
            writeFile(procs(0), text);
        }
        ErrorCapture errors;
        AppSpec *spec = SpecIOHalvikOpen(path);
        ASSERT_NE(spec, nullptr); // opened all the same: only the user can tell
        // The warning names both the data file and procs, and the untouched file gives none.
        if (lie)
            EXPECT_EQ(errors.messages(),
                      std::vector<std::string>{"values of " + path +
                                               " look byte-swapped: check BYTORDP in " + procs(0)});
        else
            EXPECT_TRUE(errors.messages().empty());
        SpecIOHalvikClose(spec);
    }
}

TEST_F(Halvik, ParameterLinesAndFiles) {
    // Only lines starting "##$" count, so "## SI= 5" is ignored; text after a number is skipped,
    // and a TI that is no number does not stop the open. Sweep 0 comes out as SW_p / SF = 6000 /
    // 600 = 10, and OFFSET becomes shift0 directly.
    writeFile(procs(0), "##TITLE= parameters\n"
                        "## SI= 5\n"
                        "##$SI=   64  the rest is skipped\n"
                        "##$XDIM= 16\n"
                        "##$SF= 600\n"
                        "##$SW_p= 6000\n"
                        "##$OFFSET= 12.25\n"
                        "##$TI= <not a number>\n");
    // "SW" after "SW_p" wins; "SW_p" before "SF" takes the file's "SF".
    writeFile(procs(1), "##$SW_p= 3000\n##$SI= 32\n##$XDIM= 8\n##$SF= 150\n##$SW= 7.5\n");
    writeFile(procs(3), "##$SI= 4\n##$XDIM= 4\n"); // proc4s without proc3s: not a dimension
    writeFile(dir.file("2rr"), std::string(64 * 32 * 4, '\0'));
    AppSpec *spec = SpecIOHalvikOpen(dir.file("2rr"));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->dim, 2);
    EXPECT_EQ(spec->sizes[0], 64);
    EXPECT_EQ(spec->sizes[1], 32);
    EXPECT_FLOAT_EQ(spec->sweep[0], 10.0f);
    EXPECT_FLOAT_EQ(spec->shift0[0], 12.25f);
    EXPECT_FLOAT_EQ(spec->sweep[1], 7.5f);
    SpecIOHalvikClose(spec);

    // The same values with SW first and SW_p last: now SW_p wins and gives 3000 / 150 = 20.
    writeFile(procs(1), "##$SW= 7.5\n##$SI= 32\n##$XDIM= 8\n##$SF= 150\n##$SW_p= 3000\n");
    spec = SpecIOHalvikOpen(dir.file("2rr"));
    ASSERT_NE(spec, nullptr);
    EXPECT_FLOAT_EQ(spec->sweep[1], 20.0f);
    SpecIOHalvikClose(spec);
}

TEST_F(Halvik, BadInputGivesAMessageAndNoSpectrum) {
    const std::string data = dir.file("2rr");
    struct Case {
        std::string procs, proc2s;
        size_t dataBytes; // 0 for no data file
        std::string message;
    };
    // SI 4 with XDIM 2 in both files needs 4 x 4 values of 4 bytes, 64 bytes, so 63 is one short.
    // SI 2000000000 in both gives sizes too large, while 20000 in both passes that check but needs
    // 1.6e9 bytes, far more than 64.
    const std::string ok = "##$SI= 4\n##$XDIM= 2\n";
    const std::vector<Case> cases = {
        {ok, ok, 0, "can't open file " + data + ": No such file or directory"},
        {ok, ok, 63, "file " + data + " is too small"},
        {"##$SI= 0\n##$XDIM= 2\n", ok, 64, "SI or XDIM missing or not positive in " + procs(0)},
        {ok, "##$SI= 4\n##$XDIM= -2\n", 64, "SI or XDIM missing or not positive in " + procs(1)},
        {ok, "##$SI= 4\n", 64, "SI or XDIM missing or not positive in " + procs(1)},
        {"##$SI= four\n##$XDIM= 2\n", ok, 64, "value of SI in " + procs(0) + " is not a number"},
        {"##$SI= 4e10\n##$XDIM= 2\n", ok, 64, "value of SI in " + procs(0) + " is out of range"},
        {ok + "##$SW_p= 6000\n", ok, 64, "SW_p without SF in " + procs(0)},
        {"##$SI= 2000000000\n##$XDIM= 1\n", "##$SI= 2000000000\n##$XDIM= 1\n", 64,
         "file " + data + ": sizes too large"},
        {"##$SI= 20000\n##$XDIM= 1\n", "##$SI= 20000\n##$XDIM= 1\n", 64,
         "file " + data + " is too small"},
    };
    for (const Case &c : cases) {
        // Removing the data first keeps a file from an earlier case out of the missing-file case.
        std::filesystem::remove(data);
        writeFile(procs(0), c.procs);
        writeFile(procs(1), c.proc2s);
        if (c.dataBytes)
            writeFile(data, std::string(c.dataBytes, '\0'));
        ErrorCapture errors;
        EXPECT_EQ(SpecIOHalvikOpen(data), nullptr) << c.procs << c.proc2s;
        ASSERT_FALSE(errors.messages().empty()) << c.procs << c.proc2s;
        // Only the last message is compared; earlier ones may precede it.
        EXPECT_EQ(errors.messages().back(), c.message);
    }
    // Without "procs" there is no spectrum, and the reason names the file.
    std::filesystem::remove(procs(0));
    ErrorCapture errors;
    EXPECT_EQ(SpecIOHalvikOpen(data), nullptr);
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{procs(0) + ": No such file or directory"});
}

} // namespace

namespace {

// A 2D Halvik file of 6 x 4 points in blocks of 2 x 2 written byte by byte in both word orders:
// three blocks along dimension 0 and two along dimension 1. (A size that is no multiple of the
// block is refused when the file is opened, so every block is whole.)
TEST_F(Halvik, HandBuiltMultiBlockFileInBothByteOrders) {
    const int size[2] = {6, 4};
    // Each point gets its own value: (0, 0) holds -7 and (5, 3) holds 5000 - 300000 - 7 = -295007,
    // so all four bytes of a word vary.
    auto value = [](int x, int y) { return int32_t{1000 * x - 100000 * y - 7}; };
    struct Case {
        const char *bytordp;
        bool bigEndian;
    };
    for (const Case c : {Case{"0", false}, Case{"1", true}}) {
        SCOPED_TRACE(c.bytordp);
        writeFile(procs(0), std::string("##$BYTORDP= ") + c.bytordp +
                                "\n##$SI= 6\n##$XDIM= 2\n##$OFFSET= 10\n##$SW= 6\n");
        writeFile(procs(1), "##$SI= 4\n##$XDIM= 2\n##$OFFSET= 20\n##$SW= 8\n");
        std::string bytes;
        // Blocks follow in rows, block column bx fastest within block row by, and inside a block
        // points go row by row with cx fastest.
        for (int by = 0; by < 2; by++)
            for (int bx = 0; bx < 3; bx++)
                for (int cy = 0; cy < 2; cy++)
                    for (int cx = 0; cx < 2; cx++) {
                        const int x = 2 * bx + cx, y = 2 * by + cy;
                        const uint32_t w = static_cast<uint32_t>(
                            x < size[0] && y < size[1] ? value(x, y) : 0x7fffffff);
                        for (int b = 0; b < 4; b++) {
                            // Big-endian puts the high byte first, shifts 24, 16, 8, 0;
                            // little-endian the reverse.
                            const int shift = c.bigEndian ? 24 - 8 * b : 8 * b;
                            bytes += static_cast<char>((w >> shift) & 0xff);
                        }
                    }
        // 6 x 4 points of 4 bytes are 96 bytes, exactly the six blocks.
        ASSERT_EQ(bytes.size(), 6u * 4 * 4);
        writeFile(dir.file("2rr"), bytes);

        AppSpec *spec = SpecIOHalvikOpen(dir.file("2rr"));
        ASSERT_NE(spec, nullptr);
        // The whole spectrum, an interior box crossing block borders in both dimensions, the last
        // point alone, and the last block column at full height.
        for (const AppBox &box : {AppBox{{0, 0}, {5, 3}}, AppBox{{1, 1}, {3, 2}},
                                  AppBox{{5, 3}, {5, 3}}, AppBox{{4, 0}, {5, 3}}}) {
            std::vector<float> got(AppBoxSize(2, box));
            ASSERT_EQ(AppReadSpectrum(spec, box, got.data()), 0);
            size_t k = 0;
            // Values come back with dimension 0 fastest, hence x in the inner loop.
            for (int y = box.first[1]; y <= box.last[1]; y++)
                for (int x = box.first[0]; x <= box.last[0]; x++, k++)
                    EXPECT_EQ(got[k], static_cast<float>(value(x, y))) << x << "," << y;
        }
        // OFFSET 10 and 20 go straight into shift0.
        EXPECT_EQ(spec->shift0[0], 10.0f);
        EXPECT_EQ(spec->shift0[1], 20.0f);
        SpecIOHalvikClose(spec);
    }
}

} // namespace
