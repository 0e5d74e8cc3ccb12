// Segmentation: cuts a spectrum into regions, connected sets of points above a noise-dependent
// threshold grown from local maxima. Owns the global region list RegList, each region's values,
// member flags and maxima, and the stack of saved states that lets algorithms try changes.
#pragma once

#include "engine/AppSpec.h"
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "lib/List.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AppMax {
    int coord[APP_MAX_DIM] = {}; // absolute points
    float value = 0.0f;
    float noise = 0.0f; // magnitude at the maximum, or the noise ceiling without an estimate
};

// What one AppRegionPushState saved, by its flags.
struct AppRegionState {
    int flags = 0;
    std::vector<float> values;
    std::vector<uint8_t> members;
    AppBox range;
    std::vector<AppMax> maxima;
    float maximum = 0.0f;
};

struct AppRegion {
    int dim = 0;
    AppBox box;                // one point larger on every side than the members
    AppBox range;              // bounding box of the members, relative to box.first
    int valueType = 1;         // of the spectrum; values are floats whatever it is
    std::vector<float> values; // over the box, dimension 0 fastest, read with the sign in force
    // Per box point: non-zero for members. A byte each: the regions of a large spectrum hold
    // millions of points.
    std::vector<uint8_t> members;
    float lowThreshold = 0.0f; // level x smallest noise magnitude over the members
    float maximum = 0.0f;      // largest value among the maxima
    float noiseCeiling = 0.0f; // largest noise magnitude over the members
    AppSpec *spec = nullptr;   // none for copies
    int count = 0;             // box points
    const AppNoise *noise = nullptr;
    float level = 0.0f;         // noise factor the region was grown with
    float maxLevel = 0.0f;      // noise factor a maximum must reach
    std::vector<AppMax> maxima; // by decreasing value
    std::vector<AppRegionState> states;
};

// All regions of all spectra, in the order they were found.
List<AppRegion> *RegListGet();

// Finds new regions in the area, outside the excluded mask, and appends them to RegList; returns
// their number. A negative level finds negative peaks; their regions hold the negated values.
// minSize (n entries, or none) is the smallest extent of the members per dimension.
int AppSegment(AppSpec *spec, const AppMask *area, const AppMask *excluded, const AppNoise *noise,
               float level, float maxLevel, const int minSize[]);

// The scan reads whole planes along the last dimension while three of them hold at most this
// many values, else the rows around each row alone; 0 restores the default.
void AppSegmentSetWindow(size_t values);
// An area that covers little of its bounding box is scanned span by span: mode 1 always, -1
// never, 0 (the default) when it covers little.
void AppSegmentSetSparse(int mode);

using AppRegionFunc = void (*)(AppRegion *region, void *data);
using AppMaxFunc = void (*)(AppMax *max, void *data);

// fn may remove the region it is given.
void AppRegionApply(const AppSpec *spec, AppRegionFunc fn, void *data);
// The region must be in RegList.
void AppRegionRemove(AppRegion *region);

// Independent copy outside RegList, without spectrum, noise estimate, maxima or saved states.
std::unique_ptr<AppRegion> AppRegionNew(const AppRegion *region);
void AppRegionDestroy(std::unique_ptr<AppRegion> region);

// Index into the region's box arrays of an absolute point; -1 outside the box.
long AppRegionIndex(const AppRegion *region, const int p[]);
// Member flag of an absolute point; 0 outside the box.
int AppRegionIsInside(const AppRegion *region, const int p[]);
// Per box point the noise magnitude of members and 0 elsewhere; the noise ceiling everywhere
// without an estimate.
std::vector<float> RegionGetNoise(const AppRegion *region);
// The region's values as floats.
const float *ConvGetRegionFloat(const AppRegion *region);

void AppMaxUpdate(AppRegion *region);
void RegionSortMax(AppRegion *region);
void AppMaxApply(AppRegion *region, AppMaxFunc fn, void *data);

enum { APP_STATE_VALUES = 1, APP_STATE_MEMBERS = 2, APP_STATE_MAXIMA = 4 };
// Saves the flagged parts; the region goes on with copies that the matching pop discards. The
// arrays keep their addresses across push and pop.
void AppRegionPushState(AppRegion *region, int flags);
void AppRegionPopState(AppRegion *region);

// Shrinks the members to the former members at or above level connected to p (relative to the
// box).
void AppRegionSubsegment(AppRegion *region, float level, const int p[]);
