// The X11 screen device "X11": a 2D device that draws into an off-screen pixmap of the window's
// size and copies it to the window at the end of a frame, so exposures cost one copy. The IO
// device hands it the display and the window; Xlib types stay out of this header.
#pragma once

#include "sg/Sg.h"

struct _XDisplay;

extern SgDev SgX11Dev;

void X11SetDisplay(_XDisplay *dpy);
_XDisplay *X11GetDisplay();
void X11SetWindow(unsigned long window);
unsigned long X11GetWindow();
void X11SetPixmap(unsigned long pixmap);
unsigned long X11GetPixmap();
void X11SetDrawable(unsigned long drawable);
unsigned long X11GetDrawable();
void X11SetColormap(unsigned long colormap);
unsigned long X11GetColormap();

// The 16-bit components a colour component in [0, 1] is allocated with.
unsigned X11ColorComponent(float c);
// Pixel value used for a drawing colour (after SgX11SetColor), for tests on a live display.
unsigned long X11GetForegroundPixel();
unsigned long X11GetBackgroundPixel();
// Frees the pixmap, GC, font and colour caches and forgets display and window (tests).
void X11Reset();
