// One-dimensional lineshapes: a peak is its amplitude times the product of one shape per
// dimension. A shape holds measured samples with errors and a fitted Lorentz/Gauss line model
// that can complete the samples beyond their range, compare two shapes and merge them.
#pragma once

#include "lib/List.h"

#include <memory>
#include <vector>

struct AppShape {
    int dimNo = 0; // dimensions of the spectrum and of the peak
    int dim = 0;   // the dimension this shape describes
    int start = 0; // point index of the first sample
    int len = 0;   // samples; values and errors always hold len entries
    std::vector<float> values;
    std::vector<float> errors; // standard deviation of each sample
    float position = 0.0f;     // centre of the line model, point index
    float positionErr = 0.0f;
    float amplitude = 0.0f;
    float width = 0.0f; // full width at half height, points
    float gaussFrac = 1.0f;
    float lorentzFrac = 0.0f;
    int completedFront = 0; // model samples in front of the measured ones
    int originalLen = 0;    // measured samples
    // Addresses of the peak fields that point to this shape, one per peak using it; none until
    // the first peak is attached. Merging and removal write through them, so a peak that goes
    // first takes its field out (AppShapeRemoveRef).
    std::unique_ptr<List<AppShape **>> refs;
    float clusterSpread = 0.0f;
    float clusterSeparation = 0.0f;
};

// Model value at sample k (point start + k); k may lie outside the samples.
float evalLorGau(const AppShape *shape, int k);

// Divides values and errors by the largest value and returns it. A largest value of 0 or below
// leaves the shape unchanged (there is nothing to scale to); a shape without samples returns
// -3.4028235e38.
float ShapeNorm(AppShape *shape);
// Caps every error at 0.9 / sqrt(dimNo) times its value.
void ShapeLimitError(AppShape *shape);

// Estimates position, width and amplitude from the samples, then fits the Lorentz/Gauss mixture.
// A fit that fails, or whose width reaches twice the sample count, keeps the estimates.
void AppShapeCalcPar(AppShape *shape);

// Adds model samples beyond both ends while the model at the end is at least level, never
// beyond the points lo and hi, then renormalises. Undone by AppShapeOriginal, which keeps the
// normalisation (unchanged unless the model rose above the samples).
void AppShapeComplete(AppShape *shape, int lo, int hi, float level);
void AppShapeCompleteLevel(AppShape *shape, float level);
void AppShapeOriginal(AppShape *shape);

// 100.0 for shapes of different dimensions or without overlapping samples.
float AppShapeCompare(AppShape *a, AppShape *b);
// Merges b into a, refits a and points b's peaks at a; b is restored but stays for the caller to
// remove.
void AppShapeCombine(AppShape *a, AppShape *b);

// Own sample arrays and an own refs list holding the same references.
AppShape AppShapeCopy(const AppShape *shape);
// Frees the samples and the refs list; the record stays, without samples.
void AppShapeDestroy(AppShape *shape);

// Records that *field (a peak's shape field) points to this shape, and points it there.
void AppShapeAddRef(AppShape *shape, AppShape **field);
// Forgets the field, as when its peak goes; the field itself is left alone.
void AppShapeRemoveRef(AppShape *shape, AppShape **field);
bool AppShapeHasRef(const AppShape *shape, AppShape *const *field);
