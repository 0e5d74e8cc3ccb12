// Minimisation with gradients by the Polak-Ribiere conjugate-gradient method. Fits the peak
// amplitudes of a deconvolution.
#pragma once

// Stores the value and the gradient (n floats) at x. A non-zero result says the value is good
// enough and the minimisation may stop.
using ConjGradFunc = int (*)(const float *x, int n, void *clientData, float &value,
                             float *gradient);

// Minimises func from the start point p (n floats), which receives the point reached.
// 1 when a line minimisation lowers the value by a fraction ftol or less, when the gradient
// vanishes, or when the function says stop outside a line search; 0 after 200 iterations or
// when the function gives a value or gradient that is not finite.
int ConjGradMin(ConjGradFunc func, float *p, int n, void *clientData, float ftol);
