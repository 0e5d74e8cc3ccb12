// peltrix-synth: writes a synthetic 2D or 3D spectrum in the Vesk, Halvik, NMRPipe or UCSF format
// and the list of its true peaks, for tests, benchmarks and the README example.
#include "spectrum/SpecSynth.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char *Usage =
    "usage: peltrix-synth --out PATH --size NxM[xK] [options]\n"
    "\n"
    "Writes a synthetic spectrum and the list of its peaks.\n"
    "\n"
    "  --out PATH             Vesk: the parameter file (data file PATH with .16 or .8);\n"
    "                         Halvik: the data file (procs, proc2s, proc3s beside it);\n"
    "                         NMRPipe and UCSF: the file; NMRPipe plane files: a pattern\n"
    "                         with one plane number from 1, such as spec%03d.ft3\n"
    "  --format F             vesk16 (default), vesk8, halvik, pipe, pipe-planes or ucsf\n"
    "                         (UCSF tiles are the submatrix sizes)\n"
    "  --big-endian           Halvik data in big-endian words (BYTORDP 1), NMRPipe header\n"
    "                         and data in big-endian words; default little\n"
    "  --size NxM[xK]         points per dimension, dimension 0 first\n"
    "  --smx NxM[xK]          submatrix size per dimension (default 16 each, at most the size)\n"
    "  --shift0 A,B[,C]       ppm at the centre of point 0 (default 10)\n"
    "  --sweep A,B[,C]        sweep width in ppm (default 10)\n"
    "  --sf A,B[,C]           spectrometer frequency in MHz (default 600)\n"
    "  --peak P/W/AMP[/G]     a peak: positions P and widths W (points, comma separated),\n"
    "                         amplitude, Gauss fraction G (0 Lorentz ... 1 Gauss, default 0);\n"
    "                         may be repeated\n"
    "  --random-peaks N       N more peaks at random positions\n"
    "  --amp-range LO,HI      amplitudes of random peaks (default 100,1000)\n"
    "  --width-range LO,HI    widths of random peaks in points (default 1.5,4)\n"
    "  --gauss G              Gauss fraction of random peaks (default 0.5)\n"
    "  --noise SIGMA          standard deviation of Gaussian noise (default 0)\n"
    "  --seed S               seed of noise and random peaks (default 1)\n"
    "  --noisy-row I          coordinate along dimension 0 with extra noise; may be repeated\n"
    "  --noisy-row-factor F   noise factor of noisy rows (default 10)\n"
    "  --diagonal AMP         height of a diagonal ridge between dimensions 0 and 1\n"
    "  --diagonal-width W     its width in points (default 2)\n"
    "  --peaks PATH           peak list (default PATH.peaks)\n"
    "  --help                 this text\n";

bool fail(const std::string &text) {
    std::fprintf(stderr, "peltrix-synth: %s\n", text.c_str());
    return false;
}

// Accepts only if the whole text is a number. An empty text, or one such as "1.5x", is rejected.
bool parseDouble(const std::string &text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// Splits at sep, and every piece must parse. For example, "256x128" with 'x' gives {256, 128];
// "1,,2" or a trailing separator fails on the empty piece. When no separator is left, substr with
// npos takes the rest.
bool parseList(const std::string &text, char sep, std::vector<double> &values) {
    values.clear();
    size_t start = 0;
    for (;;) {
        size_t next = text.find(sep, start);
        double v;
        if (!parseDouble(text.substr(start, next - start), &v))
            return false;
        values.push_back(v);
        if (next == std::string::npos)
            return true;
        start = next + 1;
    }
}

// Splits at '/' into 3 or 4 parts. For example, with n = 2, "10,20/2,3/500/0.5" gives positions
// 10,20, widths 2,3, amplitude 500 and Gauss fraction 0.5. Positions and widths must each have
// exactly n values.
bool parsePeak(const std::string &text, int n, SynthPeak &peak) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t next = text.find('/', start);
        parts.push_back(text.substr(start, next - start));
        if (next == std::string::npos)
            break;
        start = next + 1;
    }
    std::vector<double> pos, width;
    double amp, gauss = 0.0;
    if ((parts.size() != 3 && parts.size() != 4) || !parseList(parts[0], ',', pos) ||
        !parseList(parts[1], ',', width) || int(pos.size()) != n || int(width.size()) != n ||
        !parseDouble(parts[2], &amp) || (parts.size() == 4 && !parseDouble(parts[3], &gauss)))
        return false;
    for (int i = 0; i < n; i++) {
        peak.pos[i] = float(pos[size_t(i)]);
        peak.width[i] = float(width[size_t(i)]);
    }
    peak.amp = float(amp);
    peak.gauss = float(gauss);
    return true;
}

// Collects what the options give. Peak texts are kept raw and parsed only after all options are
// read, together with the settings for random peaks.
struct Options {
    SynthSpec spec;
    SynthFormat format = SYNTH_VESK16;
    bool bigEndian = false;
    std::string out, peaksPath;
    std::vector<std::string> peakTexts;
    int randomPeaks = 0;
    double ampLo = 100, ampHi = 1000, widthLo = 1.5, widthHi = 4, gauss = 0.5;
    // Records whether --smx was given, so the default submatrix size is applied only when it was
    // not.
    bool smxGiven = false;
};

// Requires exactly n values and names the option in the error. dst must hold at least n entries.
bool perDim(const std::string &text, char sep, int n, const char *what, double dst[]) {
    std::vector<double> v;
    if (!parseList(text, sep, v) || int(v.size()) != n)
        return fail(std::string("--") + what + " needs " + std::to_string(n) + " values");
    for (int i = 0; i < n; i++)
        dst[i] = v[size_t(i)];
    return true;
}

bool parseArgs(int argc, char **argv, Options &o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The size fixes the number of dimensions that the per-dimension options need.
    for (size_t k = 0; k + 1 < args.size(); k++)
        if (args[k] == "--size") {
            std::vector<double> v;
            if (!parseList(args[k + 1], 'x', v) || v.size() < 1 || v.size() > 6)
                return fail("--size needs 1 to 6 sizes such as 256x256");
            o.spec.dim = int(v.size());
            for (int i = 0; i < o.spec.dim; i++)
                o.spec.sizes[i] = int(v[size_t(i)]);
        }
    const int n = o.spec.dim;
    for (int i = 0; i < n; i++) {
        o.spec.shift0[i] = 10.0f;
        o.spec.sweep[i] = 10.0f;
    }
    for (size_t k = 0; k < args.size(); k++) {
        const std::string &a = args[k];
        // --help prints and exits at once, but only if no earlier option has already failed.
        if (a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (a == "--big-endian") {
            o.bigEndian = true;
            continue;
        }
        // Every other option takes the next argument as its value, even one that starts with "--".
        if (k + 1 >= args.size())
            return fail("option " + a + " needs a value (see --help)");
        const std::string &v = args[++k];
        double d[APP_MAX_DIM], x;
        std::vector<double> pair;
        if (a == "--out") {
            o.out = v;
        } else if (a == "--format") {
            if (v == "vesk16")
                o.format = SYNTH_VESK16;
            else if (v == "vesk8")
                o.format = SYNTH_VESK8;
            else if (v == "halvik")
                o.format = SYNTH_HALVIK;
            else if (v == "pipe")
                o.format = SYNTH_PIPE;
            else if (v == "pipe-planes")
                o.format = SYNTH_PIPE_PLANES;
            else if (v == "ucsf")
                o.format = SYNTH_UCSF;
            else
                return fail("unknown format " + v);
        } else if (a == "--size") {
            // read above
        } else if (a == "--smx") {
            if (!perDim(v, 'x', n, "smx", d))
                return false;
            for (int i = 0; i < n; i++)
                o.spec.smx[i] = int(d[i]);
            o.smxGiven = true;
        } else if (a == "--shift0" || a == "--sweep" || a == "--sf") {
            // Skipping the two dashes leaves the option's bare name for the error message.
            if (!perDim(v, ',', n, a.c_str() + 2, d))
                return false;
            float *dst = a == "--shift0"  ? o.spec.shift0
                         : a == "--sweep" ? o.spec.sweep
                                          : o.spec.sf;
            for (int i = 0; i < n; i++)
                dst[i] = float(d[i]);
        } else if (a == "--peak") {
            o.peakTexts.push_back(v);
        } else if (a == "--peaks") {
            o.peaksPath = v;
        } else if (a == "--amp-range" || a == "--width-range") {
            // Only the count of values is checked. LO is not required to be below HI.
            if (!parseList(v, ',', pair) || pair.size() != 2)
                return fail(a + " needs two values LO,HI");
            (a == "--amp-range" ? o.ampLo : o.widthLo) = pair[0];
            (a == "--amp-range" ? o.ampHi : o.widthHi) = pair[1];
        } else if (parseDouble(v, &x)) {
            // Options with a single number as their value land here. An unknown option with a
            // numeric value fails as unknown.
            if (a == "--random-peaks")
                o.randomPeaks = int(x);
            else if (a == "--gauss")
                o.gauss = x;
            else if (a == "--noise")
                o.spec.noise = float(x);
            else if (a == "--seed")
                o.spec.seed = uint64_t(x);
            else if (a == "--noisy-row")
                o.spec.noisyRows.push_back(int(x));
            else if (a == "--noisy-row-factor")
                o.spec.noisyRowFactor = float(x);
            else if (a == "--diagonal")
                o.spec.diagonal = float(x);
            else if (a == "--diagonal-width")
                o.spec.diagonalWidth = float(x);
            else
                return fail("unknown option " + a + " (see --help)");
        } else {
            // An unmatched option whose value is not a number is reported as a bad value, even if
            // the option itself is unknown.
            return fail("bad value " + v + " for " + a);
        }
    }
    // --size is checked by looking for its token, since the first pass gives no other sign that it
    // was seen.
    if (o.out.empty() || std::find(args.begin(), args.end(), "--size") == args.end())
        return fail("--out and --size are required (see --help)");
    // The default submatrix size is 16, or the dimension size when that is smaller. For example,
    // size 10 gives 10.
    if (!o.smxGiven)
        for (int i = 0; i < n; i++)
            o.spec.smx[i] = o.spec.sizes[i] < 16 ? o.spec.sizes[i] : 16;
    // Explicit peaks go into the list first, then random ones.
    for (const std::string &text : o.peakTexts) {
        SynthPeak peak;
        if (!parsePeak(text, n, peak))
            return fail("bad peak " + text + "; expected P1,P2/W1,W2/AMP[/G]");
        o.spec.peaks.push_back(peak);
    }
    // The draws follow a fixed order: for each peak, a position and a width per dimension, then an
    // amplitude. The same seed and options therefore give the same peaks, and changing the order
    // changes them.
    std::mt19937_64 rng(o.spec.seed);
    for (int k = 0; k < o.randomPeaks; k++) {
        SynthPeak peak;
        for (int i = 0; i < n; i++) {
            // Positions are drawn over the whole range from 0 to size minus 1 in each dimension.
            peak.pos[i] =
                float(std::uniform_real_distribution<double>(0, o.spec.sizes[i] - 1)(rng));
            peak.width[i] =
                float(std::uniform_real_distribution<double>(o.widthLo, o.widthHi)(rng));
        }
        peak.amp = float(std::uniform_real_distribution<double>(o.ampLo, o.ampHi)(rng));
        peak.gauss = float(o.gauss);
        o.spec.peaks.push_back(peak);
    }
    if (o.peaksPath.empty())
        o.peaksPath = o.out + ".peaks";
    return true;
}

} // namespace

// Status 2 marks a missing or bad command line, and 1 a write failure. The peak list is written
// only after the spectrum is written without error.
int main(int argc, char **argv) {
    Options o;
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (!parseArgs(argc, argv, o))
        return 2;
    std::string error;
    if (SynthWrite(o.spec, o.format, o.out, o.bigEndian, &error) != 0 ||
        SynthWritePeaks(o.spec, o.peaksPath, &error) != 0) {
        fail(error);
        return 1;
    }
    return 0;
}
