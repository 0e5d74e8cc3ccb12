/*
 * Tests a set of axis-aligned rectangles kept in a tree whose levels split in turn on xMin, xMax
 * and yMin, as the printed output shows. It checks that overlap requires positive area and that
 * queries agree with brute force through many removals. It also checks that traversal and
 * destruction visit children before parents, and that element pointers stay valid.
 */
#include "lib/RectSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Deriving from RectSetRect gives each element the bounds the set reads, and id identifies the
// results.
struct Box : RectSetRect {
    int id;
};

Box MakeBox(float x0, float x1, float y0, float y1, int id) {
    Box b;
    b.xMin = x0;
    b.xMax = x1;
    b.yMin = y0;
    b.yMax = y1;
    b.id = id;
    return b;
}

std::set<int> Overlapping(RectSet<Box> *set, const RectSetRect &q) {
    std::set<int> ids;
    // Fails if the same rectangle is reported twice for one query.
    RectSetFindOverlap(set, q, [&](Box *b) { EXPECT_TRUE(ids.insert(b->id).second); });
    return ids;
}

// The strict comparisons mean that shared edges or corners do not count as overlap.
bool Overlaps(const RectSetRect &a, const RectSetRect &b) {
    return a.xMax > b.xMin && b.xMax > a.xMin && a.yMax > b.yMin && b.yMax > a.yMin;
}

// The query 0.9..2.1 by 0.9..1 cuts a thin strip from each of the three rectangles. A query that
// only shares an edge or a corner with a rectangle does not find it.
TEST(RectSet, TouchingRectanglesDoNotOverlap) {
    auto set = RectSetOpen<Box>();
    RectSetInsert(set.get(), MakeBox(0, 1, 0, 1, 1));
    RectSetInsert(set.get(), MakeBox(2, 3, 0, 1, 2));
    RectSetInsert(set.get(), MakeBox(0.5f, 1.5f, 0.5f, 1.5f, 3));
    struct Case {
        RectSetRect query;
        std::set<int> expected;
    };
    const Case cases[] = {
        {{1, 2, 0, 1}, {3}}, // shares an edge with 1 and 2
        {{0, 1, 1, 2}, {3}}, // on top of 1
        {{0.9f, 2.1f, 0.9f, 1}, {1, 2, 3}},
        {{-1, 0, -1, 0}, {}}, // touches a corner only
        {{1.5f, 2, 0, 5}, {}},
        {{-10, 10, -10, 10}, {1, 2, 3}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Overlapping(set.get(), c.query), c.expected)
            << c.query.xMin << " " << c.query.xMax << " " << c.query.yMin << " " << c.query.yMax;
}

TEST(RectSet, QueriesAgreeWithBruteForceThroughRemovals) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    std::uniform_real_distribution<float> size(0.5f, 15.0f);
    auto set = RectSetOpen<Box>();
    std::vector<Box *> live;
    for (int i = 0; i < 300; i++) {
        float x = coord(gen), y = coord(gen);
        // Each side spans 0.5 to 15, so the rectangles lie within about 0..115.
        Box *b = RectSetInsert(set.get(), MakeBox(x, x + size(gen), y, y + size(gen), i));
        ASSERT_NE(b, nullptr);
        live.push_back(b);
    }
    auto check = [&](const char *when) {
        ASSERT_EQ(RectSetSize(set.get()), static_cast<int>(live.size())) << when;
        for (int q = 0; q < 60; q++) {
            float x = coord(gen), y = coord(gen);
            RectSetRect query{x, x + size(gen) * 2, y, y + size(gen) * 2};
            std::set<int> expected;
            for (Box *b : live)
                if (Overlaps(*b, query))
                    expected.insert(b->id);
            ASSERT_EQ(Overlapping(set.get(), query), expected) << when;
        }
        // Every remaining rectangle is found by a query that covers it.
        for (Box *b : live)
            ASSERT_EQ(Overlapping(set.get(), *b).count(b->id), 1u) << when << " id " << b->id;
    };
    check("after inserting");
    // Removing the root first exercises the re-insertion of a whole left subtree.
    while (live.size() > 100) {
        // The first removal takes element 0, the first one inserted and so the root, and later
        // removals are random. Checks run at sizes 250, 200, 150 and 100.
        size_t i = live.size() == 300 ? 0 : gen() % live.size();
        RectSetRemove(set.get(), live[i]);
        live.erase(live.begin() + static_cast<long>(i));
        if (live.size() % 50 == 0)
            check("after removing");
    }
    for (Box *b : live)
        EXPECT_GE(b->xMax, b->xMin); // element pointers still point at their rectangles
}

void LogDestroy(Box *b, void *data) { static_cast<std::vector<int> *>(data)->push_back(b->id); }

TEST(RectSet, ApplyAndCloseVisitChildrenBeforeParents) {
    auto set = RectSetOpen<Box>();
    // Keys by depth: root xMin, then xMax, then yMin.
    RectSetInsert(set.get(), MakeBox(5, 6, 0, 1, 1));            // root
    Box *two = RectSetInsert(set.get(), MakeBox(2, 3, 0, 1, 2)); // left of 1
    RectSetInsert(set.get(), MakeBox(7, 9, 0, 1, 3));            // right of 1
    RectSetInsert(set.get(), MakeBox(1, 2, 0, 1, 4));            // left of 2 (xMax 2 < 3)
    RectSetInsert(set.get(), MakeBox(8, 10, 0, 1, 5));           // right of 3 (xMax 10 >= 9)
    std::vector<int> order;
    RectSetApply(set.get(), [&](Box *b) { order.push_back(b->id); });
    // Post-order: 4 then 2 for the left subtree, 5 then 3 for the right, and the root 1 last.
    EXPECT_EQ(order, (std::vector<int>{4, 2, 5, 3, 1}));

    testing::internal::CaptureStdout();
    // The printout goes right subtree, node, then left subtree, indents two spaces per depth, and
    // names the key each node splits on.
    RectSetPrint(set.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    xMin: 8.000000 xMax: 10.000000 yMin: 0.000000 yMax 1.000000  split yMin\n"
              "  xMin: 7.000000 xMax: 9.000000 yMin: 0.000000 yMax 1.000000  split xMax\n"
              "xMin: 5.000000 xMax: 6.000000 yMin: 0.000000 yMax 1.000000  split xMin\n"
              "  xMin: 2.000000 xMax: 3.000000 yMin: 0.000000 yMax 1.000000  split xMax\n"
              "    xMin: 1.000000 xMax: 2.000000 yMin: 0.000000 yMax 1.000000  split yMin\n");

    std::vector<int> destroyed;
    // With a null free function, only the per-element callback is registered.
    RectSetAddDestroyCB(set.get(), LogDestroy, &destroyed, nullptr);
    RectSetRemove(set.get(), two);
    EXPECT_EQ(destroyed, (std::vector<int>{2}));
    destroyed.clear();
    RectSetClose(std::move(set));
    // After 2 is removed, closing destroys the remaining four as 4, 5, 3, 1, each child before its
    // parent.
    EXPECT_EQ(destroyed, (std::vector<int>{4, 5, 3, 1}));
}

} // namespace
