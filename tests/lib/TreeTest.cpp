/*
 * Tests the Tree template, which keeps entries ordered by a three-way comparison. It covers
 * search, in-order apply, size and sideways printing on a tree, and a null tree acting as empty.
 * It also covers the three insert modes for a key already present, and removal. Results are
 * checked against the order of the entries left and against std::set under random use. A destroy
 * callback logs the value of each entry the tree disposes of, which shows replacements, removals
 * and the order of teardown at close.
 */
#include "lib/Tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Entry {
    int key;
    std::string value;
};

// Gives -1, 0 or 1 by key using comparisons only, so no subtraction can overflow.
int ByKey(const Entry *a, const Entry *b) { return (a->key > b->key) - (a->key < b->key); }

std::vector<int> InOrder(Tree<Entry> *tree) {
    std::vector<int> keys;
    TreeApply(tree, [&](Entry *e) { keys.push_back(e->key); });
    return keys;
}

// Inserts the keys in the given order with mode 0, storing each key's decimal text as its value.
std::unique_ptr<Tree<Entry>> TreeOf(std::initializer_list<int> keys) {
    auto tree = TreeOpen<Entry>(ByKey);
    for (int k : keys)
        TreeInsert(tree.get(), {k, std::to_string(k)}, 0);
    return tree;
}

TEST(Tree, AppliesInSortedOrder) {
    auto tree = TreeOf({5, 3, 8});
    EXPECT_EQ(InOrder(tree.get()), (std::vector<int>{3, 5, 8}));
    EXPECT_EQ(TreeSize(tree.get()), 3);
    EXPECT_EQ(TreeSearch(tree.get(), {3, ""})->value, "3");
    EXPECT_EQ(TreeSearch(tree.get(), {4, ""}), nullptr);

    Tree<Entry> *none = nullptr;
    EXPECT_EQ(TreeSize(none), 0);
    EXPECT_EQ(TreeSearch(none, {3, ""}), nullptr);
    EXPECT_TRUE(InOrder(none).empty());
}

void LogDestroy(Entry *e, void *data) {
    static_cast<std::vector<std::string> *>(data)->push_back(e->value);
}

TEST(Tree, InsertModesForAnEqualKey) {
    std::vector<std::string> log;
    auto tree = TreeOf({5, 3, 8});
    TreeAddDestroyCB(tree.get(), LogDestroy, &log, nullptr);
    Entry *stored = TreeSearch(tree.get(), {3, ""});

    // Mode 0 refuses an equal key by returning nullptr, and mode 1 returns the stored entry
    // untouched. Neither one calls the destroy callback.
    EXPECT_EQ(TreeInsert(tree.get(), {3, "mode0"}, 0), nullptr);
    EXPECT_EQ(TreeInsert(tree.get(), {3, "mode1"}, 1), stored);
    EXPECT_EQ(stored->value, "3");
    EXPECT_TRUE(log.empty());

    // Mode 2 overwrites the stored entry at the same address. The destroy callback sees the old
    // value "3", and the size stays 3.
    EXPECT_EQ(TreeInsert(tree.get(), {3, "mode2"}, 2), stored);
    EXPECT_EQ(stored->value, "mode2");
    EXPECT_EQ(log, (std::vector<std::string>{"3"}));
    EXPECT_EQ(TreeSize(tree.get()), 3);
}

TEST(Tree, RemovalKeepsTheOrderOfTheRest) {
    struct Case {
        int removed;
        const char *what;
    };
    const Case cases[] = {
        {50, "root with two children"},
        {30, "inner node with two children"},
        {20, "leaf"},
        {70, "node with only a right child"},
        {40, "node with only a left child"},
        {99, "absent key"},
    };
    for (const auto &c : cases) {
        // The case names describe places in this tree: 50 at the root with 30 and 70 below it, 40
        // holding only 35, and 70 holding only 80.
        auto tree = TreeOf({50, 30, 70, 20, 40, 35, 80, 75, 90});
        std::vector<std::string> log;
        TreeAddDestroyCB(tree.get(), LogDestroy, &log, nullptr);
        std::vector<Entry *> expected;
        TreeApply(tree.get(), [&](Entry *e) {
            if (e->key != c.removed)
                expected.push_back(e);
        });

        TreeRemove(tree.get(), {c.removed, ""});
        std::vector<Entry *> after;
        TreeApply(tree.get(), [&](Entry *e) { after.push_back(e); });
        // Pointers are compared here, so removing any node, even one with two children, must leave
        // every other entry at its old address.
        EXPECT_EQ(after, expected) << c.what;
        EXPECT_EQ(TreeSize(tree.get()), static_cast<int>(expected.size())) << c.what;
        EXPECT_EQ(TreeSearch(tree.get(), {c.removed, ""}), nullptr) << c.what;
        for (Entry *e : expected)
            EXPECT_EQ(TreeSearch(tree.get(), *e), e) << c.what;
        if (c.removed != 99)
            EXPECT_EQ(log, (std::vector<std::string>{std::to_string(c.removed)})) << c.what;
        else
            EXPECT_TRUE(log.empty());
        log.clear();
        tree.reset();
    }
}

TEST(Tree, AgreesWithASetUnderRandomUse) {
    std::mt19937 gen(11);
    auto tree = TreeOpen<Entry>(ByKey);
    std::set<int> ref;
    for (int step = 0; step < 4000; step++) {
        // Keys run from 0 to 299, and about a third of the steps remove one. Mode 1 returns the
        // entry with key k whether it was new or already present.
        int k = static_cast<int>(gen() % 300);
        if (gen() % 3 == 0) {
            TreeRemove(tree.get(), {k, ""});
            ref.erase(k);
        } else {
            Entry *e = TreeInsert(tree.get(), {k, ""}, 1);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->key, k);
            ref.insert(k);
        }
    }
    EXPECT_EQ(InOrder(tree.get()), std::vector<int>(ref.begin(), ref.end()));
}

TEST(Tree, CloseDestroysChildrenBeforeParents) {
    std::vector<std::string> log;
    auto tree = TreeOf({50, 30, 70, 20, 40, 80});
    TreeAddDestroyCB(tree.get(), LogDestroy, &log, nullptr);
    // The position checks require teardown to reach children before their parents in each subtree.
    TreeClose(std::move(tree));
    ASSERT_EQ(log.size(), 6u);
    auto pos = [&](const char *v) { return std::find(log.begin(), log.end(), v) - log.begin(); };
    EXPECT_LT(pos("20"), pos("30"));
    EXPECT_LT(pos("40"), pos("30"));
    EXPECT_LT(pos("80"), pos("70"));
    EXPECT_LT(pos("30"), pos("50"));
    EXPECT_LT(pos("70"), pos("50"));
}

TEST(Tree, PrintsSideways) {
    auto tree = TreeOf({5, 3, 8, 7});
    testing::internal::CaptureStdout();
    TreePrint(tree.get(), [](Entry *e) { std::printf("%d", e->key); });
    // Printing goes right subtree first, with two spaces of indent per level, so reading down
    // gives descending keys. That puts 7, the left child of 8, right after 8.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  8\n    7\n5\n  3\n");
}

} // namespace
