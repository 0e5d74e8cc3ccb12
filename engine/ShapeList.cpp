/*
 * Keeps the shapes of every spectrum in one list that is opened on first use. Shapes are added as
 * copies, and removing one clears the peak fields that still point at it. AppClusterShapes sorts
 * the list by start, compares each shape of one spectrum and dimension only with the shapes that
 * overlap it, and passes pairs within maxDiff to the cluster code. For pairs farther apart it
 * records the nearest distance seen so far. ClusterCalc then hands every cluster member to
 * buildCluster, which needs a cluster's member 0 to arrive before the rest, because the rest are
 * merged into it.
 */
#include "engine/ShapeList.h"

#include "engine/Cluster.h"

#include <memory>
#include <vector>

namespace {

// Null until ShapeListGet opens it.
std::unique_ptr<List<AppShapeEntry>> ShapeList;

// State carried through ClusterCalc into buildCluster: maxDiff for scaling, the number of clusters
// seen and the first shape of the current cluster.
struct BuildData {
    float maxDiff = 0.0f;
    int count = 0;
    AppShapeEntry *representative = nullptr;
};

// Member 0 of a cluster becomes its representative and is counted; every later member is merged
// into the representative recorded last.
void buildCluster(int index, int, void *entry, float level, float nearest, void *data) {
    auto *b = static_cast<BuildData *>(data);
    auto *shape = static_cast<AppShapeEntry *>(entry);
    if (index == 0) {
        // Distances only come within maxDiff of each other when it is positive.
        shape->clusterSpread = b->maxDiff > 0.0f ? level / b->maxDiff : 0.0f;
        // Only ever lowers the value AppClusterShapes set; e.g. maxDiff 2 and nearest 1 turn a
        // separation of 100 into 0.5.
        if (b->maxDiff > 0.0f && nearest < b->maxDiff * shape->clusterSeparation)
            shape->clusterSeparation = nearest / b->maxDiff;
        b->representative = shape;
        b->count++;
        return;
    }
    // Merging comes before removal, so the member's samples reach the representative before
    // AppRemoveShape frees them.
    AppShapeCombine(b->representative, shape);
    AppRemoveShape(shape);
}

} // namespace

List<AppShapeEntry> *ShapeListGet() {
    if (!ShapeList)
        ShapeList = ListOpen<AppShapeEntry>();
    return ShapeList.get();
}

AppShapeEntry *AppAddShape(AppSpec *spec, const AppShape *shape) {
    AppShapeEntry entry;
    // The copy fills the AppShape part of the entry; the owner is set afterwards.
    static_cast<AppShape &>(entry) = AppShapeCopy(shape);
    entry.owner = spec;
    return ListInsertLast(ShapeListGet(), std::move(entry));
}

void AppRemoveShape(AppShapeEntry *entry) {
    // A shape that never had a peak attached has no refs list.
    if (entry->refs)
        for (AppShape ***ref = ListFirst(entry->refs.get()); ref;
             ref = ListNext(entry->refs.get(), ref))
            if (**ref == entry)
                **ref = nullptr;
    // Samples are freed before the record leaves the list.
    AppShapeDestroy(entry);
    ListRemove(ShapeListGet(), entry);
}

void AppShapeApply(const AppSpec *spec, AppShapeFunc fn, void *data) {
    ListApply(ShapeList.get(), [&](AppShapeEntry *e) {
        if (e->owner == spec)
            fn(e, data);
    });
}

// Equal starts give 0.
int compareShape(const AppShapeEntry *a, const AppShapeEntry *b) { return a->start > b->start; }

int AppClusterShapes(AppSpec *spec, int dim, int maxClusters, float minDiff, float maxDiff) {
    List<AppShapeEntry> *list = ShapeList.get();
    int count = 0;
    // Counting first lets the vectors reserve once and returns 0 without sorting when nothing
    // matches.
    for (AppShapeEntry *e = ListFirst(list); e; e = ListNext(list, e))
        count += e->owner == spec && e->dim == dim;
    if (count == 0)
        return 0;

    // Sorts the whole list, entries of other spectra included.
    ListSort(list, compareShape);
    std::vector<AppShapeEntry *> shapes;
    std::vector<ClusterGroup *> groups;
    shapes.reserve(count);
    groups.reserve(count);
    for (AppShapeEntry *e = ListFirst(list); e; e = ListNext(list, e))
        if (e->owner == spec && e->dim == dim) {
            // Start value that later distances only lower.
            e->clusterSeparation = 100.0f;
            shapes.push_back(e);
            // groups[i] belongs to shapes[i].
            groups.push_back(ClusterAddEntry(e));
        }

    // Sorted by start, the shapes that overlap shape i follow it directly.
    for (int i = 0; i < count; i++) {
        AppShapeEntry *a = shapes[i];
        // Wide type, so start plus len cannot overflow.
        const long long end = static_cast<long long>(a->start) + a->len;
        // Example: a with start 10 and len 5 ends at 15, so a shape starting at 14 is compared and
        // the loop stops at one starting at 15.
        for (int j = i + 1; j < count && shapes[j]->start < end; j++) {
            AppShapeEntry *b = shapes[j];
            const float d = AppShapeCompare(a, b);
            // Example of the other case: with maxDiff 4 a distance of 6 is below 4 times 100, so
            // the separation becomes 1.5.
            if (d <= maxDiff) {
                ClusterAddPair(groups[i], groups[j], d);
                continue;
            }
            for (AppShapeEntry *s : {a, b})
                if (maxDiff > 0.0f && d < maxDiff * s->clusterSeparation)
                    s->clusterSeparation = d / maxDiff;
        }
    }

    BuildData data;
    data.maxDiff = maxDiff;
    ClusterCalc(maxClusters, minDiff, buildCluster, &data);
    // One count per member 0, so this is the number of clusters.
    return data.count;
}
