// Lineshape symmetry inside a region: the centre about which the intensity around a maximum is
// most symmetric, the asymmetry per dimension about a centre, and the reduction of a region to
// its symmetric part. A single line is symmetric; what breaks the symmetry is a neighbour's.
#pragma once

#include "engine/Segment.h"

// Centres are absolute point coordinates (n floats).

// Searches the integer centres within the widths around start (absolute points; widths n floats,
// or none for the whole member range), then refines the best one. noise is the magnitude at
// start; splitDiff is the part of the peak height that may be lost to the mirror unnoticed.
// An empty member range gives start itself.
void AppBestSymmetry(AppRegion *region, const int start[], const float widths[], float splitDiff,
                     float noise, float centre[]);

// Per dimension the largest amount by which a member value exceeds its mirror image about the
// centre in that dimension alone (at least 0).
void AppCalcSymmetry(AppRegion *region, const float centre[], float asymmetry[]);

// Replaces every member value by the smallest of it and its mirror images in the flagged
// dimensions (flags n ints, or none for all), then keeps as members only the points connected
// to the centre whose mirrored values stay at or above the region's lowest threshold.
void AppSymmetrize(AppRegion *region, const float centre[], const int flags[]);
