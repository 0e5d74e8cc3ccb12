// The display: draws the scene of spectra, peaks and primitives through the graphics library,
// decides when (commands ask for a redraw; while redraws are blocked, nested blocks counting, the
// request waits for the outermost block to end), and moves and rotates spectra.
#pragma once

#include "data/Attr.h"

#include <vector>

struct DhSpec;
struct PrimStruc;

using GraphDrawFunc = void (*)(void *data);

// Pick types handed to SgSetPickObj; pointer comparison tells what was hit.
extern const char GraphPickSpec[];
extern const char GraphPickPeak[];
extern const char GraphPickPrim[];

// Reads the display parameters (creating the missing ones with their defaults) and applies them.
void GraphDrawInit();
void GraphRedrawNeeded();
void GraphRefreshNeeded();
void GraphRedrawEnable(int on);
// A complete frame on the current device.
void GraphRedraw();
// The scene once, without overlays: plots and picks.
void GraphDraw();
// A null fn removes the alternative drawing again.
void GraphShowAlt(GraphDrawFunc fn, void *data);
void GraphAddOverlay(GraphDrawFunc fn, void *data);
void GraphDrawOverlay(GraphDrawFunc fn, void *data);
// The IO layer's end of frame, which the display cannot call by itself (start-up sets it).
void GraphSetEndFrameFunc(void (*fn)());

void GraphSpecAdd(DhSpec *spec);
void GraphSpecChanged(const char *propName);
void GraphSetAttr(const AttrStruc *attr);
void GraphDelaySet(int ms);
void GraphZoomSet(float zoom);
void GraphMove(const float v[3]);
void GraphRotate(const float m[16]);
void GraphRotateX(float a);
void GraphRotateY(float a);
void GraphRotateZ(float a);
float GraphDegToRad(float deg);

// Draws a primitive; a bound one in its spectrum's display coordinates scaled by scale. It lives
// here rather than with the primitives because it needs the graphics library.
void PrimDraw(PrimStruc *prim, float scale);

// Tick values of a ppm axis from a to b (either order): the multiples of a step of 1, 2 or 5 times
// a power of ten, the smallest step that gives at most maxTicks ticks (2 or more); decimals
// receives the digits their labels need (at least 1). None for an empty or non-finite range.
std::vector<double> GraphAxisTicks(double a, double b, int *decimals, int maxTicks = 10);

// Frames drawn since the start (tests).
int GraphRedrawCount();
// Back to the start: no blocks, nothing pending, no overlays, display records forgotten (tests).
void GraphDrawReset();
