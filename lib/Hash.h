// Hash table of element records with a fixed number of chains chosen when it is opened. Keys
// are whatever the table's hash and compare functions agree on, usually element-shaped records.
#pragma once

#include "lib/DestroyCB.h"

#include <forward_list>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T> class Hash {
  public:
    // hash(key, chainCount) gives the chain; compare(key, element) is 0 when they match.
    using HashFunction = std::function<int(const T *key, int chainCount)>;
    using CompareFunction = std::function<int(const T *key, const T *element)>;
    using Chain = std::forward_list<T>;

    Hash(int chainCount, HashFunction hash, CompareFunction compare)
        : chains(chainCount), hashFunction(std::move(hash)), compareFunction(std::move(compare)) {}
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    ~Hash() {
        for (auto &chain : chains)
            for (auto &elem : chain)
                ExecAllDestroyCB(&destroyCBs, &elem);
        chains.clear();
        RemoveAllDestroyCB(&destroyCBs);
    }

    // A hash function that strays outside 0 .. chainCount - 1 is folded back into the table.
    Chain &ChainOf(const T *key) {
        unsigned n = static_cast<unsigned>(chains.size());
        return chains[static_cast<unsigned>(hashFunction(key, static_cast<int>(n))) % n];
    }

    // The position before the first element of the chain matching the key, or end().
    typename Chain::iterator FindBefore(Chain &chain, const T *key) {
        for (auto prev = chain.before_begin(), it = chain.begin(); it != chain.end(); prev = it++)
            if (compareFunction(key, &*it) == 0)
                return prev;
        return chain.end();
    }

    std::vector<Chain> chains;
    HashFunction hashFunction;
    CompareFunction compareFunction;
    int count = 0;
    DestroyCBList<T> destroyCBs;
};

// Null when the chain count is below 1 or memory runs out.
template <class T>
std::unique_ptr<Hash<T>> HashOpen(int chainCount,
                                  std::type_identity_t<typename Hash<T>::HashFunction> hash,
                                  std::type_identity_t<typename Hash<T>::CompareFunction> compare) {
    if (chainCount < 1)
        return nullptr;
    try {
        return std::make_unique<Hash<T>>(chainCount, std::move(hash), std::move(compare));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Runs the destroy callbacks on every element, then releases the callbacks.
template <class T> void HashClose(std::unique_ptr<Hash<T>> table) { table.reset(); }

// With check set, an element matching the record is returned and nothing is inserted.
template <class T> T *HashInsert(Hash<T> *table, std::type_identity_t<T> record, int check) {
    auto &chain = table->ChainOf(&record);
    if (check) {
        auto prev = table->FindBefore(chain, &record);
        if (prev != chain.end())
            return &*std::next(prev);
    }
    try {
        chain.push_front(std::move(record));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    table->count++;
    return &chain.front();
}

template <class T> T *HashSearch(Hash<T> *table, const std::type_identity_t<T> &key) {
    if (!table)
        return nullptr;
    auto &chain = table->ChainOf(&key);
    auto prev = table->FindBefore(chain, &key);
    return prev == chain.end() ? nullptr : &*std::next(prev);
}

template <class T> void HashRemove(Hash<T> *table, const std::type_identity_t<T> &key) {
    auto &chain = table->ChainOf(&key);
    auto prev = table->FindBefore(chain, &key);
    if (prev == chain.end())
        return;
    // Unlinked before the callbacks run, freed after them.
    typename Hash<T>::Chain gone;
    gone.splice_after(gone.before_begin(), chain, prev);
    table->count--;
    ExecAllDestroyCB(&table->destroyCBs, &gone.front());
}

// Calls fn(element, data...) chain by chain, each chain from the front. The next element is taken
// before the call, so fn may remove the element it is given.
template <class T, class F, class... Data> void HashApply(Hash<T> *table, F &&fn, Data &&...data) {
    if (!table)
        return;
    for (auto &chain : table->chains) {
        for (auto it = chain.begin(); it != chain.end();) {
            auto next = std::next(it);
            fn(&*it, data...);
            it = next;
        }
    }
}

template <class T> int HashSize(const Hash<T> *table) { return table ? table->count : 0; }

template <class T>
void HashAddDestroyCB(Hash<T> *table, std::type_identity_t<void (*)(T *, void *)> callback,
                      void *clientData, void (*freeFunction)(void *)) {
    AddDestroyCB(&table->destroyCBs, callback, clientData, freeFunction);
}

template <class T>
void HashRemoveDestroyCB(Hash<T> *table, std::type_identity_t<void (*)(T *, void *)> callback,
                         void *clientData) {
    RemoveDestroyCB(&table->destroyCBs, callback, clientData);
}
