// The PostScript devices "PS" (black and white) and "CPS" (colour, smoothly shaded polygons):
// 2D devices that write the scene of one plot run as an Encapsulated PostScript page in inches,
// through the library's plot output helpers.
#pragma once

#include "sg/Sg.h"

extern SgDev SgPSDev;
extern SgDev SgCPSDev;
