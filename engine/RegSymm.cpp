#include "engine/RegSymm.h"

#include "engine/Interpol.h"
#include "engine/Powell.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The region's box and its member range, clipped to the box.
struct Frame {
    int n = 0;
    int len[APP_MAX_DIM] = {};
    size_t stride[APP_MAX_DIM] = {};
    int first[APP_MAX_DIM] = {}; // member range, relative to the box
    int rlen[APP_MAX_DIM] = {};
    size_t rcount = 0; // points of the member range
    bool ok = false;   // arrays cover the box and the member range is not empty
};

Frame frameOf(const AppRegion *region) {
    Frame f;
    f.n = region->dim;
    if (f.n < 1 || f.n > APP_MAX_DIM)
        return f;
    size_t count = 1;
    for (int i = 0; i < f.n; i++) {
        f.len[i] = region->box.last[i] - region->box.first[i] + 1;
        if (f.len[i] < 1)
            return f;
        f.stride[i] = count;
        count *= static_cast<size_t>(f.len[i]);
    }
    if (region->values.size() < count || region->members.size() < count)
        return f;
    f.rcount = 1;
    for (int i = 0; i < f.n; i++) {
        f.first[i] = std::max(region->range.first[i], 0);
        const int last = std::min(region->range.last[i], f.len[i] - 1);
        f.rlen[i] = last - f.first[i] + 1;
        if (f.rlen[i] < 1) {
            f.rcount = 0;
            return f;
        }
        f.rcount *= static_cast<size_t>(f.rlen[i]);
    }
    f.ok = true;
    return f;
}

// Advances c over a grid of the given lengths, dimension 0 fastest, leaving dimension skip
// alone; false after the last point.
bool nextCoord(int n, const int len[], int c[], int skip = -1) {
    for (int i = 0; i < n; i++) {
        if (i == skip)
            continue;
        if (++c[i] < len[i])
            return true;
        c[i] = 0;
    }
    return false;
}

// The passes of earlier mirrorings about other centres, for a search that tries many centres
// over the same values: pass d depends only on the values and the centre's coordinates 0 .. d,
// so a centre that agrees with the last one in its first coordinates starts from the kept pass.
// The splines of the first pass depend only on the values and are kept too.
struct MirrorPasses {
    int done = 0;
    float key[APP_MAX_DIM] = {};
    std::vector<float> values[APP_MAX_DIM];
    std::vector<int> flags[APP_MAX_DIM];
    std::vector<float> firstY2;
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Mirrors the member range (with a margin of two points for the spline) about c, relative to
// the box, in every enabled dimension in turn; each point keeps the smaller of its value and
// the mirror value, and loses its flag when that falls below the lowest threshold. values and
// flags receive the member range, dimension 0 fastest. passes (all dimensions enabled only)
// keeps passes between calls.
void symmetrize(const AppRegion *region, const Frame &fr, const float c[], const int enable[],
                std::vector<float> &values, std::vector<int> &flags,
                MirrorPasses *passes = nullptr) {
    values.clear();
    flags.clear();
    if (!fr.ok)
        return;
    if (enable != nullptr)
        passes = nullptr;
    const int n = fr.n;
    int lo[APP_MAX_DIM], wlen[APP_MAX_DIM];
    size_t wstride[APP_MAX_DIM];
    size_t wcount = 1;
    for (int i = 0; i < n; i++) {
        lo[i] = std::max(fr.first[i] - 2, 0);
        const int hi = std::min(fr.first[i] + fr.rlen[i] - 1 + 2, fr.len[i] - 1);
        wlen[i] = hi - lo[i] + 1;
        wstride[i] = wcount;
        wcount *= static_cast<size_t>(wlen[i]);
    }
    // Scratch kept between calls: the searches call this many times on small windows.
    struct Scratch {
        std::vector<float> wv, next, ys, y2, u, pivots, coefs;
        std::vector<int> wf;
    };
    thread_local Scratch sc;
    std::vector<float> &wv = sc.wv, &next = sc.next;
    std::vector<int> &wf = sc.wf;
    int start = 0;
    if (passes != nullptr) {
        while (start < passes->done && sameBits(c[start], passes->key[start]))
            start++;
        passes->done = start;
    }
    int p[APP_MAX_DIM] = {};
    if (start > 0) {
        wv = passes->values[start - 1];
        wf = passes->flags[start - 1];
    } else {
        wv.resize(wcount);
        wf.resize(wcount);
        const float *src = ConvGetRegionFloat(region);
        size_t k = 0;
        do {
            size_t idx = 0;
            for (int i = 0; i < n; i++)
                idx += static_cast<size_t>(lo[i] + p[i]) * fr.stride[i];
            wv[k] = src[idx];
            wf[k] = region->members[idx] != 0;
            k++;
        } while (nextCoord(n, wlen, p));
    }
    next.resize(wcount);

    const float low = region->lowThreshold;
    for (int d = start; d < n; d++) {
        if (enable != nullptr && enable[d] == 0)
            continue;
        const int L = wlen[d];
        sc.ys.resize(L);
        sc.y2.resize(L);
        sc.u.resize(L);
        sc.pivots.resize(L);
        sc.coefs.resize(L);
        float *ys = sc.ys.data();
        InterpolSplinePivotsUnit(L, sc.pivots.data(), sc.coefs.data());
        // The abscissae are the points lo[d] .. lo[d] + L - 1.
        const float x0 = static_cast<float>(lo[d]);
        const float xEnd = static_cast<float>(lo[d] + L - 1);
        const float m0 = 2.0f * c[d];
        const bool keepY2 = passes != nullptr && d == 0;
        const bool haveY2 = keepY2 && passes->firstY2.size() == wcount;
        if (keepY2 && !haveY2)
            passes->firstY2.resize(wcount);
        // Only what the result needs: the member range in the dimensions mirrored already and
        // along d, whole lines along d, the window in the dimensions still to come.
        int beg[APP_MAX_DIM] = {}, end[APP_MAX_DIM] = {};
        for (int i = 0; i < n; i++) {
            beg[i] = i < d ? fr.first[i] - lo[i] : 0;
            end[i] = i < d ? beg[i] + fr.rlen[i] : wlen[i];
        }
        const int xb = fr.first[d] - lo[d], xe = xb + fr.rlen[d];
        size_t line = 0;
        std::copy(beg, beg + n, p);
        p[d] = 0;
        for (;;) {
            size_t base = 0;
            for (int i = 0; i < n; i++)
                if (i != d)
                    base += static_cast<size_t>(p[i]) * wstride[i];
            for (int x = 0; x < L; x++)
                ys[x] = wv[base + x * wstride[d]];
            float *y2 = keepY2 ? passes->firstY2.data() + line * L : sc.y2.data();
            if (L >= 2 && !haveY2)
                InterpolSplineCalcUnit(ys, L, sc.pivots.data(), sc.coefs.data(), sc.u.data(), y2);
            for (int x = xb; x < xe; x++) {
                const float m = m0 - static_cast<float>(lo[d] + x);
                float mv = 0.0f;
                if (m >= x0 && m <= xEnd)
                    mv = L >= 2 ? InterpolSplineValUnit(x0, ys, y2, L, m) : ys[0];
                const size_t idx = base + x * wstride[d];
                if (mv < ys[x]) {
                    next[idx] = mv;
                    if (mv < low)
                        wf[idx] = 0;
                } else {
                    next[idx] = ys[x];
                }
            }
            line++;
            int i = 0;
            for (; i < n; i++) {
                if (i == d)
                    continue;
                if (++p[i] < end[i])
                    break;
                p[i] = beg[i];
            }
            if (i == n)
                break;
        }
        wv.swap(next);
        if (passes != nullptr) {
            passes->key[d] = c[d];
            passes->values[d] = wv;
            passes->flags[d] = wf;
            passes->done = d + 1;
        }
    }

    values.resize(fr.rcount);
    flags.resize(fr.rcount);
    std::fill(p, p + n, 0);
    size_t k = 0;
    do {
        size_t idx = 0;
        for (int i = 0; i < n; i++)
            idx += static_cast<size_t>(fr.first[i] - lo[i] + p[i]) * wstride[i];
        values[k] = wv[idx];
        flags[k] = wf[idx];
        k++;
    } while (nextCoord(n, fr.rlen, p));
}

// Values and member flags of the member range, dimension 0 fastest.
void gatherRange(const AppRegion *region, const Frame &fr, std::vector<float> &values,
                 std::vector<int> &flags) {
    values.resize(fr.rcount);
    flags.resize(fr.rcount);
    if (!fr.ok)
        return;
    const float *src = ConvGetRegionFloat(region);
    int p[APP_MAX_DIM] = {};
    size_t k = 0;
    do {
        size_t idx = 0;
        for (int i = 0; i < fr.n; i++)
            idx += static_cast<size_t>(fr.first[i] + p[i]) * fr.stride[i];
        values[k] = src[idx];
        flags[k] = region->members[idx] != 0;
        k++;
    } while (nextCoord(fr.n, fr.rlen, p));
}

struct SymmContext {
    const AppRegion *region;
    Frame fr;
    std::vector<float> values; // member range before mirroring
    std::vector<int> members;
    float lower[APP_MAX_DIM];
    float upper[APP_MAX_DIM];
    float splitDiff;
    float noise;
    float top; // largest member value, from 0
    std::vector<float> mirrored;
    std::vector<int> mirrorFlags;
    std::vector<float> diff;
    MirrorPasses passes;
};

// Asymmetry of the member range about c (relative to the box): the jumps of value minus mirror
// value between neighbouring members and at the edges, per unit of peak height, plus a penalty
// for losing height to the mirror and for leaving the bounds.
float getSymm(const float *c, int n, void *data) {
    auto &ctx = *static_cast<SymmContext *>(data);
    const Frame &fr = ctx.fr;
    symmetrize(ctx.region, fr, c, nullptr, ctx.mirrored, ctx.mirrorFlags, &ctx.passes);
    double f = 0.0;
    ctx.diff.resize(fr.rcount);
    for (size_t k = 0; k < fr.rcount; k++) {
        ctx.diff[k] = ctx.values[k] - ctx.mirrored[k];
        if (ctx.members[k])
            f = std::max(f, static_cast<double>(ctx.mirrored[k]));
    }
    size_t rstride[APP_MAX_DIM];
    size_t s = 1;
    for (int i = 0; i < n; i++) {
        rstride[i] = s;
        s *= static_cast<size_t>(fr.rlen[i]);
    }
    double sum = 0.0;
    int p[APP_MAX_DIM] = {};
    size_t k = 0;
    do {
        if (ctx.members[k]) {
            const double d = ctx.diff[k];
            for (int i = 0; i < n; i++) {
                if (p[i] > 0 && ctx.members[k - rstride[i]])
                    sum += std::fabs(d - ctx.diff[k - rstride[i]]);
                else
                    sum += std::fabs(d);
                if (!(p[i] + 1 < fr.rlen[i] && ctx.members[k + rstride[i]]))
                    sum += std::fabs(d);
            }
        }
        k++;
    } while (nextCoord(n, fr.rlen, p));

    const double e = ctx.top;
    // Without noise and split difference there is no scale for the lost height: no penalty.
    const double scale = ctx.noise + static_cast<double>(ctx.splitDiff) * e;
    const double l = scale > 0.0 ? std::max(1.5 * (e - f) / scale, 0.0) : 0.0;
    double result = (e > 0.0 ? sum / e : sum) + l * l * l * l;
    for (int i = 0; i < n; i++) {
        if (c[i] < ctx.lower[i])
            result += std::pow(10.0 * (ctx.lower[i] - c[i]), 4);
        else if (c[i] > ctx.upper[i])
            result += std::pow(10.0 * (c[i] - ctx.upper[i]), 4);
    }
    return static_cast<float>(result);
}

} // namespace

void AppBestSymmetry(AppRegion *region, const int start[], const float widths[], float splitDiff,
                     float noise, float centre[]) {
    const int n = region->dim;
    for (int i = 0; i < n && i < APP_MAX_DIM; i++)
        centre[i] = static_cast<float>(start[i]);
    SymmContext ctx{region, frameOf(region), {}, {}, {}, {}, splitDiff, noise, 0.0f, {}, {}, {},
                    {}};
    if (!ctx.fr.ok)
        return;
    gatherRange(region, ctx.fr, ctx.values, ctx.members);
    for (size_t k = 0; k < ctx.values.size(); k++)
        if (ctx.members[k])
            ctx.top = std::max(ctx.top, ctx.values[k]);

    float c[APP_MAX_DIM];
    for (int i = 0; i < n; i++) {
        const float s = static_cast<float>(start[i] - region->box.first[i]);
        const float rmin = static_cast<float>(region->range.first[i]);
        const float rmax = static_cast<float>(region->range.last[i]);
        c[i] = s;
        if (widths == nullptr) {
            ctx.lower[i] = rmin;
            ctx.upper[i] = rmax;
        } else {
            ctx.lower[i] = std::max(s - widths[i] / 2.0f, rmin);
            ctx.upper[i] = std::min(s + widths[i] / 2.0f, rmax);
        }
    }
    if (widths != nullptr)
        for (int d = 0; d < n; d++) {
            // No integer candidate (an empty interval) leaves the start coordinate.
            float best = FLT_MAX;
            float bestJ = c[d];
            const int jlo = static_cast<int>(ctx.lower[d] + 0.99f);
            const int jhi = static_cast<int>(ctx.upper[d]);
            for (int j = jlo; j <= jhi; j++) {
                c[d] = static_cast<float>(j);
                const float t = getSymm(c, n, &ctx);
                if (t < best) {
                    best = t;
                    bestJ = c[d];
                }
            }
            c[d] = bestJ;
        }
    PowellMin(getSymm, c, n, &ctx, 0.01f);
    for (int i = 0; i < n; i++)
        centre[i] = c[i] + static_cast<float>(region->box.first[i]);
}

void AppCalcSymmetry(AppRegion *region, const float centre[], float asymmetry[]) {
    const int n = region->dim;
    for (int i = 0; i < n && i < APP_MAX_DIM; i++)
        asymmetry[i] = 0.0f;
    const Frame fr = frameOf(region);
    if (!fr.ok)
        return;
    std::vector<float> values, mirrored;
    std::vector<int> members, flags;
    gatherRange(region, fr, values, members);
    float c[APP_MAX_DIM];
    for (int i = 0; i < n; i++)
        c[i] = centre[i] - static_cast<float>(region->box.first[i]);
    for (int d = 0; d < n; d++) {
        int enable[APP_MAX_DIM] = {};
        enable[d] = 1;
        symmetrize(region, fr, c, enable, mirrored, flags);
        float worst = 0.0f;
        for (size_t k = 0; k < values.size(); k++)
            if (members[k])
                worst = std::max(worst, values[k] - mirrored[k]);
        asymmetry[d] = worst;
    }
}

namespace {

struct RefillData {
    AppRegion *region;
    const Frame *fr;
    const std::vector<int> *flags; // mirror flags over the former member range
    int first[APP_MAX_DIM];        // former member range
    int last[APP_MAX_DIM];
};

int fillCheck(const int p[], int, void *data) {
    auto &f = *static_cast<RefillData *>(data);
    const Frame &fr = *f.fr;
    size_t idx = 0, ridx = 0, rs = 1;
    for (int i = 0; i < fr.n; i++) {
        if (p[i] < f.first[i] || p[i] > f.last[i])
            return 0;
        idx += static_cast<size_t>(p[i]) * fr.stride[i];
        ridx += static_cast<size_t>(p[i] - f.first[i]) * rs;
        rs *= static_cast<size_t>(fr.rlen[i]);
    }
    return (*f.flags)[ridx] != 0 && f.region->members[idx] == 0;
}

void fillAddSpan(const int p[], int first, int last, void *data) {
    auto &f = *static_cast<RefillData *>(data);
    const Frame &fr = *f.fr;
    AppRegion *region = f.region;
    size_t base = 0;
    for (int i = 1; i < fr.n; i++)
        base += static_cast<size_t>(p[i]) * fr.stride[i];
    for (int x = first; x <= last; x++)
        region->members[base + static_cast<size_t>(x)] = 1;
    region->range.first[0] = std::min(region->range.first[0], first);
    region->range.last[0] = std::max(region->range.last[0], last);
    for (int i = 1; i < fr.n; i++) {
        region->range.first[i] = std::min(region->range.first[i], p[i]);
        region->range.last[i] = std::max(region->range.last[i], p[i]);
    }
}

} // namespace

void AppSymmetrize(AppRegion *region, const float centre[], const int flags[]) {
    const Frame fr = frameOf(region);
    if (!fr.ok)
        return;
    const int n = fr.n;
    float c[APP_MAX_DIM];
    for (int i = 0; i < n; i++)
        c[i] = centre[i] - static_cast<float>(region->box.first[i]);
    std::vector<float> mirrored;
    std::vector<int> mflags;
    symmetrize(region, fr, c, flags, mirrored, mflags);

    const bool floats = region->valueType == 1;
    int p[APP_MAX_DIM] = {};
    size_t k = 0;
    do {
        size_t idx = 0;
        for (int i = 0; i < n; i++)
            idx += static_cast<size_t>(fr.first[i] + p[i]) * fr.stride[i];
        if (region->members[idx])
            region->values[idx] = floats ? mirrored[k] : std::trunc(mirrored[k]);
        region->members[idx] = 0;
        k++;
    } while (nextCoord(n, fr.rlen, p));

    RefillData fill{region, &fr, &mflags, {}, {}};
    int seed[APP_MAX_DIM];
    for (int i = 0; i < n; i++) {
        fill.first[i] = fr.first[i];
        fill.last[i] = fr.first[i] + fr.rlen[i] - 1;
        const double s = std::floor(static_cast<double>(c[i]) + 0.5);
        // A centre off the box (or not a number) seeds nothing: the region keeps no members.
        seed[i] = s >= 0.0 && s < fr.len[i] ? static_cast<int>(s) : -1;
        region->range.first[i] = seed[i] + 1;
        region->range.last[i] = seed[i] - 1;
    }
    SegFill(n, seed, fillCheck, fillAddSpan, &fill);
}
