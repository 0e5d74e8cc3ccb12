// Peak identification by elimination: the strongest maxima of a region whose surroundings
// behave like one symmetric line become peaks, their models are taken from the region's values,
// and the search repeats on what is left with a threshold that grows with the accumulated error.
#pragma once

#include "engine/Peak.h"
#include "engine/Segment.h"

#include <cstddef>
#include <vector>

// Working record of elimination, one per maximum of the region.
struct ElimCandidate {
    int dim = 0;
    AppMax max;
    float amplitude = 0.0f;
    float centre[APP_MAX_DIM] = {};
    bool active = true;
    bool valid = false;
    float maxDev = 0.0f; // relative to the noise
    float asymmetry[APP_MAX_DIM] = {};
};

// Identifies peaks in the region and adds them, with their shapes, to the region's spectrum.
// minLevel is in units of the region's level; minSize, maxSplit (search widths of the centre)
// hold n entries; maxErrFact scales the region's maximum into a systematic error. The region's
// values and maxima end reduced by the peaks found: callers that need them save and restore
// them (AppRegionPushState with values and maxima). Returns the number of peaks made.
int AppElimAll(AppRegion *region, float minLevel, const int minSize[], const float maxSplit[],
               float splitDiff, float maxErrFact);

// AppElimAll on each of count regions with its values and maxima saved and restored, as one
// region after the other would do it, with the regions shared among AppGetThreads() threads: the
// peaks and shapes enter the lists in the order of the regions, with the same numbers. After a
// region's peaks are added, done(index, data) runs on the calling thread (when given); false
// stops the work there, and the later regions add no peaks. Every region ends as it was.
// Returns the number of peaks added.
int AppElimRegions(AppRegion *const regions[], size_t count, float minLevel, const int minSize[],
                   const float maxSplit[], float splitDiff, float maxErrFact,
                   bool (*done)(size_t index, void *data), void *data);

// The candidates of the first pass of AppElimAll after its independence pass, in the order of
// the region's maxima; the region is left as it was.
std::vector<ElimCandidate> ElimFindCandidates(AppRegion *region, float minLevel,
                                              const int minSize[], const float maxSplit[],
                                              float splitDiff);

// True when a sorts before b in the order in which candidates are tried.
bool ElimCandidateBefore(const ElimCandidate &a, const ElimCandidate &b);
