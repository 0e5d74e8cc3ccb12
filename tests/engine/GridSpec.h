// An in-memory spectrum for engine tests: values in a vector, a read callback that records any
// box reaching outside the spectrum, and helpers to fill in peaks and plateaus.
#pragma once

#include "engine/AppSpec.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

// Owns both the values and the spectrum opened on them; Read receives this object through the
// pointer given at open, so the object must keep its address while the spectrum is used, and
// copying is deleted.
class GridSpec {
  public:
    // valueType 1 stores floats; anything else stores the values rounded to 32-bit integers.
    explicit GridSpec(std::initializer_list<int> sizes, int valueType = 1) {
        int n = 0;
        float shift0[APP_MAX_DIM], sweep[APP_MAX_DIM];
        for (int s : sizes) {
            sizes_[n] = s;
            // Every dimension gets a shift0 and a sweep of 10.
            shift0[n] = 10.0f;
            sweep[n] = 10.0f;
            n++;
        }
        dim_ = n;
        size_t count = 1;
        for (int i = 0; i < n; i++)
            count *= sizes_[i] > 0 ? sizes_[i] : 0;
        values.assign(count, 0.0f);
        spec = AppOpenSpectrum(n, sizes_, shift0, sweep, valueType, Read, this);
    }
    GridSpec(const GridSpec &) = delete;
    GridSpec &operator=(const GridSpec &) = delete;

    AppSpec *app() { return spec.get(); }
    int dim() const { return dim_; }
    int size(int i) const { return sizes_[i]; }

    // Dimension 0 varies fastest: with sizes {4, 3}, point (2, 1) is at 2 + 1*4 = 6. Coordinates
    // are not checked against the sizes.
    size_t Index(const int p[]) const {
        size_t idx = 0, stride = 1;
        for (int i = 0; i < dim_; i++) {
            idx += static_cast<size_t>(p[i]) * stride;
            stride *= sizes_[i];
        }
        return idx;
    }
    float &at(std::initializer_list<int> p) {
        // Coordinates left out of the list count as 0.
        int q[APP_MAX_DIM] = {};
        int i = 0;
        for (int c : p)
            q[i++] = c;
        return values[Index(q)];
    }
    // Calls fn(p) for every point, dimension 0 fastest.
    template <class F> void forEach(F fn) const {
        // An empty grid has no point to visit, and without this check the loop below would still
        // call fn once at the origin.
        if (values.empty())
            return;
        int p[APP_MAX_DIM] = {};
        for (;;) {
            fn(p);
            // Odometer step: bumps dimension 0 and carries into the next dimension when a
            // coordinate reaches its size; a carry out of the last dimension means every point was
            // visited.
            int i = 0;
            for (; i < dim_; i++) {
                if (++p[i] < sizes_[i])
                    break;
                p[i] = 0;
            }
            if (i == dim_)
                return;
        }
    }
    // Adds a Gaussian of the given height and width (standard deviation, points) at a position.
    void addPeak(std::initializer_list<float> pos, float height, float width) {
        float c[APP_MAX_DIM] = {};
        int i = 0;
        for (float x : pos)
            c[i++] = x;
        forEach([&](const int p[]) {
            double r2 = 0;
            for (int k = 0; k < dim_; k++)
                r2 += (p[k] - c[k]) * (p[k] - c[k]);
            // Adds height at the centre and height*exp(-0.5), about 0.61*height, one width away;
            // it adds to what is already stored, so peaks overlap by summing.
            values[Index(p)] += static_cast<float>(height * std::exp(-r2 / (2 * width * width)));
        });
    }

    std::vector<float> values;
    std::unique_ptr<AppSpec> spec;
    int reads = 0;
    bool badRead = false; // a box left the spectrum or was empty

  private:
    static int Read(void *data, const AppBox &box, void *dst) {
        auto *g = static_cast<GridSpec *>(data);
        // Counted before the check, so refused reads are counted too.
        g->reads++;
        for (int i = 0; i < g->dim_; i++)
            if (box.first[i] < 0 || box.last[i] >= g->sizes_[i] || box.first[i] > box.last[i]) {
                g->badRead = true;
                return 1;
            }
        size_t k = 0;
        int p[APP_MAX_DIM];
        for (int i = 0; i < g->dim_; i++)
            p[i] = box.first[i];
        for (;;) {
            float v = g->values[g->Index(p)];
            // The spectrum's valueType picks the element type of dst. Points are written in box
            // order, first dimension fastest, e.g. a box from (1,0) to (2,1) gives (1,0), (2,0),
            // (1,1), (2,1).
            if (g->spec->valueType == 1)
                static_cast<float *>(dst)[k++] = v;
            else
                static_cast<int32_t *>(dst)[k++] = static_cast<int32_t>(std::lround(v));
            int i = 0;
            for (; i < g->dim_; i++) {
                if (++p[i] <= box.last[i])
                    break;
                p[i] = box.first[i];
            }
            if (i == g->dim_)
                return 0;
        }
    }

    int dim_ = 0;
    int sizes_[APP_MAX_DIM] = {};
};

inline AppBox MakeBox(std::initializer_list<int> first, std::initializer_list<int> last) {
    // Only the dimensions given in the lists are set.
    AppBox box;
    int i = 0;
    for (int f : first)
        box.first[i++] = f;
    i = 0;
    for (int l : last)
        box.last[i++] = l;
    return box;
}
