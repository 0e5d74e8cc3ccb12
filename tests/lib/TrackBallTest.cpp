/*
 * Tests TrackBallCalcMat, which turns a drag from (x1, y1) to (x2, y2) into a 4x4 rotation matrix.
 * Each result is checked to be a pure rotation and to carry the lifted start point onto the lifted
 * end point. It must also be the identity when both ends lift to the same point.
 */
#include "lib/TrackBall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

// Maps v through m by way of a four-component vector, using the library's own conversion and
// multiply.
Vec3 Apply(const Mat4 &m, const Vec3 &v) {
    Vec4 h;
    Vec3To4(h, v);
    Mat4VecMult(h, m);
    Vec3 r;
    Vec4To3(r, h);
    return r;
}

// The rows of the upper 3x3 block must be orthonormal, the translation and projection entries must
// be zero, and m[15] must be 1.
void ExpectRotation(const Mat4 &m) {
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            float dot =
                m[a * 4] * m[b * 4] + m[a * 4 + 1] * m[b * 4 + 1] + m[a * 4 + 2] * m[b * 4 + 2];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f);
        }
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m[7], 0);
    EXPECT_EQ(m[11], 0);
    EXPECT_EQ(m[12], 0);
    EXPECT_EQ(m[13], 0);
    EXPECT_EQ(m[14], 0);
    EXPECT_EQ(m[15], 1);
}

TEST(TrackBall, DragAlongXRotatesAboutY) {
    Mat4 m;
    TrackBallCalcMat(0, 0, 0.5f, 0, m);
    ExpectRotation(m);
    float a = std::asin(0.5f);
    // Rotation about y by 30 degrees, carrying +z towards +x.
    Mat4 expected = {std::cos(a), 0, -std::sin(a), 0, 0, 1, 0, 0,
                     std::sin(a), 0, std::cos(a),  0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(m[i], expected[i], 1e-5f) << i;
    Vec3 z = Apply(m, {0, 0, 1});
    EXPECT_GT(z[0], 0.49f);
}

TEST(TrackBall, CarriesTheStartPointToTheEndPoint) {
    struct Case {
        float x1, y1, x2, y2;
    };
    const Case cases[] = {
        {0.1f, 0.2f, -0.3f, 0.4f}, {-0.5f, -0.5f, 0.6f, 0.1f}, {0.9f, 0, 0, 0.9f},
        {0.2f, 0.1f, 1.5f, 0.5f},  {0, 0, 0, -0.99f},
    };
    // Lifts a drag point onto the unit sphere. Inside the unit disk it rises to z = sqrt(1 - d),
    // so (0.9, 0) becomes (0.9, 0, 0.436). Outside, it is scaled onto the rim at z = 0, so (1.5,
    // 0.5) becomes (0.949, 0.316, 0).
    auto lift = [](float x, float y) -> Vec3 {
        float d = x * x + y * y;
        if (d < 1)
            return {x, y, std::sqrt(1 - d)};
        float l = std::sqrt(d);
        return {x / l, y / l, 0};
    };
    for (const auto &c : cases) {
        Mat4 m;
        TrackBallCalcMat(c.x1, c.y1, c.x2, c.y2, m);
        ExpectRotation(m);
        Vec3 moved = Apply(m, lift(c.x1, c.y1));
        Vec3 target = lift(c.x2, c.y2);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(moved[i], target[i], 1e-5f)
                << c.x1 << " " << c.y1 << " -> " << c.x2 << " " << c.y2;
    }
}

TEST(TrackBall, OutsideTheBallOnlyBothEndsTurnAboutTheViewAxis) {
    Mat4 m;
    // Both ends lie outside the ball: (2, 0) lifts to (1, 0, 0) and (0, 3) to (0, 1, 0), a quarter
    // turn about z.
    TrackBallCalcMat(2, 0, 0, 3, m);
    ExpectRotation(m);
    Vec3 z = Apply(m, {0, 0, 1});
    EXPECT_NEAR(z[2], 1, 1e-6f);
    Vec3 x = Apply(m, {1, 0, 0});
    EXPECT_NEAR(x[1], 1, 1e-6f);

    TrackBallCalcMat(2, 0, 0.5f, 0.5f, m);
    z = Apply(m, {0, 0, 1});
    EXPECT_LT(z[2], 0.99f);

    // Opposite points on the rim give a half turn about the view axis, not NaNs.
    TrackBallCalcMat(1.5f, 0, -2, 0, m);
    ExpectRotation(m);
    Vec3 flipped = Apply(m, {1, 0, 0});
    EXPECT_NEAR(flipped[0], -1, 1e-6f);
    EXPECT_NEAR(Apply(m, {0, 0, 1})[2], 1, 1e-6f);
}

TEST(TrackBall, NoMovementGivesTheIdentity) {
    Mat4 id;
    Mat4Ident(id);
    for (auto [x, y] : {std::pair{0.3f, -0.2f}, {0.0f, 0.0f}, {3.0f, 4.0f}}) {
        Mat4 m;
        // Filling with 7 first makes the identity check also prove that every entry gets written.
        m.fill(7);
        TrackBallCalcMat(x, y, x, y, m);
        EXPECT_EQ(m, id);
    }
    Mat4 m;
    TrackBallCalcMat(2, 0, 4, 0, m); // same point on the rim
    EXPECT_EQ(m, id);
}

} // namespace
