// Spectra in the Vesk format: a text parameter file ("*.param") and next to it a data file of
// packed 16-bit (".16") or 8-bit (".8") values in submatrices, read on demand as an AppSpec.
#pragma once

#include "engine/AppSpec.h"

#include <string>

// The module owns the returned spectrum until SpecIOVeskClose; none when the open fails.
AppSpec *SpecIOVeskOpen(const std::string &path);
void SpecIOVeskClose(AppSpec *spec);
// Reduced copy of a box for display; none when the spectrum is unknown or a read failed.
float *SpecIOVeskGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[], float *dst);
