// The selection: the property "selected" of spectra and peaks set or cleared on single objects,
// with listeners that record the change (history) or show it (selection display). Selections
// by expression set the property directly and tell nobody.
#pragma once

struct DhSpec;
struct DhPeak;

enum SelMode { SEL_ADD = 0, SEL_REMOVE = 1, SEL_REPLACE = 2 };
enum SelKind { SEL_SPEC = 1, SEL_PEAK = 2 };

// kind tells which of spec and peak is the object; the other is null.
using SelCB = void (*)(int kind, DhSpec *spec, DhPeak *peak, int mode);

// Mode 2 first clears the selection of every object of the kind; then the listeners are told.
void SelSpec(DhSpec *spec, int mode);
void SelPeak(DhPeak *peak, int mode);
// Tell no listener.
void DeselAllSpec();
void DeselAllPeak();
// Number of selected objects in list order; the first capacity of them go into array.
int SelSpecGet(DhSpec **array, int capacity);
int SelPeakGet(DhPeak **array, int capacity);
// A listener already added is not added again.
void SelAddCB(SelCB fn);

// Forgets the listeners (tests).
void SelReset();
