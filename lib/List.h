// Doubly linked list of element records. Insertion copies the caller's record in and hands out a
// pointer to the stored copy, which stays valid until that element is removed.
#pragma once

#include "lib/DestroyCB.h"

#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

template <class T> class List {
  public:
    struct Node;
    using Nodes = std::list<Node>;
    // The element comes first, so an element pointer is also a pointer to its node.
    struct Node {
        T elem;
        typename Nodes::iterator self;
    };

    List() = default;
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() {
        while (!nodes.empty()) {
            ExecAllDestroyCB(&destroyCBs, &nodes.front().elem);
            nodes.pop_front();
        }
        RemoveAllDestroyCB(&destroyCBs);
    }

    static Node *NodeOf(T *elem) { return reinterpret_cast<Node *>(elem); }

    T *Insert(typename Nodes::iterator pos, T &&record) {
        try {
            auto it = nodes.insert(pos, Node{std::move(record), {}});
            it->self = it;
            return &it->elem;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }

    Nodes nodes;
    DestroyCBList<T> destroyCBs;
};

template <class T> std::unique_ptr<List<T>> ListOpen() { return std::make_unique<List<T>>(); }

// Runs the destroy callbacks on every element from first to last, then releases the callbacks.
template <class T> void ListClose(std::unique_ptr<List<T>> list) { list.reset(); }

template <class T> T *ListInsertFirst(List<T> *list, std::type_identity_t<T> record) {
    return list->Insert(list->nodes.begin(), std::move(record));
}

template <class T> T *ListInsertLast(List<T> *list, std::type_identity_t<T> record) {
    return list->Insert(list->nodes.end(), std::move(record));
}

template <class T> T *ListInsertBefore(List<T> *list, T *element, std::type_identity_t<T> record) {
    return list->Insert(List<T>::NodeOf(element)->self, std::move(record));
}

template <class T> T *ListInsertAfter(List<T> *list, T *element, std::type_identity_t<T> record) {
    return list->Insert(std::next(List<T>::NodeOf(element)->self), std::move(record));
}

template <class T> void ListRemove(List<T> *list, T *element) {
    // Unlinked before the callbacks run, freed after them.
    typename List<T>::Nodes gone;
    gone.splice(gone.begin(), list->nodes, List<T>::NodeOf(element)->self);
    ExecAllDestroyCB(&list->destroyCBs, element);
}

template <class T> T *ListFirst(const List<T> *list) {
    if (!list || list->nodes.empty())
        return nullptr;
    return const_cast<T *>(&list->nodes.front().elem);
}

template <class T> T *ListLast(const List<T> *list) {
    if (!list || list->nodes.empty())
        return nullptr;
    return const_cast<T *>(&list->nodes.back().elem);
}

template <class T> T *ListNext(const List<T> *list, const T *element) {
    if (!list || !element)
        return nullptr;
    auto it = std::next(List<T>::NodeOf(const_cast<T *>(element))->self);
    return it == list->nodes.end() ? nullptr : &it->elem;
}

template <class T> T *ListPrev(const List<T> *list, const T *element) {
    if (!list || !element)
        return nullptr;
    auto it = List<T>::NodeOf(const_cast<T *>(element))->self;
    return it == list->nodes.begin() ? nullptr : &std::prev(it)->elem;
}

template <class T> T *ListPos(const List<T> *list, int n) {
    if (!list || n < 0 || static_cast<std::size_t>(n) >= list->nodes.size())
        return nullptr;
    auto it = list->nodes.begin();
    std::advance(it, n);
    return const_cast<T *>(&it->elem);
}

template <class T> int ListSize(const List<T> *list) {
    return list ? static_cast<int>(list->nodes.size()) : 0;
}

// Calls fn(element, data...) for every element from first to last. The next element is taken
// before the call, so fn may remove the element it is given.
template <class T, class F, class... Data> void ListApply(List<T> *list, F &&fn, Data &&...data) {
    if (!list)
        return;
    for (auto it = list->nodes.begin(); it != list->nodes.end();) {
        auto next = std::next(it);
        fn(&it->elem, data...);
        it = next;
    }
}

template <class T> void ListMoveFirst(List<T> *list, T *element) {
    auto &nodes = list->nodes;
    nodes.splice(nodes.begin(), nodes, List<T>::NodeOf(element)->self);
}

template <class T> void ListSwap(List<T> *list, T *a, T *b) {
    if (a == b)
        return;
    auto &nodes = list->nodes;
    auto ia = List<T>::NodeOf(a)->self;
    auto ib = List<T>::NodeOf(b)->self;
    auto afterB = std::next(ib);
    if (afterB == ia) {
        nodes.splice(ib, nodes, ia);
        return;
    }
    nodes.splice(ia, nodes, ib);
    nodes.splice(afterB, nodes, ia);
}

namespace list_detail {
// Top-down merge sort by splicing, so the nodes (and the callers' element pointers) stay put.
template <class T, class F> void SortRun(typename List<T>::Nodes &first, F &compare) {
    if (first.size() < 2)
        return;
    typename List<T>::Nodes second;
    second.splice(second.begin(), first, std::next(first.begin(), first.size() / 2), first.end());
    SortRun<T>(first, compare);
    SortRun<T>(second, compare);
    auto it = first.begin();
    while (!second.empty()) {
        if (it == first.end()) {
            first.splice(first.end(), second);
            break;
        }
        // Only an explicit 1 puts the second half's element first; this keeps the sort stable.
        if (compare(&it->elem, &second.front().elem) == 1)
            first.splice(it, second, second.begin());
        else
            ++it;
    }
}
} // namespace list_detail

// compare(a, b) returns 1 when a sorts after b.
template <class T, class F> void ListSort(List<T> *list, F compare) {
    if (!list)
        return;
    list_detail::SortRun<T>(list->nodes, compare);
}

template <class T>
void ListAddDestroyCB(List<T> *list, std::type_identity_t<void (*)(T *, void *)> callback,
                      void *clientData, void (*freeFunction)(void *)) {
    AddDestroyCB(&list->destroyCBs, callback, clientData, freeFunction);
}

template <class T>
void ListRemoveDestroyCB(List<T> *list, std::type_identity_t<void (*)(T *, void *)> callback,
                         void *clientData) {
    RemoveDestroyCB(&list->destroyCBs, callback, clientData);
}
