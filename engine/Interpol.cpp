/*
 * Interpolates in small tables, by a polynomial or a diagonal rational function through all points
 * built as a tableau of corrections, or by a natural cubic spline. The spline's tridiagonal system
 * is solved by one forward sweep and one back substitution. On unit-spaced abscissae the sweep's
 * pivots and coefficients depend only on n. The unit routines therefore take them precomputed and
 * repeat the same float operations for one or many interleaved tables.
 */
#include "engine/Interpol.h"

#include <cmath>
#include <vector>

namespace {

// The tableaux are small; more points than this are refused rather than interpolated badly.
constexpr int InterpolMaxPoints = 20;

bool tableOk(const float *xa, const float *ya, int n, float x) {
    return xa != nullptr && ya != nullptr && n >= 1 && n <= InterpolMaxPoints && !std::isnan(x);
}

} // namespace

int InterpolPolynom(const float *xa, const float *ya, int n, float x, float &y, float &dy) {
    if (!tableOk(xa, ya, n, x))
        return 0;
    // c and d hold the corrections that lead up and down the tableau, and both start as the
    // ordinates.
    std::vector<float> c(ya, ya + n);
    std::vector<float> d(ya, ya + n);
    int ns = 0;
    float dif = std::fabs(x - xa[0]);
    for (int i = 1; i < n; i++) {
        const float dift = std::fabs(x - xa[i]);
        if (dift < dif) {
            ns = i;
            dif = dift;
        }
    }
    // The estimate starts at the ordinate nearest x and gains one correction per column.
    float yy = ya[ns];
    float err = 0.0f;
    // From here ns counts the tableau entries above the path.
    for (int m = 1; m < n; m++) {
        for (int i = 0; i < n - m; i++) {
            const float ho = xa[i] - x;
            const float hp = xa[i + m] - x;
            const float w = c[i + 1] - d[i];
            float den = ho - hp;
            // A zero difference means xa[i] equals xa[i + m], that is, two equal abscissae.
            if (den == 0.0f)
                return 0;
            den = w / den;
            d[i] = hp * den;
            c[i] = ho * den;
        }
        // This keeps the path through the tableau centred. With n = 3 and x nearest xa[1], ns is
        // 1: for m = 1, 2 < 2 fails, so d[0] is taken and ns becomes 0; for m = 2, 0 < 1 holds, so
        // c[0] is taken. dy is the last correction.
        err = 2 * ns < n - m ? c[ns] : d[--ns];
        yy += err;
    }
    y = yy;
    dy = err;
    return 1;
}

int InterpolRational(const float *xa, const float *ya, int n, float x, float &y, float &dy) {
    constexpr float tiny = 1.0e-25f;

    if (!tableOk(xa, ya, n, x))
        return 0;
    std::vector<float> c(n);
    std::vector<float> d(n);
    int ns = 0;
    float hh = std::fabs(x - xa[0]);
    // Starting at i = 0 lets an exact hit on any abscissa return its ordinate directly.
    for (int i = 0; i < n; i++) {
        const float h = std::fabs(x - xa[i]);
        if (h == 0.0f) {
            y = ya[i];
            dy = 0.0f;
            return 1;
        }
        if (h < hh) {
            ns = i;
            hh = h;
        }
        // Keeps a table of zeros from giving 0/0.
        c[i] = ya[i] + tiny;
        d[i] = ya[i];
    }
    float yy = ya[ns];
    float err = 0.0f;
    for (int m = 1; m < n; m++) {
        for (int i = 0; i < n - m; i++) {
            const float w = c[i + 1] - d[i];
            // Never zero: x equal to an abscissa returned above.
            const float h = xa[i + m] - x;
            const float t = (xa[i] - x) * d[i] / h;
            float dd = t - c[i + 1];
            // A zero denominator here means x is a pole of the rational function.
            if (dd == 0.0f)
                return 0;
            dd = w / dd;
            d[i] = c[i + 1] * dd;
            c[i] = t * dd;
        }
        err = 2 * ns < n - m ? c[ns] : d[--ns];
        yy += err;
    }
    y = yy;
    dy = err;
    return 1;
}

int InterpolSplineCalc(const float *xa, const float *ya, int n, float *y2) {
    if (xa == nullptr || ya == nullptr || y2 == nullptr || n < 1)
        return 0;
    // y2 is cleared first, so every failure below leaves it all zero.
    for (int i = 0; i < n; i++)
        y2[i] = 0.0f;
    if (n < 2)
        return 0;
    for (int i = 1; i < n; i++)
        if (xa[i] == xa[i - 1])
            return 0;

    std::vector<float> u(n, 0.0f);
    // The forward sweep uses y2[i] temporarily for the elimination coefficient. y2[0] = 0 and u[0]
    // = 0 give the natural start, with zero second derivative at the first point.
    for (int i = 1; i < n - 1; i++) {
        const float sig = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
        const float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        const float slope =
            (ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) - (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1]);
        u[i] = (6.0f * slope / (xa[i + 1] - xa[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[n - 1] = 0.0f;
    // Back substitution starts from the natural end, y2[n - 1] = 0, and turns the coefficients
    // into second derivatives.
    for (int k = n - 2; k >= 0; k--)
        y2[k] = y2[k] * y2[k + 1] + u[k];
    return 1;
}

int InterpolSplineVal(const float *xa, const float *ya, const float *y2, int n, float x, float &y) {
    if (xa == nullptr || ya == nullptr || y2 == nullptr || n < 1 || std::isnan(x))
        return 0;
    int lo = 0;
    int hi = n - 1;
    // The bisection narrows lo and hi to neighbours, so x beyond the table falls into an end
    // interval and is extrapolated.
    while (hi - lo > 1) {
        const int mid = (hi + lo) / 2;
        if (x < xa[mid])
            hi = mid;
        else
            lo = mid;
    }
    const float h = xa[hi] - xa[lo];
    if (h == 0.0f)
        return 0;
    const float a = (xa[hi] - x) / h;
    const float b = (x - xa[lo]) / h;
    y = a * ya[lo] + b * ya[hi] +
        ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0f;
    return 1;
}

void InterpolSplinePivotsUnit(int n, float *pivots, float *coefs) {
    for (int i = 0; i < n; i++)
        pivots[i] = coefs[i] = 0.0f;
    // With unit spacing, sig is 0.5, so these are the same float operations as InterpolSplineCalc.
    // coefs[0] and coefs[n - 1] stay 0, as y2 does there.
    for (int i = 1; i < n - 1; i++) {
        pivots[i] = 0.5f * coefs[i - 1] + 2.0f;
        coefs[i] = (0.5f - 1.0f) / pivots[i];
    }
}

namespace {

template <bool Adjacent>
void calcUnitTables(const float *__restrict ya, const size_t base[], int count, size_t pointStep,
                    size_t tableStep, int width, int n, const float *pivots, const float *coefs,
                    float *__restrict u, float *__restrict y2) {
    const size_t step = Adjacent ? 1 : tableStep;
    const size_t row = static_cast<size_t>(count) * width;
    for (size_t j = 0; j < row; j++)
        u[j] = 0.0f;
    // Row i of u and y2 holds point i of every table. The zero row 0 is the natural start, and um,
    // one row back, is the previous point.
    for (int i = 1; i < n - 1; i++) {
        const float pv = pivots[i];
        for (int g = 0; g < count; g++) {
            const float *y0 = ya + base[g] + i * pointStep, *ym = y0 - pointStep,
                        *yp = y0 + pointStep;
            float *ui = u + i * row + static_cast<size_t>(g) * width;
            const float *um = ui - row;
            for (int j = 0; j < width; j++) {
                const size_t o = j * step;
                // With unit spacing the slopes need no division, and 6 * slope / 2 matches the
                // divisor xa[i + 1] - xa[i - 1] = 2.
                const float slope = (yp[o] - y0[o]) - (y0[o] - ym[o]);
                ui[j] = (6.0f * slope / 2.0f - 0.5f * um[j]) / pv;
            }
        }
    }
    // The natural end row is zero, and back substitution then runs over whole rows at once.
    float *last = y2 + (n - 1) * row;
    for (size_t j = 0; j < row; j++)
        last[j] = 0.0f;
    for (int k = n - 2; k >= 0; k--) {
        float *yk = y2 + k * row;
        const float *yn = yk + row, *uk = u + k * row;
        const float ck = coefs[k];
        for (size_t j = 0; j < row; j++)
            yk[j] = ck * yn[j] + uk[j];
    }
}

} // namespace

void InterpolSplineCalcUnitTables(const float *ya, const size_t base[], int count, size_t pointStep,
                                  size_t tableStep, int width, int n, const float *pivots,
                                  const float *coefs, float *u, float *y2) {
    if (n < 1 || count < 1 || width < 1)
        return;
    // Tables side by side in memory make the loops over them vector operations.
    if (tableStep == 1)
        calcUnitTables<true>(ya, base, count, pointStep, 1, width, n, pivots, coefs, u, y2);
    else
        calcUnitTables<false>(ya, base, count, pointStep, tableStep, width, n, pivots, coefs, u,
                              y2);
}

void InterpolSplineCalcUnit(const float *ya, int n, const float *pivots, const float *coefs,
                            float *u, float *y2) {
    // One table is handled as a single group of width 1 starting at offset 0.
    const size_t base = 0;
    InterpolSplineCalcUnitTables(ya, &base, 1, 1, 1, 1, n, pivots, coefs, u, y2);
}
