// Reading an opened spectrum the way the engine and the display do, for the format targets.
#pragma once

#include "engine/AppSpec.h"

#include <algorithm>
#include <vector>

namespace fuzz {

using CompressedFunc = float *(*)(AppSpec *spec, const AppBox &box, const int dstSizes[],
                                  float *dst);

// Whole-spectrum reads only for spectra small enough to keep a run fast; inputs are small, so
// a larger one is almost always a padded layout.
inline void ReadBoxes(AppSpec *spec, CompressedFunc compressed) {
    int n = 0;
    int sizes[APP_MAX_DIM] = {};
    AppGetSpectrumInfo(spec, &n, sizes);
    AppBox all, corner, middle;
    size_t total = 1;
    for (int i = 0; i < n; i++) {
        all.last[i] = sizes[i] - 1;
        corner.first[i] = corner.last[i] = sizes[i] - 1;
        middle.first[i] = sizes[i] / 3;
        middle.last[i] = std::min(sizes[i] - 1, middle.first[i] + 2);
        total = std::min<size_t>(total * static_cast<size_t>(sizes[i]), size_t(1) << 30);
    }
    std::vector<float> buf(std::max<size_t>(AppBoxSize(n, middle), 1));
    AppReadSpectrum(spec, corner, buf.data());
    AppSetSpectrumSign(spec, -1);
    AppReadSpectrum(spec, middle, buf.data());
    AppSetSpectrumSign(spec, 1);
    if (total > (1 << 16))
        return;
    buf.resize(total);
    AppReadSpectrum(spec, all, buf.data());
    int dst[APP_MAX_DIM];
    for (int i = 0; i < n; i++)
        dst[i] = std::min(sizes[i], 3);
    compressed(spec, all, dst, buf.data());
}

} // namespace fuzz
