// The display: draws the scene and decides when. Commands ask for a redraw; while redraws
// are blocked (nested blocks count) the request waits for the outermost block to end.
#pragma once

void GraphDrawInit();
void GraphRedrawEnable(int on);
void GraphRedrawNeeded();
void GraphRedraw();
// The scene once, without overlays: plots and picks.
void GraphDraw();

// Frames drawn since the start (tests).
int GraphRedrawCount();
void GraphDrawReset();
