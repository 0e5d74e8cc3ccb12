// 3-vectors, homogeneous 4-vectors and 3x3 / 4x4 single-precision matrices. Matrices are stored
// column by column (element (r, c) at c * n + r) and applied to column vectors; operations work
// in place on their first argument.
#pragma once

#include <array>

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Mat3 = std::array<float, 9>;
using Mat4 = std::array<float, 16>;

void Vec3Zero(Vec3 &v);
void Vec3Copy(Vec3 &dst, const Vec3 &src);
void Vec3Scale(Vec3 &v, float s);
void Vec3Add(Vec3 &v, const Vec3 &w);
void Vec3Sub(Vec3 &v, const Vec3 &w);
void Vec3ScaleAdd(Vec3 &v, float s, const Vec3 &w);
void Vec3ScaleSub(Vec3 &v, float s, const Vec3 &w);
float Vec3Scalar(const Vec3 &v, const Vec3 &w);
void Vec3Cross(Vec3 &v, const Vec3 &w);
float Vec3Abs(const Vec3 &v);
float Vec3DiffAbs(const Vec3 &v, const Vec3 &w);
// A vector of length zero is left as it is.
void Vec3Norm(Vec3 &v);
void Vec3To4(Vec4 &h, const Vec3 &v);
// A point at infinity (w = 0) gives its direction (x, y, z) rather than a division by zero.
void Vec4To3(Vec3 &v, const Vec4 &h);

void Vec4Zero(Vec4 &h);
void Vec4Copy(Vec4 &dst, const Vec4 &src);
void Vec4Scale(Vec4 &h, float s);
void Vec4Add(Vec4 &h, const Vec4 &g);

void Mat3Ident(Mat3 &m);
void Mat3Copy(Mat3 &dst, const Mat3 &src);
void Mat3Transp(Mat3 &m);
void Mat3Scale(Mat3 &m, float s);
void Mat3Add(Mat3 &m, const Mat3 &n);
// a = a * b.
void Mat3Mult(Mat3 &a, const Mat3 &b);
// v = m * v.
void Mat3VecMult(Vec3 &v, const Mat3 &m);
// Returns 0, or 1 for a singular matrix, which is left unchanged.
int Mat3Inv(Mat3 &m);
// Gram-Schmidt on the three columns.
void Mat3Ortho(Mat3 &m);

void Mat4Ident(Mat4 &m);
void Mat4Copy(Mat4 &dst, const Mat4 &src);
// a = a * b: b is applied first to a vector.
void Mat4Mult(Mat4 &a, const Mat4 &b);
// h = m * h.
void Mat4VecMult(Vec4 &h, const Mat4 &m);
// m4 = m3 with zero translation, zero bottom row and element 15 = 1.
void Mat3To4(Mat4 &m4, const Mat3 &m3);
// Re-orthonormalizes the rotation part; the translation is kept.
void Mat4Ortho(Mat4 &m);
// Rotation angles in radians, m being Rz(az) * Ry(ay) * Rx(ax).
void Mat4GetAng(const Mat4 &m, float *ax, float *ay, float *az);
