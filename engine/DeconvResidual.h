// Hidden peaks: where the residual of a basin after all held and accepted peaks still has a
// significant maximum, a new peak is fitted there with the line model and kept when the data
// determine its amplitude as well as they must determine any deconvolved peak's. The same test
// decides whether a peak that stands for two is split into two lines.
#pragma once

#include "engine/Deconvol.h"
#include "engine/Peak.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

// A peak as a line model: its height and per dimension the position, full width at half height
// and Lorentz fraction of its line.
struct DeconvLine {
    double amplitude = 0.0;
    double position[APP_MAX_DIM] = {}, width[APP_MAX_DIM] = {}, frac[APP_MAX_DIM] = {};
};

// One basin after the selection of candidates.
struct DeconvBasin {
    AppRegion *region = nullptr;
    std::vector<size_t> index; // box index of each fit point
    std::vector<float> value;  // the held peaks taken off
    std::vector<float> noise;  // the held peaks' model errors added
    // The basin's existing and accepted peaks on the fit points, with their amplitudes, and the
    // shapes they are made of.
    std::vector<DeconvModel> models;
    std::vector<std::array<const AppShape *, APP_MAX_DIM>> shapes;
    std::vector<AppPeak *> peaks; // the listed peak of each model, where it has one
    // The peaks of other basins that reach the fit points: what they took off the values, with
    // their amplitudes and shapes.
    std::vector<DeconvModel> held;
    std::vector<std::array<const AppShape *, APP_MAX_DIM>> heldShapes;
    float minAmp = 0.0f; // smallest amplitude, in units of the noise magnitude
    // Where the line fits start a model's line, by model number; beyond the list, or at
    // amplitude 0, from its shapes.
    std::vector<DeconvLine> starts;
};

// The line model of a peak of the given amplitude made of these shapes.
DeconvLine DeconvLineOf(const AppShape *const shapes[], int n, double amplitude);

// How much better the data near basin.models[tested] are explained with it than without it,
// when its line and the lines of its strongest neighbours (held peaks of other basins too) are
// fitted together, each with free amplitude, position, width and mixture: the square
// root of the drop in chi-square, which for a lone peak is its amplitude over its standard
// error. A peak that the data want only while its neighbours' lines are held as they are is
// their lines' error, not a peak. The fitted line of the tested model goes to fitted when given
// and the fit settled; tested = the number of models tests a new peak that is not among them.
// 0 when the fit fails. chi, when given, receives the two chi-squares and the degrees of
// freedom of the fit with the peak (all 0 when it did not settle).
struct DeconvChi {
    double with = 0.0, without = 0.0, dof = 0.0;
    // The free neighbours' lines as fitted with the peak: (model number, line), held peaks
    // numbered after the basin's models.
    std::vector<std::pair<size_t, DeconvLine>> neighbours;
    // How far the tested line's fitted Lorentz fractions lie outside 0..1 at most.
    double fracOut = 0.0;
};
double DeconvLineRatio(const DeconvBasin &basin, size_t tested, const DeconvLine &line,
                       DeconvLine *fitted = nullptr, DeconvChi *chi = nullptr);

// Fits new peaks at the residual's maxima, adds those that pass to the region's spectrum with
// shapes of their own, and returns them. The basin's models gain the new peaks and the refitted
// amplitudes of their neighbours.
std::vector<AppPeak *> DeconvResidualPeaks(DeconvBasin &basin);

// Tries model number `model` of the basin as two lines: its own, refitted, and a second one
// fitted from `start`. Where the data want both as they want any deconvolved peak, the second
// is added to the region's spectrum and returned, and the model's listed peak moves to where
// its own line now lies.
std::vector<AppPeak *> DeconvSplitPeak(DeconvBasin &basin, size_t model, const DeconvLine &start);
