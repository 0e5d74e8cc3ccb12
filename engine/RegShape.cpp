/*
 * Estimates separable lineshapes for a region's peak. The member range is copied into a local
 * grid, and each dimension's shape is seeded with per-sample member maxima. Three alternating
 * passes then refit every sample as the least-squares factor that scales the product of the other
 * shapes onto its slice. getFactor does every such fit, forGrid walks grids with dimension 0
 * fastest, and boxGrid supplies strides into the region's arrays. AppExtendShape reuses that
 * product over a cross-section to grow one shape outward, and AppSubtractShapes removes amplitude
 * times the product from member values.
 */
#include "engine/RegShape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Factor {
    float factor = 0.0f;
    float error = 0.0f;
    float maxDev = 0.0f;
};

// Least-squares factor c of model against values over the member points, with its error and
// the largest deviation. Without any model weight (no member, or a zero model on all of them)
// the factor is 0 and its error infinite: nothing is known about it.
Factor getFactor(const float *values, const int *flags, const float *sigma, const float *model,
                 size_t count) {
    // Only flagged points count. c = smv / smm minimises the sum of (c·model − value)². For
    // example, model 1, 2 and values 2, 4 give smv = 10, smm = 5, c = 2.
    double smv = 0.0, smm = 0.0;
    for (size_t i = 0; i < count; i++)
        if (flags[i]) {
            smv += static_cast<double>(model[i]) * values[i];
            smm += static_cast<double>(model[i]) * model[i];
        }
    const double c = smm > 0.0 ? smv / smm : 0.0;
    double se = 0.0, dev = 0.0;
    for (size_t i = 0; i < count; i++)
        if (flags[i]) {
            const double d = std::fabs(c * model[i] - values[i]);
            // Each point adds its deviation plus its sigma, weighted by its model value, and the
            // error is sqrt(se) / smm. In the example above, with sigma 1 everywhere: se = 1 + 4,
            // so the error is sqrt(5)/5 ≈ 0.45.
            const double t = (d + sigma[i]) * model[i];
            se += t * t;
            dev = std::max(dev, d);
        }
    Factor f;
    f.factor = static_cast<float>(c);
    f.error = smm > 0.0 ? static_cast<float>(std::sqrt(se) / smm)
                        : std::numeric_limits<float>::infinity();
    f.maxDev = static_cast<float>(dev);
    return f;
}

// The region's box as a grid; false when the region's arrays do not cover it.
struct BoxGrid {
    int n = 0;
    int len[APP_MAX_DIM] = {};
    size_t stride[APP_MAX_DIM] = {};
    size_t count = 0;
};

bool boxGrid(const AppRegion *region, BoxGrid &g) {
    g.n = region->dim;
    if (g.n < 1 || g.n > APP_MAX_DIM)
        return false;
    g.count = 1;
    for (int i = 0; i < g.n; i++) {
        g.len[i] = region->box.last[i] - region->box.first[i] + 1;
        if (g.len[i] < 1)
            return false;
        // Dimension 0 is contiguous, and each stride is the product of the lower lengths. Lengths
        // 4 and 3 give strides 1 and 4 and a count of 12.
        g.stride[i] = g.count;
        g.count *= static_cast<size_t>(g.len[i]);
    }
    return region->values.size() >= g.count && region->members.size() >= g.count;
}

// Calls fn(c) for every coordinate vector of a grid of the given lengths, dimension 0 fastest;
// dimension skip (if any) stays at its value in c.
template <class F> void forGrid(int n, const int len[], int c[], int skip, F fn) {
    for (int i = 0; i < n; i++)
        if (i != skip)
            c[i] = 0;
    // Works like an odometer: the lowest non-skipped coordinate is incremented, and a coordinate
    // that reaches its length resets and carries into the next.
    for (;;) {
        fn(c);
        int i = 0;
        for (; i < n; i++) {
            if (i == skip)
                continue;
            if (++c[i] < len[i])
                break;
            c[i] = 0;
        }
        // Every coordinate carried, so the whole grid has been visited.
        if (i == n)
            return;
    }
}

float sigmaAt(const AppRegion *region, std::span<const float> noise, size_t idx) {
    return noise.empty() ? region->noiseCeiling : noise[idx];
}

} // namespace

void AppCalcShapes(AppRegion *region, std::span<const float> noise, AppShape shapes[],
                   float *amplitude, float *maxDev) {
    *amplitude = 0.0f;
    *maxDev = 0.0f;
    BoxGrid g;
    const bool usable = boxGrid(region, g);
    const int n = g.n;
    // n is checked apart from usable, because a grid with valid n but uncovered arrays still gets
    // shapes, only without samples.
    if (n < 1 || n > APP_MAX_DIM)
        return;
    if (noise.size() != g.count)
        noise = {};

    // The member range clipped to the box; empty in some dimension means no shapes.
    int first[APP_MAX_DIM], rlen[APP_MAX_DIM];
    bool empty = !usable;
    for (int d = 0; d < n; d++) {
        // The range is relative to the box. A range of 2..9 in a box of length 6 clips to 2..5, so
        // rlen is 4.
        first[d] = std::max(region->range.first[d], 0);
        const int last = std::min(region->range.last[d], g.len[d] - 1);
        rlen[d] = last - first[d] + 1;
        empty = empty || rlen[d] < 1;
    }
    for (int d = 0; d < n; d++) {
        AppShape s;
        s.dimNo = n;
        s.dim = d;
        // start is an absolute coordinate, the box origin plus the clipped offset.
        s.start = region->box.first[d] + first[d];
        if (!empty) {
            s.len = s.originalLen = rlen[d];
            s.values.assign(rlen[d], 0.0f);
            s.errors.assign(rlen[d], 0.0f);
        }
        shapes[d] = std::move(s);
    }
    if (empty)
        return;

    // Strides of the local grid over the clipped range. These differ from g.stride, which steps
    // through the whole box.
    size_t gstride[APP_MAX_DIM];
    size_t total = 1;
    for (int d = 0; d < n; d++) {
        gstride[d] = total;
        total *= static_cast<size_t>(rlen[d]);
    }
    std::vector<float> gv(total), gs(total), model(total);
    std::vector<int> gf(total);
    const float *vals = ConvGetRegionFloat(region);
    int c[APP_MAX_DIM] = {};
    size_t k = 0;
    // k follows the same dimension-0-fastest order as gstride, so gv[k] equals gv at the
    // coordinates p.
    forGrid(n, rlen, c, -1, [&](const int *p) {
        size_t idx = 0;
        for (int d = 0; d < n; d++)
            idx += static_cast<size_t>(first[d] + p[d]) * g.stride[d];
        gv[k] = vals[idx];
        gf[k] = region->members[idx] != 0;
        gs[k] = sigmaAt(region, noise, idx);
        // The seed for each sample is the largest member value in its hyperplane. Samples without
        // members stay 0.
        if (gf[k])
            for (int d = 0; d < n; d++)
                shapes[d].values[p[d]] = std::max(shapes[d].values[p[d]], gv[k]);
        k++;
    });
    for (int d = 0; d < n; d++)
        ShapeNorm(&shapes[d]);

    // Each sample of a dimension is the factor that best scales the product of the other
    // dimensions onto the slice of points through it.
    size_t sliceMax = 0;
    // The largest slice over all dimensions sizes the scratch arrays once, so no pass reallocates.
    for (int d = 0; d < n; d++)
        sliceMax = std::max(sliceMax, total / rlen[d]);
    std::vector<float> sv(sliceMax), ss(sliceMax), sm(sliceMax);
    std::vector<int> sf(sliceMax);
    // Within a pass each dimension is fitted against the other shapes as already updated in that
    // pass.
    for (int pass = 0; pass < 3; pass++)
        for (int d = 0; d < n; d++) {
            for (int x = 0; x < rlen[d]; x++) {
                size_t m = 0;
                // forGrid skips dimension d, so c[d] stays at x while the slice is walked.
                c[d] = x;
                forGrid(n, rlen, c, d, [&](const int *p) {
                    size_t idx = 0;
                    float prod = 1.0f;
                    for (int i = 0; i < n; i++) {
                        idx += static_cast<size_t>(p[i]) * gstride[i];
                        if (i != d)
                            prod *= shapes[i].values[p[i]];
                    }
                    sv[m] = gv[idx];
                    sf[m] = gf[idx];
                    ss[m] = gs[idx];
                    sm[m] = prod;
                    m++;
                });
                // A slice with no member, or with a zero product on all its members, gives factor
                // 0 and infinite error.
                const Factor f = getFactor(sv.data(), sf.data(), ss.data(), sm.data(), m);
                shapes[d].values[x] = f.factor;
                shapes[d].errors[x] = f.error;
            }
            ShapeNorm(&shapes[d]);
        }

    k = 0;
    forGrid(n, rlen, c, -1, [&](const int *p) {
        float prod = 1.0f;
        for (int d = 0; d < n; d++)
            prod *= shapes[d].values[p[d]];
        model[k++] = prod;
    });
    // Fitting the full product once more yields the peak amplitude and the largest deviation over
    // members.
    const Factor f = getFactor(gv.data(), gf.data(), gs.data(), model.data(), total);
    *amplitude = f.factor;
    *maxDev = f.maxDev;
}

void AppExtendShape(AppRegion *region, std::span<const float> noise, const AppShape *const shapes[],
                    float amplitude, AppShape *shape, int dim) {
    BoxGrid g;
    if (!boxGrid(region, g) || shape == nullptr || dim < 0 || dim >= g.n || shape->len <= 0)
        return;
    // Factors are divided by the amplitude; without one there is nothing to compare.
    if (amplitude == 0.0f || !std::isfinite(amplitude))
        return;
    const int n = g.n;
    for (int k = 0; k < n; k++)
        if (k != dim && (shapes[k] == nullptr || shapes[k]->len <= 0))
            return;
    if (noise.size() != g.count)
        noise = {};
    const AppBox &box = region->box;

    // Cross-section: the other shapes' extents, clipped to the box, and their product there.
    int lo[APP_MAX_DIM] = {}, clen[APP_MAX_DIM] = {};
    clen[dim] = 1;
    bool crossEmpty = false;
    for (int k = 0; k < n; k++) {
        if (k == dim)
            continue;
        // The other shape's absolute extent is clipped to the box. lo is relative to the box, and
        // the shape sample index is the absolute coordinate minus shape start.
        const int s = std::max(shapes[k]->start, box.first[k]);
        const int e = std::min(shapes[k]->start + shapes[k]->len - 1, box.last[k]);
        lo[k] = s - box.first[k];
        clen[k] = e - s + 1;
        crossEmpty = crossEmpty || clen[k] < 1;
    }
    std::vector<size_t> offs;
    std::vector<float> crossModel;
    if (!crossEmpty) {
        int c[APP_MAX_DIM] = {};
        forGrid(n, clen, c, dim, [&](const int *p) {
            size_t off = 0;
            float prod = 1.0f;
            for (int k = 0; k < n; k++) {
                if (k == dim)
                    continue;
                // off leaves out dimension dim, and measure adds the base for each x.
                off += static_cast<size_t>(lo[k] + p[k]) * g.stride[k];
                prod *= shapes[k]->values[lo[k] + p[k] + box.first[k] - shapes[k]->start];
            }
            offs.push_back(off);
            crossModel.push_back(prod);
        });
    }
    const size_t m = offs.size();
    std::vector<float> cv(m), cs(m);
    std::vector<int> cf(m);
    const float *vals = ConvGetRegionFloat(region);

    AppShapeOriginal(shape);
    // The limits are read before AppShapeComplete runs with the box limits, so the growth below
    // starts just outside the fitted samples.
    const int origFirst = shape->start;
    const int origLast = shape->start + shape->len - 1;
    AppShapeComplete(shape, box.first[dim], box.last[dim], 0.0f);

    // A point is accepted only when its cross-section holds a member, it falls within the shape's
    // samples, and the scaled factor does not exceed the current value there. The negated test
    // also rejects a NaN factor.
    auto measure = [&](int x) {
        const size_t base = static_cast<size_t>(x - box.first[dim]) * g.stride[dim];
        bool any = false;
        for (size_t i = 0; i < m; i++) {
            const size_t idx = base + offs[i];
            cv[i] = vals[idx];
            cf[i] = region->members[idx] != 0;
            cs[i] = sigmaAt(region, noise, idx);
            any = any || cf[i];
        }
        const int k = x - shape->start;
        if (!any || k < 0 || k >= shape->len)
            return false;
        const Factor f = getFactor(cv.data(), cf.data(), cs.data(), crossModel.data(), m);
        // The product of the shapes times amplitude models the data. A factor of 50 with amplitude
        // 100 gives 0.5, which is compared with the shape sample.
        const float factor = f.factor / amplitude;
        if (!(factor <= shape->values[k]))
            return false;
        shape->values[k] = factor;
        shape->errors[k] = f.error / amplitude;
        return true;
    };
    int front = 0, back = 0;
    // Growth stops at the first rejected point, so front and back count only contiguous accepted
    // samples.
    for (int x = origFirst - 1; x >= box.first[dim] && measure(x); x--)
        front++;
    for (int x = origLast + 1; x <= box.last[dim] && measure(x); x++)
        back++;

    // Accepted points move from the completed front into the original length, which grows by both
    // counts.
    shape->completedFront -= front;
    shape->originalLen += front + back;
    AppShapeOriginal(shape);
    if (front + back > 0)
        AppShapeCalcPar(shape);
}

void AppSubtractShapes(AppRegion *region, const AppShape *const shapes[], float amplitude) {
    BoxGrid g;
    if (!boxGrid(region, g))
        return;
    const int n = g.n;
    const AppBox &box = region->box;
    // Sample ranges of the shapes that fall inside the box.
    int lo[APP_MAX_DIM], len[APP_MAX_DIM];
    for (int d = 0; d < n; d++) {
        if (shapes[d] == nullptr || shapes[d]->len <= 0)
            return;
        // lo and hi are shape sample indices clipped to the box. With box 10..20 and a shape
        // starting at 8 with length 6: lo = 2, hi = 5, covering 10..13.
        lo[d] = std::max(0, box.first[d] - shapes[d]->start);
        const int hi = std::min(shapes[d]->len - 1, box.last[d] - shapes[d]->start);
        len[d] = hi - lo[d] + 1;
        if (len[d] < 1)
            return;
    }
    const bool floats = region->valueType == 1;
    int c[APP_MAX_DIM] = {};
    forGrid(n, len, c, -1, [&](const int *p) {
        size_t idx = 0;
        float prod = amplitude;
        for (int d = 0; d < n; d++) {
            const int k = lo[d] + p[d];
            idx += static_cast<size_t>(shapes[d]->start + k - box.first[d]) * g.stride[d];
            prod *= shapes[d]->values[k];
        }
        if (!region->members[idx])
            return;
        // Unless values are floats (valueType 1), the product is truncated toward zero first, so
        // 2.6 subtracts 2.
        region->values[idx] -= floats ? prod : std::trunc(prod);
    });
}
