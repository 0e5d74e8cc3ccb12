// The Motif UI device "Motif": the program's main window with the drawing area, command line,
// prompt, status line and break button, and dialogs, messages, help and text windows built with
// the X Toolkit and Motif. Toolkit types stay out of this header.
#pragma once

#include "ui/Pu.h"

extern const PuDev PuMotifDev;

// 1 when a connection to the display named by DISPLAY can be opened (it is closed again).
int PuMotifDisplayAvailable();
