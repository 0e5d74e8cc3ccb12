// Tessellation defaults: circles, discs, spheres, cones, triangle meshes and strips, all reduced
// to polylines and polygons of the current device.
#include "sg/SgDef.h"

#include "sg/DefHidden.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace {

// Unit circle with 4k + 1 points from (1, 0) counter-clockwise, the last repeating the first,
// and the same points in reverse order.
struct CircleTab {
    // For level p, with k = 2^p, fwd holds 4k + 1 points at angles j·90°/k, and rev holds the same
    // points in reverse, which the cone's bottom cap uses. Example: level 0 gives (1,0), (0,1),
    // (-1,0), (0,-1), (1,0).
    std::vector<SgPoint2> fwd, rev;
};

using Strip = std::vector<SgPoint3>;

// Octants of the unit sphere as triangle strips from the apex down; strip i has 2i + 3 vertices.
struct SphereTab {
    std::vector<Strip> oct[8];
};

// Caches indexed by precision level. circle() and sphere() fill them lazily up to the highest
// level asked for, and they never shrink. A returned reference stays usable only while no higher
// level is requested, because growing a vector may move its elements.
std::vector<CircleTab> Circles;
std::vector<SphereTab> Spheres;

// Builds every missing level from the current size up to p, so p must be non-negative. Level L
// uses k = 2^L, so the point count doubles with each level.
const CircleTab &circle(int p) {
    while (static_cast<int>(Circles.size()) <= p) {
        int k = 1 << Circles.size();
        CircleTab t;
        for (int j = 0; j <= 4 * k; j++) {
            // Taking j modulo 4k makes the last angle 0 again, so the closing point equals the
            // first exactly and carries none of the rounding of cos and sin at 2π.
            double a = (j % (4 * k)) * (std::numbers::pi / 2.0) / k;
            t.fwd.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))});
        }
        t.rev.assign(t.fwd.rbegin(), t.fwd.rend());
        Circles.push_back(std::move(t));
    }
    return Circles[p];
}

// The normalised sum of two unit vectors is the point halfway along the great-circle arc between
// them. It is only called on first-octant points, whose coordinates are all non-negative, so the
// sum never has zero length.
SgPoint3 midOnSphere(const SgPoint3 &a, const SgPoint3 &b) {
    SgPoint3 m = {a.x + b.x, a.y + b.y, a.z + b.z};
    float len = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    return {m.x / len, m.y / len, m.z / len};
}

// Rows of the first octant's grid: row j has j + 1 points, from the yz edge to the xz edge.
std::vector<Strip> octantGrid(int p) {
    // Level 0 is the octant's single triangle: the pole, then the points on the y and x axes.
    std::vector<Strip> rows = {{{0, 0, 1}}, {{0, 1, 0}, {1, 0, 0}}};
    // Each pass halves every edge, so a grid of k + 1 rows becomes one of 2k + 1 rows and level p
    // ends with 2^p + 1 rows. Example: from level 0 (k = 1) the next grid has rows of 1, 2 and 3
    // points.
    for (int level = 0; level < p; level++) {
        int k = static_cast<int>(rows.size()) - 1;
        std::vector<Strip> next(2 * k + 1);
        for (int j = 0; j <= 2 * k; j++)
            next[j].resize(j + 1);
        for (int j = 0; j <= k; j++) {
            for (int m = 0; m <= j; m++) {
                // Old point (j, m) keeps its place at (2j, 2m), and the odd slots take midpoints
                // of the old edges.
                next[2 * j][2 * m] = rows[j][m];
                if (m < j)
                    next[2 * j][2 * m + 1] = midOnSphere(rows[j][m], rows[j][m + 1]);
                if (j < k) {
                    // Midpoints of the two edges that run down to the next row, straight to (j +
                    // 1, m) and diagonally to (j + 1, m + 1). Together with the row midpoints they
                    // cover every new slot.
                    next[2 * j + 1][2 * m] = midOnSphere(rows[j][m], rows[j + 1][m]);
                    next[2 * j + 1][2 * m + 1] = midOnSphere(rows[j][m], rows[j + 1][m + 1]);
                }
            }
        }
        rows = std::move(next);
    }
    return rows;
}

// The other octants are turns of the first, so every triangle keeps its outward winding.
SgPoint3 octantImage(int o, const SgPoint3 &v) {
    // Case 0 is the identity, and cases 1 to 3 turn by a quarter, a half and three quarters about
    // z, keeping z ≥ 0. Cases 4 to 7 are half turns about horizontal axes that move the octant
    // below the equator. Every map has determinant +1, which is why winding survives. The cone
    // code relies on octants 0–3 forming the upper hemisphere and 4–7 the lower one.
    switch (o) {
    case 1:
        return {-v.y, v.x, v.z};
    case 2:
        return {-v.x, -v.y, v.z};
    case 3:
        return {v.y, -v.x, v.z};
    case 4:
        return {v.y, v.x, -v.z};
    case 5:
        return {v.x, -v.y, -v.z};
    case 6:
        return {-v.y, -v.x, -v.z};
    case 7:
        return {-v.x, v.y, -v.z};
    default:
        return v;
    }
}

// Level p holds 2^p strips per octant, with strip i zigzagging between grid rows i + 1 and i, so
// an octant has 4^p triangles. Example at level 0: the one strip is (0,1,0), (0,0,1), (1,0,0), and
// its triangle has the outward face normal (1,1,1).
const SphereTab &sphere(int p) {
    while (static_cast<int>(Spheres.size()) <= p) {
        int level = static_cast<int>(Spheres.size());
        std::vector<Strip> rows = octantGrid(level);
        int k = 1 << level;
        SphereTab t;
        for (int i = 0; i < k; i++) {
            Strip s;
            for (int m = 0; m <= i; m++) {
                // The lower row comes first because meshTriangles takes the first triangle as
                // (lower, upper, next lower), which winds outwards.
                s.push_back(rows[i + 1][m]);
                s.push_back(rows[i][m]);
            }
            // The last point of the lower row closes the strip, giving 2(i + 1) + 1 vertices.
            s.push_back(rows[i + 1][i + 1]);
            for (int o = 0; o < 8; o++) {
                // Each strip is stored once per octant, already turned, so drawing needs no
                // per-octant transform.
                Strip image(s.size());
                std::transform(s.begin(), s.end(), image.begin(),
                               [o](const SgPoint3 &v) { return octantImage(o, v); });
                t.oct[o].push_back(std::move(image));
            }
        }
        Spheres.push_back(std::move(t));
    }
    return Spheres[p];
}

// Pushes the modelling matrix; false when the software stack was full (the error is reported),
// so that the caller neither draws misplaced nor pops a matrix it did not push.
bool pushMatrix() {
    const SgDev *dev = SgGetDevice();
    // A device with its own pushMatrix is not checked, so the push is taken as done. Only the
    // default stack's level can be compared before and after the push.
    bool soft = dev && dev->pushMatrix == SgDefPushMatrix;
    int level = SgDefGetMatrixLevel();
    SgPushMatrix();
    return !soft || SgDefGetMatrixLevel() != level;
}

// The strip points are also passed as normals, because a point on the unit sphere is its own
// outward normal.
void drawOctants(int p, int first, int last) {
    const SphereTab &t = sphere(p);
    for (int o = first; o <= last; o++)
        for (const Strip &s : t.oct[o])
            SgDrawTriMesh(s.data(), s.data(), static_cast<int>(s.size()));
}

// Octants first..last of a sphere of radius r around (0, 0, z) of the current model space.
void drawSphereOctants(float z, float r, int first, int last) {
    // The push nests inside the caller's matrix, so z is measured along the caller's local z axis,
    // which for the cone is its axis. If the push fails, nothing is drawn or popped.
    if (!pushMatrix())
        return;
    SgPoint3 c = {0.0f, 0.0f, z};
    SgTranslate(&c);
    SgScale(r, r, r);
    drawOctants(DefGetSpherePrecision(r), first, last);
    SgPopMatrix();
}

// Columns of a turn that brings the z axis onto the unit vector u.
void orientation(const SgPoint3 &u, SgPoint3 &ex, SgPoint3 &ey) {
    float l = std::sqrt(u.x * u.x + u.y * u.y);
    // Near the z axis, l would divide by almost zero, so the frame is chosen directly.
    if (l < 1e-6f) {
        ex = {1.0f, 0.0f, 0.0f};
        // Pointing down the z axis: turned half round the x axis rather than left upwards.
        ey = {0.0f, u.z < 0.0f ? -1.0f : 1.0f, 0.0f};
        return;
    }
    // ex, ey and u are mutually perpendicular unit vectors: ex·u = uz(ux² + uy²)/l − l·uz = 0, and
    // ey lies in the xy plane. Example: u = (1,0,0) gives ex = (0,0,−1) and ey = (0,1,0), with ex
    // × ey = u.
    ex = {u.x * u.z / l, u.y * u.z / l, -l};
    ey = {-u.y / l, u.x / l, 0.0f};
}

SgPoint3 unitOrUp(const SgPoint3 *v) {
    if (!v)
        return {0.0f, 0.0f, 1.0f};
    float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    // Falls back to +z for a null pointer or a zero length. The negated comparison also catches a
    // NaN length.
    if (!(len > 0.0f))
        return {0.0f, 0.0f, 1.0f};
    return {v->x / len, v->y / len, v->z / len};
}

// Points of a circle of radius r around c in the plane normal to the given normal.
std::vector<SgPoint3> circlePoints(const SgPoint3 *c, float r, const SgPoint3 *normal, int count) {
    // The centre must not be null. The points come from the forward table of the level chosen for
    // r, so they run counter-clockwise seen from the normal's tip. count is capped at the table's
    // 4k + 1 points.
    SgPoint3 u = unitOrUp(normal), ex, ey;
    orientation(u, ex, ey);
    const CircleTab &t = circle(DefGetSpherePrecision(r));
    std::vector<SgPoint3> pts;
    for (int j = 0; j < count && j < static_cast<int>(t.fwd.size()); j++) {
        float x = r * t.fwd[j].x, y = r * t.fwd[j].y;
        pts.push_back(
            {c->x + x * ex.x + y * ey.x, c->y + x * ex.y + y * ey.y, c->z + x * ex.z + y * ey.z});
    }
    return pts;
}

// Gives the number of distinct ring points for radius r. Precision 2 gives 16, and SgDefDrawCircle
// asks for 17 to close the loop.
int circleCount(float r) { return 4 * (1 << DefGetSpherePrecision(r)); }

// Corner indices into the vertex arrays passed to drawTriangles, in the order that gives the
// wanted winding.
struct Tri {
    int a, b, c;
    // The vertex whose normal and colour the flat path uses.
    int attr;
};

SgPoint3 sub(const SgPoint3 &a, const SgPoint3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

SgPoint3 cross(const SgPoint3 &a, const SgPoint3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool smoothPath(const SgPoint3 *normals) {
    // Per-vertex shading needs normals, feature 4, 2D shaded polygons and a Gouraud or Phong
    // model. In any other case each triangle gets one colour.
    int model = DefGetShadeModel();
    return normals && SgGetFeature(4) && SgHas2DShading() &&
           (model == SG_SHADE_GOURAUD || model == SG_SHADE_PHONG);
}

struct ShadedVertex {
    // Each vertex's work is done once, even when a mesh shares the vertex among several triangles.
    SgPoint3 mapped;
    SgPoint3 eye;
    bool inside;
    // back is filled only when two-sided lighting is on, and it is read only then.
    SgColor3 front, back;
};

// c is taken by value, so the caller's base colour is left unchanged. Fog is applied after
// shading, by eye depth.
SgColor3 lit(SgColor3 c, const SgPoint3 &eye, const SgPoint3 &eyeNormal) {
    DefShade(&c.r, &c.g, &c.b, &eye, &eyeNormal);
    DefFog(&c.r, &c.g, &c.b, eye.z);
    return c;
}

void drawSmooth(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols, int n,
                const std::vector<Tri> &tris) {
    SgColor3 current;
    SgGetColor(&current.r, &current.g, &current.b);
    bool twoSided = SgGetFeature(5), dropBack = SgGetFeature(3);
    std::vector<ShadedVertex> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
        ShadedVertex &sv = v[i];
        sv.inside = SgMapPoint(&sv.mapped, pts + i) != 0;
        SgMapEyePoint(&sv.eye, pts + i);
        SgPoint3 en;
        SgMapEyeVect(&en, normals + i);
        // The current colour stands in for every vertex when no colours are given.
        SgColor3 base = cols ? cols[i] : current;
        sv.front = lit(base, sv.eye, en);
        if (twoSided)
            sv.back = lit(base, sv.eye, {-en.x, -en.y, -en.z});
    }
    for (const Tri &t : tris) {
        const ShadedVertex *tv[3] = {&v[t.a], &v[t.b], &v[t.c]};
        // Triangles that cross the slab are dropped rather than cut.
        if (!tv[0]->inside || !tv[1]->inside || !tv[2]->inside)
            continue;
        SgPoint3 face = cross(sub(tv[1]->eye, tv[0]->eye), sub(tv[2]->eye, tv[0]->eye));
        // The face normal is built from the eye-space corners, so the corner order decides which
        // side SgBackfacing sees.
        bool back = SgBackfacing(&tv[0]->eye, &face) != 0;
        if (back && dropBack)
            continue;
        SgPoint3 q[3];
        SgColor3 c[3];
        for (int k = 0; k < 3; k++) {
            q[k] = tv[k]->mapped;
            // Back faces use back colours only when two-sided lighting computed them. Otherwise
            // they show the front lighting.
            c[k] = back && twoSided ? tv[k]->back : tv[k]->front;
        }
        // In deferred mode the full mapped points, depth included, go to the hidden-surface store.
        // Otherwise only x and y are drawn at once.
        if (DefDeferred()) {
            DefHiddenShadedPolygon(q, c, 3);
        } else {
            SgPoint2 q2[3] = {{q[0].x, q[0].y}, {q[1].x, q[1].y}, {q[2].x, q[2].y}};
            SgDrawShadedPolygon2D(q2, c, 3);
        }
    }
}

void drawFlat(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols,
              const std::vector<Tri> &tris) {
    float r, g, b;
    SgGetColor(&r, &g, &b);
    for (const Tri &t : tris) {
        if (cols)
            SgSetColor(cols[t.attr].r, cols[t.attr].g, cols[t.attr].b);
        SgPoint3 q[3] = {pts[t.a], pts[t.b], pts[t.c]};
        SgDrawPolygon(q, 3, normals ? normals + t.attr : nullptr);
    }
    if (cols)
        SgSetColor(r, g, b);
}

void drawTriangles(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols, int n,
                   const std::vector<Tri> &tris) {
    if (smoothPath(normals))
        drawSmooth(pts, normals, cols, n, tris);
    else
        drawFlat(pts, normals, cols, tris);
}

// Triangles of a strip in the order that keeps one winding: the newest vertex replaces the
// older two in turn.
std::vector<Tri> meshTriangles(int n) {
    // Example n = 5 gives (0,1,2), (2,1,3), (2,3,4), each flat-shaded with its newest vertex.
    // Fewer than 3 vertices give no triangles.
    std::vector<Tri> tris;
    for (int t = 0; t + 2 < n; t++) {
        if (t % 2 == 0)
            tris.push_back({t, t + 1, t + 2, t + 2});
        else
            tris.push_back({t + 1, t, t + 2, t + 2});
    }
    return tris;
}

void drawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
               const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2, int n) {
    // pts1 is row a and pts2 is row b, joined quad by quad. With fewer than 2 points there is no
    // quad.
    if (n < 2)
        return;
    // Both rows in one vertex list: a_i at i, b_i at n + i.
    std::vector<SgPoint3> pts(pts1, pts1 + n);
    pts.insert(pts.end(), pts2, pts2 + n);
    std::vector<SgPoint3> normals;
    if (normals1) {
        normals.assign(normals1, normals1 + n);
        // Missing second-row normals or colours reuse the first row's, so giving only normals1
        // shades both rows the same.
        const SgPoint3 *second = normals2 ? normals2 : normals1;
        normals.insert(normals.end(), second, second + n);
    }
    std::vector<SgColor3> cols;
    if (cols1) {
        cols.assign(cols1, cols1 + n);
        const SgColor3 *second = cols2 ? cols2 : cols1;
        cols.insert(cols.end(), second, second + n);
    }
    std::vector<Tri> tris;
    // Each quad splits into (a_i, b_i, a_{i+1}) and (b_i, b_{i+1}, a_{i+1}), both flat-shaded with
    // a_i. Example n = 3, with a at 0–2 and b at 3–5: (0,3,1), (3,4,1), (1,4,2), (4,5,2).
    for (int i = 0; i + 1 < n; i++) {
        tris.push_back({i, n + i, i + 1, i});
        tris.push_back({n + i, n + i + 1, i + 1, i});
    }
    drawTriangles(pts.data(), normals1 ? normals.data() : nullptr, cols1 ? cols.data() : nullptr,
                  2 * n, tris);
}

} // namespace

void SgDefDrawCircle2D(const SgPoint2 *centre, float radius) {
    // The precision is clamped, so a negative setting draws the four-point level 0 and an
    // oversized one draws the top level.
    const CircleTab &t = circle(std::clamp(SgGetPrecision(), 0, SG_DEF_MAX_PRECISION));
    std::vector<SgPoint2> pts;
    for (const SgPoint2 &p : t.fwd)
        pts.push_back({centre->x + radius * p.x, centre->y + radius * p.y});
    SgDrawPolyline2D(pts.data(), static_cast<int>(pts.size()));
}

void SgDefDrawDisc2D(const SgPoint2 *centre, float radius) {
    const CircleTab &t = circle(std::clamp(SgGetPrecision(), 0, SG_DEF_MAX_PRECISION));
    std::vector<SgPoint2> pts;
    // The repeated last point is left out, because a polygon closes itself.
    for (std::size_t j = 0; j + 1 < t.fwd.size(); j++)
        pts.push_back({centre->x + radius * t.fwd[j].x, centre->y + radius * t.fwd[j].y});
    SgDrawPolygon2D(pts.data(), static_cast<int>(pts.size()));
}

void SgDefDrawCircle(const SgPoint3 *centre, float radius, const SgPoint3 *normal) {
    // Asks for one point more than the distinct count, so the polyline ends back at the first
    // point.
    std::vector<SgPoint3> pts = circlePoints(centre, radius, normal, circleCount(radius) + 1);
    SgDrawPolyline(pts.data(), static_cast<int>(pts.size()));
}

void SgDefDrawDisc(const SgPoint3 *centre, float radius, const SgPoint3 *normal) {
    std::vector<SgPoint3> pts = circlePoints(centre, radius, normal, circleCount(radius));
    // Uses the same normal that circlePoints used, so the polygon faces it.
    SgPoint3 n = unitOrUp(normal);
    SgDrawPolygon(pts.data(), static_cast<int>(pts.size()), &n);
}

void SgDefDrawSphere(const SgPoint3 *centre, float radius) {
    // With feature 2 the sphere becomes the filled 2D disc that SgMapSphere returns. When that
    // call returns false, nothing is drawn.
    if (SgGetFeature(2)) {
        SgPoint3 c;
        float r, dz;
        if (SgMapSphere(&c, &r, &dz, centre, radius)) {
            SgPoint2 c2 = {c.x, c.y};
            SgDrawDisc2D(&c2, r);
        }
        return;
    }
    if (!pushMatrix())
        return;
    SgTranslate(centre);
    SgScale(radius, radius, radius);
    // All eight octants share one surface bracket, which is closed before the pop.
    SgStartSurface(0);
    drawOctants(DefGetSpherePrecision(radius), 0, 7);
    SgEndSurface();
    SgPopMatrix();
}

void SgDefDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int cap1, int cap2) {
    // With feature 2 the cone becomes the 2D quadrilateral that SgMapCone returns. Caps are not
    // drawn on this path.
    if (SgGetFeature(2)) {
        SgPoint3 q[4];
        float a, b;
        if (SgMapCone(q, &a, &b, p1, p2, r1, r2)) {
            SgPoint2 q2[4] = {
                {q[0].x, q[0].y}, {q[1].x, q[1].y}, {q[2].x, q[2].y}, {q[3].x, q[3].y}};
            SgDrawPolygon2D(q2, 4);
        }
        return;
    }
    SgPoint3 d = sub(*p2, *p1);
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Without an axis there is no side to draw.
    if (!(len > 0.0f))
        return;
    SgPoint3 u = {d.x / len, d.y / len, d.z / len}, ex, ey;
    orientation(u, ex, ey);
    // The 16 values hold ex, ey, u and p1 in turn, each followed by its homogeneous entry, so
    // local z runs along the axis from p1.
    const float m[16] = {ex.x, ex.y, ex.z, 0, ey.x,  ey.y,  ey.z,  0,
                         u.x,  u.y,  u.z,  0, p1->x, p1->y, p1->z, 1};
    if (!pushMatrix())
        return;
    SgMultMatrix(m);

    // Rings where spheres around the ends touch the side, so that rounded ends fit.
    float sinT = (r1 - r2) / len;
    // If |r1 − r2| > len, one end's sphere contains the other, and the side falls back to sinT = 0
    // with normals square to the axis.
    if (sinT < -1.0f || sinT > 1.0f)
        sinT = 0.0f;
    float cosT = std::sqrt(1.0f - sinT * sinT);
    bool sameRadius = r1 == r2;
    // Example r1 = 2, r2 = 1, len = 4: sinT = 0.25 and cosT ≈ 0.968. The bottom ring has radius
    // 1.936 at z = 0.5 and the top ring 0.968 at z = 4.25, and the normal (0.968c, 0.25) is square
    // to the side between them.
    float rb = r1, zb = 0.0f, rt = r2, zt = len;
    // A flat cap keeps its ring at the end, so the disc meets the side. Equal radii need no shift.
    if (!sameRadius && cap1 != 1) {
        rb = r1 * cosT;
        zb = r1 * sinT;
    }
    if (!sameRadius && cap2 != 1) {
        rt = r2 * cosT;
        zt = len + r2 * sinT;
    }
    // Both rings and both caps use the table chosen by r1, so they share one point count. n
    // includes the repeated closing point, which closes the side.
    const CircleTab &t = circle(DefGetSpherePrecision(r1));
    int n = static_cast<int>(t.fwd.size());
    std::vector<SgPoint3> top(n), bottom(n), normals(n);
    for (int j = 0; j < n; j++) {
        const SgPoint2 &c = t.fwd[j];
        top[j] = {rt * c.x, rt * c.y, zt};
        bottom[j] = {rb * c.x, rb * c.y, zb};
        // The side normal leans along the axis by sinT, towards the narrower end.
        normals[j] = {cosT * c.x, cosT * c.y, sinT};
    }
    SgStartSurface(0);
    // Top row first: with counter-clockwise rings that winds the side outwards.
    SgDrawStrip(top.data(), bottom.data(), normals.data(), normals.data(), n);

    if (cap1 == 1 && r1 > 0.0f) {
        std::vector<SgPoint3> disc;
        // rev runs clockwise seen from +z, so with the −z normal the bottom disc faces away from
        // the cone. The repeated point is dropped.
        for (int j = 0; j + 1 < n; j++)
            disc.push_back({r1 * t.rev[j].x, r1 * t.rev[j].y, 0.0f});
        SgPoint3 down = {0.0f, 0.0f, -1.0f};
        SgDrawPolygon(disc.data(), static_cast<int>(disc.size()), &down);
    } else if (cap1 == 2 && r1 > 0.0f) {
        // When r1 > r2 the tangent ring lies above the end plane, and the lower half alone would
        // leave a gap, so the whole sphere is drawn. Otherwise octants 4–7 suffice.
        drawSphereOctants(0.0f, r1, r1 > r2 ? 0 : 4, 7);
    }
    if (cap2 == 1 && r2 > 0.0f) {
        std::vector<SgPoint3> disc;
        for (int j = 0; j + 1 < n; j++)
            disc.push_back({r2 * t.fwd[j].x, r2 * t.fwd[j].y, len});
        SgPoint3 up = {0.0f, 0.0f, 1.0f};
        SgDrawPolygon(disc.data(), static_cast<int>(disc.size()), &up);
    } else if (cap2 == 2 && r2 > 0.0f) {
        // Mirrors the bottom cap: octants 0–3 form the upper half. The whole sphere is needed when
        // r2 > r1 puts the top tangent ring below the end plane.
        drawSphereOctants(len, r2, 0, r2 > r1 ? 7 : 3);
    }
    SgEndSurface();
    SgPopMatrix();
}

void SgDefDrawTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, int n) {
    // The n points form one triangle strip. Without colours, every triangle uses the current
    // colour.
    drawTriangles(pts, normals, nullptr, n, meshTriangles(n));
}

void SgDefDrawColorTriMesh(const SgPoint3 *pts, const SgPoint3 *normals, const SgColor3 *cols,
                           int n) {
    drawTriangles(pts, normals, cols, n, meshTriangles(n));
}

void SgDefDrawStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                    const SgPoint3 *normals2, int n) {
    drawStrip(pts1, pts2, normals1, normals2, nullptr, nullptr, n);
}

void SgDefDrawColorStrip(const SgPoint3 *pts1, const SgPoint3 *pts2, const SgPoint3 *normals1,
                         const SgPoint3 *normals2, const SgColor3 *cols1, const SgColor3 *cols2,
                         int n) {
    drawStrip(pts1, pts2, normals1, normals2, cols1, cols2, n);
}
