/*
 * Small fixed-size vector and matrix arithmetic, done in place: the first argument receives the
 * result. Matrices are stored column by column, with element (row, col) at col * n + row, and
 * vectors multiply as columns from the right. So after Mat4Mult(a, b), a applies b to a vector
 * first and the old a second. Mat3Ortho and Mat4Ortho make the rotation columns orthonormal again,
 * and Mat4GetAng reads angles back out.
 */
#include "lib/Mat.h"

#include <algorithm>
#include <cmath>

void Vec3Zero(Vec3 &v) { v = {0.0f, 0.0f, 0.0f}; }

void Vec3Copy(Vec3 &dst, const Vec3 &src) { dst = src; }

void Vec3Scale(Vec3 &v, float s) {
    for (float &x : v)
        x *= s;
}

void Vec3Add(Vec3 &v, const Vec3 &w) {
    for (int i = 0; i < 3; i++)
        v[i] += w[i];
}

void Vec3Sub(Vec3 &v, const Vec3 &w) {
    for (int i = 0; i < 3; i++)
        v[i] -= w[i];
}

void Vec3ScaleAdd(Vec3 &v, float s, const Vec3 &w) {
    for (int i = 0; i < 3; i++)
        v[i] += s * w[i];
}

void Vec3ScaleSub(Vec3 &v, float s, const Vec3 &w) {
    for (int i = 0; i < 3; i++)
        v[i] -= s * w[i];
}

float Vec3Scalar(const Vec3 &v, const Vec3 &w) { return v[0] * w[0] + v[1] * w[1] + v[2] * w[2]; }

void Vec3Cross(Vec3 &v, const Vec3 &w) {
    // Built in a temporary because every component reads v, which is also the output; w may be v
    // too.
    Vec3 r = {v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2], v[0] * w[1] - v[1] * w[0]};
    v = r;
}

float Vec3Abs(const Vec3 &v) { return std::sqrt(Vec3Scalar(v, v)); }

float Vec3DiffAbs(const Vec3 &v, const Vec3 &w) {
    Vec3 d = v;
    Vec3Sub(d, w);
    return Vec3Abs(d);
}

void Vec3Norm(Vec3 &v) {
    float len = Vec3Abs(v);
    // No caller normalizes a zero vector; leaving it alone keeps NaNs out of the matrices.
    if (len > 0.0f)
        Vec3Scale(v, 1.0f / len);
}

void Vec3To4(Vec4 &h, const Vec3 &v) { h = {v[0], v[1], v[2], 1.0f}; }

void Vec4To3(Vec3 &v, const Vec4 &h) {
    // A zero w marks a direction, which is copied without division.
    if (h[3] == 0.0f) {
        v = {h[0], h[1], h[2]};
        return;
    }
    v = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

void Vec4Zero(Vec4 &h) { h = {0.0f, 0.0f, 0.0f, 0.0f}; }

void Vec4Copy(Vec4 &dst, const Vec4 &src) { dst = src; }

void Vec4Scale(Vec4 &h, float s) {
    for (float &x : h)
        x *= s;
}

void Vec4Add(Vec4 &h, const Vec4 &g) {
    for (int i = 0; i < 4; i++)
        h[i] += g[i];
}

void Mat3Ident(Mat3 &m) { m = {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

void Mat3Copy(Mat3 &dst, const Mat3 &src) { dst = src; }

void Mat3Transp(Mat3 &m) {
    // Swaps the three off-diagonal pairs; the diagonal stays.
    std::swap(m[1], m[3]);
    std::swap(m[2], m[6]);
    std::swap(m[5], m[7]);
}

void Mat3Scale(Mat3 &m, float s) {
    for (float &x : m)
        x *= s;
}

void Mat3Add(Mat3 &m, const Mat3 &n) {
    for (int i = 0; i < 9; i++)
        m[i] += n[i];
}

void Mat3Mult(Mat3 &a, const Mat3 &b) {
    // The product goes to r first, so b may be a itself.
    Mat3 r;
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++) {
            float sum = 0.0f;
            for (int k = 0; k < 3; k++)
                sum += a[k * 3 + row] * b[c * 3 + k];
            r[c * 3 + row] = sum;
        }
    a = r;
}

void Mat3VecMult(Vec3 &v, const Mat3 &m) {
    Vec3 r;
    for (int row = 0; row < 3; row++)
        r[row] = m[row] * v[0] + m[3 + row] * v[1] + m[6 + row] * v[2];
    v = r;
}

// Returns 1 and leaves m unchanged when the determinant is exactly zero, and 0 after inverting in
// place.
int Mat3Inv(Mat3 &m) {
    // Cofactors, transposed into the adjugate.
    Mat3 adj;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++) {
            // The cyclic next indices give each cofactor its sign without a separate sign factor.
            // Storing it at r * 3 + c transposes it.
            int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            float cof = m[c1 * 3 + r1] * m[c2 * 3 + r2] - m[c2 * 3 + r1] * m[c1 * 3 + r2];
            adj[r * 3 + c] = cof;
        }
    // Expansion along row 0, whose cofactors sit in adj[0..2].
    float det = m[0] * adj[0] + m[3] * adj[1] + m[6] * adj[2];
    if (det == 0.0f)
        return 1;
    for (int i = 0; i < 9; i++)
        m[i] = adj[i] / det;
    return 0;
}

namespace {

Vec3 Column(const float *m, int n, int c) { return {m[c * n], m[c * n + 1], m[c * n + 2]}; }

void SetColumn(float *m, int n, int c, const Vec3 &v) {
    for (int r = 0; r < 3; r++)
        m[c * n + r] = v[r];
}

// Gram-Schmidt on the first three columns of an n by n matrix.
void OrthoColumns(float *m, int n) {
    Vec3 c0 = Column(m, n, 0);
    Vec3 c1 = Column(m, n, 1);
    Vec3 c2 = Column(m, n, 2);
    Vec3Norm(c0);
    // Each later column loses its parts along the already normalized earlier ones; column 0 only
    // keeps its direction. A zero column stays zero because Vec3Norm leaves it alone.
    Vec3ScaleSub(c1, Vec3Scalar(c1, c0), c0);
    Vec3Norm(c1);
    Vec3ScaleSub(c2, Vec3Scalar(c2, c0), c0);
    Vec3ScaleSub(c2, Vec3Scalar(c2, c1), c1);
    Vec3Norm(c2);
    SetColumn(m, n, 0, c0);
    SetColumn(m, n, 1, c1);
    SetColumn(m, n, 2, c2);
}

} // namespace

void Mat3Ortho(Mat3 &m) { OrthoColumns(m.data(), 3); }

void Mat4Ident(Mat4 &m) { m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

void Mat4Copy(Mat4 &dst, const Mat4 &src) { dst = src; }

void Mat4Mult(Mat4 &a, const Mat4 &b) {
    Mat4 r;
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = sum;
        }
    a = r;
}

void Mat4VecMult(Vec4 &h, const Mat4 &m) {
    Vec4 r;
    for (int row = 0; row < 4; row++)
        r[row] = m[row] * h[0] + m[4 + row] * h[1] + m[8 + row] * h[2] + m[12 + row] * h[3];
    h = r;
}

// Places m3 in the upper-left block, with zero translation and bottom row 0 0 0 1.
void Mat3To4(Mat4 &m4, const Mat3 &m3) {
    m4 = {m3[0], m3[1], m3[2], 0, m3[3], m3[4], m3[5], 0, m3[6], m3[7], m3[8], 0, 0, 0, 0, 1};
}

void Mat4Ortho(Mat4 &m) {
    OrthoColumns(m.data(), 4);
    // Only the upper 3 by 3 block is orthonormalized. The bottom row is reset to 0 0 0 1, and the
    // translation in m[12..14] is kept.
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
}

void Mat4GetAng(const Mat4 &m, float *ax, float *ay, float *az) {
    // For a rotation, ay comes from -m[2]. When m[0] and m[1] are both zero, the cosine of ay is
    // zero and az cannot be told apart from ax. So az is fixed at 0, ax is taken from m[4] and
    // m[8], and ay is set to the top of asin's range.
    if (m[0] != 0.0f || m[1] != 0.0f) {
        *ax = std::atan2(m[6], m[10]);
        // Rounding may push the sine just past 1, where asin has no value.
        *ay = std::asin(std::clamp(-m[2], -1.0f, 1.0f));
        *az = std::atan2(m[1], m[0]);
    } else {
        *ax = std::atan2(m[4], m[8]);
        *ay = 1.5707964f;
        *az = 0.0f;
    }
}
