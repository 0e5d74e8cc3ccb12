// What the text and drawing-object editing share: the display parameters read before each
// interaction, drawing straight into the front buffer while an edit is in progress, and the
// outline colour.
#pragma once

#include "graph/GraphInput.h"

struct PrimStruc;

struct GraphEditPars {
    float back[3] = {1.0f, 1.0f, 1.0f};
    // White on a dark background, black on a light one.
    float outline[3] = {0.0f, 0.0f, 0.0f};
    float zoom = 1.0f;
    // SgGetDepthFact(0): normalized viewport units to scene units at the origin's depth.
    float depthFact = 1.0f;
};

GraphEditPars GraphEditReadPars();
// Front-buffer drawing with depth sort, hidden-surface removal and anti-aliasing off; the end
// switches back and turns on again what the "Rendering" parameter enables.
void GraphEditBegin();
void GraphEditEnd();
// Unlit, thin, solid lines in the outline colour, or in the background colour to erase.
void GraphEditColor(const GraphEditPars &pars, bool erase);
// Draws the marks of a selected primitive (box or handle squares) in the current colour.
using GraphEditMarkFunc = void (*)(PrimStruc *prim, const GraphEditPars &pars);
// The marks of every selected primitive of the type in the outline colour, anti-aliasing off:
// drawn after every redraw.
void GraphEditOverlay(int type, GraphEditMarkFunc mark);
// At once in the front buffer: the marks drawn when the primitive became selected, erased when
// it was deselected.
void GraphEditShowSel(PrimStruc *prim, int selected, GraphEditMarkFunc mark);
// An editing mode: the primitives it edits and how their selection is shown.
struct GraphEditMode {
    int type;
    GraphEditMarkFunc mark;
};
// Adds the mode's input handler, its overlay and its listener to the selection of its type.
void GraphEditInit(const GraphEditMode *mode, GraphInputFunc input);
// Whether the primitive an edit holds across events is still there; when it went meanwhile (a
// command read from the terminal), front-buffer drawing ends.
bool GraphEditKeep(const PrimStruc *prim);
// A rectangle in normalized viewport coordinates.
void GraphEditRect(float x0, float y0, float x1, float y1);
// Whether the primitive has the property "selected".
bool GraphEditSelected(const PrimStruc *prim);
