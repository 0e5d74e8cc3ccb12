/*
 * Tests a chained hash table of Item values keyed by an int: insertion with and without a
 * duplicate check, search, removal, traversal order, hash values outside the table, null and
 * invalid tables, and destroy callbacks. Tables come from OpenTable, which hashes by key modulo
 * the chain count and compares keys only for equality.
 */
#include "lib/Hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
    int key;
    std::string value;
};

// Key 10 with 7 chains lands in chain 3.
int KeyHash(const Item *item, int chainCount) { return item->key % chainCount; }
// Returns 0 for a match and 1 otherwise, so the function expresses no ordering.
int KeyCompare(const Item *key, const Item *item) { return key->key == item->key ? 0 : 1; }

std::unique_ptr<Hash<Item>> OpenTable(int chains = 7) {
    return HashOpen<Item>(chains, KeyHash, KeyCompare);
}

std::vector<int> Keys(Hash<Item> *table) {
    std::vector<int> keys;
    HashApply(table, [&](Item *item) { keys.push_back(item->key); });
    return keys;
}

// Removing every third key from 0 to 39 takes out 14 keys and leaves 26. Each survivor must be the
// same pointer that HashInsert returned.
TEST(Hash, InsertSearchRemove) {
    auto table = OpenTable();
    std::vector<Item *> stored;
    for (int k = 0; k < 40; k++)
        stored.push_back(HashInsert(table.get(), {k, "v" + std::to_string(k)}, 1));
    EXPECT_EQ(HashSize(table.get()), 40);
    for (int k = 0; k < 40; k += 3)
        HashRemove(table.get(), {k, ""});
    HashRemove(table.get(), {1000, ""}); // no match: nothing happens
    EXPECT_EQ(HashSize(table.get()), 26);
    for (int k = 0; k < 40; k++) {
        Item *found = HashSearch(table.get(), {k, ""});
        if (k % 3 == 0) {
            EXPECT_EQ(found, nullptr) << k;
        } else {
            ASSERT_EQ(found, stored[k]) << k;
            EXPECT_EQ(found->value, "v" + std::to_string(k));
        }
    }
}

// With the check flag set, inserting a key that is already present leaves the table unchanged and
// returns the element already stored.
TEST(Hash, CheckFlagReturnsTheStoredElement) {
    auto table = OpenTable();
    Item *first = HashInsert(table.get(), {3, "first"}, 1);
    EXPECT_EQ(HashInsert(table.get(), {3, "second"}, 1), first);
    EXPECT_EQ(first->value, "first");
    EXPECT_EQ(HashSize(table.get()), 1);

    // Without the check a duplicate goes in front and is found first.
    Item *dup = HashInsert(table.get(), {3, "dup"}, 0);
    EXPECT_NE(dup, first);
    EXPECT_EQ(HashSize(table.get()), 2);
    EXPECT_EQ(HashSearch(table.get(), {3, ""}), dup);
    HashRemove(table.get(), {3, ""});
    EXPECT_EQ(HashSearch(table.get(), {3, ""}), first);
}

// With 3 chains, keys 0 to 6 fall into chain 0 (0, 3, 6), chain 1 (1, 4) and chain 2 (2, 5). Each
// insert goes to the front of its chain, so the walk yields 6 3 0, then 4 1, then 5 2.
TEST(Hash, ApplyGoesChainByChainFromTheFront) {
    auto table = OpenTable(3);
    for (int k : {0, 1, 2, 3, 4, 5, 6})
        HashInsert(table.get(), {k, ""}, 0);
    EXPECT_EQ(Keys(table.get()), (std::vector<int>{6, 3, 0, 4, 1, 5, 2}));

    // The walk must survive the removal of the element it is currently visiting.
    HashApply(table.get(), [&](Item *item) { HashRemove(table.get(), *item); });
    EXPECT_EQ(HashSize(table.get()), 0);
    EXPECT_TRUE(Keys(table.get()).empty());
}

// The hash function ignores the chain count and returns values far outside 0..4, including
// negatives such as -20007 for key -20. Every key must still be stored and found.
TEST(Hash, StrayHashValuesStayInsideTheTable) {
    auto table = HashOpen<Item>(
        5, [](const Item *item, int) { return item->key * 1000 - 7; }, KeyCompare);
    for (int k = -20; k < 20; k++)
        HashInsert(table.get(), {k, ""}, 1);
    EXPECT_EQ(HashSize(table.get()), 40);
    for (int k = -20; k < 20; k++)
        EXPECT_NE(HashSearch(table.get(), {k, ""}), nullptr) << k;
}

// The read functions accept a null table, and opening a table with zero or a negative chain count
// returns null.
TEST(Hash, NullAndEmptyTables) {
    Hash<Item> *none = nullptr;
    EXPECT_EQ(HashSearch(none, {1, ""}), nullptr);
    EXPECT_EQ(HashSize(none), 0);
    HashApply(none, [](Item *) { FAIL(); });
    EXPECT_EQ(OpenTable(0), nullptr);
    EXPECT_EQ(OpenTable(-3), nullptr);
}

void CountDestroy(Item *item, void *data) {
    static_cast<std::vector<int> *>(data)->push_back(item->key);
}
void FreeData(void *data) { static_cast<std::vector<int> *>(data)->push_back(-1); }

// The callback runs for each element when it is removed. On close it runs for the remaining
// elements chain by chain: 3 and 0 from chain 0, then 2. The free function follows once at the
// end.
TEST(Hash, DestroyCallbacksRunOnRemoveAndClose) {
    std::vector<int> log;
    auto table = OpenTable(3);
    HashAddDestroyCB(table.get(), CountDestroy, &log, FreeData);
    for (int k : {0, 1, 2, 3})
        HashInsert(table.get(), {k, ""}, 0);
    HashRemove(table.get(), {1, ""});
    EXPECT_EQ(log, (std::vector<int>{1}));
    HashClose(std::move(table));
    EXPECT_EQ(log, (std::vector<int>{1, 3, 0, 2, -1}));

    std::vector<int> quiet;
    auto other = OpenTable(3);
    HashAddDestroyCB(other.get(), CountDestroy, &quiet, FreeData);
    // After the callback is removed, element 5 reaches no callback, but the free function is still
    // logged once.
    HashRemoveDestroyCB(other.get(), CountDestroy, &quiet);
    HashInsert(other.get(), {5, ""}, 0);
    other.reset();
    EXPECT_EQ(quiet, (std::vector<int>{-1}));
}

} // namespace
