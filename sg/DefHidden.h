// The hidden-surface stage for 2D devices. With depth sort on, the software pipeline hands it the
// frame's primitives, already mapped to normalized viewport coordinates and depth with their final
// colour, and the frame end draws them farthest first. With hidden-surface elimination on, each
// arriving primitive is cut against the ones it overlaps on screen so that only visible pieces
// remain, and the frame end draws those.
#pragma once

#include "sg/Sg.h"

void DefHiddenMarker(const SgPoint3 *p, float r, float g, float b);
void DefHiddenLine(const SgPoint3 *p1, const SgPoint3 *p2, float r, float g, float b);
void DefHiddenPolyline(const SgPoint3 *pts, int n, float r, float g, float b);
void DefHiddenPolygon(const SgPoint3 *pts, int n, float r, float g, float b);
void DefHiddenShadedPolygon(const SgPoint3 *pts, const SgColor3 *cols, int n);
void DefHiddenAnnot(const SgPoint3 *p, const char *text, float r, float g, float b);
void DefHiddenText(const SgPoint3 *p, const char *text, float r, float g, float b);
// Draws and releases everything collected for the frame, left eye first.
void SgDefCalcHidden();
// Drops whatever was collected without drawing it (tests, library reset).
void DefHiddenReset();
