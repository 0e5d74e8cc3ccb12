// Interactive editing of texts placed in the scene: a middle-button press on a text takes the
// pointer; dragging a selected text by its middle moves it, by a border or corner resizes it,
// and a click toggles its selection. The result goes to the functions the command layer installs,
// so that the edit runs as a command and is recorded. Selected texts show their box.
#pragma once

// dx, dy in normalized viewport units.
using GraphTextMoveFunc = void (*)(float dx, float dy);
// ds: the change of the text size.
using GraphTextResizeFunc = void (*)(float ds);

void GraphTextInit();
void GraphTextSetMoveFunc(GraphTextMoveFunc fn);
void GraphTextSetResizeFunc(GraphTextResizeFunc fn);
// Forgets the edit in progress and the installed functions (tests).
void GraphTextReset();
