// Non-linear least squares by the Levenberg-Marquardt method, with the covariance matrix of
// the fitted parameters. Fits the one-dimensional lineshape models.
#pragma once

// Called for data point i with the parameters par[0 .. parCount - 1]; stores the residual
// (model value minus observed value) and its derivatives by each parameter into deriv.
using MarquardtFunc = void (*)(void *clientData, int i, const float *par, int parCount,
                               float &residual, float *deriv);

// Fits par (start values in, fitted values out) to pointCount data points weighted by the
// standard deviations sigma (nullptr for unit weights). covar, when not null, receives the
// covariance matrix (parCount row pointers). rms receives sqrt(chi-square / pointCount).
// 1 when chi-square settled within 100 iterations and the covariance could be formed; 0
// otherwise, par then holding the last accepted values. Zero or non-finite deviations are refused
// with 0 before any evaluation.
int Marquardt(MarquardtFunc func, void *clientData, const float *sigma, int pointCount, float *par,
              int parCount, float *const *covar, float &rms);

// One step of the lambda cycle: lambda < 0 opens a fit, lambda > 0 tries one step and adjusts
// lambda, lambda == 0 closes the fit and leaves the covariance matrix in scratch. alpha is the
// curvature matrix; both are parCount row pointers. 0 for a singular system, or for a step or
// close without an open fit of this size; a singular close leaves scratch all zero.
// The open fit lives in module storage, so only one such cycle can run at a time.
int MarquardtStep(MarquardtFunc func, void *clientData, const float *sigma, int pointCount,
                  float *par, int parCount, float *const *scratch, float *const *alpha,
                  float &chisq, float &lambda);
