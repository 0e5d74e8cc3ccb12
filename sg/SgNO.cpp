/*
 * Implements the null device. Every drawing, transform and object call is an empty function, and
 * object ids are the only state. A hash of ints, created on first use, records each id
 * SgNOBeginObj hands out. SgNODestroyObj removes an id, SgNOObjCount reports how many are
 * recorded, and SgNOReset drops the table so that the next SgNOBeginObj starts an empty one.
 * SgNODev wires the functions into the device table as a 3D device.
 */
#include "sg/SgNO.h"

#include "lib/Hash.h"
#include "lib/Rand.h"

#include <memory>

namespace {

// Bucket count of the id table; an id goes to the bucket given by its value modulo this.
constexpr int IdTabSize = 97;

std::unique_ptr<Hash<int>> IdTab;

// Builds the table lazily, so ids can be asked for before any init and again after SgNOReset. The
// hash casts to unsigned so that negative ids still land in 0..size-1. The comparator returns 0
// for equal keys.
Hash<int> *idTab() {
    if (!IdTab)
        IdTab = HashOpen<int>(
            IdTabSize,
            [](const int *id, int size) {
                return static_cast<int>(static_cast<unsigned>(*id) % static_cast<unsigned>(size));
            },
            [](const int *a, const int *b) { return *a == *b ? 0 : 1; });
    return IdTab.get();
}

int SgNOInit(int *, char **) { return 0; }
void SgNOCleanup() {}

// The program's own generator: ids never 0, and the same ids as objects kept by the library.
int SgNOBeginObj() {
    // Draws random ids until one is not in the table, so live ids are distinct. Only the key
    // matters; the stored value is always 0.
    Hash<int> *tab = idTab();
    int id;
    do
        id = RandInt32();
    while (HashSearch(tab, id));
    HashInsert(tab, id, 0);
    return id;
}

void SgNOEndObj() {}
void SgNOReplaceObj(int) {}

// Tests IdTab directly rather than calling idTab(), so destroying an id never creates the table.
void SgNODestroyObj(int id) {
    if (IdTab)
        HashRemove(IdTab.get(), id);
}

void SgNODrawObj(int) {}
void SgNODrawMarkers2D(const SgPoint2 *, int) {}
void SgNODrawLine2D(const SgPoint2 *, const SgPoint2 *) {}
void SgNODrawArrow2D(const SgPoint2 *, const SgPoint2 *) {}
void SgNODrawPolyline2D(const SgPoint2 *, int) {}
void SgNODrawPolygon2D(const SgPoint2 *, int) {}
void SgNODrawCircle2D(const SgPoint2 *, float) {}
void SgNODrawDisc2D(const SgPoint2 *, float) {}
void SgNODrawAnnot2D(const SgPoint2 *, const char *) {}
void SgNODrawText2D(const SgPoint2 *, const char *) {}
void SgNODrawMarkers(const SgPoint3 *, int) {}
void SgNODrawLine(const SgPoint3 *, const SgPoint3 *) {}
void SgNODrawArrow(const SgPoint3 *, const SgPoint3 *) {}
void SgNODrawPolyline(const SgPoint3 *, int) {}
void SgNODrawPolygon(const SgPoint3 *, int, const SgPoint3 *) {}
void SgNODrawCircle(const SgPoint3 *, float, const SgPoint3 *) {}
void SgNODrawDisc(const SgPoint3 *, float, const SgPoint3 *) {}
void SgNODrawAnnot(const SgPoint3 *, const char *) {}
void SgNODrawText(const SgPoint3 *, const char *) {}
void SgNODrawSphere(const SgPoint3 *, float) {}
void SgNODrawCone(const SgPoint3 *, const SgPoint3 *, float, float, int, int) {}
void SgNODrawTriMesh(const SgPoint3 *, const SgPoint3 *, int) {}
void SgNODrawColorTriMesh(const SgPoint3 *, const SgPoint3 *, const SgColor3 *, int) {}
void SgNODrawStrip(const SgPoint3 *, const SgPoint3 *, const SgPoint3 *, const SgPoint3 *, int) {}
void SgNODrawColorStrip(const SgPoint3 *, const SgPoint3 *, const SgPoint3 *, const SgPoint3 *,
                        const SgColor3 *, const SgColor3 *, int) {}

} // namespace

// Designated initializers: any member not named here stays zero, or null for a function pointer.
SgDev SgNODev = {
    .initialized = 0,
    .yDown = 0,
    .dim = 3,
    .init = SgNOInit,
    .cleanup = SgNOCleanup,
    .beginObj = SgNOBeginObj,
    .endObj = SgNOEndObj,
    .replaceObj = SgNOReplaceObj,
    .destroyObj = SgNODestroyObj,
    .drawObj = SgNODrawObj,
    .drawMarkers2D = SgNODrawMarkers2D,
    .drawLine2D = SgNODrawLine2D,
    .drawArrow2D = SgNODrawArrow2D,
    .drawPolyline2D = SgNODrawPolyline2D,
    .drawPolygon2D = SgNODrawPolygon2D,
    .drawCircle2D = SgNODrawCircle2D,
    .drawDisc2D = SgNODrawDisc2D,
    .drawAnnot2D = SgNODrawAnnot2D,
    .drawText2D = SgNODrawText2D,
    .drawMarkers = SgNODrawMarkers,
    .drawLine = SgNODrawLine,
    .drawArrow = SgNODrawArrow,
    .drawPolyline = SgNODrawPolyline,
    .drawPolygon = SgNODrawPolygon,
    .drawCircle = SgNODrawCircle,
    .drawDisc = SgNODrawDisc,
    .drawAnnot = SgNODrawAnnot,
    .drawText = SgNODrawText,
    .drawSphere = SgNODrawSphere,
    .drawCone = SgNODrawCone,
    .drawTriMesh = SgNODrawTriMesh,
    .drawColorTriMesh = SgNODrawColorTriMesh,
    .drawStrip = SgNODrawStrip,
    .drawColorStrip = SgNODrawColorStrip,
};

int SgNOObjCount() { return HashSize(IdTab.get()); }

// Destroys the table; the next SgNOBeginObj builds a fresh empty one.
void SgNOReset() { IdTab.reset(); }
