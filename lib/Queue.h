// Priority queue of element records in a binary min-heap: QueueGet hands out a smallest element
// by the caller's comparison.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <class T> class Queue {
  public:
    // cmp(a, b) is negative when a sorts before b, zero when they are equal.
    using Compare = std::function<int(const T *a, const T *b)>;

    explicit Queue(Compare compare) : cmp(std::move(compare)) {
        heap.reserve(static_cast<size_t>(capacity));
    }

    // The heap counts from 1 (the parent of i is i / 2); heap[0] holds element 1.
    T &At(int i) { return heap[static_cast<size_t>(i - 1)]; }

    Compare cmp;
    int capacity = 10;
    std::vector<T> heap;
};

template <class T>
std::unique_ptr<Queue<T>> QueueOpen(std::type_identity_t<typename Queue<T>::Compare> compare) {
    return std::make_unique<Queue<T>>(std::move(compare));
}

// Runs no destroy callbacks.
template <class T> void QueueClose(std::unique_ptr<Queue<T>> queue) { queue.reset(); }

template <class T> int QueueSize(const Queue<T> *queue) {
    return queue ? static_cast<int>(queue->heap.size()) : 0;
}

template <class T> int QueueCapacity(const Queue<T> *queue) { return queue ? queue->capacity : 0; }

// An element equal to its parent rises above it.
template <class T> void QueuePut(Queue<T> *queue, std::type_identity_t<T> record) {
    int count = static_cast<int>(queue->heap.size()) + 1;
    if (count >= queue->capacity) {
        queue->capacity *= 2;
        queue->heap.reserve(static_cast<size_t>(queue->capacity));
    }
    queue->heap.push_back(std::move(record));
    T moving = std::move(queue->At(count));
    int i = count;
    while (i > 1 && queue->cmp(&queue->At(i / 2), &moving) >= 0) {
        queue->At(i) = std::move(queue->At(i / 2));
        i /= 2;
    }
    queue->At(i) = std::move(moving);
}

// Moves a smallest element to *destination. Returns 0, or 1 with *destination untouched when
// the queue is empty.
template <class T> int QueueGet(Queue<T> *queue, T *destination) {
    if (QueueSize(queue) == 0)
        return 1;
    *destination = std::move(queue->At(1));
    T moving = std::move(queue->heap.back());
    queue->heap.pop_back();
    int count = static_cast<int>(queue->heap.size());
    if (count == 0)
        return 0;
    int i = 1;
    while (i <= count / 2) {
        int c = 2 * i;
        if (c + 1 <= count && queue->cmp(&queue->At(c), &queue->At(c + 1)) > 0)
            c++;
        if (queue->cmp(&moving, &queue->At(c)) <= 0)
            break;
        queue->At(i) = std::move(queue->At(c));
        i = c;
    }
    queue->At(i) = std::move(moving);
    return 0;
}
