// The IO device "Motif/X11": the Motif UI device with the X11 screen device drawing into the
// main window's drawing area.
#include "sg/Sg.h"
#include "sg/SgX11.h"
#include "ui/IO.h"
#include "ui/PuMotif.h"
#include "ui/PuMotifInt.h"

#include <Xm/DrawingA.h>

#include <algorithm>

namespace {

struct AreaState {
    Dimension width = 0, height = 0;
    bool resized = false;
};

AreaState A;

PuWindow windowOf(Widget w) { return reinterpret_cast<PuWindow>(w); }

// The window system sends no expose when a window shrinks, so a shrink repaints everything.
void handleResize(Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    PuCallResizeCB(windowOf(w), width, height);
    if (width <= A.width && height <= A.height)
        PuCallExposeCB(windowOf(w), 0.0f, 0.0f, width, height);
    A.width = width;
    A.height = height;
    A.resized = true;
}

void resizeCB(Widget w, XtPointer, XtPointer) {
    if (XtIsRealized(w))
        handleResize(w);
}

// Pending exposures of the window are merged into one rectangle.
void exposeCB(Widget w, XtPointer, XtPointer callData) {
    if (!A.resized)
        handleResize(w);
    auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(callData);
    int x0 = 0, y0 = 0, x1 = A.width, y1 = A.height;
    if (cbs && cbs->event && cbs->event->type == Expose) {
        const XExposeEvent &e = cbs->event->xexpose;
        x0 = e.x;
        y0 = e.y;
        x1 = e.x + e.width;
        y1 = e.y + e.height;
    }
    XEvent ev;
    while (XCheckTypedWindowEvent(XtDisplay(w), XtWindow(w), Expose, &ev)) {
        x0 = std::min(x0, ev.xexpose.x);
        y0 = std::min(y0, ev.xexpose.y);
        x1 = std::max(x1, ev.xexpose.x + ev.xexpose.width);
        y1 = std::max(y1, ev.xexpose.y + ev.xexpose.height);
    }
    PuCallExposeCB(windowOf(w), static_cast<float>(x0), static_cast<float>(y0),
                   static_cast<float>(x1 - x0), static_cast<float>(y1 - y0));
}

int motifX11Init(const char *appName, int *argc, char **argv) {
    if (PuInit(appName, argc, argv) != 0)
        return 1;
    Widget area = XtVaCreateManagedWidget("drawing area", xmDrawingAreaWidgetClass, PuMotif.frame,
                                          XmNtraversalOn, False, nullptr);
    if (!area)
        return 1;
    PuMotifSetDrawWidget(area);
    XtAddCallback(area, XmNexposeCallback, exposeCB, nullptr);
    XtAddCallback(area, XmNresizeCallback, resizeCB, nullptr);
    IOSetWindow(windowOf(area));
    // Frames drawn before the first exposure must already fit the area, since that exposure
    // repairs the window by a copy.
    Dimension width = 0, height = 0;
    XtVaGetValues(area, XmNwidth, &width, XmNheight, &height, nullptr);
    SgSetViewport(0.0f, 0.0f, width, height);
    return SgInit(argc, argv) != 0 ? 1 : 0;
}

void motifX11Cleanup() {
    SgCleanup();
    PuCleanup();
}

void motifX11SetWindow(PuWindow window) {
    auto w = reinterpret_cast<Widget>(window);
    if (!w)
        return;
    X11SetDisplay(XtDisplay(w));
    X11SetWindow(XtWindow(w));
}

void motifX11EndFrame() {}

} // namespace

// Image dumps draw off screen, as on the terminal.
const IODev IOMotifX11Dev = {
    motifX11Init, motifX11Cleanup, motifX11SetWindow, motifX11EndFrame,
    IODumpStart,  IODumpEnd,       "Motif",           "X11",
};

int IOMotifX11DisplayAvailable() { return PuMotifDisplayAvailable(); }
