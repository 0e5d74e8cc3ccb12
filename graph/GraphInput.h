// Pointer input of the drawing area: dragging rotates the movable spectra with a track ball,
// moves them or zooms the scene; a click picks the object under the pointer and selects it.
// Also keeps the viewport equal to the drawing area, refreshes on exposure, lets editing modes
// take over the pointer and lets commands wait for a clicked position. The UI layer lies above
// the display, so its events arrive through the GraphInput... entry points (ui/PuInput binds
// them) and the display reaches the UI through the functions handed to GraphInputInit.
#pragma once

// One pointer event as the UI layer reports it: the button combination (0 left, 1 middle, 2 left
// and middle), pressed (press and drag), modifier (Shift or Control held at the press), click (at
// the release: no drag since the press), and the position in pixels from the bottom left of the
// drawing area.
struct GraphMouseEvent {
    int button = 0;
    int pressed = 0;
    int modifier = 0;
    int click = 0;
    float x = 0.0f, y = 0.0f;
};

// The kind words handed to GraphInputMouse and to the input handlers.
extern const char GraphInputPress[];
extern const char GraphInputDrag[];
extern const char GraphInputRelease[];

// An editing mode's handler: kind is one of the words above, (vx, vy) the position in normalized
// viewport coordinates. Nonzero takes the press; the drags and the release then go to it alone.
using GraphInputFunc = int (*)(const char *kind, float vx, float vy, const GraphMouseEvent *event,
                               void *clientData);

// What the display needs of the UI layer.
struct GraphInputUi {
    // Handles one event; nonzero when no event will ever come again (end of terminal input).
    int (*processEvent)() = nullptr;
    void (*setBusyCursor)(int on) = nullptr;
    // The status field.
    void (*setStatus)(const char *text) = nullptr;
};

void GraphInputInit(const GraphInputUi &ui);
// The drawing area's new size in pixels: stored as "CurrWidth", "CurrHeight" and made the
// viewport. No redraw: the exposure that follows repaints.
void GraphInputResize(int width, int height);
void GraphInputExpose();
// kind: GraphInputPress, GraphInputDrag or GraphInputRelease (compared by pointer).
void GraphInputMouse(const char *kind, const GraphMouseEvent *event);
void GraphInputAdd(GraphInputFunc handler, void *clientData);
// Waits for the next release in the drawing area and gives its position in normalized viewport
// coordinates; 0, or 1 (position 0, 0) when the UI ran out of events before.
int GraphInputGetClick(float *vx, float *vy);

int GraphInputGetWidth();
int GraphInputGetHeight();
// Forgets the handlers, the UI functions and the state (tests).
void GraphInputReset();
