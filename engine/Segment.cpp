#include "engine/Segment.h"

#include "lib/Hash.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace {
std::unique_ptr<List<AppRegion>> RegList;

constexpr int KnownMaxBuckets = 9029;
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

// State of one AppSegment call while a region grows. The members live in an allocation box that
// grows by doubling around the region's box, so that growing row by row stays linear.
struct Grow {
    Grow(AppSpec *s, const AppMask *a, const AppMask *x, const AppNoise *nz, float l, int dim)
        : spec(s), area(a), excluded(x), noise(nz), level(l), n(dim) {}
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
    std::vector<int32_t> raw;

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
        int p[APP_MAX_DIM];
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
    if (!AppMaskIsInside(g->area, p))
        return 0;
    bool strictlyInside = true;
    for (int i = 0; i < g->n; i++)
        if (p[i] <= g->box.first[i] || p[i] >= g->box.last[i])
            strictlyInside = false;
    if (strictlyInside && g->flags[g->Index(p)])
        return 0;
    if (AppMaskIsInside(g->excluded, p))
        return 0;
    if (!g->valid) {
        AppMaskGetRange(g->area, p, &g->rangeFirst, &g->rangeLast);
        g->cacheFirst = 0;
        g->cacheLast = -1;
        g->valid = true;
    }
    if (p[0] < g->cacheFirst || p[0] > g->cacheLast) {
        AppBox box;
        for (int i = 1; i < g->n; i++)
            box.first[i] = box.last[i] = p[i];
        box.first[0] = std::max(g->rangeFirst, p[0] - CacheHalf);
        box.last[0] = std::min(g->rangeLast, p[0] + CacheHalf);
        ReadFloat(g->spec, box, box.last[0] - box.first[0] + 1, g->cache, g->raw);
        g->cacheFirst = box.first[0];
        g->cacheLast = box.last[0];
    }
    float v = g->cache[p[0] - g->cacheFirst];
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

// Values of the region's box; points of the margin outside the spectrum read 0.
void ReadRegionValues(const AppSpec *spec, AppRegion *reg, std::vector<int32_t> &raw) {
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
    if (whole) {
        ReadFloat(spec, reg->box, reg->count, reg->values.data(), raw);
        return;
    }
    size_t count = AppBoxSize(n, inside);
    std::vector<float> part(count);
    ReadFloat(spec, inside, count, part.data(), raw);
    int len[APP_MAX_DIM];
    size_t stride[APP_MAX_DIM];
    BoxStrides(n, reg->box, len, stride);
    int p[APP_MAX_DIM];
    std::copy(inside.first, inside.first + n, p);
    const int run = inside.last[0] - inside.first[0] + 1;
    for (size_t from = 0; from < count; from += run) {
        size_t to = 0;
        for (int i = 0; i < n; i++)
            to += static_cast<size_t>(p[i] - reg->box.first[i]) * stride[i];
        std::copy_n(part.begin() + from, run, reg->values.begin() + to);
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
    int p[APP_MAX_DIM];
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
    ReadRegionValues(g.spec, reg, raw);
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

bool ByDecreasingValue(const AppMax &a, const AppMax &b) { return a.value > b.value; }

struct SubFill {
    AppRegion *reg;
    std::vector<int> old;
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
} // namespace

List<AppRegion> *RegListGet() {
    if (!RegList)
        RegList = ListOpen<AppRegion>();
    return RegList.get();
}

int AppSegment(AppSpec *spec, const AppMask *area, const AppMask *excluded, const AppNoise *noise,
               float level, float maxLevel, const int minSize[]) {
    if (spec == nullptr || area == nullptr || spec->dim < 1 || spec->dim > APP_MAX_DIM)
        return 0;
    const int n = spec->dim;
    for (int i = 0; i < n; i++)
        if (spec->sizes[i] < 1)
            return 0;
    if (level < 0)
        AppSetSpectrumSign(spec, -1);
    level = std::fabs(level);

    auto known = HashOpen<KnownMax>(KnownMaxBuckets, KnownMaxHash, KnownMaxCompare);
    Grow grow(spec, area, excluded, noise, level, n);
    std::vector<int32_t> raw;
    List<AppRegion> *regList = RegListGet();
    int made = 0;

    // The 3^(n-1) rows around the current one, kept as three planes along dimension 1 so that
    // moving on by one row along dimension 1 reads one plane.
    int planeRows = 1;
    for (int i = 2; i < n; i++)
        planeRows *= 3;
    const int centre = (planeRows - 1) / 2; // all offsets 0
    std::vector<float> planes[3];
    int planeFirst = 1, planeLast = 0;
    int prev[APP_MAX_DIM] = {};
    bool havePlanes = false;
    auto readPlane = [&](const int c[], int c1, int first, int last) {
        AppBox box;
        box.first[0] = first;
        box.last[0] = last;
        if (n >= 2)
            box.first[1] = box.last[1] = c1;
        for (int i = 2; i < n; i++) {
            box.first[i] = c[i] - 1;
            box.last[i] = c[i] + 1;
        }
        std::vector<float> &plane = planes[n >= 2 ? c1 % 3 : 0];
        size_t count = AppBoxSize(n, box);
        plane.resize(count);
        ReadFloat(spec, box, count, plane.data(), raw);
    };

    int c[APP_MAX_DIM] = {};
    for (int i = 1; i < n; i++) {
        if (spec->sizes[i] < 3) {
            AppSetSpectrumSign(spec, 1);
            return 0; // every row lies on an outer face
        }
        c[i] = 1;
    }
    std::vector<const float *> rows(3 * planeRows);
    for (;;) {
        int first, last;
        AppMaskGetRange(area, c, &first, &last);
        first = std::max(first, 0);
        last = std::min(last, spec->sizes[0] - 1);
        if (last - first >= 2) {
            bool roll = n >= 2 && havePlanes && first == planeFirst && last == planeLast &&
                        c[1] == prev[1] + 1 && std::equal(c + 2, c + n, prev + 2);
            if (roll) {
                readPlane(c, c[1] + 1, first, last);
            } else if (n >= 2) {
                for (int k = -1; k <= 1; k++)
                    readPlane(c, c[1] + k, first, last);
            } else {
                readPlane(c, 0, first, last);
            }
            havePlanes = true;
            planeFirst = first;
            planeLast = last;
            std::copy(c, c + n, prev);

            const int width = last - first + 1;
            int nRows = 0;
            for (int k = -1; k <= (n >= 2 ? 1 : -1); k++) {
                const float *plane = planes[n >= 2 ? (c[1] + k) % 3 : 0].data();
                for (int r = 0; r < planeRows; r++)
                    rows[nRows++] = plane + static_cast<size_t>(r) * width;
            }
            const float *mid = n >= 2 ? rows[planeRows + centre] : rows[0];

            int p[APP_MAX_DIM];
            std::copy(c, c + n, p);
            for (int x = first + 1; x <= last - 1; x++) {
                const int o = x - first;
                const float v = mid[o];
                // The cheap tests first: the neighbours along the row, then the threshold.
                if (mid[o - 1] > v || mid[o + 1] > v)
                    continue;
                p[0] = x;
                if (!(v >= maxLevel * AppNoiseGetMagnitude(noise, p)))
                    continue;
                bool isMax = true;
                for (int r = 0; r < nRows && isMax; r++)
                    isMax = rows[r][o - 1] <= v && rows[r][o] <= v && rows[r][o + 1] <= v;
                if (!isMax || AppMaskIsInside(excluded, p))
                    continue;
                KnownMax key{n, {}};
                std::copy(p, p + n, key.coord);
                if (HashSearch(known.get(), key) != nullptr)
                    continue;

                grow.Start(p);
                SegFill(n, p, GrowCheck, GrowAdd, &grow);
                AppRegion reg;
                if (!MakeRegion(grow, minSize, maxLevel, &reg, raw))
                    continue;
                for (const AppMax &m : reg.maxima) {
                    KnownMax mk{n, {}};
                    std::copy(m.coord, m.coord + n, mk.coord);
                    HashInsert(known.get(), mk, 1);
                }
                ListInsertLast(regList, std::move(reg));
                made++;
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
    AppSetSpectrumSign(spec, 1);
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

int AppRegionIsInside(const AppRegion *region, const int p[]) {
    size_t idx = 0, stride = 1;
    for (int i = 0; i < region->dim; i++) {
        if (p[i] < region->box.first[i] || p[i] > region->box.last[i])
            return 0;
        idx += static_cast<size_t>(p[i] - region->box.first[i]) * stride;
        stride *= region->box.last[i] - region->box.first[i] + 1;
    }
    return idx < region->members.size() ? region->members[idx] : 0;
}

std::vector<float> RegionGetNoise(const AppRegion *region) {
    if (region->noise == nullptr)
        return std::vector<float>(region->members.size(), region->noiseCeiling);
    std::vector<float> result(region->members.size(), 0.0f);
    const int n = region->dim;
    int p[APP_MAX_DIM];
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

    int rel[APP_MAX_DIM];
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
