/*
 * Software fallbacks for a device's slot table, plus the transform, projection, clipping, lighting
 * and fog state they share. SgDefFill puts these functions into every empty slot. Matrix calls
 * post-multiply the top of a modelling stack. View setters only flag the view or projection as
 * changed; rebuildView applies the flags when SgDefUpdateView runs, or at the first mapping if no
 * update has happened yet. Mapping turns model points into normalized x, y and depth and clips the
 * depth to the slab [nearClip, farClip]. The drawing defaults then shade and fog the colour and
 * send the result either to the hidden-surface stage (when deferred) or to the device's 2D calls.
 */
#include "sg/SgDef.h"

#include "lib/Mat.h"
#include "sg/DefHidden.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace {

// Depth of the modelling stack: level 0 is the base, so SgDefPushMatrix succeeds at most 23 times
// in a row.
constexpr int StackSize = 24;
// Keeps a point in the eye plane of a perspective view finite; it then lies far outside the slab.
constexpr float MinW = 1e-20f;

// All state lives in one struct so that SgDefReset can restore everything by assigning a
// default-constructed value.
struct DefState {
    // 1 selects the perspective branch of buildProjT; any other value gives the orthogonal one.
    int projection = 0;
    Vec3 eye = {0.0f, 0.0f, 1.0f};
    // Full opening angle in radians; buildProjT uses half of it, so the default of 90 degrees
    // gives tanHalf = 1.
    float angle = std::numbers::pi_v<float> / 2.0f;
    // The depth range the projection maps to [-1, 1]; it is changed only by non-local near/far
    // calls.
    float nearPlane = 0.1f, farPlane = 1.0f;
    // Distances at which depth is clipped; every near/far call sets them, so a local call narrows
    // the slab without changing the projection.
    float nearLocal = 0.1f, farLocal = 1.0f;

    Mat4 viewT{}, projT{}, viewProjT{}, modelViewT{}, modelViewProjT{};
    Mat4 matrixStack[StackSize];
    int stackPtr = 0;
    // viewChanged and projChanged pick which matrices rebuildView recomputes. updated records
    // whether any view has been built. productsValid says whether modelViewT and modelViewProjT
    // match the current modelling matrix.
    bool viewChanged = true, projChanged = true, updated = false, productsValid = false;
    // Slab bounds in normalized depth, recomputed by each buildProjT; with local distances equal
    // to the planes they come out as -1 and 1.
    float nearClip = -1.0f, farClip = 1.0f;

    float ambient = 0.0f, diffuse = 0.0f, specular = 0.0f, shininess = 0.0f;
    int shadeModel = SG_SHADE_FLAT;
    int fogMode = 0;
    float fogDensity = 0.0f, fogStart = 0.0f, fogEnd = 0.0f;
    // 1 means a positional light at lightEyePos; any other value uses the direction lightDir.
    int lightState = 0;
    Vec3 lightPos = {0.0f, 0.0f, 0.0f};
    Vec3 lightEyePos = {0.0f, 0.0f, 0.0f};
    Vec3 lightDir = {0.0f, 0.0f, 0.0f};

    DefState() {
        // Push copies the current level upward anyway, so the identity start mainly matters for
        // level 0.
        for (Mat4 &m : matrixStack)
            Mat4Ident(m);
    }
};

// The single state shared by every default slot and helper in this file.
DefState D;

// The stack top; the reference it returns refers to another level after a push or pop.
Mat4 &model() { return D.matrixStack[D.stackPtr]; }

// Only the cached products depend on the modelling matrix, so the view and projection matrices
// stay valid.
void modelChanged() { D.productsValid = false; }

// viewT is rx·ry·t: t moves the eye to the origin, ry turns about y by the eye's azimuth, and rx
// turns about x by its elevation. For eye (0, 2, 0): e = 0 leaves ry as identity, d = 2 gives
// rx[5] = rx[10] = 0 and rx[6] = 1.
void buildViewT() {
    float vx = D.eye[0], vy = D.eye[1], vz = D.eye[2];
    float d = std::sqrt(vx * vx + vy * vy + vz * vz);
    // Distance of the eye from the y axis.
    float e = std::sqrt(vx * vx + vz * vz);
    Mat4 ry, rx, t;
    Mat4Ident(ry);
    Mat4Ident(rx);
    Mat4Ident(t);
    t[12] = -vx;
    t[13] = -vy;
    t[14] = -vz;
    // An eye on the y axis needs no turn about y, an eye in the origin none at all.
    if (e > 0.0f) {
        ry[0] = ry[10] = vz / e;
        ry[2] = vx / e;
        ry[8] = -vx / e;
    }
    if (d > 0.0f) {
        rx[5] = rx[10] = e / d;
        rx[6] = vy / d;
        rx[9] = -vy / d;
    }
    D.viewT = rx;
    Mat4Mult(D.viewT, ry);
    Mat4Mult(D.viewT, t);
}

void buildProjT() {
    float n = D.nearPlane, f = D.farPlane;
    float range = f - n;
    // Keeps the divisions below finite when near and far coincide.
    if (range == 0.0f)
        range = 1e-6f;
    float tanHalf = std::tan(D.angle / 2.0f);
    Mat4 &p = D.projT;
    Mat4Ident(p);
    if (D.projection == 1) {
        // A zero view angle would make 1/tanHalf infinite, so the scale is capped at 1e20.
        float cot = std::fabs(tanHalf) > 1e-20f ? 1.0f / tanHalf : 1e20f;
        p[0] = p[5] = cot;
        p[10] = -(f + n) / range;
        p[11] = -1.0f;
        p[14] = -2.0f * f * n / range;
        p[15] = 0.0f;
        float c = (f + n) / range, k = -2.0f * f * n / range;
        // Depth after the divide is c + k/d at eye distance d. With d = n this gives (n - f)/range
        // = -1, and with d = f it gives 1. Local distances therefore land inside or outside [-1,
        // 1] in proportion.
        D.nearClip = D.nearLocal != 0.0f ? c + k / D.nearLocal : -1e30f;
        D.farClip = D.farLocal != 0.0f ? c + k / D.farLocal : 1e30f;
    } else {
        // The orthogonal view spans what the perspective view would show at the eye's distance.
        // For distance 1 and 90 degrees, h = 1 and the scale is 1.
        float dist = std::sqrt(Vec3Scalar(D.eye, D.eye));
        float h = dist * tanHalf;
        p[0] = p[5] = h != 0.0f ? 1.0f / h : 1.0f;
        p[10] = -2.0f / range;
        p[14] = -(f + n) / range;
        // Orthogonal depth is linear in distance: (2d - n - f)/range, so d = n maps to -1.
        D.nearClip = (2.0f * D.nearLocal - n - f) / range;
        D.farClip = (2.0f * D.farLocal - n - f) / range;
    }
}

void rebuildView() {
    if (D.viewChanged)
        buildViewT();
    if (D.projChanged)
        buildProjT();
    D.viewChanged = D.projChanged = false;
    D.viewProjT = D.projT;
    Mat4Mult(D.viewProjT, D.viewT);
    D.updated = true;
    // viewT and viewProjT may have changed, so the products must be rebuilt even if the modelling
    // matrix did not change.
    D.productsValid = false;
}

// Before the first view update the initial view holds; the modelling matrix is kept.
void updateIfNeeded() {
    if (!D.updated)
        rebuildView();
}

// The modelling matrix is multiplied on the right of both viewT and viewProjT, the same side
// postMult adds new transforms on.
void ensureProducts() {
    updateIfNeeded();
    if (D.productsValid)
        return;
    D.modelViewT = D.viewT;
    Mat4Mult(D.modelViewT, model());
    D.modelViewProjT = D.viewProjT;
    Mat4Mult(D.modelViewProjT, model());
    D.productsValid = true;
}

// w = 1 carries the translation in entries 12–14 along with a point; w = 0 drops it for a
// direction.
Vec4 apply(const Mat4 &m, const SgPoint3 &p, float w) {
    Vec4 h = {p.x, p.y, p.z, w};
    Mat4VecMult(h, m);
    return h;
}

SgPoint3 toPoint(const Vec4 &h) { return {h[0], h[1], h[2]}; }

// Model point to (x, y, depth) and its perspective divisor.
SgPoint3 mapRaw(const SgPoint3 &p, float *wOut = nullptr) {
    ensureProducts();
    Vec4 h = apply(D.modelViewProjT, p, 1.0f);
    // The absolute value keeps the sign of the projected coordinates for the divide.
    float w = std::max(std::fabs(h[3]), MinW);
    if (wOut)
        *wOut = w;
    return {h[0] / w, h[1] / w, h[2] / w};
}

// Both bounds are inclusive, so a point exactly on a clipping plane counts as visible.
bool inSlab(float z) { return z >= D.nearClip && z <= D.farClip; }

SgPoint3 atDepth(const SgPoint3 &a, const SgPoint3 &b, float z) {
    float t = (z - a.z) / (b.z - a.z);
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), z};
}

// Clips a mapped segment to the slab in place; false if nothing is left.
bool clipMapped(SgPoint3 &a, SgPoint3 &b) {
    // A segment wholly beyond one plane is dropped. One endpoint per side is cut at the plane it
    // lies beyond.
    if ((a.z < D.nearClip && b.z < D.nearClip) || (a.z > D.farClip && b.z > D.farClip))
        return false;
    // Both cuts interpolate from the original endpoints, so moving a first does not shift b's cut.
    // For a.z = -2, b.z = 2 and slab [-1, 1], the cuts lie at t = 0.25 and t = 0.75.
    SgPoint3 a0 = a, b0 = b;
    if (a0.z < D.nearClip)
        a = atDepth(a0, b0, D.nearClip);
    else if (a0.z > D.farClip)
        a = atDepth(a0, b0, D.farClip);
    if (b0.z < D.nearClip)
        b = atDepth(a0, b0, D.nearClip);
    else if (b0.z > D.farClip)
        b = atDepth(a0, b0, D.farClip);
    return true;
}

// One Sutherland-Hodgman pass; keep(z) tells the inside.
template <class Keep>
int clipPass(const SgPoint3 *in, int n, SgPoint3 *out, float plane, Keep keep) {
    int m = 0;
    // Output stops at SG_MAX_POLY points, so out needs that capacity.
    for (int i = 0; i < n && m < SG_MAX_POLY; i++) {
        const SgPoint3 &a = in[i], &b = in[(i + 1) % n];
        bool ia = keep(a.z), ib = keep(b.z);
        if (ia)
            out[m++] = a;
        if (ia != ib && m < SG_MAX_POLY)
            out[m++] = atDepth(a, b, plane);
    }
    return m;
}

SgPoint3 sub(const SgPoint3 &a, const SgPoint3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

SgPoint3 cross(const SgPoint3 &a, const SgPoint3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const SgPoint3 &a, const SgPoint3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

SgPoint3 normalized(SgPoint3 v) {
    float len = std::sqrt(dot(v, v));
    if (len > 0.0f)
        v = {v.x / len, v.y / len, v.z / len};
    return v;
}

// Lines and markers get fog only when feature 4 is on and a fog mode is set.
bool fogsLines() { return SgGetFeature(4) && DefFogEnabled(); }

// Sets a colour for the calls inside and puts the drawing colour back afterwards.
template <class F> void withColor(float r, float g, float b, F &&draw) {
    float oldR, oldG, oldB;
    SgGetColor(&oldR, &oldG, &oldB);
    // The colour is set and restored only when it differs, which saves two device calls.
    bool change = r != oldR || g != oldG || b != oldB;
    if (change)
        SgSetColor(r, g, b);
    draw();
    if (change)
        SgSetColor(oldR, oldG, oldB);
}

// Drops depth for the device's 2D calls.
std::vector<SgPoint2> flat(const SgPoint3 *pts, int n) {
    std::vector<SgPoint2> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++)
        out[i] = {pts[i].x, pts[i].y};
    return out;
}

void drawRun(const std::vector<SgPoint3> &run, float r, float g, float b) {
    int n = static_cast<int>(run.size());
    // Empty runs draw nothing, so SgDefDrawPolyline can flush a run without checking it first.
    if (n == 0)
        return;
    // The deferred path keeps the depth the hidden-surface stage needs.
    if (DefDeferred()) {
        DefHiddenPolyline(run.data(), n, r, g, b);
        return;
    }
    std::vector<SgPoint2> q = flat(run.data(), n);
    withColor(r, g, b, [&] { SgDrawPolyline2D(q.data(), n); });
}

} // namespace

void SgDefFill(SgDev *dev) {
    // A slot the device already provides is left unchanged.
    auto fill = [](auto &slot, auto def) {
        if (!slot)
            slot = def;
    };
    fill(dev->clear, SgDefClear);
    fill(dev->drawMarkers2D, SgDefDrawMarkers2D);
    fill(dev->drawArrow2D, SgDefDrawArrow2D);
    fill(dev->drawCircle2D, SgDefDrawCircle2D);
    fill(dev->drawDisc2D, SgDefDrawDisc2D);
    fill(dev->drawAnnot2D, SgDefDrawAnnot2D);
    fill(dev->drawText2D, SgDefDrawText2D);
    fill(dev->drawMarkers, SgDefDrawMarkers);
    fill(dev->drawLine, SgDefDrawLine);
    fill(dev->drawArrow, SgDefDrawArrow);
    fill(dev->drawPolyline, SgDefDrawPolyline);
    fill(dev->drawPolygon, SgDefDrawPolygon);
    fill(dev->drawCircle, SgDefDrawCircle);
    fill(dev->drawDisc, SgDefDrawDisc);
    fill(dev->drawAnnot, SgDefDrawAnnot);
    fill(dev->drawText, SgDefDrawText);
    fill(dev->drawSphere, SgDefDrawSphere);
    fill(dev->drawCone, SgDefDrawCone);
    fill(dev->startSurface, SgDefStartSurface);
    fill(dev->drawTriMesh, SgDefDrawTriMesh);
    fill(dev->drawColorTriMesh, SgDefDrawColorTriMesh);
    fill(dev->drawStrip, SgDefDrawStrip);
    fill(dev->drawColorStrip, SgDefDrawColorStrip);
    fill(dev->endSurface, SgDefEndSurface);
    fill(dev->calcHidden, SgDefCalcHidden);
    fill(dev->setBuffer, SgDefSetBuffer);
    fill(dev->endFrame, SgDefEndFrame);
    fill(dev->refresh, SgDefRefresh);
    fill(dev->setFeature, SgDefSetFeature);
    fill(dev->setColor, SgDefSetColor);
    fill(dev->setMatProp, SgDefSetMatProp);
    fill(dev->setTexture, SgDefSetTexture);
    fill(dev->setPrecision, SgDefSetPrecision);
    fill(dev->setLineWidth, SgDefSetLineWidth);
    fill(dev->setLineStyle, SgDefSetLineStyle);
    fill(dev->setShadeModel, SgDefSetShadeModel);
    fill(dev->setFogMode, SgDefSetFogMode);
    fill(dev->setFogPar, SgDefSetFogPar);
    fill(dev->setFont, SgDefSetFont);
    fill(dev->setFontSize2D, SgDefSetFontSize2D);
    fill(dev->setFontSize, SgDefSetFontSize);
    fill(dev->getTextWidth, SgDefGetTextWidth);
    fill(dev->setViewport, SgDefSetViewport);
    fill(dev->convCoord, SgDefConvCoord);
    // The matrix, view and light operations share state: a device takes each group whole.
    if (!dev->rotateX) {
        dev->rotateX = SgDefRotateX;
        dev->rotateY = SgDefRotateY;
        dev->rotateZ = SgDefRotateZ;
        dev->translate = SgDefTranslate;
        dev->scale = SgDefScale;
        dev->setMatrix = SgDefSetMatrix;
        dev->multMatrix = SgDefMultMatrix;
        dev->pushMatrix = SgDefPushMatrix;
        dev->popMatrix = SgDefPopMatrix;
    }
    if (!dev->setProjection) {
        dev->setProjection = SgDefSetProjection;
        dev->setViewPoint = SgDefSetViewPoint;
        dev->setViewAngle = SgDefSetViewAngle;
        dev->setNearPlane = SgDefSetNearPlane;
        dev->setFarPlane = SgDefSetFarPlane;
        dev->updateView = SgDefUpdateView;
    }
    if (!dev->setLight) {
        dev->setLight = SgDefSetLight;
        dev->setLightPosition = SgDefSetLightPosition;
    }
    // Marks the table complete; empty slots stay filled only as long as this call's assignments
    // hold.
    dev->initialized = 1;
}

// Slots that have nothing to do in software

void SgDefClear() {}
void SgDefStartSurface(int) {}
void SgDefEndSurface() {}
void SgDefSetBuffer(int) {}
void SgDefEndFrame() {}
int SgDefRefresh() { return 0; }
void SgDefSetFeature(int, int) {}
void SgDefSetColor(float, float, float, float, int) {}
void SgDefSetTexture(const char *) {}
void SgDefSetPrecision(int) {}
void SgDefSetLineWidth(float) {}
void SgDefSetLineStyle(int) {}
void SgDefSetFont(const char *) {}
void SgDefSetViewport(float, float, float, float) {}

// Shading state

void SgDefSetMatProp(int index, float value) {
    // Indices 0–3 are ambient, diffuse, specular and shininess; other indices are ignored.
    switch (index) {
    case 0:
        D.ambient = value;
        break;
    case 1:
        D.diffuse = value;
        break;
    case 2:
        D.specular = value;
        break;
    case 3:
        D.shininess = value;
        break;
    default:
        break;
    }
}

void SgDefSetShadeModel(int model) { D.shadeModel = model; }
void SgDefSetFogMode(int mode) { D.fogMode = mode; }

void SgDefSetFogPar(int index, float value) {
    // Indices 0–2 are density, start and end; any other index is ignored.
    if (index == 0)
        D.fogDensity = value;
    else if (index == 1)
        D.fogStart = value;
    else if (index == 2)
        D.fogEnd = value;
}

void SgDefSetLight(int state) { D.lightState = state; }

// The position is mapped through the model-view in force at this call, both as a point and as a
// direction. Either can then be used without remapping when SgDefSetLight switches the mode.
void SgDefSetLightPosition(const SgPoint3 *pos) {
    D.lightPos = {pos->x, pos->y, pos->z};
    SgPoint3 eyePos, eyeDir;
    SgMapEyePoint(&eyePos, pos);
    SgMapEyeVect(&eyeDir, pos);
    D.lightEyePos = {eyePos.x, eyePos.y, eyePos.z};
    D.lightDir = {eyeDir.x, eyeDir.y, eyeDir.z};
    Vec3Norm(D.lightDir);
}

// Modelling matrices

namespace {

// The new transform goes on the right of the current top, then the cached products are
// invalidated.
void postMult(const Mat4 &t) {
    Mat4Mult(model(), t);
    modelChanged();
}

// The 16 values are copied in their given order, column by column.
Mat4 fromArray(const float m[16]) {
    Mat4 t;
    std::copy(m, m + 16, t.begin());
    return t;
}

} // namespace

// Angles are in radians, as std::cos and std::sin take them.
void SgDefRotateX(float angle) {
    Mat4 t;
    Mat4Ident(t);
    t[5] = t[10] = std::cos(angle);
    t[6] = std::sin(angle);
    t[9] = -std::sin(angle);
    postMult(t);
}

void SgDefRotateY(float angle) {
    Mat4 t;
    Mat4Ident(t);
    t[0] = t[10] = std::cos(angle);
    t[8] = std::sin(angle);
    t[2] = -std::sin(angle);
    postMult(t);
}

void SgDefRotateZ(float angle) {
    Mat4 t;
    Mat4Ident(t);
    t[0] = t[5] = std::cos(angle);
    t[1] = std::sin(angle);
    t[4] = -std::sin(angle);
    postMult(t);
}

void SgDefTranslate(const SgPoint3 *v) {
    Mat4 t;
    Mat4Ident(t);
    t[12] = v->x;
    t[13] = v->y;
    t[14] = v->z;
    postMult(t);
}

void SgDefScale(float sx, float sy, float sz) {
    Mat4 t;
    Mat4Ident(t);
    t[0] = sx;
    t[5] = sy;
    t[10] = sz;
    postMult(t);
}

void SgDefSetMatrix(const float m[16]) {
    model() = fromArray(m);
    modelChanged();
}

void SgDefMultMatrix(const float m[16]) { postMult(fromArray(m)); }

void SgDefPushMatrix() {
    // At the top level the error is raised and the stack is left as it was.
    if (D.stackPtr == StackSize - 1) {
        SgRaiseError(SG_ERR_MATRIX_STACK_FULL, "SgDefPushMatrix");
        return;
    }
    // The new level starts as a copy, so later changes are undone by the matching pop.
    D.matrixStack[D.stackPtr + 1] = D.matrixStack[D.stackPtr];
    D.stackPtr++;
    modelChanged();
}

void SgDefPopMatrix() {
    // Popping the base level raises an error and keeps level 0.
    if (D.stackPtr == 0) {
        SgRaiseError(SG_ERR_MATRIX_STACK_EMPTY, "SgDefPopMatrix");
        return;
    }
    D.stackPtr--;
    modelChanged();
}

// View

void SgDefSetProjection(int projection) {
    D.projection = projection;
    D.projChanged = true;
}

void SgDefSetViewPoint(const SgPoint3 *eye) {
    D.eye = {eye->x, eye->y, eye->z};
    D.viewChanged = true;
    // The orthogonal scale follows the eye's distance.
    D.projChanged = true;
}

void SgDefSetViewAngle(float angle) {
    D.angle = angle;
    D.projChanged = true;
}

// A local call moves only the clipping distance. A non-local call also moves the projection plane
// and pulls far 1e-6 away if they meet: with far = 1, SetNearPlane(1, 0) makes far 1.000001.
void SgDefSetNearPlane(float distance, int local) {
    D.nearLocal = distance;
    if (!local) {
        D.nearPlane = distance;
        if (distance == D.farPlane)
            D.farPlane = distance + 1e-6f;
    }
    D.projChanged = true;
}

void SgDefSetFarPlane(float distance, int local) {
    D.farLocal = distance;
    if (!local) {
        D.farPlane = distance;
        if (distance == D.nearPlane)
            D.nearPlane = distance - 1e-6f;
    }
    D.projChanged = true;
}

void SgDefUpdateView() {
    // rebuildView already clears productsValid, so resetting the modelling matrix after it needs
    // no modelChanged.
    rebuildView();
    Mat4Ident(model());
}

// Maps a pixel into units where the viewport height spans [-1, 1], with x scaled by the same
// height so the aspect is kept. For viewport (0, 0, 200, 100), pixel (100, 0) maps to (0, -1), or
// to (0, 1) on a device with yDown.
void SgDefConvCoord(int x, int y, float *outX, float *outY) {
    float x0, y0, w, h;
    SgGetViewport(&x0, &y0, &w, &h);
    if (h == 0.0f) {
        *outX = *outY = 0.0f;
        return;
    }
    *outX = (2.0f * (static_cast<float>(x) - x0) - w) / h;
    float v = 2.0f * (static_cast<float>(y) - y0) / h;
    const SgDev *dev = SgGetDevice();
    *outY = (dev && dev->yDown) ? 1.0f - v : v - 1.0f;
}

// Mapping

int SgMapPoint(SgPoint3 *out, const SgPoint3 *p) {
    *out = mapRaw(*p);
    // Only depth is tested; x and y are not clipped.
    return inSlab(out->z) ? 1 : 0;
}

int SgMapLine(SgPoint3 *out1, SgPoint3 *out2, const SgPoint3 *p1, const SgPoint3 *p2) {
    *out1 = mapRaw(*p1);
    *out2 = mapRaw(*p2);
    return clipMapped(*out1, *out2) ? 2 : 0;
}

int SgMapPoly(SgPoint3 *out, const SgPoint3 *pts, int n) {
    // Input beyond SG_MAX_POLY points is ignored.
    n = std::min(n, SG_MAX_POLY);
    if (n < 1)
        return 0;
    SgPoint3 mapped[SG_MAX_POLY], nearCut[SG_MAX_POLY];
    for (int i = 0; i < n; i++)
        mapped[i] = mapRaw(pts[i]);
    // Copied into the lambdas by value; the near pass runs first, and the far pass works on its
    // output.
    float nearClip = D.nearClip, farClip = D.farClip;
    int m = clipPass(mapped, n, nearCut, nearClip, [=](float z) { return z >= nearClip; });
    return clipPass(nearCut, m, out, farClip, [=](float z) { return z <= farClip; });
}

namespace {

// Length of a model unit in world units (uniform scaling assumed).
float modelScale() {
    // Length of the image of the model x axis: the first column of the matrix.
    const Mat4 &m = model();
    return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
}

// A model radius becomes normalized units through the projection's x scale and, in perspective,
// the divisor. With 90 degrees (scale 1), a radius of 0.5 at w = 2 gives 0.25.
float normalizedSize(float r, float w) {
    updateIfNeeded();
    float size = r * modelScale() * D.projT[0];
    return D.projection == 1 ? size / w : size;
}

} // namespace

int SgMapSphere(SgPoint3 *out, float *r, float *dz, const SgPoint3 *centre, float radius) {
    float w;
    *out = mapRaw(*centre, &w);
    *r = normalizedSize(radius, w);
    // Depth of the point one radius nearer to the eye.
    SgPoint3 eye;
    // The eye-space point is already past the view, so only projT is applied to it; both mappings
    // read the same cached products.
    SgMapEyePoint(&eye, centre);
    Vec4 h = apply(D.projT, {eye.x, eye.y, eye.z + radius * modelScale()}, 1.0f);
    float wn = std::max(std::fabs(h[3]), MinW);
    *dz = std::fabs(out->z - h[2] / wn);
    return inSlab(out->z) ? 1 : 0;
}

// The quad runs a+, b+, b−, a−, offsetting each end by its own radius along the screen
// perpendicular, so its edges do not cross.
int SgMapCone(SgPoint3 *out, float *r1Out, float *r2Out, const SgPoint3 *p1, const SgPoint3 *p2,
              float r1, float r2) {
    float w1, w2;
    SgPoint3 a = mapRaw(*p1, &w1), b = mapRaw(*p2, &w2);
    *r1Out = normalizedSize(r1, w1);
    *r2Out = normalizedSize(r2, w2);
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = std::sqrt(dx * dx + dy * dy);
    // Seen along its axis the outline has no direction; any perpendicular will do.
    float nx = len > 0.0f ? -dy / len : 0.0f, ny = len > 0.0f ? dx / len : 1.0f;
    out[0] = {a.x + nx * *r1Out, a.y + ny * *r1Out, a.z};
    out[1] = {b.x + nx * *r2Out, b.y + ny * *r2Out, b.z};
    out[2] = {b.x - nx * *r2Out, b.y - ny * *r2Out, b.z};
    out[3] = {a.x - nx * *r1Out, a.y - ny * *r1Out, a.z};
    return inSlab(a.z) && inSlab(b.z) ? 1 : 0;
}

// Eye space excludes the projection, so no depth divide takes place.
void SgMapEyePoint(SgPoint3 *out, const SgPoint3 *p) {
    ensureProducts();
    *out = toPoint(apply(D.modelViewT, *p, 1.0f));
}

void SgMapEyeVect(SgPoint3 *out, const SgPoint3 *v) {
    ensureProducts();
    *out = toPoint(apply(D.modelViewT, *v, 0.0f));
}

// Needs no cached product, hence no ensureProducts.
void SgMapModelPoint(SgPoint3 *out, const SgPoint3 *p) { *out = toPoint(apply(model(), *p, 1.0f)); }

void SgMapModelVect(SgPoint3 *out, const SgPoint3 *v) { *out = toPoint(apply(model(), *v, 0.0f)); }

void SgMapModelInit() {
    Mat4Ident(model());
    modelChanged();
}

// In perspective, the eye sits at the origin, so a face is backfacing if its normal points along
// the ray to the point. In orthogonal view, every ray runs along -z, so only the normal's z
// matters.
int SgBackfacing(const SgPoint3 *eyePoint, const SgPoint3 *eyeNormal) {
    if (D.projection == 1)
        return dot(*eyePoint, *eyeNormal) > 0.0f ? 1 : 0;
    return eyeNormal->z < 0.0f ? 1 : 0;
}

void SgDefGetModelMatrix(float m[16]) { std::copy(model().begin(), model().end(), m); }

void SgDefGetModelViewProj(float m[16]) {
    ensureProducts();
    std::copy(D.modelViewProjT.begin(), D.modelViewProjT.end(), m);
}

int SgDefGetMatrixLevel() { return D.stackPtr; }

// Lighting and fog

void DefShade(float *r, float *g, float *b, const SgPoint3 *eyePoint, const SgPoint3 *eyeNormal) {
    // The positional light uses the direction from the point to the light; otherwise the stored
    // direction is used. d is the cosine between light and normal, and facing away leaves only
    // ambient.
    SgPoint3 n = normalized(*eyeNormal);
    SgPoint3 l;
    if (D.lightState == 1)
        l = normalized({D.lightEyePos[0] - eyePoint->x, D.lightEyePos[1] - eyePoint->y,
                        D.lightEyePos[2] - eyePoint->z});
    else
        l = {D.lightDir[0], D.lightDir[1], D.lightDir[2]};
    float d = dot(l, n);
    float *c[3] = {r, g, b};
    if (d <= 0.0f) {
        for (float *x : c)
            *x *= D.ambient;
    } else {
        float spec = 0.0f;
        // z of the reflected light: the viewer looks along +z in eye space.
        float s = 2.0f * d * n.z - l.z;
        if (D.specular > 0.0f && s > 0.0f)
            spec = D.specular * std::pow(s, D.shininess);
        for (float *x : c)
            *x = (D.ambient + d * D.diffuse) * *x + spec;
    }
    for (float *x : c)
        *x = std::min(*x, 1.0f);
}

void DefFog(float *r, float *g, float *b, float eyeZ) {
    // Points at positive eye z lie on the viewer's side of the eye plane and are never fogged.
    if (D.fogMode == 0 || eyeZ > 0.0f)
        return;
    float f;
    switch (D.fogMode) {
    case 1:
        // eyeZ is negative here, so f = exp(-density·distance); density 0.5 at distance 2 gives
        // about 0.37.
        f = std::exp(D.fogDensity * eyeZ);
        break;
    case 2:
        f = std::exp(-D.fogDensity * D.fogDensity * eyeZ * eyeZ);
        break;
    case 3: {
        // f = 1 keeps the colour and f = 0 gives the background. With start 1 and end 3, distance
        // 2 gives f = 0.5; anything nearer than the start is left unchanged.
        float dist = -eyeZ;
        if (dist < D.fogStart)
            return;
        // An empty fog range hides everything beyond its start.
        if (dist <= D.fogEnd && D.fogEnd > D.fogStart)
            f = (D.fogEnd - dist) / (D.fogEnd - D.fogStart);
        else
            f = 0.0f;
        break;
    }
    default:
        return;
    }
    float br, bg, bb;
    SgGetBackgroundColor(&br, &bg, &bb);
    *r = f * *r + (1.0f - f) * br;
    *g = f * *g + (1.0f - f) * bg;
    *b = f * *b + (1.0f - f) * bb;
}

int DefGetShadeModel() { return D.shadeModel; }

int DefFogEnabled() { return D.fogMode != 0 ? 1 : 0; }

int DefGetSpherePrecision(float radius) {
    // Each halving of a radius below 1 costs one level. Precision 5 with radius 0.2 doubles to
    // 0.4, 0.8 and 1.6 and returns 2.
    int p = std::clamp(SgGetPrecision(), 0, SG_DEF_MAX_PRECISION);
    while (radius < 1.0f && p > 0) {
        radius *= 2.0f;
        p--;
    }
    return p;
}

int DefDeferred() { return SgGetFeature(6) || SgGetFeature(7) ? 1 : 0; }

// Primitives

void SgDefDrawMarkers2D(const SgPoint2 *pts, int n) {
    // Each marker is drawn as a tiny disc through the current disc call.
    for (int i = 0; i < n; i++)
        SgDrawDisc2D(pts + i, 0.001f);
}

void SgDefDrawArrow2D(const SgPoint2 *p1, const SgPoint2 *p2) { SgDrawLine2D(p1, p2); }

// Only points inside the slab are drawn. Fog uses the mean eye depth of those points, so all
// markers share one colour.
void SgDefDrawMarkers(const SgPoint3 *pts, int n) {
    std::vector<SgPoint3> visible;
    float eyeZSum = 0.0f;
    for (int i = 0; i < n; i++) {
        SgPoint3 q;
        if (!SgMapPoint(&q, pts + i))
            continue;
        visible.push_back(q);
        SgPoint3 e;
        SgMapEyePoint(&e, pts + i);
        eyeZSum += e.z;
    }
    if (visible.empty())
        return;
    float r, g, b;
    SgGetColor(&r, &g, &b);
    if (fogsLines())
        DefFog(&r, &g, &b, eyeZSum / static_cast<float>(visible.size()));
    if (DefDeferred()) {
        for (const SgPoint3 &q : visible)
            DefHiddenMarker(&q, r, g, b);
        return;
    }
    std::vector<SgPoint2> q = flat(visible.data(), static_cast<int>(visible.size()));
    withColor(r, g, b, [&] { SgDrawMarkers2D(q.data(), static_cast<int>(q.size())); });
}

void SgDefDrawLine(const SgPoint3 *p1, const SgPoint3 *p2) {
    SgPoint3 a, b;
    if (!SgMapLine(&a, &b, p1, p2))
        return;
    float r, g, bl;
    SgGetColor(&r, &g, &bl);
    // The whole line is fogged with the depth of its first endpoint.
    if (fogsLines()) {
        SgPoint3 e;
        SgMapEyePoint(&e, p1);
        DefFog(&r, &g, &bl, e.z);
    }
    if (DefDeferred()) {
        DefHiddenLine(&a, &b, r, g, bl);
        return;
    }
    SgPoint2 q1 = {a.x, a.y}, q2 = {b.x, b.y};
    withColor(r, g, bl, [&] { SgDrawLine2D(&q1, &q2); });
}

void SgDefDrawArrow(const SgPoint3 *p1, const SgPoint3 *p2) { SgDrawLine(p1, p2); }

void SgDefDrawPolyline(const SgPoint3 *pts, int n) {
    if (n < 1)
        return;
    float r, g, b;
    SgGetColor(&r, &g, &b);
    // Fog for the whole polyline is taken from its first point.
    if (fogsLines()) {
        SgPoint3 e;
        SgMapEyePoint(&e, pts);
        DefFog(&r, &g, &b, e.z);
    }
    std::vector<SgPoint3> mapped(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++)
        mapped[i] = mapRaw(pts[i]);
    std::vector<SgPoint3> run;
    // A single point is drawn as a one-point run if it lies in the slab.
    if (n == 1) {
        if (inSlab(mapped[0].z))
            run.push_back(mapped[0]);
        drawRun(run, r, g, b);
        return;
    }
    // An open line that leaves the slab and comes back is drawn as separate pieces: closing it
    // along the clipping plane would add a segment that is not there.
    for (int i = 0; i + 1 < n; i++) {
        SgPoint3 a = mapped[i], c = mapped[i + 1];
        if (!clipMapped(a, c)) {
            drawRun(run, r, g, b);
            run.clear();
            continue;
        }
        bool startCut = !inSlab(mapped[i].z), endCut = !inSlab(mapped[i + 1].z);
        if (run.empty() || startCut) {
            drawRun(run, r, g, b);
            run.assign(1, a);
        }
        run.push_back(c);
        if (endCut) {
            drawRun(run, r, g, b);
            run.clear();
        }
    }
    drawRun(run, r, g, b);
}

// The face normal comes from the first three eye points, or defaults to +z if there are fewer.
// Feature 3 culls back faces; feature 5 shades them with the normal reversed.
void SgDefDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *normal) {
    SgPoint3 out[SG_MAX_POLY];
    int m = SgMapPoly(out, pts, n);
    if (m == 0)
        return;
    bool backShade = false;
    SgPoint3 eye[3] = {};
    int eyeCount = std::min(n, 3);
    for (int i = 0; i < eyeCount; i++)
        SgMapEyePoint(eye + i, pts + i);
    SgPoint3 faceNormal = {0.0f, 0.0f, 1.0f};
    if (n >= 3)
        faceNormal = cross(sub(eye[1], eye[0]), sub(eye[2], eye[0]));
    if (SgGetFeature(3) || SgGetFeature(5)) {
        if (SgBackfacing(&eye[0], &faceNormal)) {
            if (SgGetFeature(3))
                return;
            backShade = true;
        }
    }
    float r, g, b;
    SgGetColor(&r, &g, &b);
    // A normal passed in replaces the computed one. Fog is applied here for every shaded polygon,
    // using the first vertex's depth; DefFog returns at once when no fog mode is set.
    if (SgGetFeature(4)) {
        SgPoint3 en = faceNormal;
        if (normal)
            SgMapEyeVect(&en, normal);
        en = normalized(en);
        if (backShade)
            en = {-en.x, -en.y, -en.z};
        DefShade(&r, &g, &b, &eye[0], &en);
        DefFog(&r, &g, &b, eye[0].z);
    }
    if (DefDeferred()) {
        DefHiddenPolygon(out, m, r, g, b);
        return;
    }
    std::vector<SgPoint2> q = flat(out, m);
    withColor(r, g, b, [&] { SgDrawPolygon2D(q.data(), m); });
}

void SgDefReset() {
    // Restores the stack, flags, view and lights in a single assignment.
    D = DefState{};
    DefFontReset();
    DefHiddenReset();
}
