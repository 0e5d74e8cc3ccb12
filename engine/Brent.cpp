/*
 * Four one-dimensional solvers for a float function called with an opaque client pointer: root
 * bracketing by outward expansion, root finding that mixes bisection with secant and inverse
 * quadratic steps, minimum bracketing by golden-ratio expansion with parabolic extrapolation, and
 * minimum finding by golden section with parabolic steps or, given derivatives, bisection with
 * secant steps. No state persists between calls.
 */
#include "engine/Brent.h"

#include <cmath>

namespace {

// Magnitude of a with the sign of b; a zero b, even negative zero, gives the positive magnitude.
float sign(float a, float b) { return b >= 0.0f ? std::fabs(a) : -std::fabs(a); }

// Strictly opposite signs; unlike f1 * f2 < 0 this cannot underflow to zero.
bool opposite(float f1, float f2) { return (f1 < 0.0f && f2 > 0.0f) || (f1 > 0.0f && f2 < 0.0f); }

// Iteration limit shared by both minimisers; BrentZeps is their absolute tolerance floor, which
// matters when the minimum lies near 0.
constexpr int BrentMaxIter = 100;
constexpr float BrentZeps = 1.0e-10f;

} // namespace

int BrentBracketRoot(BrentFunc func, void *clientData, float &x1, float &x2) {
    constexpr float factor = 1.6f;
    constexpr int maxTry = 50;

    if (func == nullptr || x1 == x2)
        return 0;
    float f1 = func(x1, clientData);
    float f2 = func(x2, clientData);
    // An end value of exactly zero is not a sign change, so such a pair keeps being widened.
    for (int j = 0; j < maxTry; j++) {
        if (opposite(f1, f2))
            return 1;
        // The end with the smaller magnitude moves outward by 1.6 interval lengths: from x1 = 0,
        // x2 = 1 with |f1| < |f2|, x1 becomes -1.6 and the length 2.6.
        if (std::fabs(f1) < std::fabs(f2)) {
            x1 += factor * (x1 - x2);
            f1 = func(x1, clientData);
        } else {
            x2 += factor * (x2 - x1);
            f2 = func(x2, clientData);
        }
    }
    return 0;
}

int BrentSolveRoot(BrentFunc func, void *clientData, float x1, float x2, float tol, float &root) {
    constexpr float eps = 3.0e-8f;
    constexpr int maxEval = 100;

    root = x1;
    if (func == nullptr)
        return 0;
    float a = x1;
    float b = x2;
    float c = x2;
    float d = 0.0f;
    float e = 0.0f;
    float fa = func(a, clientData);
    float fb = func(b, clientData);
    int evals = 2;
    root = b;
    // Only strictly equal signs reject the ends, so a zero at either end counts as bracketed.
    if ((fa > 0.0f && fb > 0.0f) || (fa < 0.0f && fb < 0.0f))
        return 0;
    float fc = fb;
    for (;;) {
        // c must keep the sign opposite to b; when it does not, the root lies between b and a, so
        // c moves to a and the step memory resets to the whole width.
        if ((fb > 0.0f && fc > 0.0f) || (fb < 0.0f && fc < 0.0f)) {
            c = a;
            fc = fa;
            e = d = b - a;
        }
        // Swap so that b is the best estimate, |fb| <= |fc|, with a the previous b.
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        root = b;
        const float tol1 = 2.0f * eps * std::fabs(b) + 0.5f * tol;
        const float xm = 0.5f * (c - b);
        if (std::fabs(xm) <= tol1 || fb == 0.0f)
            return 1;
        if (evals >= maxEval)
            return 0;
        // Interpolate only when the step before last exceeded the tolerance and the last step
        // lowered |f|; otherwise bisect.
        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            // |fa| > |fb| >= 0 and, after the swap above, |fc| >= |fb| > 0: no zero divisors.
            const float s = fb / fa;
            float p;
            float q;
            // With a == c only two distinct points exist, so this is a secant step; otherwise
            // inverse quadratic interpolation.
            if (a == c) {
                p = 2.0f * xm * s;
                q = 1.0f - s;
            } else {
                q = fa / fc;
                const float r = fb / fc;
                p = s * (2.0f * xm * q * (q - r) - (b - a) * (r - 1.0f));
                q = (q - 1.0f) * (r - 1.0f) * (s - 1.0f);
            }
            if (p > 0.0f)
                q = -q;
            p = std::fabs(p);
            const float min1 = 3.0f * xm * q - std::fabs(e * q);
            const float min2 = std::fabs(e * q);
            // The interpolated step p / q is kept only if it is also under half the step before
            // last (2p < |e q|); otherwise bisection, which keeps the bracket shrinking.
            if (2.0f * p < (min1 < min2 ? min1 : min2)) {
                e = d;
                d = p / q;
            } else {
                d = xm;
                e = d;
            }
        } else {
            d = xm;
            e = d;
        }
        a = b;
        fa = fb;
        // A step at least tol1 long toward c, so the next evaluation differs from b.
        if (std::fabs(d) > tol1)
            b += d;
        else
            b += sign(tol1, xm);
        fb = func(b, clientData);
        evals++;
    }
}

void BrentBracketMin(BrentFunc func, void *clientData, float &ax, float &bx, float &cx, float *fa,
                     float *fb, float *fc) {
    constexpr float gold = 1.618034f;
    constexpr float glimit = 100.0f;
    constexpr float tiny = 1.0e-20f;
    // Every continuing pass widens the bracket geometrically, so a well-behaved function
    // overflows long before this; it only stops functions that change between calls.
    constexpr int maxPass = 1000;

    float va = 0.0f;
    float vb = 0.0f;
    float vc = 0.0f;
    auto report = [&] {
        if (fa != nullptr)
            *fa = va;
        if (fb != nullptr)
            *fb = vb;
        if (fc != nullptr)
            *fc = vc;
    };
    // A null function sets cx to bx and reports zeros.
    if (func == nullptr) {
        cx = bx;
        report();
        return;
    }

    va = func(ax, clientData);
    vb = func(bx, clientData);
    if (vb > va) {
        float dum = ax;
        ax = bx;
        bx = dum;
        dum = vb;
        vb = va;
        va = dum;
    }
    // Running downhill from ax to bx, cx starts one golden-ratio step further: ax = 0, bx = 1 give
    // cx = 2.618.
    cx = bx + gold * (bx - ax);
    vc = func(cx, clientData);
    for (int pass = 0; vb > vc && pass < maxPass; pass++) {
        const float r = (bx - ax) * (vb - vc);
        const float q = (bx - cx) * (vb - va);
        // u is the vertex of the parabola through the three points; tiny keeps the denominator off
        // zero while keeping the sign of q - r.
        float u = bx - ((bx - cx) * q - (bx - ax) * r) /
                           (2.0f * sign(std::fmax(std::fabs(q - r), tiny), q - r));
        const float ulim = bx + glimit * (cx - bx);
        float fu;
        // u between bx and cx: below f(cx) it brackets as bx, u, cx; above f(bx) as ax, bx, u;
        // otherwise the parabola is dropped for a golden step. Beyond cx, ulim caps the reach at
        // 100 spacings.
        if ((bx - u) * (u - cx) > 0.0f) {
            fu = func(u, clientData);
            if (fu < vc) {
                ax = bx;
                bx = u;
                va = vb;
                vb = fu;
                report();
                return;
            }
            if (fu > vb) {
                cx = u;
                vc = fu;
                report();
                return;
            }
            u = cx + gold * (cx - bx);
            fu = func(u, clientData);
        } else if ((cx - u) * (u - ulim) > 0.0f) {
            fu = func(u, clientData);
            if (fu < vc) {
                bx = cx;
                cx = u;
                u = cx + gold * (cx - bx);
                vb = vc;
                vc = fu;
                fu = func(u, clientData);
            }
        } else if ((u - ulim) * (ulim - cx) >= 0.0f) {
            u = ulim;
            fu = func(u, clientData);
        } else {
            u = cx + gold * (cx - bx);
            fu = func(u, clientData);
        }
        // The oldest point is dropped and the search continues from bx, cx, u.
        ax = bx;
        bx = cx;
        cx = u;
        va = vb;
        vb = vc;
        vc = fu;
    }
    report();
}

int BrentSolveMin(BrentFunc func, void *clientData, float ax, float bx, float cx, float tol,
                  float &xmin, float &fmin) {
    constexpr float cgold = 0.3819660f;

    xmin = bx;
    fmin = 0.0f;
    if (func == nullptr)
        return 0;
    // a, b is the bracket in ascending order; x is the lowest point so far, w the second lowest, v
    // the previous w; e and d are the step before last and the last step.
    float a = ax < cx ? ax : cx;
    float b = ax > cx ? ax : cx;
    float d = 0.0f;
    float e = 0.0f;
    float x = bx;
    float w = bx;
    float v = bx;
    float fx = func(x, clientData);
    float fw = fx;
    float fv = fx;
    for (int iter = 0; iter < BrentMaxIter; iter++) {
        const float xm = 0.5f * (a + b);
        const float tol1 = tol * std::fabs(x) + BrentZeps;
        const float tol2 = 2.0f * tol1;
        // |x - xm| + (b - a) / 2 equals the larger of x - a and b - x, so this stops once both are
        // within 2 tol1.
        if (std::fabs(x - xm) <= tol2 - 0.5f * (b - a)) {
            xmin = x;
            fmin = fx;
            return 1;
        }
        if (std::fabs(e) > tol1) {
            const float r = (x - w) * (fx - fv);
            float q = (x - v) * (fx - fw);
            float p = (x - v) * q - (x - w) * r;
            q = 2.0f * (q - r);
            if (q > 0.0f)
                p = -p;
            q = std::fabs(q);
            const float etemp = e;
            e = d;
            // q == 0 always takes the golden section here, so p / q is safe.
            if (std::fabs(p) >= std::fabs(0.5f * q * etemp) || p <= q * (a - x) ||
                p >= q * (b - x)) {
                // Golden step into the larger side, taken when the parabola's step is not under
                // half the step before last or leaves the bracket: a = 0, b = 1, x = 0.5 give e =
                // -0.5, d = -0.191, u = 0.309.
                e = x >= xm ? a - x : b - x;
                d = cgold * e;
            } else {
                d = p / q;
                const float u = x + d;
                if (u - a < tol2 || b - u < tol2)
                    d = sign(tol1, xm - x);
            }
        } else {
            e = x >= xm ? a - x : b - x;
            d = cgold * e;
        }
        // No step is shorter than tol1, so u differs from x by at least the tolerance.
        const float u = std::fabs(d) >= tol1 ? x + d : x + sign(tol1, d);
        const float fu = func(u, clientData);
        // A lower value makes u the best point and x a bracket end; otherwise u becomes the
        // bracket end on its side and may still replace w or v.
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    xmin = x;
    fmin = fx;
    return 0;
}

int BrentSolveDerMin(BrentDerFunc func, void *clientData, float ax, float bx, float cx, float tol,
                     float &xmin, float &fmin) {
    xmin = bx;
    fmin = 0.0f;
    if (func == nullptr)
        return 0;
    float a = ax < cx ? ax : cx;
    float b = ax > cx ? ax : cx;
    float d = 0.0f;
    float e = 0.0f;
    float x = bx;
    float w = bx;
    float v = bx;
    float fx = 0.0f;
    float dx = 0.0f;
    func(x, clientData, fx, dx);
    float fw = fx;
    float fv = fx;
    float dw = dx;
    float dv = dx;
    for (int iter = 0; iter < BrentMaxIter; iter++) {
        const float xm = 0.5f * (a + b);
        const float tol1 = tol * std::fabs(x) + BrentZeps;
        const float tol2 = 2.0f * tol1;
        if (std::fabs(x - xm) <= tol2 - 0.5f * (b - a)) {
            xmin = x;
            fmin = fx;
            return 1;
        }
        // d1 and d2 are where the derivative, interpolated linearly from w and from v to x,
        // reaches zero; their default 2 (b - a) lands outside the bracket, so equal derivatives
        // never yield a step.
        if (std::fabs(e) > tol1) {
            float d1 = 2.0f * (b - a);
            float d2 = d1;
            if (dw != dx)
                d1 = (w - x) * dx / (dx - dw);
            if (dv != dx)
                d2 = (v - x) * dx / (dx - dv);
            const float u1 = x + d1;
            const float u2 = x + d2;
            // A candidate is accepted only strictly inside the bracket and against the derivative,
            // that is, downhill.
            const bool ok1 = (a - u1) * (u1 - b) > 0.0f && dx * d1 <= 0.0f;
            const bool ok2 = (a - u2) * (u2 - b) > 0.0f && dx * d2 <= 0.0f;
            const float olde = e;
            e = d;
            if (ok1 || ok2) {
                if (ok1 && ok2)
                    d = std::fabs(d1) < std::fabs(d2) ? d1 : d2;
                else if (ok1)
                    d = d1;
                else
                    d = d2;
                if (std::fabs(d) <= std::fabs(0.5f * olde)) {
                    const float u = x + d;
                    if (u - a < tol2 || b - u < tol2)
                        d = sign(tol1, xm - x);
                } else {
                    // The bisection side comes from the slope: a non-negative derivative at x puts
                    // the minimum toward a.
                    e = dx >= 0.0f ? a - x : b - x;
                    d = 0.5f * e;
                }
            } else {
                e = dx >= 0.0f ? a - x : b - x;
                d = 0.5f * e;
            }
        } else {
            e = dx >= 0.0f ? a - x : b - x;
            d = 0.5f * e;
        }
        float u;
        float fu = 0.0f;
        float du = 0.0f;
        if (std::fabs(d) >= tol1) {
            u = x + d;
            func(u, clientData, fu, du);
        } else {
            // The smallest step goes uphill: x is the minimum to within the tolerance.
            u = x + sign(tol1, d);
            func(u, clientData, fu, du);
            if (fu > fx) {
                xmin = x;
                fmin = fx;
                return 1;
            }
        }
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            fv = fw;
            dv = dw;
            w = x;
            fw = fx;
            dw = dx;
            x = u;
            fx = fu;
            dx = du;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                dv = dw;
                w = u;
                fw = fu;
                dw = du;
            } else if (fu < fv || v == x || v == w) {
                v = u;
                fv = fu;
                dv = du;
            }
        }
    }
    xmin = x;
    fmin = fx;
    return 0;
}
