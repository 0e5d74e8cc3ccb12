#include "sg/DefHidden.h"

#include "lib/RectSet.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

enum { MARKER = 0, LINE = 1, POLYGON = 2, ANNOT = 3, TEXT = 4 };

constexpr float SideEps = 0.00001f;
constexpr float PlaneEps = 0.00001f;
constexpr float SplitEps = 9.9e-6f;
constexpr float BoxWiden = 0.00001f;
constexpr int OrientUnknown = 999;

// One deferred primitive or a piece of one. The rectangle comes first for the rectangle set.
struct HidElem {
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
    int type = MARKER;
    std::vector<SgPoint3> pts;
    float r = 0, g = 0, b = 0;
    SgPoint3 normal = {0, 0, 0}; // polygons
    float lineWidth = 0;         // lines and texts
    int lineStyle = 0;
    float fontSize = 0;
    std::vector<SgColor3> cols; // polygons: vertex colours of a shaded polygon, or none
    std::string text;           // annotations and texts
    float planeConst = 0;
    int orient = OrientUnknown;
};

// A work entry made while an arriving polygon is resolved: an element of the set, or a new piece
// (ref null); flag 1 when it is a polygon in front of the arriving one.
struct OldEntry {
    HidElem *ref;
    HidElem piece;
    bool flag;
};

using ElemSet = RectSet<HidElem>;

std::vector<HidElem> LeftDrawList, RightDrawList;
bool LeftHasList = false, RightHasList = false;
std::unique_ptr<ElemSet> LeftRectSet, RightRectSet;
ElemSet *CurrRectSet = nullptr;
int NeedDepthSort = 0;
std::list<HidElem> NewElemList;
std::vector<OldEntry> OldElemList;
float LeftVpX, LeftVpY, LeftVpW, LeftVpH;
float RightVpX, RightVpY, RightVpW, RightVpH;

// The collections of one eye, by reference to the module's named state.
struct EyeState {
    std::vector<HidElem> &list;
    bool &hasList;
    std::unique_ptr<ElemSet> &set;
    float &vpX, &vpY, &vpW, &vpH;
};

EyeState eyeState(int eye) {
    if (eye == 0)
        return {LeftDrawList, LeftHasList, LeftRectSet, LeftVpX, LeftVpY, LeftVpW, LeftVpH};
    return {RightDrawList, RightHasList, RightRectSet, RightVpX, RightVpY, RightVpW, RightVpH};
}

// Geometry, in x and y unless said otherwise.

struct Dir {
    float x, y;
};

// Scaled so that the larger component is 1; a zero-length edge has no direction, and every point
// then counts as lying on it.
Dir direction(const SgPoint3 &a, const SgPoint3 &b) {
    float dx = b.x - a.x, dy = b.y - a.y;
    float m = std::max(std::fabs(dx), std::fabs(dy));
    if (m == 0.0f)
        return {0.0f, 0.0f};
    return {dx / m, dy / m};
}

bool isZero(Dir d) { return d.x == 0.0f && d.y == 0.0f; }

int signOf(float v, float eps) { return v > eps ? 1 : (v < -eps ? -1 : 0); }

// +1 on the left of the directed line through a with direction d.
int side(const SgPoint3 &p, const SgPoint3 &a, Dir d) {
    return signOf((p.y - a.y) * d.x - (p.x - a.x) * d.y, SideEps);
}

int orientation(HidElem &e) {
    if (e.orient != OrientUnknown)
        return e.orient;
    int n = static_cast<int>(e.pts.size());
    int o = 0;
    for (int i = 0; n >= 3 && i < n && o == 0; i++) {
        const SgPoint3 &a = e.pts[i], &b = e.pts[(i + 1) % n], &c = e.pts[(i + 2) % n];
        o = side(c, a, direction(a, b));
    }
    e.orient = o;
    return o;
}

// 1 inside, 0 on the outline, -1 outside. A degenerate outline covers nothing.
int pointInPolygon(const SgPoint3 &p, HidElem &poly) {
    int o = orientation(poly);
    if (o == 0)
        return -1;
    int n = static_cast<int>(poly.pts.size());
    bool onOutline = false;
    for (int i = 0; i < n; i++) {
        const SgPoint3 &a = poly.pts[i];
        Dir d = direction(a, poly.pts[(i + 1) % n]);
        if (isZero(d))
            continue;
        int s = side(p, a, d);
        if (s == -o)
            return -1;
        if (s == 0)
            onOutline = true;
    }
    return onOutline ? 0 : 1;
}

float planeValue(const SgPoint3 &p, const SgPoint3 &n, float c) {
    return p.x * n.x + p.y * n.y + p.z * n.z - c;
}

// +1 e lies in front of p (or needs no decision), -1 behind it, 0 e crosses p's plane.
int frontTest(const HidElem &e, const HidElem &p) {
    if (p.zMin > e.zMax)
        return 1;
    if (e.zMin > p.zMax)
        return -1;
    int common = 0;
    for (const SgPoint3 &q : e.pts) {
        int s = signOf(planeValue(q, p.normal, p.planeConst), PlaneEps);
        if (s == 0)
            continue;
        if (common != 0 && s != common)
            return 0;
        common = s;
    }
    if (common == 0)
        return 1;
    return p.normal.z <= 0.0f ? common : -common;
}

SgPoint3 lerp(const SgPoint3 &a, const SgPoint3 &b, float t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

SgColor3 lerp(const SgColor3 &a, const SgColor3 &b, float t) {
    return {a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b)};
}

void computeBox(HidElem &e) {
    if (e.pts.empty())
        return;
    const SgPoint3 &p0 = e.pts[0];
    e.xMin = e.xMax = p0.x;
    e.yMin = e.yMax = p0.y;
    e.zMin = e.zMax = p0.z;
    for (const SgPoint3 &p : e.pts) {
        e.xMin = std::min(e.xMin, p.x);
        e.xMax = std::max(e.xMax, p.x);
        e.yMin = std::min(e.yMin, p.y);
        e.yMax = std::max(e.yMax, p.y);
        e.zMin = std::min(e.zMin, p.z);
        e.zMax = std::max(e.zMax, p.z);
    }
    if (e.xMin == e.xMax)
        e.xMax += BoxWiden;
    if (e.yMin == e.yMax)
        e.yMax += BoxWiden;
}

// A piece carries everything of its element but the points and the cached orientation.
HidElem pieceOf(const HidElem &e) {
    HidElem p;
    p.type = e.type;
    p.r = e.r;
    p.g = e.g;
    p.b = e.b;
    p.normal = e.normal;
    p.lineWidth = e.lineWidth;
    p.lineStyle = e.lineStyle;
    p.fontSize = e.fontSize;
    p.planeConst = e.planeConst;
    return p;
}

// Splits a line or polygon by the plane n · x = c: the piece on the negative side goes to neg,
// the other to pos. false when the walk finds no crossing (then neither is touched).
bool planeSplit(const HidElem &e, const SgPoint3 &n, float c, HidElem &neg, HidElem &pos) {
    int cnt = static_cast<int>(e.pts.size());
    bool poly = e.type == POLYGON;
    if (cnt < 2)
        return false;
    std::vector<float> f(static_cast<std::size_t>(cnt));
    std::vector<int> s(static_cast<std::size_t>(cnt));
    for (int i = 0; i < cnt; i++) {
        f[i] = planeValue(e.pts[i], n, c);
        s[i] = signOf(f[i], SplitEps);
    }
    int edges = poly ? cnt : 1, wanted = poly ? 2 : 1;
    int at[2] = {0, 0};
    float t[2] = {0, 0};
    int found = 0, cur = s[0], firstSide = 0;
    for (int i = 0; i < edges && found < wanted; i++) {
        int j = (i + 1) % cnt;
        if (s[j] == 0 || s[j] == cur)
            continue;
        // f[i] is zero within the tolerance or of the other sign, so f[i] - f[j] is not zero.
        at[found] = i;
        t[found] = std::clamp(f[i] / (f[i] - f[j]), 0.0f, 1.0f);
        if (found == 0)
            firstSide = s[j];
        found++;
        cur = s[j];
    }
    if (found < wanted)
        return false;
    bool shaded = !e.cols.empty();
    HidElem a = pieceOf(e), b = pieceOf(e);
    auto cross = [&](int k) {
        int i = at[k], j = (i + 1) % cnt;
        return lerp(e.pts[i], e.pts[j], t[k]);
    };
    auto crossCol = [&](int k) {
        int i = at[k], j = (i + 1) % cnt;
        return lerp(e.cols[i], e.cols[j], t[k]);
    };
    if (!poly) {
        if (s[0] == 0)
            return false;
        SgPoint3 x = cross(0);
        a.pts = {e.pts[0], x};
        b.pts = {x, e.pts[1]};
        if (shaded) {
            SgColor3 xc = crossCol(0);
            a.cols = {e.cols[0], xc};
            b.cols = {xc, e.cols[1]};
        }
        computeBox(a);
        computeBox(b);
        bool aNeg = s[0] < 0;
        neg = std::move(aNeg ? a : b);
        pos = std::move(aNeg ? b : a);
        return true;
    }
    // a runs from the first crossing to the second, b from the second round to the first; a
    // crossing at the very start of its edge repeats the point before it and is left out of the
    // piece it ends.
    auto addPoint = [&](HidElem &piece, int i) {
        piece.pts.push_back(e.pts[i]);
        if (shaded)
            piece.cols.push_back(e.cols[i]);
    };
    auto addCross = [&](HidElem &piece, int k) {
        piece.pts.push_back(cross(k));
        if (shaded)
            piece.cols.push_back(crossCol(k));
    };
    addCross(a, 0);
    for (int i = at[0] + 1; i <= at[1]; i++)
        addPoint(a, i);
    if (t[1] > 0.00001f)
        addCross(a, 1);
    addCross(b, 1);
    for (int i = (at[1] + 1) % cnt;; i = (i + 1) % cnt) {
        addPoint(b, i);
        if (i == at[0])
            break;
    }
    if (t[0] > 0.00001f)
        addCross(b, 0);
    computeBox(a);
    computeBox(b);
    bool aNeg = firstSide < 0;
    neg = std::move(aNeg ? a : b);
    pos = std::move(aNeg ? b : a);
    return true;
}

// Splits by the plane of polygon p into the part nearer to the viewer and the part behind.
bool depthSplit(const HidElem &e, const HidElem &p, HidElem &front, HidElem &behind) {
    // Larger z lies farther, so with the normal's z positive the negative side is in front.
    if (p.normal.z > 0.0f)
        return planeSplit(e, p.normal, p.planeConst, front, behind);
    return planeSplit(e, p.normal, p.planeConst, behind, front);
}

enum Dest { NEW, OLD };

void queuePiece(HidElem &&piece, Dest dest) {
    if (dest == NEW)
        NewElemList.push_front(std::move(piece));
    else
        OldElemList.push_back({nullptr, std::move(piece), false});
}

// Whether the edge of f from a = f[k] to b = f[k + 1] cuts q, whose points lie on both sides of
// its line (sides in s).
bool edgeCuts(HidElem &q, const HidElem &f, int k, const std::vector<int> &s) {
    int nf = static_cast<int>(f.pts.size());
    const SgPoint3 &a = f.pts[k], &b = f.pts[(k + 1) % nf];
    const SgPoint3 &before = f.pts[(k + nf - 1) % nf], &after = f.pts[(k + 2) % nf];
    bool poly = q.type == POLYGON;
    if (poly && pointInPolygon(a, q) == 1)
        return true;
    int nq = static_cast<int>(q.pts.size());
    int oq = poly ? orientation(q) : 0;
    int edges = poly ? nq : 1;
    for (int i = 0; i < edges; i++) {
        int j = (i + 1) % nq;
        const SgPoint3 &c1 = q.pts[i], &c2 = q.pts[j];
        Dir dq = direction(c1, c2);
        if (isZero(dq))
            continue;
        int s1 = s[i], s2 = s[j];
        int t1 = side(a, c1, dq), t2 = side(b, c1, dq);
        if (s1 * s2 == -1) {
            if (t1 * t2 == -1)
                return true;
            // An end of the edge on q's outline: the edge goes on into q, or f's outline crosses
            // q's there.
            if (t1 == 0 && t2 != 0 && ((oq != 0 && t2 == oq) || side(before, c1, dq) == -t2))
                return true;
            if (t2 == 0 && t1 != 0 && ((oq != 0 && t1 == oq) || side(after, c1, dq) == -t1))
                return true;
        } else if (poly && s1 == 0 && s2 != 0) {
            // A corner of q on the edge's line, where q's outline crosses it, between the edge's
            // ends or at one of them (a corner shared by neighbouring triangles of a mesh).
            if (s[(i + nq - 1) % nq] == -s2 && t1 * t2 <= 0)
                return true;
        }
    }
    return false;
}

// Cuts e by the polygon f in front of it. The visible pieces go to the front of NewElemList (e
// arriving) or into OldElemList. 1 when e is to be discarded (wholly hidden or replaced by
// pieces), 0 when it stays as it is.
int calcPieces(HidElem &e, Dest dest, HidElem &f) {
    int of = orientation(f);
    if (of == 0)
        return 0;
    if (e.type == POLYGON && orientation(e) == 0)
        return 1;
    HidElem q;
    HidElem *cur = &e; // q once something was split off
    int r = 1;
    bool split = false;
    int nf = static_cast<int>(f.pts.size());
    std::vector<int> s;
    for (int k = 0; k < nf; k++) {
        const SgPoint3 &a = f.pts[k];
        Dir d = direction(a, f.pts[(k + 1) % nf]);
        if (isZero(d))
            continue;
        s.assign(cur->pts.size(), 0);
        bool inner = false, outer = false;
        for (std::size_t i = 0; i < s.size(); i++) {
            s[i] = side(cur->pts[i], a, d);
            inner = inner || s[i] == of;
            outer = outer || s[i] == -of;
        }
        if (!outer)
            continue;
        if (!inner) {
            if (!split)
                return 0;
            queuePiece(std::move(q), dest);
            return 1;
        }
        if (!edgeCuts(*cur, f, k, s)) {
            r = 0;
            continue;
        }
        // The line's plane has its negative side on the left of the edge.
        SgPoint3 n = {d.y, -d.x, 0.0f};
        HidElem left, right;
        if (!planeSplit(*cur, n, a.x * n.x + a.y * n.y, left, right)) {
            r = 0;
            continue;
        }
        queuePiece(std::move(of > 0 ? right : left), dest);
        q = std::move(of > 0 ? left : right);
        cur = &q;
        split = true;
    }
    if (!split)
        return r;
    if (r == 0) {
        for (const SgPoint3 &p : q.pts)
            if (pointInPolygon(p, f) == -1) {
                queuePiece(std::move(q), dest);
                break;
            }
    }
    return 1;
}

std::vector<HidElem *> overlapping(const HidElem &e) {
    std::vector<HidElem *> hits;
    RectSetFindOverlap(CurrRectSet, RectSetRect{e.xMin, e.xMax, e.yMin, e.yMax},
                       [&hits](HidElem *h) { hits.push_back(h); });
    return hits;
}

void insertNewPieces() {
    for (HidElem &p : NewElemList)
        RectSetInsert(CurrRectSet, std::move(p));
    NewElemList.clear();
}

void addLineOrMarker(HidElem &&e) {
    NewElemList.clear();
    NewElemList.push_front(std::move(e));
    HidElem &first = NewElemList.front();
    bool marker = first.type == MARKER;
    for (HidElem *p : overlapping(first)) {
        if (p->type != POLYGON)
            continue;
        if (marker) {
            HidElem &m = NewElemList.front();
            if (frontTest(m, *p) != 1 && pointInPolygon(m.pts[0], *p) >= 0) {
                NewElemList.clear();
                break;
            }
            continue;
        }
        for (auto it = NewElemList.begin(); it != NewElemList.end();) {
            int t = frontTest(*it, *p);
            if (t == -1 && calcPieces(*it, NEW, *p)) {
                it = NewElemList.erase(it);
                continue;
            }
            if (t == 0) {
                HidElem front, behind;
                if (depthSplit(*it, *p, front, behind)) {
                    if (calcPieces(behind, NEW, *p))
                        *it = std::move(front);
                }
            }
            ++it;
        }
        if (NewElemList.empty())
            break;
    }
    insertNewPieces();
}

void addPolygon(HidElem &&arriving) {
    HidElem n = std::move(arriving);
    orientation(n);
    NewElemList.clear();
    OldElemList.clear();
    for (HidElem *e : overlapping(n)) {
        if (e->type == MARKER || e->type == ANNOT || e->type == TEXT) {
            if (pointInPolygon(e->pts[0], n) >= 0)
                RectSetRemove(CurrRectSet, e);
            continue;
        }
        bool poly = e->type == POLYGON;
        int t = frontTest(*e, n);
        if (t == 0 && poly)
            t = -frontTest(n, *e);
        if (t == 1) {
            if (poly)
                OldElemList.push_back({e, {}, true});
        } else if (t == -1) {
            if (calcPieces(*e, OLD, n))
                RectSetRemove(CurrRectSet, e);
        } else {
            HidElem front, behind;
            if (!depthSplit(*e, n, front, behind)) {
                OldElemList.push_back({e, {}, poly});
                continue;
            }
            if (calcPieces(behind, OLD, n)) {
                RectSetRemove(CurrRectSet, e);
                OldElemList.push_back({nullptr, std::move(front), poly});
            } else {
                OldElemList.push_back({e, {}, poly});
            }
        }
    }
    bool nSplit = false;
    for (OldEntry &entry : OldElemList) {
        HidElem *cutter = entry.ref;
        if (!cutter)
            cutter = RectSetInsert(CurrRectSet, std::move(entry.piece));
        if (!entry.flag || !cutter)
            continue;
        if (!nSplit) {
            nSplit = calcPieces(n, NEW, *cutter) != 0;
            continue;
        }
        for (auto it = NewElemList.begin(); it != NewElemList.end();) {
            if (calcPieces(*it, NEW, *cutter))
                it = NewElemList.erase(it);
            else
                ++it;
        }
    }
    OldElemList.clear();
    if (!nSplit)
        RectSetInsert(CurrRectSet, std::move(n));
    insertNewPieces();
}

void addElem(HidElem &&e) {
    computeBox(e);
    int eye = SgGetEye() ? 1 : 0;
    EyeState st = eyeState(eye);
    if (!st.hasList && !st.set)
        SgGetViewport(&st.vpX, &st.vpY, &st.vpW, &st.vpH);
    if (!SgGetFeature(7)) {
        st.hasList = true;
        st.list.push_back(std::move(e));
        return;
    }
    if (!st.set)
        st.set = RectSetOpen<HidElem>();
    CurrRectSet = st.set.get();
    if (e.type == ANNOT || e.type == TEXT) {
        RectSetInsert(CurrRectSet, std::move(e));
        NeedDepthSort = 1;
    } else if (e.type == POLYGON) {
        addPolygon(std::move(e));
    } else {
        addLineOrMarker(std::move(e));
    }
}

HidElem makeElem(int type, const SgPoint3 *pts, int n, float r, float g, float b) {
    HidElem e;
    e.type = type;
    e.pts.assign(pts, pts + n);
    e.r = r;
    e.g = g;
    e.b = b;
    if (type == POLYGON) {
        // The first corner that is not in line with p0 and its predecessor gives the plane.
        SgPoint3 nrm = {0, 0, 0};
        const SgPoint3 &p0 = pts[0];
        for (int i = 1; i + 1 < n; i++) {
            SgPoint3 u = {pts[i].x - p0.x, pts[i].y - p0.y, pts[i].z - p0.z};
            SgPoint3 v = {pts[i + 1].x - p0.x, pts[i + 1].y - p0.y, pts[i + 1].z - p0.z};
            nrm = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            float len = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
            if (len > 0.0f) {
                nrm = {nrm.x / len, nrm.y / len, nrm.z / len};
                break;
            }
        }
        e.normal = nrm;
        e.planeConst = p0.x * nrm.x + p0.y * nrm.y + p0.z * nrm.z;
    } else {
        e.lineWidth = SgGetLineWidth();
        e.lineStyle = SgGetLineStyle();
        e.fontSize = SgGetFontSize();
    }
    return e;
}

void drawElem(const HidElem &e) {
    bool shaded = e.type == POLYGON && !e.cols.empty();
    if (!shaded)
        SgSetColor(e.r, e.g, e.b);
    int n = static_cast<int>(e.pts.size());
    std::vector<SgPoint2> q(e.pts.size());
    for (int i = 0; i < n; i++)
        q[i] = {e.pts[i].x, e.pts[i].y};
    switch (e.type) {
    case MARKER:
        SgDrawMarkers2D(q.data(), 1);
        break;
    case LINE:
        SgSetLineWidth(e.lineWidth);
        SgSetLineStyle(e.lineStyle);
        SgDrawLine2D(&q[0], &q[1]);
        break;
    case POLYGON:
        if (shaded)
            SgDrawShadedPolygon2D(q.data(), e.cols.data(), n);
        else
            SgDrawPolygon2D(q.data(), n);
        break;
    default:
        SgSetLineWidth(e.lineWidth);
        SgSetLineStyle(e.lineStyle);
        SgSetFontSize(e.fontSize);
        if (e.type == ANNOT)
            SgDrawAnnot2D(q.data(), e.text.c_str());
        else
            SgDrawText2D(q.data(), e.text.c_str());
        break;
    }
}

bool fartherFirst(const HidElem *a, const HidElem *b) { return a->zMin > b->zMin; }

void drawSorted(std::vector<const HidElem *> &order) {
    std::stable_sort(order.begin(), order.end(), fartherFirst);
    for (const HidElem *e : order)
        drawElem(*e);
}

} // namespace

void DefHiddenMarker(const SgPoint3 *p, float r, float g, float b) {
    addElem(makeElem(MARKER, p, 1, r, g, b));
}

void DefHiddenLine(const SgPoint3 *p1, const SgPoint3 *p2, float r, float g, float b) {
    SgPoint3 pts[2] = {*p1, *p2};
    addElem(makeElem(LINE, pts, 2, r, g, b));
}

void DefHiddenPolyline(const SgPoint3 *pts, int n, float r, float g, float b) {
    for (int i = 0; i + 1 < n; i++)
        addElem(makeElem(LINE, pts + i, 2, r, g, b));
}

void DefHiddenPolygon(const SgPoint3 *pts, int n, float r, float g, float b) {
    if (n < 1)
        return;
    addElem(makeElem(POLYGON, pts, n, r, g, b));
}

void DefHiddenShadedPolygon(const SgPoint3 *pts, const SgColor3 *cols, int n) {
    if (n < 1)
        return;
    HidElem e = makeElem(POLYGON, pts, n, cols[0].r, cols[0].g, cols[0].b);
    e.cols.assign(cols, cols + n);
    addElem(std::move(e));
}

void DefHiddenAnnot(const SgPoint3 *p, const char *text, float r, float g, float b) {
    HidElem e = makeElem(ANNOT, p, 1, r, g, b);
    e.text = text ? text : "";
    addElem(std::move(e));
}

void DefHiddenText(const SgPoint3 *p, const char *text, float r, float g, float b) {
    HidElem e = makeElem(TEXT, p, 1, r, g, b);
    e.text = text ? text : "";
    addElem(std::move(e));
}

void SgDefCalcHidden() {
    // The drawing state the elements set is put back afterwards, so the frame end leaves the
    // library as the scene left it.
    float r, g, b;
    SgGetColor(&r, &g, &b);
    float lineWidth = SgGetLineWidth(), fontSize = SgGetFontSize();
    int lineStyle = SgGetLineStyle();
    bool drew = false;
    for (int eye = 0; eye < 2; eye++) {
        EyeState st = eyeState(eye);
        if (!st.hasList && !st.set)
            continue;
        drew = true;
        SgSetEye(eye);
        float x, y, w, h;
        SgGetViewport(&x, &y, &w, &h);
        bool vpChanged = x != st.vpX || y != st.vpY || w != st.vpW || h != st.vpH;
        if (vpChanged)
            SgSetViewport(st.vpX, st.vpY, st.vpW, st.vpH);
        std::vector<const HidElem *> order;
        if (st.set) {
            // Elimination left the polygons disjoint on screen; only lines, markers and texts
            // need the order, unless texts were collected whole.
            RectSetApply(st.set.get(), [&order](HidElem *e) {
                if (NeedDepthSort || e->type != POLYGON)
                    order.push_back(e);
                else
                    drawElem(*e);
            });
            drawSorted(order);
            order.clear();
            st.set.reset();
        }
        if (st.hasList) {
            for (const HidElem &e : st.list)
                order.push_back(&e);
            drawSorted(order);
            st.list.clear();
            st.hasList = false;
        }
        if (vpChanged)
            SgSetViewport(x, y, w, h);
    }
    CurrRectSet = nullptr;
    NeedDepthSort = 0;
    if (!drew)
        return;
    SgSetColor(r, g, b);
    SgSetLineWidth(lineWidth);
    SgSetLineStyle(lineStyle);
    SgSetFontSize(fontSize);
}

void DefHiddenReset() {
    for (int eye = 0; eye < 2; eye++) {
        EyeState st = eyeState(eye);
        st.list.clear();
        st.hasList = false;
        st.set.reset();
    }
    CurrRectSet = nullptr;
    NeedDepthSort = 0;
    NewElemList.clear();
    OldElemList.clear();
}
