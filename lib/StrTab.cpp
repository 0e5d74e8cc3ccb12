/*
 * Maps names to indices through a hash table of entries keyed by name. Indices are handed out 0,
 * 1, 2 and so on until entryCount reaches maxEntries. After that, each new name evicts the unfixed
 * entry with the smallest stamp and takes over its index. Every define or lookup restamps its
 * entry from the shared counter.
 */
#include "lib/StrTab.h"

namespace {

constexpr int ChainCount = 137;

// Time stamps of all tables; 64 bits so that it never wraps.
uint64_t UseCounter = 0;

int NameHash(const StrTabEntry *key, int chainCount) {
    uint32_t h = 0;
    // Each char is sign-extended before mixing. For "ab": h = 97, then 97 * 37 + 98 = 3687, and
    // 3687 % 137 gives chain 125.
    for (char c : key->name)
        h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<int>(h % static_cast<uint32_t>(chainCount));
}

int NameCompare(const StrTabEntry *key, const StrTabEntry *entry) {
    // Only equality matters to the hash, so any mismatch returns 1.
    return key->name == entry->name ? 0 : 1;
}

StrTabEntry *Find(StrTab *table, std::string_view name) {
    // The probe entry's index, fixed and stamp are ignored, since hash and compare read only the
    // name.
    return HashSearch(table->hash.get(), StrTabEntry{std::string(name), 0, 0, 0});
}

} // namespace

std::unique_ptr<StrTab> StrTabOpen(int maxEntries) {
    auto table = std::make_unique<StrTab>();
    table->maxEntries = maxEntries;
    table->entryCount = 0;
    table->hash = HashOpen<StrTabEntry>(ChainCount, NameHash, NameCompare);
    return table;
}

void StrTabClose(std::unique_ptr<StrTab> table) { table.reset(); }

int StrTabDefine(StrTab *table, std::string_view name, int fix) {
    if (!table)
        return -1;
    StrTabEntry *entry = Find(table, name);
    if (entry) {
        if (fix)
            entry->fixed = 1;
    } else {
        int index;
        if (table->entryCount < table->maxEntries) {
            index = table->entryCount++;
        } else {
            StrTabEntry *oldest = nullptr;
            // A linear scan over all entries; on equal stamps the first one met stays chosen.
            HashApply(table->hash.get(), [&](StrTabEntry *e) {
                if (!e->fixed && (!oldest || e->stamp < oldest->stamp))
                    oldest = e;
            });
            if (!oldest)
                return -1;
            index = oldest->index;
            // Removing the evicted entry frees its index for the new name inserted next.
            HashRemove(table->hash.get(), *oldest);
        }
        entry =
            HashInsert(table->hash.get(), StrTabEntry{std::string(name), index, fix ? 1 : 0, 0}, 0);
        if (!entry)
            return -1;
    }
    entry->stamp = ++UseCounter;
    return entry->index;
}

int StrTabIndex(StrTab *table, std::string_view name) {
    if (!table)
        return -1;
    StrTabEntry *entry = Find(table, name);
    if (!entry)
        return -1;
    entry->stamp = ++UseCounter;
    return entry->index;
}
