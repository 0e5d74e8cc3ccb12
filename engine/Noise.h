// Noise estimation: per dimension one mean-square value per row of a box, taken from the row's
// quietest stretch, and the noise magnitude at a point combined from the rows through it.
#pragma once

#include "engine/AppSpec.h"

#include <memory>
#include <vector>

struct AppNoise {
    int dim = 0;
    AppBox box;        // area the estimate covers
    float base = 0.0f; // (n - 1) x the smallest row value
    // rows[j]: one mean square per row along j, other dimensions relative to the box, lowest
    // dimension fastest.
    std::vector<float> rows[APP_MAX_DIM];
};

// Estimates over the box clipped to the spectrum; none when that is empty.
std::unique_ptr<AppNoise> AppNoisePrepare(const AppSpec *spec, const AppBox &box);
void AppNoiseDestroy(std::unique_ptr<AppNoise> noise);

// Noise magnitude at a point; 1.0 without an estimate.
float AppNoiseGetMagnitude(const AppNoise *noise, const int p[]);
// A value no larger than AppNoiseGetMagnitude at any of the points first .. last along
// dimension 0 of the row through p, for cheap rejections; 1.0 without an estimate.
float AppNoiseGetRowBound(const AppNoise *noise, const int p[], int first, int last);
// Largest magnitude over the 2^n grid points around a fractional position; 1.0 without one.
float AppNoiseGetMagnitudeFloat(const AppNoise *noise, const float x[]);
// Noise magnitude at a point from the stretches of the rows through it that lie around it:
// each row's value is raised to what the values within a window length on either side of the
// point (the point's own peak left out) give. Noise along a row is not even: t1 noise and the
// ridges of strong peaks crowd near the peaks that cause them, where the row's quietest stretch
// does not see them. 1.0 without an estimate.
float AppNoiseGetLocalMagnitude(const AppSpec *spec, const AppNoise *noise, const int p[]);
// Mean square of the noise of a stretch of count values of a row of rowLen points, from the
// median of their squares (which peaks on less than half of the stretch do not move); 0 when
// the stretch is shorter than the row's window.
float AppNoiseStretchValue(const float *values, int count, int rowLen);
// Root of the row value along the lowest dimension whose coordinate is negative, through the
// other coordinates; 0 when no coordinate is negative or there is no estimate.
float AppNoiseGetRow(const AppNoise *noise, const int p[]);
