// Spectra in the NMRPipe format: a 2048-byte header of 512 floats and real float data with the
// X axis fastest, in one file (2D, or 3D as one stream) or as a series of 2D plane files named
// by a printf pattern such as "test%03d.ft3" (planes numbered from 1). Read on demand as an
// AppSpec; dimension 0 is the X axis, 1 the Y axis and 2 the Z axis of the header.
#pragma once

#include "engine/AppSpec.h"

#include <string>

// The module owns the returned spectrum until SpecIOPipeClose; none when the open fails (the
// reason went to the file library's error handler).
AppSpec *SpecIOPipeOpen(const std::string &path);
void SpecIOPipeClose(AppSpec *spec);
// Reduced copy of a box for display; none when the spectrum is unknown or a read failed.
float *SpecIOPipeGetCompressed(AppSpec *spec, const AppBox &box, const int dstSizes[], float *dst);
// Axis label of a dimension from the header ("1H", "15N", ...); empty when it has none.
std::string SpecIOPipeLabel(const AppSpec *spec, int dim);
// Name of plane file number (from 1) of a series: the pattern's one %d, %3d or %03d replaced by
// the number, "%%" by '%'. Empty when the pattern is not of that form.
std::string SpecIOPipePlaneName(const std::string &pattern, int number);
