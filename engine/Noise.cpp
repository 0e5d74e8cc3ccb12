#include "engine/Noise.h"

#include "lib/BigAlloc.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#ifdef __SSE__
#include <xmmintrin.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NOISE_WIDE 1
#include <immintrin.h>
#endif
#endif

namespace {
// Values per read while estimating: rows are read in slabs of whole rows so that every row is
// read once per dimension without holding the whole box.
constexpr size_t SlabValues = size_t(1) << 20;
// ... and at most this many where slabs are rounded up to whole layers of blocks.
constexpr size_t MaxSlabValues = size_t(1) << 22;
// Slabs of fewer values take one thread; larger ones at most this many.
constexpr size_t ThreadValues = size_t(1) << 16;
// Rows across dimension 0 summed side by side at a time: their sums and four values of each
// stay in the first-level cache.
constexpr size_t AcrossStretch = 512;

// A window's mean square of Gaussian noise has a relative standard deviation of sqrt(2 / w); noise
// alone does not put the quietest window of a row this many of them below the row's level.
constexpr double QuietLimitSds = 4.0;
// The median of the squares of Gaussian noise is this fraction of its mean square.
constexpr double MedianSquareFraction = 0.45494;

int WindowLength(int len) {
    if (len <= 1)
        return 0;
    if (len / 20 > 4)
        return len / 20;
    if (len > 9)
        return 5;
    return len / 2;
}

void ReadFloat(const AppSpec *spec, const AppBox &box, size_t count, BigVector<float> &out,
               std::vector<int32_t> &raw) {
    out.resize(count);
    if (spec->valueType == 1) {
        AppReadSpectrum(spec, box, out.data());
        return;
    }
    raw.resize(count);
    AppReadSpectrum(spec, box, raw.data());
    const float *f = ConvGetFloat(raw.data(), count, spec->valueType);
    std::copy(f, f + count, out.begin());
}

// Smallest sums of w consecutive squares of two rows at once (two independent chains keep the
// floating-point unit busy). Squares of floats are exact in extended precision, and so is most
// of the running sum: loud points that have left the window leave no trace in later sums.
void QuietestSumsExtended(const float *a, const float *b, int len, int w, long double least[2]) {
    long double sa = 0.0L, sb = 0.0L;
    for (int t = 0; t < w; t++) {
        long double x = a[t], y = b[t];
        sa += x * x;
        sb += y * y;
    }
    long double la = sa, lb = sb;
    for (int t = w; t < len; t++) {
        long double ai = a[t], ao = a[t - w], bi = b[t], bo = b[t - w];
        sa += ai * ai - ao * ao;
        sb += bi * bi - bo * bo;
        la = sa < la ? sa : la;
        lb = sb < lb ? sb : lb;
    }
    least[0] = la;
    least[1] = lb;
}

// The same in double precision, which is several times faster. Squares of floats are exact in
// double too; each of the 2 len additions errs by at most half an ulp of a value no larger than
// the sum q of all squares of the row, in either precision. So the two smallest sums differ by
// at most bound = len q 2^-51, and where every value within that of the double result rounds to
// the same float, that float is the extended result's. Only then is it taken.
bool QuietestSumDouble(const float *a, int len, int w, float *smallest) {
    double s = 0.0, q = 0.0;
    for (int t = 0; t < w; t++)
        s += double(a[t]) * a[t];
    double least = s;
    // The sum of all squares goes along in the same pass, a chain of its own.
    q = s;
    for (int t = w; t < len; t++) {
        double in = double(a[t]) * a[t], out = double(a[t - w]) * a[t - w];
        s += in - out;
        q += in;
        least = s < least ? s : least;
    }
    double bound = (double(len) + 2.0) * q * 0x1.0p-51;
    float lo = static_cast<float>(least - 2.0 * bound),
          hi = static_cast<float>(least + 2.0 * bound);
    if (lo != hi || !std::isfinite(q))
        return false;
    *smallest = lo;
    return true;
}

// The same for eight rows at once, value t of row q at a[t * pitch + q]: each row's sums are
// formed in the same order as for one row, in a lane of its own, so that the chains of additions
// run side by side. Rows the double sums do not decide are summed again in extended precision.
constexpr int Lanes = 8;

// The smallest double sum of a row of len values rounded to float, where that is the extended
// sum's float too (see QuietestSumDouble); q is the sum of all the row's squares.
bool Decided(double q, double lo, int len, float &least) {
    const double bound = (double(len) + 2.0) * q * 0x1.0p-51;
    const float l = static_cast<float>(lo - 2.0 * bound), h = static_cast<float>(lo + 2.0 * bound);
    if (l != h || !std::isfinite(q))
        return false;
    least = l;
    return true;
}

// Smallest window sum of a row of len values pitch apart, in extended precision, rounded to
// float; row is room for a copy.
float ExtendedLeast(const float *a, size_t pitch, int len, int w, std::vector<float> &row) {
    row.resize(static_cast<size_t>(len));
    for (int t = 0; t < len; t++)
        row[static_cast<size_t>(t)] = a[t * pitch];
    long double ext[2];
    QuietestSumsExtended(row.data(), row.data(), len, w, ext);
    return static_cast<float>(ext[0]);
}

#if defined(__SSE2__)
inline __m128d LoadTwo(const float *p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
}

// Depth values of rows i, i + 1, ... two to a register; i ends at the last odd row out.
template <int Depth>
void AcrossPairs(double *s, double *q, double *lo, size_t &i, size_t n, const float *const in[],
                 const float *const out[]) {
    for (; i + 2 <= n; i += 2) {
        __m128d sum = _mm_loadu_pd(s + i), all = _mm_loadu_pd(q + i), least = _mm_loadu_pd(lo + i);
        for (int k = 0; k < Depth; k++) {
            const __m128d x = LoadTwo(in[k] + i), y = LoadTwo(out[k] + i);
            const __m128d xx = _mm_mul_pd(x, x);
            sum = _mm_add_pd(sum, _mm_sub_pd(xx, _mm_mul_pd(y, y)));
            all = _mm_add_pd(all, xx);
            least = _mm_min_pd(sum, least);
        }
        _mm_storeu_pd(s + i, sum);
        _mm_storeu_pd(q + i, all);
        _mm_storeu_pd(lo + i, least);
    }
}
#endif

#if defined(__SSE2__)
#ifdef NOISE_WIDE
// Four rows to a register where the processor has the instructions; the same operations in
// every lane, and no fused multiply-add, so the sums are those of two to a register.
bool Wide() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2"))) inline __m256d LoadFour(const float *p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// One step of the window over four rows: in enters, out leaves.
__attribute__((target("avx2"))) inline void StepFour(__m256d &sum, __m256d &all, __m256d &least,
                                                     const float *in, const float *out) {
    const __m256d x = LoadFour(in), y = LoadFour(out);
    const __m256d xx = _mm256_mul_pd(x, x);
    sum = _mm256_add_pd(sum, _mm256_sub_pd(xx, _mm256_mul_pd(y, y)));
    all = _mm256_add_pd(all, xx);
    least = _mm256_min_pd(sum, least);
}

template <int Depth>
__attribute__((target("avx2"))) void AcrossQuads(double *s, double *q, double *lo, size_t &i,
                                                 size_t n, const float *const in[],
                                                 const float *const out[]) {
    for (; i + 8 <= n; i += 8) {
        __m256d sum0 = _mm256_loadu_pd(s + i), sum1 = _mm256_loadu_pd(s + i + 4);
        __m256d all0 = _mm256_loadu_pd(q + i), all1 = _mm256_loadu_pd(q + i + 4);
        __m256d least0 = _mm256_loadu_pd(lo + i), least1 = _mm256_loadu_pd(lo + i + 4);
        for (int k = 0; k < Depth; k++) {
            StepFour(sum0, all0, least0, in[k] + i, out[k] + i);
            StepFour(sum1, all1, least1, in[k] + i + 4, out[k] + i + 4);
        }
        _mm256_storeu_pd(s + i, sum0);
        _mm256_storeu_pd(s + i + 4, sum1);
        _mm256_storeu_pd(q + i, all0);
        _mm256_storeu_pd(q + i + 4, all1);
        _mm256_storeu_pd(lo + i, least0);
        _mm256_storeu_pd(lo + i + 4, least1);
    }
}
#endif

// Depth values of rows i, i + 1, ...: four to a register where the processor can, else two.
template <int Depth>
void AcrossRows(double *s, double *q, double *lo, size_t &i, size_t n, const float *const in[],
                const float *const out[]) {
#ifdef NOISE_WIDE
    if (Wide())
        AcrossQuads<Depth>(s, q, lo, i, n, in, out);
#endif
    AcrossPairs<Depth>(s, q, lo, i, n, in, out);
}
#endif

// Values from .. to of n rows side by side into their sums s, q and lo (as QuietestSumsLanes
// forms them, in the same order): value t of row i at at(t)[i]. Past the first window, four
// values at a time per pair of rows, so that the sums stay in registers meanwhile.
template <class At>
void RowSumsAcross(double *s, double *q, double *lo, size_t n, int from, int to, int w,
                   const At &at) {
    for (int t = from; t <= to;) {
        if (t < w) {
            const float *in = at(t);
            // The first square starts the sum: 0 + x * x is x * x.
            for (size_t i = 0; i < n; i++) {
                const double x = in[i];
                s[i] = t == 0 ? x * x : s[i] + x * x;
            }
            if (t == w - 1)
                for (size_t i = 0; i < n; i++)
                    lo[i] = q[i] = s[i];
            t++;
            continue;
        }
        constexpr int Depth = 4;
        const int depth = std::min(Depth, to - t + 1);
        const float *in[Depth], *out[Depth];
        for (int k = 0; k < depth; k++) {
            in[k] = at(t + k);
            out[k] = at(t + k - w);
        }
        size_t i = 0;
#if defined(__SSE2__)
        switch (depth) {
        case 4:
            AcrossRows<4>(s, q, lo, i, n, in, out);
            break;
        case 3:
            AcrossRows<3>(s, q, lo, i, n, in, out);
            break;
        case 2:
            AcrossRows<2>(s, q, lo, i, n, in, out);
            break;
        default:
            AcrossRows<1>(s, q, lo, i, n, in, out);
        }
#endif
        for (; i < n; i++)
            for (int k = 0; k < depth; k++) {
                const double x = in[k][i], y = out[k][i];
                const double sq = x * x;
                s[i] += sq - y * y;
                q[i] += sq;
                lo[i] = s[i] < lo[i] ? s[i] : lo[i];
            }
        t += depth;
    }
}

#if defined(__SSE2__)
// Two lanes per register. The operations are those of the scalar loop below, one for one
// (minpd takes the first operand exactly where it is the smaller), so the sums are the same.
void LaneSums(const float *a, size_t pitch, int len, int w, double q[Lanes], double lo[Lanes]) {
    constexpr int Regs = Lanes / 2;
    __m128d s[Regs], sq[Regs], least[Regs];
    for (int r = 0; r < Regs; r++)
        s[r] = _mm_setzero_pd();
    for (int t = 0; t < w; t++)
        for (int r = 0; r < Regs; r++) {
            const __m128d x = LoadTwo(a + t * pitch + 2 * r);
            s[r] = _mm_add_pd(s[r], _mm_mul_pd(x, x));
        }
    for (int r = 0; r < Regs; r++)
        least[r] = sq[r] = s[r];
    for (int t = w; t < len; t++) {
        const float *in = a + t * pitch, *out = a + (t - w) * pitch;
        for (int r = 0; r < Regs; r++) {
            const __m128d x = LoadTwo(in + 2 * r), y = LoadTwo(out + 2 * r);
            const __m128d xx = _mm_mul_pd(x, x);
            s[r] = _mm_add_pd(s[r], _mm_sub_pd(xx, _mm_mul_pd(y, y)));
            sq[r] = _mm_add_pd(sq[r], xx);
            least[r] = _mm_min_pd(s[r], least[r]);
        }
    }
    for (int r = 0; r < Regs; r++) {
        _mm_storeu_pd(q + 2 * r, sq[r]);
        _mm_storeu_pd(lo + 2 * r, least[r]);
    }
}
#else
void LaneSums(const float *a, size_t pitch, int len, int w, double q[Lanes], double lo[Lanes]) {
    double s[Lanes] = {};
    for (int t = 0; t < w; t++)
        for (int k = 0; k < Lanes; k++) {
            const double x = a[t * pitch + k];
            s[k] += x * x;
        }
    for (int k = 0; k < Lanes; k++)
        lo[k] = q[k] = s[k];
    for (int t = w; t < len; t++) {
        const float *in = a + t * pitch, *out = a + (t - w) * pitch;
        for (int k = 0; k < Lanes; k++) {
            const double x = in[k], y = out[k];
            const double sq = x * x;
            s[k] += sq - y * y;
            q[k] += sq;
            lo[k] = s[k] < lo[k] ? s[k] : lo[k];
        }
    }
}
#endif

#ifdef NOISE_WIDE
// The same four to a register.
__attribute__((target("avx2"))) void LaneSumsWide(const float *a, size_t pitch, int len, int w,
                                                  double q[Lanes], double lo[Lanes]) {
    static_assert(Lanes == 8);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (int t = 0; t < w; t++) {
        const __m256d x0 = LoadFour(a + t * pitch), x1 = LoadFour(a + t * pitch + 4);
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(x0, x0));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(x1, x1));
    }
    __m256d q0 = s0, q1 = s1, least0 = s0, least1 = s1;
    for (int t = w; t < len; t++) {
        const float *in = a + t * pitch, *out = a + (t - w) * pitch;
        StepFour(s0, q0, least0, in, out);
        StepFour(s1, q1, least1, in + 4, out + 4);
    }
    _mm256_storeu_pd(q, q0);
    _mm256_storeu_pd(q + 4, q1);
    _mm256_storeu_pd(lo, least0);
    _mm256_storeu_pd(lo + 4, least1);
}
#endif

void QuietestSumsLanes(const float *a, size_t pitch, int len, int w, float least[Lanes]) {
    double q[Lanes], lo[Lanes];
#ifdef NOISE_WIDE
    if (Wide())
        LaneSumsWide(a, pitch, len, w, q, lo);
    else
#endif
        LaneSums(a, pitch, len, w, q, lo);
    std::vector<float> row;
    for (int k = 0; k < Lanes; k++) {
        if (!Decided(q[k], lo[k], len, least[k]))
            least[k] = ExtendedLeast(a + k, pitch, len, w, row);
    }
}

// Value t of row k of Lanes consecutive rows of len values (pitch apart) to out[t * Lanes + k].
void Interleave(const float *rows, size_t pitch, int len, float *out) {
    int t = 0;
#if defined(__SSE2__)
    static_assert(Lanes % 4 == 0);
    for (; t + 4 <= len; t += 4)
        for (int k = 0; k < Lanes; k += 4) {
            const float *r = rows + k * pitch + t;
            __m128 a = _mm_loadu_ps(r), b = _mm_loadu_ps(r + pitch),
                   c = _mm_loadu_ps(r + 2 * pitch), d = _mm_loadu_ps(r + 3 * pitch);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            float *o = out + static_cast<size_t>(t) * Lanes + k;
            _mm_storeu_ps(o, a);
            _mm_storeu_ps(o + Lanes, b);
            _mm_storeu_ps(o + 2 * Lanes, c);
            _mm_storeu_ps(o + 3 * Lanes, d);
        }
#endif
    for (; t < len; t++)
        for (int k = 0; k < Lanes; k++)
            out[static_cast<size_t>(t) * Lanes + k] = rows[k * pitch + t];
}

// Smallest window sums of two rows rounded to float, from the double sums where they decide it.
void QuietestSums(const float *a, const float *b, int len, int w, float least[2]) {
    bool fast = QuietestSumDouble(a, len, w, &least[0]) && QuietestSumDouble(b, len, w, &least[1]);
    if (fast)
        return;
    long double ext[2];
    QuietestSumsExtended(a, b, len, w, ext);
    least[0] = static_cast<float>(ext[0]);
    least[1] = static_cast<float>(ext[1]);
}

// The mean square of a row's noise from the median of its squares, which the peaks on the row
// do not move.
double MedianMeanSquare(const float *a, int len, std::vector<double> &squares) {
    squares.resize(static_cast<size_t>(len));
    // Values that are no number count as loud; the ordering needs numbers.
    for (int t = 0; t < len; t++)
        squares[static_cast<size_t>(t)] =
            std::isnan(a[t]) ? HUGE_VAL : static_cast<double>(a[t]) * a[t];
    auto mid = squares.begin() + len / 2;
    std::nth_element(squares.begin(), mid, squares.end());
    return *mid / MedianSquareFraction;
}

// The quietest window sum that the row's own level allows: w times the row's mean square times
// the lowest fraction that noise alone reaches. A row whose quietest window lies below it is no
// uniform noise but an artefact spread unevenly along the row (t1 noise), and its quiet stretch
// under-reads it. 0 where windows are too short for such a bound.
double QuietFloorFraction(int w) { return 1.0 - QuietLimitSds * std::sqrt(2.0 / w); }

float QuietFloor(const float *a, int len, int w, std::vector<double> &squares) {
    const double fraction = QuietFloorFraction(w);
    if (!(fraction > 0.0))
        return 0.0f;
    const double floor = w * fraction * MedianMeanSquare(a, len, squares);
    return std::isfinite(floor) && floor < FLT_MAX ? static_cast<float>(floor) : 0.0f;
}

// The larger of least and the row's floor. Mostly the quietest window lies above the floor,
// which one pass shows without ordering the squares: more than half of them lie at or below a
// level whose floor is no higher than least, and the floor rises with the median.
float AboveFloor(const float *a, int len, int w, float least, std::vector<double> &squares) {
    const double fraction = QuietFloorFraction(w);
    if (fraction > 0.0 && least > 0.0f && least < FLT_MAX) {
        const double level = double(least) * MedianSquareFraction / (w * fraction) * (1.0 - 1e-9);
        if (w * fraction * (level / MedianSquareFraction) <= double(least)) {
            int below = 0;
            for (int t = 0; t < len; t++)
                below += double(a[t]) * a[t] <= level;
            if (below > len / 2)
                return least;
        }
    }
    return std::max(least, QuietFloor(a, len, w, squares));
}

// A row's value from its smallest window sum.
float RowValue(float least, int w) {
    // The running sum may end just below zero on rows of zeros.
    return std::max(0.0f, least) / w * 5.0f;
}

// Row values of all rows along dimension j in the slab, on up to `cores` threads.
void SlabRows(AppNoise *noise, int j, int w, const AppBox &slab, const float *v, size_t cores) {
    const int n = noise->dim;
    const AppBox &box = noise->box;
    int slabLen[APP_MAX_DIM] = {}, boxLen[APP_MAX_DIM] = {};
    for (int k = 0; k < n; k++) {
        slabLen[k] = slab.last[k] - slab.first[k] + 1;
        boxLen[k] = box.last[k] - box.first[k] + 1;
    }
    const int len = slabLen[j];
    size_t inner = 1, outer = 1;
    for (int k = 0; k < j; k++)
        inner *= slabLen[k];
    for (int k = j + 1; k < n; k++)
        outer *= slabLen[k];

    // Each part of the slab finds the smallest of its row values; the smallest of those is the
    // same whatever the parts.
    auto store = [&](size_t row, float least, float &base) {
        // Row number: box-relative coordinates of the other dimensions, lowest fastest.
        size_t idx = 0, stride = 1, rr = row % inner, oo = row / inner;
        for (int k = 0; k < n; k++) {
            if (k == j)
                continue;
            size_t c;
            if (k < j) {
                c = rr % slabLen[k];
                rr /= slabLen[k];
            } else {
                c = oo % slabLen[k];
                oo /= slabLen[k];
            }
            idx += (c + slab.first[k] - box.first[k]) * stride;
            stride *= boxLen[k];
        }
        const float value = RowValue(least, w);
        noise->rows[j][idx] = value;
        base = std::min(base, value);
    };

    // Rows across dimension 0 are copied out a few at a time, so that each is read in sequence
    // instead of at a stride that keeps hitting the same cache sets.
    // The pitch is padded so that the tile's rows do not share cache sets either.
    constexpr size_t TileRows = 16;
    const size_t pitch = len + 16;
    auto rowData = [&](size_t o, size_t r, std::vector<float> &tile) -> const float * {
        const float *first = v + o * inner * len + r;
        if (inner == 1)
            return first;
        const size_t k = r % TileRows;
        if (k == 0) {
            size_t rows = std::min(TileRows, inner - r);
            for (int t = 0; t < len; t++)
                for (size_t q = 0; q < rows; q++)
                    tile[q * pitch + t] = first[t * inner + q];
        }
        return tile.data() + k * pitch;
    };

    // Where rows run across dimension 0, a unit of work is a stretch of up to `stretch` of them
    // side by side (whole tiles), the last stretch of an outer step also taking its other rows;
    // where they run along it, a unit is an outer step.
    const bool sideBySide = QuietFloorFraction(w) <= 0.0;
    const size_t sideRows = sideBySide && inner > 1 ? inner : 0;
    const size_t stretch = AcrossStretch;
    const size_t stretches = sideRows > 0 ? (sideRows + stretch - 1) / stretch : 1;
    // Pairs of rows: consecutive outer steps when rows run along dimension 0, else an even and
    // the following odd row of a tile. An odd row out is paired with itself. Units from uBegin
    // (even) to uEnd.
    auto part = [&](size_t uBegin, size_t uEnd, float &base) {
        std::vector<float> tile(inner > 1 ? TileRows * pitch : 0);
        std::vector<double> squares;
        float least[2];
        auto sums = [&](const float *a, const float *b) {
            QuietestSums(a, b, len, w, least);
            least[0] = AboveFloor(a, len, w, least[0], squares);
            least[1] = AboveFloor(b, len, w, least[1], squares);
        };
        // Eight rows side by side where no row needs the floor of its own level (its window
        // is too short for one); rows along dimension 0 are copied across first.
        float lanes[Lanes];
        if (inner == 1) {
            const size_t oEnd = uEnd;
            size_t o = uBegin;
            if (sideBySide) {
                std::vector<float> across(static_cast<size_t>(len) * Lanes);
                for (; o + Lanes <= oEnd; o += Lanes) {
                    Interleave(v + o * len, static_cast<size_t>(len), len, across.data());
                    QuietestSumsLanes(across.data(), Lanes, len, w, lanes);
                    for (int k = 0; k < Lanes; k++)
                        store(o + k, lanes[k], base);
                }
            }
            for (; o < oEnd; o += 2) {
                const bool pair = o + 1 < oEnd;
                sums(rowData(o, 0, tile), rowData(pair ? o + 1 : o, 0, tile));
                store(o, least[0], base);
                if (pair)
                    store(o + 1, least[1], base);
            }
            return;
        }
        // Rows side by side, a stretch of them at a time, each value of the slab read in turn;
        // rows that need the floor of their own level through the tile.
        std::vector<double> acc(3 * sideRows > 0 ? 3 * stretch : 0);
        std::vector<float> row;
        for (size_t u = uBegin; u < uEnd; u++) {
            const size_t o = u / stretches, r0 = u % stretches * stretch,
                         r1 = std::min(sideRows, r0 + stretch);
            if (r1 > r0) {
                double *s = acc.data(), *q = s + stretch, *lo = q + stretch;
                const float *from = v + o * inner * len + r0;
                RowSumsAcross(s, q, lo, r1 - r0, 0, len - 1, w,
                              [&](int t) { return from + static_cast<size_t>(t) * inner; });
                for (size_t k = 0; k < r1 - r0; k++) {
                    float smallest;
                    if (!Decided(q[k], lo[k], len, smallest))
                        smallest = ExtendedLeast(from + k, inner, len, w, row);
                    store(o * inner + r0 + k, smallest, base);
                }
            }
            if (u % stretches != stretches - 1)
                continue;
            for (size_t r = sideRows; r < inner; r += 2) {
                const bool pair = r + 1 < inner;
                const float *a = rowData(o, r, tile);
                sums(a, pair ? rowData(o, r + 1, tile) : a);
                store(o * inner + r, least[0], base);
                if (pair)
                    store(o * inner + r + 1, least[1], base);
            }
        }
    };

    // Rows are independent, so the cores share the units of work (outer steps, or stretches of
    // rows across dimension 0 within them); every row value is the same as with one thread.
    // Small slabs are not worth a thread.
    const size_t units = outer * stretches;
    const size_t threads = outer * inner * len < ThreadValues ? 1 : std::min(cores, units / 2);
    if (threads <= 1) {
        part(0, units, noise->base);
        return;
    }
    std::vector<float> bases(threads, FLT_MAX);
    std::vector<std::thread> workers;
    const size_t step = ((units + threads - 1) / threads + 1) & ~size_t(1); // even, covers units
    for (size_t t = 1; t < threads; t++)
        workers.emplace_back(part, std::min(units, t * step), std::min(units, (t + 1) * step),
                             std::ref(bases[t]));
    part(0, std::min(units, step), bases[0]);
    for (std::thread &worker : workers)
        worker.join();
    for (float b : bases)
        noise->base = std::min(noise->base, b);
}

// Rows along dimension 2 of a 3-dimensional box, summed while a sweep over whole planes brings
// the planes in order: per row the running sum, the sum of all squares and the smallest sum,
// formed in the same order as QuietestSumsLanes forms them, so the rows need no sweep of their
// own. Row i is the one through point i of the box's plane.
struct PlaneRows {
    int len = 0, w = 0;
    BigVector<double> s, q, lo;
};

// Takes the planes from .. to (box-relative) of a slab into the rows first .. last - 1; plane
// t is at v + (t - t0) * count, and planes before t0 at prev + (t - prevT0) * count.
void PlaneRowsTake(PlaneRows &rows, size_t first, size_t last, int from, int to, int t0,
                   const float *v, const float *prev, int prevT0) {
    const size_t count = rows.s.size();
    auto plane = [&](int t) {
        return t >= t0 ? v + static_cast<size_t>(t - t0) * count
                       : prev + static_cast<size_t>(t - prevT0) * count;
    };
    // A stretch of rows at a time, so that its sums stay in the first-level cache across the
    // planes.
    for (size_t a = first; a < last; a += AcrossStretch) {
        const size_t b = std::min(last, a + AcrossStretch);
        RowSumsAcross(rows.s.data() + a, rows.q.data() + a, rows.lo.data() + a, b - a, from, to,
                      rows.w, [&](int t) { return plane(t) + a; });
    }
}

// Box-relative index of the row along dimension i through rel.
size_t RowIndex(const AppNoise *noise, int i, const int rel[]) {
    size_t idx = 0, stride = 1;
    for (int k = 0; k < noise->dim; k++) {
        if (k == i)
            continue;
        idx += rel[k] * stride;
        stride *= noise->box.last[k] - noise->box.first[k] + 1;
    }
    return idx;
}

// Smallest of count > 0 values, in eight independent lanes that the compiler can vectorise.
float Smallest(const float *v, int count) {
    float lane[8];
    std::fill(lane, lane + 8, v[0]);
    int k = 0;
#ifdef __SSE__
    // The compiler leaves the lanes below scalar; _mm_min_ps(a, b) is a < b ? a : b per lane.
    __m128 low = _mm_loadu_ps(lane), high = _mm_loadu_ps(lane + 4);
    for (; k + 8 <= count; k += 8) {
        low = _mm_min_ps(_mm_loadu_ps(v + k), low);
        high = _mm_min_ps(_mm_loadu_ps(v + k + 4), high);
    }
    _mm_storeu_ps(lane, low);
    _mm_storeu_ps(lane + 4, high);
#endif
    for (; k + 8 <= count; k += 8)
        for (int q = 0; q < 8; q++)
            lane[q] = v[k + q] < lane[q] ? v[k + q] : lane[q];
    for (; k < count; k++)
        lane[0] = v[k] < lane[0] ? v[k] : lane[0];
    return *std::min_element(lane, lane + 8);
}

// The estimate has no rows outside its box: a point outside takes the rows of the nearest point
// inside, so that callers asking near the edge (upper grid neighbours at the last point) get the
// noise of the edge.
void Relative(const AppNoise *noise, const int p[], int rel[]) {
    for (int k = 0; k < noise->dim; k++)
        rel[k] = std::clamp(p[k], noise->box.first[k], noise->box.last[k]) - noise->box.first[k];
}
} // namespace

std::unique_ptr<AppNoise> AppNoisePrepare(const AppSpec *spec, const AppBox &box) {
    if (spec == nullptr || spec->dim < 1)
        return nullptr;
    const int n = spec->dim;
    auto noise = std::make_unique<AppNoise>();
    noise->dim = n;
    size_t total = 1;
    for (int k = 0; k < n; k++) {
        noise->box.first[k] = std::max(box.first[k], 0);
        noise->box.last[k] = std::min(box.last[k], spec->sizes[k] - 1);
        if (noise->box.first[k] > noise->box.last[k])
            return nullptr;
        total *= noise->box.last[k] - noise->box.first[k] + 1;
    }
    noise->base = FLT_MAX;

    BigVector<float> buffers[2];
    std::vector<int32_t> raw;
    // One sweep over slabs that span the box along every dimension of `along` (a bit each) and
    // as much of the others as fits, lowest dimensions first; the rows along those dimensions
    // are taken from each slab. With `planes`, a sweep over the planes of dimensions 0 and 1 of
    // a 3-dimensional box also forms the rows along dimension 2 where their window reaches no
    // farther back than the slab before; true when it did.
    auto sweep = [&](unsigned along, bool planes) {
        int windows[APP_MAX_DIM] = {};
        size_t across = 1;
        bool any = false;
        for (int j = 0; j < n; j++) {
            if (!(along & (1u << j)))
                continue;
            const int len = noise->box.last[j] - noise->box.first[j] + 1;
            across *= len;
            noise->rows[j].assign(total / len, 0.0f);
            windows[j] = WindowLength(len);
            if (windows[j] == 0)
                noise->base = 0.0f;
            any = any || windows[j] > 0;
        }
        if (!any)
            return false;

        int chunk[APP_MAX_DIM] = {};
        size_t budget = std::max<size_t>(1, SlabValues / across), slabValues = across;
        for (int k = 0; k < n; k++) {
            if (along & (1u << k))
                continue;
            size_t boxLen = noise->box.last[k] - noise->box.first[k] + 1;
            chunk[k] = static_cast<int>(std::min(boxLen, budget));
            // A slab that ends inside a layer of blocks makes the next slab read those blocks
            // again, from the disk when the cache is smaller than the layer: where a layer is
            // not much larger, slabs are whole layers.
            const int block = spec->blockSizes[k];
            if (static_cast<size_t>(chunk[k]) < boxLen && block > 0 &&
                noise->box.first[k] % block == 0) {
                if (chunk[k] >= block)
                    chunk[k] -= chunk[k] % block;
                else if (slabValues * block <= MaxSlabValues)
                    chunk[k] = static_cast<int>(std::min<size_t>(block, boxLen));
            }
            slabValues *= chunk[k];
            budget = std::max<size_t>(1, budget / chunk[k]);
            if (static_cast<size_t>(chunk[k]) < boxLen)
                budget = 1;
        }

        AppBox slab = noise->box;
        for (int k = 0; k < n; k++)
            if (!(along & (1u << k)))
                slab.last[k] = std::min(slab.first[k] + chunk[k] - 1, noise->box.last[k]);
        // The slab after the given one, lowest dimension first; false after the last.
        auto advance = [&](AppBox &b) {
            for (int k = 0; k < n; k++) {
                if (along & (1u << k))
                    continue;
                if (b.last[k] < noise->box.last[k]) {
                    b.first[k] = b.last[k] + 1;
                    b.last[k] = std::min(b.first[k] + chunk[k] - 1, noise->box.last[k]);
                    return true;
                }
                b.first[k] = noise->box.first[k];
                b.last[k] = std::min(b.first[k] + chunk[k] - 1, noise->box.last[k]);
            }
            return false;
        };
        PlaneRows across2;
        size_t planeCount = 0;
        if (planes && n == 3 && along == 3u) {
            const int len = noise->box.last[2] - noise->box.first[2] + 1, w = WindowLength(len);
            if (w > 0 && QuietFloorFraction(w) <= 0.0 && chunk[2] >= w) {
                planeCount = total / len;
                noise->rows[2].assign(planeCount, 0.0f);
                across2.len = len;
                across2.w = w;
                across2.s.resize(planeCount);
                across2.q.resize(planeCount);
                across2.lo.resize(planeCount);
            }
        }
        const bool fused = planeCount > 0;

        // prev: the slab before, which starts prevT0 planes into the box along dimension 2.
        // The rows along dimension 2 take the first planes of the slab first, the ones whose
        // windows reach back into the slab before; then `released` tells that the slab before
        // is no longer needed.
        auto rowsOf = [&](const AppBox &b, const float *v, const float *prev, int prevT0,
                          size_t cores, std::atomic<bool> *released) {
            const int t0 = b.first[2] - noise->box.first[2], t1 = b.last[2] - noise->box.first[2];
            auto planesOf = [&](int from, int to) {
                if (!fused || from > to)
                    return;
                auto take = [&](size_t first, size_t last) {
                    PlaneRowsTake(across2, first, last, from, to, t0, v, prev, prevT0);
                };
                const size_t threads = planeCount * (to - from + 1) < ThreadValues ? 1 : cores;
                const size_t step = (planeCount + threads - 1) / threads;
                std::vector<std::thread> workers;
                for (size_t t = 1; t < threads; t++)
                    workers.emplace_back(take, std::min(planeCount, t * step),
                                         std::min(planeCount, (t + 1) * step));
                take(0, std::min(planeCount, step));
                for (std::thread &worker : workers)
                    worker.join();
            };
            planesOf(t0, std::min(t1, t0 + across2.w - 1));
            if (released != nullptr) {
                released->store(true);
                released->notify_one();
            }
            for (int j = 0; j < n; j++)
                if ((along & (1u << j)) && windows[j] > 0)
                    SlabRows(noise.get(), j, windows[j], b, v, cores);
            planesOf(t0 + across2.w, t1);
        };
        // This thread reads the next slab while the others work on the rows of the last one;
        // only this thread touches the spectrum. Where the rows need the slab before, the next
        // slab goes into its buffer once they are done with it.
        const size_t cores = static_cast<size_t>(AppGetThreads());
        const int ring = cores <= 1 && !fused ? 1 : 2;
        int now = 0, prevT0 = 0;
        const float *prev = nullptr;
        ReadFloat(spec, slab, AppBoxSize(n, slab), buffers[now], raw);
        for (;;) {
            AppBox next = slab;
            const float *v = buffers[now].data();
            if (!advance(next)) {
                rowsOf(slab, v, prev, prevT0, cores, nullptr);
                break;
            }
            const int ahead = (now + 1) % ring;
            if (cores <= 1) {
                rowsOf(slab, v, prev, prevT0, 1, nullptr);
                ReadFloat(spec, next, AppBoxSize(n, next), buffers[ahead], raw);
            } else {
                std::atomic<bool> released = false;
                std::thread rows(rowsOf, slab, v, prev, prevT0, cores, &released);
                released.wait(false);
                ReadFloat(spec, next, AppBoxSize(n, next), buffers[ahead], raw);
                rows.join();
            }
            prev = v;
            prevT0 = slab.first[2] - noise->box.first[2];
            now = ahead;
            slab = next;
        }
        if (!fused)
            return false;

        // Rows the double sums do not decide are read again and summed in extended precision,
        // a column of blocks at a time (windows of zeros leave many rows undecided in packed
        // spectra, whose small values are zeros), so that no block is read twice more.
        const int len = across2.len, w = across2.w;
        const AppBox &box = noise->box;
        const int len0 = box.last[0] - box.first[0] + 1;
        std::vector<float> least(planeCount);
        std::vector<size_t> undecided;
        for (size_t i = 0; i < planeCount; i++)
            if (!Decided(across2.q[i], across2.lo[i], len, least[i]))
                undecided.push_back(i);
        int tile[2];
        for (int k = 0; k < 2; k++)
            tile[k] = spec->blockSizes[k] > 0 ? spec->blockSizes[k] : 16;
        auto tileOf = [&](size_t i, int k) {
            const int c = box.first[k] + static_cast<int>(k == 0 ? i % len0 : i / len0);
            return c / tile[k];
        };
        std::stable_sort(undecided.begin(), undecided.end(), [&](size_t a, size_t b) {
            return std::pair(tileOf(a, 1), tileOf(a, 0)) < std::pair(tileOf(b, 1), tileOf(b, 0));
        });
        BigVector<float> values;
        std::vector<float> copy;
        for (size_t u = 0; u < undecided.size();) {
            AppBox column = box;
            for (int k = 0; k < 2; k++) {
                const int t = tileOf(undecided[u], k);
                column.first[k] = std::max(box.first[k], t * tile[k]);
                column.last[k] = std::min(box.last[k], (t + 1) * tile[k] - 1);
            }
            const size_t across = AppBoxSize(2, column);
            ReadFloat(spec, column, across * len, values, raw);
            const size_t width = static_cast<size_t>(column.last[0] - column.first[0] + 1);
            const int tx = tileOf(undecided[u], 0), ty = tileOf(undecided[u], 1);
            for (; u < undecided.size() && tileOf(undecided[u], 0) == tx &&
                   tileOf(undecided[u], 1) == ty;
                 u++) {
                const size_t i = undecided[u];
                const size_t x = i % len0 + box.first[0] - column.first[0],
                             y = i / len0 + box.first[1] - column.first[1];
                least[i] = ExtendedLeast(values.data() + x + y * width, across, len, w, copy);
            }
        }
        for (size_t i = 0; i < planeCount; i++) {
            const float value = RowValue(least[i], w);
            noise->rows[2][i] = value;
            noise->base = std::min(noise->base, value);
        }
        return true;
    };
    // Where a plane of dimensions 0 and 1 fits a pair of slabs, their rows come from one sweep,
    // so that a cache smaller than the spectrum reads each block once less. Every row value is
    // the same either way.
    int j = 0;
    if (n >= 3 && size_t(noise->box.last[0] - noise->box.first[0] + 1) *
                          size_t(noise->box.last[1] - noise->box.first[1] + 1) <=
                      2 * SlabValues) {
        j = sweep(3u, true) ? 3 : 2;
    }
    for (; j < n; j++)
        sweep(1u << j, false);
    noise->base *= static_cast<float>(n - 1);
    return noise;
}

void AppNoiseDestroy(std::unique_ptr<AppNoise> noise) { noise.reset(); }

float AppNoiseGetMagnitude(const AppNoise *noise, const int p[]) {
    if (noise == nullptr)
        return 1.0f;
    int rel[APP_MAX_DIM] = {};
    Relative(noise, p, rel);
    float sum = 0.0f;
    for (int i = 0; i < noise->dim; i++)
        sum += noise->rows[i][RowIndex(noise, i, rel)];
    return std::sqrt(std::max(0.0f, sum - noise->base));
}

float AppNoiseGetRowBound(const AppNoise *noise, const int p[], int first, int last) {
    if (noise == nullptr)
        return 1.0f;
    const int n = noise->dim;
    int rel[APP_MAX_DIM] = {};
    Relative(noise, p, rel);
    rel[0] = 0;
    const int lo = noise->box.first[0], hi = noise->box.last[0];
    const int from = std::clamp(first, lo, hi) - lo, to = std::clamp(last, lo, hi) - lo;
    // Sums and roots of floats grow with their terms, so the smallest term of every dimension
    // in the same order bounds each magnitude from below. The rows along the other dimensions
    // are numbered with dimension 0 fastest, so along this row they are consecutive.
    float sum = 0.0f;
    sum += noise->rows[0][RowIndex(noise, 0, rel)];
    for (int i = 1; i < n; i++) {
        const float *across = noise->rows[i].data() + RowIndex(noise, i, rel);
        sum += Smallest(across + from, to - from + 1);
    }
    return std::sqrt(std::max(0.0f, sum - noise->base));
}

float AppNoiseGetMagnitudeFloat(const AppNoise *noise, const float x[]) {
    if (noise == nullptr)
        return 1.0f;
    const int n = noise->dim;
    int g[APP_MAX_DIM] = {};
    for (int i = 0; i < n; i++) {
        // Truncation towards zero; positions beyond int are clamped first, NaN counts as 0.
        double t = std::isnan(x[i]) ? 0.0 : std::clamp<double>(x[i], -1e9, 1e9);
        g[i] = static_cast<int>(t);
    }
    float largest = 0.0f;
    for (int corner = 0; corner < (1 << n); corner++) {
        int p[APP_MAX_DIM] = {};
        for (int i = 0; i < n; i++)
            p[i] = g[i] + ((corner >> i) & 1);
        largest = std::max(largest, AppNoiseGetMagnitude(noise, p));
    }
    return largest;
}

float AppNoiseStretchValue(const float *values, int count, int rowLen) {
    const int w = WindowLength(rowLen);
    if (w <= 0 || count < w)
        return 0.0f;
    std::vector<double> squares;
    const double meanSquare = MedianMeanSquare(values, count, squares);
    return std::isfinite(meanSquare) && meanSquare < FLT_MAX ? static_cast<float>(meanSquare)
                                                             : 0.0f;
}

float AppNoiseGetRow(const AppNoise *noise, const int p[]) {
    if (noise == nullptr)
        return 0.0f;
    for (int i = 0; i < noise->dim; i++) {
        if (p[i] >= 0)
            continue;
        int rel[APP_MAX_DIM] = {};
        Relative(noise, p, rel);
        return std::sqrt(noise->rows[i][RowIndex(noise, i, rel)]);
    }
    return 0.0f;
}
