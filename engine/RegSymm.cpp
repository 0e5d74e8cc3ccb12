#include "engine/RegSymm.h"

#include "engine/Interpol.h"
#include "engine/Powell.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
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
// The splines of pass d depend only on its input, so they are kept while passes 0 .. d - 1
// are (for pass 0: always, its input is the region's window).
struct MirrorPasses {
    int done = 0;
    float key[APP_MAX_DIM] = {};
    std::vector<float> window; // the region's values over the window
    std::vector<float> values[APP_MAX_DIM];
    std::vector<float> y2[APP_MAX_DIM];
    bool y2Ok[APP_MAX_DIM] = {};
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pivots and coefficients of the unit-spaced spline for lines of up to n points. A shorter
// line has the same numbers at the places it uses (its last entry is never read).
void unitPivots(int n, const float *&pivots, const float *&coefs) {
    thread_local std::vector<float> piv, co;
    if (static_cast<int>(piv.size()) < n) {
        piv.resize(n);
        co.resize(n);
        InterpolSplinePivotsUnit(n, piv.data(), co.data());
    }
    pivots = piv.data();
    coefs = co.data();
}

// Where the mirror image of a point falls along the line, and the spline's weights there: the
// same for every line of a pass, so computed once per pass.
struct MirrorPoint {
    bool in = false; // within the line; outside, the mirror value is 0
    InterpolUnitPoint w;
};

MirrorPoint mirrorPoint(float m, float x0, float xEnd, int n) {
    MirrorPoint t;
    t.in = m >= x0 && m <= xEnd;
    if (t.in && n >= 2)
        t.w = InterpolSplineUnitPoint(x0, n, m);
    return t;
}

// Mirrors points xb .. xe - 1 of P lines side by side (one group of the splines' tables, y2
// theirs in rows of y2row floats) into out at the same places: each keeps the smaller of its
// value and its mirror value; with flags, a point whose mirror value wins and falls below low
// loses its flag.
template <bool Adjacent>
void mirrorLines(const float *__restrict y, const float *__restrict y2, size_t y2row, size_t es,
                 size_t ls, int L, int P, const MirrorPoint *tab, int xb, int xe, float low,
                 float *__restrict out, int *__restrict flags) {
    const size_t step = Adjacent ? 1 : ls;
    for (int x = xb; x < xe; x++) {
        const MirrorPoint &t = tab[x - xb];
        const float *yx = y + x * es;
        float *ox = out + x * es;
        int *fx = flags != nullptr ? flags + x * es : nullptr;
        const InterpolUnitPoint w = t.w;
        const float *ylo = y + static_cast<size_t>(w.lo) * es;
        const float *yhi = ylo + es;
        const float *dlo = y2 + w.lo * y2row;
        const float *dhi = dlo + y2row;
        // The branches stay outside the loops over the lines, which the compiler vectorizes.
        auto put = [&](auto mirror) {
            if (fx == nullptr) {
                for (int j = 0; j < P; j++) {
                    const size_t o = j * step;
                    const float mv = mirror(o, j), v = yx[o];
                    ox[o] = mv < v ? mv : v;
                }
            } else {
                for (int j = 0; j < P; j++) {
                    const size_t o = j * step;
                    const float mv = mirror(o, j), v = yx[o];
                    ox[o] = mv < v ? mv : v;
                    if (mv < v && mv < low)
                        fx[o] = 0;
                }
            }
        };
        if (!t.in)
            put([](size_t, int) { return 0.0f; });
        else if (L < 2)
            put([&](size_t o, int) { return y[o]; });
        else
            put([&](size_t o, int j) {
                return InterpolSplineUnitMix(w, ylo[o], yhi[o], dlo[j], dhi[j]);
            });
    }
}

// Mirrors the member range (with a margin of two points for the spline) about c, relative to
// the box, in every enabled dimension in turn; each point keeps the smaller of its value and
// the mirror value, and loses its flag when that falls below the lowest threshold. values and
// flags (none: not wanted) receive the member range, dimension 0 fastest. passes (all
// dimensions enabled and no flags only) keeps passes between calls.
void symmetrize(const AppRegion *region, const Frame &fr, const float c[], const int enable[],
                std::vector<float> &values, std::vector<int> *flags,
                MirrorPasses *passes = nullptr) {
    values.clear();
    if (flags != nullptr)
        flags->clear();
    if (!fr.ok)
        return;
    if (enable != nullptr || flags != nullptr)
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
        std::vector<float> wv, next, y2, u;
        std::vector<MirrorPoint> tab;
        std::vector<size_t> bases;
        std::vector<int> wf;
    };
    thread_local Scratch sc;
    auto gather = [&](std::vector<float> &wv, std::vector<int> *wf) {
        wv.resize(wcount);
        if (wf != nullptr)
            wf->resize(wcount);
        const float *src = ConvGetRegionFloat(region);
        const uint8_t *members = region->members.data();
        const int row = wlen[0];
        int p[APP_MAX_DIM] = {};
        size_t k = 0;
        do {
            size_t idx = 0;
            for (int i = 0; i < n; i++)
                idx += static_cast<size_t>(lo[i] + p[i]) * fr.stride[i];
            std::copy(src + idx, src + idx + row, wv.begin() + k);
            if (wf != nullptr)
                for (int x = 0; x < row; x++)
                    (*wf)[k + x] = members[idx + x] != 0;
            k += row;
        } while (nextCoord(n, wlen, p, 0));
    };
    int start = 0;
    // The pass being read and the one being written; without passes they swap after each.
    const float *in = nullptr;
    float *out = nullptr;
    int *wf = nullptr;
    if (passes != nullptr) {
        while (start < passes->done && sameBits(c[start], passes->key[start]))
            start++;
        passes->done = start;
        if (passes->window.size() != wcount)
            gather(passes->window, nullptr);
        in = start > 0 ? passes->values[start - 1].data() : passes->window.data();
    } else {
        gather(sc.wv, flags != nullptr ? &sc.wf : nullptr);
        sc.next.resize(wcount);
        in = sc.wv.data();
        out = sc.next.data();
        wf = flags != nullptr ? sc.wf.data() : nullptr;
    }

    const float low = region->lowThreshold;
    for (int d = start; d < n; d++) {
        if (enable != nullptr && enable[d] == 0)
            continue;
        const int L = wlen[d];
        const float *pivots = nullptr, *coefs = nullptr;
        unitPivots(L, pivots, coefs);
        // The abscissae are the points lo[d] .. lo[d] + L - 1.
        const float x0 = static_cast<float>(lo[d]);
        const float xEnd = static_cast<float>(lo[d] + L - 1);
        const float m0 = 2.0f * c[d];
        const int xb = fr.first[d] - lo[d], xe = xb + fr.rlen[d];
        sc.tab.resize(xe - xb);
        for (int x = xb; x < xe; x++)
            sc.tab[x - xb] = mirrorPoint(m0 - static_cast<float>(lo[d] + x), x0, xEnd, L);
        // Only what the result needs: the member range in the dimensions mirrored already and
        // along d, whole lines along d, the window in the dimensions still to come.
        int beg[APP_MAX_DIM] = {}, end[APP_MAX_DIM] = {};
        for (int i = 0; i < n; i++) {
            beg[i] = i < d ? fr.first[i] - lo[i] : 0;
            end[i] = i < d ? beg[i] + fr.rlen[i] : wlen[i];
        }
        // Lines side by side along q: adjacent in memory along dimension 0.
        const int q = d > 0 ? 0 : n > 1 ? 1 : -1;
        const int P = q >= 0 ? end[q] - beg[q] : 1;
        const size_t ls = q >= 0 ? wstride[q] : 0;
        const size_t es = wstride[d];
        size_t lines = 1;
        for (int i = 0; i < n; i++)
            if (i != d)
                lines *= static_cast<size_t>(end[i] - beg[i]);
        float *y2 = nullptr;
        bool haveY2 = false;
        if (passes != nullptr) {
            std::vector<float> &kept = passes->y2[d];
            haveY2 = passes->y2Ok[d] && kept.size() == lines * L;
            kept.resize(lines * L);
            y2 = kept.data();
            passes->y2Ok[d] = false;
            if (d + 1 < n)
                passes->y2Ok[d + 1] = false;
            passes->values[d].resize(wcount);
            out = passes->values[d].data();
        } else {
            sc.y2.resize(lines * L);
            y2 = sc.y2.data();
        }
        sc.u.resize(lines * L);
        int p[APP_MAX_DIM];
        std::copy(beg, beg + n, p);
        p[d] = 0;
        if (q >= 0)
            p[q] = beg[q];
        sc.bases.clear();
        for (;;) {
            size_t base = 0;
            for (int i = 0; i < n; i++)
                if (i != d)
                    base += static_cast<size_t>(p[i]) * wstride[i];
            sc.bases.push_back(base);
            int i = 0;
            for (; i < n; i++) {
                if (i == d || i == q)
                    continue;
                if (++p[i] < end[i])
                    break;
                p[i] = beg[i];
            }
            if (i == n)
                break;
        }
        const int S = static_cast<int>(sc.bases.size());
        const size_t *bases = sc.bases.data();
        const size_t row = static_cast<size_t>(S) * P;
        if (L >= 2 && !haveY2)
            InterpolSplineCalcUnitTables(in, bases, S, es, ls, P, L, pivots, coefs, sc.u.data(),
                                         y2);
        for (int sl = 0; sl < S; sl++) {
            const size_t base = bases[sl];
            const float *y2s = y2 + static_cast<size_t>(sl) * P;
            int *fs = wf != nullptr ? wf + base : nullptr;
            if (q == 0)
                mirrorLines<true>(in + base, y2s, row, es, ls, L, P, sc.tab.data(), xb, xe, low,
                                  out + base, fs);
            else
                mirrorLines<false>(in + base, y2s, row, es, ls, L, P, sc.tab.data(), xb, xe, low,
                                   out + base, fs);
        }
        if (passes != nullptr) {
            passes->y2Ok[d] = true;
            passes->key[d] = c[d];
            passes->done = d + 1;
        } else {
            sc.wv.swap(sc.next);
            out = sc.next.data();
        }
        in = passes != nullptr ? passes->values[d].data() : sc.wv.data();
    }

    values.resize(fr.rcount);
    if (flags != nullptr)
        flags->resize(fr.rcount);
    int p[APP_MAX_DIM] = {};
    const int row = fr.rlen[0];
    size_t k = 0;
    do {
        size_t idx = 0;
        for (int i = 0; i < n; i++)
            idx += static_cast<size_t>(fr.first[i] - lo[i] + p[i]) * wstride[i];
        std::copy(in + idx, in + idx + row, values.begin() + k);
        if (flags != nullptr)
            std::copy(wf + idx, wf + idx + row, flags->begin() + k);
        k += row;
    } while (nextCoord(n, fr.rlen, p, 0));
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
    std::vector<float> diff;
    // The jumps getSymm sums, in its order: per member its index, the number of its jumps and
    // per jump the neighbour's index, or -1 for a jump to 0 (no member there).
    std::vector<long> jumps;
    MirrorPasses passes;
};

// The jumps between neighbouring members of the member range, and at its edges, that the
// asymmetry sums; the members stay the same for a whole search.
void listJumps(const Frame &fr, const std::vector<int> &members, std::vector<long> &jumps) {
    const int n = fr.n;
    size_t rstride[APP_MAX_DIM];
    size_t s = 1;
    for (int i = 0; i < n; i++) {
        rstride[i] = s;
        s *= static_cast<size_t>(fr.rlen[i]);
    }
    jumps.clear();
    int p[APP_MAX_DIM] = {};
    size_t k = 0;
    do {
        if (members[k]) {
            jumps.push_back(static_cast<long>(k));
            const size_t at = jumps.size();
            jumps.push_back(0);
            for (int i = 0; i < n; i++) {
                if (p[i] > 0 && members[k - rstride[i]])
                    jumps.push_back(static_cast<long>(k - rstride[i]));
                else
                    jumps.push_back(-1);
                if (!(p[i] + 1 < fr.rlen[i] && members[k + rstride[i]]))
                    jumps.push_back(-1);
            }
            jumps[at] = static_cast<long>(jumps.size() - at - 1);
        }
        k++;
    } while (nextCoord(n, fr.rlen, p));
}

// Asymmetry of the member range about c (relative to the box): the jumps of value minus mirror
// value between neighbouring members and at the edges, per unit of peak height, plus a penalty
// for losing height to the mirror and for leaving the bounds.
float getSymm(const float *c, int n, void *data) {
    auto &ctx = *static_cast<SymmContext *>(data);
    const Frame &fr = ctx.fr;
    symmetrize(ctx.region, fr, c, nullptr, ctx.mirrored, nullptr, &ctx.passes);
    double f = 0.0;
    ctx.diff.resize(fr.rcount);
    for (size_t k = 0; k < fr.rcount; k++) {
        ctx.diff[k] = ctx.values[k] - ctx.mirrored[k];
        if (ctx.members[k])
            f = std::max(f, static_cast<double>(ctx.mirrored[k]));
    }
    double sum = 0.0;
    const std::vector<long> &t = ctx.jumps;
    for (size_t at = 0; at < t.size();) {
        const double d = ctx.diff[t[at]];
        const long count = t[at + 1];
        at += 2;
        for (long j = 0; j < count; j++, at++)
            sum += t[at] < 0 ? std::fabs(d) : std::fabs(d - ctx.diff[t[at]]);
    }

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
    listJumps(ctx.fr, ctx.members, ctx.jumps);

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
    std::vector<int> members;
    gatherRange(region, fr, values, members);
    float c[APP_MAX_DIM];
    for (int i = 0; i < n; i++)
        c[i] = centre[i] - static_cast<float>(region->box.first[i]);
    for (int d = 0; d < n; d++) {
        int enable[APP_MAX_DIM] = {};
        enable[d] = 1;
        symmetrize(region, fr, c, enable, mirrored, nullptr);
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
    symmetrize(region, fr, c, flags, mirrored, &mflags);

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
