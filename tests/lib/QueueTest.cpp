/*
 * Tests a priority queue of Job values that hands back the smallest by ByPriority first. It checks
 * the order after shuffled inserts, the growth of capacity, equal priorities, agreement with a
 * reference under mixed puts and gets, and failure on an empty queue.
 */
#include "lib/Queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Job {
    int priority;
    std::string name;
};

// Returns -1, 0 or 1 by comparing rather than subtracting, so extreme priorities cannot overflow.
int ByPriority(const Job *a, const Job *b) {
    return (a->priority > b->priority) - (a->priority < b->priority);
}

TEST(Queue, GivesElementsBackInIncreasingOrder) {
    std::mt19937 gen(3);
    for (int round = 0; round < 5; round++) {
        std::vector<int> values(21);
        for (int i = 0; i <= 20; i++)
            values[i] = i;
        std::shuffle(values.begin(), values.end(), gen);
        auto queue = QueueOpen<Job>(ByPriority);
        // A new queue holds 10. Across 21 puts it grows to 20 at the tenth and to 40 at the
        // twentieth.
        EXPECT_EQ(QueueCapacity(queue.get()), 10);
        for (int v : values)
            QueuePut(queue.get(), {v, std::to_string(v)});
        EXPECT_EQ(QueueSize(queue.get()), 21);
        EXPECT_EQ(QueueCapacity(queue.get()), 40);
        for (int i = 0; i <= 20; i++) {
            Job job;
            ASSERT_EQ(QueueGet(queue.get(), &job), 0);
            EXPECT_EQ(job.priority, i);
            EXPECT_EQ(job.name, std::to_string(i));
        }
        EXPECT_EQ(QueueSize(queue.get()), 0);
        QueueClose(std::move(queue));
    }
}

// Capacity doubles as soon as the count reaches it: nine puts keep 10, and the tenth gives 20.
TEST(Queue, CapacityDoublesWhenTheCountReachesIt) {
    auto queue = QueueOpen<Job>(ByPriority);
    for (int i = 0; i < 9; i++)
        QueuePut(queue.get(), {i, ""});
    EXPECT_EQ(QueueCapacity(queue.get()), 10);
    QueuePut(queue.get(), {9, ""});
    EXPECT_EQ(QueueCapacity(queue.get()), 20);
}

// The second job equals its parent, the first, yet comes out before it, so an equal new element
// rises past its parent. Ties are therefore not served first in, first out.
TEST(Queue, AnEqualElementRisesAboveItsParent) {
    auto queue = QueueOpen<Job>(ByPriority);
    QueuePut(queue.get(), {1, "first"});
    QueuePut(queue.get(), {1, "second"});
    QueuePut(queue.get(), {0, "zero"});
    Job job;
    QueueGet(queue.get(), &job);
    EXPECT_EQ(job.name, "zero");
    QueueGet(queue.get(), &job);
    EXPECT_EQ(job.name, "second");
    QueueGet(queue.get(), &job);
    EXPECT_EQ(job.name, "first");
}

// Roughly two thirds of the steps put a value from 0 to 99, and the rest take the minimum, which
// is checked against a linear search of the reference. The sizes must match after every step.
TEST(Queue, AgreesWithSortingUnderMixedUse) {
    std::mt19937 gen(9);
    auto queue = QueueOpen<Job>(ByPriority);
    std::vector<int> ref;
    for (int step = 0; step < 3000; step++) {
        if (gen() % 3 != 0 || ref.empty()) {
            int v = static_cast<int>(gen() % 100);
            QueuePut(queue.get(), {v, ""});
            ref.push_back(v);
        } else {
            Job job;
            ASSERT_EQ(QueueGet(queue.get(), &job), 0);
            auto smallest = std::min_element(ref.begin(), ref.end());
            EXPECT_EQ(job.priority, *smallest);
            ref.erase(smallest);
        }
        ASSERT_EQ(QueueSize(queue.get()), static_cast<int>(ref.size()));
    }
}

// A failed get returns nonzero and leaves the output Job untouched.
TEST(Queue, GetFromAnEmptyQueueFails) {
    auto queue = QueueOpen<Job>(ByPriority);
    Job job{42, "kept"};
    EXPECT_NE(QueueGet(queue.get(), &job), 0);
    EXPECT_EQ(job.priority, 42);
    EXPECT_EQ(job.name, "kept");
    QueuePut(queue.get(), {1, "one"});
    EXPECT_EQ(QueueGet(queue.get(), &job), 0);
    EXPECT_NE(QueueGet(queue.get(), &job), 0);
    EXPECT_EQ(job.name, "one");
}

} // namespace
