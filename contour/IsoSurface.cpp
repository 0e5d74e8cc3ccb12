// Marching tetrahedra. The grid cubes are split into five tetrahedra each, in two mirrored ways
// that alternate like a chessboard so that neighbouring cubes cut their common face along the
// same diagonal. Each connected piece of surface is grown by a breadth-first walk over the
// tetrahedra it crosses; points on shared edges are handed on instead of computed again, and the
// polygons are joined into triangle strips as they come.
#include "contour/IsoSurface.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <utility>

namespace {

// A tetrahedron of a cube: corners q0..q3 as cube corners (corner c at offset (c & 1,
// (c >> 1) & 1, (c >> 2) & 1)), and the neighbour across each face: kind 0 the same cube, 1 the
// cube at -x, 2 at +x, 3 at -y, 4 at +y, 5 at -z, 6 at +z, and its number in that cube.
struct TetSpec {
    int corner[4];
    int nbKind[4];
    int nbNum[4];
};

constexpr TetSpec CubeOdd[5] = {
    {{1, 2, 7, 4}, {0, 0, 0, 0}, {1, 2, 3, 4}}, {{2, 1, 7, 3}, {0, 5, 2, 4}, {0, 3, 2, 1}},
    {{1, 2, 4, 0}, {0, 5, 1, 3}, {0, 4, 1, 2}}, {{2, 7, 4, 6}, {0, 4, 6, 1}, {0, 4, 2, 3}},
    {{7, 1, 4, 5}, {0, 2, 3, 6}, {0, 4, 3, 1}},
};
constexpr TetSpec CubeEven[5] = {
    {{0, 3, 5, 6}, {0, 0, 0, 0}, {1, 2, 3, 4}}, {{3, 0, 5, 1}, {0, 5, 3, 2}, {0, 4, 1, 2}},
    {{0, 3, 6, 2}, {0, 5, 4, 1}, {0, 3, 2, 1}}, {{3, 5, 6, 7}, {0, 2, 6, 4}, {0, 3, 1, 4}},
    {{5, 0, 6, 4}, {0, 3, 1, 6}, {0, 3, 4, 2}},
};

// Edges and faces of a tetrahedron in its own corner numbers q0..q3.
constexpr int EdgeCorners[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
constexpr int FaceCorners[4][3] = {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}};

// The same cube corner seen from the neighbour cube of each kind, and the neighbour's offset.
constexpr int KindShift[7] = {0, 1, -1, 2, -2, 4, -4};
constexpr int KindDx[7] = {0, -1, 1, 0, 0, 0, 0};
constexpr int KindDy[7] = {0, 0, 0, -1, 1, 0, 0};
constexpr int KindDz[7] = {0, 0, 0, 0, 0, -1, 1};

struct TetFace {
    int corner[3]; // cube corners
    int edge[3];   // edge numbers of the face's edges in this tetrahedron
    int nbEdge[3]; // the same edges in the neighbour across the face; -1 if not found
};

struct Tet {
    TetSpec spec;
    TetFace face[4];
};

// [1 for CubeOdd, 0 for CubeEven][tetrahedron]
using TetTables = std::array<std::array<Tet, 5>, 2>;

constexpr int findEdge(const int (&corner)[4], int a, int b) {
    for (int e = 0; e < 6; ++e) {
        int p = corner[EdgeCorners[e][0]], q = corner[EdgeCorners[e][1]];
        if ((p == a && q == b) || (p == b && q == a))
            return e;
    }
    return -1;
}

constexpr void fillFaces(Tet &t) {
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 3; ++k) {
            int a = FaceCorners[f][k], b = FaceCorners[f][(k + 1) % 3];
            t.face[f].corner[k] = t.spec.corner[a];
            t.face[f].edge[k] = findEdge(t.spec.corner, t.spec.corner[a], t.spec.corner[b]);
        }
}

constexpr void fillCorr(TetTables &tab) {
    for (int odd = 0; odd < 2; ++odd)
        for (Tet &t : tab[odd])
            for (int f = 0; f < 4; ++f) {
                int kind = t.spec.nbKind[f];
                const Tet &nb = tab[kind == 0 ? odd : 1 - odd][t.spec.nbNum[f]];
                for (int k = 0; k < 3; ++k) {
                    int e = t.face[f].edge[k];
                    int a = t.spec.corner[EdgeCorners[e][0]] + KindShift[kind];
                    int b = t.spec.corner[EdgeCorners[e][1]] + KindShift[kind];
                    t.face[f].nbEdge[k] = findEdge(nb.spec.corner, a, b);
                }
            }
}

constexpr TetTables makeTables() {
    TetTables tab{};
    for (int i = 0; i < 5; ++i) {
        tab[1][i].spec = CubeOdd[i];
        tab[0][i].spec = CubeEven[i];
    }
    for (auto &half : tab)
        for (Tet &t : half)
            fillFaces(t);
    fillCorr(tab);
    return tab;
}

constexpr TetTables Tables = makeTables();

// A face shared with another cube must lie on that side of this cube, every face edge must be
// found again in the neighbour, and the neighbour must point back across the same face.
constexpr bool tablesConsistent() {
    constexpr int sideBit[7] = {0, 1, 1, 2, 2, 4, 4};
    for (int odd = 0; odd < 2; ++odd)
        for (int i = 0; i < 5; ++i) {
            const Tet &t = Tables[odd][i];
            for (int f = 0; f < 4; ++f) {
                int kind = t.spec.nbKind[f];
                for (int k = 0; k < 3; ++k) {
                    if (t.face[f].edge[k] < 0 || t.face[f].nbEdge[k] < 0)
                        return false;
                    int c = t.face[f].corner[k];
                    if (kind != 0 && ((c & sideBit[kind]) != 0) != (kind % 2 == 0))
                        return false;
                }
                int back = kind == 0 ? 0 : (kind % 2 == 1 ? kind + 1 : kind - 1);
                int nbOdd = kind == 0 ? odd : 1 - odd;
                const Tet &nb = Tables[nbOdd][t.spec.nbNum[f]];
                bool found = false;
                for (int g = 0; g < 4; ++g)
                    if (nb.spec.nbKind[g] == back && nb.spec.nbNum[g] == i)
                        found = true;
                if (!found)
                    return false;
            }
        }
    return true;
}
static_assert(tablesConsistent(), "tetrahedron tables do not fit together");

// Per tetrahedron code (bit 1 q0 above, 2 q1, 4 q2, 8 q3): the polygon as the edges it cuts, in
// order, and the faces it crosses, in the order the polygon is passed on.
struct TetPoly {
    int n;
    int edge[4];
    int nFaces;
    int face[4];
};

constexpr TetPoly PolyTab[16] = {
    {0, {}, 0, {}},                     // 0
    {3, {2, 0, 3}, 3, {0, 1, 3}},       // 1
    {3, {0, 1, 4}, 3, {0, 2, 1}},       // 2
    {4, {2, 1, 4, 3}, 4, {0, 2, 1, 3}}, // 3
    {3, {1, 2, 5}, 3, {0, 3, 2}},       // 4
    {4, {1, 0, 3, 5}, 4, {0, 1, 3, 2}}, // 5
    {4, {0, 2, 5, 4}, 4, {0, 3, 2, 1}}, // 6
    {3, {4, 3, 5}, 3, {1, 3, 2}},       // 7
    {3, {3, 4, 5}, 3, {1, 2, 3}},       // 8
    {4, {2, 0, 4, 5}, 4, {0, 1, 2, 3}}, // 9
    {4, {0, 1, 5, 3}, 4, {0, 2, 3, 1}}, // 10
    {3, {2, 1, 5}, 3, {0, 2, 3}},       // 11
    {4, {1, 2, 3, 4}, 4, {0, 3, 1, 2}}, // 12
    {3, {1, 0, 4}, 3, {0, 1, 2}},       // 13
    {3, {0, 2, 3}, 3, {0, 3, 1}},       // 14
    {0, {}, 0, {}},                     // 15
};

// Every polygon edge separates a corner above from one below, and the faces passed on are
// exactly the faces with corners on both sides.
constexpr bool polygonsConsistent() {
    for (int code = 0; code < 16; ++code) {
        const TetPoly &p = PolyTab[code];
        auto above = [code](int q) { return (code >> q & 1) != 0; };
        int cut = 0, crossed = 0;
        for (int e = 0; e < 6; ++e)
            cut += above(EdgeCorners[e][0]) != above(EdgeCorners[e][1]);
        for (int f = 0; f < 4; ++f) {
            int n = above(FaceCorners[f][0]) + above(FaceCorners[f][1]) + above(FaceCorners[f][2]);
            crossed += n == 1 || n == 2;
        }
        if (p.n != cut || p.nFaces != crossed)
            return false;
        for (int k = 0; k < p.n; ++k)
            if (above(EdgeCorners[p.edge[k]][0]) == above(EdgeCorners[p.edge[k]][1]))
                return false;
        for (int k = 0; k < p.nFaces; ++k) {
            const int *fc = FaceCorners[p.face[k]];
            int n = above(fc[0]) + above(fc[1]) + above(fc[2]);
            if (n == 0 || n == 3)
                return false;
        }
    }
    return true;
}
static_assert(polygonsConsistent(), "tetrahedron polygon table is inconsistent");

int tetCode(std::uint8_t mask, const TetSpec &t) {
    return (mask >> t.corner[0] & 1) | (mask >> t.corner[1] & 1) << 1 |
           (mask >> t.corner[2] & 1) << 2 | (mask >> t.corner[3] & 1) << 3;
}

// Two bits per tetrahedron of a cube.
enum TetStatus { TetUnvisited = 0, TetQueued = 1, TetFinished = 2 };

// Working state of the queued tetrahedra of one cube; a cube has one only while some of its
// tetrahedra wait in the queue, so memory follows the front of the walk, not the grid.
struct CubeRec {
    int edge[5][6]; // point index per edge, -1 while unknown
    int adj[5][4];  // strips of the polygons handed to each tetrahedron by its neighbours
    std::uint8_t adjCount[5];
    std::uint8_t queued;
};

struct QueueEntry {
    int x, y, z, tet;
};

struct Strip {
    std::vector<int> indices;
    int polys;
};

struct IsoGrid {
    const float *values;
    int nx, ny, nz;
    std::size_t cx, cxy; // cube grid: (nx + 1) x (ny + 1) x (nz + 1)
    float origin[3], scale[3];
    float level;
    bool wantNormals;

    std::vector<std::uint8_t> masks; // bit c when corner c is above; 0 on the outer layer
    std::vector<std::uint16_t> status;
    std::vector<int> recIndex; // into recs, -1 for none
    std::vector<CubeRec> recs;
    std::vector<int> freeRecs;
    std::deque<QueueEntry> queue;

    // The piece being built.
    std::vector<Vec3> points, normals;
    std::vector<Strip> strips;

    std::vector<IsoSurface> pieces;
};

std::size_t cubeIndex(const IsoGrid &g, int x, int y, int z) {
    return static_cast<std::size_t>(x) + g.cx * static_cast<std::size_t>(y) +
           g.cxy * static_cast<std::size_t>(z);
}

int getStatus(const IsoGrid &g, std::size_t cube, int tet) {
    return g.status[cube] >> (2 * tet) & 3;
}

void setStatus(IsoGrid &g, std::size_t cube, int tet, int st) {
    g.status[cube] = static_cast<std::uint16_t>((g.status[cube] & ~(3u << (2 * tet))) |
                                                static_cast<unsigned>(st) << (2 * tet));
}

void enqueue(IsoGrid &g, int x, int y, int z, int tet) {
    std::size_t cube = cubeIndex(g, x, y, z);
    int &ri = g.recIndex[cube];
    if (ri < 0) {
        if (g.freeRecs.empty()) {
            ri = static_cast<int>(g.recs.size());
            g.recs.emplace_back();
        } else {
            ri = g.freeRecs.back();
            g.freeRecs.pop_back();
        }
        CubeRec &r = g.recs[ri];
        for (auto &e : r.edge)
            for (int &i : e)
                i = -1;
        for (auto &n : r.adjCount)
            n = 0;
        r.queued = 0;
    }
    ++g.recs[ri].queued;
    setStatus(g, cube, tet, TetQueued);
    g.queue.push_back({x, y, z, tet});
}

float gridValue(const IsoGrid &g, int x, int y, int z) {
    return g.values[static_cast<std::size_t>(x) +
                    static_cast<std::size_t>(g.nx) *
                        (static_cast<std::size_t>(y) + static_cast<std::size_t>(g.ny) * z)];
}

// Where the level lies between a and b, of which exactly one is above it. NaN or infinite
// values can make the quotient meaningless; the point then stays on the edge.
float crossing(float a, float b, float level) {
    float t = (level - a) / (b - a);
    if (t >= 0.0f && t <= 1.0f)
        return t;
    if (t > 1.0f)
        return 1.0f;
    return t < 0.0f ? 0.0f : 0.5f;
}

// The surface point on the edge between cube corners ca and cb of cube (x, y, z); interpolated
// from the lower corner number so that every cube sharing the edge would get the same point.
int addPoint(IsoGrid &g, int x, int y, int z, int ca, int cb) {
    int a = ca < cb ? ca : cb, b = ca < cb ? cb : ca;
    int pa[3] = {x - 1 + (a & 1), y - 1 + (a >> 1 & 1), z - 1 + (a >> 2 & 1)};
    int pb[3] = {x - 1 + (b & 1), y - 1 + (b >> 1 & 1), z - 1 + (b >> 2 & 1)};
    float t =
        crossing(gridValue(g, pa[0], pa[1], pa[2]), gridValue(g, pb[0], pb[1], pb[2]), g.level);
    Vec3 p;
    for (int d = 0; d < 3; ++d) {
        float u = static_cast<float>(pa[d]) + t * static_cast<float>(pb[d] - pa[d]);
        p[d] = g.origin[d] + u * g.scale[d];
    }
    g.points.push_back(p);
    g.normals.push_back({0.0f, 0.0f, 0.0f});
    return static_cast<int>(g.points.size()) - 1;
}

// Adds to each vertex the unit normal of the polygon's corner at it.
void addNormals(IsoGrid &g, const int *v, int n) {
    Vec3 e[4];
    for (int k = 0; k < n; ++k) {
        e[k] = g.points[v[(k + 1) % n]];
        Vec3Sub(e[k], g.points[v[k]]);
    }
    for (int j = 0; j < n; ++j) {
        Vec3 c = e[(j + n - 1) % n];
        Vec3Cross(c, e[j]);
        float len = Vec3Abs(c);
        if (len > 0.0f)
            Vec3ScaleAdd(g.normals[v[j]], 1.0f / len, c);
    }
}

// A strip holding a single polygon takes the new one across any shared edge and is rebuilt so
// that this edge comes last.
bool joinFirst(Strip &s, const int *v, int n) {
    std::vector<int> &idx = s.indices;
    const int m = static_cast<int>(idx.size());
    // The polygon in cyclic order; a quad was stored as (w0, w1, w3, w2).
    int w[4] = {idx[0], idx[1], m == 4 ? idx[3] : idx[2], m == 4 ? idx[2] : 0};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < m; ++k) {
            if (v[i] != w[(k + 1) % m] || v[(i + 1) % n] != w[k])
                continue;
            if (m == 3)
                idx = {w[(k + 2) % 3], w[k], w[(k + 1) % 3]};
            else
                idx = {w[(k + 2) % 4], w[(k + 3) % 4], w[(k + 1) % 4], w[k]};
            if (n == 3) {
                idx.push_back(v[(i + 2) % 3]);
            } else if (m == 3) {
                idx.push_back(v[(i + 2) % 4]);
                idx.push_back(v[(i + 3) % 4]);
            } else {
                idx.push_back(v[(i + 3) % 4]);
                idx.push_back(v[(i + 2) % 4]);
            }
            ++s.polys;
            return true;
        }
    return false;
}

// A longer strip takes the new polygon only across its last edge, kept in strip order.
bool joinLast(Strip &s, const int *v, int n) {
    std::vector<int> &idx = s.indices;
    const std::size_t len = idx.size();
    const bool even = len % 2 == 0;
    int a = even ? idx[len - 2] : idx[len - 1];
    int b = even ? idx[len - 1] : idx[len - 2];
    for (int i = 0; i < n; ++i) {
        if (v[i] != a || v[(i + 1) % n] != b)
            continue;
        if (n == 3) {
            idx.push_back(v[(i + 2) % 3]);
        } else if (even) {
            idx.push_back(v[(i + 3) % 4]);
            idx.push_back(v[(i + 2) % 4]);
        } else {
            idx.push_back(v[(i + 2) % 4]);
            idx.push_back(v[(i + 3) % 4]);
        }
        ++s.polys;
        return true;
    }
    return false;
}

// Puts the polygon into the first strip of a neighbouring polygon that takes it, else into a
// strip of its own; returns the strip's number.
int addPol(IsoGrid &g, const int *v, int n, const int *adj, int adjCount) {
    for (int k = 0; k < adjCount; ++k) {
        Strip &s = g.strips[adj[k]];
        if (s.polys == 1 ? joinFirst(s, v, n) : joinLast(s, v, n))
            return adj[k];
    }
    Strip s;
    s.indices.reserve(6);
    if (n == 3)
        s.indices = {v[0], v[1], v[2]};
    else
        s.indices = {v[0], v[1], v[3], v[2]};
    s.polys = 1;
    g.strips.push_back(std::move(s));
    return static_cast<int>(g.strips.size()) - 1;
}

// Hands the points on a crossed face and the polygon's strip to the tetrahedron beyond it.
void passOn(IsoGrid &g, const QueueEntry &q, int odd, int ri, int face, int strip) {
    const Tet &t = Tables[odd][q.tet];
    const int kind = t.spec.nbKind[face], num = t.spec.nbNum[face];
    const int x = q.x + KindDx[kind], y = q.y + KindDy[kind], z = q.z + KindDz[kind];
    const std::size_t cube = cubeIndex(g, x, y, z);
    const Tet &nb = Tables[kind == 0 ? odd : 1 - odd][num];
    const int code = tetCode(g.masks[cube], nb.spec);
    if (code == 0 || code == 15)
        return;
    const int st = getStatus(g, cube, num);
    if (st == TetFinished)
        return;
    if (st == TetUnvisited)
        enqueue(g, x, y, z, num);
    // References only now: enqueue may have moved the records.
    const CubeRec &from = g.recs[ri];
    CubeRec &to = g.recs[g.recIndex[cube]];
    for (int k = 0; k < 3; ++k)
        to.edge[num][t.face[face].nbEdge[k]] = from.edge[q.tet][t.face[face].edge[k]];
    if (to.adjCount[num] < 4)
        to.adj[num][to.adjCount[num]++] = strip;
}

void processTet(IsoGrid &g, const QueueEntry &q) {
    const std::size_t cube = cubeIndex(g, q.x, q.y, q.z);
    const int odd = (q.x + q.y + q.z) & 1;
    const Tet &t = Tables[odd][q.tet];
    const TetPoly &poly = PolyTab[tetCode(g.masks[cube], t.spec)];
    const int ri = g.recIndex[cube];

    int v[4];
    for (int k = 0; k < poly.n; ++k) {
        const int e = poly.edge[k];
        int &slot = g.recs[ri].edge[q.tet][e];
        if (slot < 0)
            slot = addPoint(g, q.x, q.y, q.z, t.spec.corner[EdgeCorners[e][0]],
                            t.spec.corner[EdgeCorners[e][1]]);
        v[k] = slot;
    }
    if (g.wantNormals)
        addNormals(g, v, poly.n);
    const CubeRec &r = g.recs[ri];
    const int strip = addPol(g, v, poly.n, r.adj[q.tet], r.adjCount[q.tet]);
    for (int k = 0; k < poly.nFaces; ++k)
        passOn(g, q, odd, ri, poly.face[k], strip);

    setStatus(g, cube, q.tet, TetFinished);
    if (--g.recs[ri].queued == 0) {
        g.freeRecs.push_back(ri);
        g.recIndex[cube] = -1;
    }
}

void storePiece(IsoGrid &g) {
    IsoSurface piece;
    for (Vec3 &n : g.normals)
        Vec3Norm(n);
    piece.points.assign(g.points.begin(), g.points.end());
    piece.normals.assign(g.normals.begin(), g.normals.end());
    piece.pointCount = static_cast<int>(piece.points.size());
    piece.strips.reserve(g.strips.size());
    for (Strip &s : g.strips) {
        IsoSurfaceStrip out;
        out.indices.assign(s.indices.begin(), s.indices.end());
        out.count = static_cast<int>(out.indices.size());
        piece.strips.push_back(std::move(out));
    }
    piece.stripCount = static_cast<int>(piece.strips.size());
    g.pieces.push_back(std::move(piece));
    g.points.clear();
    g.normals.clear();
    g.strips.clear();
}

void fillMasks(IsoGrid &g) {
    const std::size_t nx = static_cast<std::size_t>(g.nx), nxy = nx * g.ny;
    for (int z = 1; z < g.nz; ++z)
        for (int y = 1; y < g.ny; ++y) {
            // Rows of corners 0/1, 2/3, 4/5 and 6/7 of the cubes in this row.
            const float *r0 = g.values + (z - 1) * nxy + (y - 1) * nx;
            const float *r2 = r0 + nx;
            const float *r4 = r0 + nxy;
            const float *r6 = r4 + nx;
            std::uint8_t *m = g.masks.data() + cubeIndex(g, 1, y, z);
            const float l = g.level;
            for (int x = 0; x + 1 < g.nx; ++x)
                m[x] = static_cast<std::uint8_t>((r0[x] > l) | (r0[x + 1] > l) << 1 |
                                                 (r2[x] > l) << 2 | (r2[x + 1] > l) << 3 |
                                                 (r4[x] > l) << 4 | (r4[x + 1] > l) << 5 |
                                                 (r6[x] > l) << 6 | (r6[x + 1] > l) << 7);
        }
}

} // namespace

void IsoSurfaceCalc(std::span<const float> values, int nx, int ny, int nz, float originX,
                    float originY, float originZ, float extentX, float extentY, float extentZ,
                    float level, int computeNormals, std::vector<IsoSurface> &pieces,
                    int &pieceCount) {
    if (nx < 2 || ny < 2 || nz < 2 ||
        values.size() / static_cast<std::size_t>(nx) / static_cast<std::size_t>(ny) <
            static_cast<std::size_t>(nz)) {
        pieces.clear();
        pieceCount = 0;
        return;
    }
    try {
        IsoGrid g{};
        g.values = values.data();
        g.nx = nx;
        g.ny = ny;
        g.nz = nz;
        g.cx = static_cast<std::size_t>(nx) + 1;
        g.cxy = g.cx * (static_cast<std::size_t>(ny) + 1);
        const float origin[3] = {originX, originY, originZ};
        const float extent[3] = {extentX, extentY, extentZ};
        const int size[3] = {nx, ny, nz};
        for (int d = 0; d < 3; ++d) {
            g.origin[d] = origin[d];
            g.scale[d] = extent[d] / static_cast<float>(size[d] - 1);
        }
        g.level = level;
        g.wantNormals = computeNormals != 0;

        const std::size_t cubes = g.cxy * (static_cast<std::size_t>(nz) + 1);
        g.masks.assign(cubes, 0);
        g.status.assign(cubes, 0);
        g.recIndex.assign(cubes, -1);
        fillMasks(g);

        for (int z = 1; z < nz; ++z)
            for (int y = 1; y < ny; ++y)
                for (int x = 1; x < nx; ++x) {
                    const std::size_t cube = cubeIndex(g, x, y, z);
                    const std::uint8_t mask = g.masks[cube];
                    if (mask == 0 || mask == 255)
                        continue;
                    const int odd = (x + y + z) & 1;
                    for (int tet = 0; tet < 5; ++tet) {
                        const int code = tetCode(mask, Tables[odd][tet].spec);
                        if (code == 0 || code == 15 || getStatus(g, cube, tet) != TetUnvisited)
                            continue;
                        enqueue(g, x, y, z, tet);
                        while (!g.queue.empty()) {
                            QueueEntry q = g.queue.front();
                            g.queue.pop_front();
                            processTet(g, q);
                        }
                        storePiece(g);
                    }
                }

        pieceCount = static_cast<int>(g.pieces.size());
        pieces = std::move(g.pieces);
    } catch (const std::bad_alloc &) {
        // Out of memory: no result, and the caller's pieces stay as they were.
    }
}
