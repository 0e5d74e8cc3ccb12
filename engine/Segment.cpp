#include "engine/Segment.h"

#include "lib/BigAlloc.h"
#include "lib/Hash.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {
std::unique_ptr<List<AppRegion>> RegList;

// Largest number of values a window of three planes may hold; see NeighbourRows.
constexpr size_t DefaultWindowValues = size_t(1) << 22;
size_t WindowValues = DefaultWindowValues;
int SparseMode = 0; // see AppSegmentSetSparse

constexpr int KnownMaxBuckets = 9029;
// Rows of fewer values in all are searched for seeds on one thread.
constexpr size_t ThreadValues = size_t(1) << 16;
constexpr int CacheHalf = 10; // the fill reads runs of 21 points

struct KnownMax {
    int dim = 0;
    int coord[APP_MAX_DIM] = {};
};

int KnownMaxHash(const KnownMax *key, int buckets) {
    unsigned h = static_cast<unsigned>(key->coord[0]);
    for (int i = 1; i < key->dim; i++)
        h = h * 37u + static_cast<unsigned>(key->coord[i]);
    return static_cast<int>(h % static_cast<unsigned>(buckets));
}

int KnownMaxCompare(const KnownMax *key, const KnownMax *elem) {
    if (key->dim != elem->dim)
        return 1;
    return std::equal(key->coord, key->coord + key->dim, elem->coord) ? 0 : 1;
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

// Offsets of the 3^n - 1 neighbours of a point in an array with the given strides.
std::vector<ptrdiff_t> NeighbourOffsets(int n, const size_t stride[]) {
    std::vector<ptrdiff_t> offs;
    int d[APP_MAX_DIM];
    std::fill(d, d + n, -1);
    for (;;) {
        ptrdiff_t off = 0;
        bool self = true;
        for (int i = 0; i < n; i++) {
            off += d[i] * static_cast<ptrdiff_t>(stride[i]);
            self = self && d[i] == 0;
        }
        if (!self)
            offs.push_back(off);
        int i = 0;
        for (; i < n && d[i] == 1; i++)
            d[i] = -1;
        if (i == n)
            break;
        d[i]++;
    }
    return offs;
}

void BoxStrides(int n, const AppBox &box, int len[], size_t stride[]) {
    size_t s = 1;
    for (int i = 0; i < n; i++) {
        len[i] = box.last[i] - box.first[i] + 1;
        stride[i] = s;
        s *= len[i];
    }
}

// Values the scan holds loaded: whole planes along the last dimension, zFirst .. zLast there and
// lo .. hi along the others. A growing region takes its values from there while it can instead
// of reading them again, run by run, through the block cache.
struct Loaded {
    const float *data = nullptr; // none loaded
    int n = 0;
    int lo[APP_MAX_DIM] = {}, hi[APP_MAX_DIM] = {};
    size_t stride[APP_MAX_DIM] = {};

    // The row at p's coordinates 1 .. n - 1, from dimension-0 coordinate lo[0] on; null when it
    // is not loaded.
    const float *Row(const int p[]) const {
        if (data == nullptr)
            return nullptr;
        size_t off = 0;
        for (int i = 1; i < n; i++) {
            if (p[i] < lo[i] || p[i] > hi[i])
                return nullptr;
            off += static_cast<size_t>(p[i] - lo[i]) * stride[i];
        }
        return data + off;
    }
};

// State of one AppSegment call while a region grows. The members live in an allocation box that
// grows by doubling around the region's box, so that growing row by row stays linear.
struct Grow {
    Grow(AppSpec *s, const AppMask *a, const AppMask *x, const AppNoise *nz, float l, int dim)
        : spec(s), area(a), excluded(x), noise(nz), level(l), n(dim),
          excludedSize0(x != nullptr ? x->sizes[0] : 0) {}
    AppSpec *spec;
    const AppMask *area;
    const AppMask *excluded;
    const AppNoise *noise;
    float level;
    int n;

    bool valid = false;
    int rangeFirst = 1, rangeLast = 0; // area mask range of the cached row
    int cacheFirst = 0, cacheLast = -1;
    float cache[2 * CacheHalf + 1] = {};
    const float *cached = cache; // the value at cacheFirst
    std::vector<int32_t> raw;
    const Loaded *loaded = nullptr;
    // The rows of the area and the excluded mask where the row last announced lies (null
    // outside them).
    const AppMaskRow *areaRow = nullptr, *excludedRow = nullptr;
    int excludedSize0 = 0;

    AppBox box;   // the region's box: members plus a margin of one point
    AppBox alloc; // the box the flags are allocated for
    size_t stride[APP_MAX_DIM] = {};
    std::vector<uint8_t> flags;
    bool filled = false;

    size_t Index(const int p[]) const {
        size_t idx = 0;
        for (int i = 0; i < n; i++)
            idx += static_cast<size_t>(p[i] - alloc.first[i]) * stride[i];
        return idx;
    }

    void Start(const int p[]) {
        for (int i = 0; i < n; i++) {
            box.first[i] = box.last[i] = p[i];
            alloc.first[i] = p[i] - 1;
            alloc.last[i] = p[i] + 1;
        }
        int len[APP_MAX_DIM];
        BoxStrides(n, alloc, len, stride);
        flags.assign(AppBoxSize(n, alloc), 0);
        filled = false;
        valid = false;
    }

    // Makes room for the box, at least doubling the allocation along each dimension that grows.
    void Reserve(const AppBox &want) {
        AppBox next = alloc;
        bool grow = false;
        for (int i = 0; i < n; i++) {
            int len = alloc.last[i] - alloc.first[i] + 1;
            if (want.first[i] < alloc.first[i]) {
                next.first[i] = std::min(want.first[i], alloc.first[i] - len);
                grow = true;
            }
            if (want.last[i] > alloc.last[i]) {
                next.last[i] = std::max(want.last[i], alloc.last[i] + len);
                grow = true;
            }
        }
        if (!grow)
            return;
        int len[APP_MAX_DIM];
        size_t nextStride[APP_MAX_DIM];
        BoxStrides(n, next, len, nextStride);
        std::vector<uint8_t> nextFlags(AppBoxSize(n, next), 0);
        // Members lie inside the current box; copy it run by run along dimension 0.
        int p[APP_MAX_DIM] = {};
        std::copy(box.first, box.first + n, p);
        const int run = box.last[0] - box.first[0] + 1;
        for (;;) {
            size_t from = Index(p), to = 0;
            for (int i = 0; i < n; i++)
                to += static_cast<size_t>(p[i] - next.first[i]) * nextStride[i];
            std::copy_n(flags.begin() + from, run, nextFlags.begin() + to);
            int i = 1;
            for (; i < n; i++) {
                if (p[i] < box.last[i]) {
                    p[i]++;
                    break;
                }
                p[i] = box.first[i];
            }
            if (i >= n)
                break;
        }
        alloc = next;
        std::copy(nextStride, nextStride + n, stride);
        flags = std::move(nextFlags);
    }
};

int GrowCheck(const int p[], int sameRow, void *data) {
    auto *g = static_cast<Grow *>(data);
    if (!sameRow)
        g->valid = false;
    if (!g->valid) {
        // What depends on the row alone is looked up once per row.
        g->areaRow = AppMaskGetRow(g->area, p);
        g->excludedRow = AppMaskGetRow(g->excluded, p);
        g->rangeFirst = 1;
        g->rangeLast = 0;
        if (g->areaRow != nullptr && !g->areaRow->empty()) {
            g->rangeFirst = g->areaRow->front().first;
            g->rangeLast = g->areaRow->back().last;
        }
        g->cacheFirst = 0;
        g->cacheLast = -1;
        g->valid = true;
        // The same values as read run by run below, but read once for the whole scan.
        const float *row = g->loaded != nullptr ? g->loaded->Row(p) : nullptr;
        if (row != nullptr && g->rangeFirst >= g->loaded->lo[0] &&
            g->rangeLast <= g->loaded->hi[0]) {
            g->cacheFirst = g->rangeFirst;
            g->cacheLast = g->rangeLast;
            g->cached = row + (g->rangeFirst - g->loaded->lo[0]);
        }
    }
    if (p[0] < 0 || p[0] >= g->area->sizes[0] || g->areaRow == nullptr ||
        !g->areaRow->contains(p[0]))
        return 0;
    bool strictlyInside = true;
    for (int i = 0; i < g->n; i++)
        if (p[i] <= g->box.first[i] || p[i] >= g->box.last[i])
            strictlyInside = false;
    if (strictlyInside && g->flags[g->Index(p)])
        return 0;
    if (g->excludedRow != nullptr && p[0] < g->excludedSize0 && g->excludedRow->contains(p[0]))
        return 0;
    if (p[0] < g->cacheFirst || p[0] > g->cacheLast) {
        AppBox box;
        for (int i = 1; i < g->n; i++)
            box.first[i] = box.last[i] = p[i];
        box.first[0] = std::max(g->rangeFirst, p[0] - CacheHalf);
        box.last[0] = std::min(g->rangeLast, p[0] + CacheHalf);
        ReadFloat(g->spec, box, box.last[0] - box.first[0] + 1, g->cache, g->raw);
        g->cacheFirst = box.first[0];
        g->cacheLast = box.last[0];
        g->cached = g->cache;
    }
    float v = g->cached[p[0] - g->cacheFirst];
    return v >= g->level * AppNoiseGetMagnitude(g->noise, p);
}

void GrowAdd(const int p[], int first, int last, void *data) {
    auto *g = static_cast<Grow *>(data);
    AppBox want = g->box;
    want.first[0] = std::min(want.first[0], first - 1);
    want.last[0] = std::max(want.last[0], last + 1);
    for (int i = 1; i < g->n; i++) {
        want.first[i] = std::min(want.first[i], p[i] - 1);
        want.last[i] = std::max(want.last[i], p[i] + 1);
    }
    g->Reserve(want);
    g->box = want;
    int q[APP_MAX_DIM];
    std::copy(p, p + g->n, q);
    q[0] = first;
    std::fill_n(g->flags.begin() + g->Index(q), last - first + 1, uint8_t(1));
    g->filled = true;
}

// Values of the region's box; points of the margin outside the spectrum read 0. They come from
// the planes the scan holds loaded where those hold the whole box, else from the spectrum.
void ReadRegionValues(const AppSpec *spec, const Loaded *loaded, AppRegion *reg,
                      std::vector<int32_t> &raw) {
    const int n = reg->dim;
    reg->values.assign(reg->count, 0.0f);
    AppBox inside;
    bool whole = true;
    for (int i = 0; i < n; i++) {
        inside.first[i] = std::max(reg->box.first[i], 0);
        inside.last[i] = std::min(reg->box.last[i], spec->sizes[i] - 1);
        if (inside.first[i] > inside.last[i])
            return;
        whole = whole && inside.first[i] == reg->box.first[i] && inside.last[i] == reg->box.last[i];
    }
    bool fromLoaded = loaded != nullptr && loaded->data != nullptr;
    for (int i = 0; i < n && fromLoaded; i++)
        fromLoaded = inside.first[i] >= loaded->lo[i] && inside.last[i] <= loaded->hi[i];
    if (whole && !fromLoaded) {
        ReadFloat(spec, reg->box, reg->count, reg->values.data(), raw);
        return;
    }
    const size_t count = AppBoxSize(n, inside);
    std::vector<float> part;
    if (!fromLoaded) {
        part.resize(count);
        ReadFloat(spec, inside, count, part.data(), raw);
    }
    int len[APP_MAX_DIM];
    size_t stride[APP_MAX_DIM];
    BoxStrides(n, reg->box, len, stride);
    int p[APP_MAX_DIM] = {};
    std::copy(inside.first, inside.first + n, p);
    const int run = inside.last[0] - inside.first[0] + 1;
    for (size_t from = 0; from < count; from += run) {
        size_t to = 0;
        for (int i = 0; i < n; i++)
            to += static_cast<size_t>(p[i] - reg->box.first[i]) * stride[i];
        const float *src =
            fromLoaded ? loaded->Row(p) + (inside.first[0] - loaded->lo[0]) : part.data() + from;
        std::copy_n(src, run, reg->values.begin() + to);
        for (int i = 1; i < n; i++) {
            if (p[i] < inside.last[i]) {
                p[i]++;
                break;
            }
            p[i] = inside.first[i];
        }
    }
}

// Turns the grown members into a region; false when it is too small.
bool MakeRegion(Grow &g, const int minSize[], float maxLevel, AppRegion *reg,
                std::vector<int32_t> &raw) {
    const int n = g.n;
    if (!g.filled)
        return false; // the seed itself was below the level
    for (int i = 0; i < n; i++) {
        int extent = g.box.last[i] - g.box.first[i] - 1;
        if (minSize != nullptr && extent < minSize[i])
            return false;
    }
    reg->dim = n;
    reg->box = g.box;
    for (int i = 0; i < n; i++) {
        reg->range.first[i] = 1;
        reg->range.last[i] = g.box.last[i] - g.box.first[i] - 1;
    }
    reg->valueType = g.spec->valueType;
    reg->count = static_cast<int>(AppBoxSize(n, g.box));
    reg->members.assign(reg->count, 0);

    float lowest = FLT_MAX, highest = 0.0f;
    int p[APP_MAX_DIM] = {};
    std::copy(g.box.first, g.box.first + n, p);
    for (int k = 0; k < reg->count; k++) {
        if (g.flags[g.Index(p)]) {
            reg->members[k] = 1;
            if (g.noise != nullptr) {
                float mag = AppNoiseGetMagnitude(g.noise, p);
                lowest = std::min(lowest, mag);
                highest = std::max(highest, mag);
            }
        }
        for (int i = 0; i < n; i++) {
            if (p[i] < g.box.last[i]) {
                p[i]++;
                break;
            }
            p[i] = g.box.first[i];
        }
    }
    ReadRegionValues(g.spec, g.loaded, reg, raw);
    if (g.noise != nullptr) {
        reg->noiseCeiling = highest;
        reg->lowThreshold = g.level * lowest;
    } else {
        reg->noiseCeiling = g.level;
        reg->lowThreshold = g.level;
    }
    reg->spec = g.spec;
    reg->noise = g.noise;
    reg->level = g.level;
    reg->maxLevel = maxLevel;
    AppMaxUpdate(reg);
    return true;
}

// Flags the count offsets from o on whose value reaches the floor and is not below its
// neighbours along the row. Branch-free, so that the compiler compares many points at once:
// few points pass, and a branch per point cost more than the comparisons.
void CandidateFlags(const float *row, float floor, int o, int count, uint8_t flags[]) {
    const float *v = row + o;
    for (int k = 0; k < count; k++)
        flags[k] = static_cast<uint8_t>((v[k] >= floor) & (v[k - 1] <= v[k]) & (v[k + 1] <= v[k]));
}

// Index of the first non-zero byte of flags read as a word.
int FirstFlag(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(word) / 8;
    else
        return std::countl_zero(word) / 8;
}

// Offsets of a row flagged at a time; a multiple of 8, as the flags are searched by words.
constexpr int FlagRun = 512;

// Index of the area's row at c (coordinates 1 .. n - 1).
size_t AreaRow(const AppMask *area, const int c[]) {
    size_t idx = 0, stride = 1;
    for (int i = 1; i < area->dim; i++) {
        idx += static_cast<size_t>(c[i]) * stride;
        stride *= static_cast<size_t>(area->sizes[i]);
    }
    return idx;
}

bool ByDecreasingValue(const AppMax &a, const AppMax &b) { return a.value > b.value; }

struct SubFill {
    AppRegion *reg;
    std::vector<uint8_t> old;
    const float *values;
    float level;
    int len[APP_MAX_DIM];
    size_t stride[APP_MAX_DIM];

    // Index of a box-relative point off the box's faces, or -1.
    ptrdiff_t Index(const int p[]) const {
        size_t idx = 0;
        for (int i = 0; i < reg->dim; i++) {
            if (p[i] <= 0 || p[i] >= len[i] - 1)
                return -1;
            idx += static_cast<size_t>(p[i]) * stride[i];
        }
        return static_cast<ptrdiff_t>(idx);
    }
};

int SubCheck(const int p[], int, void *data) {
    auto *s = static_cast<SubFill *>(data);
    ptrdiff_t idx = s->Index(p);
    return idx >= 0 && s->old[idx] && s->values[idx] >= s->level && !s->reg->members[idx];
}

void SubAdd(const int p[], int first, int last, void *data) {
    auto *s = static_cast<SubFill *>(data);
    AppRegion *reg = s->reg;
    int q[APP_MAX_DIM];
    std::copy(p, p + reg->dim, q);
    q[0] = first;
    std::fill_n(reg->members.begin() + s->Index(q), last - first + 1, 1);
    reg->range.first[0] = std::min(reg->range.first[0], first);
    reg->range.last[0] = std::max(reg->range.last[0], last);
    for (int i = 1; i < reg->dim; i++) {
        reg->range.first[i] = std::min(reg->range.first[i], p[i]);
        reg->range.last[i] = std::max(reg->range.last[i], p[i]);
    }
}
// The 3^(n-1) rows around each row of the scan, restricted to the row's range along dimension
// 0. Normally a window of whole planes along the last dimension, read a chunk of planes at a
// time as the scan moves on, so that the block cache sees each block about once; where three
// planes would be too large, the rows around each row are read for that row alone (three planes
// along dimension 1, moving on by one plane while dimension 1 steps).
class NeighbourRows {
  public:
    NeighbourRows(const AppSpec *spec, const AppMask *area, std::vector<int32_t> &raw)
        : spec_(spec), n_(spec->dim), raw_(raw) {
        // Bounding box of the area's rows that the scan visits, with their neighbours.
        for (int i = 0; i < n_; i++) {
            lo_[i] = INT32_MAX;
            hi_[i] = INT32_MIN;
        }
        int c[APP_MAX_DIM] = {};
        size_t spanValues = 0;
        for (const auto &row : area->rows) {
            bool visited = !row.empty();
            for (int i = 1; i < n_; i++)
                visited = visited && c[i] >= 1 && c[i] <= spec->sizes[i] - 2;
            if (visited) {
                for (const AppMaskSpan &span : row)
                    spanValues += static_cast<size_t>(std::max(span.last - span.first + 3, 0));
                lo_[0] = std::min(lo_[0], std::max(row.front().first, 0));
                hi_[0] = std::max(hi_[0], std::min(row.back().last, spec->sizes[0] - 1));
                for (int i = 1; i < n_; i++) {
                    lo_[i] = std::min(lo_[i], c[i] - 1);
                    hi_[i] = std::max(hi_[i], c[i] + 1);
                }
            }
            for (int i = 1; i < n_; i++) {
                if (++c[i] < area->sizes[i])
                    break;
                c[i] = 0;
            }
        }
        for (int i = 0; i < n_; i++)
            empty_ = empty_ || lo_[i] > hi_[i];
        if (empty_)
            return;
        planeSize_ = 1;
        for (int i = 0; i < n_ - 1; i++) {
            stride_[i] = planeSize_;
            planeSize_ *= static_cast<size_t>(hi_[i] - lo_[i] + 1);
        }
        const int planes = n_ >= 2 ? hi_[n_ - 1] - lo_[n_ - 1] + 1 : 0;
        window_ = n_ >= 2 && 3 * planeSize_ <= WindowValues;
        if (window_) {
            size_t chunk = std::max<size_t>(3, ChunkValues / planeSize_);
            // Windows that end on the last plane of a layer of blocks read every block once,
            // even from a cache smaller than a layer: a layer and the two planes before it, where
            // that is not much more.
            const size_t block = static_cast<size_t>(spec->blockSizes[n_ - 1]);
            if (block > 0 && chunk < block + 2 && (block + 2) * planeSize_ <= MaxChunkValues) {
                chunk = block + 2;
                layer_ = static_cast<int>(block);
            }
            // Never the whole spectrum at once: at most half of its planes beyond the first three.
            chunk = std::min(chunk, std::max<size_t>(3, static_cast<size_t>(planes + 1) / 2));
            chunk_ = static_cast<int>(chunk);
        }
        int planeRows = 1;
        for (int i = 2; i < n_; i++)
            planeRows *= 3;
        planeRows_ = planeRows;
        rows.resize(n_ >= 2 ? 3 * planeRows : 1);
        // An area that covers little of its bounding box (what is left for the later passes of
        // the segmentation command: the border and the diagonal) is read span by span, so that
        // those passes read the blocks under the area and not the whole spectrum again.
        size_t boxValues = planeSize_ * static_cast<size_t>(std::max(planes, 1));
        sparse_ =
            n_ >= 2 && (SparseMode > 0 ||
                        (SparseMode == 0 && spanValues * 3 * planeRows * SparseRatio < boxValues));
    }

    bool Empty() const { return empty_; }
    bool Sparse() const { return sparse_; }
    // Whether loading the row at c leaves the rows loaded before where they are.
    bool KeepsRows(const int c[]) const {
        return n_ >= 2 && window_ && zFirst_ <= c[n_ - 1] - 1 && c[n_ - 1] + 1 <= zLast_;
    }

    // The rows around the row at c over first .. last alone, for a sparse area.
    void LoadSpan(const int c[], int first, int last) {
        AppBox box;
        box.first[0] = first;
        box.last[0] = last;
        for (int i = 1; i < n_; i++) {
            box.first[i] = c[i] - 1;
            box.last[i] = c[i] + 1;
        }
        const size_t width = static_cast<size_t>(last - first + 1);
        span_.resize(width * rows.size());
        ReadFloat(spec_, box, span_.size(), span_.data(), raw_);
        // In the box, rows lie with dimension 1 fastest over the offsets -1, 0, +1, as rows has
        // them.
        for (size_t r = 0; r < rows.size(); r++)
            rows[r] = span_.data() + r * width;
        centre = rows[rows.size() / 2];
        haveRows_ = false;
    }

    // Fills rows (each pointing at the value at first) and centre.
    void Load(const int c[], int first, int last) {
        if (n_ == 1) {
            AppBox box;
            box.first[0] = first;
            box.last[0] = last;
            planes_[0].resize(last - first + 1);
            ReadFloat(spec_, box, last - first + 1, planes_[0].data(), raw_);
            rows[0] = centre = planes_[0].data();
            return;
        }
        if (window_)
            LoadWindow(c, first);
        else
            LoadRows(c, first, last);
    }

    // The window of planes loaded now; none without one.
    Loaded Window() const {
        Loaded w;
        if (!window_ || zFirst_ > zLast_)
            return w;
        w.data = buf_.data();
        w.n = n_;
        for (int i = 0; i < n_ - 1; i++) {
            w.lo[i] = lo_[i];
            w.hi[i] = hi_[i];
            w.stride[i] = stride_[i];
        }
        w.lo[n_ - 1] = zFirst_;
        w.hi[n_ - 1] = zLast_;
        w.stride[n_ - 1] = planeSize_;
        return w;
    }

    std::vector<const float *> rows;
    const float *centre = nullptr;

  private:
    static constexpr size_t ChunkValues = size_t(1) << 20;
    static constexpr size_t MaxChunkValues = size_t(3) << 21;
    // Spans with their neighbour rows at most this fraction of the bounding box make an area
    // sparse.
    static constexpr size_t SparseRatio = 4;

    void LoadWindow(const int c[], int first) {
        const int z = c[n_ - 1];
        if (!(zFirst_ <= z - 1 && z + 1 <= zLast_)) {
            const int newFirst = z - 1;
            int newLast = newFirst + chunk_ - 1;
            const int layerEnd = layer_ > 0 ? (newLast + 1) / layer_ * layer_ - 1 : -1;
            if (layerEnd >= z + 1)
                newLast = layerEnd;
            newLast = std::min(hi_[n_ - 1], newLast);
            buf_.resize(static_cast<size_t>(chunk_) * planeSize_);
            int readFrom = newFirst;
            if (zFirst_ <= zLast_ && zLast_ >= newFirst) {
                // Keep the planes the new window shares with the old one.
                std::copy(buf_.begin() + (newFirst - zFirst_) * planeSize_,
                          buf_.begin() + (zLast_ - zFirst_ + 1) * planeSize_, buf_.begin());
                readFrom = zLast_ + 1;
            }
            if (readFrom <= newLast) {
                AppBox box;
                for (int i = 0; i < n_ - 1; i++) {
                    box.first[i] = lo_[i];
                    box.last[i] = hi_[i];
                }
                box.first[n_ - 1] = readFrom;
                box.last[n_ - 1] = newLast;
                ReadFloat(spec_, box, AppBoxSize(n_, box),
                          buf_.data() + (readFrom - newFirst) * planeSize_, raw_);
            }
            zFirst_ = newFirst;
            zLast_ = newLast;
        }
        // Rows with dimension 1 fastest over the offsets -1, 0, +1 of dimensions 1 .. n - 1.
        int k[APP_MAX_DIM];
        std::fill(k, k + n_, -1);
        for (size_t r = 0; r < rows.size(); r++) {
            size_t off = static_cast<size_t>(c[n_ - 1] + k[n_ - 1] - zFirst_) * planeSize_ +
                         static_cast<size_t>(first - lo_[0]);
            for (int i = 1; i < n_ - 1; i++)
                off += static_cast<size_t>(c[i] + k[i] - lo_[i]) * stride_[i];
            rows[r] = buf_.data() + off;
            for (int i = 1; i < n_; i++) {
                if (++k[i] <= 1)
                    break;
                k[i] = -1;
            }
        }
        centre = rows[rows.size() / 2];
    }

    void LoadRows(const int c[], int first, int last) {
        const bool roll = haveRows_ && first == rowFirst_ && last == rowLast_ &&
                          c[1] == prev_[1] + 1 && std::equal(c + 2, c + n_, prev_ + 2);
        if (roll) {
            ReadPlane(c, c[1] + 1, first, last);
        } else {
            for (int k = -1; k <= 1; k++)
                ReadPlane(c, c[1] + k, first, last);
        }
        haveRows_ = true;
        rowFirst_ = first;
        rowLast_ = last;
        std::copy(c, c + n_, prev_);
        const size_t width = last - first + 1;
        int r = 0;
        for (int k = -1; k <= 1; k++) {
            const float *plane = planes_[(c[1] + k) % 3].data();
            for (int q = 0; q < planeRows_; q++)
                rows[r++] = plane + q * width;
        }
        centre = rows[planeRows_ + (planeRows_ - 1) / 2];
    }

    // Rows at dimension 1 = c1 and every offset of dimensions 2 .. n - 1.
    void ReadPlane(const int c[], int c1, int first, int last) {
        AppBox box;
        box.first[0] = first;
        box.last[0] = last;
        box.first[1] = box.last[1] = c1;
        for (int i = 2; i < n_; i++) {
            box.first[i] = c[i] - 1;
            box.last[i] = c[i] + 1;
        }
        std::vector<float> &plane = planes_[c1 % 3];
        size_t count = AppBoxSize(n_, box);
        plane.resize(count);
        ReadFloat(spec_, box, count, plane.data(), raw_);
    }

    const AppSpec *spec_;
    const int n_;
    std::vector<int32_t> &raw_;
    bool empty_ = false;
    int lo_[APP_MAX_DIM] = {}, hi_[APP_MAX_DIM] = {};
    size_t stride_[APP_MAX_DIM] = {};
    size_t planeSize_ = 0;
    int planeRows_ = 1;

    bool window_ = false;
    int chunk_ = 3;
    int layer_ = 0; // planes per layer of blocks the windows end on; 0: none
    int zFirst_ = 1, zLast_ = 0;
    BigVector<float> buf_;

    bool sparse_ = false;
    std::vector<float> span_;

    bool haveRows_ = false;
    int rowFirst_ = 1, rowLast_ = 0;
    int prev_[APP_MAX_DIM] = {};
    std::vector<float> planes_[3];
};
} // namespace

List<AppRegion> *RegListGet() {
    if (!RegList)
        RegList = ListOpen<AppRegion>();
    return RegList.get();
}

void AppSegmentSetWindow(size_t values) {
    WindowValues = values > 0 ? values : DefaultWindowValues;
}

void AppSegmentSetSparse(int mode) { SparseMode = mode; }

int AppSegment(AppSpec *spec, const AppMask *area, const AppMask *excluded, const AppNoise *noise,
               float level, float maxLevel, const int minSize[]) {
    if (spec == nullptr || area == nullptr || spec->dim < 1 || spec->dim > APP_MAX_DIM)
        return 0;
    const int n = spec->dim;
    for (int i = 0; i < n; i++)
        if (spec->sizes[i] < 1)
            return 0;
    // A negative level asks for negative peaks: the spectrum is read negated until the end.
    struct SignSwitch {
        AppSpec *spec;
        ~SignSwitch() { AppSetSpectrumSign(spec, 1); }
    } sign{spec};
    if (level < 0)
        AppSetSpectrumSign(spec, -1);
    level = std::fabs(level);

    auto known = HashOpen<KnownMax>(KnownMaxBuckets, KnownMaxHash, KnownMaxCompare);
    Grow growing(spec, area, excluded, noise, level, n);
    std::vector<int32_t> raw;
    List<AppRegion> *regList = RegListGet();
    int made = 0;

    int c[APP_MAX_DIM] = {};
    for (int i = 1; i < n; i++) {
        if (spec->sizes[i] < 3)
            return 0; // every row lies on an outer face
        c[i] = 1;
    }
    NeighbourRows around(spec, area, raw);
    if (around.Empty())
        return 0;
    const int nRows = static_cast<int>(around.rows.size());

    // The seeds of a row at c, read from base on, within base + from .. base + to: points
    // that no neighbour exceeds and that reach the maximum level. first .. last is the row's
    // range in the area.
    struct Row {
        int c[APP_MAX_DIM];
        int base, from, to, first, last;
        std::vector<const float *> rows;
        std::vector<int> seeds; // offsets from base
    };
    auto findSeeds = [&](Row &row) {
        const float *const *rows = row.rows.data();
        const float *mid = rows[nRows / 2];
        int p[APP_MAX_DIM] = {};
        std::copy(row.c, row.c + n, p);
        row.seeds.clear();
        // No point of the row needs less than this (none with a negative maximum level).
        const float floor = maxLevel >= 0
                                ? maxLevel * AppNoiseGetRowBound(noise, p, row.first, row.last)
                                : -FLT_MAX;
        uint8_t flags[FlagRun];
        for (int from = row.from; from <= row.to; from += FlagRun) {
            const int count = std::min(FlagRun, row.to - from + 1);
            CandidateFlags(mid, floor, from, count, flags);
            std::fill(flags + count, flags + (count + 7) / 8 * 8, uint8_t(0));
            for (int k = 0; k < count; k += 8) {
                uint64_t word;
                std::memcpy(&word, flags + k, sizeof(word));
                for (; word != 0; word &= word - 1) {
                    const int o = from + k + FirstFlag(word);
                    // The level first: few points that pass the row's bound reach it, and
                    // the neighbour rows lie in other planes, far away in memory.
                    const float v = mid[o];
                    p[0] = row.base + o;
                    if (!(v >= maxLevel * AppNoiseGetMagnitude(noise, p)))
                        continue;
                    bool isMax = true;
                    for (int r = 0; r < nRows && isMax; r++)
                        isMax = rows[r][o - 1] <= v && rows[r][o] <= v && rows[r][o + 1] <= v;
                    if (isMax)
                        row.seeds.push_back(o);
                }
            }
        }
    };
    // Grows a region from every seed not excluded and not a maximum of a region made already,
    // in the order of the rows and along each row.
    auto grow = [&](const Row &row) {
        int p[APP_MAX_DIM] = {};
        std::copy(row.c, row.c + n, p);
        for (int o : row.seeds) {
            p[0] = row.base + o;
            if (AppMaskIsInside(excluded, p))
                continue;
            KnownMax key{n, {}};
            std::copy(p, p + n, key.coord);
            if (HashSearch(known.get(), key) != nullptr)
                continue;

            growing.Start(p);
            SegFill(n, p, GrowCheck, GrowAdd, &growing);
            AppRegion reg;
            if (!MakeRegion(growing, minSize, maxLevel, &reg, raw))
                continue;
            for (const AppMax &m : reg.maxima) {
                KnownMax mk{n, {}};
                std::copy(m.coord, m.coord + n, mk.coord);
                HashInsert(known.get(), mk, 1);
            }
            ListInsertLast(regList, std::move(reg));
            made++;
        }
    };
    // Rows whose neighbour rows stay loaded together are searched for seeds on several
    // threads (they only read the loaded values and the noise); the regions then grow here one
    // seed after the other, as if row after row had been searched and grown.
    std::vector<Row> batch;
    std::vector<size_t> order;
    size_t batchSize = 0, batchValues = 0;
    const size_t cores = static_cast<size_t>(AppGetThreads());
    auto flush = [&] {
        const size_t threads = batchValues < ThreadValues ? 1 : std::min(cores, batchSize);
        // Searched by dimension 1 first: the rows of one dimension-1 coordinate share the noise
        // values that bound theirs along dimension 2, which then stay in the processor's cache.
        // Each row's seeds are its own, so the order changes nothing found.
        order.resize(batchSize);
        for (size_t k = 0; k < batchSize; k++)
            order[k] = k;
        if (n >= 3)
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return batch[a].c[1] < batch[b].c[1]; });
        if (threads <= 1) {
            for (size_t k : order)
                findSeeds(batch[k]);
        } else {
            auto part = [&](size_t t) {
                const size_t end = batchSize * (t + 1) / threads;
                for (size_t k = batchSize * t / threads; k < end; k++)
                    findSeeds(batch[order[k]]);
            };
            std::vector<std::thread> workers;
            for (size_t t = 1; t < threads; t++)
                workers.emplace_back(part, t);
            part(0);
            for (std::thread &w : workers)
                w.join();
        }
        const Loaded window = around.Window();
        growing.loaded = &window;
        for (size_t k = 0; k < batchSize; k++)
            grow(batch[k]);
        growing.loaded = nullptr;
        batchSize = 0;
        batchValues = 0;
    };
    auto add = [&](const int c[], int base, int from, int to, int first, int last) {
        if (batch.size() <= batchSize)
            batch.emplace_back();
        Row &row = batch[batchSize++];
        std::copy(c, c + n, row.c);
        row.base = base;
        row.from = from;
        row.to = to;
        row.first = first;
        row.last = last;
        row.rows = around.rows;
        batchValues += static_cast<size_t>(to - from + 1);
    };

    for (;;) {
        int first, last;
        AppMaskGetRange(area, c, &first, &last);
        first = std::max(first, 0);
        last = std::min(last, spec->sizes[0] - 1);
        if (last - first >= 2) {
            if (around.Sparse()) {
                // A seed outside the area's spans grows nothing (the fill rejects it at once),
                // so only the spans are scanned: the same regions in the same order.
                for (const AppMaskSpan &span : area->rows[AreaRow(area, c)]) {
                    const int from = std::max(span.first, first + 1);
                    const int to = std::min(span.last, last - 1);
                    if (from > to)
                        continue;
                    const int base = from - 1;
                    around.LoadSpan(c, base, to + 1);
                    add(c, base, 1, to - base, first, last);
                    flush();
                }
            } else {
                if (!around.KeepsRows(c))
                    flush();
                around.Load(c, first, last);
                add(c, first, 1, last - first - 1, first, last);
            }
        }

        int i = 1;
        for (; i < n; i++) {
            if (c[i] < spec->sizes[i] - 2) {
                c[i]++;
                break;
            }
            c[i] = 1;
        }
        if (i >= n)
            break;
    }
    flush();
    return made;
}

void AppRegionApply(const AppSpec *spec, AppRegionFunc fn, void *data) {
    ListApply(RegListGet(), [&](AppRegion *reg) {
        if (reg->spec == spec)
            fn(reg, data);
    });
}

void AppRegionRemove(AppRegion *region) { ListRemove(RegListGet(), region); }

std::unique_ptr<AppRegion> AppRegionNew(const AppRegion *region) {
    auto copy = std::make_unique<AppRegion>();
    copy->dim = region->dim;
    copy->box = region->box;
    copy->range = region->range;
    copy->valueType = region->valueType;
    copy->values = region->values;
    copy->members = region->members;
    copy->lowThreshold = region->lowThreshold;
    copy->maximum = region->maximum;
    copy->noiseCeiling = region->noiseCeiling;
    copy->count = region->count;
    copy->level = region->noiseCeiling;
    copy->maxLevel = region->noiseCeiling;
    return copy;
}

void AppRegionDestroy(std::unique_ptr<AppRegion> region) { region.reset(); }

long AppRegionIndex(const AppRegion *region, const int p[]) {
    size_t idx = 0, stride = 1;
    for (int i = 0; i < region->dim; i++) {
        if (p[i] < region->box.first[i] || p[i] > region->box.last[i])
            return -1;
        idx += static_cast<size_t>(p[i] - region->box.first[i]) * stride;
        stride *= region->box.last[i] - region->box.first[i] + 1;
    }
    return static_cast<long>(idx);
}

int AppRegionIsInside(const AppRegion *region, const int p[]) {
    const long idx = AppRegionIndex(region, p);
    return idx >= 0 && static_cast<size_t>(idx) < region->members.size() ? region->members[idx] : 0;
}

std::vector<float> RegionGetNoise(const AppRegion *region) {
    if (region->noise == nullptr)
        return std::vector<float>(region->members.size(), region->noiseCeiling);
    std::vector<float> result(region->members.size(), 0.0f);
    const int n = region->dim;
    int p[APP_MAX_DIM] = {};
    std::copy(region->box.first, region->box.first + n, p);
    for (size_t k = 0; k < result.size(); k++) {
        if (region->members[k])
            result[k] = AppNoiseGetMagnitude(region->noise, p);
        for (int i = 0; i < n; i++) {
            if (p[i] < region->box.last[i]) {
                p[i]++;
                break;
            }
            p[i] = region->box.first[i];
        }
    }
    return result;
}

const float *ConvGetRegionFloat(const AppRegion *region) { return region->values.data(); }

void AppMaxUpdate(AppRegion *region) {
    region->maximum = -FLT_MAX;
    region->maxima.clear();
    const int n = region->dim;
    int len[APP_MAX_DIM];
    size_t stride[APP_MAX_DIM];
    BoxStrides(n, region->box, len, stride);
    for (int i = 0; i < n; i++)
        if (len[i] < 3)
            return;
    if (region->values.size() != AppBoxSize(n, region->box) ||
        region->members.size() != region->values.size())
        return;
    const std::vector<ptrdiff_t> offs = NeighbourOffsets(n, stride);
    const float *v = ConvGetRegionFloat(region);

    int rel[APP_MAX_DIM] = {};
    std::fill(rel, rel + n, 1);
    for (;;) {
        size_t idx = 0;
        for (int i = 0; i < n; i++)
            idx += rel[i] * stride[i];
        const float val = v[idx];
        bool isMax = region->members[idx] != 0;
        for (size_t k = 0; k < offs.size() && isMax; k++)
            isMax = !(v[idx + offs[k]] > val);
        if (isMax) {
            AppMax m;
            for (int i = 0; i < n; i++)
                m.coord[i] = region->box.first[i] + rel[i];
            if (region->noise != nullptr) {
                m.noise = AppNoiseGetMagnitude(region->noise, m.coord);
                isMax = val >= region->maxLevel * m.noise;
            } else {
                m.noise = region->noiseCeiling;
                isMax = val >= region->maxLevel;
            }
            if (isMax) {
                m.value = val;
                region->maxima.push_back(m);
                region->maximum = std::max(region->maximum, val);
            }
        }
        int i = 0;
        for (; i < n; i++) {
            if (rel[i] < len[i] - 2) {
                rel[i]++;
                break;
            }
            rel[i] = 1;
        }
        if (i >= n)
            break;
    }
    RegionSortMax(region);
}

void RegionSortMax(AppRegion *region) {
    std::stable_sort(region->maxima.begin(), region->maxima.end(), ByDecreasingValue);
}

void AppMaxApply(AppRegion *region, AppMaxFunc fn, void *data) {
    for (AppMax &m : region->maxima)
        fn(&m, data);
}

void AppRegionPushState(AppRegion *region, int flags) {
    AppRegionState state;
    state.flags = flags;
    if (flags & APP_STATE_VALUES)
        state.values = region->values;
    if (flags & APP_STATE_MEMBERS) {
        state.members = region->members;
        state.range = region->range;
    }
    // The maximum belongs with the maxima it is taken from.
    if (flags & APP_STATE_MAXIMA) {
        state.maxima = region->maxima;
        state.maximum = region->maximum;
    }
    region->states.push_back(std::move(state));
}

void AppRegionPopState(AppRegion *region) {
    if (region->states.empty())
        return;
    AppRegionState &state = region->states.back();
    // Copied back in place, so that whoever holds the arrays keeps valid pointers.
    if (state.flags & APP_STATE_VALUES && state.values.size() == region->values.size())
        std::copy(state.values.begin(), state.values.end(), region->values.begin());
    if (state.flags & APP_STATE_MEMBERS && state.members.size() == region->members.size()) {
        std::copy(state.members.begin(), state.members.end(), region->members.begin());
        region->range = state.range;
    }
    if (state.flags & APP_STATE_MAXIMA) {
        region->maxima = std::move(state.maxima);
        region->maximum = state.maximum;
    }
    region->states.pop_back();
}

void AppRegionSubsegment(AppRegion *region, float level, const int p[]) {
    const int n = region->dim;
    if (n < 1 || region->members.size() != region->values.size())
        return;
    SubFill s{region, region->members, ConvGetRegionFloat(region), level, {}, {}};
    BoxStrides(n, region->box, s.len, s.stride);
    std::fill(region->members.begin(), region->members.end(), 0);
    for (int i = 0; i < n; i++) {
        region->range.first[i] = p[i] + 1;
        region->range.last[i] = p[i] - 1;
    }
    SegFill(n, p, SubCheck, SubAdd, &s);
}
