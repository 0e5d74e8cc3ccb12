/*
 * Measures how near each primitive drawn to this device comes to the pick point, which is fetched
 * at init, and reports each result through SgPickDist as a squared distance, a depth and the index
 * of the nearest part. 3D primitives are first mapped by the SgMap helpers into the pick plane,
 * where x and y are compared with the point and z is the depth. 2D primitives are placed at
 * Depth2D. Segments go through pickSegment; polygons and the outline of a cone go through
 * outsideDist and planeDepth. A distance of 0 means the point lies on or inside the shape.
 */
#include "sg/SgPick.h"

#include "sg/SgDef.h"

#include <algorithm>
#include <cmath>

namespace {

// Depth of 2D primitives: in front of everything 3D.
constexpr float Depth2D = -1.0f;

// The pick point, read by SgPickInit. Every distance in this file is measured from it, so it must
// be set before any primitive is drawn.
SgPoint2 PickP = {0.0f, 0.0f};

float dist2(float x, float y) {
    float dx = x - PickP.x, dy = y - PickP.y;
    return dx * dx + dy * dy;
}

float dist2(const SgPoint3 &p) { return dist2(p.x, p.y); }

// Nearest part: 0 for the first end, 1 for the second.
void pickSegment(const SgPoint3 &a, const SgPoint3 &b) {
    // l is the pick vector projected on the segment, times the segment's length; m is the squared
    // length. So l/m runs from 0 at a to 1 at b.
    float dx = b.x - a.x, dy = b.y - a.y;
    float ex = PickP.x - a.x, ey = PickP.y - a.y;
    float l = dx * ex + dy * ey, m = dx * dx + dy * dy;
    // A segment of no length is its end point (the rule below would divide by zero).
    if (l < 0.0f || m == 0.0f) {
        SgPickDist(dist2(a), a.z, 0);
        return;
    }
    if (l > m) {
        SgPickDist(dist2(b), b.z, 1);
        return;
    }
    // c is the cross product, so c*c/m is the squared distance from the line. The part is 1 once
    // the foot lies a quarter of the way along or more: a=(0,0), b=(4,0) and pick (1,1) give l=4,
    // m=16, index 1 and distance 16/16=1. Off the line the depth is reported as 0; on it, the
    // depth moves from a.z toward b.z by sqrt(l/m).
    float c = dx * ey - dy * ex;
    int index = l >= m / 4.0f ? 1 : 0;
    if (c != 0.0f)
        SgPickDist(c * c / m, 0.0f, index);
    else
        SgPickDist(0.0f, a.z + std::sqrt(l / m) * (b.z - a.z), index);
}

float cross2(float ux, float uy, float vx, float vy) { return ux * vy - uy * vx; }

// 1 when the ring runs counter-clockwise. The first two edges decide; when they are parallel
// the ring's area does, so that a polygon starting with three points on a line is not inverted.
float orientation(const SgPoint3 *v, int n) {
    float c = cross2(v[1].x - v[0].x, v[1].y - v[0].y, v[2].x - v[1].x, v[2].y - v[1].y);
    if (c == 0.0f) {
        // The shoelace sum is twice the signed area, positive for a counter-clockwise ring. When
        // it is also 0 the result is 1.
        for (int i = 0; i < n; i++) {
            const SgPoint3 &a = v[i], &b = v[(i + 1) % n];
            c += a.x * b.y - b.x * a.y;
        }
    }
    return c < 0.0f ? -1.0f : 1.0f;
}

// The smallest positive squared distance from the edges' outer sides, 0 when the point lies on
// the inner side of every edge.
float outsideDist(const SgPoint3 *v, int n) {
    // orient flips the cross products so that a negative e always means the outer side, whichever
    // way the ring runs.
    float orient = orientation(v, n);
    float best = 0.0f;
    for (int i = 0; i < n; i++) {
        const SgPoint3 &a = v[i], &b = v[(i + 1) % n];
        float ux = b.x - a.x, uy = b.y - a.y;
        float len2 = ux * ux + uy * uy;
        if (len2 == 0.0f)
            continue;
        float px = PickP.x - a.x, py = PickP.y - a.y;
        // e is the edge length times the point's signed distance from the edge's line. A point on
        // the line (0) counts as inside.
        float e = orient * cross2(ux, uy, px, py);
        if (e >= 0.0f)
            continue;
        float f = ux * px + uy * py;
        // f finds the nearest point of the edge: its start when the point lies before it, its end
        // when beyond it, otherwise the foot, whose squared distance is e*e/len2.
        float d = f < 0.0f ? dist2(a) : f > len2 ? dist2(b) : e * e / len2;
        if (d > 0.0f && (best == 0.0f || d < best))
            best = d;
    }
    return best;
}

// Depth at the pick point on the plane through the first three vertices.
float planeDepth(const SgPoint3 *v) {
    // Solves pick - v0 = s*u + t*w by Cramer's rule and interpolates z with s and t. Example:
    // v0=(0,0,0), v1=(1,0,1), v2=(0,1,2) and pick (0.5,0.5) give det=1, s=0.5, t=0.5 and depth
    // 1.5. Collinear first vertices give depth 0.
    float ux = v[1].x - v[0].x, uy = v[1].y - v[0].y;
    float wx = v[2].x - v[0].x, wy = v[2].y - v[0].y;
    float det = cross2(ux, uy, wx, wy);
    if (det == 0.0f)
        return 0.0f;
    float px = PickP.x - v[0].x, py = PickP.y - v[0].y;
    float s = cross2(px, py, wx, wy) / det;
    float t = cross2(ux, uy, px, py) / det;
    return v[0].z + s * (v[1].z - v[0].z) + t * (v[2].z - v[0].z);
}

void pickPolygon(const SgPoint3 *v, int n) {
    // Never reads more than SG_MAX_POLY vertices.
    n = std::min(n, SG_MAX_POLY);
    // Fewer than three vertices enclose nothing: a point or a segment.
    if (n < 1)
        return;
    if (n == 1) {
        SgPickDist(dist2(v[0]), v[0].z, 0);
        return;
    }
    if (n == 2) {
        pickSegment(v[0], v[1]);
        return;
    }
    // The reported part is the vertex nearest the point; on a tie the lower index is kept.
    int index = 0;
    float nearest = dist2(v[0]);
    for (int i = 1; i < n; i++) {
        float d = dist2(v[i]);
        if (d < nearest) {
            nearest = d;
            index = i;
        }
    }
    // Outside, the distance to the outline is reported with depth 0. Inside, distance 0 is
    // reported with the depth of the plane under the point.
    float out = outsideDist(v, n);
    if (out > 0.0f)
        SgPickDist(out, 0.0f, index);
    else
        SgPickDist(0.0f, planeDepth(v), index);
}

SgPoint3 flat(const SgPoint2 &p) { return {p.x, p.y, Depth2D}; }

// The arguments are unused. Fetches the pick point and returns 0.
int SgPickInit(int *, char **) {
    SgPickGetPoint(&PickP);
    return 0;
}

void SgPickCleanup() {}

void SgPickDrawMarkers2D(const SgPoint2 *pts, int n) {
    for (int i = 0; i < n; i++)
        SgPickDist(dist2(pts[i].x, pts[i].y), Depth2D, 0);
}

void SgPickDrawLine2D(const SgPoint2 *p1, const SgPoint2 *p2) { pickSegment(flat(*p1), flat(*p2)); }

void SgPickDrawPolyline2D(const SgPoint2 *pts, int n) {
    // A single point has no segment, so it is picked as a marker; n of 0 or less picks nothing.
    if (n == 1)
        SgPickDrawMarkers2D(pts, 1);
    for (int i = 0; i + 1 < n; i++)
        pickSegment(flat(pts[i]), flat(pts[i + 1]));
}

void SgPickDrawPolygon2D(const SgPoint2 *pts, int n) {
    SgPoint3 v[SG_MAX_POLY];
    // Clamped before copying so that the fixed array is never overrun.
    n = std::min(n, SG_MAX_POLY);
    for (int i = 0; i < n; i++)
        v[i] = flat(pts[i]);
    pickPolygon(v, n);
}

// Distance to the outline.
void SgPickDrawCircle2D(const SgPoint2 *c, float r) {
    // d is signed (negative inside), and squaring it makes the outline equally near from both
    // sides: with r=2 and the centre 3 away, d=1 and 1 is reported.
    float d = std::sqrt(dist2(c->x, c->y)) - r;
    SgPickDist(d * d, Depth2D, 0);
}

void SgPickDrawDisc2D(const SgPoint2 *c, float r) {
    float d2 = dist2(c->x, c->y);
    // Inside the disc every point is at distance 0. Outside, the distance is measured from the
    // rim, as for the circle.
    if (d2 < r * r) {
        SgPickDist(0.0f, Depth2D, 0);
        return;
    }
    float d = std::sqrt(d2) - r;
    SgPickDist(d * d, Depth2D, 0);
}

// Labels are picked by their anchor point only, not by the extent of their text.
void SgPickDrawAnnot2D(const SgPoint2 *pos, const char *) { SgPickDrawMarkers2D(pos, 1); }
void SgPickDrawText2D(const SgPoint2 *pos, const char *) { SgPickDrawMarkers2D(pos, 1); }

void SgPickDrawMarkers(const SgPoint3 *pts, int n) {
    for (int i = 0; i < n; i++) {
        SgPoint3 q;
        // Points the mapping rejects report nothing; the same holds for lines and polygons below.
        if (SgMapPoint(&q, pts + i))
            SgPickDist(dist2(q), q.z, 0);
    }
}

void SgPickDrawLine(const SgPoint3 *p1, const SgPoint3 *p2) {
    SgPoint3 a, b;
    if (SgMapLine(&a, &b, p1, p2))
        pickSegment(a, b);
}

void SgPickDrawPolyline(const SgPoint3 *pts, int n) {
    if (n == 1)
        SgPickDrawMarkers(pts, 1);
    for (int i = 0; i + 1 < n; i++)
        SgPickDrawLine(pts + i, pts + i + 1);
}

void SgPickDrawPolygon(const SgPoint3 *pts, int n, const SgPoint3 *) {
    SgPoint3 v[SG_MAX_POLY];
    // The normal is unused. SgMapPoly returns the vertex count after mapping, and a count of 0
    // picks nothing.
    int m = SgMapPoly(v, pts, n);
    if (m > 0)
        pickPolygon(v, m);
}

void SgPickDrawAnnot(const SgPoint3 *pos, const char *) { SgPickDrawMarkers(pos, 1); }
void SgPickDrawText(const SgPoint3 *pos, const char *) { SgPickDrawMarkers(pos, 1); }

void SgPickDrawSphere(const SgPoint3 *centre, float radius) {
    SgPoint3 c;
    float r, dz;
    if (!SgMapSphere(&c, &r, &dz, centre, radius))
        return;
    float d2 = dist2(c);
    if (d2 < r * r) {
        // The depth of the front surface under the point.
        float k = dz / r;
        // At the centre the depth is c.z - dz; at the rim it is c.z.
        SgPickDist(0.0f, c.z - std::sqrt(r * r - d2) * k, 0);
        return;
    }
    float d = std::sqrt(d2) - r;
    // Outside the disc the depth is reported as 0.
    SgPickDist(d * d, 0.0f, 0);
}

void SgPickDrawCone(const SgPoint3 *p1, const SgPoint3 *p2, float r1, float r2, int, int) {
    SgPoint3 quad[4];
    float n1, n2;
    if (!SgMapCone(quad, &n1, &n2, p1, p2, r1, r2))
        return;
    // The mapped ends are the middles of the outline's short sides.
    SgPoint3 a = {(quad[0].x + quad[3].x) / 2.0f, (quad[0].y + quad[3].y) / 2.0f, quad[0].z};
    SgPoint3 b = {(quad[1].x + quad[2].x) / 2.0f, (quad[1].y + quad[2].y) / 2.0f, quad[1].z};
    // The part is 1 when the second end is nearer or equally near.
    int index = dist2(b) <= dist2(a) ? 1 : 0;
    // The mapped outline is treated as a quadrilateral; outside it only the distance counts.
    float out = outsideDist(quad, 4);
    if (out > 0.0f) {
        SgPickDist(out, 0.0f, index);
        return;
    }
    // The ends' radii as normalized depth.
    SgPoint3 c;
    float r, dz1 = 0.0f, dz2 = 0.0f;
    // Only dz is used from these calls. dz1 and dz2 start at 0, and the calls' results are not
    // checked.
    SgMapSphere(&c, &r, &dz1, p1, r1);
    SgMapSphere(&c, &r, &dz2, p2, r2);
    float ax = b.x - a.x, ay = b.y - a.y;
    float len2 = ax * ax + ay * ay;
    float t = 0.0f, across = 0.0f;
    if (len2 > 0.0f) {
        float px = PickP.x - a.x, py = PickP.y - a.y;
        // t is the position along the axis from a to b, clamped to the ends; across is the signed
        // distance from the axis. A zero-length axis leaves t at 0 and takes the distance from a.
        t = std::clamp((ax * px + ay * py) / len2, 0.0f, 1.0f);
        across = cross2(ax, ay, px, py) / std::sqrt(len2);
    } else {
        across = std::sqrt(dist2(a));
    }
    float radius = n1 + t * (n2 - n1);
    // s maps across from -radius..radius onto 0..1. The factor 2*sqrt(s(1-s)) traces a half
    // circle: 1 on the axis (s=0.5) and 0 at the edges. So the depth is pulled forward by the full
    // interpolated dz on the axis, and equals the axis depth at the silhouette. A radius of 0
    // takes the axis value.
    float s = radius > 0.0f ? std::clamp((across + radius) / (2.0f * radius), 0.0f, 1.0f) : 0.5f;
    float depth =
        a.z + t * (b.z - a.z) - 2.0f * std::sqrt(s * (1.0f - s)) * (dz1 + t * (dz2 - dz1));
    SgPickDist(0.0f, depth, index);
}

} // namespace

// Fills the device's hooks with the functions above: a 3D device whose y axis grows upward.
SgDev SgPickDev = [] {
    SgDev d;
    d.yDown = 0;
    d.dim = 3;
    d.init = SgPickInit;
    d.cleanup = SgPickCleanup;
    d.drawMarkers2D = SgPickDrawMarkers2D;
    d.drawLine2D = SgPickDrawLine2D;
    d.drawPolyline2D = SgPickDrawPolyline2D;
    d.drawPolygon2D = SgPickDrawPolygon2D;
    d.drawCircle2D = SgPickDrawCircle2D;
    d.drawDisc2D = SgPickDrawDisc2D;
    d.drawAnnot2D = SgPickDrawAnnot2D;
    d.drawText2D = SgPickDrawText2D;
    d.drawMarkers = SgPickDrawMarkers;
    d.drawLine = SgPickDrawLine;
    d.drawPolyline = SgPickDrawPolyline;
    d.drawPolygon = SgPickDrawPolygon;
    d.drawAnnot = SgPickDrawAnnot;
    d.drawText = SgPickDrawText;
    d.drawSphere = SgPickDrawSphere;
    d.drawCone = SgPickDrawCone;
    return d;
}();
