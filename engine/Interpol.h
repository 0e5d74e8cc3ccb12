// Interpolation in a table (xa, ya) of n points: a polynomial or a diagonal rational function
// through all points, or a natural cubic spline (second derivatives first, then values).
#pragma once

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
