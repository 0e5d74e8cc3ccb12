// Recording test devices: a 2D device that logs the primitives the software defaults make of 3D
// calls, and a 3D device that takes meshes, strips and polygons itself and logs them.
#pragma once

#include "sg/Sg.h"
#include "sg/SgDef.h"

#include <cmath>
#include <string>
#include <vector>

// One device call as logged. 2D points are lifted to z = 0. args holds scalar parameters such as a
// font size, a colour or a polygon normal, text holds drawn strings, and cols the per-vertex
// colours of shaded polygons.
struct Rec {
    std::string op;
    std::vector<SgPoint3> pts;
    SgColor3 col = {0, 0, 0}; // the drawing colour when the call arrived
    std::vector<float> args;
    std::string text;
    std::vector<SgColor3> cols;
};

// A function-local static in an inline function, so the whole program shares one log; nothing here
// clears it, the tests do.
inline std::vector<Rec> &Log() {
    static std::vector<Rec> log;
    return log;
}

// Reads the library's drawing colour at the moment of the call. A test therefore sees the colour
// the library had set when the primitive arrived, such as a lit or fogged colour.
inline SgColor3 currentColor() {
    SgColor3 c;
    SgGetColor(&c.r, &c.g, &c.b);
    return c;
}

inline void record(const char *op, std::vector<SgPoint3> pts = {}, std::vector<float> args = {},
                   std::string text = {}) {
    Log().push_back({op, std::move(pts), currentColor(), std::move(args), std::move(text), {}});
}

inline std::vector<SgPoint3> lift(const SgPoint2 *p, int n) {
    std::vector<SgPoint3> out;
    for (int i = 0; i < n; i++)
        out.push_back({p[i].x, p[i].y, 0.0f});
    return out;
}

// Copies of the entries with that op name, in log order.
inline std::vector<Rec> ops(const std::string &op) {
    std::vector<Rec> out;
    for (const Rec &r : Log())
        if (r.op == op)
            out.push_back(r);
    return out;
}

// The whole sequence of op names, for tests that check the order of calls.
inline std::vector<std::string> opNames() {
    std::vector<std::string> out;
    for (const Rec &r : Log())
        out.push_back(r.op);
    return out;
}

namespace rec {
// Ignores its arguments and returns 0, which the tests expect SgInit to pass back.
inline int init(int *, char **) {
    record("Init");
    return 0;
}
inline void cleanup() { record("Cleanup"); }
inline void line2D(const SgPoint2 *a, const SgPoint2 *b) {
    record("Line2D", {{a->x, a->y, 0}, {b->x, b->y, 0}});
}
inline void polyline2D(const SgPoint2 *p, int n) { record("Polyline2D", lift(p, n)); }
inline void polygon2D(const SgPoint2 *p, int n) { record("Polygon2D", lift(p, n)); }
inline void shaded2D(const SgPoint2 *p, const SgColor3 *c, int n) {
    record("Shaded2D", lift(p, n));
    // Attaches n colours to the entry just appended.
    Log().back().cols.assign(c, c + n);
}
inline void text2D(const SgPoint2 *p, const char *t) { record("Text2D", lift(p, 1), {}, t); }
inline void annot2D(const SgPoint2 *p, const char *t) { record("Annot2D", lift(p, 1), {}, t); }
inline void fontSize2D(float s) { record("FontSize2D", {}, {s}); }
inline void setColor(float r, float g, float b, float a, int fg) {
    record("SetColor", {}, {r, g, b, a, static_cast<float>(fg)});
}
inline void markers3D(const SgPoint3 *p, int n) { record("Markers", {p, p + n}); }
inline void line3D(const SgPoint3 *a, const SgPoint3 *b) { record("Line", {*a, *b}); }
inline void polyline3D(const SgPoint3 *p, int n) { record("Polyline", {p, p + n}); }
// When a normal is given, it goes into args as x, y, z.
inline void polygon3D(const SgPoint3 *p, int n, const SgPoint3 *nrm) {
    record("Polygon", {p, p + n});
    if (nrm)
        Log().back().args = {nrm->x, nrm->y, nrm->z};
}
inline void triMesh(const SgPoint3 *p, const SgPoint3 *, int n) { record("TriMesh", {p, p + n}); }
// Logs 2n points: the n of row a, then the n of row b; the normals are not kept.
inline void strip(const SgPoint3 *a, const SgPoint3 *b, const SgPoint3 *, const SgPoint3 *, int n) {
    std::vector<SgPoint3> pts(a, a + n);
    pts.insert(pts.end(), b, b + n);
    record("Strip", pts);
}
} // namespace rec

// 2D device with lines, polylines, polygons, shaded polygons and text.
inline SgDev makeRec2D() {
    // 3D calls such as SgDrawLine reach this device as 2D calls after the library projects them,
    // which is what the tests read back.
    SgDev d;
    d.dim = 2;
    d.init = rec::init;
    d.cleanup = rec::cleanup;
    d.drawLine2D = rec::line2D;
    d.drawPolyline2D = rec::polyline2D;
    d.drawPolygon2D = rec::polygon2D;
    d.drawShadedPolygon2D = rec::shaded2D;
    d.drawText2D = rec::text2D;
    d.drawAnnot2D = rec::annot2D;
    d.setFontSize2D = rec::fontSize2D;
    return d;
}

// 3D device that takes the basic 3D primitives and meshes itself.
inline SgDev makeRec3D() {
    SgDev d;
    d.dim = 3;
    d.init = rec::init;
    d.cleanup = rec::cleanup;
    d.drawMarkers = rec::markers3D;
    d.drawLine = rec::line3D;
    d.drawPolyline = rec::polyline3D;
    d.drawPolygon = rec::polygon3D;
    d.drawTriMesh = rec::triMesh;
    d.drawStrip = rec::strip;
    return d;
}

// Eye at (0, 0, 10) looking at the origin, half the view height 5 at the origin, slab 1 to 20.
inline void lookAlongZ(int projection) {
    // Near and far are distances from the eye, which puts the slab between z = 9 and z = -10.
    // tan(angle / 2) = 0.5 gives half height 5 at distance 10, so an orthogonal view maps one
    // world unit to 0.2 screen units.
    SgSetProjection(projection);
    SgPoint3 eye = {0, 0, 10};
    SgSetViewPoint(&eye);
    SgSetViewAngle(2.0f * std::atan(0.5f));
    SgSetNearPlane(1, 0);
    SgSetFarPlane(20, 0);
    SgUpdateView();
}
