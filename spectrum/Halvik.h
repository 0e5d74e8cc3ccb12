// Processed spectra of the Halvik spectrometers: a data file of 32-bit integers in submatrices
// ("*rr") with one parameter file per dimension ("procs", "proc2s", ...) beside it, read on
// demand as an AppSpec.
#pragma once

#include "engine/AppSpec.h"

#include <string>

// The module owns the returned spectrum until SpecIOHalvikClose; none when the open fails.
AppSpec *SpecIOHalvikOpen(const std::string &path);
void SpecIOHalvikClose(AppSpec *spec);
// Reduced copy of a box for display; none when the spectrum is unknown or a read failed.
float *SpecIOHalvikGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[],
                                 float *dst);
