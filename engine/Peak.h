// Peaks: the global list of the peaks of all spectra, each with its position, amplitude and one
// lineshape per dimension from the shape list, and the integral of a peak with its error.
#pragma once

#include "engine/AppSpec.h"
#include "engine/Shape.h"
#include "lib/List.h"

struct AppPeak {
    int dim = 0;
    float position[APP_MAX_DIM] = {}; // fractional points
    float amplitude = 0.0f;
    // Lineshape per dimension, an entry of the shape list; each field's address is in its
    // shape's refs, so clustering can redirect it and removal can clear it.
    AppShape *shapes[APP_MAX_DIM] = {};
    float asymmetry[APP_MAX_DIM] = {}; // relative to the noise; 0 for deconvolved peaks
    float maxDev = 0.0f;               // fit deviation relative to the noise; 0 when deconvolved
    float completionLevel = 0.0f;      // 0.5 x noise / amplitude: shapes completed down to it
    float quality = 0.0f;              // 0 ... 1
    AppPeak *partner = nullptr;        // mirror partner across a diagonal
    float partnerDist = 0.0f;
    AppSpec *owner = nullptr;
};

List<AppPeak> *PeakListGet();

// Appends a copy of the template owned by spec (dimension count from spec, or the template's
// without one), without a partner. Every shape the template names gets the new peak's field in
// its refs. Returns the stored peak.
AppPeak *AppAddPeak(AppSpec *spec, const AppPeak &peak);
// Takes the peak's fields out of its shapes' refs and clears partner links to it, then removes
// it. The shapes stay in the shape list for the other peaks and for deconvolution.
void AppRemovePeak(AppPeak *peak);
// Removes every peak of spec, or every peak at all when spec is none.
void AppPeakRemoveAll(const AppSpec *spec);

using AppPeakFunc = void (*)(AppPeak *peak, void *data);
// fn may remove the peak it is given.
void AppPeakApply(const AppSpec *spec, AppPeakFunc fn, void *data);

// Integral (amplitude times the sums of the shapes completed to the completion level) and its
// error. A dimension whose shape is gone counts as factor 1 without error.
void AppPeakGetIntegral(AppPeak *peak, float *integral, float *error);
