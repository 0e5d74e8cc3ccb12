#include "sg/DefHidden.h"

#include "RecDev.h"
#include "contour/IsoSurface.h"
#include "sg/Sg.h"
#include "sg/SgDef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using Poly = std::vector<SgPoint3>;

float signedArea(const Poly &p) {
    float a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const SgPoint3 &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

float area(const Poly &p) { return std::fabs(signedArea(p)); }

// The part of polygon a inside the convex polygon b, in x and y.
Poly clipConvex(Poly a, const Poly &b) {
    float o = signedArea(b) >= 0 ? 1.0f : -1.0f;
    for (size_t k = 0; k < b.size() && !a.empty(); k++) {
        const SgPoint3 &p = b[k], &q = b[(k + 1) % b.size()];
        auto f = [&](const SgPoint3 &v) {
            return o * ((q.x - p.x) * (v.y - p.y) - (q.y - p.y) * (v.x - p.x));
        };
        Poly out;
        for (size_t i = 0; i < a.size(); i++) {
            const SgPoint3 &u = a[i], &v = a[(i + 1) % a.size()];
            float fu = f(u), fv = f(v);
            if (fu >= 0)
                out.push_back(u);
            if ((fu >= 0) != (fv >= 0)) {
                float t = fu / (fu - fv);
                out.push_back({u.x + t * (v.x - u.x), u.y + t * (v.y - u.y), 0});
            }
        }
        a = out;
    }
    return a;
}

float overlapArea(const Poly &a, const Poly &b) { return area(clipConvex(a, b)); }

// 1 if (x, y) lies inside the convex polygon (either winding).
bool inside(const Poly &p, float x, float y) {
    int pos = 0, neg = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const SgPoint3 &u = p[i], &v = p[(i + 1) % p.size()];
        float c = (v.x - u.x) * (y - u.y) - (v.y - u.y) * (x - u.x);
        pos += c > 0;
        neg += c < 0;
    }
    return pos == 0 || neg == 0;
}

// Depth of the triangle's plane at (x, y); false outside the triangle.
bool depthAt(const SgPoint3 t[3], float x, float y, float *z) {
    float d = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
    if (std::fabs(d) < 1e-12f)
        return false;
    float a = ((t[1].x - x) * (t[2].y - y) - (t[2].x - x) * (t[1].y - y)) / d;
    float b = ((t[2].x - x) * (t[0].y - y) - (t[0].x - x) * (t[2].y - y)) / d;
    float c = 1 - a - b;
    if (a < 0 || b < 0 || c < 0)
        return false;
    *z = a * t[0].z + b * t[1].z + c * t[2].z;
    return true;
}

using Mapped = std::vector<std::array<SgPoint3, 3>>;

// A depth-buffer rendering of mapped triangles: the index of the nearest one at the centre of
// each of w by h pixels spanning x and y from -1 to 1, row 0 at the top; -1 where there is none.
std::vector<int> depthBuffer(const Mapped &tris, int w, int h) {
    std::vector<int> index(static_cast<size_t>(w * h), -1);
    std::vector<float> depth(index.size());
    for (size_t i = 0; i < tris.size(); i++) {
        const SgPoint3 *t = tris[i].data();
        float x0 = std::min({t[0].x, t[1].x, t[2].x}), x1 = std::max({t[0].x, t[1].x, t[2].x});
        float y0 = std::min({t[0].y, t[1].y, t[2].y}), y1 = std::max({t[0].y, t[1].y, t[2].y});
        int c0 = std::max(0, static_cast<int>((x0 + 1) / 2 * w) - 1);
        int c1 = std::min(w - 1, static_cast<int>((x1 + 1) / 2 * w) + 1);
        int r0 = std::max(0, static_cast<int>((1 - y1) / 2 * h) - 1);
        int r1 = std::min(h - 1, static_cast<int>((1 - y0) / 2 * h) + 1);
        for (int row = r0; row <= r1; row++)
            for (int col = c0; col <= c1; col++) {
                float x = -1 + 2 * (static_cast<float>(col) + 0.5f) / static_cast<float>(w);
                float y = 1 - 2 * (static_cast<float>(row) + 0.5f) / static_cast<float>(h);
                float z;
                size_t k = static_cast<size_t>(row * w + col);
                if (depthAt(t, x, y, &z) && (index[k] < 0 || z < depth[k])) {
                    index[k] = static_cast<int>(i);
                    depth[k] = z;
                }
            }
    }
    return index;
}

namespace hid {
void markers2D(const SgPoint2 *p, int n) { record("Markers2D", lift(p, n)); }
void setStereo(int) {}
void setEye(int e) { record("SetEye", {}, {static_cast<float>(e)}); }
void viewport(float x, float y, float w, float h) { record("Viewport", {}, {x, y, w, h}); }
} // namespace hid

const SgColor3 Red = {1, 0, 0}, Green = {0, 1, 0};

bool sameColor(const SgColor3 &a, const SgColor3 &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Orthogonal view along z from (0, 0, 10), half the view height 5: normalized x and y are the
// world's divided by 5, and nearer points have smaller depth.
class DefHiddenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        Log().clear();
        dev = makeRec2D();
        dev.drawMarkers2D = hid::markers2D;
        ASSERT_EQ(SgAddDevice("Rec2", &dev), 0);
        ASSERT_EQ(SgSetDevice("Rec2"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        lookAlongZ(0);
        Log().clear();
    }
    void TearDown() override { SgReset(); }

    static void features(bool sort, bool hidden) {
        SgSetFeature(6, sort ? 1 : 0);
        SgSetFeature(7, hidden ? 1 : 0);
    }

    // An axis-parallel square in the plane z, corner (x, y), in world units.
    static void square(float x, float y, float size, float z, SgColor3 c) {
        SgSetColor(c.r, c.g, c.b);
        SgPoint3 pts[4] = {{x, y, z}, {x + size, y, z}, {x + size, y + size, z}, {x, y + size, z}};
        SgPoint3 normal = {0, 0, 1};
        SgDrawPolygon(pts, 4, &normal);
    }

    // The same square in normalized coordinates, as a device receives it.
    static Poly mappedSquare(float x, float y, float size) {
        x /= 5, y /= 5, size /= 5;
        return {{x, y, 0}, {x + size, y, 0}, {x + size, y + size, 0}, {x, y + size, 0}};
    }

    static std::vector<Rec> polygonsOf(SgColor3 c) {
        std::vector<Rec> out;
        for (const Rec &r : ops("Polygon2D"))
            if (sameColor(r.col, c))
                out.push_back(r);
        return out;
    }

    static float totalArea(const std::vector<Rec> &recs) {
        float a = 0;
        for (const Rec &r : recs)
            a += area(r.pts);
        return a;
    }

    SgDev dev;
};

// A red square at depth -2 with corner (-2, -2) and side 4, a green one at depth 0 with corner
// (0, 0) and side 3: a quarter of the red one lies under the green one.
TEST_F(DefHiddenTest, TwoSquaresWithEachFeature) {
    struct Case {
        bool sort, hidden, backFirst;
    };
    const Case cases[] = {
        {false, false, true}, {false, false, false}, {true, false, true}, {true, false, false},
        {false, true, true},  {false, true, false},  {true, true, false},
    };
    const Poly back = mappedSquare(-2, -2, 4), front = mappedSquare(0, 0, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sort " << c.sort << " hidden " << c.hidden
                                        << " back first " << c.backFirst);
        Log().clear();
        features(c.sort, c.hidden);
        auto drawBack = [] { square(-2, -2, 4, -2, Red); };
        auto drawFront = [] { square(0, 0, 3, 0, Green); };
        if (c.backFirst) {
            drawBack();
            drawFront();
        } else {
            drawFront();
            drawBack();
        }
        size_t atOnce = ops("Polygon2D").size();
        SgEndFrame();
        std::vector<Rec> polys = ops("Polygon2D");
        std::vector<Rec> reds = polygonsOf(Red), greens = polygonsOf(Green);
        ASSERT_EQ(greens.size(), 1u);
        EXPECT_NEAR(area(greens[0].pts), area(front), 1e-6);
        EXPECT_NEAR(overlapArea(greens[0].pts, front), area(front), 1e-6);
        if (!c.hidden) {
            // Both whole: in arrival order at once, or farthest first at the frame end.
            EXPECT_EQ(atOnce, c.sort ? 0u : 2u);
            ASSERT_EQ(polys.size(), 2u);
            bool redFirst = sameColor(polys[0].col, Red);
            EXPECT_EQ(redFirst, c.sort || c.backFirst);
            ASSERT_EQ(reds.size(), 1u);
            EXPECT_NEAR(overlapArea(reds[0].pts, back), area(back), 1e-6);
            continue;
        }
        // The front square whole, of the back one only what it leaves uncovered.
        EXPECT_EQ(atOnce, 0u);
        ASSERT_GE(reds.size(), 1u);
        float uncovered = area(back) - overlapArea(back, front);
        EXPECT_NEAR(totalArea(reds), uncovered, 1e-5);
        for (const Rec &r : reds) {
            EXPECT_NEAR(overlapArea(r.pts, front), 0, 1e-6);
            EXPECT_NEAR(overlapArea(r.pts, back), area(r.pts), 1e-6);
        }
    }
}

TEST_F(DefHiddenTest, PolygonsAgainstPolygons) {
    struct Case {
        const char *name;
        float backX, backSize, frontX, frontSize;
        float backVisible; // fraction of the back square left
    };
    const Case cases[] = {
        {"apart", -4, 2, 1, 2, 1},
        {"covered", -1, 2, -2, 4, 0},
        {"front inside back", -3, 6, -1, 2, 1 - 4.0f / 36},
        {"touching edges", -2, 2, 0, 2, 1},
    };
    features(true, true);
    for (const Case &c : cases) {
        for (bool backFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << " back first " << backFirst);
            Log().clear();
            if (backFirst)
                square(c.backX, c.backX, c.backSize, -2, Red);
            square(c.frontX, c.frontX, c.frontSize, 1, Green);
            if (!backFirst)
                square(c.backX, c.backX, c.backSize, -2, Red);
            SgEndFrame();
            Poly back = mappedSquare(c.backX, c.backX, c.backSize);
            Poly front = mappedSquare(c.frontX, c.frontX, c.frontSize);
            std::vector<Rec> reds = polygonsOf(Red), greens = polygonsOf(Green);
            ASSERT_EQ(greens.size(), 1u);
            EXPECT_NEAR(area(greens[0].pts), area(front), 1e-6);
            EXPECT_NEAR(totalArea(reds), c.backVisible * area(back), 1e-5);
            if (c.backVisible == 0) {
                EXPECT_TRUE(reds.empty());
            }
            for (const Rec &r : reds)
                EXPECT_NEAR(overlapArea(r.pts, front), 0, 1e-6);
        }
    }
}

// The vertex colours of a shaded polygon follow its pieces: red grows with x, blue with y.
TEST_F(DefHiddenTest, ShadedPiecesKeepTheirColours) {
    features(false, true);
    SgPoint3 back[4] = {
        {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}};
    SgColor3 cols[4];
    for (int i = 0; i < 4; i++)
        cols[i] = {back[i].x + 0.5f, 0, back[i].y + 0.5f};
    SgPoint3 front[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    DefHiddenShadedPolygon(back, cols, 4);
    DefHiddenPolygon(front, 3, 0, 1, 0);
    SgEndFrame();
    std::vector<Rec> shaded = ops("Shaded2D");
    ASSERT_GE(shaded.size(), 2u);
    float total = 0;
    for (const Rec &r : shaded) {
        ASSERT_EQ(r.cols.size(), r.pts.size());
        for (size_t i = 0; i < r.pts.size(); i++) {
            EXPECT_NEAR(r.cols[i].r, r.pts[i].x + 0.5f, 1e-5);
            EXPECT_NEAR(r.cols[i].b, r.pts[i].y + 0.5f, 1e-5);
        }
        total += area(r.pts);
    }
    // The triangle covers the quarter x, y >= 0 of the square, its long edge through the corner.
    EXPECT_NEAR(total, 0.75f, 1e-5);
}

// A line from (-3, 0, -3) to (3, 0, 3) through the plane of the square of side 2 around the
// origin: its half in front stays, of the half behind only what lies beside the square.
TEST_F(DefHiddenTest, LineThroughAPolygon) {
    features(true, true);
    for (bool lineFirst : {true, false}) {
        SCOPED_TRACE(lineFirst ? "line first" : "square first");
        Log().clear();
        SgPoint3 a = {-3, 0, -3}, b = {3, 0, 3};
        if (lineFirst)
            SgDrawLine(&a, &b);
        square(-1, -1, 2, 0, Green);
        if (!lineFirst)
            SgDrawLine(&a, &b);
        SgEndFrame();
        float length = 0;
        for (const Rec &r : ops("Line2D")) {
            float x0 = std::min(r.pts[0].x, r.pts[1].x), x1 = std::max(r.pts[0].x, r.pts[1].x);
            length += x1 - x0;
            bool leftPart = x0 >= -0.6f - 1e-5f && x1 <= -0.2f + 1e-5f;
            bool frontPart = x0 >= -1e-5f && x1 <= 0.6f + 1e-5f;
            EXPECT_TRUE(leftPart || frontPart) << x0 << " " << x1;
        }
        EXPECT_NEAR(length, 0.4f + 0.6f, 1e-5);
        ASSERT_EQ(polygonsOf(Green).size(), 1u);
    }
}

TEST_F(DefHiddenTest, MarkersUnderPolygons) {
    struct Case {
        const char *name;
        bool markerFirst;
        SgPoint3 marker;
        bool drawn;
    };
    const Case cases[] = {
        {"behind an earlier polygon", false, {0.5f, 0.5f, -2}, false},
        {"in front of an earlier polygon", false, {0.5f, 0.5f, 2}, true},
        {"beside an earlier polygon", false, {1.5f, 0.5f, -2}, true},
        {"behind a later polygon", true, {0.5f, 0.5f, -2}, false},
        {"in front of a later polygon", true, {0.5f, 0.5f, 2}, false},
        {"on the outline of a later polygon", true, {-1, 0.5f, 2}, false},
        {"beside a later polygon", true, {1.5f, 0.5f, 2}, true},
    };
    features(false, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Log().clear();
        if (c.markerFirst)
            SgDrawMarkers(&c.marker, 1);
        square(-1, -1, 2, 0, Green);
        if (!c.markerFirst)
            SgDrawMarkers(&c.marker, 1);
        SgEndFrame();
        std::vector<Rec> markers = ops("Markers2D");
        ASSERT_EQ(markers.size(), c.drawn ? 1u : 0u);
        ASSERT_EQ(polygonsOf(Green).size(), 1u);
        if (c.drawn) {
            EXPECT_FLOAT_EQ(markers[0].pts[0].x, c.marker.x / 5);
            EXPECT_FLOAT_EQ(markers[0].pts[0].y, c.marker.y / 5);
        }
    }
}

// Texts are never cut: one that arrives behind a polygon is still drawn, before the polygon, as
// texts make the frame end sort by depth; a later polygon over their anchor removes them.
TEST_F(DefHiddenTest, TextsAndLabels) {
    struct Case {
        const char *name;
        bool textFirst;
        float z;
        bool label;
        const char *expect; // the drawing order, "" when the text is gone
    };
    const Case cases[] = {
        {"text behind an earlier polygon", false, -2, false, "TP"},
        {"text in front of an earlier polygon", false, 2, false, "PT"},
        {"label behind an earlier polygon", false, -2, true, "TP"},
        {"text in front of a later polygon", true, 2, false, ""},
        {"label behind a later polygon", true, -2, true, ""},
    };
    features(false, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Log().clear();
        SgPoint3 pos = {0.5f, 0.5f, c.z};
        auto text = [&] {
            if (c.label)
                SgDrawAnnot(&pos, "A");
            else
                SgDrawText(&pos, nullptr, "A");
        };
        SgSetFontSize(0.1f);
        if (c.textFirst)
            text();
        square(-1, -1, 2, 0, Green);
        if (!c.textFirst)
            text();
        SgEndFrame();
        std::string order;
        for (const Rec &r : Log())
            if (r.op == "Polygon2D" || r.op == "Text2D" || r.op == "Annot2D")
                order += r.op == "Polygon2D" ? 'P' : 'T';
        EXPECT_EQ(order, c.expect[0] ? std::string(c.expect) : "P");
        for (const Rec &r : Log())
            if (r.op == "Text2D" || r.op == "Annot2D") {
                EXPECT_EQ(r.op, c.label ? "Annot2D" : "Text2D");
            }
    }
}

// Each eye's primitives are drawn after selecting that eye, in the viewport it had when they
// arrived; the viewport of before comes back.
TEST_F(DefHiddenTest, EyesAndViewports) {
    dev.setStereo = hid::setStereo;
    dev.setEye = hid::setEye;
    dev.setViewport = hid::viewport;
    SgSetStereo(1);
    features(true, false);
    SgSetEye(0);
    SgSetViewport(0, 0, 2, 2);
    square(-1, -1, 1, 0, Red);
    SgSetEye(1);
    SgSetViewport(2, 0, 2, 2);
    square(0, 0, 1, 0, Green);
    SgSetViewport(0, 0, 4, 2);
    Log().clear();
    SgEndFrame();
    std::vector<std::string> want = {"SetEye", "Viewport", "Polygon2D", "Viewport",
                                     "SetEye", "Viewport", "Polygon2D", "Viewport"};
    std::vector<std::string> got;
    for (const Rec &r : Log())
        if (r.op == "SetEye" || r.op == "Viewport" || r.op == "Polygon2D")
            got.push_back(r.op);
    ASSERT_EQ(got, want);
    std::vector<Rec> eyes = ops("SetEye"), vps = ops("Viewport"), polys = ops("Polygon2D");
    EXPECT_EQ(eyes[0].args[0], 0);
    EXPECT_EQ(eyes[1].args[0], 1);
    EXPECT_EQ(vps[0].args, (std::vector<float>{0, 0, 2, 2}));
    EXPECT_EQ(vps[1].args, (std::vector<float>{0, 0, 4, 2}));
    EXPECT_EQ(vps[2].args, (std::vector<float>{2, 0, 2, 2}));
    EXPECT_EQ(vps[3].args, (std::vector<float>{0, 0, 4, 2}));
    EXPECT_TRUE(sameColor(polys[0].col, Red));
    EXPECT_TRUE(sameColor(polys[1].col, Green));
    // Nothing is left for the next frame.
    Log().clear();
    SgEndFrame();
    EXPECT_TRUE(ops("Polygon2D").empty());
}

// Random triangles that overlap and pierce each other, with degenerate ones among them: the
// pieces drawn do not overlap, and they show at almost every point the triangle a depth buffer
// shows there.
TEST_F(DefHiddenTest, RandomScenesMatchADepthBuffer) {
    features(true, true);
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> pos(-3, 3), off(-1.5f, 1.5f);
        Mapped mapped;
        Log().clear();
        const int count = 40;
        for (int i = 0; i < count; i++) {
            SgPoint3 c = {pos(rng), pos(rng), pos(rng)};
            SgPoint3 t[3];
            for (SgPoint3 &p : t)
                p = {c.x + off(rng), c.y + off(rng), c.z + off(rng)};
            // Every fifth triangle is degenerate: a repeated corner or three in a row.
            if (i % 10 == 5)
                t[2] = t[1];
            if (i % 10 == 0)
                t[2] = {(t[0].x + t[1].x) / 2, (t[0].y + t[1].y) / 2, (t[0].z + t[1].z) / 2};
            std::array<SgPoint3, 3> m;
            for (int k = 0; k < 3; k++)
                SgMapPoint(&m[k], &t[k]);
            mapped.push_back(m);
            SgSetColor(static_cast<float>(i + 1) / 64, 0.5f, 0);
            SgPoint3 n = {0, 0, 1};
            SgDrawPolygon(t, 3, &n);
        }
        SgEndFrame();
        std::vector<Rec> pieces = ops("Polygon2D");
        ASSERT_FALSE(pieces.empty());
        float total = 0, overlap = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
            total += area(pieces[i].pts);
            for (size_t j = i + 1; j < pieces.size(); j++)
                overlap += overlapArea(pieces[i].pts, pieces[j].pts);
        }
        EXPECT_LT(overlap, 1e-4f * total);
        const int n = 160;
        std::vector<int> want = depthBuffer(mapped, n, n);
        int covered = 0, agree = 0;
        for (int row = 0; row < n; row++) {
            for (int col = 0; col < n; col++) {
                float x = -1 + 2 * (static_cast<float>(col) + 0.5f) / n;
                float y = 1 - 2 * (static_cast<float>(row) + 0.5f) / n;
                int got = -1, w = want[static_cast<size_t>(row * n + col)];
                for (const Rec &r : pieces)
                    if (inside(r.pts, x, y))
                        got = static_cast<int>(std::lround(r.col.r * 64)) - 1;
                if (w < 0 && got < 0)
                    continue;
                covered++;
                agree += w == got;
            }
        }
        ASSERT_GT(covered, 1000);
        EXPECT_GE(static_cast<double>(agree) / covered, 0.99);
    }
}

// An iso-surface of two overlapping 3D Gaussians, coloured by its normal and drawn without
// back-face removal, plotted to colour EPS and rendered by ghostscript: its pixels agree with a
// depth-buffer rendering of the same triangles.
class DefHiddenPlotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        SgSetBackgroundColor(1, 1, 1);
        dir = fs::temp_directory_path() / ("peltrix-hidden-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        buildSurface();
    }
    void TearDown() override {
        fs::remove_all(dir);
        SgReset();
    }

    struct Tri {
        SgPoint3 p[3];
        SgPoint3 normal;
    };

    void buildSurface() {
        const int n = 28;
        std::vector<float> values(static_cast<size_t>(n * n * n));
        auto gauss = [](float x, float y, float z, float cx, float cy, float cz, float s) {
            float d = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return std::exp(-d / (2 * s * s));
        };
        for (int k = 0; k < n; k++)
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    float x = -2 + 4.0f * i / (n - 1), y = -2 + 4.0f * j / (n - 1),
                          z = -2 + 4.0f * k / (n - 1);
                    values[static_cast<size_t>(i + n * (j + n * k))] =
                        gauss(x, y, z, -0.5f, -0.2f, 0.3f, 0.6f) +
                        gauss(x, y, z, 0.6f, 0.4f, -0.6f, 0.5f);
                }
        std::vector<IsoSurface> pieces;
        int pieceCount = 0;
        IsoSurfaceCalc(values, n, n, n, -2, -2, -2, 4, 4, 4, 0.5f, 1, pieces, pieceCount);
        for (int p = 0; p < pieceCount; p++) {
            const IsoSurface &s = pieces[static_cast<size_t>(p)];
            for (int st = 0; st < s.stripCount; st++) {
                const IsoSurfaceStrip &strip = s.strips[static_cast<size_t>(st)];
                for (int k = 0; k + 2 < strip.count; k++) {
                    Tri t{};
                    SgPoint3 sum = {0, 0, 0};
                    for (int v = 0; v < 3; v++) {
                        int idx = strip.indices[static_cast<size_t>(k + v)];
                        const Vec3 &q = s.points[static_cast<size_t>(idx)];
                        const Vec3 &nn = s.normals[static_cast<size_t>(idx)];
                        t.p[v] = {static_cast<float>(q[0]), static_cast<float>(q[1]),
                                  static_cast<float>(q[2])};
                        sum = {sum.x + static_cast<float>(nn[0]), sum.y + static_cast<float>(nn[1]),
                               sum.z + static_cast<float>(nn[2])};
                    }
                    float len = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
                    if (len == 0)
                        continue;
                    t.normal = {sum.x / len, sum.y / len, sum.z / len};
                    tris.push_back(t);
                }
            }
        }
    }

    static SgColor3 colorOf(const SgPoint3 &n) {
        // Quantized, so that the file and the reference agree on the exact shade.
        auto q = [](float v) { return std::round((0.5f + 0.5f * v) * 20) / 20; };
        return {q(n.x), q(n.y), q(n.z)};
    }

    // Plots the surface seen from (-3, -4, -8) onto a 4 by 4 inch viewport and renders it at 64
    // dpi; fills mapped with the triangles in normalized coordinates. Returns the RGB pixels.
    std::vector<unsigned char> plotAndRender(bool sort, bool hidden, Mapped &mapped) {
        std::string name = hidden ? "hidden" : (sort ? "sorted" : "arrival");
        std::string eps = (dir / (name + ".eps")).string(), ppm = (dir / (name + ".ppm")).string();
        EXPECT_EQ(SgStartPlot("CPS", eps.c_str(), 0, 1.0f, 0.5f, 0.5f, 4, 4), 0);
        SgSetProjection(1);
        SgPoint3 eye = {-3, -4, -8};
        SgSetViewPoint(&eye);
        SgSetViewAngle(2.0f * std::atan(0.2f));
        SgSetNearPlane(1, 0);
        SgSetFarPlane(20, 0);
        SgUpdateView();
        for (int f = 0; f < SG_FEATURE_COUNT; f++)
            SgSetFeature(f, 0);
        SgSetFeature(6, sort ? 1 : 0);
        SgSetFeature(7, hidden ? 1 : 0);
        mapped.clear();
        for (const Tri &t : tris) {
            std::array<SgPoint3, 3> m;
            for (int v = 0; v < 3; v++)
                SgMapPoint(&m[static_cast<size_t>(v)], &t.p[v]);
            mapped.push_back(m);
            SgColor3 c = colorOf(t.normal);
            SgSetColor(c.r, c.g, c.b);
            SgDrawPolygon(t.p, 3, &t.normal);
        }
        SgEndFrame();
        SgEndPlot();
        // Without ghostscript's widening of fills, edges fall on the pixels whose centres they
        // cover, as in the reference.
        std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r64 "
                          "-sOutputFile='" +
                          ppm + "' -c '0 0 .setfilladjust2' -f '" + eps + "' 2>&1";
        int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ghostscript failed";
        std::ifstream in(ppm, std::ios::binary);
        // Header words, with ghostscript's comment line among them.
        auto word = [&in] {
            std::string w;
            while (in >> w && w[0] == '#')
                std::getline(in, w);
            return w;
        };
        std::string magic = word();
        width = std::atoi(word().c_str());
        height = std::atoi(word().c_str());
        word();
        in.get();
        EXPECT_EQ(magic, "P6");
        std::vector<unsigned char> px(static_cast<size_t>(width * height * 3));
        in.read(reinterpret_cast<char *>(px.data()), static_cast<std::streamsize>(px.size()));
        EXPECT_TRUE(in.good());
        return px;
    }

    // Share of the pixels showing the surface, in either rendering, that agree. The two
    // renderers round edges differently, so a pixel agrees when it has the reference's colour at
    // that place or at one of the four next to it.
    double agreement(const std::vector<unsigned char> &px, const Mapped &mapped) {
        std::vector<int> index = depthBuffer(mapped, width, height);
        auto refColor = [&](int row, int col, int out[3]) {
            int i = index[static_cast<size_t>(row * width + col)];
            SgColor3 c = i < 0 ? SgColor3{1, 1, 1} : colorOf(tris[static_cast<size_t>(i)].normal);
            out[0] = static_cast<int>(std::lround(c.r * 255));
            out[1] = static_cast<int>(std::lround(c.g * 255));
            out[2] = static_cast<int>(std::lround(c.b * 255));
        };
        int covered = 0, agree = 0;
        for (int row = 1; row + 1 < height; row++) {
            for (int col = 1; col + 1 < width; col++) {
                const unsigned char *p = &px[static_cast<size_t>((row * width + col) * 3)];
                bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
                if (index[static_cast<size_t>(row * width + col)] < 0 && white)
                    continue;
                covered++;
                const int near[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
                bool same = false;
                for (const auto &d : near) {
                    int want[3];
                    refColor(row + d[0], col + d[1], want);
                    bool close = true;
                    for (int k = 0; k < 3; k++)
                        close = close && std::abs(static_cast<int>(p[k]) - want[k]) <= 2;
                    same = same || close;
                }
                agree += same;
            }
        }
        EXPECT_GT(covered, width * height / 10);
        return covered ? static_cast<double>(agree) / covered : 0;
    }

    fs::path dir;
    std::vector<Tri> tris;
    int width = 0, height = 0;
};

TEST_F(DefHiddenPlotTest, IsoSurfaceEpsMatchesADepthBuffer) {
    ASSERT_GT(tris.size(), 500u);
    Mapped mapped;
    std::vector<unsigned char> px = plotAndRender(true, true, mapped);
    ASSERT_EQ(width, 256);
    ASSERT_EQ(height, 256);
    double hidden = agreement(px, mapped);
    EXPECT_GE(hidden, 0.98);
    // The scene needs it: drawn in arrival order, back faces show through.
    px = plotAndRender(false, false, mapped);
    double arrival = agreement(px, mapped);
    EXPECT_LT(arrival, 0.9);
    std::printf("pixels agreeing with the depth buffer: %.4f eliminated, %.4f arrival order\n",
                hidden, arrival);
}

} // namespace
