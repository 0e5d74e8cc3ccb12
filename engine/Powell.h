// Minimisation without derivatives by Powell's direction-set method. Optimises the centre of
// symmetry of a region.
#pragma once

using PowellFunc = float (*)(const float *x, int n, void *clientData);

// Minimises func from the start point p (n floats), which receives the best point found.
// 1 when a sweep over all directions lowers the value by a fraction ftol or less; 0 after 200
// iterations or when the function gives a value that is not finite.
int PowellMin(PowellFunc func, float *p, int n, void *clientData, float ftol);
