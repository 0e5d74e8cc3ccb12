#include "engine/Mask.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {
// Row arrays of destroyed masks, for the next masks of the same size.
std::vector<BigVector<AppMaskRow>> SpareRows;
constexpr size_t MinSpareRows = 4096;
constexpr size_t MaxSpares = 2;

// Values read around a point by the fill checks: the fill tests neighbouring points in sequence.
constexpr int CacheHalf = 10;

bool InSpectrum(const AppMask *mask, const int p[]) {
    for (int i = 0; i < mask->dim; i++)
        if (p[i] < 0 || p[i] >= mask->sizes[i])
            return false;
    return true;
}

// Row of the point's coordinates 1 .. n - 1; none when they lie outside the spectrum.
const AppMaskRow *RowOf(const AppMask *mask, const int p[]) {
    size_t idx = 0, stride = 1;
    for (int i = 1; i < mask->dim; i++) {
        if (p[i] < 0 || p[i] >= mask->sizes[i])
            return nullptr;
        idx += static_cast<size_t>(p[i]) * stride;
        stride *= mask->sizes[i];
    }
    return &mask->rows[idx];
}

void ReadFloat(const AppSpec *spec, const AppBox &box, size_t count, float *out,
               std::vector<int32_t> &raw) {
    if (spec->valueType == 1) {
        AppReadSpectrum(spec, box, out);
        return;
    }
    raw.resize(count);
    AppReadSpectrum(spec, box, raw.data());
    const float *f = ConvGetFloat(raw.data(), count, spec->valueType);
    std::copy(f, f + count, out);
}

struct MaskFill {
    MaskFill(AppMask *m, const AppMask *r, const AppNoise *nz, float l)
        : mask(m), restricting(r), noise(nz), level(l) {}
    AppMask *mask;
    const AppMask *restricting;
    const AppNoise *noise;
    float level;
    const AppMaskRow *row = nullptr; // row of the result mask, valid with the cache
    bool valid = false;
    int cacheFirst = 0, cacheLast = -1;
    float cache[2 * CacheHalf + 1] = {};
    std::vector<int32_t> raw;
};

int MaskCheck(const int p[], int sameRow, void *data) {
    auto *d = static_cast<MaskFill *>(data);
    AppMask *mask = d->mask;
    if (!sameRow)
        d->valid = false;
    if (!InSpectrum(mask, p))
        return 0;
    if (d->restricting != nullptr && !AppMaskIsInside(d->restricting, p))
        return 0;
    if (!d->valid) {
        d->row = RowOf(mask, p);
        d->cacheFirst = 0;
        d->cacheLast = -1;
        d->valid = true;
    }
    if (d->row->contains(p[0]))
        return 0;
    if (p[0] < d->cacheFirst || p[0] > d->cacheLast) {
        AppBox box;
        for (int i = 1; i < mask->dim; i++)
            box.first[i] = box.last[i] = p[i];
        box.first[0] = std::max(0, p[0] - CacheHalf);
        box.last[0] = std::min(mask->sizes[0] - 1, p[0] + CacheHalf);
        ReadFloat(mask->spec, box, box.last[0] - box.first[0] + 1, d->cache, d->raw);
        d->cacheFirst = box.first[0];
        d->cacheLast = box.last[0];
    }
    float v = d->cache[p[0] - d->cacheFirst];
    return v >= d->level * AppNoiseGetMagnitude(d->noise, p);
}

// Spans go in at their sorted place: the check then finds filled points by binary search, and
// the rows are sorted when the fill ends.
void MaskAdd(const int p[], int first, int last, void *data) {
    auto *d = static_cast<MaskFill *>(data);
    auto *row = const_cast<AppMaskRow *>(RowOf(d->mask, p));
    if (row == nullptr)
        return;
    auto it = std::upper_bound(row->begin(), row->end(), first,
                               [](int v, const AppMaskSpan &s) { return v < s.first; });
    row->insert(static_cast<size_t>(it - row->begin()), AppMaskSpan{first, last});
}

void SortRows(AppMask *mask) {
    for (auto &row : mask->rows)
        std::sort(row.begin(), row.end(),
                  [](const AppMaskSpan &a, const AppMaskSpan &b) { return a.first < b.first; });
}

// Advances the coordinates of the dimensions flagged in use (lowest fastest) within lo .. hi;
// false after the last combination.
bool NextCoord(int n, int p[], const int lo[], const int hi[], const bool use[]) {
    for (int i = 0; i < n; i++) {
        if (!use[i])
            continue;
        if (p[i] < hi[i]) {
            p[i]++;
            return true;
        }
        p[i] = lo[i];
    }
    return false;
}

// A negative level asks for negative peaks: the spectrum is read negated until the fill ends.
struct SignSwitch {
    AppSpec *spec;
    SignSwitch(AppSpec *s, float level) : spec(s) {
        if (level < 0)
            AppSetSpectrumSign(spec, -1);
    }
    ~SignSwitch() { AppSetSpectrumSign(spec, 1); }
};
} // namespace

AppMaskRow::AppMaskRow(std::initializer_list<AppMaskSpan> spans) {
    for (const AppMaskSpan &span : spans)
        push_back(span);
}

AppMaskRow::AppMaskRow(const AppMaskRow &other) { *this = other; }

AppMaskRow &AppMaskRow::operator=(const AppMaskRow &other) {
    if (this == &other)
        return *this;
    clear();
    for (const AppMaskSpan &span : other)
        push_back(span);
    return *this;
}

AppMaskRow::AppMaskRow(AppMaskRow &&other) noexcept
    : many_(std::move(other.many_)), one_(other.one_) {
    other.one_ = {1, 0};
}

AppMaskRow &AppMaskRow::operator=(AppMaskRow &&other) noexcept {
    if (this == &other)
        return *this;
    many_ = std::move(other.many_);
    one_ = other.one_;
    other.one_ = {1, 0};
    return *this;
}

size_t AppMaskRow::size() const {
    if (many_)
        return static_cast<size_t>(one_.first);
    return one_.first <= one_.last ? 1 : 0;
}

void AppMaskRow::clear() {
    many_.reset();
    one_ = {1, 0};
}

void AppMaskRow::insert(size_t pos, AppMaskSpan span) {
    if (span.first > span.last)
        return;
    const size_t count = size();
    pos = std::min(pos, count);
    if (count == 0) {
        one_ = span;
        return;
    }
    if (!many_ || count == std::bit_ceil(count)) {
        // Full: twice the room (two for the first pair).
        auto grown = std::make_unique<AppMaskSpan[]>(2 * count);
        const AppMaskSpan *old = begin();
        std::copy(old, old + pos, grown.get());
        grown[pos] = span;
        std::copy(old + pos, old + count, grown.get() + pos + 1);
        many_ = std::move(grown);
    } else {
        AppMaskSpan *spans = many_.get();
        std::copy_backward(spans + pos, spans + count, spans + count + 1);
        spans[pos] = span;
    }
    one_.first = static_cast<int>(count + 1);
}

std::unique_ptr<AppMask> AppMaskPrepare(AppSpec *spec) {
    auto mask = std::make_unique<AppMask>();
    mask->spec = spec;
    mask->dim = spec->dim;
    size_t rows = 1;
    for (int i = 0; i < spec->dim; i++) {
        mask->sizes[i] = std::max(0, spec->sizes[i]);
        if (i >= 1)
            rows *= mask->sizes[i];
    }
    // The rows of a destroyed mask of the same size, all empty, if there is one.
    auto spare = std::find_if(SpareRows.begin(), SpareRows.end(),
                              [&](const BigVector<AppMaskRow> &r) { return r.size() == rows; });
    if (spare != SpareRows.end()) {
        mask->rows = std::move(*spare);
        SpareRows.erase(spare);
    } else {
        mask->rows.resize(rows);
    }
    return mask;
}

void AppMaskDestroy(std::unique_ptr<AppMask> mask) {
    if (!mask)
        return;
    // A large spectrum's mask has a quarter of a million rows: their array is kept for the next
    // mask rather than given back and faulted in afresh (the segmentation command makes a mask
    // per pass).
    if (mask->rows.size() >= MinSpareRows) {
        for (AppMaskRow &row : mask->rows)
            row.clear();
        SpareRows.push_back(std::move(mask->rows));
        if (SpareRows.size() > MaxSpares)
            SpareRows.erase(SpareRows.begin());
    }
    mask.reset();
}

void AppMaskBox(AppMask *mask, const AppBox &box) {
    int first0 = std::max(box.first[0], 0);
    int last0 = std::min(box.last[0], mask->sizes[0] - 1);
    int p[APP_MAX_DIM] = {};
    for (size_t r = 0; r < mask->rows.size(); r++) {
        bool inside = first0 <= last0;
        size_t rest = r;
        for (int i = 1; i < mask->dim; i++) {
            p[i] = static_cast<int>(rest % mask->sizes[i]);
            rest /= mask->sizes[i];
            if (p[i] < box.first[i] || p[i] > box.last[i])
                inside = false;
        }
        mask->rows[r].clear();
        if (inside)
            mask->rows[r].push_back({first0, last0});
    }
}

int AppMaskIsInside(const AppMask *mask, const int p[]) {
    if (mask == nullptr || !InSpectrum(mask, p))
        return 0;
    return RowOf(mask, p)->contains(p[0]) ? 1 : 0;
}

int AppMaskIsEmpty(const AppMask *mask) {
    for (const auto &row : mask->rows)
        if (!row.empty())
            return 0;
    return 1;
}

const AppMaskRow *AppMaskGetRow(const AppMask *mask, const int p[]) {
    return mask != nullptr ? RowOf(mask, p) : nullptr;
}

void AppMaskGetRange(const AppMask *mask, const int p[], int *first, int *last) {
    *first = 1;
    *last = 0;
    if (mask == nullptr)
        return;
    const AppMaskRow *row = RowOf(mask, p);
    if (row == nullptr || row->empty())
        return;
    *first = row->front().first;
    *last = row->back().last;
}

void AppMaskBorder(AppMask *mask, const AppMask *restricting, const AppNoise *noise, float level,
                   int width) {
    const int n = mask->dim;
    if (width < 1 || n < 1 || mask->sizes[0] < 1 || mask->rows.empty())
        return;
    SignSwitch sign(mask->spec, level);
    MaskFill fill(mask, restricting, noise, std::fabs(level));

    const int size0 = mask->sizes[0];
    // Rows away from the edges use their first and last width points alone.
    const bool split = 2 * width < size0;
    const AppMaskSpan ends[2] = {{0, width - 1}, {size0 - width, size0 - 1}};
    std::vector<float> values(size0);
    std::vector<int32_t> raw;
    // Those points of all rows of a plane (dimension 1 running) are read at once per end: a
    // call per row and end cost more than the reading. edgeFirst .. edgeLast: the rows loaded.
    std::vector<float> edges[2];
    int edgeFirst[2] = {1, 1}, edgeLast[2] = {0, 0};
    auto nearEdge = [&](const int p[]) {
        for (int i = 1; i < n; i++)
            if (p[i] < width || p[i] > mask->sizes[i] - 1 - width)
                return true;
        return false;
    };
    // Whether the restricting mask leaves anything of the run in the row at p.
    auto touches = [&](const int p[], const AppMaskSpan &run) {
        if (restricting == nullptr)
            return true;
        for (const AppMaskSpan &span : *RowOf(restricting, p))
            if (span.first <= run.last && span.last >= run.first)
                return true;
        return false;
    };
    auto loadEdges = [&](int p[]) {
        for (int k = 0; k < 2; k++) {
            edgeFirst[k] = 1;
            edgeLast[k] = 0;
            for (p[1] = 0; p[1] < mask->sizes[1]; p[1]++) {
                if (nearEdge(p) || !touches(p, ends[k]))
                    continue;
                if (edgeFirst[k] > edgeLast[k])
                    edgeFirst[k] = p[1];
                edgeLast[k] = p[1];
            }
            if (edgeFirst[k] > edgeLast[k])
                continue;
            AppBox box;
            for (int i = 2; i < n; i++)
                box.first[i] = box.last[i] = p[i];
            box.first[0] = ends[k].first;
            box.last[0] = ends[k].last;
            box.first[1] = edgeFirst[k];
            box.last[1] = edgeLast[k];
            const size_t count = AppBoxSize(n, box);
            edges[k].resize(count);
            ReadFloat(mask->spec, box, count, edges[k].data(), raw);
        }
        p[1] = 0;
    };

    int lo[APP_MAX_DIM] = {}, hi[APP_MAX_DIM] = {};
    bool use[APP_MAX_DIM] = {};
    for (int i = 1; i < n; i++) {
        hi[i] = mask->sizes[i] - 1;
        use[i] = true;
    }
    int p[APP_MAX_DIM] = {};
    do {
        const bool bulk = n >= 2 && split;
        if (bulk && p[1] == 0)
            loadEdges(p);
        // Nothing of a row outside the restricting mask is read or seeds anything.
        p[0] = 0;
        if (restricting != nullptr && RowOf(restricting, p)->empty())
            continue;
        const bool whole = nearEdge(p) || !split;
        // Runs of candidates along dimension 0: the whole row, or its first and last width points.
        AppMaskSpan runs[2] = {{0, size0 - 1}, {0, -1}};
        if (!whole) {
            runs[0] = ends[0];
            runs[1] = ends[1];
        }
        // The values of first .. last: those loaded for the plane, else read now.
        auto seeds = [&](int k, int first, int last) {
            const float *v = values.data();
            if (!whole && bulk && p[1] >= edgeFirst[k] && p[1] <= edgeLast[k]) {
                v = edges[k].data() + static_cast<size_t>(p[1] - edgeFirst[k]) * width +
                    (first - ends[k].first);
            } else {
                AppBox box;
                for (int i = 1; i < n; i++)
                    box.first[i] = box.last[i] = p[i];
                box.first[0] = first;
                box.last[0] = last;
                ReadFloat(mask->spec, box, last - first + 1, values.data(), raw);
            }
            // No point of the run has a smaller magnitude: values at or below it are no seeds.
            const float floor = fill.level * AppNoiseGetRowBound(noise, p, first, last);
            for (int x = first; x <= last; x++) {
                p[0] = x;
                if (v[x - first] > floor &&
                    v[x - first] > fill.level * AppNoiseGetMagnitude(noise, p))
                    SegFill(n, p, MaskCheck, MaskAdd, &fill);
            }
        };
        for (int k = 0; k < 2; k++) {
            const AppMaskSpan &run = runs[k];
            if (run.first > run.last)
                continue;
            if (restricting == nullptr) {
                seeds(k, run.first, run.last);
                continue;
            }
            // A seed outside the restricting mask fills nothing, so only the parts of the run
            // inside it are read: later passes read what is left of the border alone.
            p[0] = 0;
            for (const AppMaskSpan &span : *RowOf(restricting, p)) {
                const int first = std::max(run.first, span.first);
                const int last = std::min(run.last, span.last);
                if (first <= last)
                    seeds(k, first, last);
            }
        }
        p[0] = 0;
    } while (NextCoord(n, p, lo, hi, use));
    SortRows(mask);
}

void AppMaskDiagonal(AppMask *mask, const AppMask *restricting, const AppNoise *noise, float level,
                     std::string_view unit, int a, int b) {
    const int n = mask->dim;
    if (a == b || a < 0 || b < 0 || a >= n || b >= n || mask->rows.empty())
        return;
    for (int i = 0; i < n; i++)
        if (mask->sizes[i] < 1)
            return;
    if (mask->sizes[b] < mask->sizes[a])
        std::swap(a, b);
    SignSwitch sign(mask->spec, level);
    MaskFill fill(mask, restricting, noise, std::fabs(level));

    int lo[APP_MAX_DIM] = {}, hi[APP_MAX_DIM] = {};
    bool use[APP_MAX_DIM] = {};
    for (int i = 0; i < n; i++) {
        hi[i] = mask->sizes[i] - 1;
        use[i] = i != a;
    }
    // Units convert each dimension on its own, so the seed's coordinate a follows from
    // coordinate b alone: one conversion per value of b instead of one per seed. -1: none.
    std::vector<int> seedA(static_cast<size_t>(mask->sizes[b]), -1);
    for (int v = 0; v < mask->sizes[b]; v++) {
        float pos[APP_MAX_DIM] = {}, conv[APP_MAX_DIM] = {};
        pos[b] = static_cast<float>(v);
        AppConvertSpectrumUnit(mask->spec, pos, "point", conv, unit);
        conv[a] = conv[b];
        AppConvertSpectrumUnit(mask->spec, conv, unit, pos, "point");
        double ca = static_cast<double>(pos[a]) + 0.5;
        if (ca > -1.0 && ca < mask->sizes[a]) // also keeps NaN and huge values out of the cast
            seedA[v] = static_cast<int>(ca);
    }
    // The fill's first check rejects a seed outside the restricting mask or below the level. The
    // seeds' values are read a tile of the diagonal at a time (a block's length along b), where
    // the restricting mask leaves a seed in the tile, instead of a run around every seed.
    auto inside = [&](const int seed[]) {
        return restricting == nullptr || AppMaskIsInside(restricting, seed);
    };
    auto seedIndex = [&](const int q[]) {
        size_t idx = static_cast<size_t>(q[b]), stride = static_cast<size_t>(mask->sizes[b]);
        for (int i = 0; i < n; i++) {
            if (i == a || i == b)
                continue;
            idx += static_cast<size_t>(q[i]) * stride;
            stride *= static_cast<size_t>(mask->sizes[i]);
        }
        return idx;
    };
    std::vector<float> seedValue(AppBoxSize(n, [&] {
        AppBox all;
        for (int i = 0; i < n; i++)
            all.last[i] = i == a ? 0 : mask->sizes[i] - 1;
        return all;
    }()));
    const int tile = mask->spec->blockSizes[b] > 0 ? std::min(mask->spec->blockSizes[b], 16) : 16;
    std::vector<float> values;
    std::vector<int32_t> raw;
    bool tileUse[APP_MAX_DIM] = {};
    for (int i = 0; i < n; i++)
        tileUse[i] = i != a && i != b;
    int q[APP_MAX_DIM] = {};
    do {
        for (int first = 0; first < mask->sizes[b]; first += tile) {
            const int last = std::min(first + tile, mask->sizes[b]) - 1;
            int aFirst = mask->sizes[a], aLast = -1;
            for (q[b] = first; q[b] <= last; q[b]++) {
                q[a] = seedA[q[b]];
                if (q[a] >= 0 && inside(q)) {
                    aFirst = std::min(aFirst, q[a]);
                    aLast = std::max(aLast, q[a]);
                }
            }
            if (aFirst > aLast)
                continue;
            // A diagonal steep in a, as different shift scales make it, takes the seeds' own
            // values rather than a tile of mostly other points.
            if (aLast - aFirst >= 4 * tile) {
                for (q[b] = first; q[b] <= last; q[b]++) {
                    q[a] = seedA[q[b]];
                    if (q[a] < 0 || !inside(q))
                        continue;
                    AppBox one;
                    for (int i = 0; i < n; i++)
                        one.first[i] = one.last[i] = q[i];
                    ReadFloat(mask->spec, one, 1, &seedValue[seedIndex(q)], raw);
                }
                continue;
            }
            AppBox box;
            for (int i = 0; i < n; i++)
                box.first[i] = box.last[i] = q[i];
            box.first[a] = aFirst;
            box.last[a] = aLast;
            box.first[b] = first;
            box.last[b] = last;
            const size_t count = AppBoxSize(n, box);
            values.resize(count);
            ReadFloat(mask->spec, box, count, values.data(), raw);
            const size_t strideA = a < b ? 1 : static_cast<size_t>(last - first + 1);
            const size_t strideB = a < b ? static_cast<size_t>(aLast - aFirst + 1) : 1;
            for (q[b] = first; q[b] <= last; q[b]++) {
                q[a] = seedA[q[b]];
                if (q[a] >= aFirst && q[a] <= aLast)
                    seedValue[seedIndex(q)] =
                        values[(q[a] - aFirst) * strideA + (q[b] - first) * strideB];
            }
        }
        q[a] = q[b] = 0;
    } while (NextCoord(n, q, lo, hi, tileUse));

    int p[APP_MAX_DIM] = {};
    do {
        if (seedA[p[b]] >= 0) {
            int seed[APP_MAX_DIM];
            std::copy(p, p + n, seed);
            seed[a] = seedA[p[b]];
            if (inside(seed) &&
                seedValue[seedIndex(seed)] >= fill.level * AppNoiseGetMagnitude(noise, seed))
                SegFill(n, seed, MaskCheck, MaskAdd, &fill);
        }
    } while (NextCoord(n, p, lo, hi, use));
    SortRows(mask);
}

void SegFill(int n, const int seed[], SegCheckFunc check, SegAddFunc add, void *data) {
    if (n < 1 || n > APP_MAX_DIM)
        return;
    int q[APP_MAX_DIM];
    std::copy(seed, seed + n, q);
    if (!check(q, 0, data))
        return;
    int first = seed[0], last = seed[0];
    for (q[0] = first - 1; check(q, 1, data); q[0] = first - 1)
        first--;
    for (q[0] = last + 1; check(q, 1, data); q[0] = last + 1)
        last++;

    // One frame per filled span whose neighbour rows are still being scanned; an explicit stack
    // instead of recursion, so a long winding area cannot exhaust the call stack.
    struct Frame {
        int row[APP_MAX_DIM]; // the span's row
        int first, last;
        int next;            // next neighbour row: 2 (i - 1) for i - 1, 2 (i - 1) + 1 for i + 1
        int nb[APP_MAX_DIM]; // the neighbour row being scanned
        int x;               // scan position in it
        int sameRow;
        bool scanning;
    };
    std::vector<Frame> stack;
    auto fillSpan = [&](const int row[], int f, int l) {
        Frame frame{};
        std::copy(row, row + n, frame.row);
        frame.row[0] = f;
        frame.first = f;
        frame.last = l;
        frame.next = 0;
        frame.scanning = false;
        add(frame.row, f, l, data);
        stack.push_back(frame);
    };
    fillSpan(q, first, last);

    while (!stack.empty()) {
        Frame &f = stack.back();
        if (!f.scanning) {
            if (f.next >= 2 * (n - 1)) {
                stack.pop_back();
                continue;
            }
            std::copy(f.row, f.row + n, f.nb);
            f.nb[1 + f.next / 2] += f.next % 2 ? 1 : -1;
            f.nb[0] = f.first;
            check(f.nb, 0, data); // announces the row
            int x = f.first;
            for (f.nb[0] = x; check(f.nb, 1, data); f.nb[0] = x)
                x--;
            f.x = x + 1; // leftmost accepted point, or first + 1 when first was rejected
            f.sameRow = 1;
            f.scanning = true;
        }
        bool nested = false;
        while (f.x <= f.last) {
            f.nb[0] = f.x;
            if (!check(f.nb, f.sameRow, data)) {
                f.x++;
                f.sameRow = 1;
                continue;
            }
            int r = f.x;
            for (f.nb[0] = r + 1; check(f.nb, 1, data); f.nb[0] = r + 1)
                r++;
            // Both x .. r (now filled) and r + 1 (rejected) stay rejected, so the scan resumes
            // behind them; the nested fill leaves another row announced.
            int spanFirst = f.x;
            f.x = r + 2;
            f.sameRow = 0;
            int nb[APP_MAX_DIM];
            std::copy(f.nb, f.nb + n, nb);
            fillSpan(nb, spanFirst, r); // invalidates f
            nested = true;
            break;
        }
        if (!nested) {
            Frame &g = stack.back();
            g.next++;
            g.scanning = false;
        }
    }
}
