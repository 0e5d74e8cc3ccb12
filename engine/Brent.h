// One-dimensional methods: bracketing and finding a root (van Wijngaarden-Dekker-Brent),
// bracketing and finding a minimum (golden section with parabolic steps, with or without
// derivatives). The line searches of the multidimensional minimisers are built on them.
#pragma once

using BrentFunc = float (*)(float x, void *clientData);
using BrentDerFunc = void (*)(float x, void *clientData, float &value, float &derivative);

// Widens [x1, x2] outward until the function changes sign. 1 when bracketed, 0 when x1 == x2
// (without calling the function) or after 50 expansions.
int BrentBracketRoot(BrentFunc func, void *clientData, float &x1, float &x2);

// Root within [x1, x2] to the absolute tolerance tol. 0 when the ends do not bracket a root or
// after 100 evaluations; root then holds the best estimate.
int BrentSolveRoot(BrentFunc func, void *clientData, float x1, float x2, float tol, float &root);

// From the start points ax, bx goes downhill until ax, bx, cx bracket a minimum
// (f(bx) below f(ax) and f(cx)). fa, fb, fc receive the function values when not null.
void BrentBracketMin(BrentFunc func, void *clientData, float &ax, float &bx, float &cx, float *fa,
                     float *fb, float *fc);

// Minimum within the bracket ax, bx, cx to the fractional tolerance tol. 0 after 100
// iterations; xmin and fmin then hold the best point reached.
int BrentSolveMin(BrentFunc func, void *clientData, float ax, float bx, float cx, float tol,
                  float &xmin, float &fmin);

// As BrentSolveMin, using the derivative for secant steps.
int BrentSolveDerMin(BrentDerFunc func, void *clientData, float ax, float bx, float cx, float tol,
                     float &xmin, float &fmin);
