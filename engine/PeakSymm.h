// Peak symmetry across the diagonal of a homonuclear spectrum: every genuine cross peak at
// (x, y) has a partner at (y, x). Finds each peak's nearest mirror partner and raises or lowers
// its quality by what lies at the mirror position.
#pragma once

#include "engine/Noise.h"
#include "engine/Peak.h"

#include <string_view>

// Sets the partner and partner distance (in the unit) of every peak of spec from the peaks of
// spec mirrored across the diagonal of dimensions a and b. Nothing happens unless a and b are
// two different dimensions of spec.
void AppPeakSetSymmetric(AppSpec *spec, std::string_view unit, int a, int b);

// Updates the qualities of spec's peaks together: a partner within maxDist raises a quality,
// otherwise the intensity at the mirror position (plus factor x noise) may lower it. A peak
// without a partner keeps its quality.
void AppPeakSymmetrize(AppSpec *spec, std::string_view unit, int a, int b, float maxDist,
                       const AppNoise *noise, float factor);
