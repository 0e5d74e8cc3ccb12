/*
 * Tests a doubly linked list of Rec values: insertion at either end and around an element, walks
 * in both directions, positional lookup, stable sorting, swapping, moving to the front, destroy
 * callbacks and move-only element types. Tags and TagsBackwards read the tags by walking from
 * opposite ends. Comparing their results checks that the next and previous links agree.
 */
#include "lib/List.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rec {
    int key;
    std::string tag;
};

std::vector<std::string> Tags(List<Rec> *list) {
    std::vector<std::string> tags;
    for (Rec *r = ListFirst(list); r; r = ListNext(list, r))
        tags.push_back(r->tag);
    return tags;
}

// Inserting each tag at the front while walking backwards yields forward order, so this equals
// Tags whenever the links are consistent.
std::vector<std::string> TagsBackwards(List<Rec> *list) {
    std::vector<std::string> tags;
    for (Rec *r = ListLast(list); r; r = ListPrev(list, r))
        tags.insert(tags.begin(), r->tag);
    return tags;
}

using Tags_t = std::vector<std::string>;

// The inserts build a b b2 c d e: b2 goes right after b, c before d, and e after d, which makes e
// last. ListPos counts from 0 and returns null outside 0..5.
TEST(List, InsertsAndWalksBothWays) {
    auto list = ListOpen<Rec>();
    Rec *b = ListInsertLast(list.get(), {2, "b"});
    ListInsertFirst(list.get(), {1, "a"});
    Rec *d = ListInsertLast(list.get(), {4, "d"});
    ListInsertBefore(list.get(), d, {3, "c"});
    ListInsertAfter(list.get(), d, {5, "e"});
    ListInsertAfter(list.get(), b, {2, "b2"});

    EXPECT_EQ(Tags(list.get()), (Tags_t{"a", "b", "b2", "c", "d", "e"}));
    EXPECT_EQ(TagsBackwards(list.get()), Tags(list.get()));
    EXPECT_EQ(ListSize(list.get()), 6);
    EXPECT_EQ(ListPos(list.get(), 0)->tag, "a");
    EXPECT_EQ(ListPos(list.get(), 5)->tag, "e");
    EXPECT_EQ(ListPos(list.get(), 6), nullptr);
    EXPECT_EQ(ListPos(list.get(), -1), nullptr);
    EXPECT_EQ(ListPrev(list.get(), ListFirst(list.get())), nullptr);
    EXPECT_EQ(ListNext(list.get(), ListLast(list.get())), nullptr);
}

// The read operations, ListApply and ListSort all accept a null list, and the callbacks must never
// run.
TEST(List, ReadOperationsAcceptNullAndEmptyLists) {
    List<Rec> *none = nullptr;
    EXPECT_EQ(ListSize(none), 0);
    EXPECT_EQ(ListFirst(none), nullptr);
    EXPECT_EQ(ListLast(none), nullptr);
    EXPECT_EQ(ListPos(none, 0), nullptr);
    int calls = 0;
    ListApply(none, [&](Rec *) { calls++; });
    ListSort(none, [](Rec *, Rec *) { return 0; });
    EXPECT_EQ(calls, 0);

    auto empty = ListOpen<Rec>();
    EXPECT_EQ(ListFirst(empty.get()), nullptr);
    EXPECT_EQ(ListLast(empty.get()), nullptr);
    EXPECT_EQ(ListPos(empty.get(), 0), nullptr);
}

// Pointers returned by insertion stay valid through removals of other elements, inserts, a sort, a
// swap and a move. Removing 25 of the 50 and adding 20 leaves 45.
TEST(List, ElementPointersSurviveOtherChanges) {
    auto list = ListOpen<Rec>();
    std::vector<Rec *> kept;
    for (int i = 0; i < 50; i++)
        kept.push_back(ListInsertLast(list.get(), {i, std::to_string(i)}));
    for (int i = 0; i < 50; i += 2)
        ListRemove(list.get(), kept[i]);
    for (int i = 0; i < 20; i++)
        ListInsertFirst(list.get(), {100 + i, "x"});
    ListSort(list.get(), [](Rec *a, Rec *b) { return a->key > b->key ? 1 : -1; });
    ListSwap(list.get(), kept[1], kept[49]);
    ListMoveFirst(list.get(), kept[25]);
    for (int i = 1; i < 50; i += 2) {
        EXPECT_EQ(kept[i]->key, i);
        EXPECT_EQ(kept[i]->tag, std::to_string(i));
    }
    EXPECT_EQ(ListFirst(list.get()), kept[25]);
    EXPECT_EQ(ListSize(list.get()), 45);
}

// The function may remove the element it is given, and the walk still reaches every element in
// order. Arguments after the function are passed on to it.
TEST(List, ApplyMayRemoveTheElementItIsGiven) {
    auto list = ListOpen<Rec>();
    for (int i = 0; i < 5; i++)
        ListInsertLast(list.get(), {i, "r"});
    std::vector<int> seen;
    ListApply(
        list.get(),
        [](Rec *r, List<Rec> *l, std::vector<int> *out) {
            out->push_back(r->key);
            ListRemove(l, r);
        },
        list.get(), &seen);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ListSize(list.get()), 0);
    EXPECT_EQ(ListFirst(list.get()), nullptr);
}

// Swap gives the same result for either argument order. It works on neighbours, on the two ends
// and on an element with itself. The backward walk checks that the links were rewired on both
// sides.
TEST(List, SwapAndMoveFirstReorder) {
    struct Case {
        int a, b;
        Tags_t expected;
    };
    const Case cases[] = {
        {0, 1, {"1", "0", "2", "3", "4"}}, {1, 0, {"1", "0", "2", "3", "4"}},
        {0, 4, {"4", "1", "2", "3", "0"}}, {3, 1, {"0", "3", "2", "1", "4"}},
        {2, 2, {"0", "1", "2", "3", "4"}}, {4, 3, {"0", "1", "2", "4", "3"}},
    };
    for (const auto &c : cases) {
        auto list = ListOpen<Rec>();
        std::vector<Rec *> r;
        for (int i = 0; i < 5; i++)
            r.push_back(ListInsertLast(list.get(), {i, std::to_string(i)}));
        ListSwap(list.get(), r[c.a], r[c.b]);
        EXPECT_EQ(Tags(list.get()), c.expected) << "swap " << c.a << " " << c.b;
        EXPECT_EQ(TagsBackwards(list.get()), c.expected);
    }

    auto list = ListOpen<Rec>();
    Rec *a = ListInsertLast(list.get(), {0, "a"});
    ListInsertLast(list.get(), {1, "b"});
    Rec *c = ListInsertLast(list.get(), {2, "c"});
    // Moving an element that is already first changes nothing, and the last element stays b
    // throughout.
    ListMoveFirst(list.get(), c);
    EXPECT_EQ(Tags(list.get()), (Tags_t{"c", "a", "b"}));
    ListMoveFirst(list.get(), c);
    EXPECT_EQ(Tags(list.get()), (Tags_t{"c", "a", "b"}));
    ListMoveFirst(list.get(), a);
    EXPECT_EQ(Tags(list.get()), (Tags_t{"a", "c", "b"}));
    EXPECT_EQ(ListLast(list.get())->tag, "b");
}

// The comparator returns 1 only when a has the larger key and 0 for ties. Equal keys must
// therefore keep their insertion order, exactly as std::stable_sort keeps it. The sizes run from 0
// to 100, including odd ones.
TEST(List, SortIsStableAndMatchesStableSort) {
    std::mt19937 gen(7);
    for (int n : {0, 1, 2, 3, 5, 8, 17, 100}) {
        auto list = ListOpen<Rec>();
        std::vector<Rec> ref;
        for (int i = 0; i < n; i++) {
            Rec r{static_cast<int>(gen() % 5), std::to_string(i)};
            ref.push_back(r);
            ListInsertLast(list.get(), r);
        }
        ListSort(list.get(), [](Rec *a, Rec *b) { return a->key > b->key ? 1 : 0; });
        std::stable_sort(ref.begin(), ref.end(),
                         [](const Rec &a, const Rec &b) { return a.key < b.key; });
        Tags_t expected;
        for (auto &r : ref)
            expected.push_back(r.tag);
        EXPECT_EQ(Tags(list.get()), expected) << "n = " << n;
        EXPECT_EQ(TagsBackwards(list.get()), expected) << "n = " << n;
    }
}

TEST(List, SortMovesOnlyOnExactlyOne) {
    // The first argument always comes from the earlier half, and only a result of exactly 1
    // lets the later element go first.
    std::vector<int> firstArgs, secondArgs;
    auto list = ListOpen<Rec>();
    for (int i = 0; i < 9; i++)
        ListInsertLast(list.get(), {8 - i, std::to_string(i)});
    auto before = Tags(list.get());
    ListSort(list.get(), [&](Rec *a, Rec *b) {
        firstArgs.push_back(std::stoi(a->tag));
        secondArgs.push_back(std::stoi(b->tag));
        // Neither 2 nor -1 is exactly 1, so even the reversed keys 8 down to 0 stay where they
        // are.
        return a->key > b->key ? 2 : -1;
    });
    EXPECT_EQ(Tags(list.get()), before);
    for (size_t i = 0; i < firstArgs.size(); i++)
        EXPECT_LT(firstArgs[i], secondArgs[i]);

    // Returning 1 for a larger key sorts the keys 8..0 ascending, which reverses the tags.
    ListSort(list.get(), [](Rec *a, Rec *b) { return a->key > b->key ? 1 : -1; });
    EXPECT_EQ(Tags(list.get()), (Tags_t{"8", "7", "6", "5", "4", "3", "2", "1", "0"}));
}

// Collects callback events so the order of destroy and free calls can be compared.
struct CBLog {
    std::vector<std::string> events;
};

void LogDestroy(Rec *r, void *data) { static_cast<CBLog *>(data)->events.push_back("d" + r->tag); }
void LogDestroy2(Rec *r, void *data) { static_cast<CBLog *>(data)->events.push_back("e" + r->tag); }
void LogFree(void *data) { static_cast<CBLog *>(data)->events.push_back("free"); }

// Two callbacks on one list run in the order they were added, for each element. On close the
// elements go in list order, and the single free function runs after all of them. The second
// callback has no free function.
TEST(List, DestroyCallbacksRunOnRemoveAndClose) {
    CBLog log;
    auto list = ListOpen<Rec>();
    ListAddDestroyCB(list.get(), LogDestroy, &log, LogFree);
    ListAddDestroyCB(list.get(), LogDestroy2, &log, nullptr);
    Rec *a = ListInsertLast(list.get(), {0, "a"});
    ListInsertLast(list.get(), {1, "b"});
    ListInsertLast(list.get(), {2, "c"});
    ListRemove(list.get(), a);
    EXPECT_EQ(log.events, (Tags_t{"da", "ea"}));

    log.events.clear();
    ListClose(std::move(list));
    EXPECT_EQ(log.events, (Tags_t{"db", "eb", "dc", "ec", "free"}));
}

// Removal matches by function and data but drops only one of the two registrations for log,
// calling its free function once. The other registration for log keeps logging and is freed when
// the list is destroyed. A pair that was never added changes nothing.
TEST(List, RemovingACallbackReleasesItsDataOnce) {
    CBLog log, other;
    auto list = ListOpen<Rec>();
    ListAddDestroyCB(list.get(), LogDestroy, &log, LogFree);
    ListAddDestroyCB(list.get(), LogDestroy, &other, LogFree);
    ListAddDestroyCB(list.get(), LogDestroy, &log, LogFree);
    ListRemoveDestroyCB(list.get(), LogDestroy, &log);
    EXPECT_EQ(log.events, (Tags_t{"free"}));
    ListRemoveDestroyCB(list.get(), LogDestroy2, &log); // not registered: nothing happens
    EXPECT_EQ(log.events, (Tags_t{"free"}));

    ListInsertLast(list.get(), {0, "x"});
    ListRemove(list.get(), ListFirst(list.get()));
    EXPECT_EQ(log.events, (Tags_t{"free", "dx"}));
    EXPECT_EQ(other.events, (Tags_t{"dx"}));
    list.reset();
    EXPECT_EQ(log.events, (Tags_t{"free", "dx", "free"}));
    EXPECT_EQ(other.events, (Tags_t{"dx", "free"}));
}

// Elements are moved in, so a type that cannot be copied works. The pointer p stays valid after an
// insert at the front.
TEST(List, HoldsMoveOnlyElements) {
    auto list = ListOpen<std::unique_ptr<int>>();
    auto *p = ListInsertLast(list.get(), std::make_unique<int>(3));
    ListInsertFirst(list.get(), std::make_unique<int>(1));
    EXPECT_EQ(**p, 3);
    EXPECT_EQ(**ListFirst(list.get()), 1);
    ListRemove(list.get(), p);
    EXPECT_EQ(ListSize(list.get()), 1);
}

} // namespace
