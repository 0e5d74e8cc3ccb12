/*
 * Groups and candidate pairs live in two file-level lists that ClusterAddEntry and ClusterAddPair
 * fill and ClusterCalc drains. Each group lists its pairs, and each pair holds its elements in
 * both groups' lists so it can be unlinked from either side. ClusterCalc sorts the pairs, merges
 * the groups of the first pair until its stop rule holds, reports every entry and frees both
 * lists, which ends every group pointer handed out.
 */
#include "engine/Cluster.h"

#include "lib/List.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <vector>

struct ClusterPair;

struct ClusterGroup {
    std::vector<void *> entries;
    float level = 0.0f;
    std::unique_ptr<List<ClusterPair *>> pairs = ListOpen<ClusterPair *>();
    // Scratch of one merge: the pair with the surviving group, and whether a pair stays.
    ClusterPair *withSurvivor = nullptr;
    // keep, like withSurvivor, is set only inside mergeGroups, which clears both for every
    // neighbour it marks.
    bool keep = false;
};

struct ClusterPair {
    ClusterGroup *first = nullptr;
    ClusterGroup *second = nullptr;
    ClusterPair **inFirst = nullptr; // its element in first->pairs
    ClusterPair **inSecond = nullptr;
    float distance = 0.0f;
};

namespace {

std::unique_ptr<List<ClusterGroup>> GroupL;
std::unique_ptr<List<ClusterPair>> PairL;

ClusterGroup *other(const ClusterPair *p, const ClusterGroup *g) {
    return p->first == g ? p->second : p->first;
}

// Unlinks the pair from both groups before freeing its record; p is invalid afterwards.
void removePair(ClusterPair *p) {
    ListRemove(p->first->pairs.get(), p->inFirst);
    ListRemove(p->second->pairs.get(), p->inSecond);
    ListRemove(PairL.get(), p);
}

// The pair of r now joins s in r's place.
void moveToSurvivor(ClusterPair *p, ClusterGroup *r, ClusterGroup *s) {
    if (p->first == r) {
        ListRemove(r->pairs.get(), p->inFirst);
        p->first = s;
        p->inFirst = ListInsertLast(s->pairs.get(), p);
    } else {
        ListRemove(r->pairs.get(), p->inSecond);
        p->second = s;
        p->inSecond = ListInsertLast(s->pairs.get(), p);
    }
}

// A snapshot, since its users remove or move pairs while looping.
std::vector<ClusterPair *> pairsOf(const ClusterGroup *g) {
    std::vector<ClusterPair *> v;
    v.reserve(ListSize(g->pairs.get()));
    for (ClusterPair **p = ListFirst(g->pairs.get()); p; p = ListNext(g->pairs.get(), p))
        v.push_back(*p);
    return v;
}

// Complete linkage: a neighbour stays a candidate of the merged group only if it had a pair
// with both halves, at the larger distance. That record keeps its place, so PairL stays sorted.
void mergeGroups(ClusterGroup *s, ClusterGroup *r) {
    for (ClusterPair *p : pairsOf(s))
        other(p, s)->withSurvivor = p;
    for (ClusterPair *q : pairsOf(r)) {
        ClusterGroup *g = other(q, r);
        ClusterPair *p = g->withSurvivor;
        if (p == nullptr) {
            removePair(q);
            continue;
        }
        // Example: g at 2 from s and at 5 from r: r's record at 5 survives and moves to s, and s's
        // record at 2 is removed.
        if (q->distance > p->distance) {
            removePair(p);
            moveToSurvivor(q, r, s);
        } else {
            removePair(q);
        }
        g->keep = true;
    }
    // Neighbours of s that r never paired with lose their candidacy.
    for (ClusterPair *p : pairsOf(s)) {
        ClusterGroup *g = other(p, s);
        if (!g->keep)
            removePair(p);
        g->withSurvivor = nullptr;
        g->keep = false;
    }
    s->entries.insert(s->entries.end(), r->entries.begin(), r->entries.end());
    ListRemove(GroupL.get(), r);
}

} // namespace

ClusterGroup *ClusterAddEntry(void *entry) {
    if (!GroupL)
        GroupL = ListOpen<ClusterGroup>();
    ClusterGroup g;
    g.entries.push_back(entry);
    return ListInsertLast(GroupL.get(), std::move(g));
}

void ClusterAddPair(ClusterGroup *a, ClusterGroup *b, float distance) {
    if (a == nullptr || b == nullptr || a == b)
        return;
    if (!PairL)
        PairL = ListOpen<ClusterPair>();
    ClusterPair *p = ListInsertLast(PairL.get(), ClusterPair{a, b, nullptr, nullptr, distance});
    p->inFirst = ListInsertLast(a->pairs.get(), p);
    p->inSecond = ListInsertLast(b->pairs.get(), p);
}

void ClusterCalc(int maxGroups, float threshold, ClusterFunc fn, void *data) {
    // Stable, so equal distances merge in the order the pairs were added.
    ListSort(PairL.get(), [](const ClusterPair *a, const ClusterPair *b) {
        return a->distance > b->distance ? 1 : 0;
    });
    int groups = ListSize(GroupL.get());
    for (;;) {
        ClusterPair *p = ListFirst(PairL.get());
        // With threshold 1, maxGroups 2 and four groups whose closest pair is at 3, merging goes
        // on while pairs remain until only two groups are left, although every distance exceeds
        // the threshold.
        if (p == nullptr || (p->distance > threshold && groups <= maxGroups))
            break;
        ClusterGroup *s = p->first;
        ClusterGroup *r = p->second;
        s->level = p->distance;
        removePair(p);
        mergeGroups(s, r);
        groups--;
    }

    for (ClusterGroup *g = ListFirst(GroupL.get()); g; g = ListNext(GroupL.get(), g)) {
        // Stays FLT_MAX for a group with no pairs left.
        float nearest = FLT_MAX;
        for (ClusterPair **p = ListFirst(g->pairs.get()); p; p = ListNext(g->pairs.get(), p))
            nearest = std::min(nearest, (*p)->distance);
        const int size = static_cast<int>(g->entries.size());
        if (fn != nullptr)
            for (int i = 0; i < size; i++)
                fn(i, size, g->entries[i], g->level, nearest, data);
    }
    // Released even when fn is null, so the next clustering starts empty.
    GroupL.reset();
    PairL.reset();
}
