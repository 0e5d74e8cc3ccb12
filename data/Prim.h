// Drawing primitives the user adds to the scene: texts and drawing objects (lines, boxes,
// circles), bound to a spectrum's coordinates or free in screen coordinates. They carry
// properties and attributes like spectra and peaks; owns PrimList.
#pragma once

#include "data/Attr.h"
#include "data/Expr.h"
#include "data/Prop.h"
#include "lib/List.h"
#include "lib/Mat.h"

#include <string>
#include <vector>

struct DhSpec;

enum PrimType { PRIM_TEXT = 1, PRIM_DRAWOBJ = 2 };
enum PrimDrawobjType { PRIM_LINE = 0, PRIM_BOX = 1, PRIM_CIRCLE = 2 };

struct PrimStruc {
    int number = 0; // from 0; the user sees number + 1
    int type = PRIM_TEXT;
    DhSpec *spec = nullptr;
    Vec3 pos{};
    Vec3 vec{};
    std::string text;
    int drawobjType = PRIM_LINE;
    int drawobjStyle = 1; // 0: not drawn
    std::vector<Vec3> pointPos;
    std::vector<Vec3> pointVec;
    const PropTab *props = nullptr;
    const AttrStruc *attr = nullptr;
};

using PrimApplyFunc = void (*)(PrimStruc *prim, void *data);
using PrimPropCB = void (*)(PrimStruc *prim, int value, void *clientData);
using PrimSelCB = void (*)(PrimStruc *prim, int mode);

// Bound to spec when given: it goes when that spectrum is released.
PrimStruc *PrimNew(int type, DhSpec *spec);
void PrimDestroy(PrimStruc *prim);
void PrimDestroyAll();

int PrimGetNumber(const PrimStruc *prim);
int PrimGetType(const PrimStruc *prim);
DhSpec *PrimGetSpec(const PrimStruc *prim);
const std::string &PrimGetText(const PrimStruc *prim);
void PrimSetText(PrimStruc *prim, const std::string &text);
const Vec3 &PrimGetPos(const PrimStruc *prim);
void PrimSetPos(PrimStruc *prim, const Vec3 &pos);
const Vec3 &PrimGetVec(const PrimStruc *prim);
void PrimSetVec(PrimStruc *prim, const Vec3 &vec);
int PrimGetPointNo(const PrimStruc *prim);
// False for a point that was never set.
bool PrimGetPoint(const PrimStruc *prim, int i, Vec3 &pos, Vec3 &vec);
// Grows the points to i + 1 where needed; a negative i is ignored.
void PrimSetPoint(PrimStruc *prim, int i, const Vec3 &pos, const Vec3 &vec);
int PrimGetDrawobjType(const PrimStruc *prim);
void PrimSetDrawobjType(PrimStruc *prim, int type);
int PrimGetDrawobjStyle(const PrimStruc *prim);
void PrimSetDrawobjStyle(PrimStruc *prim, int style);
const AttrStruc *PrimGetAttr(const PrimStruc *prim);
// Takes over a reference to an interned record and gives back the old one.
void PrimSetAttr(PrimStruc *prim, const AttrStruc *attr);
const PropTab *PrimGetPropTab(const PrimStruc *prim);
bool PrimGetProp(PropRef ref, const PrimStruc *prim);
// When the property changed, the callbacks for it (of this type, or of type 0) are told.
void PrimSetProp(PropRef ref, PrimStruc *prim, int value);
void PrimAddPropCB(int typeFilter, PropRef ref, PrimPropCB fn, void *clientData);

// Type 0 visits every type. fn may remove the primitive it is given.
void PrimApply(int typeFilter, PropRef ref, PrimApplyFunc fn, void *data);
void PrimSpecApply(const DhSpec *spec, int typeFilter, PropRef ref, PrimApplyFunc fn, void *data);
// By the number the user sees.
PrimStruc *PrimFindNumber(int n);
List<PrimStruc> *PrimListGet();

// Selection, as for spectra and peaks: mode 0 add, 1 remove, 2 replace; listeners are told.
void PrimSel(PrimStruc *prim, int mode);
// Tells no listener.
void PrimDeselAll();
// Number of selected primitives; the first capacity of them go into array.
int PrimSelGet(PrimStruc **array, int capacity);
// A listener already added is not added again.
void PrimSelAddCB(PrimSelCB fn);

// Fills the primitives' slots of the expression access table.
void PrimSetExprAccess(ExprObjAccess &access);

// Destroys every primitive and forgets the callbacks (tests).
void PrimReset();
