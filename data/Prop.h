// Named boolean properties of spectra, peaks and primitives: names map to bit positions, each
// object holds one shared, reference-counted set of bits, and the setup file "PropDef" tells which
// properties a newly opened spectrum gets.
#pragma once

#include "data/Expr.h"
#include "files/GFile.h"

#include <array>
#include <cstdint>
#include <functional>

constexpr int PropMaxNames = 128;
constexpr int PropWordCount = PropMaxNames / 32;

// Word number and bit mask of one property index.
struct PropRef {
    uint32_t word = 0;
    uint32_t mask = 0;
};

// What an undefined name maps to: no object has it, and setting it changes nothing.
constexpr PropRef PropRefZero{0, 0};

// An interned set: equal sets are one object, so sets compare by address. Only the functions
// below create, change and release them.
struct PropTab {
    std::array<uint32_t, PropWordCount> words{};
};

// With define set a new name is defined (and may take over the index of the user property used
// longest ago); without it an unknown name gives PropRefZero.
PropRef PropGetRef(const char *name, int define);
// "all", "selected", "displayed", "movable", and "visible" when visible is set; one reference.
const PropTab *PropNewTab(int visible);
// The set with the bit changed; the old set loses the caller's reference. Unchanged when the bit
// already has the value.
const PropTab *PropChange(const PropTab *set, PropRef ref, int value);
void PropFreeTab(const PropTab *set);
// Calls fn(name) for every property in the set, in index order.
void PropList(const PropTab *set, const std::function<void(const char *name)> &fn);

inline bool PropHas(const PropTab *set, PropRef ref) {
    return set && ref.word < PropWordCount && (set->words[ref.word] & ref.mask) != 0;
}

// Number of distinct sets alive (tests and memory listings).
int PropTabCount();

// The expression layer's property lookup, without defining the name; PropSetExprAccess puts it
// into an access table the data model installs.
ExprPropRef PropExprGetRef(const char *name);
void PropSetExprAccess(ExprObjAccess &access);

// Applies the standard-property definitions to a newly opened spectrum: setProp is called for
// every definition whose expression is true for it. "PropDef" is read on the first call.
using PropSetter = std::function<void(const DhSpec *spec, PropRef ref)>;
void PropSetStand(const DhSpec *spec, const PropSetter &setProp);

// Write form: the used names and all sets. Reading rebuilds the name table and keeps the sets,
// by their position in the file, until PropUndumpEnd.
int PropDump(GFile *file);
int PropUndumpStart(GFile *file);
const PropTab *PropFindTab(int index);
void PropUndumpEnd();

// Forgets names, sets and the standard definitions, as at start (tests). Sets still held by
// objects are invalid afterwards.
void PropReset();
