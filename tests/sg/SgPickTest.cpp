#include "sg/SgPick.h"

#include "RecDev.h"
#include "sg/Sg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Recorded {
    void *obj;
    float d2, z;
    int index;
};

// Remembers every distance reported through the library, and which candidate it was for.
class SgPickDevTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        // Orthogonal, half the view height 5 at the origin: model (x, y) maps to (x/5, y/5).
        lookAlongZ(0);
    }
    void TearDown() override { SgReset(); }

    // Runs draw on the pick device at (x, y); the object hit and its distance.
    void *pickAt(float x, float y, const std::function<void()> &draw, float *dist = nullptr,
                 int *index = nullptr) {
        SgStartPick(x, y);
        EXPECT_STREQ(SgGetDeviceName(), "Pick");
        draw();
        void *type = nullptr, *obj = nullptr;
        float d = -1;
        int i = -1;
        SgEndPick(&type, &obj, &i, &d);
        EXPECT_STREQ(SgGetDeviceName(), "NO");
        if (dist)
            *dist = d;
        if (index)
            *index = i;
        return obj;
    }

    static void as(void *obj) { SgSetPickObj(const_cast<char *>("T"), obj); }

    int a = 0, b = 0, c = 0;
};

// A unit square at depth z (model units, centred on the origin, side 2).
void square(float z, float half = 1.0f) {
    SgPoint3 p[4] = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
    SgPoint3 n = {0, 0, 1};
    SgDrawPolygon(p, 4, &n);
}

TEST_F(SgPickDevTest, Distances2D) {
    struct Case {
        const char *what;
        float x, y;
        std::function<void()> draw;
        float dist;
    };
    const SgPoint2 l1 = {-0.5f, 0}, l2 = {0.5f, 0}, c0 = {0, 0};
    const Case cases[] = {
        {"beside a line", 0.2f, 0.01f, [&] { SgDrawLine2D(&l1, &l2); }, 0.01f},
        {"beyond a line's end", 0.8f, 0.4f, [&] { SgDrawLine2D(&l1, &l2); }, 0.5f},
        {"inside a disc", 0.1f, 0.1f, [&] { SgDrawDisc2D(&c0, 0.3f); }, 0},
        {"on a disc's outline", 0.3f, 0, [&] { SgDrawDisc2D(&c0, 0.3f); }, 0},
        {"outside a disc", 0.5f, 0, [&] { SgDrawDisc2D(&c0, 0.3f); }, 0.2f},
        {"inside a circle", 0.1f, 0, [&] { SgDrawCircle2D(&c0, 0.3f); }, 0.2f},
        {"a marker", 0.3f, 0.4f, [&] { SgDrawMarkers2D(&c0, 1); }, 0.5f},
        {"inside a polygon", 0.1f, 0.1f,
         [&] {
             SgPoint2 p[3] = {{0, 0}, {0, 1}, {1, 0}}; // clockwise
             SgDrawPolygon2D(p, 3);
         },
         0},
        {"beside a polygon", 0.5f, -0.2f,
         [&] {
             SgPoint2 p[3] = {{0, 0}, {1, 0}, {0, 1}};
             SgDrawPolygon2D(p, 3);
         },
         0.2f},
    };
    for (const Case &cs : cases) {
        float dist = -1;
        void *hit = pickAt(
            cs.x, cs.y,
            [&] {
                as(&a);
                cs.draw();
            },
            &dist);
        EXPECT_EQ(hit, &a) << cs.what;
        EXPECT_NEAR(dist, cs.dist, 1e-5f) << cs.what;
    }
}

TEST_F(SgPickDevTest, NearestAndFrontmostRules) {
    SgPoint2 marker = {0.02f, 0.02f};
    // A 2D marker beside the point beats a 3D polygon only when nothing covers the point.
    EXPECT_EQ(pickAt(0, 0,
                     [&] {
                         as(&a);
                         square(0);
                         as(&b);
                         SgDrawMarkers2D(&marker, 1);
                     }),
              &a);
    // A 2D disc that covers the point lies in front of every 3D polygon, drawn before or after.
    for (bool discFirst : {true, false}) {
        EXPECT_EQ(pickAt(0, 0,
                         [&] {
                             if (discFirst) {
                                 as(&b);
                                 SgDrawDisc2D(&marker, 0.05f);
                             }
                             as(&a);
                             square(3);
                             if (!discFirst) {
                                 as(&b);
                                 SgDrawDisc2D(&marker, 0.05f);
                             }
                         }),
                  &b)
            << discFirst;
    }
    // Of two covering polygons the one in front wins, in either order; a third one that only
    // comes near does not count.
    for (bool nearFirst : {true, false}) {
        float dist = -1;
        void *hit = pickAt(
            0.1f, 0.1f,
            [&] {
                as(&c);
                SgPoint3 off[3] = {{2, 2, 5}, {3, 2, 5}, {2, 3, 5}};
                SgDrawPolygon(off, 3, nullptr);
                as(nearFirst ? &a : &b);
                square(nearFirst ? 2.0f : -2.0f);
                as(nearFirst ? &b : &a);
                square(nearFirst ? -2.0f : 2.0f);
            },
            &dist);
        EXPECT_EQ(hit, &a) << nearFirst;
        EXPECT_EQ(dist, 0.0f);
    }
    // A sphere's front surface lies in front of a polygon through its centre.
    EXPECT_EQ(pickAt(0.05f, 0,
                     [&] {
                         as(&a);
                         square(0);
                         as(&b);
                         SgPoint3 centre = {0, 0, 0};
                         SgDrawSphere(&centre, 0.5f);
                     }),
              &b);
}

TEST_F(SgPickDevTest, ClippedAndLinesIn3D) {
    // Behind the far plane (eye distance 20) nothing is reported.
    EXPECT_EQ(pickAt(0, 0,
                     [&] {
                         as(&a);
                         square(-15);
                     }),
              nullptr);
    // A line is found by its distance; the index names the nearer end's half.
    float dist = -1;
    int index = -1;
    EXPECT_EQ(pickAt(
                  0.15f, 0.05f,
                  [&] {
                      as(&a);
                      SgPoint3 p1 = {0, 0, 0}, p2 = {1, 0, 0};
                      SgDrawLine(&p1, &p2);
                  },
                  &dist, &index),
              &a);
    EXPECT_NEAR(dist, 0.05f, 1e-5f);
    EXPECT_EQ(index, 1);
    // Degenerate shapes report their point instead of dividing by zero.
    EXPECT_EQ(pickAt(
                  0.3f, 0.4f,
                  [&] {
                      as(&a);
                      SgPoint2 p = {0, 0};
                      SgDrawLine2D(&p, &p);
                      SgDrawPolygon2D(&p, 1);
                  },
                  &dist),
              &a);
    EXPECT_NEAR(dist, 0.5f, 1e-5f);
}

} // namespace
