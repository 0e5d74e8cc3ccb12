/*
 * Checks the isosurface extraction IsoSurfaceCalc on small synthetic grids. Grid3 holds the
 * sampled values. Surfaces runs the extraction in grid coordinates and checks that each piece's
 * counts agree with its vectors and that strip indices stay inside the piece. Triangles,
 * WeldedTriangles and DirectedEdges turn strips into oriented triangles for ExpectClosedSphere,
 * which demands a closed, consistently oriented surface of Euler characteristic 2. The cases then
 * cover where points and normals lie, the mapping to an output box, separate and open pieces,
 * empty results, rejected grids and non-finite values.
 */
#include "contour/IsoSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// Values are stored with x varying fastest, then y, then z, so (x, y, z) sits at x + nx * (y + ny
// * z). In a 3 x 3 x 3 grid the centre (1, 1, 1) is element 13, the element BadGridsGiveNoPieces
// sets directly.
struct Grid3 {
    int nx, ny, nz;
    std::vector<float> v;
    // Casting the first factor makes the whole product size_t, so the element count is not formed
    // in int.
    Grid3(int nx_, int ny_, int nz_, float fill = 0.0f)
        : nx(nx_), ny(ny_), nz(nz_), v(static_cast<size_t>(nx_) * ny_ * nz_, fill) {}
    // A cube of n points per side, filled with f at integer grid coordinates after the delegated
    // constructor has sized the vector.
    Grid3(int n, const std::function<float(float, float, float)> &f) : Grid3(n, n, n) {
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    at(x, y, z) =
                        f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
    // Callers keep 0 <= x < nx and likewise for y and z; the index is not checked here.
    float &at(int x, int y, int z) { return v[x + nx * (y + ny * z)]; }
};

// Pieces in grid coordinates (origin 0, extent n - 1).
std::vector<IsoSurface> Surfaces(const Grid3 &g, float level, int normals = 1) {
    std::vector<IsoSurface> pieces;
    // Starting from -1 makes the check below fail if the routine leaves count unwritten, since no
    // vector size is negative.
    int count = -1;
    // An origin of 0 and an extent of n - 1 on each axis put grid point i at coordinate i, so
    // cases can compare points directly with the field functions they sampled.
    IsoSurfaceCalc(g.v, g.nx, g.ny, g.nz, 0.0f, 0.0f, 0.0f, static_cast<float>(g.nx - 1),
                   static_cast<float>(g.ny - 1), static_cast<float>(g.nz - 1), level, normals,
                   pieces, count);
    EXPECT_EQ(count, static_cast<int>(pieces.size()));
    for (const IsoSurface &s : pieces) {
        // Normals come one per point, so both vectors must be as long as pointCount.
        EXPECT_EQ(s.pointCount, static_cast<int>(s.points.size()));
        EXPECT_EQ(s.pointCount, static_cast<int>(s.normals.size()));
        EXPECT_EQ(s.stripCount, static_cast<int>(s.strips.size()));
        for (const IsoSurfaceStrip &st : s.strips) {
            EXPECT_EQ(st.count, static_cast<int>(st.indices.size()));
            // A strip needs at least three indices to hold one triangle.
            EXPECT_GE(st.count, 3);
            // Indices refer to the piece's own points, not to a numbering shared between pieces.
            for (int i : st.indices)
                EXPECT_TRUE(i >= 0 && i < s.pointCount);
        }
    }
    return pieces;
}

using Tri = std::array<int, 3>;

// The triangles of all strips, every other one turned back to the orientation of its polygon.
std::vector<Tri> Triangles(const IsoSurface &s) {
    std::vector<Tri> tris;
    for (const IsoSurfaceStrip &st : s.strips)
        for (int k = 0; k + 2 < st.count; ++k) {
            const int *i = &st.indices[k];
            // Consecutive strip triangles alternate in winding, so odd ones swap their first two
            // corners. The strip 0 1 2 3 gives (0, 1, 2) and (2, 1, 3), both turning the same way.
            tris.push_back(k % 2 == 0 ? Tri{i[0], i[1], i[2]} : Tri{i[1], i[0], i[2]});
        }
    return tris;
}

// Directed edge -> number of triangles using it.
std::map<std::pair<int, int>, int> DirectedEdges(const std::vector<Tri> &tris) {
    std::map<std::pair<int, int>, int> edges;
    for (const Tri &t : tris)
        for (int k = 0; k < 3; ++k)
            ++edges[{t[k], t[(k + 1) % 3]}];
    return edges;
}

// Points are handed on only between tetrahedra sharing a face, so a few points on edges shared
// by several tetrahedra come out twice, at exactly the same place: the triangles with every
// vertex replaced by the first one at its position, and the number of distinct positions.
std::vector<Tri> WeldedTriangles(const IsoSurface &s, int *positions) {
    std::map<Vec3, int> first;
    std::vector<int> weld(s.pointCount);
    for (int k = 0; k < s.pointCount; ++k)
        weld[k] = first.emplace(s.points[k], k).first->second;
    *positions = static_cast<int>(first.size());
    std::vector<Tri> tris = Triangles(s);
    for (Tri &t : tris)
        for (int &i : t)
            i = weld[i];
    return tris;
}

// Component-wise a - b.
Vec3 Diff(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3 TriNormal(const IsoSurface &s, const Tri &t) {
    // The edges p1 - p0 and p2 - p1 combined by Vec3Cross, left unnormalised; callers use only the
    // sign of its scalar product with another direction.
    Vec3 n = Diff(s.points[t[1]], s.points[t[0]]);
    Vec3Cross(n, Diff(s.points[t[2]], s.points[t[1]]));
    return n;
}

// A closed surface: every triangle proper and present once, every edge between exactly two
// triangles running it in opposite directions, Euler characteristic 2.
void ExpectClosedSphere(const IsoSurface &s) {
    int positions = 0;
    std::vector<Tri> tris = WeldedTriangles(s, &positions);
    std::set<Tri> unique;
    for (Tri t : tris) {
        // After welding, a triangle with two corners at one position has collapsed to a segment or
        // a point.
        EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
        // Sorting the copy lets the same three vertices count as a duplicate whatever their order
        // or winding.
        std::sort(t.begin(), t.end());
        EXPECT_TRUE(unique.insert(t).second) << "triangle twice";
    }
    auto edges = DirectedEdges(tris);
    for (auto [e, n] : edges) {
        // Each directed edge appearing once, with its reverse present, means every edge joins
        // exactly two triangles that agree in orientation.
        EXPECT_EQ(n, 1);
        EXPECT_EQ(edges.count({e.second, e.first}), 1u) << "open edge " << e.first;
    }
    // Every edge sits in the map in both directions, hence the halving. An octahedron has 8
    // triangles and 24 directed entries, so 12 edges, and 6 positions: 6 - 12 + 8 = 2.
    int f = static_cast<int>(tris.size()), e = static_cast<int>(edges.size()) / 2;
    // Characteristic 2 on a connected closed oriented surface means a sphere; a torus would give
    // 0.
    EXPECT_EQ(positions - e + f, 2);
}

TEST(IsoSurface, SinglePointAboveGivesOneClosedPieceAroundIt) {
    Grid3 g(3, 3, 3);
    // With 1 at the centre, 0 elsewhere and level 0.5, every edge from the centre is crossed at
    // its midpoint.
    g.at(1, 1, 1) = 1.0f;
    std::vector<IsoSurface> pieces;
    int count = 0;
    // Grid (0..2)^3 lands on (-1..1)^3, the point above at the origin.
    IsoSurfaceCalc(g.v, 3, 3, 3, -1.0f, -1.0f, -1.0f, 2.0f, 2.0f, 2.0f, 0.5f, 1, pieces, count);
    // Only the centre lies above the level, so there is exactly one piece.
    ASSERT_EQ(count, 1);
    const IsoSurface &s = pieces[0];
    ExpectClosedSphere(s);
    for (int k = 0; k < s.pointCount; ++k) {
        const Vec3 &p = s.points[k];
        // Halfway along an edge from the centre to a neighbour, axis or diagonal.
        float maxAbs = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
        EXPECT_FLOAT_EQ(maxAbs, 0.5f);
        // A positive scalar product with the position means the normal points away from the
        // centre, from the value above the level towards the values below.
        EXPECT_GT(Vec3Scalar(s.normals[k], p), 0.0f) << "normal points inward";
        // Normals are unit vectors.
        EXPECT_NEAR(Vec3Abs(s.normals[k]), 1.0f, 1e-5f);
    }
}

TEST(IsoSurface, BallIsOneClosedPieceWithOutwardNormalsAndConsistentStrips) {
    // The field r minus the distance from (c, c - 0.4, c + 0.2) is positive inside a ball of
    // radius 4.6. The offsets move the centre off the grid's symmetry, and the ball spans about
    // 2.3 to 12.1 on every axis, inside 0..15, so it closes.
    const float c = 7.3f, r = 4.6f;
    Grid3 g(16, [&](float x, float y, float z) {
        return r - std::sqrt((x - c) * (x - c) + (y - c + 0.4f) * (y - c + 0.4f) +
                             (z - c - 0.2f) * (z - c - 0.2f));
    });
    std::vector<IsoSurface> pieces = Surfaces(g, 0.0f);
    ASSERT_EQ(pieces.size(), 1u);
    const IsoSurface &s = pieces[0];
    ExpectClosedSphere(s);
    const Vec3 centre = {c, c - 0.4f, c + 0.2f};
    for (int k = 0; k < s.pointCount; ++k) {
        Vec3 d = Diff(s.points[k], centre);
        // Interpolated along grid edges and face diagonals of a distance field.
        EXPECT_NEAR(Vec3Abs(d), r, 0.3f);
        Vec3Norm(d);
        // A scalar product above 0.9 keeps each normal within about 26 degrees of the outward
        // radial direction.
        EXPECT_GT(Vec3Scalar(s.normals[k], d), 0.9f);
    }
    // Polygon order and normals agree: every triangle faces outward.
    for (const Tri &t : Triangles(s))
        EXPECT_GT(Vec3Scalar(TriNormal(s, t), Diff(s.points[t[0]], centre)), 0.0f);
    // Strips share the vertices: far fewer indices than three per triangle.
    size_t indices = 0;
    for (const IsoSurfaceStrip &st : s.strips)
        indices += st.indices.size();
    // A strip of n triangles uses n + 2 indices, so the total stays below two per triangle only
    // when strips hold more than two triangles on average.
    EXPECT_LT(indices, 2 * Triangles(s).size());
}

TEST(IsoSurface, PointsLieOnTheLevelOfALinearField) {
    // Linear interpolation is exact here, on cube edges and face diagonals alike. The levels
    // miss the grid values, so no polygon collapses to a point.
    Grid3 g(6, [](float x, float y, float z) { return x + 2.0f * y - 0.5f * z; });
    // Grid values run from -2.5 at (0, 0, 5) to 15 at (5, 5, 0), so each level lies inside that
    // range and its plane crosses the grid.
    for (float level : {1.3f, 4.1f, 7.77f}) {
        SCOPED_TRACE(level);
        std::vector<IsoSurface> pieces = Surfaces(g, level);
        // The level set of a linear field is a single plane, so there is one piece.
        ASSERT_EQ(pieces.size(), 1u);
        const IsoSurface &s = pieces[0];
        // down is the negated gradient (1, 2, -0.5) of the field. Once normalised, a scalar
        // product of 1 requires each normal to be exactly that unit vector.
        Vec3 down = {-1.0f, -2.0f, 0.5f}; // towards the values below
        Vec3Norm(down);
        for (int k = 0; k < s.pointCount; ++k) {
            const Vec3 &p = s.points[k];
            EXPECT_NEAR(p[0] + 2.0f * p[1] - 0.5f * p[2], level, 1e-4f);
            EXPECT_NEAR(Vec3Scalar(s.normals[k], down), 1.0f, 1e-4f);
        }
    }
}

TEST(IsoSurface, LevelOnGridValuesGivesCollapsedPolygonsButNoBadNormals) {
    Grid3 g(6, [](float x, float y, float z) { return x + 2.0f * y - 0.5f * z; });
    // Level 4 equals grid values such as the one at (4, 0, 0), so some polygons shrink to points.
    std::vector<IsoSurface> pieces = Surfaces(g, 4.0f);
    ASSERT_EQ(pieces.size(), 1u);
    for (const Vec3 &n : pieces[0].normals) {
        float len = Vec3Abs(n);
        // A length of zero or one passes; a NaN length fails both comparisons.
        EXPECT_TRUE(len == 0.0f || std::fabs(len - 1.0f) < 1e-5f) << len;
    }
}

TEST(IsoSurface, OutputCoordinatesFollowOriginAndExtent) {
    Grid3 g(5, 3, 4);
    g.at(2, 1, 1) = 1.0f;
    g.at(2, 1, 2) = 1.0f;
    std::vector<IsoSurface> pieces;
    int count = 0;
    // Each output coordinate is origin + grid index * extent / (n - 1). The steps are 8 / 4 = 2 in
    // x, 4 / 2 = 2 in y and -6 / 3 = -2 in z, so the negative extent reverses the z axis.
    IsoSurfaceCalc(g.v, 5, 3, 4, 10.0f, -2.0f, 1.0f, 8.0f, 4.0f, -6.0f, 0.5f, 1, pieces, count);
    ASSERT_EQ(count, 1);
    // Grid x = 2 +- 0.5, y = 1 +- 0.5, z in 0.5 .. 2.5.
    for (const Vec3 &p : pieces[0].points) {
        // Grid x 1.5..2.5 becomes 13..15.
        EXPECT_TRUE(p[0] >= 10.0f + 1.5f * 2.0f - 1e-5f && p[0] <= 10.0f + 2.5f * 2.0f + 1e-5f);
        // Grid y 0.5..1.5 becomes -1..1.
        EXPECT_TRUE(p[1] >= -2.0f + 0.5f * 2.0f - 1e-5f && p[1] <= -2.0f + 1.5f * 2.0f + 1e-5f);
        // Grid z 0.5..2.5 becomes 0 down to -4, the order reversed by the negative step.
        EXPECT_TRUE(p[2] <= 1.0f - 0.5f * 2.0f + 1e-5f && p[2] >= 1.0f - 2.5f * 2.0f - 1e-5f);
    }
}

TEST(IsoSurface, SeparateBlobsGiveSeparatePiecesNumberedFromZero) {
    Grid3 g(12, 8, 8);
    for (int z = 2; z <= 4; ++z)
        for (int y = 2; y <= 5; ++y) {
            g.at(2, y, z) = 1.0f;
            g.at(3, y, z) = 1.0f;
        }
    // The block covers x 2..3, y 2..5 and z 2..4. This single point lies at (8, 4, 5), several
    // cells away, so the two surfaces at level 0.5 cannot touch.
    g.at(8, 4, 5) = 2.0f;
    std::vector<IsoSurface> pieces = Surfaces(g, 0.5f);
    ASSERT_EQ(pieces.size(), 2u);
    for (const IsoSurface &s : pieces) {
        ExpectClosedSphere(s);
        std::set<int> used;
        for (const IsoSurfaceStrip &st : s.strips)
            used.insert(st.indices.begin(), st.indices.end());
        // Every point is used by some strip. Since Surfaces already checked the range, a smallest
        // index of 0 shows each piece numbers its points from zero.
        EXPECT_EQ(used.size(), static_cast<size_t>(s.pointCount));
        EXPECT_EQ(*used.begin(), 0);
    }
    // Found in scan order, z outermost: the block reaches lower z first.
    EXPECT_LT(pieces[0].points[0][0], 5.0f);
    EXPECT_GT(pieces[1].points[0][0], 6.0f);
}

TEST(IsoSurface, BlockTouchingAFaceIsOpenThere) {
    Grid3 g(6, 6, 6);
    // The block starts at z = 0, the grid's lower face, where there are no values below it to
    // close the surface.
    for (int z = 0; z <= 2; ++z)
        for (int y = 2; y <= 3; ++y)
            for (int x = 1; x <= 3; ++x)
                g.at(x, y, z) = 1.0f;
    std::vector<IsoSurface> pieces = Surfaces(g, 0.5f);
    ASSERT_EQ(pieces.size(), 1u);
    const IsoSurface &s = pieces[0];
    int positions = 0;
    auto edges = DirectedEdges(WeldedTriangles(s, &positions));
    int open = 0;
    for (auto [e, n] : edges) {
        // Even on an open piece, no two triangles run an edge the same way.
        EXPECT_EQ(n, 1);
        // An edge without its reverse borders a single triangle; every such edge must lie on the
        // face z = 0.
        if (edges.count({e.second, e.first}) == 0) {
            ++open;
            EXPECT_EQ(s.points[e.first][2], 0.0f);
            EXPECT_EQ(s.points[e.second][2], 0.0f);
        }
    }
    // At least one open edge shows that the surface is left open along that face.
    EXPECT_GT(open, 0);
}

TEST(IsoSurface, NoSurfaceWhenAllOrNothingIsAbove) {
    // x * y + z on a 5-point grid ranges from 0 to 20.
    Grid3 g(5, [](float x, float y, float z) { return x * y + z; });
    struct Case {
        const char *name;
        float level;
    };
    // With the level equal to the maximum 20, nothing lies strictly above it; below the minimum,
    // everything does. Neither gives a crossing.
    const Case cases[] = {{"max equals level", 20.0f},
                          {"above max", 100.0f},
                          {"below min", -0.5f},
                          {"NaN level", std::numeric_limits<float>::quiet_NaN()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Surfaces(g, c.level).empty());
    }
}

TEST(IsoSurface, WithoutNormalsTheyAreZero) {
    Grid3 g(4, 4, 4);
    g.at(1, 2, 1) = 1.0f;
    // Computed with and without normals so that the positions can be compared.
    std::vector<IsoSurface> with = Surfaces(g, 0.5f, 1), without = Surfaces(g, 0.5f, 0);
    ASSERT_EQ(with.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(with[0].points, without[0].points);
    for (const Vec3 &n : without[0].normals)
        EXPECT_EQ(n, (Vec3{0.0f, 0.0f, 0.0f}));
}

TEST(IsoSurface, BadGridsGiveNoPieces) {
    struct Case {
        const char *name;
        int nx, ny, nz;
        size_t values;
    };
    // Each case has no cells along some axis, a non-positive size, fewer values than nx * ny * nz,
    // or sizes whose product, 2^90, is far beyond int.
    const std::vector<Case> cases = {
        {"one point", 1, 1, 1, 1},  {"flat", 4, 4, 1, 16},
        {"thin", 1, 4, 4, 16},      {"zero", 3, 0, 3, 0},
        {"negative", 3, 3, -2, 18}, {"too few values", 3, 3, 3, 26},
        {"no values", 2, 2, 2, 0},  {"huge", 1 << 30, 1 << 30, 1 << 30, 27},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v(c.values, 0.0f);
        // Index 13 is the centre of a 3 x 3 x 3 grid. Where the vector is long enough a value
        // above the level exists, so an empty result comes from rejecting the grid, not from a
        // uniform field.
        if (v.size() > 13)
            v[13] = 1.0f;
        // The output starts with two pieces and a count of 2, so the routine itself must clear the
        // vector and zero the count.
        std::vector<IsoSurface> pieces(2);
        int count = 2;
        IsoSurfaceCalc(v, c.nx, c.ny, c.nz, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1, pieces,
                       count);
        EXPECT_TRUE(pieces.empty());
        EXPECT_EQ(count, 0);
    }
}

TEST(IsoSurface, NaNAndInfiniteValuesGiveFinitePointsAndNormals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every value is NaN except 1 at (2, 2, 2), infinity beside it at (2, 3, 2) and negative
    // infinity at (1, 1, 1). Interpolating towards these values must still give finite coordinates
    // and normals.
    Grid3 g(5, 5, 5, nan);
    g.at(2, 2, 2) = 1.0f;
    g.at(2, 3, 2) = inf;
    g.at(1, 1, 1) = -inf;
    std::vector<IsoSurface> pieces = Surfaces(g, 0.5f);
    ASSERT_EQ(pieces.size(), 1u);
    ExpectClosedSphere(pieces[0]);
    for (int k = 0; k < pieces[0].pointCount; ++k)
        for (int d = 0; d < 3; ++d) {
            EXPECT_TRUE(std::isfinite(pieces[0].points[k][d]));
            EXPECT_TRUE(std::isfinite(pieces[0].normals[k][d]));
        }
}

} // namespace
