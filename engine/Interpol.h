// Interpolation in a table (xa, ya) of n points: a polynomial or a diagonal rational function
// through all points, or a natural cubic spline (second derivatives first, then values).
#pragma once

#include <cstddef>

// y and its error estimate dy at x. 0 when n > 20, two abscissae are equal, or x is not a
// number.
int InterpolPolynom(const float *xa, const float *ya, int n, float x, float &y, float &dy);

// As InterpolPolynom with a diagonal rational function: 0 when n > 20, x is not a number or
// x is a pole. At a tabulated abscissa y is its ordinate and dy is 0.
int InterpolRational(const float *xa, const float *ya, int n, float x, float &y, float &dy);

// Second derivatives y2 (n floats) of the natural spline. 1 on success; 0 when n < 2 or two
// neighbouring abscissae are equal, with y2 then all zero.
int InterpolSplineCalc(const float *xa, const float *ya, int n, float *y2);

// Spline value at x for increasing abscissae; the end intervals are extrapolated beyond the
// table. 0 (y unchanged) when the interval found has zero length.
int InterpolSplineVal(const float *xa, const float *ya, const float *y2, int n, float x, float &y);

// The spline on the abscissae x0, x0 + 1, ..., x0 + n - 1 (integers, exactly representable),
// bit for bit as InterpolSplineCalc and InterpolSplineVal on that table, without their searches
// and allocations. The elimination's pivots and coefficients do not depend on the ordinates:
// InterpolSplinePivotsUnit fills them once per n (n floats each); u is scratch (n floats).
void InterpolSplinePivotsUnit(int n, float *pivots, float *coefs);
void InterpolSplineCalcUnit(const float *ya, int n, const float *pivots, const float *coefs,
                            float *u, float *y2);

// InterpolSplineCalcUnit for many tables of n points at once, their recurrences interleaved:
// groups (count of them) of width tables side by side, point i of table j of group g at
// ya[base[g] + i * pointStep + j * tableStep]. y2 receives them as rows of count * width:
// y2[(i * count + g) * width + j]. u is scratch of the size of y2.
void InterpolSplineCalcUnitTables(const float *ya, const size_t base[], int count, size_t pointStep,
                                  size_t tableStep, int width, int n, const float *pivots,
                                  const float *coefs, float *u, float *y2);

// Where x falls on the abscissae x0 .. x0 + n - 1 (n >= 2, x within them, |x| < 2^31) and the
// spline's weights there, the same for every table on those abscissae.
struct InterpolUnitPoint {
    int lo = 0; // the interval the bisection finds: the last abscissa at or below x, not the last
    float a = 0.0f, b = 0.0f, a3 = 0.0f, b3 = 0.0f;
};

inline InterpolUnitPoint InterpolSplineUnitPoint(float x0, int n, float x) {
    InterpolUnitPoint p;
    int fl = static_cast<int>(x); // floor without a library call
    if (static_cast<float>(fl) > x)
        fl--;
    int lo = fl - static_cast<int>(x0);
    lo = lo < 0 ? 0 : lo > n - 2 ? n - 2 : lo;
    const float xl = x0 + static_cast<float>(lo);
    p.lo = lo;
    p.a = (xl + 1.0f) - x; // the interval's length is exactly 1
    p.b = x - xl;
    p.a3 = p.a * p.a * p.a - p.a;
    p.b3 = p.b * p.b * p.b - p.b;
    return p;
}

// The spline's value at the point from the table's ordinates and second derivatives at both
// ends of its interval.
inline float InterpolSplineUnitMix(const InterpolUnitPoint &p, float ylo, float yhi, float dlo,
                                   float dhi) {
    return p.a * ylo + p.b * yhi + (p.a3 * dlo + p.b3 * dhi) / 6.0f;
}

// Value at x within [x0, x0 + n - 1], n >= 2, |x| < 2^31.
inline float InterpolSplineValUnit(float x0, const float *ya, const float *y2, int n, float x) {
    const InterpolUnitPoint p = InterpolSplineUnitPoint(x0, n, x);
    return InterpolSplineUnitMix(p, ya[p.lo], ya[p.lo + 1], y2[p.lo], y2[p.lo + 1]);
}
