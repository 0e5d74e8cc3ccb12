// Complete-linkage agglomerative clustering of opaque entries: groups start with one entry
// each, pairs name the groups that may be merged and their distance, and the closest pair is
// merged until a threshold and a largest group count are met. One clustering at a time.
#pragma once

struct ClusterGroup;

// Called once per entry after the merging: its index in its group (0 for the first), the group
// size, the entry, the distance of the group's last merge (0 if none), the smallest distance
// of its remaining pairs (3.4028235e38 if none), and the client data.
using ClusterFunc = void (*)(int index, int size, void *entry, float level, float nearest,
                             void *data);

ClusterGroup *ClusterAddEntry(void *entry);
// Groups without a pair never end up in one cluster.
void ClusterAddPair(ClusterGroup *a, ClusterGroup *b, float distance);
// Merges while the smallest pair distance is at most threshold, or while more than maxGroups
// groups remain and pairs exist; reports every entry through fn, then releases everything.
void ClusterCalc(int maxGroups, float threshold, ClusterFunc fn, void *data);
