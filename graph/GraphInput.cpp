#include "graph/GraphInput.h"

#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "lib/TrackBall.h"
#include "sg/Sg.h"

#include <algorithm>
#include <vector>

const char GraphInputPress[] = "press";
const char GraphInputDrag[] = "drag";
const char GraphInputRelease[] = "release";

namespace {

struct InputRec {
    GraphInputFunc fn;
    void *clientData;
};

// The track ball's radius in normalized units of the shorter side.
constexpr float BallRadius = 0.7f;
// How near the pointer must come to an object to pick it, in pixels; without this the nearest
// object anywhere would be picked and a click on empty space could not miss.
constexpr float PickPixels = 5.0f;
// The same in normalized units while the drawing area's size is unknown.
constexpr float PickUnits = 0.02f;

struct GraphInputState {
    GraphInputUi Ui;
    int CurrWidth = 0, CurrHeight = 0;
    std::vector<InputRec> InputList;
    // The handler that took the current press (an index: handlers may be added meanwhile).
    long altInput = -1;
    int xLast = 0, yLast = 0;
    int xInit = 1, yInit = 1;
    float zoomInit = 1.0f;
    int addSel = 0;
    int didDrag = 0;
    int CurrClickLevel = 0;
    int ClickCoord[2] = {0, 0};
};

GraphInputState S;

float zoomPar() {
    return ParDefined("ZoomFact") ? static_cast<float>(ParGetDoubleVal("ZoomFact")) : 1.0f;
}

// Pointer positions count from the bottom; a device whose y grows downwards wants its own pixels.
void convCoord(int x, int y, float *vx, float *vy) {
    const SgDev *dev = SgGetDevice();
    if (dev && dev->yDown)
        y = S.CurrHeight - 1 - y;
    SgConvCoord(x, y, vx, vy);
}

void screen2Virt(int x, int y, float *vx, float *vy) {
    convCoord(x, y, vx, vy);
    int stereo = ParDefined("StereoMode") ? ParGetIntVal("StereoMode") : 0;
    // Two pictures side by side: the position within its own picture.
    if ((stereo == 3 || stereo == 4) && S.CurrHeight > 0) {
        float half = 0.5f * static_cast<float>(S.CurrWidth) / static_cast<float>(S.CurrHeight);
        *vx += *vx < 0.0f ? half : -half;
    }
}

void screen2Track(int x, int y, float *tx, float *ty) {
    convCoord(x, y, tx, ty);
    float r = BallRadius;
    if (S.CurrWidth < S.CurrHeight && S.CurrHeight > 0)
        r *= static_cast<float>(S.CurrWidth) / static_cast<float>(S.CurrHeight);
    *tx /= r;
    *ty /= r;
}

bool isSpec(const void *type) { return type == GraphPickSpec; }
bool isPeak(const void *type) { return type == GraphPickPeak; }
bool isPrim(const void *type) { return type == GraphPickPrim; }

void pick(int x, int y) {
    float vx, vy;
    screen2Virt(x, y, &vx, &vy);
    SgStartPick(vx, vy);
    GraphDraw();
    void *type = nullptr, *obj = nullptr;
    float dist = 0.0f;
    SgEndPick(&type, &obj, nullptr, &dist);
    float tolerance =
        S.CurrHeight > 0 ? PickPixels * 2.0f / static_cast<float>(S.CurrHeight) : PickUnits;
    if (!type || !obj || dist > tolerance)
        return;
    int mode = S.addSel ? SEL_ADD : SEL_REPLACE;
    if (isSpec(type))
        SelSpec(static_cast<DhSpec *>(obj), mode);
    else if (isPeak(type))
        SelPeak(static_cast<DhPeak *>(obj), mode);
    else if (isPrim(type))
        PrimSel(static_cast<PrimStruc *>(obj), mode);
}

void press(const GraphMouseEvent &ev, int x, int y) {
    float vx, vy;
    screen2Virt(x, y, &vx, &vy);
    // Handlers may add handlers while they run; indices stay valid where pointers would not.
    for (size_t i = 0; i < S.InputList.size(); i++) {
        InputRec rec = S.InputList[i];
        if (rec.fn(GraphInputPress, vx, vy, &ev, rec.clientData)) {
            S.altInput = static_cast<long>(i);
            return;
        }
    }
    S.altInput = -1;
    S.xLast = x;
    S.yLast = y;
    S.addSel = ev.modifier;
    if (ev.button == 2) {
        S.xInit = std::max(1, x);
        S.yInit = std::max(1, y);
        S.zoomInit = zoomPar();
    }
    S.didDrag = 0;
}

void drag(const GraphMouseEvent &ev, int x, int y) {
    S.didDrag = 1;
    if (ev.button == 0) {
        float x1, y1, x2, y2;
        screen2Track(S.xLast, S.yLast, &x1, &y1);
        screen2Track(x, y, &x2, &y2);
        Mat4 m;
        TrackBallCalcMat(x1, y1, x2, y2, m);
        GraphRotate(m.data());
    } else if (ev.button == 1) {
        float zoom = zoomPar();
        // Without a known height or with no zoom the pointer cannot be followed.
        if (S.CurrHeight <= 0 || zoom == 0.0f)
            return;
        float f = 2.0f * SgGetDepthFact(0.0f) / (zoom * static_cast<float>(S.CurrHeight));
        float v[3] = {static_cast<float>(x - S.xLast) * f, static_cast<float>(y - S.yLast) * f,
                      0.0f};
        GraphMove(v);
    } else if (ev.button == 2) {
        int xz = std::max(1, x), yz = std::max(1, y);
        float zoom =
            static_cast<float>(yz + xz) * S.zoomInit / static_cast<float>(S.yInit + S.xInit);
        ParSetDoubleVal("ZoomFact", zoom);
        GraphZoomSet(zoom);
    }
    GraphRedraw();
    S.xLast = x;
    S.yLast = y;
}

} // namespace

void GraphInputInit(const GraphInputUi &ui) { S.Ui = ui; }

void GraphInputResize(int width, int height) {
    S.CurrWidth = width;
    S.CurrHeight = height;
    ParSetIntVal("CurrWidth", width);
    ParSetIntVal("CurrHeight", height);
    SgSetViewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    SgUpdateView();
}

void GraphInputExpose() { GraphRefreshNeeded(); }

void GraphInputMouse(const char *kind, const GraphMouseEvent *event) {
    if (!event)
        return;
    const GraphMouseEvent &ev = *event;
    int x = static_cast<int>(ev.x), y = static_cast<int>(ev.y);
    if (kind == GraphInputRelease && S.CurrClickLevel > 0) {
        S.ClickCoord[0] = x;
        S.ClickCoord[1] = y;
        S.CurrClickLevel--;
        return;
    }
    if (kind == GraphInputPress) {
        press(ev, x, y);
        return;
    }
    if (S.altInput >= 0) {
        InputRec rec = S.InputList[static_cast<size_t>(S.altInput)];
        if (kind == GraphInputRelease)
            S.altInput = -1;
        float vx, vy;
        screen2Virt(x, y, &vx, &vy);
        rec.fn(kind, vx, vy, &ev, rec.clientData);
        return;
    }
    if (kind == GraphInputDrag)
        drag(ev, x, y);
    else if (kind == GraphInputRelease && !S.didDrag && ev.click)
        pick(x, y);
}

void GraphInputAdd(GraphInputFunc handler, void *clientData) {
    if (handler)
        S.InputList.push_back({handler, clientData});
}

int GraphInputGetClick(float *vx, float *vy) {
    int level = S.CurrClickLevel++;
    if (S.Ui.setBusyCursor)
        S.Ui.setBusyCursor(0);
    if (S.Ui.setStatus)
        S.Ui.setStatus("!Select Position");
    int res = 0;
    while (S.CurrClickLevel > level) {
        if (!S.Ui.processEvent || S.Ui.processEvent() != 0) {
            // Nothing will end the wait: give it up rather than spin.
            S.CurrClickLevel = level;
            S.ClickCoord[0] = S.ClickCoord[1] = 0;
            res = 1;
            break;
        }
    }
    if (S.Ui.setBusyCursor)
        S.Ui.setBusyCursor(1);
    if (S.CurrClickLevel == 0 && S.Ui.setStatus)
        S.Ui.setStatus("! ");
    float x = 0.0f, y = 0.0f;
    if (res == 0)
        screen2Virt(S.ClickCoord[0], S.ClickCoord[1], &x, &y);
    if (vx)
        *vx = x;
    if (vy)
        *vy = y;
    return res;
}

int GraphInputGetWidth() { return S.CurrWidth; }
int GraphInputGetHeight() { return S.CurrHeight; }

void GraphInputReset() { S = GraphInputState{}; }
