#include "engine/ConjGrad.h"

#include "engine/Brent.h"

#include <cmath>
#include <vector>

namespace {

// The line that f1dim and df1dim evaluate. It belongs to one minimisation, so the function
// minimised may itself run ConjGradMin.
struct ConjGradLine {
    ConjGradFunc minFunc;
    void *clientData;
    int n;
    const float *p;
    const float *xi;
    std::vector<float> xt;
    std::vector<float> df;
};

void evalLine(ConjGradLine &line, float x, float &value) {
    for (int j = 0; j < line.n; j++)
        line.xt[j] = line.p[j] + x * line.xi[j];
    value = 0.0f;
    // A stop request in the middle of a line search is ignored; the search finishes.
    line.minFunc(line.xt.data(), line.n, line.clientData, value, line.df.data());
}

float f1dim(float x, void *data) {
    float value = 0.0f;
    evalLine(*static_cast<ConjGradLine *>(data), x, value);
    return value;
}

void df1dim(float x, void *data, float &value, float &derivative) {
    auto &line = *static_cast<ConjGradLine *>(data);
    evalLine(line, x, value);
    double sum = 0.0;
    for (int j = 0; j < line.n; j++)
        sum += static_cast<double>(line.df[j]) * line.xi[j];
    derivative = static_cast<float>(sum);
}

// Moves p to the minimum along xi, which becomes the displacement. false, with p and xi
// unchanged, when the line search ends on a value that is not finite.
bool dlinmin(ConjGradLine &line, float *p, float *xi, float &fret) {
    constexpr float tol = 2.0e-4f;

    line.p = p;
    line.xi = xi;
    float ax = 0.0f;
    float xx = 1.0f;
    float bx = 0.0f;
    BrentBracketMin(f1dim, &line, ax, xx, bx, nullptr, nullptr, nullptr);
    float xmin = 0.0f;
    float fmin = 0.0f;
    BrentSolveDerMin(df1dim, &line, ax, xx, bx, tol, xmin, fmin);
    if (!std::isfinite(xmin) || !std::isfinite(fmin))
        return false;
    for (int j = 0; j < line.n; j++) {
        xi[j] *= xmin;
        p[j] += xi[j];
    }
    fret = fmin;
    return true;
}

bool allFinite(float value, const std::vector<float> &v) {
    if (!std::isfinite(value))
        return false;
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

int ConjGradMin(ConjGradFunc func, float *p, int n, void *clientData, float ftol) {
    constexpr int maxIter = 200;
    constexpr float eps = 1.0e-10f;

    if (func == nullptr || p == nullptr || n < 1)
        return 0;
    ConjGradLine line{
        func, clientData, n, nullptr, nullptr, std::vector<float>(n), std::vector<float>(n)};
    std::vector<float> g(n);
    std::vector<float> h(n);
    std::vector<float> xi(n, 0.0f);

    float fp = 0.0f;
    if (func(p, n, clientData, fp, xi.data()) != 0)
        return 1;
    if (!allFinite(fp, xi))
        return 0;
    for (int j = 0; j < n; j++) {
        g[j] = -xi[j];
        xi[j] = h[j] = g[j];
    }
    for (int iter = 0; iter < maxIter; iter++) {
        float fret = 0.0f;
        if (!dlinmin(line, p, xi.data(), fret))
            return 0;
        if (2.0f * std::fabs(fret - fp) <= ftol * (std::fabs(fret) + std::fabs(fp) + eps))
            return 1;
        if (func(p, n, clientData, fp, xi.data()) != 0)
            return 1;
        if (!allFinite(fp, xi))
            return 0;
        double gg = 0.0;
        double dgg = 0.0;
        for (int j = 0; j < n; j++) {
            gg += static_cast<double>(g[j]) * g[j];
            dgg += (static_cast<double>(xi[j]) + g[j]) * xi[j];
        }
        if (gg == 0.0)
            return 1;
        const float gam = static_cast<float>(dgg / gg);
        for (int j = 0; j < n; j++) {
            g[j] = -xi[j];
            xi[j] = h[j] = g[j] + gam * h[j];
        }
    }
    return 0;
}
