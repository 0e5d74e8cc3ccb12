// Interned attribute records and their write form.
#include "data/Attr.h"

#include "lib/Hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Every field takes the default initialiser of AttrStruc, so this is the record that AttrGetInit
// interns and that AttrUndumpStart starts each read record from.
const AttrStruc AttrInitS{};

namespace {

constexpr int AttrTabChains = 137;

using AttrWords = std::array<uint32_t, sizeof(AttrStruc) / 4>;

// Hashing and comparing both go through these 34 words, so every byte counts: the text bytes after
// a terminator and shadePad as well. That is why AttrGet normalises a record before interning it.
AttrWords wordsOf(const AttrStruc &a) { return std::bit_cast<AttrWords>(a); }

// refCount counts the AttrGet calls not yet matched by an AttrReturn. index is the position set by
// renumber, and it is only meaningful while IndicesValid holds.
struct AttrEntry {
    AttrStruc attr;
    int refCount = 0;
    int index = 0;
};

// A polynomial over the words, h = h * 37 + w, wrapping in 32 bits, taken modulo the chain count.
// For two words 1 and 2 that is (1 * 37 + 2) % 137 = 39.
int attrHash(const AttrEntry *key, int chainCount) {
    uint32_t h = 0;
    for (uint32_t w : wordsOf(key->attr))
        h = h * 37u + w;
    return static_cast<int>(h % static_cast<uint32_t>(chainCount));
}

// Tests equality only and gives no ordering: 0 when all words match, 1 otherwise.
int attrCompare(const AttrEntry *key, const AttrEntry *entry) {
    return wordsOf(key->attr) == wordsOf(entry->attr) ? 0 : 1;
}

std::unique_ptr<Hash<AttrEntry>> AttrTab;
// Cleared whenever an entry is added or removed. AttrGetIndex then renumbers on demand.
bool IndicesValid = false;
// What AttrUndumpStart read, in file order. Each element holds one reference until AttrUndumpEnd.
std::vector<const AttrStruc *> UndumpAttrs;

// Creates the table on first use. entryOf, renumber and AttrCount use AttrTab directly and do not
// create it.
Hash<AttrEntry> *table() {
    if (!AttrTab)
        AttrTab = HashOpen<AttrEntry>(AttrTabChains, attrHash, attrCompare);
    return AttrTab.get();
}

// Forces the last byte to 0, so the text keeps at most N - 1 characters, then clears everything
// after the first terminator. With N = 4, "ab\0x" becomes "ab\0\0".
template <size_t N> void normalizeText(char (&text)[N]) {
    text[N - 1] = '\0';
    char *end = std::find(text, text + N, '\0');
    std::fill(end, text + N, '\0');
}

// The search goes by contents. The address check then rejects a pointer to an equal record that is
// not the interned one, such as a caller's copy. Null is returned for null or when no table exists
// yet.
AttrEntry *entryOf(const AttrStruc *record) {
    if (!record || !AttrTab)
        return nullptr;
    AttrEntry *entry = HashSearch(AttrTab.get(), AttrEntry{*record});
    return entry && &entry->attr == record ? entry : nullptr;
}

// Indices follow HashApply's visiting order. AttrDump writes in the same order, so with no insert
// or remove in between, index k is the k-th record of the file and comes back from
// AttrFindIndex(k).
void renumber() {
    int index = 0;
    HashApply(AttrTab.get(), [&](AttrEntry *entry) { entry->index = index++; });
    IndicesValid = true;
}

// Writes up to the first terminator inside size bytes, or all size bytes when there is none.
int writeText(GFile *file, const char *text, size_t size) {
    return GFileWriteQuotedStr(file, std::string(text, std::find(text, text + size, '\0')));
}

// On failure 1 is returned and the buffer is left as it was. Otherwise it is cleared and at most
// size - 1 characters are copied, so the text stays terminated.
int readText(GFile *file, char *text, size_t size) {
    std::string read;
    if (GFileReadQuotedStr(file, read))
        return 1;
    // A longer text is cut, as when it is set.
    std::fill(text, text + size, '\0');
    std::copy_n(read.begin(), std::min(read.size(), size - 1), text);
    return 0;
}

// The conversion to int16_t keeps only the low 16 bits of the value.
int writeShort(GFile *file, int value) {
    return GFileWriteINT16(file, static_cast<int16_t>(value));
}

// The value is only assigned when the read succeeds.
int readShort(GFile *file, int &value) {
    int16_t v;
    if (GFileReadINT16(file, &v))
        return 1;
    value = v;
    return 0;
}

// Returns 1 at the first failed write; the values after it are not written.
int writeFloats(GFile *file, std::initializer_list<float> values) {
    for (float v : values)
        if (GFileWriteFLOAT32(file, v))
            return 1;
    return 0;
}

// Returns 1 at the first failed read; the values already read stay set.
int readFloats(GFile *file, std::initializer_list<float *> values) {
    for (float *v : values)
        if (GFileReadFLOAT32(file, v))
            return 1;
    return 0;
}

// One group per line: colour, second colour, material, texture, styles, label, shape, line,
// shading, text size.
int writeRecord(GFile *file, const AttrStruc &a) {
    // The || chain stops at the first nonzero result. readRecord reads the same fields in the same
    // order without the line breaks, so a change to the order here needs the same change there.
    return writeFloats(file, {a.red, a.green, a.blue}) || GFileWriteNL(file) ||
           writeFloats(file, {a.secondRed, a.secondGreen, a.secondBlue}) || GFileWriteNL(file) ||
           writeFloats(file, {a.ambCoeff, a.diffCoeff, a.specCoeff, a.shininess, a.reflection,
                              a.alpha, a.refraction}) ||
           GFileWriteNL(file) || writeText(file, a.texName, sizeof a.texName) ||
           writeFloats(file, {a.texScale, a.bumpiness, a.bumpScale}) || GFileWriteNL(file) ||
           writeShort(file, a.specStyle) || writeShort(file, a.peakStyle) || GFileWriteNL(file) ||
           writeText(file, a.labelFormat, sizeof a.labelFormat) || GFileWriteNL(file) ||
           writeFloats(file, {a.radius, a.angle, a.length}) || GFileWriteNL(file) ||
           GFileWriteFLOAT32(file, a.lineWidth) || writeShort(file, a.lineStyle) ||
           GFileWriteNL(file) || GFileWriteINT16(file, a.shadeModel) || GFileWriteNL(file) ||
           GFileWriteFLOAT32(file, a.fontSize) || GFileWriteNL(file);
}

// Stops at the first field that cannot be read; the fields after it keep their values.
int readRecord(GFile *file, AttrStruc &a) {
    return readFloats(file, {&a.red, &a.green, &a.blue}) ||
           readFloats(file, {&a.secondRed, &a.secondGreen, &a.secondBlue}) ||
           readFloats(file, {&a.ambCoeff, &a.diffCoeff, &a.specCoeff, &a.shininess, &a.reflection,
                             &a.alpha, &a.refraction}) ||
           readText(file, a.texName, sizeof a.texName) ||
           readFloats(file, {&a.texScale, &a.bumpiness, &a.bumpScale}) ||
           readShort(file, a.specStyle) || readShort(file, a.peakStyle) ||
           readText(file, a.labelFormat, sizeof a.labelFormat) ||
           readFloats(file, {&a.radius, &a.angle, &a.length, &a.lineWidth}) ||
           readShort(file, a.lineStyle) || GFileReadINT16(file, &a.shadeModel) ||
           GFileReadFLOAT32(file, &a.fontSize);
}

} // namespace

// The key is normalised before insertion. Comparing HashSize before and after tells whether a new
// entry was made, and only then are the indices stale. The count rises on a new entry (from 0 to
// 1) and on an existing equal one alike, so every successful call must be matched by one
// AttrReturn. On a failed insert nullptr is returned.
const AttrStruc *AttrGet(const AttrStruc &record) {
    AttrEntry key{record};
    normalizeText(key.attr.texName);
    normalizeText(key.attr.labelFormat);
    key.attr.shadePad = 0;
    Hash<AttrEntry> *tab = table();
    int before = HashSize(tab);
    AttrEntry *entry = HashInsert(tab, key, 1);
    if (!entry)
        return nullptr;
    if (HashSize(tab) != before)
        IndicesValid = false;
    entry->refCount++;
    return &entry->attr;
}

// Holds one reference like any AttrGet.
const AttrStruc *AttrGetInit() { return AttrGet(AttrInitS); }

void AttrReturn(const AttrStruc *record) {
    AttrEntry *entry = entryOf(record);
    if (!entry)
        return;
    // When the last reference goes, the entry is removed by contents, and every other pointer to
    // it becomes invalid.
    if (--entry->refCount <= 0) {
        HashRemove(AttrTab.get(), *entry);
        IndicesValid = false;
    }
}

// The destination is an ordinary record that is not interned; it must go through AttrGet to be
// shared.
void AttrCopy(AttrStruc *destination, const AttrStruc *record) {
    if (destination && record)
        *destination = *record;
}

int AttrGetIndex(const AttrStruc *record) {
    AttrEntry *entry = entryOf(record);
    if (!entry)
        return -1;
    if (!IndicesValid)
        renumber();
    return entry->index;
}

int AttrCount() { return HashSize(AttrTab.get()); }

// Layout: the count, two line breaks, then each record followed by one more line break. HashApply
// still visits every entry after a failure, but err makes the remaining writes be skipped.
int AttrDump(GFile *file) {
    Hash<AttrEntry> *tab = table();
    int err = GFileWriteINT32(file, HashSize(tab)) || GFileWriteNL(file) || GFileWriteNL(file);
    HashApply(tab, [&](AttrEntry *entry) {
        if (!err)
            err = writeRecord(file, entry->attr) || GFileWriteNL(file);
    });
    return err ? 1 : 0;
}

int AttrUndumpStart(GFile *file) {
    // References from an earlier read are returned first. A negative count is an error.
    AttrUndumpEnd();
    int32_t count = 0;
    if (GFileReadINT32(file, &count) || count < 0)
        return 1;
    for (int i = 0; i < count; i++) {
        AttrStruc record = AttrInitS;
        int err = readRecord(file, record);
        // A file that ends inside a record leaves the defaults in the fields it lacks; it is
        // complete only when that was the last record.
        if (err && GFileEOF(file) == 0)
            return 1;
        // On an error return the records read so far stay in UndumpAttrs until AttrUndumpEnd. With
        // count = 3 and the file ending in record 1, that record is kept and 1 is returned; ending
        // in record 2 returns 0.
        UndumpAttrs.push_back(AttrGet(record));
        if (err)
            return i == count - 1 ? 0 : 1;
    }
    return 0;
}

const AttrStruc *AttrFindIndex(int index) {
    // Out-of-range indices, including any index before a read, give nullptr.
    if (index < 0 || static_cast<size_t>(index) >= UndumpAttrs.size())
        return nullptr;
    return UndumpAttrs[static_cast<size_t>(index)];
}

void AttrUndumpEnd() {
    for (const AttrStruc *record : UndumpAttrs)
        AttrReturn(record);
    UndumpAttrs.clear();
}

void AttrReset() {
    // The vector is cleared without returning references, since the whole table is destroyed right
    // after.
    UndumpAttrs.clear();
    AttrTab.reset();
    IndicesValid = false;
}
