/*
 * Lets the pointer move and resize text primitives in the 2D view. The edit layer passes every
 * pointer event to textInput. A button-1 press picks the first text whose box holds the point and
 * fills the one shared TextEdit in S. Drags update its offsets and redraw a dashed outline, and
 * the release hands the result to the installed move and resize functions. Only a text already
 * selected at press time shows the outline and can be dragged; a release without a drag passes
 * that press-time state to PrimSel instead. GraphTextInit must run first, to register the handler
 * and the box marker.
 */
#include "graph/GraphText.h"

#include "data/Attr.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Prop.h"
#include "graph/GraphDraw.h"
#include "graph/GraphEdit.h"
#include "graph/GraphInput.h"
#include "sg/Sg.h"

#include <algorithm>
#include <cmath>

namespace {

enum { MODE_NONE = 0, MODE_MOVE = 1, MODE_RESIZE = 2 };

// Share of the box's smaller side that counts as border: a 100 by 20 box has a zone 5 wide inside
// each edge.
constexpr float BorderPart = 0.25f;
// A resize shrinks by at most this part per drag.
constexpr float MaxShrink = 0.9f;

// A text's box in normalized viewport coordinates.
struct Box {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
};

struct TextEdit {
    PrimStruc *prim = nullptr;
    Box box;
    // Edge zones the press hit, from edgeFlag; both 0 means the middle, which moves instead of
    // resizing.
    int hFlag = 0, vFlag = 0;
    bool outlineShown = false;
    bool dragged = false;
    int mode = MODE_NONE;
    float pressX = 0.0f, pressY = 0.0f;
    // Shift of the box origin and, for a resize, the change of the box height, all relative to the
    // box at press time.
    float dx = 0.0f, dy = 0.0f, ds = 0.0f;
    GraphEditPars pars;
};

struct GraphTextState {
    TextEdit Edit;
    GraphTextMoveFunc MoveFunc = nullptr;
    GraphTextResizeFunc ResizeFunc = nullptr;
};

// Holds one edit at a time: press overwrites it, and release or a lost primitive clears it.
GraphTextState S;

float textSize(const PrimStruc *prim) {
    const AttrStruc *a = PrimGetAttr(prim);
    return a ? a->fontSize : AttrInitS.fontSize;
}

Box textBox(const PrimStruc *prim, const GraphEditPars &pars) {
    const Vec3 &pos = PrimGetPos(prim);
    const Vec3 &vec = PrimGetVec(prim);
    const std::string &text = PrimGetText(prim);
    float size = textSize(prim);
    Box b;
    // With a spec, the position is transformed and zoomed and the box comes from SgGetTextBox.
    // Without one, the box starts at pos plus vec and is as high as the font size.
    if (const DhSpec *spec = PrimGetSpec(prim)) {
        Vec3 p = pos;
        DhTransfVec(p, spec);
        SgPoint3 at = {p[0] * pars.zoom, p[1] * pars.zoom, p[2] * pars.zoom + vec[2]};
        SgPoint2 off = {vec[0], vec[1]};
        SgPoint3 lo, hi;
        SgPoint2 lo2, hi2;
        SgGetTextBox(&lo, &hi, &lo2, &hi2, &at, &off, text.c_str(), size);
        b = {lo2.x, lo2.y, hi2.x - lo2.x, hi2.y - lo2.y};
    } else {
        b = {pos[0] + vec[0], pos[1] + vec[1], SgGetTextWidth(text.c_str(), size), size};
    }
    return b;
}

float border(const Box &b) { return BorderPart * std::min(b.w, b.h); }

// -1 near the low edge, 1 near the high edge, 0 in between.
int edgeFlag(float v, float lo, float len, float b) {
    if (v - lo <= b)
        return -1;
    if (lo + len - v <= b)
        return 1;
    return 0;
}

// The box as the edit has changed it so far.
Box editedBox(const TextEdit &e) {
    Box b = e.box;
    b.x += e.dx;
    b.y += e.dy;
    if (e.mode == MODE_RESIZE && b.h > 0.0f) {
        float f = (b.h + e.ds) / b.h;
        b.w *= f;
        b.h *= f;
    }
    return b;
}

// The box and dashed lines at the border distance inside each edge: the nine handle zones.
void drawOutline(const Box &b) {
    GraphEditRect(b.x, b.y, b.x + b.w, b.y + b.h);
    float d = border(b);
    SgSetLineStyle(1);
    SgPoint2 lines[4][2] = {{{b.x, b.y + d}, {b.x + b.w, b.y + d}},
                            {{b.x, b.y + b.h - d}, {b.x + b.w, b.y + b.h - d}},
                            {{b.x + d, b.y}, {b.x + d, b.y + b.h}},
                            {{b.x + b.w - d, b.y}, {b.x + b.w - d, b.y + b.h}}};
    for (auto &l : lines)
        SgDrawLine2D(&l[0], &l[1]);
    SgSetLineStyle(0);
}

void showOutline(bool erase) {
    GraphEditColor(S.Edit.pars, erase);
    drawOutline(editedBox(S.Edit));
}

// Resizing from a border or corner keeps the opposite edge in place and the proportions.
void resize(TextEdit &e, float x, float y) {
    const Box &b = e.box;
    float w = e.hFlag < 0 ? b.x - x : e.hFlag > 0 ? x - (b.x + b.w) : -b.w;
    float h = e.vFlag < 0 ? b.y - y : e.vFlag > 0 ? y - (b.y + b.h) : -b.h;
    // The larger of the relative changes w/b.w and h/b.h wins and sets the other, so the
    // proportions hold. An axis with flag 0 counts as a full shrink, so the dragged axis normally
    // wins. Example: box 0,0,100,20 dragged by its right edge to x 150 gives w 50 and h -20; 1000
    // <= -2000 fails, so w stays 50 and h becomes 10.
    if (b.h * w <= b.w * h) {
        // No single drag shrinks the box below a tenth of its size.
        h = std::max(h, -MaxShrink * b.h);
        w = b.h > 0.0f ? b.w * h / b.h : 0.0f;
    } else {
        w = std::max(w, -MaxShrink * b.w);
        h = b.w > 0.0f ? b.h * w / b.w : 0.0f;
    }
    // Shifts the origin so the opposite edge stays put. The low edge moves by the full change, a
    // middle flag by half (keeping the box centred on that axis), and the high edge not at all. In
    // the example dx is 0 and dy is -5, and editedBox scales by (20 + 10) / 20 to 150 by 30.
    auto shift = [](int flag, float change) {
        return flag < 0 ? -change : flag == 0 ? -change / 2.0f : 0.0f;
    };
    e.dx = shift(e.hFlag, w);
    e.dy = shift(e.vFlag, h);
    e.ds = h;
}

bool inside(const Box &b, float x, float y) {
    return x >= b.x && x <= b.x + b.w && y >= b.y && y <= b.y + b.h;
}

int press(float x, float y) {
    GraphEditPars pars = GraphEditReadPars();
    PrimStruc *hit = nullptr;
    Box box;
    List<PrimStruc> *list = PrimListGet();
    // Stops at the first hit, so box still holds that text's box after the loop; among overlapping
    // texts the one earlier in the primitive list wins.
    for (PrimStruc *p = ListFirst(list); p && !hit; p = ListNext(list, p)) {
        if (PrimGetType(p) != PRIM_TEXT)
            continue;
        box = textBox(p, pars);
        if (inside(box, x, y))
            hit = p;
    }
    if (!hit)
        return 0;
    TextEdit &e = S.Edit;
    // Cleared first so that offsets, mode and the dragged flag of an earlier edit cannot leak into
    // this one.
    e = TextEdit{};
    e.prim = hit;
    e.box = box;
    e.pars = pars;
    float b = border(box);
    e.hFlag = edgeFlag(x, box.x, box.w, b);
    e.vFlag = edgeFlag(y, box.y, box.h, b);
    e.outlineShown = GraphEditSelected(hit);
    e.pressX = x;
    e.pressY = y;
    GraphEditBegin();
    return 1;
}

void drag(float x, float y) {
    TextEdit &e = S.Edit;
    // Set even when nothing is drawn, so a drag on an unselected text does not count as a click at
    // release.
    e.dragged = true;
    if (!e.outlineShown)
        return;
    // The outline at the old offsets is drawn in erase colour before the offsets change, then
    // drawn again at the new ones.
    showOutline(true);
    // The zone, fixed at press, decides the mode for the whole drag.
    if (e.hFlag == 0 && e.vFlag == 0) {
        e.mode = MODE_MOVE;
        e.dx = x - e.pressX;
        e.dy = y - e.pressY;
    } else {
        e.mode = MODE_RESIZE;
        resize(e, x, y);
    }
    showOutline(false);
}

void release(const GraphMouseEvent *ev) {
    TextEdit e = S.Edit;
    // Cleared before the callbacks run, so they and any input they cause find no edit in progress.
    S.Edit = TextEdit{};
    if (!e.dragged && ev && ev->click)
        PrimSel(e.prim, e.outlineShown ? 1 : 0);
    GraphEditEnd();
    if (e.mode == MODE_MOVE) {
        if (S.MoveFunc)
            S.MoveFunc(e.dx, e.dy);
    } else if (e.mode == MODE_RESIZE) {
        // The move and the size change go out as two calls between GraphRedrawEnable(0) and (1).
        // The move is skipped when the origin did not shift, as when dragging the high corner.
        GraphRedrawEnable(0);
        if ((e.dx != 0.0f || e.dy != 0.0f) && S.MoveFunc)
            S.MoveFunc(e.dx, e.dy);
        if (S.ResizeFunc)
            S.ResizeFunc(e.ds);
        GraphRedrawEnable(1);
    }
}

int textInput(const char *kind, float x, float y, const GraphMouseEvent *ev, void *) {
    // Kinds are compared by pointer, so only the GraphInput constants themselves match. A press on
    // no text returns 0.
    if (kind == GraphInputPress)
        return ev && ev->button == 1 ? press(x, y) : 0;
    // When the edit layer no longer keeps the pressed text, the edit is dropped but the event
    // still counts as handled.
    if (!GraphEditKeep(S.Edit.prim)) {
        S.Edit = TextEdit{};
        return 1;
    }
    if (kind == GraphInputDrag)
        drag(x, y);
    else if (kind == GraphInputRelease)
        release(ev);
    return 1;
}

void markBox(PrimStruc *prim, const GraphEditPars &pars) {
    Box b = textBox(prim, pars);
    GraphEditRect(b.x, b.y, b.x + b.w, b.y + b.h);
}

// Registered by GraphTextInit; text primitives are marked with the box textBox gives.
const GraphEditMode Mode{PRIM_TEXT, markBox};

} // namespace

void GraphTextInit() { GraphEditInit(&Mode, textInput); }

void GraphTextSetMoveFunc(GraphTextMoveFunc fn) { S.MoveFunc = fn; }
void GraphTextSetResizeFunc(GraphTextResizeFunc fn) { S.ResizeFunc = fn; }

void GraphTextReset() { S = GraphTextState{}; }
