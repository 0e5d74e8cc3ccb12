// Gauss-Jordan elimination with full pivoting: inverts a small square matrix in place and
// solves one right-hand side with it. Used for the normal equations of the least-squares fits.
#pragma once

// a: n row pointers, replaced by the inverse. b: n floats replaced by the solution, or nullptr
// to invert only. 1 on success; 0 for a singular matrix (a and b are then partly transformed).
int GaussJordan(float *const *a, float *b, int n);
