#include "spectrum/SpecSynth.h"

#include "spectrum/BlockTab.h"
#include "spectrum/Ndio.h"
#include "spectrum/Pipe.h"
#include "spectrum/PipeWords.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr double Ln2x4 = 2.772588722239781; // 4 ln 2

double profile(double x, double width, double gauss) {
    if (width <= 0)
        return x == 0 ? 1.0 : 0.0;
    double r = x / width;
    double lorentz = 1.0 / (1.0 + 4.0 * r * r);
    double g = std::exp(-Ln2x4 * r * r);
    return (1.0 - gauss) * lorentz + gauss * g;
}

// With noise, a peak adds nothing where it would add less than a hundredth of the noise's
// standard deviation: evaluating every peak at every point makes large spectra take hours, and
// so do the boxes where a Lorentz tail reaches that along one dimension alone. It adds where its
// amplitude times the envelopes of its profiles (below) reaches that, within its extent (the box
// where its profile in every dimension does). Without noise every peak adds everywhere.
constexpr double NoiseCut = 0.01;

struct PeakExtent {
    int lo[APP_MAX_DIM] = {}, hi[APP_MAX_DIM] = {}; // empty when lo > hi somewhere
};

double cutOf(const SynthSpec &spec) { return NoiseCut * std::fabs(double(spec.noise)); }

PeakExtent peakExtent(const SynthSpec &spec, const SynthPeak &peak) {
    PeakExtent e;
    const double cut = cutOf(spec), amp = std::fabs(double(peak.amp));
    for (int i = 0; i < spec.dim; i++) {
        e.lo[i] = 0;
        e.hi[i] = spec.sizes[i] - 1;
    }
    if (cut == 0.0 || !std::isfinite(amp))
        return e;
    const double c = cut / amp; // profile values below c add less than the cut
    if (!(c < 1.0)) {
        e.hi[0] = -1; // never reaches the cut
        return e;
    }
    // The profile is at most the larger of its Lorentz and Gauss parts; both fall below c
    // beyond these many widths.
    const double lorentz = 0.5 * std::sqrt(1.0 / c - 1.0);
    const double gauss = std::sqrt(std::log(1.0 / c) / Ln2x4);
    const double reach = peak.gauss < 1.0f ? std::max(lorentz, gauss) : gauss;
    for (int i = 0; i < spec.dim; i++) {
        double w = std::max(0.0, double(peak.width[i]));
        double lo = std::floor(double(peak.pos[i]) - reach * w);
        double hi = std::ceil(double(peak.pos[i]) + reach * w);
        if (std::isnan(lo) || std::isnan(hi)) // no extent known: everywhere
            continue;
        e.lo[i] = int(std::clamp(lo, 0.0, double(spec.sizes[i])));
        e.hi[i] = int(std::clamp(hi, -1.0, double(spec.sizes[i] - 1)));
    }
    return e;
}

bool inExtent(const PeakExtent &e, int n, const int p[]) {
    for (int i = 0; i < n; i++)
        if (p[i] < e.lo[i] || p[i] > e.hi[i])
            return false;
    return true;
}

// A peak's profiles over its extent and their envelopes: per dimension the largest profile value
// at the point or further out on the same side of the centre. Envelopes fall away from the
// centre by construction (whatever the rounding of the profiles), and so does their product
// with the amplitude, so the points where a peak reaches the cut form, along every dimension, one
// run around the centre that the writer walks without testing the rest of the extent. Whether
// a peak adds at a point depends on the point alone, never on the blocks, so a file of any block
// size holds the values SynthValue gives.
struct PeakTables {
    PeakExtent e;
    int centre[APP_MAX_DIM] = {};                            // the first point of the upper side
    double envMax[APP_MAX_DIM] = {};                         // largest envelope value
    std::vector<double> prof[APP_MAX_DIM], env[APP_MAX_DIM]; // [p - e.lo[i]]
};

PeakTables peakTables(const SynthSpec &spec, const SynthPeak &peak) {
    PeakTables t;
    t.e = peakExtent(spec, peak);
    for (int i = 0; i < spec.dim; i++) {
        const int lo = t.e.lo[i], hi = t.e.hi[i];
        const double pos = peak.pos[i];
        t.centre[i] = pos >= lo ? (pos <= hi ? int(std::ceil(pos)) : hi + 1) : lo;
        if (lo > hi)
            continue;
        const size_t len = size_t(hi - lo + 1), c = size_t(t.centre[i] - lo);
        std::vector<double> &prof = t.prof[i], &env = t.env[i];
        prof.resize(len);
        env.resize(len);
        for (size_t k = 0; k < len; k++)
            prof[k] = profile(double(lo + int(k)) - pos, peak.width[i], peak.gauss);
        // Running largest values from either end towards the centre; values that are no number
        // do not count, so envelopes are never below 0.
        double m = 0.0;
        for (size_t k = 0; k < c; k++)
            env[k] = m = prof[k] > m ? prof[k] : m;
        m = 0.0;
        for (size_t k = len; k-- > c;)
            env[k] = m = prof[k] > m ? prof[k] : m;
        t.envMax[i] = *std::max_element(env.begin(), env.end());
    }
    return t;
}

// A peak adds at a point when its bound there (amplitude times the envelopes, last dimension
// first) is not below the cut.
bool reachesCut(double bound, double cut) { return !(bound < cut); }

uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A standard normal value that depends only on the seed and the point's index.
double gaussianAt(uint64_t seed, uint64_t index) {
    uint64_t a = splitmix(seed * 0x2545f4914f6cdd1dull + index);
    uint64_t b = splitmix(a ^ 0x5851f42d4c957f2dull);
    double u1 = (static_cast<double>(a >> 11) + 1.0) * 0x1.0p-53; // (0, 1]
    double u2 = static_cast<double>(b >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

struct Noise {
    double sigma = 0.0;
    double rowSigma = 0.0;
};

// Everything of a point but the peaks, which callers sum in their own way from the same
// profile values.
double extras(const SynthSpec &spec, const int p[], uint64_t index, bool noisyRow) {
    double v = 0.0;
    if (spec.dim >= 2 && spec.diagonal != 0.0f && spec.sweep[0] != 0.0f) {
        double ppm0 = spec.shift0[0] - double(p[0]) * spec.sweep[0] / spec.sizes[0];
        double ppm1 = spec.shift0[1] - double(p[1]) * spec.sweep[1] / spec.sizes[1];
        double d = (ppm0 - ppm1) * spec.sizes[0] / spec.sweep[0];
        v += spec.diagonal * profile(d, spec.diagonalWidth, 0.0);
    }
    if (spec.noise != 0.0f)
        v += spec.noise * gaussianAt(spec.seed, index);
    if (noisyRow)
        v += double(spec.noise) * spec.noisyRowFactor * gaussianAt(~spec.seed, index);
    return v;
}

uint64_t pointIndex(const SynthSpec &spec, const int p[]) {
    uint64_t index = 0, stride = 1;
    for (int i = 0; i < spec.dim; i++) {
        index += uint64_t(p[i]) * stride;
        stride *= uint64_t(spec.sizes[i]);
    }
    return index;
}

bool isNoisyRow(const SynthSpec &spec, int p0) {
    return std::find(spec.noisyRows.begin(), spec.noisyRows.end(), p0) != spec.noisyRows.end();
}

float combine(double peaks, double extra) { return static_cast<float>(peaks + extra); }

// Sets the message and gives false, for the bool helpers below.
bool setError(std::string *error, const std::string &text) {
    if (error)
        *error = text;
    return false;
}

bool checkSpec(const SynthSpec &spec, std::string *error) {
    if (spec.dim < 1 || spec.dim > APP_MAX_DIM)
        return setError(error, "number of dimensions must be 1 ... 6");
    for (int i = 0; i < spec.dim; i++)
        if (spec.sizes[i] <= 0 || spec.smx[i] <= 0)
            return setError(error, "sizes and submatrix sizes must be positive");
    return true;
}

bool writeVeskPar(const SynthSpec &spec, const std::string &path, int bits, std::string *error) {
    FILE *fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr)
        return setError(error, "cannot write " + path);
    const int n = spec.dim;
    std::fprintf(fp, "Number of dimensions ................ %d\n", n);
    std::fprintf(fp, "16 or 8 bit file type ............... %d\n", bits);
    for (int d = 1; d <= n; d++) {
        int i = n - d; // w1 is the last dimension
        double maxShift = double(spec.shift0[i]) + 0.5 * spec.sweep[i] / spec.sizes[i];
        std::fprintf(fp, "Size of spectrum in w%d .............. %d\n", d, spec.sizes[i]);
        std::fprintf(fp, "Submatrix size in w%d ................ %d\n", d, spec.smx[i]);
        std::fprintf(fp, "Maximum chemical shift in w%d ........ %.9g\n", d, maxShift);
        std::fprintf(fp, "Spectral sweep width in w%d .......... %.9g\n", d, double(spec.sweep[i]));
    }
    bool ok = std::fclose(fp) == 0;
    return ok ? true : setError(error, "cannot write " + path);
}

std::string halvikParName(int k) {
    return k == 0 ? std::string("procs") : "proc" + std::to_string(k + 1) + "s";
}

bool writeHalvikPar(const SynthSpec &spec, const std::string &dataPath, bool bigEndian,
                    std::string *error) {
    size_t slash = dataPath.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : dataPath.substr(0, slash + 1);
    for (int k = 0; k < spec.dim; k++) {
        std::string path = dir + halvikParName(k);
        FILE *fp = std::fopen(path.c_str(), "w");
        if (fp == nullptr)
            return setError(error, "cannot write " + path);
        std::fprintf(fp, "##TITLE= peltrix-synth processing parameters\n");
        std::fprintf(fp, "##$BYTORDP= %d\n", bigEndian ? 1 : 0);
        std::fprintf(fp, "##$OFFSET= %.9g\n", double(spec.shift0[k]));
        std::fprintf(fp, "##$SF= %.9g\n", double(spec.sf[k]));
        std::fprintf(fp, "##$SI= %d\n", spec.sizes[k]);
        std::fprintf(fp, "##$SW_p= %.9g\n", double(spec.sweep[k]) * spec.sf[k]);
        std::fprintf(fp, "##$XDIM= %d\n", spec.smx[k]);
        std::fprintf(fp, "##END=\n");
        if (std::fclose(fp) != 0)
            return setError(error, "cannot write " + path);
    }
    return true;
}

void storeValue(unsigned char *out, float v, SynthFormat format, bool bigEndian) {
    switch (format) {
    case SYNTH_VESK16: {
        uint16_t code = SynthEncode16(v);
        out[0] = static_cast<unsigned char>(code & 0xff);
        out[1] = static_cast<unsigned char>(code >> 8);
        break;
    }
    case SYNTH_VESK8:
        out[0] = SynthEncode8(v);
        break;
    case SYNTH_PIPE:
    case SYNTH_PIPE_PLANES:
    case SYNTH_UCSF: {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        for (int b = 0; b < 4; b++)
            out[b] = static_cast<unsigned char>(w >> (bigEndian ? 8 * (3 - b) : 8 * b));
        break;
    }
    default: {
        uint32_t w = static_cast<uint32_t>(SynthEncodeInt(v));
        for (int b = 0; b < 4; b++) {
            int shift = bigEndian ? 8 * (3 - b) : 8 * b;
            out[b] = static_cast<unsigned char>(w >> shift);
        }
    }
    }
}

// Adds a peak's values to a slab's sums over the part of the slab where it reaches the cut,
// walking out from its centre along each dimension, last dimension outermost.
struct PeakWalk {
    const PeakTables &t;
    double cut;
    int lo[APP_MAX_DIM], hi[APP_MAX_DIM]; // the part within the extent
    const int *slabFirst;
    const size_t *stride; // of the slab's sums
    double *sums;

    // b: the bound so far (amplitude and the envelopes above d); g: the value so far (amplitude
    // and the profiles above d); off: index in the sums of the coordinates above d.
    void walk(int d, double b, double g, size_t off) const {
        auto visit = [&](int p) {
            const size_t k = size_t(p - t.e.lo[d]);
            const double bd = b * t.env[d][k];
            if (d == 0) {
                if (!reachesCut(bd, cut))
                    return false;
                sums[off + size_t(p - slabFirst[0])] += g * t.prof[0][k];
                return true;
            }
            // Multiplying by values no smaller keeps a bound no smaller, so a row that fails
            // with the largest envelopes of the dimensions below fails with any.
            double q = bd;
            for (int j = d - 1; j >= 0; j--)
                q *= t.envMax[j];
            if (!reachesCut(q, cut))
                return false;
            walk(d - 1, bd, g * t.prof[d][k], off + size_t(p - slabFirst[d]) * stride[d]);
            return true;
        };
        for (int p = std::max(t.centre[d], lo[d]); p <= hi[d] && visit(p); p++) {
        }
        for (int p = std::min(t.centre[d] - 1, hi[d]); p >= lo[d] && visit(p); p--) {
        }
    }
};

// Points of a slab (whole layers of blocks along the last dimension) per write.
constexpr int64_t SlabPoints = int64_t(1) << 20;

// Writes the blocks in file order, a slab of whole block layers at a time. Within a slab the
// cores share its layers of points; each point gets its peaks in their order, so the file is the
// same whatever the number of threads.
bool writeData(const SynthSpec &spec, SynthFormat format, const std::string &path, bool bigEndian,
               std::string *error) {
    const int n = spec.dim, last = n - 1;
    const int bpv = format == SYNTH_VESK16 ? 2 : format == SYNTH_VESK8 ? 1 : 4;
    const double cut = cutOf(spec);
    std::vector<PeakTables> tables;
    tables.reserve(spec.peaks.size());
    for (const SynthPeak &peak : spec.peaks)
        tables.push_back(peakTables(spec, peak));
    std::vector<char> noisy(size_t(spec.sizes[0]), 0);
    for (int r : spec.noisyRows)
        if (r >= 0 && r < spec.sizes[0])
            noisy[size_t(r)] = 1;

    int64_t nblk[APP_MAX_DIM], blockPoints = 1, layerBlocks = 1;
    for (int i = 0; i < n; i++) {
        nblk[i] = (spec.sizes[i] + int64_t(spec.smx[i]) - 1) / spec.smx[i];
        blockPoints *= spec.smx[i];
        if (i < last)
            layerBlocks *= nblk[i];
    }
    const int64_t layers = std::max<int64_t>(1, SlabPoints / (layerBlocks * blockPoints));
    const unsigned cores = unsigned(AppGetThreads());

    FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return setError(error, "cannot write " + path);
    std::vector<double> sums;
    std::vector<unsigned char> out;
    for (int64_t b = 0; b < nblk[last]; b += layers) {
        const int64_t slabLayers = std::min(layers, nblk[last] - b);
        AppBox slab;
        size_t stride[APP_MAX_DIM], points = 1;
        for (int i = 0; i < n; i++) {
            slab.first[i] = i < last ? 0 : int(b * spec.smx[i]);
            slab.last[i] =
                i < last
                    ? spec.sizes[i] - 1
                    : int(std::min<int64_t>((b + slabLayers) * spec.smx[i], spec.sizes[i]) - 1);
            stride[i] = points;
            points *= size_t(slab.last[i] - slab.first[i] + 1);
        }
        // Where each coordinate puts a point among the slab's blocks (in values).
        std::vector<int64_t> place[APP_MAX_DIM];
        int64_t blockStride = blockPoints, inner = 1;
        for (int i = 0; i < n; i++) {
            for (int p = slab.first[i]; p <= slab.last[i]; p++) {
                const int rel = p - slab.first[i];
                place[i].push_back(rel / spec.smx[i] * blockStride + rel % spec.smx[i] * inner);
            }
            blockStride *= nblk[i];
            inner *= spec.smx[i];
        }
        sums.assign(points, 0.0);
        out.assign(size_t(slabLayers * layerBlocks * blockPoints * bpv), 0); // 0 codes 0.0

        auto part = [&](int from, int to) {
            AppBox box = slab;
            box.first[last] = from;
            box.last[last] = to;
            for (size_t q = 0; q < tables.size(); q++) {
                const PeakTables &t = tables[q];
                PeakWalk w{t, cut, {}, {}, slab.first, stride, sums.data()};
                bool meets = true;
                for (int i = 0; i < n; i++) {
                    w.lo[i] = std::max(t.e.lo[i], box.first[i]);
                    w.hi[i] = std::min(t.e.hi[i], box.last[i]);
                    meets = meets && w.lo[i] <= w.hi[i];
                }
                if (meets)
                    w.walk(last, std::fabs(double(spec.peaks[q].amp)), spec.peaks[q].amp, 0);
            }
            // Every point of the part with its noise and the rest, stored where it goes.
            int p[APP_MAX_DIM];
            for (int i = 0; i < n; i++)
                p[i] = box.first[i];
            for (;;) {
                size_t s = 0;
                int64_t at = 0;
                for (int i = 1; i < n; i++) {
                    s += size_t(p[i] - slab.first[i]) * stride[i];
                    at += place[i][size_t(p[i] - slab.first[i])];
                }
                uint64_t index = pointIndex(spec, p);
                for (p[0] = box.first[0]; p[0] <= box.last[0]; p[0]++, index++) {
                    const size_t r = size_t(p[0] - slab.first[0]);
                    float v =
                        combine(sums[s + r], extras(spec, p, index, noisy[size_t(p[0])] != 0));
                    storeValue(out.data() + (at + place[0][r]) * bpv, v, format, bigEndian);
                }
                p[0] = box.first[0];
                int i = 1;
                for (; i < n && ++p[i] > box.last[i]; i++)
                    p[i] = box.first[i];
                if (i >= n)
                    break;
            }
        };
        const int len = slab.last[last] - slab.first[last] + 1;
        const int threads = int(std::min<unsigned>(cores, unsigned(len)));
        std::vector<std::thread> workers;
        for (int k = 1; k < threads; k++)
            workers.emplace_back(part, slab.first[last] + len * k / threads,
                                 slab.first[last] + len * (k + 1) / threads - 1);
        part(slab.first[last], slab.first[last] + len / threads - 1);
        for (std::thread &worker : workers)
            worker.join();
        if (std::fwrite(out.data(), 1, out.size(), fp) != out.size()) {
            std::fclose(fp);
            return setError(error, "cannot write " + path);
        }
    }
    if (std::fclose(fp) != 0)
        return setError(error, "cannot write " + path);
    return true;
}

std::string veskDataPath(const std::string &path, int bits) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string base = path;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = path.substr(0, dot);
    return base + (bits == 16 ? ".16" : ".8");
}

// Axis names the synthetic files give dimension 0, 1, 2, 3.
constexpr const char *SynthLabels[4] = {"1H", "15N", "13C", "2H"};

// Writes header and then bytes of the scratch file from offset on (all to its end when bytes is
// negative), into path.
bool copyBehind(const std::string &scratch, int64_t offset, int64_t bytes,
                const std::vector<unsigned char> &header, const std::string &path,
                std::string *error) {
    FILE *in = std::fopen(scratch.c_str(), "rb");
    FILE *out = std::fopen(path.c_str(), "wb");
    bool ok = in != nullptr && out != nullptr && std::fseek(in, long(offset), SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<char> buf(1 << 16);
    while (ok && bytes != 0) {
        size_t part =
            bytes < 0 ? buf.size() : size_t(std::min<int64_t>(bytes, int64_t(buf.size())));
        size_t got = std::fread(buf.data(), 1, part, in);
        ok = (got == part || bytes < 0) && std::fwrite(buf.data(), 1, got, out) == got;
        if (got < part)
            break;
        if (bytes > 0)
            bytes -= int64_t(part);
    }
    if (in != nullptr)
        std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0)
        ok = false;
    return ok ? true : setError(error, "cannot write " + path);
}

// The header and data formats want their values behind a header of their own; the data is
// written as for the other formats, in blocks of the submatrix sizes, into a scratch file first.
bool writeBehindHeader(const SynthSpec &spec, SynthFormat format, const std::string &path,
                       bool bigEndian, const std::vector<unsigned char> &header,
                       int64_t planeValues, std::string *error) {
    std::string scratch = path + ".data";
    bool ok = writeData(spec, format, scratch, bigEndian, error);
    int64_t total = 1; // values, for the planes
    for (int i = 0; i < spec.dim; i++)
        total *= spec.sizes[i];
    if (ok && planeValues == 0) {
        ok = copyBehind(scratch, 0, -1, header, path, error);
    } else {
        for (int64_t z = 0; ok && z * planeValues < total; z++) {
            std::string name = SpecIOPipePlaneName(path, int(z + 1));
            ok = name.empty() ? setError(error, "plane file pattern " + path + " needs one %d")
                              : copyBehind(scratch, 4 * z * planeValues, 4 * planeValues, header,
                                           name, error);
        }
    }
    std::remove(scratch.c_str());
    return ok;
}

bool writePipe(const SynthSpec &spec, bool planes, const std::string &path, bool bigEndian,
               std::string *error) {
    using namespace pipe_words;
    const int n = spec.dim;
    if (n > 4)
        return setError(error, "NMRPipe files have at most 4 dimensions");
    if (planes && n != 3)
        return setError(error, "plane files need a 3D spectrum");
    float w[HeaderWords] = {};
    const uint32_t format = 0x4f6eeeef; // the bytes EF EE 6E 4F read little-endian
    std::memcpy(&w[Format], &format, 4);
    w[Order] = OrderCheck;
    w[DimCount] = float(n);
    const int fnum[4] = {2, 1, 3, 4};
    for (int k = 0; k < 4; k++)
        w[DimOrder + k] = float(fnum[k]);
    w[PipeFlag] = n >= 3 && !planes ? 1.0f : 0.0f;
    w[QuadFlag] = 1.0f;
    for (int k = 0; k < 4; k++)
        w[Size[k]] = k < n ? float(spec.sizes[k]) : 1.0f;
    w[RealSize] = w[Size[0]];
    w[FileCount] = w[Size[2]] * w[Size[3]];
    for (int k = 0; k < n; k++) {
        const int f = fnum[k] - 1;
        const double size = spec.sizes[k], sf = spec.sf[k], sw = double(spec.sweep[k]) * sf;
        const double center = std::floor(size / 2) + 1;
        // The origin is the Hz of the last point; the carrier sits on point CENTER (from 1).
        const double orig = double(spec.shift0[k]) * sf - sw * (size - 1) / size;
        w[Sw[f]] = float(sw);
        w[Obs[f]] = float(sf);
        w[Orig[f]] = float(orig);
        w[Car[f]] = float((orig + sw * (size - center) / size) / sf);
        w[Center[f]] = float(center);
        w[FtSize[f]] = float(size);
        w[FtFlag[f]] = 1.0f;
        w[Quad[f]] = 1.0f;
    }
    if (bigEndian != (std::endian::native == std::endian::big))
        Reverse4ByteOrder(HeaderWords, w);
    std::vector<unsigned char> header(HeaderBytes);
    std::memcpy(header.data(), w, HeaderBytes);
    // Text goes in as it reads, whatever the byte order of the numbers.
    for (int k = 0; k < n; k++)
        std::memcpy(header.data() + LabelByte[fnum[k] - 1], SynthLabels[k],
                    std::strlen(SynthLabels[k]));
    // Rows are the blocks: the values then lie with X fastest, as NMRPipe has them.
    SynthSpec rows = spec;
    for (int i = 0; i < n; i++)
        rows.smx[i] = i == 0 ? spec.sizes[0] : 1;
    int64_t plane = planes ? int64_t(spec.sizes[0]) * spec.sizes[1] : 0;
    return writeBehindHeader(rows, SYNTH_PIPE, path, bigEndian, header, plane, error);
}

void putBig(unsigned char *p, uint32_t w) {
    for (int b = 0; b < 4; b++)
        p[b] = static_cast<unsigned char>(w >> (8 * (3 - b)));
}

void putBigFloat(unsigned char *p, float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    putBig(p, w);
}

bool writeUcsf(const SynthSpec &spec, const std::string &path, std::string *error) {
    const int n = spec.dim;
    std::vector<unsigned char> header(size_t(180 + 128 * n));
    std::memcpy(header.data(), "UCSF NMR", 8);
    header[10] = static_cast<unsigned char>(n);
    header[11] = 1; // components: real data
    header[13] = 2; // format version
    int64_t values = 1;
    for (int i = 0; i < n; i++)
        values *= (spec.sizes[i] + int64_t(spec.smx[i]) - 1) / spec.smx[i] * spec.smx[i];
    const int64_t size = int64_t(header.size()) + 4 * values;
    putBig(header.data() + 132, size <= INT32_MAX ? uint32_t(size) : 0);
    for (int k = 0; k < n; k++) {
        unsigned char *a = header.data() + 180 + 128 * k;
        const int i = n - 1 - k; // w1 is the last dimension
        if (i < 4)
            std::memcpy(a, SynthLabels[i], std::strlen(SynthLabels[i]));
        putBig(a + 8, uint32_t(spec.sizes[i]));
        putBig(a + 12, uint32_t(spec.sizes[i]));
        putBig(a + 16, uint32_t(spec.smx[i]));
        putBigFloat(a + 20, spec.sf[i]);
        putBigFloat(a + 24, spec.sweep[i] * spec.sf[i]);
        // The centre of the spectrum lies at point N/2.
        putBigFloat(a + 28, spec.shift0[i] - 0.5f * spec.sweep[i]);
    }
    // Tiles of the submatrix sizes, in the block order of the other formats.
    return writeBehindHeader(spec, SYNTH_UCSF, path, true, header, 0, error);
}

} // namespace

float SynthValue(const SynthSpec &spec, const int point[]) {
    const double cut = cutOf(spec);
    double sum = 0.0;
    for (const SynthPeak &peak : spec.peaks) {
        if (!inExtent(peakExtent(spec, peak), spec.dim, point))
            continue;
        // As the writer has them: the bound and the value, last dimension first.
        PeakTables t = peakTables(spec, peak);
        double b = std::fabs(double(peak.amp)), g = peak.amp;
        for (int i = spec.dim - 1; i >= 0; i--) {
            const size_t k = size_t(point[i] - t.e.lo[i]);
            b *= t.env[i][k];
            g *= t.prof[i][k];
        }
        if (reachesCut(b, cut))
            sum += g;
    }
    return combine(sum, extras(spec, point, pointIndex(spec, point), isNoisyRow(spec, point[0])));
}

uint16_t SynthEncode16(float v) {
    if (!(v != 0.0f) || std::isnan(v))
        return 0;
    const float K = 1.0f / 721.0f;
    const float *tab = BlockExpTab();
    double mag = std::fabs(double(v));
    // Estimated power of sqrt(2) that puts the mantissa factor near 1, kept inside the table:
    // powers 0 ... 46 for positive values, 1 ... 47 for negative ones.
    const int jMin = v > 0 ? 0 : 1, jMax = v > 0 ? 46 : 47;
    int j = std::clamp(int(std::floor(2.0 * std::log2(std::min(mag, 1e30)))) + 1, jMin, jMax);
    uint16_t best = 0;
    double bestErr = mag; // the zero code
    for (int jj = std::max(j - 2, jMin); jj <= std::min(j + 2, jMax); jj++) {
        int e = v > 0 ? jj + 1 : 95 - jj;
        double m = std::round(double(v) / (double(K) * tab[e]) - 615.0);
        int mi = int(std::clamp(m, 0.0, 255.0));
        double err = std::fabs(double(BlockDecode16(uint8_t(mi), uint8_t(e))) - v);
        if (err < bestErr) {
            bestErr = err;
            best = uint16_t(mi | (e << 8));
        }
    }
    return best;
}

uint8_t SynthEncode8(float v) {
    if (!(v != 0.0f) || std::isnan(v))
        return 0;
    double mag = std::fabs(double(v));
    const int jMin = v > 0 ? 0 : 1, jMax = v > 0 ? 46 : 47;
    int j = std::clamp(int(std::lround(2.0 * std::log2(std::min(mag, 1e30)))), jMin, jMax);
    uint8_t best = 0;
    double bestErr = mag;
    for (int jj = std::max(j - 1, jMin); jj <= std::min(j + 1, jMax); jj++) {
        int e = v > 0 ? jj + 1 : 95 - jj;
        double err = std::fabs(double(BlockDecode8(uint8_t(e))) - v);
        if (err < bestErr) {
            bestErr = err;
            best = uint8_t(e);
        }
    }
    return best;
}

int32_t SynthEncodeInt(float v) {
    if (std::isnan(v))
        return 0;
    double r = std::round(double(v));
    return int32_t(std::clamp(r, -2147483648.0, 2147483647.0));
}

float SynthQuantize(float v, SynthFormat format) {
    switch (format) {
    case SYNTH_VESK16: {
        uint16_t code = SynthEncode16(v);
        return BlockDecode16(uint8_t(code & 0xff), uint8_t(code >> 8));
    }
    case SYNTH_VESK8:
        return BlockDecode8(SynthEncode8(v));
    case SYNTH_PIPE:
    case SYNTH_PIPE_PLANES:
    case SYNTH_UCSF:
        return v;
    default:
        return float(SynthEncodeInt(v));
    }
}

int SynthWrite(const SynthSpec &spec, SynthFormat format, const std::string &path, bool bigEndian,
               std::string *error) {
    if (!checkSpec(spec, error))
        return 1;
    if (format == SYNTH_PIPE || format == SYNTH_PIPE_PLANES)
        return writePipe(spec, format == SYNTH_PIPE_PLANES, path, bigEndian, error) ? 0 : 1;
    if (format == SYNTH_UCSF)
        return writeUcsf(spec, path, error) ? 0 : 1;
    if (format == SYNTH_HALVIK) {
        // Halvik submatrices tile the size exactly (the reader refuses anything else): the
        // largest one no larger than asked for that does.
        SynthSpec tiled = spec;
        for (int i = 0; i < spec.dim; i++) {
            tiled.smx[i] = std::min(tiled.smx[i], tiled.sizes[i]);
            while (tiled.sizes[i] % tiled.smx[i] != 0)
                tiled.smx[i]--;
        }
        if (!writeHalvikPar(tiled, path, bigEndian, error) ||
            !writeData(tiled, format, path, bigEndian, error))
            return 1;
        return 0;
    }
    int bits = format == SYNTH_VESK16 ? 16 : 8;
    if (!writeVeskPar(spec, path, bits, error) ||
        !writeData(spec, format, veskDataPath(path, bits), false, error))
        return 1;
    return 0;
}

int SynthWritePeaks(const SynthSpec &spec, const std::string &path, std::string *error) {
    FILE *fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr) {
        setError(error, "cannot write " + path);
        return 1;
    }
    const int n = spec.dim;
    std::fprintf(fp,
                 "# %d dimensions, %zu peaks: positions (points, dimension 0 first), "
                 "positions (ppm), widths (points), amplitude, Gauss fraction\n",
                 n, spec.peaks.size());
    for (const SynthPeak &peak : spec.peaks) {
        for (int i = 0; i < n; i++)
            std::fprintf(fp, "%.4f ", double(peak.pos[i]));
        for (int i = 0; i < n; i++) {
            double ppm = spec.shift0[i] - double(peak.pos[i]) * spec.sweep[i] / spec.sizes[i];
            std::fprintf(fp, "%.6f ", ppm);
        }
        for (int i = 0; i < n; i++)
            std::fprintf(fp, "%.4f ", double(peak.width[i]));
        std::fprintf(fp, "%.6g %.3f\n", double(peak.amp), double(peak.gauss));
    }
    if (std::fclose(fp) != 0) {
        setError(error, "cannot write " + path);
        return 1;
    }
    return 0;
}
