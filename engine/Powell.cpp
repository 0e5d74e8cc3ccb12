/*
 * Minimises a function of n floats without derivatives, starting from the unit directions stored
 * as rows of xi. Each iteration line-searches along every row in turn through linmin, which
 * brackets and then Brent-minimises f1dim. f1dim reads the current point and direction from a
 * PowellLine, so linmin must set those pointers before every search. After a sweep the net
 * displacement may replace the direction that gave the largest single decrease.
 */
#include "engine/Powell.h"

#include "engine/Brent.h"

#include <cmath>
#include <vector>

namespace {

// The line that f1dim evaluates. It belongs to one minimisation, so the function minimised
// may itself run PowellMin.
struct PowellLine {
    PowellFunc minFunc;
    void *clientData;
    int n;
    const float *p;
    const float *xit;
    std::vector<float> xt;
};

float f1dim(float x, void *data) {
    auto &line = *static_cast<PowellLine *>(data);
    for (int j = 0; j < line.n; j++)
        line.xt[j] = line.p[j] + x * line.xit[j];
    return line.minFunc(line.xt.data(), line.n, line.clientData);
}

// Moves p to the minimum along xit, which becomes the displacement. false, with p and xit
// unchanged, when the line search ends on a value that is not finite.
bool linmin(PowellLine &line, float *p, float *xit, float &fret) {
    constexpr float tol = 2.0e-4f;

    line.p = p;
    line.xit = xit;
    // The bracket search starts from steps 0 and 1 along xit, that is, from the current point and
    // from one full step along the direction.
    float ax = 0.0f;
    float xx = 1.0f;
    float bx = 0.0f;
    BrentBracketMin(f1dim, &line, ax, xx, bx, nullptr, nullptr, nullptr);
    float xmin = 0.0f;
    float fmin = 0.0f;
    BrentSolveMin(f1dim, &line, ax, xx, bx, tol, xmin, fmin);
    if (!std::isfinite(xmin) || !std::isfinite(fmin))
        return false;
    for (int j = 0; j < line.n; j++) {
        xit[j] *= xmin;
        p[j] += xit[j];
    }
    fret = fmin;
    return true;
}

float sqr(float a) { return a * a; }

} // namespace

int PowellMin(PowellFunc func, float *p, int n, void *clientData, float ftol) {
    constexpr int maxIter = 200;

    if (func == nullptr || p == nullptr || n < 1)
        return 0;
    PowellLine line{func, clientData, n, nullptr, nullptr, std::vector<float>(n)};
    // Direction i is row i.
    std::vector<float> xi(static_cast<size_t>(n) * n, 0.0f);
    for (int i = 0; i < n; i++)
        xi[static_cast<size_t>(i) * n + i] = 1.0f;
    std::vector<float> pt(p, p + n);
    std::vector<float> ptt(n);
    std::vector<float> xit(n);

    float fret = func(p, n, clientData);
    if (!std::isfinite(fret))
        return 0;
    for (int iter = 0;; iter++) {
        const float fp = fret;
        int ibig = -1;
        float del = 0.0f;
        // del and ibig record the direction whose line search lowered the value most. If no search
        // lowers it, ibig stays -1.
        for (int i = 0; i < n; i++) {
            const float *dir = &xi[static_cast<size_t>(i) * n];
            xit.assign(dir, dir + n);
            const float fptt = fret;
            if (!linmin(line, p, xit.data(), fret))
                return 0;
            if (std::fabs(fptt - fret) > del) {
                del = std::fabs(fptt - fret);
                ibig = i;
            }
        }
        // Relative convergence test. With fp = 10, fret = 9.99 and ftol = 0.01: 0.02 <= 0.1999, so
        // it returns 1.
        if (2.0f * std::fabs(fp - fret) <= ftol * (std::fabs(fp) + std::fabs(fret)))
            return 1;
        if (iter == maxIter)
            return 0;
        for (int j = 0; j < n; j++) {
            // ptt extrapolates the sweep's net move a second time. xit becomes that net move and
            // pt the new base point.
            ptt[j] = 2.0f * p[j] - pt[j];
            xit[j] = p[j] - pt[j];
            pt[j] = p[j];
        }
        const float fptt = func(ptt.data(), n, clientData);
        // A NaN fptt makes the comparison false, so the directions are kept.
        if (fptt < fp && ibig >= 0) {
            const float t =
                2.0f * (fp - 2.0f * fret + fptt) * sqr(fp - fret - del) - del * sqr(fp - fptt);
            // When t < 0, a line search along the net move runs first. That move then takes the
            // place of direction ibig.
            if (t < 0.0f) {
                if (!linmin(line, p, xit.data(), fret))
                    return 0;
                float *big = &xi[static_cast<size_t>(ibig) * n];
                for (int j = 0; j < n; j++)
                    big[j] = xit[j];
            }
        }
    }
}
