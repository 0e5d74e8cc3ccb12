// Drawing primitives: the list, their fields, properties and selection.
#include "data/Prim.h"

#include "data/Dh.h"

#include <algorithm>
#include <cstdlib>

namespace {

// One registered property listener. typeFilter 0 matches every primitive type, and any other value
// matches only that type. Both the word and the mask of ref must equal the changed property's ref.
// clientData is handed back to fn unchanged.
struct PropCBRec {
    int typeFilter;
    PropRef ref;
    PrimPropCB fn;
    void *clientData;
};

// Created only by primList(). Functions that read it directly instead of through primList() can
// find it null before the first PrimNew or PrimListGet, and again after PrimDestroyAll.
std::unique_ptr<List<PrimStruc>> PrimList;
std::vector<PropCBRec> PropCBList;
// Kept free of duplicates by PrimSelAddCB; only PrimReset removes entries.
std::vector<PrimSelCB> PrimSelCBList;
// The primitives the running apply loops will visit next; a removal moves them on.
std::vector<PrimStruc **> NextFrames;

// Numbers the primitives 0, 1, 2, … in list order. After the second of three is removed, the
// numbers 0 and 2 become 0 and 1, so the user-visible numbers stay 1..n without gaps.
void renumber() {
    int n = 0;
    for (PrimStruc *p = ListFirst(PrimList.get()); p; p = ListNext(PrimList.get(), p))
        p->number = n++;
}

// Registered once per bound primitive, with that primitive as data. It runs for whichever spectrum
// is being invalidated, so it destroys the primitive only when the primitive is bound to that
// spectrum.
void specInvalid(DhSpec *spec, void *data) {
    auto *prim = static_cast<PrimStruc *>(data);
    if (prim->spec == spec)
        PrimDestroy(prim);
}

// The list's destroy callback, run for every removed element. It drops the spectrum registration
// (added only when spec is set), the reference to the interned property set and the attribute
// reference.
void releasePrim(PrimStruc *prim, void *) {
    if (prim->spec)
        DhRemoveSpecInvalidCB(specInvalid, prim);
    PropFreeTab(prim->props);
    prim->props = nullptr;
    AttrReturn(prim->attr);
    prim->attr = nullptr;
}

List<PrimStruc> *primList() {
    if (!PrimList) {
        // At exit the primitives go before the property and attribute tables they refer to,
        // which other files own and destroy in an order of their own.
        static const bool atExit = std::atexit(PrimDestroyAll) == 0;
        (void)atExit;
        // The destroy callback is installed at creation, so every ListRemove releases a
        // primitive's references. The static above registers the exit handler only once, even if
        // the list is recreated after PrimDestroyAll.
        PrimList = ListOpen<PrimStruc>();
        ListAddDestroyCB(PrimList.get(), releasePrim, nullptr, nullptr);
    }
    return PrimList.get();
}

// "selected" is one of the fixed standard names and keeps its index when the name table is
// reopened, so the cached ref stays valid.
PropRef selectedRef() {
    static PropRef ref = PropGetRef("selected", 0);
    return ref;
}

// The expression layer sees the 1-based number, the same numbering PrimFindNumber takes.
int exprPrimNumber(const PrimStruc *prim) { return prim->number + 1; }
int exprPrimAttr(const PrimStruc *prim) { return AttrGetIndex(prim->attr); }
bool exprPrimHasProp(const PrimStruc *prim, ExprPropRef ref) {
    return PropHas(prim->props, {ref.word, ref.mask});
}

} // namespace

// The new number is one more than the last element's number. Because renumber keeps the numbers
// contiguous, this equals the list length. The property set starts with "visible" on. The spectrum
// callback is registered only when insertion gave an element.
PrimStruc *PrimNew(int type, DhSpec *spec) {
    PrimStruc rec;
    PrimStruc *last = ListLast(primList());
    rec.number = last ? last->number + 1 : 0;
    rec.type = type;
    rec.spec = spec;
    rec.props = PropNewTab(1);
    rec.attr = AttrGetInit();
    PrimStruc *prim = ListInsertLast(primList(), std::move(rec));
    if (prim && spec)
        DhAddSpecInvalidCB(specInvalid, prim);
    return prim;
}

// Before removal, every running apply loop whose next pointer is this primitive advances to its
// successor. A callback can therefore destroy the upcoming primitive, for example through spectrum
// invalidation, without the loop visiting a removed element. Renumbering walks the whole list.
void PrimDestroy(PrimStruc *prim) {
    if (!prim || !PrimList)
        return;
    for (PrimStruc **next : NextFrames)
        if (*next == prim)
            *next = ListNext(PrimList.get(), prim);
    ListRemove(PrimList.get(), prim);
    renumber();
}

// Removes the primitives through PrimDestroy so that running loops advance and releasePrim runs
// for each. It then drops the list, and the next primList() call builds a fresh one.
void PrimDestroyAll() {
    if (!PrimList)
        return;
    while (PrimStruc *prim = ListFirst(PrimList.get()))
        PrimDestroy(prim);
    PrimList.reset();
}

int PrimGetNumber(const PrimStruc *prim) { return prim->number; }
int PrimGetType(const PrimStruc *prim) { return prim->type; }
DhSpec *PrimGetSpec(const PrimStruc *prim) { return prim->spec; }
const std::string &PrimGetText(const PrimStruc *prim) { return prim->text; }
void PrimSetText(PrimStruc *prim, const std::string &text) { prim->text = text; }
const Vec3 &PrimGetPos(const PrimStruc *prim) { return prim->pos; }
void PrimSetPos(PrimStruc *prim, const Vec3 &pos) { prim->pos = pos; }
const Vec3 &PrimGetVec(const PrimStruc *prim) { return prim->vec; }
void PrimSetVec(PrimStruc *prim, const Vec3 &vec) { prim->vec = vec; }
// pointPos and pointVec always have equal length, because only PrimSetPoint grows them, and it
// grows both.
int PrimGetPointNo(const PrimStruc *prim) { return static_cast<int>(prim->pointPos.size()); }

bool PrimGetPoint(const PrimStruc *prim, int i, Vec3 &pos, Vec3 &vec) {
    if (i < 0 || static_cast<size_t>(i) >= prim->pointPos.size())
        return false;
    pos = prim->pointPos[static_cast<size_t>(i)];
    vec = prim->pointVec[static_cast<size_t>(i)];
    return true;
}

// Example: setting i = 5 on a primitive with 2 points grows both vectors to 6. Points 2 to 4
// become zero vectors.
void PrimSetPoint(PrimStruc *prim, int i, const Vec3 &pos, const Vec3 &vec) {
    if (i < 0)
        return;
    size_t k = static_cast<size_t>(i);
    if (prim->pointPos.size() <= k) {
        prim->pointPos.resize(k + 1, Vec3{});
        prim->pointVec.resize(k + 1, Vec3{});
    }
    prim->pointPos[k] = pos;
    prim->pointVec[k] = vec;
}

int PrimGetDrawobjType(const PrimStruc *prim) { return prim->drawobjType; }
void PrimSetDrawobjType(PrimStruc *prim, int type) { prim->drawobjType = type; }
int PrimGetDrawobjStyle(const PrimStruc *prim) { return prim->drawobjStyle; }
void PrimSetDrawobjStyle(PrimStruc *prim, int style) { prim->drawobjStyle = style; }
const AttrStruc *PrimGetAttr(const PrimStruc *prim) { return prim->attr; }

// The new record is stored first and the old one given back afterwards. So when attr is the
// current record, the caller's reference is kept and the field's earlier reference is returned.
void PrimSetAttr(PrimStruc *prim, const AttrStruc *attr) {
    const AttrStruc *old = prim->attr;
    prim->attr = attr;
    AttrReturn(old);
}

const PropTab *PrimGetPropTab(const PrimStruc *prim) { return prim->props; }
bool PrimGetProp(PropRef ref, const PrimStruc *prim) { return PropHas(prim->props, ref); }

// PropChange returns the same pointer when the bit already has the value or the ref is undefined.
// No listener fires in either case.
void PrimSetProp(PropRef ref, PrimStruc *prim, int value) {
    const PropTab *old = prim->props;
    prim->props = PropChange(old, ref, value);
    if (prim->props == old)
        return;
    // A copy: a callback may register further callbacks.
    std::vector<PropCBRec> cbs = PropCBList;
    for (const PropCBRec &cb : cbs)
        if ((cb.typeFilter == 0 || cb.typeFilter == prim->type) && cb.ref.word == ref.word &&
            cb.ref.mask == ref.mask)
            cb.fn(prim, value != 0, cb.clientData);
}

// Duplicates are not checked, so a listener added twice is called twice.
void PrimAddPropCB(int typeFilter, PropRef ref, PrimPropCB fn, void *clientData) {
    PropCBList.push_back({typeFilter, ref, fn, clientData});
}

void PrimApply(int typeFilter, PropRef ref, PrimApplyFunc fn, void *data) {
    PrimSpecApply(nullptr, typeFilter, ref, fn, data);
}

// A null spectrum stands for all primitives here.
void PrimSpecApply(const DhSpec *spec, int typeFilter, PropRef ref, PrimApplyFunc fn, void *data) {
    PrimStruc *next = ListFirst(PrimList.get());
    NextFrames.push_back(&next);
    while (PrimStruc *prim = next) {
        next = ListNext(PrimList.get(), prim);
        if ((typeFilter == 0 || prim->type == typeFilter) && (!spec || prim->spec == spec) &&
            PropHas(prim->props, ref))
            fn(prim, data);
    }
    NextFrames.pop_back();
}

// n is the user-visible number. 0, or anything past the count, gives null.
PrimStruc *PrimFindNumber(int n) {
    for (PrimStruc *p = ListFirst(PrimList.get()); p; p = ListNext(PrimList.get(), p))
        if (p->number + 1 == n)
            return p;
    return nullptr;
}

List<PrimStruc> *PrimListGet() { return primList(); }

// Mode 2 clears every selection first without telling listeners. Mode 1 clears the bit; modes 0
// and 2 set it. Property listeners fire through PrimSetProp before the selection listeners, which
// are copied in case one adds another.
void PrimSel(PrimStruc *prim, int mode) {
    if (!prim)
        return;
    if (mode == 2)
        PrimDeselAll();
    PrimSetProp(selectedRef(), prim, mode != 1);
    std::vector<PrimSelCB> cbs = PrimSelCBList;
    for (PrimSelCB cb : cbs)
        cb(prim, mode);
}

void PrimDeselAll() {
    for (PrimStruc *p = ListFirst(PrimList.get()); p; p = ListNext(PrimList.get(), p))
        PrimSetProp(selectedRef(), p, 0);
}

// Returns the full count even when it exceeds capacity. A null array gives just the count.
int PrimSelGet(PrimStruc **array, int capacity) {
    int n = 0;
    for (PrimStruc *p = ListFirst(PrimList.get()); p; p = ListNext(PrimList.get(), p)) {
        if (!PropHas(p->props, selectedRef()))
            continue;
        if (array && n < capacity)
            array[n] = p;
        n++;
    }
    return n;
}

void PrimSelAddCB(PrimSelCB fn) {
    if (std::find(PrimSelCBList.begin(), PrimSelCBList.end(), fn) == PrimSelCBList.end())
        PrimSelCBList.push_back(fn);
}

void PrimSetExprAccess(ExprObjAccess &access) {
    access.primNumber = exprPrimNumber;
    access.primAttr = exprPrimAttr;
    access.primHasProp = exprPrimHasProp;
}

// NextFrames is emptied as well, so this must not run inside an apply loop.
void PrimReset() {
    PrimDestroyAll();
    PropCBList.clear();
    PrimSelCBList.clear();
    NextFrames.clear();
}
