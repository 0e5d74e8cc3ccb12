#include "engine/Noise.h"

#include "lib/BigAlloc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>
#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace {
// Values per read while estimating: rows are read in slabs of whole rows so that every row is
// read once per dimension without holding the whole box.
constexpr size_t SlabValues = size_t(1) << 20;
// ... and at most this many where slabs are rounded up to whole layers of blocks.
constexpr size_t MaxSlabValues = size_t(1) << 22;
// Slabs of fewer values take one thread; larger ones at most this many.
constexpr size_t ThreadValues = size_t(1) << 16;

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

void QuietestSumsLanes(const float *a, size_t pitch, int len, int w, float least[Lanes]) {
    double s[Lanes] = {}, q[Lanes], lo[Lanes];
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
    std::vector<float> row;
    for (int k = 0; k < Lanes; k++) {
        const double bound = (double(len) + 2.0) * q[k] * 0x1.0p-51;
        const float l = static_cast<float>(lo[k] - 2.0 * bound),
                    h = static_cast<float>(lo[k] + 2.0 * bound);
        if (l == h && std::isfinite(q[k])) {
            least[k] = l;
            continue;
        }
        row.resize(static_cast<size_t>(len));
        for (int t = 0; t < len; t++)
            row[static_cast<size_t>(t)] = a[t * pitch + k];
        long double ext[2];
        QuietestSumsExtended(row.data(), row.data(), len, w, ext);
        least[k] = static_cast<float>(ext[0]);
    }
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
        // The running sum may end just below zero on rows of zeros.
        float smallest = std::max(0.0f, least);
        float value = smallest / w * 5.0f;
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

    // Pairs of rows: consecutive outer steps when rows run along dimension 0, else an even and
    // the following odd row of a tile. An odd row out is paired with itself. Outer steps from
    // oBegin (even) to oEnd.
    auto part = [&](size_t oBegin, size_t oEnd, float &base) {
        std::vector<float> tile(inner > 1 ? TileRows * pitch : 0);
        std::vector<double> squares;
        float least[2];
        auto sums = [&](const float *a, const float *b) {
            QuietestSums(a, b, len, w, least);
            least[0] = std::max(least[0], QuietFloor(a, len, w, squares));
            least[1] = std::max(least[1], QuietFloor(b, len, w, squares));
        };
        // Eight rows side by side where no row needs the floor of its own level (its window
        // is too short for one); rows along dimension 0 are copied across first.
        float lanes[Lanes];
        const bool sideBySide = QuietFloorFraction(w) <= 0.0;
        if (inner == 1) {
            size_t o = oBegin;
            if (sideBySide) {
                std::vector<float> across(static_cast<size_t>(len) * Lanes);
                for (; o + Lanes <= oEnd; o += Lanes) {
                    for (int k = 0; k < Lanes; k++) {
                        const float *row = rowData(o + k, 0, tile);
                        for (int t = 0; t < len; t++)
                            across[static_cast<size_t>(t) * Lanes + k] = row[t];
                    }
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
        // Whole tiles of rows side by side; the rest through the tile.
        const size_t sideRows = sideBySide ? inner / TileRows * TileRows : 0;
        for (size_t o = oBegin; o < oEnd; o++) {
            for (size_t r = 0; r < sideRows; r += Lanes) {
                QuietestSumsLanes(v + o * inner * len + r, inner, len, w, lanes);
                for (int k = 0; k < Lanes; k++)
                    store(o * inner + r + k, lanes[k], base);
            }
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

    // Rows are independent, so the cores share the outer steps; every row value is the same as
    // with one thread. Small slabs are not worth a thread.
    const size_t threads = outer * inner * len < ThreadValues ? 1 : std::min(cores, outer / 2);
    if (threads <= 1) {
        part(0, outer, noise->base);
        return;
    }
    std::vector<float> bases(threads, FLT_MAX);
    std::vector<std::thread> workers;
    const size_t step = ((outer + threads - 1) / threads + 1) & ~size_t(1); // even, covers outer
    for (size_t t = 1; t < threads; t++)
        workers.emplace_back(part, std::min(outer, t * step), std::min(outer, (t + 1) * step),
                             std::ref(bases[t]));
    part(0, std::min(outer, step), bases[0]);
    for (std::thread &worker : workers)
        worker.join();
    for (float b : bases)
        noise->base = std::min(noise->base, b);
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

    BigVector<float> values, valuesAhead;
    std::vector<int32_t> raw;
    // One sweep over slabs that span the box along every dimension of `along` (a bit each) and
    // as much of the others as fits, lowest dimensions first; the rows along those dimensions
    // are taken from each slab.
    auto sweep = [&](unsigned along) {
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
            return;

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
        auto rowsOf = [&](const AppBox &b, const float *v, size_t cores) {
            for (int j = 0; j < n; j++)
                if ((along & (1u << j)) && windows[j] > 0)
                    SlabRows(noise.get(), j, windows[j], b, v, cores);
        };
        // This thread reads the next slab while the others work on the rows of the last one;
        // only this thread touches the spectrum.
        const size_t cores = static_cast<size_t>(AppGetThreads());
        BigVector<float> *now = &values, *ahead = &valuesAhead;
        ReadFloat(spec, slab, AppBoxSize(n, slab), *now, raw);
        for (;;) {
            AppBox next = slab;
            if (!advance(next)) {
                rowsOf(slab, now->data(), cores);
                break;
            }
            if (cores <= 1) {
                rowsOf(slab, now->data(), 1);
                ReadFloat(spec, next, AppBoxSize(n, next), *now, raw);
            } else {
                std::thread rows(rowsOf, slab, now->data(), cores);
                ReadFloat(spec, next, AppBoxSize(n, next), *ahead, raw);
                rows.join();
                std::swap(now, ahead);
            }
            slab = next;
        }
    };
    // Where a plane of dimensions 0 and 1 fits a pair of slabs, their rows come from one sweep,
    // so that a cache smaller than the spectrum reads each block once less. Every row value is
    // the same either way.
    int j = 0;
    if (n >= 3 && size_t(noise->box.last[0] - noise->box.first[0] + 1) *
                          size_t(noise->box.last[1] - noise->box.first[1] + 1) <=
                      2 * SlabValues) {
        sweep(3u);
        j = 2;
    }
    for (; j < n; j++)
        sweep(1u << j);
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
