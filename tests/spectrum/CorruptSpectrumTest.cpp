// Damaged spectrum files opened through both formats: every one ends in a spectrum that reads
// back, or in no spectrum with the reason in the file library's messages, never in a crash.
#include "SpecTestUtil.h"
#include "spectrum/Halvik.h"
#include "spectrum/SpecSynth.h"
#include "spectrum/Vesk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

// Builds an n-dimensional test spectrum with one peak; n may be 1 to 3, since only three sizes are
// listed. Sizes 20, 12 and 6 go with blocks of 8, 4 and 4, so 20 does not fill its blocks evenly.
// For n = 2 the peak sits at points 8 and 4.8, 0.4 of each size.
SynthSpec smallSpec(int n) {
    SynthSpec s;
    s.dim = n;
    const int sizes[] = {20, 12, 6}, smx[] = {8, 4, 4};
    for (int i = 0; i < n; i++) {
        s.sizes[i] = sizes[i];
        s.smx[i] = smx[i];
        s.shift0[i] = 9.0f;
        s.sweep[i] = 8.0f;
    }
    SynthPeak peak;
    for (int i = 0; i < n; i++) {
        peak.pos[i] = 0.4f * float(s.sizes[i]);
        peak.width[i] = 2.0f;
    }
    peak.amp = 4000.0f;
    s.peaks = {peak};
    s.noise = 5.0f;
    return s;
}

// What one attempt to open and read left behind: failedReads counts box reads that returned
// non-zero plus a null reduced copy, and messages holds everything the library reported, refusals
// included.
struct Outcome {
    bool opened = false;
    int dim = 0;
    int failedReads = 0;
    std::string messages;
};

// Opens the spectrum and, when that works, reads it box by box in boxes that cross the block
// borders, then as a reduced copy.
Outcome openAndRead(bool vesk, const std::string &path) {
    // Created before opening, so messages from the open, the reads and the close all end up in it.
    ErrorCapture errors;
    Outcome out;
    AppSpec *spec = vesk ? SpecIOVeskOpen(path) : SpecIOHalvikOpen(path);
    if (spec != nullptr) {
        out.opened = true;
        int sizes[APP_MAX_DIM];
        AppGetSpectrumInfo(spec, &out.dim, sizes);
        // A step of 5 against blocks of 8 and 4 makes boxes that straddle block borders: along a
        // size of 20 they are 0-4, 5-9, 10-14 and 15-19, along 12 they are 0-4, 5-9 and 10-11, the
        // last clipped by min.
        const int step = 5;
        AppBox box;
        int at[APP_MAX_DIM] = {};
        // Walks the box origins like an odometer with dimension 0 fastest: a dimension that passes
        // its size resets to 0 and carries into the next, and the loop stops once the last
        // dimension wraps. With no dimensions the body runs once.
        for (bool more = true; more;) {
            for (int i = 0; i < out.dim; i++) {
                box.first[i] = at[i];
                box.last[i] = std::min(at[i] + step, sizes[i]) - 1;
            }
            std::vector<float> values(AppBoxSize(out.dim, box));
            out.failedReads += AppReadSpectrum(spec, box, values.data()) != 0;
            more = false;
            for (int i = 0; i < out.dim && !more; i++) {
                at[i] += step;
                more = at[i] < sizes[i];
                if (!more)
                    at[i] = 0;
            }
        }
        AppBox all;
        int cells[APP_MAX_DIM];
        for (int i = 0; i < out.dim; i++) {
            all.last[i] = sizes[i] - 1;
            cells[i] = 3;
        }
        // 729 is 3 to the sixth, room for three cells along each of up to six dimensions.
        float reduced[729];
        float *got = vesk ? SpecIOVeskGetCompressed(spec, all, cells, reduced)
                          : SpecIOHalvikGetCompressed(spec, all, cells, reduced);
        out.failedReads += got == nullptr;
        if (vesk)
            SpecIOVeskClose(spec);
        else
            SpecIOHalvikClose(spec);
    }
    // Read even when the spectrum did not open, since that is where the reason for a refusal
    // appears.
    out.messages = errors.all();
    return out;
}

class CorruptSpectrum : public testing::Test {
  protected:
    TempDir dir;

    // A Vesk spectrum is opened through its parameter file, a Halvik one through its data file
    // 2rr, with its parameter files procs and proc2s beside it.
    std::string veskParam() const { return dir.file("s.param"); }
    std::string halvikData() const { return dir.file("2rr"); }

    void write(const SynthSpec &s, SynthFormat format) {
        std::string error;
        ASSERT_EQ(SynthWrite(s, format, format == SYNTH_HALVIK ? halvikData() : veskParam(), false,
                             &error),
                  0)
            << error;
    }
};

TEST_F(CorruptSpectrum, TruncatedDataFilesAreRefusedUntilEveryValueIsThere) {
    struct Case {
        SynthFormat format;
        int n;
        const char *data;
        size_t bytesPerValue;
    };
    // Each case names the data file to cut and its bytes per value: 2 for Vesk16, 1 for the
    // three-dimensional Vesk8 case, 4 for Halvik.
    for (const Case &c : {Case{SYNTH_VESK16, 2, "s.16", 2}, Case{SYNTH_VESK8, 3, "s.8", 1},
                          Case{SYNTH_HALVIK, 2, "2rr", 4}}) {
        SynthSpec s = smallSpec(c.n);
        write(s, c.format);
        const std::string data = dir.file(c.data);
        const std::string full = readFile(data);
        // Bytes for the values alone, without block padding: Vesk16 2 x 20 x 12 = 480, Vesk8 1 x
        // 20 x 12 x 6 = 1440, Halvik 4 x 20 x 12 = 960.
        size_t need = c.bytesPerValue;
        for (int i = 0; i < c.n; i++)
            need *= static_cast<size_t>(s.sizes[i]);
        const bool vesk = c.format != SYNTH_HALVIK;
        // Cuts in steps of a 23rd of the file, at least one byte, from empty upward; the last cut
        // need not reach the full length, which is checked after the loop.
        for (size_t len = 0; len <= full.size(); len += std::max<size_t>(full.size() / 23, 1)) {
            writeFile(data, full.substr(0, len));
            Outcome out = openAndRead(vesk, vesk ? veskParam() : halvikData());
            SCOPED_TRACE(std::string(c.data) + " cut to " + std::to_string(len));
            // The line between refusal and success is the byte count of the values, not the length
            // the writer produced.
            if (len < need) {
                EXPECT_FALSE(out.opened);
                EXPECT_EQ(out.messages, "file " + data + " is too small\n");
            } else {
                // The padding of the last blocks may be missing; it reads as zeros.
                EXPECT_TRUE(out.opened);
                EXPECT_EQ(out.failedReads, 0);
            }
        }
        // With the whole file restored, the same spectrum opens with all its dimensions and no
        // messages.
        writeFile(data, full);
        Outcome out = openAndRead(vesk, vesk ? veskParam() : halvikData());
        EXPECT_TRUE(out.opened);
        EXPECT_EQ(out.dim, c.n);
        EXPECT_EQ(out.failedReads, 0);
        EXPECT_EQ(out.messages, "");
    }
}

// Random bytes written over the parameter files, and parameter files of random bytes only.
TEST_F(CorruptSpectrum, ParameterFilesWithRandomBytes) {
    std::mt19937 random(20240611);
    for (bool vesk : {true, false}) {
        write(smallSpec(2), vesk ? SYNTH_VESK16 : SYNTH_HALVIK);
        // Vesk keeps its parameters in one file, Halvik in procs and proc2s, one per dimension;
        // every parameter file is damaged in each round.
        const std::vector<std::string> pars =
            vesk ? std::vector<std::string>{veskParam()}
                 : std::vector<std::string>{dir.file("procs"), dir.file("proc2s")};
        std::vector<std::string> originals;
        for (const std::string &p : pars)
            originals.push_back(readFile(p));
        // Rounds with round % 10 == 9 replace each parameter file by 0 to 399 random bytes; the
        // others overwrite 1 + round % 8 randomly chosen bytes of the intact text, so round 13
        // changes up to 6 bytes.
        for (int round = 0; round < 300; round++) {
            for (size_t k = 0; k < pars.size(); k++) {
                std::string text = originals[k];
                if (round % 10 == 9) {
                    text.assign(random() % 400, '\0');
                    for (char &ch : text)
                        ch = static_cast<char>(random());
                } else {
                    for (int hits = 1 + round % 8; hits > 0; hits--)
                        text[random() % text.size()] = static_cast<char>(random());
                }
                writeFile(pars[k], text);
            }
            Outcome out = openAndRead(vesk, vesk ? veskParam() : halvikData());
            SCOPED_TRACE("round " + std::to_string(round));
            // Whether a damaged file is refused is left open, since random bytes can leave a
            // readable file; what must hold is that an opened spectrum reads without failure and
            // has at least one dimension.
            EXPECT_EQ(out.failedReads, 0);
            if (out.opened) {
                EXPECT_GE(out.dim, 1);
            }
        }
    }
}

TEST_F(CorruptSpectrum, VeskSizesOutsideTheLayoutAreRefusedWithTheirReason) {
    write(smallSpec(2), SYNTH_VESK16);
    const std::string param = veskParam(), data = dir.file("s.16");
    // Builds a parameter text with the given dimension count and w1 size and submatrix; w2 stays
    // at size 20 with submatrix 8.
    auto par = [](const std::string &dims, const std::string &size1, const std::string &smx1) {
        return "Number of dimensions ...... " + dims + "\nSize of spectrum in w1 .... " + size1 +
               "\nSize of spectrum in w2 .... 20\nSubmatrix size in w1 ...... " + smx1 +
               "\nSubmatrix size in w2 ...... 8\n";
    };
    struct Case {
        std::string text;
        std::string messages;
    };
    const std::string notPositive =
        "size or submatrix size of w1 missing or not positive in " + param + "\n";
    // 2147483648 is one past the largest 32-bit int and is refused as out of range, while
    // 2147483520 still fits, so its refusal comes from the data file being too small. The
    // dimension count is printed in floating-point form, as the last message shows.
    const std::vector<Case> cases = {
        {par("2", "0", "4"), notPositive},
        {par("2", "-12", "4"), notPositive},
        {par("2", "12", "0"), notPositive},
        {par("2", "12", "-4"), notPositive},
        {par("2", "2147483648", "4"),
         "value of \"Size of spectrum in w1 \" in " + param + " is out of range\n"},
        {par("2", "12", "2147483648"),
         "value of \"Submatrix size in w1 \" in " + param + " is out of range\n"},
        {par("2", "2147483520", "4"), "file " + data + " is too small\n"},
        // Submatrices larger than the size would read the values in the wrong places.
        {par("2", "12", "64"),
         "submatrix size 64 of w1 is larger than its size 12 in " + param + "\n"},
        {par("2", "12", "268435456"),
         "submatrix size 268435456 of w1 is larger than its size 12 in " + param + "\n"},
        {par("7", "12", "4"), "number of dimensions 7 in " + param + " outside 1 ... 6\n"},
        {par("-2", "12", "4"), "number of dimensions -2 in " + param + " outside 1 ... 6\n"},
        {par("2147483648", "12", "4"),
         "number of dimensions 2.14748e+09 in " + param + " outside 1 ... 6\n"},
    };
    for (const Case &c : cases) {
        writeFile(param, c.text);
        Outcome out = openAndRead(true, param);
        EXPECT_FALSE(out.opened) << c.text;
        EXPECT_EQ(out.messages, c.messages) << c.text;
    }
    // Six dimensions of two points each are the most the format holds.
    std::string six = "Number of dimensions ... 6\n";
    for (int d = 1; d <= 6; d++)
        six += "Size of spectrum in w" + std::to_string(d) + " ... 2\nSubmatrix size in w" +
               std::to_string(d) + " ... 2\n";
    writeFile(param, six);
    writeFile(data, std::string(2 * 64, '\0'));
    Outcome out = openAndRead(true, param);
    EXPECT_TRUE(out.opened);
    EXPECT_EQ(out.dim, 6);
    EXPECT_EQ(out.failedReads, 0);
}

TEST_F(CorruptSpectrum, HalvikSizesOutsideTheLayoutAreRefusedWithTheirReason) {
    write(smallSpec(2), SYNTH_HALVIK);
    const std::string procs = dir.file("procs"), proc2s = dir.file("proc2s"), data = halvikData();
    // Only procs is varied; proc2s is fixed at SI 12 with XDIM 4, which divides it.
    auto par = [](const std::string &si, const std::string &xdim) {
        return "##$SI= " + si + "\n##$XDIM= " + xdim + "\n";
    };
    writeFile(proc2s, par("12", "4"));
    struct Case {
        std::string text;
        std::string messages;
    };
    const std::string notPositive = "SI or XDIM missing or not positive in " + procs + "\n";
    // Number forms reach the range check too: -3e9 and 1e30 are read as numbers and refused as out
    // of range, not as not positive or as no multiple.
    const std::vector<Case> cases = {
        {par("0", "8"), notPositive},
        {par("-20", "8"), notPositive},
        {par("20", "0"), notPositive},
        {"##$SI= 20\n", notPositive},
        {par("2147483648", "8"), "value of SI in " + procs + " is out of range\n"},
        {par("20", "-3e9"), "value of XDIM in " + procs + " is out of range\n"},
        {par("2147483520", "8"), "file " + data + " is too small\n"},
        // Submatrices that do not tile the size would scramble the values.
        {par("20", "7"), "SI 20 is not a multiple of XDIM 7 in " + procs + "\n"},
        {par("20", "8"), "SI 20 is not a multiple of XDIM 8 in " + procs + "\n"},
        {par("20", "4096"), "SI 20 is not a multiple of XDIM 4096 in " + procs + "\n"},
        {par("20", "268435456"), "SI 20 is not a multiple of XDIM 268435456 in " + procs + "\n"},
        {par("20", "1e30"), "value of XDIM in " + procs + " is out of range\n"},
        {par("20", "4") + "##$SF= 0\n", "SF 0 is not positive in " + procs + "\n"},
        {par("20", "4") + "##$SF= -500.13\n", "SF -500.13 is not positive in " + procs + "\n"},
    };
    for (const Case &c : cases) {
        writeFile(procs, c.text);
        Outcome out = openAndRead(false, data);
        EXPECT_FALSE(out.opened) << c.text;
        EXPECT_EQ(out.messages, c.messages) << c.text;
    }
    // A seventh parameter file is beyond the six dimensions and not read.
    for (int k = 0; k < 7; k++)
        writeFile(dir.file(k == 0 ? "procs" : "proc" + std::to_string(k + 1) + "s"),
                  k < 6 ? par("2", "2") : par("-1", "x"));
    writeFile(data, std::string(4 * 64, '\0'));
    Outcome out = openAndRead(false, data);
    EXPECT_TRUE(out.opened);
    EXPECT_EQ(out.dim, 6);
    EXPECT_EQ(out.failedReads, 0);
    EXPECT_EQ(out.messages, "");
}

} // namespace
