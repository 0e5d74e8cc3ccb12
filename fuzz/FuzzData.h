// A stand-in data model for the expression targets: two spectra with a peak and a primitive,
// handed to the evaluator as opaque pointers and read back by an access table.
#pragma once

#include "data/Expr.h"

#include <string>

namespace fuzz {

struct FakeSpec {
    int number;
    const char *name;
};
struct FakePeak {
    const FakeSpec *spec;
    int number;
    float values[4];
};
struct FakePrim {
    int number;
};

// The spectrum numbers 1 and 2 act as property bits in specHasProp: bit 0 for the first spectrum,
// bit 1 for the second.
inline const FakeSpec Spectra[2] = {{1, "noesy_800"}, {2, "hsqc"}};
inline const FakePeak Peak = {&Spectra[0], 7, {1.5e5f, 0.25f, 0.5f, -1.0f}};
inline const FakePrim Prim = {3};

// Handles are the addresses of these constants cast to the evaluator's opaque types. Only of() and
// the table turn them back, so every pointer passed to a slot must come from these functions.
inline const DhSpec *SpecHandle(int k) { return reinterpret_cast<const DhSpec *>(&Spectra[k]); }
inline const DhPeak *PeakHandle() { return reinterpret_cast<const DhPeak *>(&Peak); }
inline const PrimStruc *PrimHandle() { return reinterpret_cast<const PrimStruc *>(&Prim); }

inline const FakeSpec *of(const DhSpec *s) { return reinterpret_cast<const FakeSpec *>(s); }
inline const FakePeak *of(const DhPeak *p) { return reinterpret_cast<const FakePeak *>(p); }

// Every slot filled, so that every attribute reaches the data model; propGetRef is the caller's.
inline ExprObjAccess FakeAccess(ExprPropRef (*propGetRef)(const char *name)) {
    ExprObjAccess a;
    a.propGetRef = propGetRef;
    // The iteration goes nullptr to the first spectrum, the first to the second, and the second to
    // nullptr, which ends it.
    a.specNext = [](const DhSpec *s) -> const DhSpec * {
        if (s == nullptr)
            return SpecHandle(0);
        return s == SpecHandle(0) ? SpecHandle(1) : nullptr;
    };
    a.specNumber = [](const DhSpec *s) { return of(s)->number; };
    a.specName = [](const DhSpec *s) { return of(s)->name; };
    // The attribute is derived from the number: 3 for the first spectrum, 6 for the second.
    a.specAttr = [](const DhSpec *s) { return of(s)->number * 3; };
    a.specHasProp = [](const DhSpec *s, ExprPropRef ref) {
        // For example, mask 3 matches both spectra, mask 1 only the first, and mask 4 neither.
        return (ref.mask & static_cast<uint32_t>(of(s)->number)) != 0;
    };
    a.peakSpec = [](const DhPeak *p) { return reinterpret_cast<const DhSpec *>(of(p)->spec); };
    a.peakNumber = [](const DhPeak *p) { return of(p)->number; };
    // The values are read by position: amplitude 1.5e5, then 0.25, 0.5 and -1.0 for the next three
    // slots.
    a.peakAmp = [](const DhPeak *p) { return of(p)->values[0]; };
    a.peakSymm = [](const DhPeak *p) { return of(p)->values[1]; };
    a.peakUnif = [](const DhPeak *p) { return of(p)->values[2]; };
    a.peakQual = [](const DhPeak *p) { return of(p)->values[3]; };
    // Shift and width depend only on the dimension; for example, dim 2 gives a shift of 20.0 and a
    // width of 1.0.
    a.peakShift = [](const DhPeak *, int dim) { return 10.0f * static_cast<float>(dim); };
    a.peakWidth = [](const DhPeak *, int dim) { return 0.5f * static_cast<float>(dim); };
    a.peakAttr = [](const DhPeak *) { return 2; };
    // The peak matches masks with bit 0 or bit 2 set, and the primitive matches only bit 1.
    a.peakHasProp = [](const DhPeak *, ExprPropRef ref) { return (ref.mask & 5u) != 0; };
    a.primNumber = [](const PrimStruc *p) { return reinterpret_cast<const FakePrim *>(p)->number; };
    a.primAttr = [](const PrimStruc *) { return 1; };
    a.primHasProp = [](const PrimStruc *, ExprPropRef ref) { return (ref.mask & 2u) != 0; };
    return a;
}

} // namespace fuzz
