// The hidden-surface stage for 2D devices: primitives already mapped to normalized viewport
// coordinates and depth, with their final colour. For now they are drawn as they arrive and the
// frame end has nothing left to resolve.
#pragma once

#include "sg/Sg.h"

void DefHiddenMarker(const SgPoint3 *p, float r, float g, float b);
void DefHiddenLine(const SgPoint3 *p1, const SgPoint3 *p2, float r, float g, float b);
void DefHiddenPolyline(const SgPoint3 *pts, int n, float r, float g, float b);
void DefHiddenPolygon(const SgPoint3 *pts, int n, float r, float g, float b);
void DefHiddenShadedPolygon(const SgPoint3 *pts, const SgColor3 *cols, int n);
void DefHiddenAnnot(const SgPoint3 *p, const char *text, float r, float g, float b);
void DefHiddenText(const SgPoint3 *p, const char *text, float r, float g, float b);
void SgDefCalcHidden();
