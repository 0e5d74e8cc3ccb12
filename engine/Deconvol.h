// Deconvolution: explains the intensity of a region as a sum of peaks built from lineshapes the
// spectrum already has. Candidates (one shape per dimension) are taken basin by basin around the
// region's maxima, the one that best matches the remaining intensity is added and the amplitudes
// refitted, until no candidate matches well enough.
#pragma once

#include "engine/Segment.h"

// Adds the accepted candidates whose amplitude exceeds minLevel x level x noise as new peaks of
// the region's spectrum, pointing to the existing shapes. Returns the number of peaks added.
int AppDeconvol(AppRegion *region, float minLevel, float minMatch);
