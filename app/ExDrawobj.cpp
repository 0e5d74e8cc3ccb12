/*
 * Implements the commands that add text and drawing-object primitives, move them, change the
 * drawing objects' style and remove selected primitives. Each command fills an ArgDescr array
 * whose defaults come from S and passes ArgRun a lambda that checks the values, changes the
 * primitives and asks for a redraw. S keeps the last size, type, dimension and style, so they
 * become the next call's defaults. Failures set the interpreter's error through fail and return 2.
 */
#include "app/ExDrawobj.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Attr.h"
#include "data/Prim.h"
#include "data/Prop.h"
#include "data/Sel.h"
#include "graph/GraphDraw.h"
#include "graph/GraphInput.h"

#include <cmath>
#include <vector>

namespace {

// The order of each list matches the index values used for it: DIM_2D and DIM_3D, and the STYLE_
// constants.
const std::vector<const char *> DrawobjTypeNames = {"line", "rect", "circle"};
const std::vector<const char *> DimNames = {"2D", "3D"};
const std::vector<const char *> StyleNames = {"invisible", "line", "cylinder", "neon"};

enum { DIM_2D = 0, DIM_3D = 1 };
enum { STYLE_INVISIBLE = 0, STYLE_LINE = 1, STYLE_CYLINDER = 2 };
constexpr int ShadeNone = -1;
constexpr int ShadeGouraud = 1;

// Coordinates are normalized viewport units (the screen spans about -1..1); far beyond that
// nothing can be seen or grabbed, and huge values would overflow the plot files.
constexpr double MaxCoord = 100.0;
// A recorded command line must fit the line length that macros read back.
constexpr size_t MaxTextLen = 400;

// The last values used, offered as defaults; ExDrawobjReset restores these initial ones.
struct ExDrawobjState {
    double TextSize = 0.05;
    int DrawobjType = 0;
    int DrawobjDim = DIM_3D;
    int DrawobjStyle = STYLE_LINE;
};

ExDrawobjState S;

PropRef selectedRef() { return PropGetRef("selected", 0); }

// Sets the error text and gives the failure result 2 that the commands return.
int fail(const char *text) {
    CipSetError(text);
    return 2;
}

// Rejects NaN and infinity as well as large values: 150 and -101 fail, 100 passes.
bool coordOk(double v) { return std::isfinite(v) && std::fabs(v) <= MaxCoord; }

bool vecOk(const Vec3 &v) { return coordOk(v[0]) && coordOk(v[1]) && coordOk(v[2]); }

// Attached to the coordinate arguments by setReal. It returns 1 for a value inside the allowed
// range and 0 otherwise.
int coordCheck(ArgDescr &d) { return coordOk(d.realValue) ? 1 : 0; }

void setReal(ArgDescr &d, const char *label, double value) {
    d.label = label;
    d.realValue = value;
    d.checkFunc = coordCheck;
}

int checkText(const std::string &text) {
    // Example: 401 characters fail and 400 pass.
    if (text.empty())
        return fail("text is empty");
    if (text.size() > MaxTextLen)
        return fail("text too long (at most 400 characters)");
    return 0;
}

int checkSize(double size) {
    // Written negated so that NaN fails as well; 0, negative values and values above 100 are
    // rejected too.
    if (!(std::isfinite(size) && size > 0.0 && size <= MaxCoord))
        return fail("text size must be a positive number");
    return 0;
}

PrimStruc *newText(DhSpec *spec, const Vec3 &pos, const std::string &text, double size) {
    PrimStruc *prim = PrimNew(PRIM_TEXT, spec);
    PrimSetPos(prim, pos);
    // The text starts with a zero offset; ExMovePrim later adds to this vector.
    PrimSetVec(prim, Vec3{});
    PrimSetText(prim, text);
    AttrStruc a;
    // The primitive's attributes are copied and only the font size is changed.
    AttrCopy(&a, PrimGetAttr(prim));
    a.fontSize = static_cast<float>(size);
    PrimSetAttr(prim, AttrGet(a));
    return prim;
}

// The selected primitives of a type, gathered first: the work may change the list.
std::vector<PrimStruc *> selectedOfType(int type) {
    std::vector<PrimStruc *> out;
    PrimApply(
        type, selectedRef(),
        [](PrimStruc *p, void *d) { static_cast<std::vector<PrimStruc *> *>(d)->push_back(p); },
        &out);
    return out;
}

// Reads three consecutive descriptors, so callers pass the address of the first move argument.
Vec3 moveArgs(const ArgDescr *d) {
    return {static_cast<float>(d[0].realValue), static_cast<float>(d[1].realValue),
            static_cast<float>(d[2].realValue)};
}

Vec3 sum(Vec3 a, const Vec3 &b) {
    for (size_t i = 0; i < 3; i++)
        a[i] += b[i];
    return a;
}

} // namespace

int ExAddText(const std::string &) {
    ArgDescr d[2];
    ArgInitTypes(d, {ARG_REAL, ARG_STR});
    d[0].label = "Size";
    d[0].realValue = S.TextSize;
    d[1].label = "String";
    return ArgRun(d, 2, [&] {
        if (int res = checkSize(d[0].realValue))
            return res;
        // The size is stored before the text is checked, so it is kept as the next default even
        // when the text is rejected.
        S.TextSize = d[0].realValue;
        if (int res = checkText(d[1].text))
            return res;
        DhSpec *spec = nullptr;
        // Requires exactly one selected spectrum; the text goes at its origin.
        if (SelSpecGet(&spec, 1) != 1)
            return fail("exactly 1 spec must be selected");
        newText(spec, Vec3{}, d[1].text, S.TextSize);
        GraphRedrawNeeded();
        return 0;
    });
}

int ExAddTitle(const std::string &) {
    ArgDescr d[4];
    ArgInitTypes(d, {ARG_REAL, ARG_REAL, ARG_REAL, ARG_STR});
    // The defaults are where the user clicks next, asked for only when a position is missing.
    bool needClick = ArgCurrArg().empty();
    float cx = 0.0f, cy = 0.0f;
    if (needClick)
        GraphInputGetClick(&cx, &cy);
    setReal(d[0], "Pos x", cx);
    setReal(d[1], "Pos y", cy);
    d[2].label = "Size";
    d[2].realValue = S.TextSize;
    d[3].label = "String";
    return ArgRun(d, 4, [&] {
        if (int res = checkSize(d[2].realValue))
            return res;
        S.TextSize = d[2].realValue;
        if (int res = checkText(d[3].text))
            return res;
        Vec3 pos = {static_cast<float>(d[0].realValue), static_cast<float>(d[1].realValue), 0.0f};
        // A title is not attached to any spectrum (nullptr).
        newText(nullptr, pos, d[3].text, S.TextSize);
        GraphRedrawNeeded();
        return 0;
    });
}

int ExAddDrawobj(const std::string &) {
    ArgDescr d[2];
    ArgInitTypes(d, {ARG_CHOICE, ARG_CHOICE});
    ArgSetChoice(d[0], "Type", DrawobjTypeNames, S.DrawobjType);
    ArgSetChoice(d[1], "Dim", DimNames, S.DrawobjDim);
    return ArgRun(d, 2, [&] {
        // Type and dimension are stored before the spectrum check, so they become the defaults
        // even when the command fails.
        S.DrawobjType = ArgChosen(d[0]);
        S.DrawobjDim = ArgChosen(d[1]);
        PrimStruc *prim;
        if (S.DrawobjDim == DIM_3D) {
            DhSpec *spec = nullptr;
            if (SelSpecGet(&spec, 1) != 1)
                return fail("exactly 1 spectrum must be selected");
            prim = PrimNew(PRIM_DRAWOBJ, spec);
            PrimSetPoint(prim, 0, Vec3{}, Vec3{});
            // The default object goes from the origin to (0.4, 0.2, 0) in the spectrum.
            PrimSetPoint(prim, 1, Vec3{}, Vec3{0.4f, 0.2f, 0.0f});
        } else {
            prim = PrimNew(PRIM_DRAWOBJ, nullptr);
            // The 2D object gets fixed screen points from (-0.2, -0.9) to (0.2, -0.7).
            PrimSetPoint(prim, 0, Vec3{}, Vec3{-0.2f, -0.9f, 0.0f});
            PrimSetPoint(prim, 1, Vec3{}, Vec3{0.2f, -0.7f, 0.0f});
        }
        PrimSetDrawobjType(prim, S.DrawobjType);
        GraphRedrawNeeded();
        return 0;
    });
}

int ExMoveDrawobj(const std::string &) {
    ArgDescr d[4];
    ArgInitTypes(d, {ARG_INT, ARG_REAL, ARG_REAL, ARG_REAL});
    d[0].label = "Point Index";
    setReal(d[1], "Move x", 0.0);
    setReal(d[2], "Move y", 0.0);
    setReal(d[3], "Move z", 0.0);
    return ArgRun(d, 4, [&] {
        // The index is not checked here; PrimGetPoint reports an index that does not exist.
        int index = d[0].intValue;
        Vec3 move = moveArgs(d + 1);
        std::vector<PrimStruc *> prims = selectedOfType(PRIM_DRAWOBJ);
        // Checked for all first, so that a failed command moves none of them.
        for (PrimStruc *p : prims) {
            Vec3 pos, vec;
            if (!PrimGetPoint(p, index, pos, vec))
                return fail("no point of that index");
            if (!vecOk(sum(vec, move)))
                return fail("coordinate out of range");
        }
        for (PrimStruc *p : prims) {
            Vec3 pos, vec;
            PrimGetPoint(p, index, pos, vec);
            // Only the point's vector is moved: a vector (0.4, 0.2, 0) moved by (0.1, 0, 0)
            // becomes (0.5, 0.2, 0).
            PrimSetPoint(p, index, pos, sum(vec, move));
        }
        GraphRedrawNeeded();
        return 0;
    });
}

int ExMovePrim(const std::string &) {
    ArgDescr d[3];
    ArgInitTypes(d, {ARG_REAL, ARG_REAL, ARG_REAL});
    setReal(d[0], "Move x", 0.0);
    setReal(d[1], "Move y", 0.0);
    setReal(d[2], "Move z", 0.0);
    return ArgRun(d, 3, [&] {
        Vec3 move = moveArgs(d);
        // Only text primitives move, by adding the move to their vector; the same check-all-first
        // rule keeps a failure from moving any of them.
        std::vector<PrimStruc *> prims = selectedOfType(PRIM_TEXT);
        for (PrimStruc *p : prims)
            if (!vecOk(sum(PrimGetVec(p), move)))
                return fail("coordinate out of range");
        for (PrimStruc *p : prims)
            PrimSetVec(p, sum(PrimGetVec(p), move));
        GraphSpecChanged("selected");
        GraphRedrawNeeded();
        return 0;
    });
}

int ExStyleDrawobj(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_CHOICE});
    ArgSetChoice(d[0], "Style", StyleNames, S.DrawobjStyle);
    return ArgRun(d, 1, [&] {
        S.DrawobjStyle = ArgChosen(d[0]);
        PropRef visible = PropGetRef("visible", 0);
        for (PrimStruc *p : selectedOfType(PRIM_DRAWOBJ)) {
            PrimSetDrawobjStyle(p, S.DrawobjStyle);
            AttrStruc a;
            AttrCopy(&a, PrimGetAttr(p));
            // Example: "cylinder" and "neon" (2 and 3) get Gouraud shading; "line" and "invisible"
            // get none.
            a.shadeModel = S.DrawobjStyle >= STYLE_CYLINDER ? ShadeGouraud : ShadeNone;
            PrimSetAttr(p, AttrGet(a));
            // Only "invisible" clears the visible property; every other style sets it again.
            PrimSetProp(visible, p, S.DrawobjStyle != STYLE_INVISIBLE);
        }
        GraphRedrawNeeded();
        return 0;
    });
}

int ExRemovePrim(const std::string &) {
    // Takes no arguments: a stray one is an error rather than ignored.
    if (int res = ArgGet(nullptr, 0))
        return res;
    // Type 0 passes to PrimApply, not one of the PRIM_ types used above.
    for (PrimStruc *p : selectedOfType(0))
        PrimDestroy(p);
    GraphSpecChanged("all");
    GraphRedrawNeeded();
    return 0;
}

void ExDrawobjReset() { S = ExDrawobjState{}; }
