/*
 * Pairs the peaks of one spectrum across the diagonal of dimensions a and b, and adjusts their
 * quality from the pairing. AppPeakSetSymmetric converts positions to the unit and stores in each
 * peak the peak whose swapped a and b coordinates lie nearest, with that distance.
 * AppPeakSymmetrize reads those fields: a partner within maxDist raises quality, while a farther
 * one lets the spectrum's intensity at the mirror position lower it. New qualities are collected
 * first and written afterwards, so each update reads its partner's previous quality.
 */
#include "engine/PeakSymm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<AppPeak *> peaksOf(const AppSpec *spec) {
    std::vector<AppPeak *> peaks;
    List<AppPeak> *list = PeakListGet();
    for (AppPeak *p = ListFirst(list); p; p = ListNext(list, p))
        if (p->owner == spec)
            peaks.push_back(p);
    return peaks;
}

bool validDims(const AppSpec *spec, int a, int b) {
    return spec != nullptr && a != b && a >= 0 && b >= 0 && a < spec->dim && b < spec->dim &&
           spec->dim <= APP_MAX_DIM;
}

// Quality of a peak whose partner is too far: scaled down by the intensity at its mirror
// position when that is below the peak's amplitude.
float mirrorQuality(const AppSpec *spec, const AppPeak *peak, std::string_view unit, int a, int b,
                    const AppNoise *noise, float factor) {
    const int n = spec->dim;
    float conv[APP_MAX_DIM], mirror[APP_MAX_DIM];
    AppConvertSpectrumUnit(spec, peak->position, "point", conv, unit);
    std::swap(conv[a], conv[b]);
    AppConvertSpectrumUnit(spec, conv, unit, mirror, "point");
    AppBox box;
    for (int i = 0; i < n; i++) {
        const double g = std::trunc(static_cast<double>(mirror[i]));
        // Off the spectrum (or not a number): nothing to compare with.
        if (!(g >= 0.0) || !(g + 1.0 < spec->sizes[i]))
            return peak->quality;
        box.first[i] = static_cast<int>(g);
        box.last[i] = box.first[i] + 1;
    }
    // The box covers the 2^n grid points around the mirror position, and g + 1 < size keeps the
    // upper corner inside. Type 1 values are read straight into floats; other types go through a
    // raw buffer and ConvGetFloat.
    const size_t count = size_t(1) << n;
    std::vector<float> values(count);
    std::vector<int32_t> raw;
    const float *v = values.data();
    if (spec->valueType == 1) {
        AppReadSpectrum(spec, box, values.data());
    } else {
        raw.resize(count);
        AppReadSpectrum(spec, box, raw.data());
        v = ConvGetFloat(raw.data(), count, spec->valueType);
    }
    float m = -FLT_MAX;
    for (size_t k = 0; k < count; k++)
        m = std::max(m, v[k]);
    // Example: amplitude 100, quality 0.8, largest corner 30, noise 5 and factor 2 give level 40
    // and quality 0.32. A level at or above the amplitude, or NaN, leaves the quality unchanged.
    const float level = AppNoiseGetMagnitudeFloat(noise, mirror) * factor + m;
    if (!(level < peak->amplitude))
        return peak->quality;
    if (level < 0.0f)
        return 0.0f;
    return level / peak->amplitude * peak->quality;
}

} // namespace

void AppPeakSetSymmetric(AppSpec *spec, std::string_view unit, int a, int b) {
    if (!validDims(spec, a, b))
        return;
    const std::vector<AppPeak *> peaks = peaksOf(spec);
    std::vector<float> pa(peaks.size()), pb(peaks.size());
    for (size_t i = 0; i < peaks.size(); i++) {
        float conv[APP_MAX_DIM];
        AppConvertSpectrumUnit(spec, peaks[i]->position, "point", conv, unit);
        pa[i] = conv[a];
        pb[i] = conv[b];
    }
    for (size_t i = 0; i < peaks.size(); i++) {
        // Compares each peak's a with the other's b and vice versa: (a 4, b 2) against (a 2, b
        // 4.5) gives 0.25, so partnerDist is 0.5. A peak on the diagonal may pick itself, and ties
        // keep the first peak found.
        double best = DBL_MAX;
        size_t partner = peaks.size();
        for (size_t j = 0; j < peaks.size(); j++) {
            const double da = static_cast<double>(pa[i]) - pb[j];
            const double db = static_cast<double>(pb[i]) - pa[j];
            const double dist = da * da + db * db;
            if (dist < best) {
                best = dist;
                partner = j;
            }
        }
        // Positions that are not numbers find no partner.
        peaks[i]->partner = partner < peaks.size() ? peaks[partner] : nullptr;
        peaks[i]->partnerDist = partner < peaks.size() ? static_cast<float>(std::sqrt(best)) : 0.0f;
    }
}

void AppPeakSymmetrize(AppSpec *spec, std::string_view unit, int a, int b, float maxDist,
                       const AppNoise *noise, float factor) {
    if (!validDims(spec, a, b))
        return;
    const std::vector<AppPeak *> peaks = peaksOf(spec);
    std::vector<float> quality(peaks.size());
    for (size_t i = 0; i < peaks.size(); i++) {
        const AppPeak *p = peaks[i];
        const float q = p->quality;
        quality[i] = q;
        if (p->partner == nullptr)
            continue;
        if (p->partnerDist <= maxDist) {
            // A zero largest distance admits exact partners only, at full weight.
            const float w =
                (maxDist > 0.0f ? 1.0f - p->partnerDist / maxDist : 1.0f) * p->partner->quality;
            // q + w − wq equals 1 − (1 − q)(1 − w): q 0.5, distance 1 of maxDist 4 and partner
            // quality 0.8 give w 0.6 and quality 0.8.
            quality[i] = q + w - w * q;
        } else {
            quality[i] = mirrorQuality(spec, p, unit, a, b, noise, factor);
        }
    }
    for (size_t i = 0; i < peaks.size(); i++)
        peaks[i]->quality = quality[i];
}
