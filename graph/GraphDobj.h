// Interactive editing of drawing objects placed in the scene: a middle-button press on a point's
// handle square takes the pointer; dragging moves that point of a selected object and a click
// toggles its selection. The result goes to the function the command layer installs, so that
// the edit runs as a command and is recorded. Selected objects show squares at their points.
#pragma once

// dx, dy in normalized viewport units.
using GraphDrawobjModifyFunc = void (*)(int pointIndex, float dx, float dy);

void GraphDrawobjInit();
void GraphDrawobjSetModifyFunc(GraphDrawobjModifyFunc fn);
// Forgets the edit in progress and the installed function (tests).
void GraphDrawobjReset();
