// The null graphics device "NO": it takes every drawing call and draws nothing, so the display
// and the commands run unchanged without a screen. Display object ids are still handed out.
#pragma once

#include "sg/Sg.h"

extern SgDev SgNODev;

// Number of object ids in use.
int SgNOObjCount();
// Forgets all ids (tests).
void SgNOReset();
