/*
 * Serves the editing modes: reads the display parameters fresh for each use, brackets immediate
 * drawing into the front buffer, and draws selection marks through each mode's mark function.
 * Marks appear in two ways: as an overlay after every redraw, and at once in the front buffer when
 * a primitive's "selected" property changes.
 */
#include "graph/GraphEdit.h"

#include "data/Prim.h"
#include "data/Prop.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"

namespace {

// The "Rendering" features that front-buffer drawing switches off.
constexpr int EditFeatures[] = {6, 7, 0};

} // namespace

GraphEditPars GraphEditReadPars() {
    GraphEditPars p;
    if (ParDefined("BackColor") && ParGetArrSize("BackColor") >= 3)
        for (int i = 0; i < 3; i++)
            p.back[i] = static_cast<float>(ParGetDoubleArrVal("BackColor", i));
    // Brightness test on the channel sum: the default white background (sum 3) gets black
    // outlines; a background of 0.2 each (sum 0.6 < 1.5) gets white ones.
    float v = p.back[0] + p.back[1] + p.back[2] < 1.5f ? 1.0f : 0.0f;
    p.outline[0] = p.outline[1] = p.outline[2] = v;
    if (ParDefined("ZoomFact"))
        p.zoom = static_cast<float>(ParGetDoubleVal("ZoomFact"));
    p.depthFact = SgGetDepthFact(0.0f);
    return p;
}

void GraphEditBegin() {
    SgSetBuffer(1);
    for (int f : EditFeatures)
        SgSetFeature(f, 0);
}

void GraphEditEnd() {
    // Only features set in "Rendering" come back on; a missing or too-short array leaves them off.
    SgSetBuffer(0);
    for (int f : EditFeatures)
        if (ParDefined("Rendering") && ParGetArrSize("Rendering") > f &&
            ParGetIntArrVal("Rendering", f))
            SgSetFeature(f, 1);
}

void GraphEditColor(const GraphEditPars &pars, bool erase) {
    const float *c = erase ? pars.back : pars.outline;
    SgSetLight(0);
    SgSetLineWidth(0.0f);
    SgSetLineStyle(0);
    SgSetColor(c[0], c[1], c[2]);
}

void GraphEditOverlay(int type, GraphEditMarkFunc mark) {
    struct Ctx {
        GraphEditPars pars;
        GraphEditMarkFunc mark;
    } ctx{GraphEditReadPars(), mark};
    // Anti-aliasing is saved and restored because the overlay runs inside a normal redraw.
    int aa = SgGetFeature(0);
    SgSetFeature(0, 0);
    GraphEditColor(ctx.pars, false);
    PrimApply(
        type, PropGetRef("selected", 0),
        [](PrimStruc *p, void *d) {
            const Ctx *c = static_cast<const Ctx *>(d);
            c->mark(p, c->pars);
        },
        &ctx);
    SgSetFeature(0, aa);
}

void GraphEditShowSel(PrimStruc *prim, int selected, GraphEditMarkFunc mark) {
    GraphEditPars pars = GraphEditReadPars();
    GraphEditBegin();
    // Deselection (0) redraws the marks in the background colour to erase them.
    GraphEditColor(pars, selected == 0);
    mark(prim, pars);
    GraphEditEnd();
}

void GraphEditInit(const GraphEditMode *mode, GraphInputFunc input) {
    GraphInputAdd(input, nullptr);
    GraphAddOverlay(
        [](void *data) {
            const auto *m = static_cast<const GraphEditMode *>(data);
            GraphEditOverlay(m->type, m->mark);
        },
        const_cast<GraphEditMode *>(mode));
    PrimAddPropCB(
        mode->type, PropGetRef("selected", 0),
        [](PrimStruc *prim, int value, void *data) {
            GraphEditShowSel(prim, value, static_cast<const GraphEditMode *>(data)->mark);
        },
        const_cast<GraphEditMode *>(mode));
}

bool GraphEditKeep(const PrimStruc *prim) {
    List<PrimStruc> *list = PrimListGet();
    for (PrimStruc *p = ListFirst(list); p; p = ListNext(list, p))
        if (p == prim)
            return true;
    GraphEditEnd();
    return false;
}

void GraphEditRect(float x0, float y0, float x1, float y1) {
    // The first corner repeats to close the outline.
    SgPoint2 r[5] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    SgDrawPolyline2D(r, 5);
}

bool GraphEditSelected(const PrimStruc *prim) {
    return PrimGetProp(PropGetRef("selected", 0), prim);
}
