// Property names, interned property sets and the standard properties from "PropDef".
#include "data/Prop.h"

#include "files/Dirs.h"
#include "lib/Hash.h"
#include "lib/StrTab.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Number of hash chains in ValTab.
constexpr int ValTabChains = 137;
// Longest expression text accepted in "PropDef".
constexpr size_t MaxStandExprLen = 500;

// The standard names, fixed at these indices.
const char *const StandNames[] = {"all", "visible", "selected", "displayed", "movable"};
// These must follow the order of StandNames, which openNameTab defines first.
constexpr int PropAll = 0, PropVisible = 1, PropSelected = 2, PropDisplayed = 3, PropMovable = 4;

// Index i maps to word i / 32 and bit i % 32. For example, index 37 gives word 1 and mask 1 << 5 =
// 32. The table is built at compile time.
constexpr std::array<PropRef, PropMaxNames> makeRefTab() {
    std::array<PropRef, PropMaxNames> tab{};
    for (int i = 0; i < PropMaxNames; i++)
        tab[static_cast<size_t>(i)] = {static_cast<uint32_t>(i / 32), 1u << (i % 32)};
    return tab;
}
constexpr std::array<PropRef, PropMaxNames> PropRefTab = makeRefTab();

// The PropTab pointers handed out are addresses of the set field inside these hash entries.
// refCount counts the references given out.
struct PropEntry {
    PropTab set;
    int refCount = 0;
};

// Folds the words with multiplier 37. For {5, 0, 0, 0}: h goes 5, 185, 6845, 253265, and 253265 %
// 137 = 89.
int valHash(const PropEntry *key, int chainCount) {
    uint32_t h = 0;
    for (uint32_t w : key->set.words)
        h = h * 37u + w;
    return static_cast<int>(h % static_cast<uint32_t>(chainCount));
}

// Equality only: 0 for equal bits, 1 otherwise. No order is defined.
int valCompare(const PropEntry *key, const PropEntry *entry) {
    return key->set.words == entry->set.words ? 0 : 1;
}

// One entry from "PropDef": the kind the expression was compiled for, the property to set and the
// compiled expression.
struct StandDef {
    ExprKind kind;
    PropRef ref;
    std::unique_ptr<Expr> expr;
};

std::unique_ptr<StrTab> PropNameTab;
std::unique_ptr<Hash<PropEntry>> ValTab;
std::vector<StandDef> ExprList;
bool ExprListRead = false;
// One reference per set read by PropUndumpStart, indexed by the set's position in the file.
std::vector<const PropTab *> UndumpTabs;

// Replaces any existing table. The standard names are defined first, with the fixed flag set, so
// they take indices 0 to 4 and PropDump always writes them.
void openNameTab() {
    PropNameTab = StrTabOpen(PropMaxNames);
    for (const char *name : StandNames)
        StrTabDefine(PropNameTab.get(), name, 1);
}

// Builds the tables lazily; every public entry calls it.
void init() {
    if (!PropNameTab)
        openNameTab();
    if (!ValTab)
        ValTab = HashOpen<PropEntry>(ValTabChains, valHash, valCompare);
}

// The set's entry, or null for a set that is not interned.
PropEntry *entryOf(const PropTab *set) {
    // A lookup by contents finds the entry with equal bits. The address check then rejects a
    // pointer that is not that entry's own set, such as a copy with the same bits.
    if (!set)
        return nullptr;
    PropEntry *entry = HashSearch(ValTab.get(), PropEntry{*set, 0});
    return entry && &entry->set == set ? entry : nullptr;
}

// Each call adds one reference, which the caller gives back through PropFreeTab. The result is
// null when HashInsert yields no entry.
const PropTab *intern(const PropTab &set) {
    init();
    PropEntry *entry = HashInsert(ValTab.get(), PropEntry{set, 0}, 1);
    if (!entry)
        return nullptr;
    entry->refCount++;
    return &entry->set;
}

// Index to name, from the name table.
std::array<const char *, PropMaxNames> namesByIndex() {
    // Indices without a name stay null, and PropList and PropDump skip them.
    std::array<const char *, PropMaxNames> names{};
    StrTabApply(PropNameTab.get(), [&](int index, const char *name, int) {
        if (index >= 0 && index < PropMaxNames)
            names[static_cast<size_t>(index)] = name;
    });
    return names;
}

// index must lie in 0..PropMaxNames-1; it is not checked.
bool bitSet(const PropTab &set, int index) {
    PropRef ref = PropRefTab[static_cast<size_t>(index)];
    return (set.words[ref.word] & ref.mask) != 0;
}

void setBit(PropTab &set, int index) {
    PropRef ref = PropRefTab[static_cast<size_t>(index)];
    set.words[ref.word] |= ref.mask;
}

// Entries have the form: spec, property name, quoted boolean expression. Anything else ends the
// file.
void readStandDefs() {
    // Reading stops at the first malformed entry and keeps the entries read so far. An expression
    // that fails to compile, or is not boolean, is skipped and reading goes on.
    GFileP file = SetupOpen("PropDef", "PropDef", false);
    if (!file)
        return;
    // A text file's end shows only after a read has hit it; an empty file (what "0" stands for)
    // must not cost the user an error message.
    std::error_code ec;
    if (std::filesystem::file_size(SetupGetName("PropDef", "PropDef", false), ec) == 0 && !ec)
        return;
    std::string word, name, text;
    while (!GFileEOF(file.get())) {
        if (GFileReadStr(file.get(), word) != 0 || word != "spec")
            break;
        if (GFileReadStr(file.get(), name) != 0)
            break;
        // The name is defined even when its expression is then rejected.
        PropRef ref = PropGetRef(name.c_str(), 1);
        if (GFileReadQuotedStr(file.get(), text, MaxStandExprLen + 1) != 0)
            break;
        // Passed in as the wanted type; the expression is kept only if the type is still Bool
        // afterwards.
        ExprType type = ExprType::Bool;
        std::unique_ptr<Expr> expr = ExprCompile(ExprKind::Spec, text, type);
        if (expr && type == ExprType::Bool)
            ExprList.push_back({ExprKind::Spec, ref, std::move(expr)});
    }
    GFileClose(std::move(file));
}

} // namespace

// A null name or an index outside the table gives PropRefZero. For example, "selected" is index 2,
// which gives word 0 and mask 4.
PropRef PropGetRef(const char *name, int define) {
    init();
    if (!name)
        return PropRefZero;
    int index =
        define ? StrTabDefine(PropNameTab.get(), name, 0) : StrTabIndex(PropNameTab.get(), name);
    if (index < 0 || index >= PropMaxNames)
        return PropRefZero;
    return PropRefTab[static_cast<size_t>(index)];
}

// With visible set, word 0 holds bits 0 to 4, which is 0x1F; without it, the value is 0x1D.
const PropTab *PropNewTab(int visible) {
    PropTab set;
    for (int index : {PropAll, PropSelected, PropDisplayed, PropMovable})
        setBit(set, index);
    if (visible)
        setBit(set, PropVisible);
    return intern(set);
}

// An undefined ref, or a bit that already has the value, returns the same pointer; callers such as
// PrimSetProp detect "unchanged" this way. A null set counts as empty.
const PropTab *PropChange(const PropTab *set, PropRef ref, int value) {
    if (ref.mask == 0 || ref.word >= PropWordCount || PropHas(set, ref) == (value != 0))
        return set;
    PropTab changed = set ? *set : PropTab{};
    if (value)
        changed.words[ref.word] |= ref.mask;
    else
        changed.words[ref.word] &= ~ref.mask;
    const PropTab *result = intern(changed);
    PropFreeTab(set);
    return result;
}

// Null and non-interned pointers are ignored. The entry is removed when its count reaches zero,
// and every pointer to it is invalid from then on.
void PropFreeTab(const PropTab *set) {
    PropEntry *entry = entryOf(set);
    if (!entry)
        return;
    if (--entry->refCount <= 0)
        HashRemove(ValTab.get(), *entry);
}

void PropList(const PropTab *set, const std::function<void(const char *name)> &fn) {
    if (!set)
        return;
    init();
    auto names = namesByIndex();
    for (int i = 0; i < PropMaxNames; i++)
        if (bitSet(*set, i) && names[static_cast<size_t>(i)])
            fn(names[static_cast<size_t>(i)]);
}

int PropTabCount() { return HashSize(ValTab.get()); }

ExprPropRef PropExprGetRef(const char *name) {
    PropRef ref = PropGetRef(name, 0);
    return {ref.word, ref.mask};
}

void PropSetExprAccess(ExprObjAccess &access) { access.propGetRef = PropExprGetRef; }

// "PropDef" is read on the first call, even with a null spec. Only Spec-kind definitions are
// evaluated, and one fires only for a Bool result that is nonzero.
void PropSetStand(const DhSpec *spec, const PropSetter &setProp) {
    init();
    if (!ExprListRead) {
        ExprListRead = true;
        readStandDefs();
    }
    if (!spec)
        return;
    for (StandDef &def : ExprList) {
        if (def.kind != ExprKind::Spec)
            continue;
        ExprResult result;
        if (ExprEval(spec, *def.expr, result) == ExprType::Bool && result.intVal != 0)
            setProp(spec, def.ref);
    }
}

// Example of renumbering: if indices 0 to 4 and 7 are used, index 7 is written as 5, and bit 7 of
// every set moves to bit 5. Names that are neither fixed nor in any set are dropped. After the
// first failed write nothing more is written, and the result is 1.
int PropDump(GFile *file) {
    init();
    // Only names that are fixed or in some set are written, numbered anew in index order.
    std::array<bool, PropMaxNames> used{};
    StrTabApply(PropNameTab.get(), [&](int index, const char *, int fixed) {
        if (fixed && index >= 0 && index < PropMaxNames)
            used[static_cast<size_t>(index)] = true;
    });
    HashApply(ValTab.get(), [&](PropEntry *entry) {
        for (int i = 0; i < PropMaxNames; i++)
            if (bitSet(entry->set, i))
                used[static_cast<size_t>(i)] = true;
    });
    auto names = namesByIndex();
    std::array<int, PropMaxNames> newIndex{};
    int nameCount = 0;
    for (int i = 0; i < PropMaxNames; i++)
        newIndex[static_cast<size_t>(i)] =
            used[static_cast<size_t>(i)] && names[static_cast<size_t>(i)] ? nameCount++ : -1;

    // The || chains stop at the first write that fails.
    int err = GFileWriteINT32(file, nameCount) || GFileWriteNL(file) || GFileWriteNL(file);
    for (int i = 0; i < PropMaxNames && !err; i++)
        if (newIndex[static_cast<size_t>(i)] >= 0)
            err = GFileWriteQuotedStr(file, names[static_cast<size_t>(i)]) || GFileWriteNL(file);
    if (!err)
        err = GFileWriteNL(file) || GFileWriteINT32(file, HashSize(ValTab.get())) ||
              GFileWriteNL(file) || GFileWriteNL(file);
    HashApply(ValTab.get(), [&](PropEntry *entry) {
        PropTab renumbered;
        for (int i = 0; i < PropMaxNames; i++)
            if (bitSet(entry->set, i) && newIndex[static_cast<size_t>(i)] >= 0)
                setBit(renumbered, newIndex[static_cast<size_t>(i)]);
        for (uint32_t w : renumbered.words) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(w));
            if (!err)
                err = GFileWriteStr(file, hex);
        }
        if (!err)
            err = GFileWriteNL(file);
    });
    if (!err)
        err = GFileWriteNL(file);
    return err ? 1 : 0;
}

// Sets from an earlier undump are released first. The name table is rebuilt from scratch, so names
// defined before are lost. Each set is read as PropWordCount hex words. On any bad count or word,
// 1 is returned, and the sets read so far stay in UndumpTabs until PropUndumpEnd.
int PropUndumpStart(GFile *file) {
    PropUndumpEnd();
    init();
    int32_t nameCount = 0;
    if (GFileReadINT32(file, &nameCount) != 0 || nameCount < 0 || nameCount > PropMaxNames)
        return 1;
    // The standard names come first, so defining the names in file order reproduces the
    // numbering they were written with.
    openNameTab();
    std::string name;
    for (int i = 0; i < nameCount; i++) {
        if (GFileReadQuotedStr(file, name) != 0)
            return 1;
        StrTabDefine(PropNameTab.get(), name, 0);
    }
    int32_t setCount = 0;
    if (GFileReadINT32(file, &setCount) != 0 || setCount < 0)
        return 1;
    std::string word;
    for (int i = 0; i < setCount; i++) {
        PropTab set;
        for (uint32_t &w : set.words) {
            if (GFileReadStr(file, word) != 0)
                return 1;
            char *end = nullptr;
            unsigned long value = std::strtoul(word.c_str(), &end, 16);
            // Accepts a non-empty word of hex digits only, with a value that fits in 32 bits.
            if (word.empty() || *end != '\0' || value > 0xFFFFFFFFul)
                return 1;
            w = static_cast<uint32_t>(value);
        }
        UndumpTabs.push_back(intern(set));
    }
    return 0;
}

// No reference is added for the caller.
const PropTab *PropFindTab(int index) {
    if (index < 0 || static_cast<size_t>(index) >= UndumpTabs.size())
        return nullptr;
    return UndumpTabs[static_cast<size_t>(index)];
}

// Gives back the references taken by PropUndumpStart. Sets still referenced elsewhere survive.
void PropUndumpEnd() {
    for (const PropTab *set : UndumpTabs)
        PropFreeTab(set);
    UndumpTabs.clear();
}

// UndumpTabs is cleared without freeing, because dropping ValTab discards every entry anyway.
void PropReset() {
    UndumpTabs.clear();
    ExprList.clear();
    ExprListRead = false;
    ValTab.reset();
    PropNameTab.reset();
}
