// Lists of destroy callbacks: the containers call every registered callback on an element just
// before it goes away, and release the callbacks' client data when they are closed.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

template <class T> struct DestroyCBEntry {
    void (*callback)(T *element, void *clientData);
    void *clientData;
    void (*freeFunction)(void *clientData);
};

template <class T> class DestroyCBList {
  public:
    DestroyCBList() = default;
    DestroyCBList(const DestroyCBList &) = delete;
    DestroyCBList &operator=(const DestroyCBList &) = delete;
    // Releasing the client data is the list's job, so it happens here as a last resort too.
    ~DestroyCBList() {
        for (const auto &entry : entries)
            if (entry.freeFunction && entry.clientData)
                entry.freeFunction(entry.clientData);
    }

    std::vector<DestroyCBEntry<T>> entries;
};

template <class T>
void AddDestroyCB(DestroyCBList<T> *cbList, std::type_identity_t<void (*)(T *, void *)> callback,
                  void *clientData, void (*freeFunction)(void *)) {
    cbList->entries.push_back({callback, clientData, freeFunction});
}

template <class T> void ExecAllDestroyCB(DestroyCBList<T> *cbList, T *element) {
    // Indexed, so that a callback may add another callback without invalidating the loop.
    for (std::size_t i = 0; i < cbList->entries.size(); i++) {
        auto entry = cbList->entries[i];
        if (entry.callback)
            entry.callback(element, entry.clientData);
    }
}

template <class T>
void RemoveDestroyCB(DestroyCBList<T> *cbList, std::type_identity_t<void (*)(T *, void *)> callback,
                     void *clientData) {
    auto &entries = cbList->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->callback == callback && it->clientData == clientData) {
            auto entry = *it;
            entries.erase(it);
            if (entry.freeFunction && entry.clientData)
                entry.freeFunction(entry.clientData);
            return;
        }
    }
}

template <class T> void RemoveAllDestroyCB(DestroyCBList<T> *cbList) {
    auto entries = std::move(cbList->entries);
    cbList->entries.clear();
    for (const auto &entry : entries)
        if (entry.freeFunction && entry.clientData)
            entry.freeFunction(entry.clientData);
}
