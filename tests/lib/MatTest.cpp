/*
 * Tests the small vector and matrix routines on float arrays: 3- and 4-vector arithmetic,
 * homogeneous conversion, 4x4 and 3x3 products, inversion, transposition, orthonormalisation and
 * recovery of rotation angles. Matrices are stored by columns, as the translation in elements 12
 * to 14 shows, and each operation writes into its first argument. RotX, RotY and RotZ build the
 * rotations that the product and angle tests compose.
 */
#include "lib/Mat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Tolerance used by ExpectNear unless a test passes its own.
constexpr float Eps = 1e-5f;

// The second column is (0, c, s) and the third is (0, -s, c), so y turns towards z as a grows.
Mat4 RotX(float a) {
    float c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}
Mat4 RotY(float a) {
    float c = std::cos(a), s = std::sin(a);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}
Mat4 RotZ(float a) {
    float c = std::cos(a), s = std::sin(a);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
Mat4 Translate(float x, float y, float z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

void ExpectNear(const float *a, const float *b, int n, float eps = Eps) {
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

// The cross product of (1,2,3) and (4,-5,6) is (2*6-3*(-5), 3*4-1*6, 1*(-5)-2*4) = (27, 6, -13).
// ScaleAdd gives v + 2w = (9,-8,15), and ScaleSub undoes it. Normalising a zero vector leaves
// zeros.
TEST(Mat, VectorOperations) {
    Vec3 v = {1, 2, 3};
    Vec3 w = {4, -5, 6};
    EXPECT_FLOAT_EQ(Vec3Scalar(v, w), 12);
    Vec3 c = v;
    Vec3Cross(c, w);
    Vec3 expectedCross = {27, 6, -13};
    ExpectNear(c.data(), expectedCross.data(), 3);
    Vec3 a = v;
    Vec3ScaleAdd(a, 2, w);
    Vec3 expectedA = {9, -8, 15};
    ExpectNear(a.data(), expectedA.data(), 3);
    Vec3ScaleSub(a, 2, w);
    ExpectNear(a.data(), v.data(), 3);
    Vec3Sub(a, w);
    Vec3Add(a, w);
    Vec3Scale(a, -1);
    Vec3 minusV = {-1, -2, -3};
    ExpectNear(a.data(), minusV.data(), 3);
    EXPECT_FLOAT_EQ(Vec3DiffAbs(v, w), std::sqrt(9.0f + 49.0f + 9.0f));

    Vec3 n = {3, 0, 4};
    Vec3Norm(n);
    Vec3 unit = {0.6f, 0, 0.8f};
    ExpectNear(n.data(), unit.data(), 3);
    EXPECT_NEAR(Vec3Abs(n), 1, Eps);

    Vec3 zero;
    Vec3Zero(zero);
    Vec3Norm(zero);
    EXPECT_EQ(zero, (Vec3{0, 0, 0}));
}

// Vec4To3 divides by the fourth component, so (2,4,6,2) gives back (1,2,3). Vec4Add then doubles
// the copy to (4,8,12,4).
TEST(Mat, HomogeneousVectors) {
    Vec4 h;
    Vec3To4(h, {1, 2, 3});
    EXPECT_EQ(h, (Vec4{1, 2, 3, 1}));
    Vec4Scale(h, 2);
    Vec3 v;
    Vec4To3(v, h);
    EXPECT_EQ(v, (Vec3{1, 2, 3}));
    // A point at infinity keeps its direction instead of dividing by zero.
    Vec4To3(v, {1, -2, 3, 0});
    EXPECT_EQ(v, (Vec3{1, -2, 3}));
    Vec4 g;
    Vec4Copy(g, h);
    Vec4Add(g, h);
    EXPECT_EQ(g, (Vec4{4, 8, 12, 4}));
    Vec4Zero(g);
    EXPECT_EQ(g, (Vec4{0, 0, 0, 0}));
}

// Mat4Mult(m, r) sets m to m times r. The point (1,0,0) is therefore first rotated to (0,1,0) and
// then shifted to (10,1,0).
TEST(Mat, ProductAppliesTheRightFactorFirst) {
    // T * R: rotate about z first, then translate.
    Mat4 m = Translate(10, 0, 0);
    Mat4Mult(m, RotZ(static_cast<float>(M_PI / 2)));
    Vec4 p = {1, 0, 0, 1};
    Mat4VecMult(p, m);
    Vec4 expected = {10, 1, 0, 1};
    ExpectNear(p.data(), expected.data(), 4);
    EXPECT_NEAR(m[12], 10, Eps);

    Mat4 id;
    Mat4Ident(id);
    Mat4 copy;
    Mat4Copy(copy, m);
    Mat4Mult(copy, id);
    ExpectNear(copy.data(), m.data(), 16);

    // Aliased operands.
    Mat4 r = RotX(0.3f);
    // Squaring RotX(0.3) in place must give RotX(0.6). This needs the product to avoid reading
    // elements it has already overwritten.
    Mat4Mult(r, r);
    ExpectNear(r.data(), RotX(0.6f).data(), 16);
}

// With columns (2,1,0), (-1,3,2) and (0.5,0,1), m times (1,1,1) is the column sum (1.5, 4, 3).
TEST(Mat, ThreeByThree) {
    Mat3 m = {2, 1, 0, -1, 3, 2, 0.5f, 0, 1}; // columns
    Vec3 v = {1, 1, 1};
    Mat3VecMult(v, m);
    Vec3 expected = {1.5f, 4, 3};
    ExpectNear(v.data(), expected.data(), 3);

    Mat3 inv = m;
    // Mat3Inv returns 0 on success and replaces its argument with the inverse.
    ASSERT_EQ(Mat3Inv(inv), 0);
    Mat3 prod = m;
    Mat3Mult(prod, inv);
    Mat3 id;
    Mat3Ident(id);
    ExpectNear(prod.data(), id.data(), 9);

    Mat3 t = m;
    Mat3Transp(t);
    EXPECT_EQ(t[1], m[3]);
    EXPECT_EQ(t[6], m[2]);
    Mat3Transp(t);
    EXPECT_EQ(t, m);

    Mat3 s = id;
    Mat3Scale(s, 3);
    Mat3Add(s, id);
    EXPECT_EQ(s, (Mat3{4, 0, 0, 0, 4, 0, 0, 0, 4}));

    // The second column is twice the first, so the determinant is zero. Inversion reports failure
    // and leaves the matrix unchanged.
    Mat3 singular = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    Mat3 before = singular;
    EXPECT_NE(Mat3Inv(singular), 0);
    EXPECT_EQ(singular, before);

    Mat4 m4;
    // Each column fills the upper-left block, and the rest is zeros with a 1 in the corner.
    Mat3To4(m4, m);
    Mat4 expected4 = {2, 1, 0, 0, -1, 3, 2, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(m4, expected4);
}

// After Mat4Ortho, the three upper-left columns must be orthonormal, the bottom row must read 0 0
// 0 1, and the translation in elements 12 to 14 must be kept.
TEST(Mat, OrthoRestoresARotation) {
    Mat4 r = RotZ(0.4f);
    Mat4Mult(r, RotY(-1.1f));
    Mat4Mult(r, RotX(2.0f));
    Mat4 exact = r;
    Mat4 m = r;
    // Rounding drift, a shear and a wrong bottom row; the translation must stay.
    for (int i = 0; i < 11; i++)
        m[i] += 1e-3f * static_cast<float>((i * 7) % 5 - 2);
    // Element 3 belongs to the bottom row, so this replaces the offset the loop just added there.
    m[3] = 0.2f;
    m[12] = 4;
    m[13] = -5;
    m[14] = 6;
    Mat4Ortho(m);
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            float dot =
                m[a * 4] * m[b * 4] + m[a * 4 + 1] * m[b * 4 + 1] + m[a * 4 + 2] * m[b * 4 + 2];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << a << "," << b;
        }
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m[7], 0);
    EXPECT_EQ(m[11], 0);
    EXPECT_EQ(m[15], 1);
    EXPECT_EQ(m[12], 4);
    EXPECT_EQ(m[13], -5);
    EXPECT_EQ(m[14], 6);
    // Column 0 keeps its direction.
    Vec3 c0 = {m[0], m[1], m[2]};
    Vec3 e0 = {exact[0], exact[1], exact[2]};
    EXPECT_GT(Vec3Scalar(c0, e0), 0.999f);

    // The result must be orthonormal, checked as its transpose times itself giving the identity.
    Mat3 m3 = {1, 0.01f, 0, 0.02f, 2, 0, 0, 0.03f, 0.5f};
    Mat3Ortho(m3);
    Mat3 t = m3;
    Mat3Transp(t);
    Mat3Mult(t, m3);
    Mat3 id;
    Mat3Ident(id);
    ExpectNear(t.data(), id.data(), 9);
}

// Each matrix is built as Rz*Ry*Rx, and Mat4GetAng must return the x, y and z angles. The cases
// keep y inside -pi/2..pi/2, while x and z go up to about ±3.
TEST(Mat, GetAngRecoversTheAngles) {
    struct Case {
        float ax, ay, az;
    };
    const Case cases[] = {
        {0, 0, 0},           {0.3f, 0, 0},         {0, 0.3f, 0},        {0, 0, 0.3f},
        {0.5f, -0.7f, 1.2f}, {-2.5f, 1.2f, -3.0f}, {3.0f, -1.5f, 0.1f},
    };
    for (const auto &c : cases) {
        Mat4 m = RotZ(c.az);
        Mat4Mult(m, RotY(c.ay));
        Mat4Mult(m, RotX(c.ax));
        float ax, ay, az;
        Mat4GetAng(m, &ax, &ay, &az);
        EXPECT_NEAR(ax, c.ax, 1e-4f);
        EXPECT_NEAR(ay, c.ay, 1e-4f);
        EXPECT_NEAR(az, c.az, 1e-4f);
    }

    // A quarter turn about y puts zeros in elements 0 and 1.
    Mat4 m = {0, 0, -1, 0, 0.6f, 0.8f, 0, 0, 0.8f, -0.6f, 0, 0, 0, 0, 0, 1};
    float ax, ay, az;
    Mat4GetAng(m, &ax, &ay, &az);
    EXPECT_NEAR(ax, std::atan2(0.6f, 0.8f), 1e-6f);
    // Element 2 of -1 means y is exactly +pi/2, whose nearest float is 1.5707964. In that case z
    // is reported as 0, and x takes the whole remaining rotation from elements 4 and 5.
    EXPECT_EQ(ay, 1.5707964f);
    EXPECT_EQ(az, 0.0f);

    // A sine a rounding step past 1 still gives an angle.
    Mat4 past = RotY(static_cast<float>(-M_PI / 2) + 1e-4f);
    // Element 2 is minus the sine of y, so this asks for a sine just below -1. The angle must come
    // out as -pi/2, not NaN.
    past[2] = 1.0000001f;
    Mat4GetAng(past, &ax, &ay, &az);
    EXPECT_FALSE(std::isnan(ay));
    EXPECT_NEAR(ay, -M_PI / 2, 1e-6);
}

} // namespace
