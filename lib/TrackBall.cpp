#include "lib/TrackBall.h"

#include <cmath>

namespace {

// Points outside the outline go onto the sphere's equator.
Vec3 Lift(float x, float y) {
    float d = x * x + y * y;
    if (d < 1.0f)
        return {x, y, std::sqrt(1.0f - d)};
    float len = std::sqrt(d);
    return {x / len, y / len, 0.0f};
}

} // namespace

void TrackBallCalcMat(float x1, float y1, float x2, float y2, Mat4 &m) {
    Vec3 p1 = Lift(x1, y1);
    Vec3 p2 = Lift(x2, y2);
    if (Vec3DiffAbs(p1, p2) < 1e-6f) {
        Mat4Ident(m);
        return;
    }

    Vec3 n = p1;
    Vec3Cross(n, p2);
    // Opposite points lie on the equator; the view axis is then a sound axis for the half turn.
    if (Vec3Abs(n) < 1e-12f)
        n = {0.0f, 0.0f, 1.0f};
    Vec3Norm(n);
    Vec3 b = n;
    Vec3Cross(b, p1);
    Vec3Norm(b);

    // F has the columns p1, b, n; q = F^T p2 = (cos, sin, 0) of the angle from p1 to p2.
    Mat3 f = {p1[0], p1[1], p1[2], b[0], b[1], b[2], n[0], n[1], n[2]};
    Mat3 ft = f;
    Mat3Transp(ft);
    Vec3 q = p2;
    Mat3VecMult(q, ft);
    Mat3 r = {q[0], q[1], 0.0f, -q[1], q[0], 0.0f, 0.0f, 0.0f, 1.0f};

    Mat3 result = f;
    Mat3Mult(result, r);
    Mat3Mult(result, ft);
    Mat3To4(m, result);
}
