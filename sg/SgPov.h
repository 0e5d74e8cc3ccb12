// The POV-Ray device "POV": a 3D device that writes the scene of one plot run as a POV-Ray scene
// (camera, background, clipping slab, one texture declaration per change, one object per
// primitive) through the library's plot output helpers.
#pragma once

#include "sg/Sg.h"

extern SgDev SgPOVDev;
