#include "graph/GraphDraw.h"

#include "sg/Sg.h"

namespace {

int RedrawBlockLevel = 0;
int RedrawPending = 0;
int FrameCount = 0;

} // namespace

void GraphDrawInit() {}

void GraphRedrawEnable(int on) {
    if (!on) {
        RedrawBlockLevel++;
        return;
    }
    // An unbalanced unblock must not drive the level negative and unblock a later block.
    if (RedrawBlockLevel == 0)
        return;
    RedrawBlockLevel--;
    if (RedrawBlockLevel == 0 && RedrawPending) {
        RedrawPending = 0;
        GraphRedraw();
    }
}

void GraphRedrawNeeded() {
    if (RedrawBlockLevel > 0)
        RedrawPending = 1;
    else
        GraphRedraw();
}

void GraphRedraw() { FrameCount++; }

void GraphDraw() {
    SgClear();
    SgEndFrame();
}

int GraphRedrawCount() { return FrameCount; }

void GraphDrawReset() {
    RedrawBlockLevel = 0;
    RedrawPending = 0;
    FrameCount = 0;
}
