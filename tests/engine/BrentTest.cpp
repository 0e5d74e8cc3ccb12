/*
 * Checks the Brent routines against functions whose roots and minima are known. It covers root
 * solving inside a sign-changing interval, outward bracketing of a root, three-point bracketing of
 * a minimum, and minimising with and without derivatives. Each test function counts its
 * evaluations through the client-data pointer in a Count, so tests can bound or pin how many calls
 * a routine makes. The minimum tests run in the order the routines need: BrentBracketMin first,
 * then BrentSolveMin and BrentSolveDerMin on the same ax, bx, cx.
 */
#include "engine/Brent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Evaluation counter passed as the opaque client data; every test function casts its void pointer
// to Count, so passing any other object would be undefined behaviour.
struct Count {
    int calls = 0;
};

float cosMinusX(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return std::cos(x) - x;
}

float cubic(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return x * x * x - 2.0f * x - 5.0f;
}

float expMinus2(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return std::exp(x) - 2.0f;
}

float minusTen(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return x - 10.0f;
}

float positive(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return x * x + 1.0f;
}

float parabola(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return (x - 2.0f) * (x - 2.0f) + 1.0f;
}

float cosine(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return std::cos(x);
}

// Minimum where 4 x^3 = 3.
float quartic(float x, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return x * x * x * x - 3.0f * x;
}

// Derivative variants fill both outputs in one call and take the value from the plain function, so
// each call is still counted once.
void parabolaDer(float x, void *cd, float &value, float &derivative) {
    value = parabola(x, cd);
    derivative = 2.0f * (x - 2.0f);
}

void cosineDer(float x, void *cd, float &value, float &derivative) {
    value = cosine(x, cd);
    derivative = -std::sin(x);
}

void quarticDer(float x, void *cd, float &value, float &derivative) {
    value = quartic(x, cd);
    derivative = 4.0f * x * x * x - 3.0f;
}

} // namespace

TEST(BrentSolveRoot, FindsKnownRoots) {
    struct Case {
        const char *name;
        BrentFunc func;
        float x1, x2;
        float root;
    };
    // Each case has a sign change between its ends; the third passes them in decreasing order (1
    // then 0), and the fourth has f(10) = 0 exactly at the lower end.
    const Case cases[] = {
        {"cos x = x", cosMinusX, 0.0f, 1.0f, 0.7390851f},
        {"cubic", cubic, 2.0f, 3.0f, 2.0945515f},
        {"exp x = 2, reversed ends", expMinus2, 1.0f, 0.0f, std::numbers::ln2_v<float>},
        {"root at an end", minusTen, 10.0f, 12.0f, 10.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Count count;
        // Starting at -99 means a routine that never writes the output cannot pass by accident.
        float root = -99.0f;
        EXPECT_EQ(BrentSolveRoot(c.func, &count, c.x1, c.x2, 1e-6f, root), 1);
        EXPECT_NEAR(root, c.root, 2e-6f);
        EXPECT_LE(count.calls, 100);
    }
}

// Coarser tolerances must still be met, finer ones must not be bought with a cruder answer.
TEST(Brent, MeetsTheRequestedTolerance) {
    const float eps = std::numeric_limits<float>::epsilon();
    for (float tol : {1e-1f, 1e-2f, 1e-4f, 1e-6f}) {
        SCOPED_TRACE(tol);
        Count count;
        float root = 0.0f;
        ASSERT_EQ(BrentSolveRoot(cubic, &count, 1.0f, 3.0f, tol, root), 1);
        // The allowance is tol plus a few float spacings at the root: 4 × 1.19e-7 × 2.1 ≈ 1e-6, so
        // at tol 1e-6 the answer may be off by about 2e-6.
        EXPECT_LE(std::fabs(root - 2.0945515f), tol + 4.0f * eps * 2.1f);
    }
    // Minima to a fractional tolerance; below the square root of the float precision the
    // function values cannot tell points apart any more.
    for (float tol : {1e-1f, 1e-2f, 1e-3f}) {
        SCOPED_TRACE(tol);
        const float qx = std::cbrt(0.75f);
        Count count;
        float xmin = 0.0f;
        float fmin = 0.0f;
        ASSERT_EQ(BrentSolveMin(quartic, &count, 0.0f, 0.5f, 2.0f, tol, xmin, fmin), 1);
        // The fractional tolerance scales with the minimum at cbrt(0.75) ≈ 0.909; for tol 1e-2 the
        // bound is about 0.0182 plus 1e-5.
        EXPECT_LE(std::fabs(xmin - qx), 2.0f * tol * qx + 1e-5f);
        ASSERT_EQ(BrentSolveDerMin(quarticDer, &count, 0.0f, 0.5f, 2.0f, tol, xmin, fmin), 1);
        EXPECT_LE(std::fabs(xmin - qx), 2.0f * tol * qx + 1e-5f);
    }
}

TEST(BrentSolveRoot, NotBracketedFails) {
    Count count;
    float root = 0.0f;
    EXPECT_EQ(BrentSolveRoot(positive, &count, -1.0f, 2.0f, 1e-6f, root), 0);
    // Only the two end values are evaluated: with the same sign at both ends the solver gives up
    // before iterating.
    EXPECT_EQ(count.calls, 2);
}

TEST(BrentBracketRoot, ExpandsUntilSignChanges) {
    Count count;
    float x1 = 0.0f;
    float x2 = 1.0f;
    ASSERT_EQ(BrentBracketRoot(minusTen, &count, x1, x2), 1);
    // Only the upper end moves here: f(0) = -10 and f(1) = -9, and the root at 10 lies beyond x2.
    EXPECT_EQ(x1, 0.0f);
    EXPECT_GT(x2, 10.0f);
    float root = 0.0f;
    EXPECT_EQ(BrentSolveRoot(minusTen, &count, x1, x2, 1e-5f, root), 1);
    EXPECT_NEAR(root, 10.0f, 1e-5f);
}

TEST(BrentBracketRoot, FailureCases) {
    Count count;
    float x1 = 3.0f;
    float x2 = 3.0f;
    EXPECT_EQ(BrentBracketRoot(minusTen, &count, x1, x2), 0);
    // Equal ends are rejected before any evaluation.
    EXPECT_EQ(count.calls, 0);

    x1 = -1.0f;
    x2 = 1.0f;
    EXPECT_EQ(BrentBracketRoot(positive, &count, x1, x2), 0);
    // Both ends and then 50 expansions.
    EXPECT_EQ(count.calls, 52);
}

TEST(BrentMin, BracketsAndFindsKnownMinima) {
    struct Case {
        const char *name;
        BrentFunc func;
        BrentDerFunc der;
        float ax, bx;
        float xmin, fmin;
    };
    const float qx = std::cbrt(0.75f);
    const Case cases[] = {
        {"parabola", parabola, parabolaDer, 0.0f, 1.0f, 2.0f, 1.0f},
        {"parabola, downhill to the left", parabola, parabolaDer, 6.0f, 5.0f, 2.0f, 1.0f},
        {"cosine", cosine, cosineDer, 2.0f, 3.0f, std::numbers::pi_v<float>, -1.0f},
        {"quartic", quartic, quarticDer, 0.0f, 0.1f, qx, qx * qx * qx * qx - 3.0f * qx},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Count count;
        float ax = c.ax;
        float bx = c.bx;
        float cx = 0.0f;
        float fa = 0.0f;
        float fb = 0.0f;
        float fc = 0.0f;
        BrentBracketMin(c.func, &count, ax, bx, cx, &fa, &fb, &fc);
        EXPECT_LT(fb, fa);
        EXPECT_LE(fb, fc);
        // Re-evaluating at bx shows that fb is the value at the returned middle point.
        EXPECT_EQ(fb, c.func(bx, &count));
        // The product is positive only when the true minimum lies strictly between ax and cx,
        // whatever their order; for example, ends 0 and 5 around a minimum at 2 give 2 × 3 = 6.
        EXPECT_GT((c.xmin - std::fmin(ax, cx)) * (std::fmax(ax, cx) - c.xmin), 0.0f);

        float xmin = 0.0f;
        float fmin = 0.0f;
        EXPECT_EQ(BrentSolveMin(c.func, &count, ax, bx, cx, 1e-4f, xmin, fmin), 1);
        EXPECT_NEAR(xmin, c.xmin, 1e-3f);
        EXPECT_NEAR(fmin, c.fmin, 1e-5f);

        xmin = fmin = 0.0f;
        EXPECT_EQ(BrentSolveDerMin(c.der, &count, ax, bx, cx, 1e-4f, xmin, fmin), 1);
        EXPECT_NEAR(xmin, c.xmin, 1e-3f);
        EXPECT_NEAR(fmin, c.fmin, 1e-5f);
    }
}

TEST(BrentMin, OptionalValuesMayBeNull) {
    Count count;
    float ax = 0.0f;
    float bx = 1.0f;
    float cx = 0.0f;
    // Null pointers for fa, fb and fc are accepted, so the bracket is checked by evaluating the
    // function directly.
    BrentBracketMin(parabola, &count, ax, bx, cx, nullptr, nullptr, nullptr);
    EXPECT_LT(parabola(bx, &count), parabola(ax, &count));
    EXPECT_LE(parabola(bx, &count), parabola(cx, &count));
}

TEST(BrentSolveMin, IterationLimitKeepsBestPoint) {
    // With no relative tolerance a float bracket cannot shrink to the absolute guard.
    Count count;
    float xmin = 0.0f;
    float fmin = 0.0f;
    EXPECT_EQ(BrentSolveMin(parabola, &count, 0.0f, 1.0f, 5.0f, 0.0f, xmin, fmin), 0);
    EXPECT_NEAR(xmin, 2.0f, 1e-3f);
    EXPECT_NEAR(fmin, 1.0f, 1e-6f);
    // Failure comes after exactly 101 evaluations, and the outputs still hold the best point
    // found, near x = 2 with value 1.
    EXPECT_EQ(count.calls, 101);
}
