/*
 * Tests complete-linkage clustering, which takes entries, pairwise distances, a merge threshold
 * and a group cap and reports its groups through a callback. It also tests the shape list that
 * uses this clustering to merge repeated measurements of one line. runClustering builds entries
 * and pairs from indices, runs ClusterCalc and records every callback as a Report.
 * referenceClusters recomputes the same grouping from a plain table, so random inputs can be
 * checked against it. The ShapeListTest fixture adds fitted line shapes to the global shape list,
 * registers fake peak fields as references to them, and empties the list after each test.
 */
#include "engine/Cluster.h"
#include "engine/ShapeList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// One callback call: the entry's position within its group, the group size, the entry's id, the
// group's merge level, and the distance to its nearest other group (FLT_MAX when there is none, as
// the cases show). The defaulted equality lets whole report vectors be compared.
struct Report {
    int index, size, entry;
    float level, nearest;
    bool operator==(const Report &) const = default;
};

// A distance between groups a and b; in the reference the first one survives a merge and the
// second is absorbed.
struct Pair {
    int a, b;
    float d;
};

std::vector<Report> runClustering(int count, const std::vector<Pair> &pairs, int maxGroups,
                                  float threshold) {
    // Entries are pointers into ids, so the vector is sized once and never grown while clustering
    // runs.
    std::vector<int> ids(count);
    std::vector<ClusterGroup *> groups;
    for (int i = 0; i < count; i++) {
        ids[i] = i;
        groups.push_back(ClusterAddEntry(&ids[i]));
    }
    // Pairs name groups by index, so every index must be below count.
    for (const Pair &p : pairs)
        ClusterAddPair(groups[p.a], groups[p.b], p.d);
    std::vector<Report> out;
    // The captureless lambda converts to a plain function pointer, and the output vector travels
    // as the data pointer.
    ClusterCalc(
        maxGroups, threshold,
        [](int index, int size, void *entry, float level, float nearest, void *data) {
            static_cast<std::vector<Report> *>(data)->push_back(
                {index, size, *static_cast<int *>(entry), level, nearest});
        },
        &out);
    return out;
}

TEST(Cluster, MergeOrderAndCompleteLinkage) {
    struct Case {
        const char *name;
        int count;
        std::vector<Pair> pairs;
        int maxGroups;
        float threshold;
        std::vector<Report> expect;
    };
    // Level 0 and size 1 mark an entry that was never merged. With maxGroups 1, merging continues
    // past the threshold until one group is left, so all three entries share level 0.05.
    const Case cases[] = {
        {"no pairs",
         3,
         {},
         50,
         0.02f,
         {{0, 1, 0, 0, FLT_MAX}, {0, 1, 1, 0, FLT_MAX}, {0, 1, 2, 0, FLT_MAX}}},
        // The pair 1-2 goes with the merge of 0 and 1, since 0-2 has none.
        {"chain without closing pair",
         3,
         {{0, 1, 0.01f}, {1, 2, 0.015f}},
         50,
         0.02f,
         {{0, 2, 0, 0.01f, FLT_MAX}, {1, 2, 1, 0.01f, FLT_MAX}, {0, 1, 2, 0, FLT_MAX}}},
        // The merged group keeps the larger distance to 2, too large to merge.
        {"larger distance kept",
         3,
         {{0, 1, 0.01f}, {0, 2, 0.05f}, {1, 2, 0.015f}},
         50,
         0.02f,
         {{0, 2, 0, 0.01f, 0.05f}, {1, 2, 1, 0.01f, 0.05f}, {0, 1, 2, 0, 0.05f}}},
        {"too many groups merge beyond the threshold",
         3,
         {{0, 1, 0.01f}, {0, 2, 0.05f}, {1, 2, 0.015f}},
         1,
         0.02f,
         {{0, 3, 0, 0.05f, FLT_MAX}, {1, 3, 1, 0.05f, FLT_MAX}, {2, 3, 2, 0.05f, FLT_MAX}}},
        // The later group survives when it is the pair's first; entries follow in merge order.
        {"second pair first",
         3,
         {{2, 0, 0.01f}, {2, 1, 0.01f}, {0, 1, 0.01f}},
         50,
         0.02f,
         {{0, 3, 2, 0.01f, FLT_MAX}, {1, 3, 0, 0.01f, FLT_MAX}, {2, 3, 1, 0.01f, FLT_MAX}}},
        {"nothing to merge",
         2,
         {{0, 1, 0.3f}},
         50,
         0.02f,
         {{0, 1, 0, 0, 0.3f}, {0, 1, 1, 0, 0.3f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runClustering(c.count, c.pairs, c.maxGroups, c.threshold), c.expect);
    }
    // Nothing added: the callback is never called, and the next clustering starts clean.
    EXPECT_TRUE(runClustering(0, {}, 5, 1.0f).empty());
}

// Straightforward complete linkage over a table of pair records, as a reference for the
// linked bookkeeping: records keep their rank, the larger of two records to a merged group
// survives (the one of the surviving group on ties) and takes the absorbed group's place.
std::vector<std::vector<int>> referenceClusters(int count, std::vector<Pair> pairs, int maxGroups,
                                                float threshold) {
    // The stable sort keeps input order among equal distances, and that order decides which pair
    // merges first on ties.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair &x, const Pair &y) { return x.d < y.d; });
    std::vector<bool> alive(pairs.size(), true);
    std::vector<std::vector<int>> members(count);
    for (int i = 0; i < count; i++)
        members[i] = {i};
    int groups = count;
    for (;;) {
        // The first live record in sorted order is the closest pair, since retargeted records keep
        // their slot and distance.
        int best = -1;
        for (size_t k = 0; k < pairs.size(); k++)
            if (alive[k]) {
                best = int(k);
                break;
            }
        // Stops when nothing is left, or when the closest pair lies beyond the threshold and the
        // group count is already within maxGroups; with 3 groups and maxGroups 1, a pair at 0.05
        // still merges.
        if (best < 0 || (pairs[best].d > threshold && groups <= maxGroups))
            break;
        const int s = pairs[best].a, r = pairs[best].b;
        alive[best] = false;
        for (int g = 0; g < count; g++) {
            if (g == s || g == r)
                continue;
            // At most one live record links any two groups: each input pair appears once, and a
            // merge leaves one record per other group.
            int ks = -1, kr = -1;
            for (size_t k = 0; k < pairs.size(); k++) {
                if (!alive[k])
                    continue;
                const auto &p = pairs[k];
                if ((p.a == s && p.b == g) || (p.a == g && p.b == s))
                    ks = int(k);
                if ((p.a == r && p.b == g) || (p.a == g && p.b == r))
                    kr = int(k);
            }
            // Complete linkage: the merged group's distance to g is the larger of the two, and on
            // a tie the survivor's own record stays.
            if (ks >= 0 && kr >= 0) {
                if (pairs[kr].d > pairs[ks].d) {
                    // Retargeting the absorbed group's record to s keeps its rank in the sorted
                    // table without sorting again.
                    alive[ks] = false;
                    (pairs[kr].a == r ? pairs[kr].a : pairs[kr].b) = s;
                } else {
                    alive[kr] = false;
                }
            } else {
                // With only one of the two records, the merged group has no distance to g and can
                // never merge with it, as in the chain case.
                if (ks >= 0)
                    alive[ks] = false;
                if (kr >= 0)
                    alive[kr] = false;
            }
        }
        // Absorbed entries are appended after the survivor's, in merge order.
        members[s].insert(members[s].end(), members[r].begin(), members[r].end());
        members[r].clear();
        groups--;
    }
    std::vector<std::vector<int>> out;
    for (auto &m : members)
        if (!m.empty())
            out.push_back(m);
    return out;
}

TEST(Cluster, AgreesWithAPlainCompleteLinkage) {
    // A fixed seed makes the 40 rounds repeatable; sizes run from 5 to 24 and maxGroups from 1 to
    // 7.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; round++) {
        const int count = 5 + round % 20;
        std::vector<Pair> pairs;
        for (int i = 0; i < count; i++)
            for (int j = i + 1; j < count; j++)
                if (rng() % 3 != 0) // some groups may never meet
                    // Few distinct values, so ties are common.
                    pairs.push_back(rng() % 2 ? Pair{i, j, float(rng() % 8) * 0.01f}
                                              : Pair{j, i, float(rng() % 8) * 0.01f});
        // Shuffled so that the input order, which breaks ties in the reference's stable sort,
        // varies as well.
        std::shuffle(pairs.begin(), pairs.end(), rng);
        const int maxGroups = 1 + round % 7;
        // A threshold of 0.025 lets distances 0, 0.01 and 0.02 merge freely, while larger ones
        // merge only to meet maxGroups.
        const float threshold = 0.025f;
        std::vector<std::vector<int>> got;
        for (const Report &r : runClustering(count, pairs, maxGroups, threshold)) {
            // Index 0 opens a new group, so the reports must arrive group by group.
            if (r.index == 0)
                got.emplace_back();
            got.back().push_back(r.entry);
        }
        // The comparison is order-sensitive: groups, and the entries within them, must come out in
        // the same order as the reference's.
        EXPECT_EQ(got, referenceClusters(count, pairs, maxGroups, threshold)) << round;
    }
}

// Shapes in the global list, owned by fake spectra, with fake peaks pointing at them.
class ShapeListTest : public ::testing::Test {
  protected:
    // One pointer per dimension, each registered with its shape so that removing or merging shapes
    // can update it.
    struct Peak {
        AppShape *shapes[APP_MAX_DIM] = {};
    };

    // The shape list is global, so every shape must be removed or the next test would see this
    // one's.
    void TearDown() override {
        while (AppShapeEntry *e = ListFirst(ShapeListGet()))
            AppRemoveShape(e);
    }

    // Half Lorentzian and half Gaussian with unit height, where width is the full width at half
    // height: at u = width / 2, a = 1 and the value is 0.25 + 0.25 = 0.5.
    static double lineModel(double u, double width) {
        const double a = 2.0 * u / width;
        return 0.5 / (1.0 + a * a) + 0.5 * std::exp(-std::log(2.0) * a * a);
    }

    // A measured line: noise of sd 0.003, errors 0.01, fitted.
    AppShapeEntry *addLine(AppSpec *spec, int dim, float pos, float width, unsigned seed) {
        // Seeded per line, so every run sees the same noise.
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        AppShape s;
        s.dimNo = 2;
        s.dim = dim;
        // Covers two widths on each side: pos 20 and width 4 give start 12 and 17 points.
        s.start = int(pos - 2 * width);
        s.len = s.originalLen = int(4 * width) + 1;
        for (int k = 0; k < s.len; k++) {
            s.values.push_back(float(lineModel(s.start + k - pos, width)) + noise(rng));
            s.errors.push_back(0.01f);
        }
        ShapeNorm(&s);
        AppShapeCalcPar(&s);
        AppShapeEntry *e = AppAddShape(spec, &s);
        // The peak is appended before its field's address is registered.
        peaks.emplace_back();
        AppShapeAddRef(e, &peaks.back().shapes[dim]);
        return e;
    }

    std::vector<AppShapeEntry *> entriesOf(const AppSpec *spec, int dim) {
        std::vector<AppShapeEntry *> v;
        for (AppShapeEntry *e = ListFirst(ShapeListGet()); e; e = ListNext(ShapeListGet(), e))
            if (e->owner == spec && e->dim == dim)
                v.push_back(e);
        return v;
    }

    // Every peak field points at a live entry that lists it.
    void expectPeaksPointAtLiveShapes() {
        // Entries go into a set of AppShape pointers, so each entry converts to the pointer type
        // the peak fields hold.
        std::set<AppShape *> live;
        for (AppShapeEntry *e = ListFirst(ShapeListGet()); e; e = ListNext(ShapeListGet(), e))
            live.insert(e);
        for (Peak &p : peaks)
            for (AppShape *&s : p.shapes)
                if (s != nullptr) {
                    // An ASSERT failure returns only from this helper, not from the calling test.
                    ASSERT_TRUE(live.count(s));
                    EXPECT_TRUE(AppShapeHasRef(s, &s));
                }
    }

    // A deque rather than a vector, because registered field addresses must survive later
    // emplace_back calls.
    std::deque<Peak> peaks;
    AppSpec spec, otherSpec;
};

TEST_F(ShapeListTest, AddApplyAndRemove) {
    // a and c belong to spec in dimensions 0 and 1; the middle line belongs to otherSpec, so
    // peaks[1] is its peak.
    AppShapeEntry *a = addLine(&spec, 0, 20.0f, 4.0f, 1);
    addLine(&otherSpec, 0, 20.0f, 4.0f, 2);
    AppShapeEntry *c = addLine(&spec, 1, 20.0f, 4.0f, 3);
    EXPECT_EQ(a->owner, &spec);
    EXPECT_EQ(peaks[0].shapes[0], a);
    EXPECT_EQ(a->len, 17);

    std::vector<AppShapeEntry *> seen;
    // Only spec's entries are visited, in list order, and each one is removed inside the callback.
    AppShapeApply(
        &spec,
        [](AppShapeEntry *e, void *data) {
            static_cast<std::vector<AppShapeEntry *> *>(data)->push_back(e);
            AppRemoveShape(e); // the walk survives removing the current entry
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<AppShapeEntry *>{a, c}));
    EXPECT_EQ(ListSize(ShapeListGet()), 1);
    // A removed shape leaves its peaks with no shape instead of a dangling one.
    EXPECT_EQ(peaks[0].shapes[0], nullptr);
    EXPECT_EQ(peaks[2].shapes[1], nullptr);
    EXPECT_NE(peaks[1].shapes[0], nullptr);
}

TEST_F(ShapeListTest, NoShapesNoClusters) {
    // With no shapes at all, and then with shapes only in another spec or dimension, nothing is
    // clustered and nothing is removed.
    EXPECT_EQ(AppClusterShapes(&spec, 0, 50, 0.02f, 0.2f), 0);
    addLine(&otherSpec, 0, 20.0f, 4.0f, 1);
    addLine(&spec, 1, 20.0f, 4.0f, 1);
    EXPECT_EQ(AppClusterShapes(&spec, 0, 50, 0.02f, 0.2f), 0);
    EXPECT_EQ(ListSize(ShapeListGet()), 2);
}

TEST_F(ShapeListTest, SameLinesMergeDifferentWidthsStayApart) {
    // Five measurements of a line of width 5 and four of a line of width 12 at the same place;
    // other spectra and dimensions hold the same lines and must not change.
    for (unsigned k = 0; k < 5; k++)
        addLine(&spec, 0, 30.0f + 0.02f * k, 5.0f, 10 + k);
    for (unsigned k = 0; k < 4; k++)
        addLine(&spec, 0, 30.0f - 0.02f * k, 12.0f, 20 + k);
    AppShapeEntry *foreign = addLine(&otherSpec, 0, 30.0f, 5.0f, 30);
    AppShapeEntry *otherDim = addLine(&spec, 1, 30.0f, 5.0f, 31);
    // Copies taken before clustering show afterwards that the foreign and other-dimension shapes
    // are unchanged.
    const std::vector<float> foreignValues = foreign->values, otherDimValues = otherDim->values;

    const float maxDiff = 2.0f;
    // With maxGroups 2 and threshold 0.02, the five measurements and the four measurements each
    // collapse into one entry.
    EXPECT_EQ(AppClusterShapes(&spec, 0, 2, 0.02f, maxDiff), 2);

    std::vector<AppShapeEntry *> left = entriesOf(&spec, 0);
    ASSERT_EQ(left.size(), 2u);
    std::sort(left.begin(), left.end(), [](auto *x, auto *y) { return x->width < y->width; });
    EXPECT_NEAR(left[0]->width, 5.0f, 0.25f);
    EXPECT_NEAR(left[1]->width, 12.0f, 0.6f);
    // The mean of 30.00 to 30.08 in steps of 0.02 is 30.04.
    EXPECT_NEAR(left[0]->position, 30.04f, 0.1f);
    // The surviving entry holds the reference of every merged peak, and those peaks now point at
    // it.
    EXPECT_EQ(ListSize(left[0]->refs.get()), 5);
    EXPECT_EQ(ListSize(left[1]->refs.get()), 4);
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(peaks[k].shapes[0], left[0]);
    for (int k = 5; k < 9; k++)
        EXPECT_EQ(peaks[k].shapes[0], left[1]);
    for (AppShapeEntry *e : left) {
        EXPECT_GT(e->clusterSpread, 0.0f);
        EXPECT_LE(e->clusterSpread, 1.0f);
        EXPECT_EQ(e->len, e->originalLen);
        // The two lines are far apart compared with maxDiff.
        EXPECT_GT(e->clusterSeparation, 1.0f);
    }
    expectPeaksPointAtLiveShapes();
    EXPECT_EQ(foreign->values, foreignValues);
    EXPECT_EQ(otherDim->values, otherDimValues);

    // The list is in start order afterwards.
    int lastStart = -1000000;
    for (AppShapeEntry *e = ListFirst(ShapeListGet()); e; e = ListNext(ShapeListGet(), e)) {
        EXPECT_GE(e->start, lastStart);
        lastStart = e->start;
    }
}

TEST_F(ShapeListTest, AllApartEveryShapeItsOwnCluster) {
    // Lines of clearly different widths overlap but never come within maxDiff; a distant one
    // overlaps none.
    std::vector<AppShapeEntry *> lines = {
        addLine(&spec, 0, 30.0f, 3.0f, 1), addLine(&spec, 0, 30.5f, 8.0f, 2),
        addLine(&spec, 0, 31.0f, 16.0f, 3), addLine(&spec, 0, 200.0f, 4.0f, 4)};
    const float maxDiff = 0.2f;
    // Separation is the nearest comparison in units of maxDiff. A value of exactly 100 is left out
    // of the minimum, so a line that meets no other keeps 100.
    std::vector<float> nearest(lines.size(), 100.0f);
    for (size_t i = 0; i < lines.size(); i++)
        for (size_t j = 0; j < lines.size(); j++)
            if (i != j) {
                const float d = AppShapeCompare(lines[i], lines[j]);
                if (d != 100.0f)
                    nearest[i] = std::min(nearest[i], d / maxDiff);
            }
    // Nothing comes within maxDiff, so there are four clusters, each with zero spread.
    EXPECT_EQ(AppClusterShapes(&spec, 0, 50, 0.02f, maxDiff), 4);
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_FLOAT_EQ(lines[i]->clusterSeparation, nearest[i]) << i;
        EXPECT_EQ(lines[i]->clusterSpread, 0.0f);
    }
    EXPECT_EQ(lines[3]->clusterSeparation, 100.0f);
    expectPeaksPointAtLiveShapes();
}

} // namespace
