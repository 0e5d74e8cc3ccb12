// The lineshapes of all spectra in one global list, each entry with its owner spectrum, and the
// clustering that merges similar shapes of one dimension so that peaks share them.
#pragma once

#include "engine/AppSpec.h"
#include "engine/Shape.h"
#include "lib/List.h"

// Peaks point at entries as AppShape *; a shape in this list is always an AppShapeEntry.
struct AppShapeEntry : AppShape {
    AppSpec *owner = nullptr;
};

List<AppShapeEntry> *ShapeListGet();

// Appends a copy of the shape owned by spec. The copy has its own samples and a refs list of
// its own holding the source's references (usually none).
AppShapeEntry *AppAddShape(AppSpec *spec, const AppShape *shape);
// Peak fields still pointing at the shape are set to none rather than left dangling.
void AppRemoveShape(AppShapeEntry *entry);

using AppShapeFunc = void (*)(AppShapeEntry *entry, void *data);
// fn may remove the entry it is given.
void AppShapeApply(const AppSpec *spec, AppShapeFunc fn, void *data);

// Order of ShapeList for clustering: 1 when a starts after b.
int compareShape(const AppShapeEntry *a, const AppShapeEntry *b);

// Clusters spec's shapes of one dimension: pairs closer than maxDiff may merge, merging goes on
// while the closest pair is at most minDiff or more than maxClusters remain. Members are merged
// into the first shape of their cluster and removed, their peaks redirected to it. Sets
// clusterSpread and clusterSeparation in units of maxDiff; returns the number of clusters.
int AppClusterShapes(AppSpec *spec, int dim, int maxClusters, float minDiff, float maxDiff);
