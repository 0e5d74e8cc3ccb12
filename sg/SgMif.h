// The FrameMaker devices "FM3" and "FM4": 2D devices that write the picture of one plot run as a
// MIF 3.00 or 4.00 drawing (polylines, polygons, ellipses and text lines in inches, grouped as
// one), FM3 with colours as separations, FM4 with a catalog of named colours.
#pragma once

#include "sg/Sg.h"

extern SgDev SgFM3Dev;
extern SgDev SgFM4Dev;
