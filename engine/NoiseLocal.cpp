#include "engine/Noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Reach of the stretch on either side of the point, in window lengths of the row: long enough
// that the peaks of a crowded row do not fill half of it, short enough that the ridge of a
// strong peak does.
constexpr int StretchWindows = 3;

// Box-relative index of the row along dimension j through the box-relative point rel.
size_t RowOf(const AppNoise *noise, int j, const int rel[]) {
    size_t idx = 0, stride = 1;
    for (int k = 0; k < noise->dim; k++) {
        if (k == j)
            continue;
        idx += static_cast<size_t>(rel[k]) * stride;
        stride *= static_cast<size_t>(noise->box.last[k] - noise->box.first[k] + 1);
    }
    return idx;
}

// The values of the row along j through p from first to last, as floats.
void ReadStretch(const AppSpec *spec, int j, const int p[], int first, int last,
                 std::vector<float> &out) {
    AppBox box;
    for (int k = 0; k < spec->dim; k++)
        box.first[k] = box.last[k] = p[k];
    box.first[j] = first;
    box.last[j] = last;
    const size_t count = static_cast<size_t>(last - first + 1);
    std::vector<int32_t> raw(count); // floats and integers are both four bytes
    AppReadSpectrum(spec, box, raw.data());
    const float *f = ConvGetFloat(raw.data(), count, spec->valueType);
    out.assign(f, f + count);
}

// The row value of the stretch around the point at c: the point's own peak (the run on which
// the magnitudes fall away from it on either side) is left out, so that a peak does not raise
// its own noise.
float StretchAround(std::vector<float> &v, int c, int rowLen) {
    const int len = static_cast<int>(v.size());
    int lo = c, hi = c;
    while (lo > 0 && std::fabs(v[lo - 1]) <= std::fabs(v[lo]))
        lo--;
    while (hi + 1 < len && std::fabs(v[hi + 1]) <= std::fabs(v[hi]))
        hi++;
    v.erase(v.begin() + lo, v.begin() + hi + 1);
    return AppNoiseStretchValue(v.data(), static_cast<int>(v.size()), rowLen);
}

} // namespace

float AppNoiseGetLocalMagnitude(const AppSpec *spec, const AppNoise *noise, const int p[]) {
    if (noise == nullptr)
        return 1.0f;
    const int n = noise->dim;
    if (spec == nullptr || spec->dim != n)
        return AppNoiseGetMagnitude(noise, p);
    int q[APP_MAX_DIM] = {}, rel[APP_MAX_DIM] = {};
    for (int k = 0; k < n; k++) {
        q[k] = std::clamp(p[k], noise->box.first[k], noise->box.last[k]);
        rel[k] = q[k] - noise->box.first[k];
    }
    std::vector<float> stretch;
    float sum = 0.0f;
    for (int j = 0; j < n; j++) {
        float value = noise->rows[j][RowOf(noise, j, rel)];
        const int rowLen = noise->box.last[j] - noise->box.first[j] + 1;
        const int reach = StretchWindows * std::max(rowLen / 20, 5);
        const int first = std::max(noise->box.first[j], q[j] - reach);
        const int last = std::min(noise->box.last[j], q[j] + reach);
        ReadStretch(spec, j, q, first, last, stretch);
        value = std::max(value, StretchAround(stretch, q[j] - first, rowLen));
        sum += value;
    }
    return std::sqrt(std::max(0.0f, sum - noise->base));
}
