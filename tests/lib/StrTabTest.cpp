/*
 * Tests a name table with a fixed capacity. StrTabDefine hands out indices in order of definition
 * and gives back the existing index for a repeated name. Once the table is full, it reuses the
 * slot of the unfixed entry used longest ago, where both defining and looking up count as use.
 * StrTabIndex gives -1 for unknown names or a null table, and StrTabApply visits entries in
 * hash-chain order.
 */
#include "lib/StrTab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    int index;
    std::string name;
    int fixed;
    bool operator==(const Seen &) const = default;
};

// Collects the entries StrTabApply visits, in visiting order, so that whole tables can be compared
// at once.
std::vector<Seen> Entries(StrTab *table) {
    std::vector<Seen> out;
    StrTabApply(table, [&](int index, const char *name, int fixed) {
        out.push_back({index, name, fixed});
    });
    return out;
}

TEST(StrTab, GivesIndicesInOrderOfDefinition) {
    auto table = StrTabOpen(10);
    EXPECT_EQ(StrTabDefine(table.get(), "alpha", 0), 0);
    EXPECT_EQ(StrTabDefine(table.get(), "beta", 0), 1);
    EXPECT_EQ(StrTabDefine(table.get(), "gamma", 1), 2);
    EXPECT_EQ(StrTabDefine(table.get(), "beta", 0), 1);
    EXPECT_EQ(StrTabIndex(table.get(), "gamma"), 2);
    EXPECT_EQ(StrTabIndex(table.get(), "delta"), -1);
    EXPECT_EQ(StrTabIndex(table.get(), "Alpha"), -1);
    EXPECT_EQ(StrTabIndex(nullptr, "alpha"), -1);
}

TEST(StrTab, FullTableReplacesTheUnfixedEntryUsedLongestAgo) {
    auto table = StrTabOpen(3);
    StrTabDefine(table.get(), "a", 1);
    StrTabDefine(table.get(), "b", 0);
    StrTabDefine(table.get(), "c", 0);
    // "b" is older than "c", but a lookup counts as a use.
    StrTabIndex(table.get(), "b");
    // With capacity 3 and a fixed at 0, c is now the unfixed entry used longest ago, so d takes
    // its index 2. Then e evicts b at 1, and redefining b evicts d at 2.
    EXPECT_EQ(StrTabDefine(table.get(), "d", 0), 2);
    EXPECT_EQ(StrTabIndex(table.get(), "c"), -1);
    EXPECT_EQ(StrTabDefine(table.get(), "e", 0), 1);
    EXPECT_EQ(StrTabIndex(table.get(), "b"), -1);
    // The fixed entry, used longest ago of all, keeps its index.
    EXPECT_EQ(StrTabIndex(table.get(), "a"), 0);
    EXPECT_EQ(StrTabDefine(table.get(), "b", 0), 2);
    EXPECT_EQ(StrTabIndex(table.get(), "d"), -1);
}

TEST(StrTab, FixingAnExistingEntryProtectsIt) {
    auto table = StrTabOpen(2);
    StrTabDefine(table.get(), "x", 0);
    StrTabDefine(table.get(), "y", 0);
    StrTabDefine(table.get(), "x", 1);
    StrTabDefine(table.get(), "y", 0);
    // "x" is the older one now, but it is fixed.
    EXPECT_EQ(StrTabDefine(table.get(), "z", 0), 1);
    EXPECT_EQ(StrTabIndex(table.get(), "x"), 0);
    EXPECT_EQ(StrTabIndex(table.get(), "y"), -1);
}

TEST(StrTab, FullTableOfFixedEntriesRefusesNewNames) {
    auto table = StrTabOpen(2);
    StrTabDefine(table.get(), "x", 1);
    StrTabDefine(table.get(), "y", 1);
    // A full table whose entries are all fixed has no slot to reuse, so the new name gets -1 and
    // is never stored.
    EXPECT_EQ(StrTabDefine(table.get(), "z", 0), -1);
    EXPECT_EQ(StrTabIndex(table.get(), "z"), -1);
    // Redefining an existing name still returns its index even while the table refuses new names.
    EXPECT_EQ(StrTabDefine(table.get(), "y", 0), 1);
    EXPECT_EQ(StrTabDefine(StrTabOpen(0).get(), "a", 0), -1);
}

TEST(StrTab, ApplyFollowsTheHashChains) {
    // Chains: "\xe9" 11 (its byte counts as negative), "B" 66, "a" 97, "b" 98, "zz" 115, "ab" 125.
    auto table = StrTabOpen(20);
    for (const char *name : {"ab", "b", "zz", "a", "\xe9", "B"})
        StrTabDefine(table.get(), name, name[0] == 'b');
    EXPECT_EQ(
        Entries(table.get()),
        (std::vector<Seen>{
            {4, "\xe9", 0}, {5, "B", 0}, {3, "a", 0}, {1, "b", 1}, {2, "zz", 0}, {0, "ab", 0}}));
    StrTabClose(std::move(table));
}

} // namespace
