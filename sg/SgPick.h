// The pick device "Pick": draws nothing. Every primitive that reaches it reports its squared
// distance from the pick point, its depth and its nearest part (SgPickDist); the library keeps
// the best candidate of the run.
#pragma once

#include "sg/Sg.h"

extern SgDev SgPickDev;
