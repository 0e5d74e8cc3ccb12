// Table that maps names to small integer indices below a fixed maximum. When the table is full,
// a new name takes over the index of the unfixed name used longest ago.
#pragma once

#include "lib/Hash.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct StrTabEntry {
    std::string name;
    int index;
    int fixed;
    uint64_t stamp;
};

struct StrTab {
    int maxEntries;
    int entryCount;
    std::unique_ptr<Hash<StrTabEntry>> hash;
};

std::unique_ptr<StrTab> StrTabOpen(int maxEntries);
void StrTabClose(std::unique_ptr<StrTab> table);

// The name's index, creating an entry when the name is new. -1 when the table is full and every
// entry in it is fixed: no index can be given without breaking a fixed entry's promise.
int StrTabDefine(StrTab *table, std::string_view name, int fix);
// The name's index, or -1 when it is not in the table. A found entry counts as used.
int StrTabIndex(StrTab *table, std::string_view name);

// Calls fn(index, name, fixed, data...) for every entry, in hash-table order.
template <class F, class... Data> void StrTabApply(StrTab *table, F &&fn, Data &&...data) {
    if (!table)
        return;
    HashApply(table->hash.get(), [&](StrTabEntry *entry) {
        fn(entry->index, entry->name.c_str(), entry->fixed, data...);
    });
}
