/*
 * Fits parameters by the Levenberg-Marquardt method: each step scales the diagonal of the
 * curvature matrix by 1 + lambda, solves for a step with GaussJordan, and keeps the step only if
 * chi-square falls. A fit runs as a cycle on one MarqWork. A call with lambda below zero opens it
 * and computes the first alpha, beta and chi-square. Calls with lambda above zero try steps. A
 * call with lambda zero closes it and leaves the covariance in scratch. MarquardtStep runs this
 * cycle on the shared MarqState, while Marquardt runs its own on a local MarqWork until chi-square
 * settles.
 */
#include "engine/Marquardt.h"

#include "engine/GaussJordan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Work of one open fit, from the opening step to the closing one.
struct MarqWork {
    // Parameters of the step being tried.
    std::vector<float> trial;
    // Holds the solved step, then the beta computed at the trial parameters.
    std::vector<float> step;
    std::vector<float> beta;
    // Chi-square at the last accepted parameters; a rejected step hands it back through chisq.
    float oldChisq = 0.0f;
    // Set by the opening call and cleared by the closing one; steps and closes are refused without
    // it.
    bool open = false;
};

// The cycle driven by callers of MarquardtStep. Marquardt keeps its own, so a fit may run
// inside the callback of a MarquardtStep cycle.
MarqWork MarqState;

bool rowsOk(float *const *m, int n) {
    if (m == nullptr)
        return false;
    for (int i = 0; i < n; i++)
        if (m[i] == nullptr)
            return false;
    return true;
}

// Each sigma enters as 1 / sigma squared, so a zero or non-finite deviation is refused here,
// before any evaluation.
bool argsOk(MarquardtFunc func, const float *sigma, int pointCount, const float *par,
            int parCount) {
    if (func == nullptr || par == nullptr || pointCount < 1 || parCount < 1)
        return false;
    if (sigma != nullptr)
        for (int i = 0; i < pointCount; i++)
            if (!std::isfinite(sigma[i]) || sigma[i] == 0.0f)
                return false;
    return true;
}

// Curvature matrix alpha, vector beta and chi-square at par, summed in double.
void mrqcof(MarquardtFunc func, void *clientData, const float *sigma, int pointCount,
            const float *par, int parCount, float *const *alpha, float *beta, float &chisq) {
    const int n = parCount;
    std::vector<float> deriv(n);
    // Only the lower triangle (l <= k) is summed; it is mirrored into alpha at the end.
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
    std::vector<double> b(n, 0.0);
    double chi = 0.0;
    for (int i = 0; i < pointCount; i++) {
        float r = 0.0f;
        for (auto &dk : deriv)
            dk = 0.0f;
        func(clientData, i, par, n, r, deriv.data());
        double w = 1.0;
        if (sigma != nullptr)
            w = 1.0 / (static_cast<double>(sigma[i]) * sigma[i]);
        for (int k = 0; k < n; k++) {
            const double wd = w * deriv[k];
            for (int l = 0; l <= k; l++)
                a[k * n + l] += wd * deriv[l];
            // beta is minus the weighted gradient, so solving alpha * step = beta moves downhill.
            // For example, one parameter with derivative 2, residual 3 and weight 1 gives a = 4
            // and b = -6, so the step is -1.5, which cancels the residual.
            b[k] -= r * wd;
        }
        chi += w * r * r;
    }
    for (int k = 0; k < n; k++) {
        for (int l = 0; l <= k; l++) {
            alpha[k][l] = static_cast<float>(a[k * n + l]);
            alpha[l][k] = alpha[k][l];
        }
        beta[k] = static_cast<float>(b[k]);
    }
    chisq = static_cast<float>(chi);
}

void closeWork(MarqWork &work) {
    work.trial.clear();
    work.step.clear();
    work.beta.clear();
    work.open = false;
}

int marqStep(MarqWork &work, MarquardtFunc func, void *clientData, const float *sigma,
             int pointCount, float *par, int parCount, float *const *scratch, float *const *alpha,
             float &chisq, float &lambda) {
    const int n = parCount;
    if (!argsOk(func, sigma, pointCount, par, n) || !rowsOk(scratch, n) || !rowsOk(alpha, n))
        return 0;
    if (lambda < 0.0f) {
        work.trial.assign(n, 0.0f);
        work.step.assign(n, 0.0f);
        work.beta.assign(n, 0.0f);
        work.open = true;
        lambda = 0.001f;
        mrqcof(func, clientData, sigma, pointCount, par, n, alpha, work.beta.data(), chisq);
        work.oldChisq = chisq;
    } else if (!work.open || static_cast<int>(work.beta.size()) != n) {
        return 0;
    }

    for (int j = 0; j < n; j++) {
        for (int k = 0; k < n; k++)
            scratch[j][k] = alpha[j][k];
        // A large lambda gives a short, gradient-like step, and a small one comes near the
        // Gauss-Newton step. At the closing call lambda is 0, so scratch is plain alpha.
        scratch[j][j] = alpha[j][j] * (1.0f + lambda);
        work.step[j] = work.beta[j];
    }
    const int solved = GaussJordan(scratch, work.step.data(), n);
    if (lambda == 0.0f) {
        if (!solved)
            for (int j = 0; j < n; j++)
                for (int k = 0; k < n; k++)
                    scratch[j][k] = 0.0f;
        closeWork(work);
        return solved;
    }
    if (!solved)
        return 0;

    for (int j = 0; j < n; j++)
        work.trial[j] = par[j] + work.step[j];
    // The trial's alpha goes into scratch and its beta into step, so an accepted step copies them
    // over without evaluating again.
    mrqcof(func, clientData, sigma, pointCount, work.trial.data(), n, scratch, work.step.data(),
           chisq);
    // A tie counts as a rejection.
    if (chisq < work.oldChisq) {
        // Kept above zero: a lambda that underflowed to 0 would read as the closing call.
        lambda = std::max(lambda * 0.1f, std::numeric_limits<float>::min());
        work.oldChisq = chisq;
        for (int j = 0; j < n; j++) {
            for (int k = 0; k < n; k++)
                alpha[j][k] = scratch[j][k];
            work.beta[j] = work.step[j];
            par[j] = work.trial[j];
        }
    } else {
        // On rejection, par, alpha and beta stay unchanged, so the next call retries from the same
        // point with a tenfold lambda.
        lambda *= 10.0f;
        chisq = work.oldChisq;
    }
    return 1;
}

} // namespace

int MarquardtStep(MarquardtFunc func, void *clientData, const float *sigma, int pointCount,
                  float *par, int parCount, float *const *scratch, float *const *alpha,
                  float &chisq, float &lambda) {
    return marqStep(MarqState, func, clientData, sigma, pointCount, par, parCount, scratch, alpha,
                    chisq, lambda);
}

int Marquardt(MarquardtFunc func, void *clientData, const float *sigma, int pointCount, float *par,
              int parCount, float *const *covar, float &rms) {
    constexpr int maxIter = 100;

    const int n = parCount;
    if (!argsOk(func, sigma, pointCount, par, n) || (covar != nullptr && !rowsOk(covar, n)))
        return 0;

    const size_t size = static_cast<size_t>(n) * n;
    std::vector<float> alphaStore(size);
    std::vector<float *> alpha(n);
    std::vector<float> scratchStore;
    std::vector<float *> ownScratch;
    for (int j = 0; j < n; j++)
        alpha[j] = &alphaStore[static_cast<size_t>(j) * n];
    // When covar is given, its rows serve as scratch, so the closing call leaves the covariance
    // there directly.
    float *const *scratch = covar;
    if (covar == nullptr) {
        scratchStore.resize(size);
        ownScratch.resize(n);
        for (int j = 0; j < n; j++)
            ownScratch[j] = &scratchStore[static_cast<size_t>(j) * n];
        scratch = ownScratch.data();
    }

    MarqWork work;
    float chisq = 0.0f;
    float lambda = -1.0f;
    int ok = marqStep(work, func, clientData, sigma, pointCount, par, n, scratch, alpha.data(),
                      chisq, lambda);
    bool settled = false;
    // If the opening call fails, ok is 0 and the loop never runs.
    for (int iter = 0; ok;) {
        const float before = chisq;
        ok = marqStep(work, func, clientData, sigma, pointCount, par, n, scratch, alpha.data(),
                      chisq, lambda);
        if (!ok)
            break;
        // A rejected step leaves chi-square unchanged and so also ends the fit.
        if (before >= chisq && chisq > 0.999 * before) {
            settled = true;
            break;
        }
        if (++iter >= maxIter)
            break;
    }
    // The close also runs after a failed step. It returns 0 when no fit is open.
    lambda = 0.0f;
    // Without a covariance matrix the fit's errors are unknown, so it does not count as done.
    const int closed = marqStep(work, func, clientData, sigma, pointCount, par, n, scratch,
                                alpha.data(), chisq, lambda);
    // chisq here is the value at the last accepted parameters.
    rms = std::sqrt(chisq / static_cast<float>(pointCount));
    return settled && closed ? 1 : 0;
}
