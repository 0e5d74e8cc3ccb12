// Empties the engine's global lists of peaks, lineshapes and regions, so that every test starts
// and ends without them.
#pragma once

#include "engine/Peak.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"

inline void ClearEngine() {
    AppPeakRemoveAll(nullptr);
    while (AppShapeEntry *e = ListFirst(ShapeListGet()))
        AppRemoveShape(e);
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
}
