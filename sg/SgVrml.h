// The VRML device "VRML": a 3D device that writes the scene of one plot run as a VRML 1.0 world
// in ASCII, one Separator group per primitive, through the library's plot output helpers.
#pragma once

#include "sg/Sg.h"

extern SgDev SgVRMLDev;
