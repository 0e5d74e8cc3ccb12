/*
 * Tests of the library's software defaults. SetUp registers three recording devices and selects
 * Rec2 with the eye at (0, 0, 10): Rec2 is a 2D recorder, Rec3 a 3D recorder whose mesh, strip and
 * polygon hooks log world coordinates, and Plain a 2D recorder without text hooks. Each test draws
 * through the public Sg calls and reads back the logged device calls through ops. It compares
 * points, colours and counts with values worked out from that view. At z = 0 one world unit is 0.2
 * screen units; orthogonally that holds at every depth, while perspective scales by 2 / (10 - z).
 */
#include "sg/SgDef.h"

#include "RecDev.h"
#include "sg/Sg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Error codes and routine names passed to the handler that MatrixStack installs; SetUp empties it.
std::vector<std::pair<int, std::string>> Errors;
void keepError(int code, const char *text) { Errors.push_back({code, text}); }

// Normal of triangle a, b, c as (b - a) x (c - a); it points towards a viewer who sees the three
// points counter-clockwise.
SgPoint3 crossOf(const SgPoint3 &a, const SgPoint3 &b, const SgPoint3 &c) {
    SgPoint3 u = {b.x - a.x, b.y - a.y, b.z - a.z}, v = {c.x - a.x, c.y - a.y, c.z - a.z};
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

float dotOf(const SgPoint3 &a, const SgPoint3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Signed area of a 2D outline: positive counter-clockwise.
float area2D(const std::vector<SgPoint3> &p) {
    // Shoelace sum over the edges, wrapping to the first point: the square (-1, -1), (1, -1), (1,
    // 1), (-1, 1) gives 8 / 2 = 4.
    float a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const SgPoint3 &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

// Meshes and strips logged in world coordinates, so the placement by the matrices shows.
void worldTriMesh(const SgPoint3 *p, const SgPoint3 *, int n) {
    // Each vertex goes through the modelling matrix, so tests can check the centres, radii and
    // axes of spheres and cones in world units.
    std::vector<SgPoint3> w(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        SgMapModelPoint(&w[i], p + i);
    record("TriMesh", w);
}

// Row a then row b, both mapped, in the same layout rec::strip logs.
void worldStrip(const SgPoint3 *a, const SgPoint3 *b, const SgPoint3 *, const SgPoint3 *, int n) {
    std::vector<SgPoint3> w(static_cast<size_t>(2 * n));
    for (int i = 0; i < n; i++) {
        SgMapModelPoint(&w[i], a + i);
        SgMapModelPoint(&w[n + i], b + i);
    }
    record("Strip", w);
}

// The normal is mapped as a direction with SgMapModelVect and stored in args, as rec::polygon3D
// does.
void worldPolygon(const SgPoint3 *p, int n, const SgPoint3 *nrm) {
    std::vector<SgPoint3> w(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        SgMapModelPoint(&w[i], p + i);
    record("Polygon", w);
    SgPoint3 wn;
    SgMapModelVect(&wn, nrm);
    Log().back().args = {wn.x, wn.y, wn.z};
}

// Eye at (0, 0, 10) looking at the origin, half the view height 5 at the origin, slab 1 to 20.
class SgDefTest : public ::testing::Test {
  protected:
    // SgReset runs before the devices are registered again. The devices are fixture members whose
    // addresses SgAddDevice receives, so they live as long as the test.
    void SetUp() override {
        SgReset();
        Log().clear();
        Errors.clear();
        dev2 = makeRec2D();
        dev3 = makeRec3D();
        // Rec3 keeps markers, lines and polylines in the coordinates it is given, but logs meshes,
        // strips and polygons after the modelling matrix.
        dev3.drawTriMesh = worldTriMesh;
        dev3.drawStrip = worldStrip;
        dev3.drawPolygon = worldPolygon;
        plain = makeRec2D();
        // Without text hooks, text reaches Plain as stroked polylines (see TextBecomesLines).
        plain.drawText2D = nullptr;
        plain.drawAnnot2D = nullptr;
        plain.setFontSize2D = nullptr;
        ASSERT_EQ(SgAddDevice("Rec2", &dev2), 0);
        ASSERT_EQ(SgAddDevice("Rec3", &dev3), 0);
        ASSERT_EQ(SgAddDevice("Plain", &plain), 0);
        use("Rec2", 0);
    }
    void TearDown() override { SgReset(); }

    // Selects, initialises and sets the standard view; the log is cleared last, so the Init record
    // and anything logged during view setup are not counted.
    void use(const char *name, int projection) {
        ASSERT_EQ(SgSetDevice(name), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        lookAlongZ(projection);
        Log().clear();
    }

    SgDev dev2, dev3, plain;
};

TEST_F(SgDefTest, OrthogonalAndPerspectiveProjection) {
    struct Case {
        int projection;
        SgPoint3 p;
        float x, y, depth;
    };
    // Depth maps the eye distance d = 10 - z from [1, 20] onto [-1, 1]. Orthogonally this is
    // linear, (2d - 21) / 19, so z = 0 gives -1/19. In perspective it is c + f / d, which is -1 at
    // d = 1 and 1 at d = 20. Perspective x and y scale by 2 / d, so (1, 2, 5) lands at (0.4, 0.8).
    const float c = 21.0f / 19.0f, f = -40.0f / 19.0f;
    const Case cases[] = {
        {0, {1, 2, 0}, 0.2f, 0.4f, -1.0f / 19.0f},
        {0, {1, 2, 5}, 0.2f, 0.4f, -11.0f / 19.0f},
        {0, {-5, 0, -5}, -1.0f, 0.0f, 9.0f / 19.0f},
        {1, {1, 2, 0}, 0.2f, 0.4f, c + f / 10},
        {1, {1, 2, 5}, 0.4f, 0.8f, c + f / 5},
        {1, {-5, 0, -5}, -2.0f / 3.0f, 0.0f, c + f / 15},
    };
    for (const Case &k : cases) {
        use("Rec2", k.projection);
        SgDrawLine(&k.p, &k.p);
        auto lines = ops("Line2D");
        ASSERT_EQ(lines.size(), 1u);
        // A point drawn as a zero-length line shows its screen position.
        EXPECT_NEAR(lines[0].pts[0].x, k.x, 1e-5) << k.projection << " " << k.p.z;
        EXPECT_NEAR(lines[0].pts[0].y, k.y, 1e-5) << k.projection << " " << k.p.z;
        SgPoint3 q;
        EXPECT_EQ(SgMapPoint(&q, &k.p), 1);
        EXPECT_NEAR(q.z, k.depth, 1e-5);
    }
}

TEST_F(SgDefTest, LinesAreClippedToTheSlab) {
    struct Case {
        const char *what;
        int projection;
        SgPoint3 p1, p2;
        std::vector<SgPoint3> drawn; // x, y of the two ends
    };
    // In perspective, the end (2, 0, 9.5) is cut at the near plane z = 9, where the scale is 2 /
    // 1, so x = 4. Orthogonally, (0, 5, 9.5) is cut at y = 5 · 9 / 9.5 and scaled by 0.2. The end
    // (1, 0, -20) is cut at z = -10 with x still 1, so both ends land at 0.2.
    const Case cases[] = {
        {"perspective, one end before the near plane",
         1,
         {2, 0, 0},
         {2, 0, 9.5f},
         {{0.4f, 0, 0}, {4.0f, 0, 0}}},
        {"orthogonal, one end before the near plane",
         0,
         {0, 0, 0},
         {0, 5, 9.5f},
         {{0, 0, 0}, {0, 5 * 9 / 9.5f / 5, 0}}},
        {"orthogonal, one end beyond the far plane",
         0,
         {1, 0, 0},
         {1, 0, -20},
         {{0.2f, 0, 0}, {0.2f, 0, 0}}},
        {"both before the near plane", 1, {0, 0, 9.5f}, {1, 0, 9.8f}, {}},
        {"both beyond the far plane", 0, {0, 0, -15}, {1, 0, -12}, {}},
        {"inside", 0, {0, 0, 0}, {5, 5, 0}, {{0, 0, 0}, {1, 1, 0}}},
    };
    for (const Case &c : cases) {
        use("Rec2", c.projection);
        SgDrawLine(&c.p1, &c.p2);
        auto lines = ops("Line2D");
        // Lines wholly outside the slab must produce no device call at all.
        if (c.drawn.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        for (int i = 0; i < 2; i++) {
            EXPECT_NEAR(lines[0].pts[i].x, c.drawn[i].x, 1e-4) << c.what;
            EXPECT_NEAR(lines[0].pts[i].y, c.drawn[i].y, 1e-4) << c.what;
        }
    }
}

TEST_F(SgDefTest, PolylinesLeavingTheSlabBreakIntoPieces) {
    // In front, behind the far plane, in front again: two pieces and no line along the plane.
    const SgPoint3 pts[4] = {{-1, 0, 0}, {0, 0, -30}, {1, 0, 0}, {2, 0, 0}};
    // The first piece runs from x = -1 to where z reaches -10, a third of the way to (0, 0, -30),
    // at x = -2/3, which is -2/15 on screen. The second piece starts where the way back crosses z
    // = -10 and keeps both remaining points.
    SgDrawPolyline(pts, 4);
    auto runs = ops("Polyline2D");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].pts.size(), 2u);
    EXPECT_EQ(runs[1].pts.size(), 3u);
    EXPECT_NEAR(runs[0].pts[0].x, -0.2f, 1e-5);
    EXPECT_NEAR(runs[0].pts[1].x, -2.0f / 15.0f, 1e-4); // at the far plane, z = -10
    EXPECT_NEAR(runs[1].pts[2].x, 0.4f, 1e-5);
}

TEST_F(SgDefTest, PolygonsAreClippedAtTheFarPlane) {
    const SgPoint3 beyond[4] = {{-1, -1, -15}, {1, -1, -15}, {1, 1, -15}, {-1, 1, -15}};
    // A polygon wholly beyond z = -10 produces nothing.
    SgDrawPolygon(beyond, 4, nullptr);
    EXPECT_TRUE(ops("Polygon2D").empty());

    // The side edges go from z = 0 to z = -20 and cross the far plane half way, at y = 0, so only
    // the lower half remains, scaled by 0.2.
    const SgPoint3 crossing[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, -20}, {-1, 1, -20}};
    SgDrawPolygon(crossing, 4, nullptr);
    auto polys = ops("Polygon2D");
    ASSERT_EQ(polys.size(), 1u);
    const std::vector<SgPoint3> expected = {
        {-0.2f, -0.2f, 0}, {0.2f, -0.2f, 0}, {0.2f, 0, 0}, {-0.2f, 0, 0}};
    ASSERT_EQ(polys[0].pts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_NEAR(polys[0].pts[i].x, expected[i].x, 1e-5) << i;
        EXPECT_NEAR(polys[0].pts[i].y, expected[i].y, 1e-5) << i;
    }
}

TEST_F(SgDefTest, PolygonsAreClippedAtTheNearPlane) {
    // The near plane is at z = 9; the polygon rises from z = 0 to z = 9.5, past it.
    const SgPoint3 between[4] = {{-1, -1, 9.5f}, {1, -1, 9.5f}, {1, 1, 9.5f}, {-1, 1, 9.5f}};
    const SgPoint3 crossing[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 9.5f}, {-1, 1, 9.5f}};
    // Along the edges from y = -1 at z = 0 to y = 1 at z = 9.5, z reaches 9 at t = 9 / 9.5.
    const float yCut = -1.0f + 2.0f * 9.0f / 9.5f;
    struct Case {
        int projection;
        float scale0, scale9; // screen units per world unit at z = 0 and at z = 9
    };
    // Perspective scales by 2 / (10 - z): 0.2 at z = 0 and 2 at z = 9; orthogonally the scale is
    // 0.2 everywhere.
    for (const Case &c : {Case{0, 0.2f, 0.2f}, Case{1, 0.2f, 2.0f}}) {
        SCOPED_TRACE(c.projection);
        use("Rec2", c.projection);
        // This polygon lies wholly between the near plane and the eye, so nothing is drawn.
        SgDrawPolygon(between, 4, nullptr);
        EXPECT_TRUE(ops("Polygon2D").empty());
        SgDrawPolygon(crossing, 4, nullptr);
        auto polys = ops("Polygon2D");
        ASSERT_EQ(polys.size(), 1u);
        const std::vector<SgPoint3> expected = {{-c.scale0, -c.scale0, 0},
                                                {c.scale0, -c.scale0, 0},
                                                {c.scale9, yCut * c.scale9, 0},
                                                {-c.scale9, yCut * c.scale9, 0}};
        ASSERT_EQ(polys[0].pts.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_NEAR(polys[0].pts[i].x, expected[i].x, 1e-4) << i;
            EXPECT_NEAR(polys[0].pts[i].y, expected[i].y, 1e-4) << i;
        }
    }
}

// A unit cube at the origin, faces wound outwards, seen along z: the front face is the square
// that remains with back faces eliminated; its edges show the front square and, in
// perspective, the smaller back square.
TEST_F(SgDefTest, UnitCubeSeenAlongZ) {
    const float h = 0.5f;
    const std::vector<std::vector<SgPoint3>> faces = {
        {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}},     // front, towards the eye
        {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}}, // back
        {{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}},     // right
        {{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}, // left
        {{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}},     // top
        {{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}, // bottom
    };
    struct Case {
        int projection;
        float front, back; // half sides on the screen
    };
    // Orthogonally both squares have half side 0.5 · 0.2. In perspective the front at z = 0.5
    // scales by 2 / 9.5 and the back at z = -0.5 by 2 / 10.5.
    const Case cases[] = {{0, 0.1f, 0.1f}, {1, 1.0f / 9.5f, 1.0f / 10.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.projection);
        use("Rec2", c.projection);
        // Feature 3 drops back faces, as BackFacesAreDropped checks.
        SgSetFeature(3, 1);
        for (const auto &f : faces)
            SgDrawPolygon(f.data(), 4, nullptr);
        // Orthogonally the four side faces are seen edge-on with zero area. They are ignored
        // whether or not they reach the device, so exactly one face must remain in both
        // projections.
        std::vector<Rec> seen;
        for (const Rec &r : ops("Polygon2D"))
            if (std::fabs(area2D(r.pts)) > 1e-6f)
                seen.push_back(r);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NEAR(area2D(seen[0].pts), 4 * c.front * c.front, 1e-5);
        for (const SgPoint3 &p : seen[0].pts) {
            EXPECT_NEAR(std::fabs(p.x), c.front, 1e-5);
            EXPECT_NEAR(std::fabs(p.y), c.front, 1e-5);
        }

        Log().clear();
        for (const auto &f : faces)
            for (size_t i = 0; i < 4; i++)
                SgDrawLine(&f[i], &f[(i + 1) % 4]);
        auto lines = ops("Line2D");
        ASSERT_EQ(lines.size(), 24u); // every edge once from each of its two faces
        for (const Rec &r : lines)
            for (const SgPoint3 &p : r.pts) {
                // Every end lies on the front or the back square; its screen half side is the
                // larger of |x| and |y|.
                const float half = std::fmax(std::fabs(p.x), std::fabs(p.y));
                EXPECT_TRUE(std::fabs(half - c.front) < 1e-5f || std::fabs(half - c.back) < 1e-5f)
                    << p.x << " " << p.y;
            }
    }
}

TEST_F(SgDefTest, BackFacesAreDropped) {
    const std::vector<SgPoint3> ccw = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const std::vector<SgPoint3> cw(ccw.rbegin(), ccw.rend());
    // Right of the axis, turned towards it and slightly away from the viewer: the perspective
    // eye sees its front, the orthogonal view its back.
    const std::vector<SgPoint3> side = {{3, -1, 0}, {2.5f, -1, 5}, {2.5f, 1, 5}, {3, 1, 0}};
    struct Case {
        const char *what;
        int projection, feature3;
        const std::vector<SgPoint3> *poly;
        bool drawn;
    };
    // For side, the winding normal is (-10, 0, -1). Orthogonally its dot with (0, 0, 1) is -1, a
    // back face. From (3, -1, 0) the vector to the eye is (-3, 1, 10), and its dot with the normal
    // is 30 - 10 = 20, a front face.
    const Case cases[] = {
        {"orthogonal front", 0, 1, &ccw, true},         {"orthogonal back", 0, 1, &cw, false},
        {"perspective front", 1, 1, &ccw, true},        {"perspective back", 1, 1, &cw, false},
        {"back kept without feature", 0, 0, &cw, true}, {"side in perspective", 1, 1, &side, true},
        {"side orthogonal", 0, 1, &side, false},
    };
    for (const Case &c : cases) {
        use("Rec2", c.projection);
        // With feature 3 at 0, back faces are drawn as well.
        SgSetFeature(3, c.feature3);
        SgDrawPolygon(c.poly->data(), static_cast<int>(c.poly->size()), nullptr);
        EXPECT_EQ(ops("Polygon2D").size(), c.drawn ? 1u : 0u) << c.what;
    }
}

TEST_F(SgDefTest, LightingOfKnownNormals) {
    const SgPoint3 ccw[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const SgPoint3 cw[4] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    struct Case {
        const char *what;
        const SgPoint3 *poly;
        SgPoint3 normal;
        float specular;
        int light, twoSided;
        SgColor3 expected;
    };
    // Light at the eye: each corner of the square lies sqrt(102) from (0, 0, 10) and 10 above its
    // plane, so a light direction taken from a corner gives a diffuse cosine of 10 / sqrt(102).
    const float pl = 0.2f + 0.8f * 10.0f / std::sqrt(102.0f);
    // Colour (1, 0.5, 0), ambient 0.2, diffuse 0.8, exponent 2. Tilted gives 0.2 + 0.8 · 0.8 =
    // 0.84. Specular adds 0.5 · (R · V)^2 to every channel, where R = (0, 0.96, 0.28) is the light
    // reflected about the normal and V = (0, 0, 1), which gives 0.0392. Facing head-on it adds
    // 0.5, and red is clamped at 1. A normal of length 2 gives the same result as length 1.
    const Case cases[] = {
        {"facing the light", ccw, {0, 0, 1}, 0, 2, 0, {1, 0.5f, 0}},
        {"tilted", ccw, {0, 0.6f, 0.8f}, 0, 2, 0, {0.84f, 0.42f, 0}},
        {"unnormalized", ccw, {0, 0, 2}, 0, 2, 0, {1, 0.5f, 0}},
        {"away: ambient only", ccw, {0, 0, -1}, 0, 2, 0, {0.2f, 0.1f, 0}},
        {"specular, clamped", ccw, {0, 0, 1}, 0.5f, 2, 0, {1, 1, 0.5f}},
        {"specular, tilted", ccw, {0, 0.6f, 0.8f}, 0.5f, 2, 0, {0.8792f, 0.4592f, 0.0392f}},
        {"point light at the eye", ccw, {0, 0, 1}, 0, 1, 0, {pl, pl / 2, 0}},
        {"back face, one-sided", cw, {0, 0, -1}, 0, 2, 0, {0.2f, 0.1f, 0}},
        {"back face, two-sided", cw, {0, 0, -1}, 0, 2, 1, {1, 0.5f, 0}},
    };
    for (const Case &c : cases) {
        use("Rec2", 0);
        // Feature 4 turns lighting on and feature 5 two-sided lighting. Light 1 is placed at the
        // eye; light 2 gets (0, 0, 1), which the expected numbers treat as the light's direction.
        SgSetFeature(4, 1);
        SgSetFeature(5, c.twoSided);
        SgSetMatProp(0, 0.2f);
        SgSetMatProp(1, 0.8f);
        SgSetMatProp(2, c.specular);
        SgSetMatProp(3, 2.0f);
        SgSetLight(c.light);
        SgPoint3 lightPos = c.light == 1 ? SgPoint3{0, 0, 10} : SgPoint3{0, 0, 1};
        SgSetLightPosition(&lightPos);
        SgSetColor(1, 0.5f, 0);
        SgDrawPolygon(c.poly, 4, &c.normal);
        auto polys = ops("Polygon2D");
        ASSERT_EQ(polys.size(), 1u) << c.what;
        EXPECT_NEAR(polys[0].col.r, c.expected.r, 1e-5) << c.what;
        EXPECT_NEAR(polys[0].col.g, c.expected.g, 1e-5) << c.what;
        EXPECT_NEAR(polys[0].col.b, c.expected.b, 1e-5) << c.what;
        float r, g, b;
        SgGetColor(&r, &g, &b);
        // The lit colour only goes to the device; the drawing colour returns to the one set.
        EXPECT_EQ(g, 0.5f) << "drawing colour restored: " << c.what;
    }
}

TEST_F(SgDefTest, FogOfLines) {
    struct Case {
        const char *what;
        int feature4, mode;
        float density, start, end;
        SgColor3 expected;
    };
    const float e = std::exp(-1.0f);
    const Case cases[] = {
        {"linear, half way", 1, 3, 0, 5, 15, {0.5f, 0, 0.5f}},
        {"linear, before the start", 1, 3, 0, 12, 20, {1, 0, 0}},
        {"linear, beyond the end", 1, 3, 0, 0, 8, {0, 0, 1}},
        {"linear, empty range", 1, 3, 0, 5, 5, {0, 0, 1}},
        {"exp", 1, 1, 0.1f, 0, 0, {e, 0, 1 - e}},
        {"exp2", 1, 2, 0.1f, 0, 0, {e, 0, 1 - e}},
        {"off", 1, 0, 0.1f, 5, 15, {1, 0, 0}},
        {"without shading", 0, 3, 0, 5, 15, {1, 0, 0}},
    };
    // The line lies 10 from the eye. Linear fog with start 5 and end 15 keeps (15 - 10) / (15 - 5)
    // = 0.5 of the red and mixes in 0.5 of the blue background. Exp gives e^-(0.1 · 10) and exp2
    // gives e^-(0.1 · 10)^2, both e^-1. With start equal to end only background remains, since 10
    // is past the end.
    const SgPoint3 p1 = {0, 0, 0}, p2 = {1, 0, 0};
    for (const Case &c : cases) {
        use("Rec2", 0);
        SgSetBackgroundColor(0, 0, 1);
        SgSetColor(1, 0, 0);
        // With feature 4 at 0 the line is not fogged.
        SgSetFeature(4, c.feature4);
        SgSetFogPar(0, c.density);
        SgSetFogPar(1, c.start);
        SgSetFogPar(2, c.end);
        SgSetFogMode(c.mode);
        SgDrawLine(&p1, &p2);
        auto lines = ops("Line2D");
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NEAR(lines[0].col.r, c.expected.r, 1e-5) << c.what;
        EXPECT_NEAR(lines[0].col.b, c.expected.b, 1e-5) << c.what;
    }
}

TEST_F(SgDefTest, CirclesFollowPrecisionAndSize) {
    struct Case {
        int precision;
        float radius;
        size_t points;
    };
    // In this table, precision 3 at radius 1 gives 32 segments. The count halves for each halving
    // of the radius below 1 (0.6 gives 16, 0.3 gives 8) and does not grow at radius 2. The cases
    // bottom out at 4 and reach 128 at precision 9. Each polyline repeats its first point, hence
    // one more point than segments.
    const Case cases[] = {{3, 1.0f, 33}, {3, 0.3f, 9}, {3, 0.6f, 17}, {3, 2.0f, 33},
                          {3, 0.1f, 5},  {0, 5.0f, 5}, {-2, 1.0f, 5}, {9, 1.0f, 129}};
    const SgPoint3 centre = {1, 0, 0}, normal = {0, 0, 1};
    for (const Case &c : cases) {
        Log().clear();
        SgSetPrecision(c.precision);
        SgDrawCircle(&centre, c.radius, &normal);
        auto lines = ops("Polyline2D");
        ASSERT_EQ(lines.size(), 1u);
        const std::vector<SgPoint3> &p = lines[0].pts;
        ASSERT_EQ(p.size(), c.points) << c.precision << " " << c.radius;
        EXPECT_EQ(p.front().x, p.back().x);
        EXPECT_EQ(p.front().y, p.back().y);
        // The centre (1, 0, 0) lands at (0.2, 0), and the radius is scaled by 0.2.
        for (const SgPoint3 &q : p)
            EXPECT_NEAR(std::hypot(q.x - 0.2f, q.y), c.radius / 5, 1e-5);
    }
    Log().clear();
    SgSetPrecision(3);
    SgDrawDisc(&centre, 1.0f, &normal);
    auto discs = ops("Polygon2D");
    ASSERT_EQ(discs.size(), 1u);
    // The disc outline does not repeat its first point: 32 points, wound counter-clockwise.
    EXPECT_EQ(discs[0].pts.size(), 32u);
    EXPECT_GT(area2D(discs[0].pts), 0);

    Log().clear();
    SgPoint2 c2 = {0.5f, 0.5f};
    SgDrawCircle2D(&c2, 0.25f);
    SgDrawMarkers2D(&c2, 1);
    ASSERT_EQ(ops("Polyline2D").size(), 1u);
    EXPECT_EQ(ops("Polyline2D")[0].pts.size(), 33u);
    auto markers = ops("Polygon2D"); // a marker is a tiny disc
    ASSERT_EQ(markers.size(), 1u);
    // The marker is a disc whose first point lies 0.001 to the right of its centre.
    EXPECT_NEAR(markers[0].pts[0].x, 0.501f, 1e-6);
}

TEST_F(SgDefTest, CirclesTurnOntoTheirNormal) {
    use("Rec3", 0);
    SgSetPrecision(2);
    const SgPoint3 centre = {1, 2, 3};
    // Each point must lie at distance 1 from the centre, in the plane through it perpendicular to
    // n; this includes the unnormalised (1, 1, 1).
    for (SgPoint3 n : {SgPoint3{1, 0, 0}, SgPoint3{0, 0, -1}, SgPoint3{1, 1, 1}}) {
        Log().clear();
        SgDrawCircle(&centre, 1.0f, &n);
        auto lines = ops("Polyline");
        ASSERT_EQ(lines.size(), 1u);
        float len = std::sqrt(dotOf(n, n));
        for (const SgPoint3 &p : lines[0].pts) {
            SgPoint3 d = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
            EXPECT_NEAR(dotOf(d, n) / len, 0, 1e-5);
            EXPECT_NEAR(std::sqrt(dotOf(d, d)), 1.0f, 1e-5);
        }
    }
}

TEST_F(SgDefTest, SpheresAreClosedAndWoundOutwards) {
    use("Rec3", 0);
    struct Case {
        int precision;
        float radius;
        std::vector<size_t> stripSizes; // per octant
    };
    // Radius 0.25 lowers precision 3 by two, to 1, giving two strips of 3 and 5 points per octant.
    // At precision p each octant has k = 2^p strips of 3, 5, 7, ... points, which hold 1 + 3 + ...
    // = k² triangles.
    const Case cases[] = {{3, 0.25f, {3, 5}}, {3, 1.0f, {3, 5, 7, 9, 11, 13, 15, 17}}, {0, 1, {3}}};
    const SgPoint3 centre = {1, 2, 3};
    for (const Case &c : cases) {
        Log().clear();
        SgSetPrecision(c.precision);
        SgDrawSphere(&centre, c.radius);
        auto meshes = ops("TriMesh");
        ASSERT_EQ(meshes.size(), 8 * c.stripSizes.size()) << c.radius;
        int triangles = 0;
        for (size_t m = 0; m < meshes.size(); m++) {
            const std::vector<SgPoint3> &v = meshes[m].pts;
            EXPECT_EQ(v.size(), c.stripSizes[m % c.stripSizes.size()]);
            for (const SgPoint3 &p : v) {
                SgPoint3 d = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
                EXPECT_NEAR(std::sqrt(dotOf(d, d)), c.radius, 1e-5);
            }
            // Strips alternate winding, so odd triangles swap their first two points before the
            // normal is taken; the normal must point away from the centre.
            for (size_t t = 0; t + 2 < v.size(); t++, triangles++) {
                SgPoint3 n = t % 2 == 0 ? crossOf(v[t], v[t + 1], v[t + 2])
                                        : crossOf(v[t + 1], v[t], v[t + 2]);
                SgPoint3 mid = {(v[t].x + v[t + 1].x + v[t + 2].x) / 3 - centre.x,
                                (v[t].y + v[t + 1].y + v[t + 2].y) / 3 - centre.y,
                                (v[t].z + v[t + 1].z + v[t + 2].z) / 3 - centre.z};
                EXPECT_GT(dotOf(n, mid), 0) << "inward triangle in strip " << m;
            }
        }
        int k = static_cast<int>(c.stripSizes.size());
        EXPECT_EQ(triangles, 8 * k * k);
    }
    // The matrix stack is left as it was.
    EXPECT_EQ(SgDefGetMatrixLevel(), 0);
}

TEST_F(SgDefTest, SpheresOnA2DDevice) {
    SgSetPrecision(3);
    const SgPoint3 centre = {0, 0, 0};
    // On Rec2, precision 3 at radius 0.25 drops to 1: 8 octants of 4 triangles each.
    SgDrawSphere(&centre, 0.25f);
    EXPECT_EQ(ops("Polygon2D").size(), 32u);
    for (const Rec &r : ops("Polygon2D"))
        EXPECT_EQ(r.pts.size(), 3u);
    Log().clear();
    SgSetFeature(3, 1);
    SgDrawSphere(&centre, 0.25f);
    EXPECT_EQ(ops("Polygon2D").size(), 16u); // the far half faces away
    Log().clear();
    // With feature 2 set, the sphere comes as one disc of 32 points, the first at x = 1 · 0.2.
    SgSetFeature(2, 1);
    SgDrawSphere(&centre, 1.0f);
    auto discs = ops("Polygon2D");
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_EQ(discs[0].pts.size(), 32u);
    EXPECT_NEAR(discs[0].pts[0].x, 0.2f, 1e-5);
}

// Each octant at precision p is 4^p triangles; radii below 1 lower the precision by one per
// halving.
TEST_F(SgDefTest, SphereTrianglesFollowPrecisionAndSize) {
    struct Case {
        int precision;
        float radius;
        size_t triangles;
    };
    const Case cases[] = {{0, 1.0f, 8},   {1, 1.0f, 32},  {2, 3.0f, 128},
                          {3, 1.0f, 512}, {3, 0.25f, 32}, {3, 0.5f, 128},
                          {2, 0.3f, 8},   {1, 0.01f, 8},  {-2, 1.0f, 8}};
    const SgPoint3 centre = {0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "precision " << c.precision << " radius " << c.radius);
        Log().clear();
        SgSetPrecision(c.precision);
        SgDrawSphere(&centre, c.radius);
        auto polys = ops("Polygon2D");
        EXPECT_EQ(polys.size(), c.triangles);
        for (const Rec &r : polys)
            EXPECT_EQ(r.pts.size(), 3u);
    }
}

TEST_F(SgDefTest, ConesFollowTheirAxis) {
    use("Rec3", 0);
    SgSetPrecision(2);
    struct Case {
        SgPoint3 p1, p2;
    };
    const Case cases[] = {{{0, 0, 0}, {0, 0, 2}},
                          {{0, 0, 0}, {0, 0, -2}},
                          {{1, 1, 1}, {3, 1, 1}},
                          {{0, 0, 0}, {1, 2, -2}}};
    for (const Case &c : cases) {
        Log().clear();
        // End styles 1, 1 give flat caps, logged as Polygon; RoundedConeEnds uses 2 for spheres.
        SgDrawCone(&c.p1, &c.p2, 0.5f, 0.5f, 1, 1);
        SgPoint3 axis = {c.p2.x - c.p1.x, c.p2.y - c.p1.y, c.p2.z - c.p1.z};
        float len = std::sqrt(dotOf(axis, axis));
        SgPoint3 u = {axis.x / len, axis.y / len, axis.z / len};
        auto strips = ops("Strip");
        ASSERT_EQ(strips.size(), 1u);
        const std::vector<SgPoint3> &v = strips[0].pts;
        size_t n = v.size() / 2;
        ASSERT_EQ(n, 9u); // radius 0.5 lowers precision 2 to 1
        auto along = [&](const SgPoint3 &p) {
            return dotOf({p.x - c.p1.x, p.y - c.p1.y, p.z - c.p1.z}, u);
        };
        auto radial = [&](const SgPoint3 &p) {
            SgPoint3 d = {p.x - c.p1.x, p.y - c.p1.y, p.z - c.p1.z};
            float t = dotOf(d, u);
            return SgPoint3{d.x - t * u.x, d.y - t * u.y, d.z - t * u.z};
        };
        for (size_t i = 0; i < n; i++) {
            EXPECT_NEAR(along(v[i]), len, 1e-5);   // first row: the far end
            EXPECT_NEAR(along(v[n + i]), 0, 1e-5); // second row: the start
            SgPoint3 r = radial(v[i]);
            EXPECT_NEAR(std::sqrt(dotOf(r, r)), 0.5f, 1e-5);
        }
        for (size_t i = 0; i + 1 < n; i++) {
            // The side triangle (v[i], v[n + i], v[i + 1]) must have a normal pointing out from
            // the axis.
            SgPoint3 nrm = crossOf(v[i], v[n + i], v[i + 1]);
            EXPECT_GT(dotOf(nrm, radial(v[i])), 0) << "inward side " << i;
        }
        // Flat caps: outward normals, outlines wound around them.
        auto caps = ops("Polygon");
        ASSERT_EQ(caps.size(), 2u);
        for (const Rec &cap : caps) {
            SgPoint3 given = {cap.args[0], cap.args[1], cap.args[2]};
            SgPoint3 wound = crossOf(cap.pts[0], cap.pts[1], cap.pts[2]);
            EXPECT_GT(dotOf(wound, given), 0);
            // The bottom cap lies at p1, where the distance along the axis is 0, and its normal
            // points back along the axis.
            bool bottom = std::fabs(along(cap.pts[0])) < 1e-5;
            EXPECT_NEAR(dotOf(given, u), bottom ? -1.0f : 1.0f, 1e-5);
        }
    }
}

TEST_F(SgDefTest, RoundedConeEnds) {
    use("Rec3", 0);
    SgSetPrecision(2);
    const SgPoint3 p1 = {0, 0, 0}, p2 = {0, 0, 3};
    // The wide end, radius 1, keeps precision 2: 8 octants of 4 strips. The narrow end, radius
    // 0.5, drops to 1: 4 octants of 2 strips.
    SgDrawCone(&p1, &p2, 1.0f, 0.5f, 2, 2);
    // Wide end: the whole sphere at precision 2; narrow end: the upper half at precision 1.
    EXPECT_EQ(ops("TriMesh").size(), 8u * 4 + 4u * 2);
    EXPECT_TRUE(ops("Polygon").empty());
    // The side meets the spheres where they touch it: its rings lie on them.
    auto v = ops("Strip")[0].pts;
    size_t n = v.size() / 2;
    // The second row lies on the unit sphere about p1; the first row lies on the 0.5 sphere about
    // (0, 0, 3).
    EXPECT_NEAR(std::sqrt(dotOf(v[n], v[n])), 1.0f, 1e-5);
    SgPoint3 top = {v[0].x, v[0].y, v[0].z - 3};
    EXPECT_NEAR(std::sqrt(dotOf(top, top)), 0.5f, 1e-5);
    EXPECT_EQ(SgDefGetMatrixLevel(), 0);
}

TEST_F(SgDefTest, MeshesAndStripsOnTheFlatPath) {
    const SgPoint3 pts[4] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    const SgPoint3 normals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const SgColor3 cols[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    SgSetColor(0.5f, 0.5f, 0.5f);
    SgDrawColorTriMesh(pts, normals, cols, 4);
    auto tris = ops("Polygon2D");
    ASSERT_EQ(tris.size(), 2u);
    // One winding for both triangles, each in the colour of its newest vertex.
    EXPECT_EQ(area2D(tris[0].pts) > 0, area2D(tris[1].pts) > 0);
    // Triangle 0 takes vertex 2's blue, and triangle 1 takes vertex 3's yellow.
    EXPECT_EQ(tris[0].col.b, 1.0f);
    EXPECT_EQ(tris[1].col.r, 1.0f);
    EXPECT_EQ(tris[1].col.g, 1.0f);
    float r, g, b;
    SgGetColor(&r, &g, &b);
    EXPECT_EQ(r, 0.5f);

    Log().clear();
    const SgPoint3 row1[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const SgPoint3 row2[3] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    // Three points per row make two quads, four triangles. The first two triangles carry red 1,
    // which among the three first-row colours only point 0 has.
    SgDrawColorStrip(row1, row2, normals, nullptr, cols, nullptr, 3);
    tris = ops("Polygon2D");
    ASSERT_EQ(tris.size(), 4u);
    const float expectedRed[4] = {1, 1, 0, 0}; // colour of first-row point i
    for (size_t i = 0; i < tris.size(); i++) {
        EXPECT_EQ(tris[i].col.r, expectedRed[i]) << i;
        // (0, 0), (0, 1), (1, 0) run clockwise, so the area is negative.
        EXPECT_LT(area2D(tris[i].pts), 0) << i; // rows a then b wind clockwise here
    }
}

TEST_F(SgDefTest, MeshesOnTheSmoothPath) {
    SgSetFeature(4, 1);
    SgSetShadeModel(SG_SHADE_GOURAUD);
    SgSetMatProp(0, 1.0f); // ambient only: the colours come through unchanged
    SgSetMatProp(1, 0.0f);
    // z = -30 puts point 3 beyond the far plane.
    const SgPoint3 pts[4] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, -30}};
    const SgPoint3 normals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const SgColor3 cols[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    SgDrawColorTriMesh(pts, normals, cols, 4);
    // The second triangle reaches beyond the far plane and is dropped.
    auto shaded = ops("Shaded2D");
    ASSERT_EQ(shaded.size(), 1u);
    ASSERT_EQ(shaded[0].cols.size(), 3u);
    // Each vertex keeps its own colour: ambient 1 times the colour, with diffuse 0.
    EXPECT_EQ(shaded[0].cols[0].r, 1.0f);
    EXPECT_EQ(shaded[0].cols[1].g, 1.0f);
    EXPECT_EQ(shaded[0].cols[2].b, 1.0f);
    // No flat polygon is sent, neither for the shaded triangle nor for the dropped one.
    EXPECT_TRUE(ops("Polygon2D").empty());

    // Without 2D shading on the device the flat path is taken.
    ASSERT_EQ(SgSetDevice("Plain"), 0);
    plain.drawShadedPolygon2D = nullptr;
    Log().clear();
    SgDrawColorTriMesh(pts, normals, cols, 3);
    EXPECT_EQ(ops("Polygon2D").size(), 1u);
}

// Polylines of stroked text, as (min x, max x, min y, max y) per polyline.
std::vector<Rec> Strokes;
// Keeps each stroke's points; the user pointer is not used.
void keepStroke(const SgPoint2 *p, int n, void *) {
    Rec r;
    r.pts = lift(p, n);
    Strokes.push_back(r);
}

struct Box {
    // Starts inverted, so a box that collects no points has x0 > x1.
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
};

// Extents of every stroke point whose x lies in [from, to], within 1e-4, so points on a shared
// glyph edge count for both neighbours.
Box boxOf(float from, float to) {
    Box b;
    for (const Rec &r : Strokes)
        for (const SgPoint3 &p : r.pts)
            if (p.x >= from - 1e-4f && p.x <= to + 1e-4f) {
                b.x0 = std::min(b.x0, p.x);
                b.x1 = std::max(b.x1, p.x);
                b.y0 = std::min(b.y0, p.y);
                b.y1 = std::max(b.y1, p.y);
            }
    return b;
}

TEST_F(SgDefTest, StrokedTextWithIndicesAndGreek) {
    struct Glyph {
        float from, to, y0, y1;
    };
    // Widths at scale 1: H and O are 22, x is 17, y is 16, a digit is 20 and an index digit 20 ·
    // 0.65 = 13. In "x^10" only the 1 is raised and the 0 keeps width 20; braces raise both
    // digits.
    struct Case {
        const char *text;
        float width;
        std::vector<Glyph> glyphs;
    };
    // At scale 1: baseline at 1, top at 22; indices at 0.65, lowered 5.5 or raised 8.8.
    const Case cases[] = {
        {"H_2O", 57, {{0, 22, 1, 22}, {22, 35, -5.5f + 0.65f, -5.5f + 14.3f}, {35, 57, 1, 22}}},
        {"x^{10}y",
         17 + 13 + 13 + 16,
         {{17, 30, 8.8f + 0.65f, 8.8f + 14.3f}, {30, 43, 8.8f + 0.65f, 8.8f + 14.3f}}},
        {"x^10", 17 + 13 + 20, {{17, 30, 8.8f + 0.65f, 8.8f + 14.3f}, {30, 50, 1, 22}}},
        {"\x01\x80", 32, {}},
        {"", 0, {}},
    };
    for (const Case &c : cases) {
        Strokes.clear();
        float w = DefStrokeText(c.text, 0, 0, 1.0f, keepStroke, nullptr);
        EXPECT_NEAR(w, c.width, 1e-4) << c.text;
        // A size of 22 corresponds to scale 1, since the widths agree.
        EXPECT_NEAR(SgDefGetTextWidth(c.text, 22.0f), c.width, 1e-4) << c.text;
        for (const Glyph &g : c.glyphs) {
            Box b = boxOf(g.from, g.to);
            EXPECT_NEAR(b.y0, g.y0, 1e-4) << c.text << " at " << g.from;
            EXPECT_NEAR(b.y1, g.y1, 1e-4) << c.text << " at " << g.from;
        }
    }
    Strokes.clear();
    // This byte alone produces no strokes.
    DefStrokeText("\x01", 0, 0, 1, keepStroke, nullptr);
    EXPECT_TRUE(Strokes.empty());
    // A backslash takes the next character from the Greek font.
    Strokes.clear();
    DefStrokeText("a", 0, 0, 1, keepStroke, nullptr);
    std::vector<Rec> roman = Strokes;
    Strokes.clear();
    DefStrokeText("\\a", 0, 0, 1, keepStroke, nullptr);
    ASSERT_FALSE(Strokes.empty());
    ASSERT_FALSE(roman.empty());
    // A difference in stroke count, point count or first x shows that another glyph was drawn.
    EXPECT_TRUE(Strokes.size() != roman.size() || Strokes[0].pts.size() != roman[0].pts.size() ||
                Strokes[0].pts[0].x != roman[0].pts[0].x);
    // The roman "1" of the font: a flag and a stem down to the baseline.
    Strokes.clear();
    EXPECT_EQ(DefStrokeText("1", 0, 0, 1, keepStroke, nullptr), 20.0f);
    ASSERT_EQ(Strokes.size(), 1u);
    ASSERT_EQ(Strokes[0].pts.size(), 4u);
    // The flag starts at (6, 18), and the stem ends on the baseline, y = 1.
    EXPECT_EQ(Strokes[0].pts[0].x, 6.0f);
    EXPECT_EQ(Strokes[0].pts[0].y, 18.0f);
    EXPECT_EQ(Strokes[0].pts[3].y, 1.0f);
}

TEST_F(SgDefTest, TextBecomesLines) {
    use("Plain", 0);
    // Size 0.22 is scale 0.01, so baseline 1 and top 22 become 0.01 and 0.22.
    SgSetFontSize(0.22f);
    const SgPoint3 pos = {0, 0, 0};
    SgDrawText(&pos, nullptr, "HI");
    auto lines = ops("Polyline2D");
    EXPECT_EQ(lines.size(), 4u); // three strokes of H, one of I
    for (const Rec &r : lines)
        for (const SgPoint3 &p : r.pts) {
            EXPECT_GE(p.y, 0.01f - 1e-6f);
            EXPECT_LE(p.y, 0.22f + 1e-6f);
        }

    // A 3D device gets the strokes in the plane of the text, sized to the view.
    use("Rec3", 0);
    SgSetFontSize(22.0f);
    const SgPoint3 at = {1, 2, 3};
    SgDrawText(&at, nullptr, "I");
    auto strokes = ops("Polyline");
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].pts[0].z, 3.0f);
    EXPECT_NEAR(strokes[0].pts[0].y - strokes[0].pts[1].y, 21.0f * SgGetDepthFact(0), 1e-4);
}

TEST_F(SgDefTest, PerspectiveShrinksTextButNotLabels) {
    use("Rec2", 1);
    SgSetFontSize(0.04f);
    // At z = 5 the perspective scale 2 / 5 is twice the 0.2 at z = 0, so text gets font size 0.08
    // while the annotation keeps 0.04. The point at z = 12 is past the eye, so X draws nothing.
    const SgPoint3 near = {0, 0, 5}, behind = {0, 0, 12};
    SgDrawText(&near, nullptr, "T");
    SgDrawAnnot(&near, "A");
    SgDrawText(&behind, nullptr, "X");
    EXPECT_EQ(opNames(),
              (std::vector<std::string>{"FontSize2D", "Text2D", "FontSize2D", "Annot2D"}));
    EXPECT_NEAR(ops("FontSize2D")[0].args[0], 0.08f, 1e-6);
    EXPECT_NEAR(ops("FontSize2D")[1].args[0], 0.04f, 1e-6);
    // The stored size is left untouched by the per-call scaling.
    EXPECT_EQ(SgGetFontSize(), 0.04f);
}

TEST_F(SgDefTest, MatrixStack) {
    SgSetErrorHandler(keepError);
    // 23 levels fit. The 24th push reports code 6 and leaves the level at 23; a pop on an empty
    // stack reports code 5.
    for (int i = 0; i < 23; i++)
        SgPushMatrix();
    EXPECT_EQ(SgDefGetMatrixLevel(), 23);
    EXPECT_TRUE(Errors.empty());
    SgPushMatrix();
    EXPECT_EQ(SgDefGetMatrixLevel(), 23);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], (std::pair<int, std::string>{6, "SgDefPushMatrix"}));
    for (int i = 0; i < 23; i++)
        SgPopMatrix();
    SgPopMatrix();
    EXPECT_EQ(SgDefGetMatrixLevel(), 0);
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1], (std::pair<int, std::string>{5, "SgDefPopMatrix"}));

    // Spheres and cones need one level of their own: on a full stack they draw nothing and
    // leave the caller's matrices alone.
    Errors.clear();
    for (int i = 0; i < 23; i++)
        SgPushMatrix();
    Log().clear();
    const SgPoint3 c = {0, 0, 0}, top = {0, 0, 1};
    SgDrawSphere(&c, 1.0f);
    SgDrawCone(&c, &top, 1.0f, 1.0f, 1, 1);
    // Neither call reaches the device, and each reports one error.
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(SgDefGetMatrixLevel(), 23);
    for (int i = 0; i < 23; i++)
        SgPopMatrix();

    // With no handler, errors are written to stderr in this format.
    testing::internal::CaptureStderr();
    SgSetErrorHandler(nullptr);
    SgPopMatrix();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SG ERROR : matrix stack empty : SgDefPopMatrix\n");
}

TEST_F(SgDefTest, ModellingTransformations) {
    const SgPoint3 x = {1, 0, 0};
    struct Case {
        const char *what;
        void (*apply)();
        SgPoint3 image; // of (1, 0, 0)
    };
    // Rotations follow the right-hand rule: pi/2 about y takes x to -z. The last call applies
    // first, so (1, 0, 0) is rotated to (0, 1, 0) and then translated to (1, 1, 0). SgSetMatrix
    // reads m by columns: the first four values, (0, 1, 0, 0), are the image of x, and the earlier
    // scale by 7 is gone.
    const Case cases[] = {
        {"rotate z", [] { SgRotateZ(std::numbers::pi_v<float> / 2); }, {0, 1, 0}},
        {"rotate y", [] { SgRotateY(std::numbers::pi_v<float> / 2); }, {0, 0, -1}},
        {"rotate x keeps x", [] { SgRotateX(1.0f); }, {1, 0, 0}},
        {"scale", [] { SgScale(2, 3, 4); }, {2, 0, 0}},
        {"last call applies first",
         [] {
             SgPoint3 t = {1, 0, 0};
             SgTranslate(&t);
             SgRotateZ(std::numbers::pi_v<float> / 2);
         },
         {1, 1, 0}},
        {"push and pop restore",
         [] {
             SgPushMatrix();
             SgScale(5, 5, 5);
             SgPopMatrix();
         },
         {1, 0, 0}},
        {"set replaces",
         [] {
             SgScale(7, 7, 7);
             const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
             SgSetMatrix(m);
         },
         {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SgUpdateView(); // resets the modelling matrix
        c.apply();
        SgPoint3 w;
        SgMapModelPoint(&w, &x);
        EXPECT_NEAR(w.x, c.image.x, 1e-5) << c.what;
        EXPECT_NEAR(w.y, c.image.y, 1e-5) << c.what;
        EXPECT_NEAR(w.z, c.image.z, 1e-5) << c.what;
    }
    // The mapping to the screen follows the modelling matrix.
    SgUpdateView();
    SgPoint3 shift = {5, 0, 0};
    SgTranslate(&shift);
    const SgPoint3 origin = {0, 0, 0};
    SgDrawLine(&origin, &origin);
    // The origin, translated by 5, is at world x = 5, which is 1.0 on screen.
    EXPECT_NEAR(ops("Line2D")[0].pts[0].x, 1.0f, 1e-5);
}

} // namespace
