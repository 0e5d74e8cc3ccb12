/*
 * Wraps a spectrum whose values come from a caller-supplied read function. AppOpenSpectrum records
 * the per-dimension sizes, shifts and sweep widths, the value type and the reader. AppReadSpectrum
 * fills a box through that reader and negates the values when the sign is anything other than 1.
 * AppConvertSpectrumUnit maps between point and ppm scales using the stored shift and sweep.
 * ConvGetFloat turns int32 data into floats in one module-wide buffer, and AppSetThreads and
 * AppGetThreads choose a worker count.
 */
#include "engine/AppSpec.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {
// Grows to the largest view asked for and is overwritten by every call.
std::vector<float> ConvBuf;
} // namespace

std::unique_ptr<AppSpec> AppOpenSpectrum(int n, const int sizes[], const float shift0[],
                                         const float sweep[], int valueType, AppReadFunc readFunc,
                                         void *readData) {
    auto spec = std::make_unique<AppSpec>();
    // The dimension is clamped to 0..APP_MAX_DIM, and the arrays must hold at least that many
    // entries.
    spec->dim = std::clamp(n, 0, APP_MAX_DIM);
    for (int i = 0; i < spec->dim; i++) {
        spec->sizes[i] = sizes[i];
        spec->shift0[i] = shift0[i];
        spec->sweep[i] = sweep[i];
    }
    spec->valueType = valueType;
    spec->sign = 1;
    spec->readFunc = readFunc;
    spec->readData = readData;
    return spec;
}

void AppCloseSpectrum(std::unique_ptr<AppSpec> spec) { spec.reset(); }

void AppGetSpectrumInfo(const AppSpec *spec, int *n, int sizes[]) {
    *n = spec->dim;
    for (int i = 0; i < spec->dim; i++)
        sizes[i] = spec->sizes[i];
}

// Box extents are inclusive. For example, first {0, 10} and last {3, 19} give 4 · 10 = 40 values.
size_t AppBoxSize(int n, const AppBox &box) {
    size_t count = 1;
    for (int i = 0; i < n; i++)
        count *= static_cast<size_t>(box.last[i] - box.first[i] + 1);
    return count;
}

// Values are negated only after a successful read with a sign other than 1. valueType 1 means
// float; any other value means int32.
int AppReadSpectrum(const AppSpec *spec, const AppBox &box, void *dst) {
    int res = spec->readFunc(spec->readData, box, dst);
    if (res != 0 || spec->sign == 1)
        return res;
    size_t count = AppBoxSize(spec->dim, box);
    if (spec->valueType == 1) {
        float *v = static_cast<float *>(dst);
        for (size_t k = 0; k < count; k++)
            v[k] = -v[k];
    } else {
        // Negate through unsigned arithmetic so that the most negative integer wraps to itself
        // instead of overflowing.
        int32_t *v = static_cast<int32_t *>(dst);
        for (size_t k = 0; k < count; k++)
            v[k] = static_cast<int32_t>(0u - static_cast<uint32_t>(v[k]));
    }
    return res;
}

void AppSetSpectrumSign(AppSpec *spec, int sign) { spec->sign = sign; }

// From "point": ppm = shift0 - point · sweep / size. With shift0 10, sweep 5 and size 100, point
// 20 gives 9. Any other from is inverted as ppm to point: (10 - 9) · 100 / 5 = 20.
void AppConvertSpectrumUnit(const AppSpec *spec, const float src[], std::string_view from,
                            float dst[], std::string_view to) {
    for (int i = 0; i < spec->dim; i++) {
        double shift0 = spec->shift0[i];
        double sweep = spec->sweep[i];
        double size = spec->sizes[i];
        if (from == to)
            dst[i] = src[i];
        else if (from == "point")
            dst[i] = static_cast<float>(shift0 - src[i] * sweep / size);
        else if (sweep != 0)
            dst[i] = static_cast<float>((shift0 - src[i]) * size / sweep);
        else
            dst[i] = 0.0f; // a dimension without a sweep width has no ppm scale to invert
    }
}

// The int32 result points into ConvBuf and is valid only until the next call.
const float *ConvGetFloat(const void *values, size_t count, int valueType) {
    if (valueType == 1)
        return static_cast<const float *>(values);
    if (ConvBuf.size() < count)
        ConvBuf.resize(count);
    const int32_t *v = static_cast<const int32_t *>(values);
    for (size_t k = 0; k < count; k++)
        ConvBuf[k] = static_cast<float>(v[k]);
    return ConvBuf.data();
}

namespace {
int Threads = 0;
constexpr int MaxThreads = 8;
} // namespace

// 0 means automatic.
void AppSetThreads(int threads) { Threads = std::clamp(threads, 0, MaxThreads); }

int AppGetThreads() {
    if (Threads > 0)
        return Threads;
    // hardware_concurrency may report 0, which the clamp raises to 1.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MaxThreads);
}
