/*
 * Keeps the peaks of all spectra in one global list, opened on the first PeakListGet, and keeps
 * each peak's links consistent. Adding registers the stored peak's shape fields in the shapes'
 * refs; removing withdraws them and clears partner pointers to the peak from every peak in the
 * list. The integral completes each dimension's shape, sums its values and errors, then calls
 * AppShapeOriginal on it before moving to the next dimension.
 */
#include "engine/Peak.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
std::unique_ptr<List<AppPeak>> PeakList;

// Below this completion level a Lorentzian tail runs for millions of points; such levels (zero
// noise, huge amplitudes) complete only within the spectrum.
constexpr float SmallestFreeLevel = 1.0e-6f;
constexpr int FarPoints = 65536;

// Finite levels above the cutoff complete by level. Otherwise the shape is completed over the
// whole owning dimension, or to 65536 points beyond each end when the owner or the shape's
// dimension is unknown. The floor is the level if it is positive and finite, else 0, so a NaN
// level gives floor 0.
void completeForIntegral(const AppPeak *peak, AppShape *shape) {
    const float level = peak->completionLevel;
    if (std::isfinite(level) && level > SmallestFreeLevel) {
        AppShapeCompleteLevel(shape, level);
        return;
    }
    const float floor = std::isfinite(level) && level > 0.0f ? level : 0.0f;
    const AppSpec *spec = peak->owner;
    if (spec != nullptr && shape->dim >= 0 && shape->dim < spec->dim)
        AppShapeComplete(shape, 0, spec->sizes[shape->dim] - 1, floor);
    else
        AppShapeComplete(shape, shape->start - FarPoints, shape->start + shape->len + FarPoints,
                         floor);
}
} // namespace

List<AppPeak> *PeakListGet() {
    if (!PeakList)
        PeakList = ListOpen<AppPeak>();
    return PeakList.get();
}

AppPeak *AppAddPeak(AppSpec *spec, const AppPeak &peak) {
    AppPeak copy = peak;
    if (spec != nullptr)
        copy.dim = spec->dim;
    copy.dim = std::max(0, std::min(copy.dim, APP_MAX_DIM));
    copy.partner = nullptr;
    copy.partnerDist = 0.0f;
    copy.owner = spec;
    // Cleared so that AppShapeAddRef below registers the address of the stored peak's field, not
    // the template's or the local copy's.
    for (AppShape *&s : copy.shapes)
        s = nullptr;
    AppPeak *stored = ListInsertLast(PeakListGet(), copy);
    if (stored == nullptr)
        return nullptr;
    for (int d = 0; d < stored->dim; d++)
        if (peak.shapes[d] != nullptr)
            AppShapeAddRef(peak.shapes[d], &stored->shapes[d]);
    return stored;
}

void AppRemovePeak(AppPeak *peak) {
    List<AppPeak> *list = PeakListGet();
    for (int d = 0; d < APP_MAX_DIM; d++)
        if (peak->shapes[d] != nullptr) {
            AppShapeRemoveRef(peak->shapes[d], &peak->shapes[d]);
            peak->shapes[d] = nullptr;
        }
    for (AppPeak *p = ListFirst(list); p; p = ListNext(list, p))
        if (p->partner == peak) {
            p->partner = nullptr;
            p->partnerDist = 0.0f;
        }
    ListRemove(list, peak);
}

void AppPeakRemoveAll(const AppSpec *spec) {
    ListApply(PeakList.get(), [&](AppPeak *p) {
        if (spec == nullptr || p->owner == spec)
            AppRemovePeak(p);
    });
}

void AppPeakApply(const AppSpec *spec, AppPeakFunc fn, void *data) {
    ListApply(PeakList.get(), [&](AppPeak *p) {
        if (p->owner == spec)
            fn(p, data);
    });
}

void AppPeakGetIntegral(AppPeak *peak, float *integral, float *error) {
    double sum = peak->amplitude;
    double err = 0.0;
    for (int d = 0; d < peak->dim; d++) {
        AppShape *shape = peak->shapes[d];
        if (shape == nullptr)
            continue;
        completeForIntegral(peak, shape);
        double s = 0.0, es = 0.0;
        for (int k = 0; k < shape->len; k++) {
            s += shape->values[k];
            es += shape->errors[k];
        }
        AppShapeOriginal(shape);
        // Errors combine as sqrt(err² + e² + err·e): e = 3 then e = 4 gives sqrt(9 + 16 + 12) ≈
        // 6.08. The total is scaled by the amplitude at the end.
        const double e = std::sqrt(std::max(2.0 * es, 0.0));
        sum *= s;
        err = std::sqrt(err * err + e * e + err * e);
    }
    *integral = static_cast<float>(sum);
    *error = static_cast<float>(err * peak->amplitude);
}
