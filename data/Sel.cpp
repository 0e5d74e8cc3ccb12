// Selection of single spectra and peaks, and its listeners.
#include "data/Sel.h"

#include "data/Dh.h"

#include <algorithm>
#include <vector>

namespace {

// Kept free of duplicates by SelAddCB.
std::vector<SelCB> SelCBList;

// "selected" and "all" are fixed standard names, so a lookup without define finds them, and the
// cached refs keep their indices.
PropRef selectedRef() {
    static PropRef ref = PropGetRef("selected", 0);
    return ref;
}

PropRef allRef() {
    static PropRef ref = PropGetRef("all", 0);
    return ref;
}

void callListeners(int kind, DhSpec *spec, DhPeak *peak, int mode) {
    // A copy: a listener may add listeners.
    std::vector<SelCB> cbs = SelCBList;
    for (SelCB cb : cbs)
        cb(kind, spec, peak, mode);
}

// Clears the bit directly, so no listener hears of it.
void clearPeak(DhPeak *peak, void *) { DhPeakSetProp(selectedRef(), peak, 0); }

} // namespace

// Mode 2 clears every spectrum first. Modes 0 and 2 then set the bit and mode 1 clears it. The
// listeners get SEL_SPEC with a null peak.
void SelSpec(DhSpec *spec, int mode) {
    if (!spec)
        return;
    if (mode == SEL_REPLACE)
        DeselAllSpec();
    DhSpecSetProp(selectedRef(), spec, mode != SEL_REMOVE);
    callListeners(SEL_SPEC, spec, nullptr, mode);
}

void SelPeak(DhPeak *peak, int mode) {
    if (!peak)
        return;
    if (mode == SEL_REPLACE)
        DeselAllPeak();
    DhPeakSetProp(selectedRef(), peak, mode != SEL_REMOVE);
    callListeners(SEL_PEAK, nullptr, peak, mode);
}

void DeselAllSpec() {
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        DhSpecSetProp(selectedRef(), s, 0);
}

// Goes through the property "all", which every set from PropNewTab carries.
void DeselAllPeak() { DhApplyPeak(allRef(), clearPeak, nullptr); }

int SelSpecGet(DhSpec **array, int capacity) {
    int n = 0;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s)) {
        if (!DhSpecGetProp(selectedRef(), s))
            continue;
        if (array && n < capacity)
            array[n] = s;
        n++;
    }
    return n;
}

// Walks each spectrum's peaks in list order and returns the full count even beyond capacity.
int SelPeakGet(DhPeak **array, int capacity) {
    int n = 0;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s)) {
        List<DhPeak> *peaks = s->peaks.get();
        for (DhPeak *p = ListFirst(peaks); p; p = ListNext(peaks, p)) {
            if (!DhPeakGetProp(selectedRef(), p))
                continue;
            if (array && n < capacity)
                array[n] = p;
            n++;
        }
    }
    return n;
}

void SelAddCB(SelCB fn) {
    if (std::find(SelCBList.begin(), SelCBList.end(), fn) == SelCBList.end())
        SelCBList.push_back(fn);
}

void SelReset() { SelCBList.clear(); }
