// Lineshapes and regions: derives the shapes of a region's peak from its values, extends a shape
// through the region while the data decays like the model, and subtracts a peak model.
#pragma once

#include "engine/Segment.h"
#include "engine/Shape.h"

#include <span>

// Per-point noise is an array over the region box (RegionGetNoise), or empty for the region's
// noise ceiling everywhere; an array of another size counts as empty.

// Fills shapes[0 .. n - 1] and returns the peak amplitude and the largest deviation of the
// model from the member values. An empty member range gives shapes without samples.
void AppCalcShapes(AppRegion *region, std::span<const float> noise, AppShape shapes[],
                   float *amplitude, float *maxDev);

// Extends shape, a fitted copy of shapes[dim] (or shapes[dim] itself), outward through the
// region box while the cross-sections at the next point still fit below the completed model;
// amplitude is the one AppCalcShapes returned. Refits when samples were added.
void AppExtendShape(AppRegion *region, std::span<const float> noise, const AppShape *const shapes[],
                    float amplitude, AppShape *shape, int dim);

// Takes amplitude times the product of the shapes (n of them) from the member values; points
// outside the box and non-members are left alone.
void AppSubtractShapes(AppRegion *region, const AppShape *const shapes[], float amplitude);
