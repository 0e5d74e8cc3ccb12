/*
 * Handles the pointer for the points of drawing objects. dobjInput routes events: a button-1 press
 * within a handle square of a drawing object's point records that point, the edit parameters and
 * the selection state in the single state S, then calls GraphEditBegin. Each drag erases the
 * handle squares and redraws them shifted by the offset from the press, but only if the object was
 * selected at the press. Release clears S, calls PrimSel on a click without a drag, ends the edit
 * and passes the point index and offset to the installed modify function. markHandles draws the
 * squares through the edit mode registered by GraphDrawobjInit.
 */
#include "graph/GraphDobj.h"

#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Prop.h"
#include "graph/GraphDraw.h"
#include "graph/GraphEdit.h"
#include "graph/GraphInput.h"
#include "sg/Sg.h"

#include <cmath>

namespace {

// Half the side of a handle square as it appears, in normalized viewport units.
constexpr float HandleHalf = 0.015f;

// The edit in progress. prim is null when there is none. pars is read once at the press and used
// for every redraw of the edit. dx and dy are always measured from the press point, not from the
// previous drag.
struct DobjEdit {
    PrimStruc *prim = nullptr;
    int point = 0;
    bool outlineShown = false;
    bool dragged = false;
    bool moved = false;
    float pressX = 0.0f, pressY = 0.0f;
    float dx = 0.0f, dy = 0.0f;
    GraphEditPars pars;
};

struct GraphDobjState {
    DobjEdit Edit;
    GraphDrawobjModifyFunc ModifyFunc = nullptr;
};

// The one state shared by every function here. GraphDrawobjReset replaces it with defaults.
GraphDobjState S;

// Where point i appears in normalized viewport coordinates; a bound point lies in the scene like
// its spectrum, its offset counted in viewport units (as it is drawn).
bool pointAt(const PrimStruc *prim, int i, const GraphEditPars &pars, float &x, float &y) {
    // Without a spectrum, the point and its offset are already viewport coordinates and are added.
    // With a spectrum, the position is transformed into display coordinates and multiplied by
    // zoom, the offset is multiplied by depthFact, and both are divided by the depth factor at the
    // point's depth. For example, x 0.5 after transform, zoom 2, no offset and f 2 give x = 1 / 2
    // = 0.5.
    Vec3 pos, vec;
    if (!PrimGetPoint(prim, i, pos, vec))
        return false;
    const DhSpec *spec = PrimGetSpec(prim);
    if (!spec) {
        x = pos[0] + vec[0];
        y = pos[1] + vec[1];
        return true;
    }
    DhTransfVec(pos, spec);
    float px = pos[0] * pars.zoom + pars.depthFact * vec[0];
    float py = pos[1] * pars.zoom + pars.depthFact * vec[1];
    float f = SgGetDepthFact(pos[2] * pars.zoom + vec[2]);
    // At or behind the eye the point is nowhere on the screen.
    if (!(f > 0.0f))
        return false;
    x = px / f;
    y = py / f;
    return true;
}

// Draws a square of side 0.03 (twice HandleHalf) around each point that can be placed. A null
// edit, as markHandles passes, draws every point where it is. With an edit that has moved, the
// edited point is shifted by the drag offset.
void drawHandles(const PrimStruc *prim, const DobjEdit *edit, const GraphEditPars &pars) {
    for (int i = 0; i < PrimGetPointNo(prim); i++) {
        float x, y;
        if (!pointAt(prim, i, pars, x, y))
            continue;
        if (edit && edit->moved && i == edit->point) {
            x += edit->dx;
            y += edit->dy;
        }
        GraphEditRect(x - HandleHalf, y - HandleHalf, x + HandleHalf, y + HandleHalf);
    }
}

void showHandles(bool erase) {
    // Erasing and then drawing, as drag does, removes the old squares before the shifted ones
    // appear.
    GraphEditColor(S.Edit.pars, erase);
    drawHandles(S.Edit.prim, &S.Edit, S.Edit.pars);
}

int press(float x, float y) {
    GraphEditPars pars = GraphEditReadPars();
    List<PrimStruc> *list = PrimListGet();
    for (PrimStruc *p = ListFirst(list); p; p = ListNext(list, p)) {
        if (PrimGetType(p) != PRIM_DRAWOBJ)
            continue;
        for (int i = 0; i < PrimGetPointNo(p); i++) {
            float px, py;
            if (!pointAt(p, i, pars, px, py) || std::fabs(x - px) >= HandleHalf ||
                std::fabs(y - py) >= HandleHalf)
                continue;
            DobjEdit &e = S.Edit;
            // Starts from a default record so that no flag or offset from an earlier edit carries
            // over.
            e = DobjEdit{};
            e.prim = p;
            e.point = i;
            e.pars = pars;
            e.outlineShown = GraphEditSelected(p);
            e.pressX = x;
            e.pressY = y;
            GraphEditBegin();
            return 1;
        }
    }
    return 0;
}

void drag(float x, float y) {
    DobjEdit &e = S.Edit;
    // Set even when nothing moves, so that the release is not treated as a click.
    e.dragged = true;
    if (!e.outlineShown)
        return;
    showHandles(true);
    e.moved = true;
    e.dx = x - e.pressX;
    e.dy = y - e.pressY;
    showHandles(false);
}

void release(const GraphMouseEvent *ev) {
    // The state is copied and cleared first, so the selection call and the modify function both
    // run with no edit in progress.
    DobjEdit e = S.Edit;
    S.Edit = DobjEdit{};
    if (!e.dragged && ev && ev->click)
        PrimSel(e.prim, e.outlineShown ? 1 : 0);
    GraphEditEnd();
    if (e.moved && S.ModifyFunc)
        S.ModifyFunc(e.point, e.dx, e.dy);
}

// Event kinds are compared as pointers against the GraphInput constants. A press with any button
// other than 1 is refused (returns 0). Every later event is consumed (returns 1). If GraphEditKeep
// no longer keeps the object, the edit is dropped without calling the modify function.
int dobjInput(const char *kind, float x, float y, const GraphMouseEvent *ev, void *) {
    if (kind == GraphInputPress)
        return ev && ev->button == 1 ? press(x, y) : 0;
    if (!GraphEditKeep(S.Edit.prim)) {
        S.Edit = DobjEdit{};
        return 1;
    }
    if (kind == GraphInputDrag)
        drag(x, y);
    else if (kind == GraphInputRelease)
        release(ev);
    return 1;
}

void markHandles(PrimStruc *prim, const GraphEditPars &pars) { drawHandles(prim, nullptr, pars); }

// Ties the drawing-object primitive type to markHandles, which draws squares at every point.
const GraphEditMode Mode{PRIM_DRAWOBJ, markHandles};

} // namespace

void GraphDrawobjInit() { GraphEditInit(&Mode, dobjInput); }

void GraphDrawobjSetModifyFunc(GraphDrawobjModifyFunc fn) { S.ModifyFunc = fn; }

void GraphDrawobjReset() { S = GraphDobjState{}; }
