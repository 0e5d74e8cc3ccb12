// Spectra in the Sparky UCSF format: a 180-byte file header, one 128-byte header per axis (w1,
// the slowest, first) and big-endian floats in equally sized tiles, read on demand as an
// AppSpec. Dimension 0 is the last axis wn, the fastest; dimension n-1 is w1.
#pragma once

#include "engine/AppSpec.h"

#include <string>

// The module owns the returned spectrum until SpecIOUcsfClose; none when the open fails (the
// reason went to the file library's error handler).
AppSpec *SpecIOUcsfOpen(const std::string &path);
void SpecIOUcsfClose(AppSpec *spec);
// Reduced copy of a box for display; none when the spectrum is unknown or a read failed.
float *SpecIOUcsfGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[], float *dst);
// Nucleus of a dimension from its axis header ("1H", "15N", ...); empty when it has none.
std::string SpecIOUcsfLabel(const AppSpec *spec, int dim);
