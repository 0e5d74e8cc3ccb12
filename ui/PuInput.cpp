/*
 * Connects the UI layer's drawing-area events to the graph input module. Exposure and resize go
 * straight through. For each of three button combinations, mouseCB copies the press, release and
 * drag records into a GraphMouseEvent. PuInputInit first gives GraphInputInit the event pump, busy
 * cursor and status line, then registers all callbacks on the current window.
 */
#include "ui/PuInput.h"

#include "graph/GraphInput.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

namespace {

constexpr int InputButtons = 3;

void exposeCB(PuWindow, void *, void *) { GraphInputExpose(); }

void resizeCB(PuWindow, void *, void *callData) {
    // callData holds width and height as two floats, which are truncated to ints.
    const float *size = static_cast<const float *>(callData);
    GraphInputResize(static_cast<int>(size[0]), static_cast<int>(size[1]));
}

void mouseCB(PuWindow, void *clientData, void *callData) {
    const PuMouseStruc *m = static_cast<const PuMouseStruc *>(callData);
    GraphMouseEvent ev;
    ev.button = m->button;
    ev.pressed = m->pressed;
    ev.modifier = m->modifier;
    ev.click = m->click;
    ev.x = m->x;
    ev.y = m->y;
    GraphInputMouse(static_cast<const char *>(clientData), &ev);
}

// Runs one UI event and reports whether terminal input has ended, so the graph input can stop its
// loop.
int processEvent() {
    PuProcessEvent();
    return PuTTYInputEnded();
}

void setStatus(const char *text) { PuSetTextField(PU_FIELD_STATUS, text); }

void *kindData(const char *kind) { return const_cast<char *>(kind); }

} // namespace

void PuInputInit() {
    GraphInputUi ui;
    ui.processEvent = processEvent;
    ui.setBusyCursor = PuSetBusyCursor;
    ui.setStatus = setStatus;
    GraphInputInit(ui);
    PuAddExposeCB(exposeCB, nullptr, nullptr);
    PuAddResizeCB(resizeCB, nullptr, nullptr);
    for (int b = 0; b < InputButtons; b++) {
        PuAddButtonPressCB(b, mouseCB, kindData(GraphInputPress), nullptr);
        PuAddButtonReleaseCB(b, mouseCB, kindData(GraphInputRelease), nullptr);
        PuAddDragCB(b, mouseCB, kindData(GraphInputDrag), nullptr);
    }
}
