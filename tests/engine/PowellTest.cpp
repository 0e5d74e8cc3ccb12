/*
 * Tests PowellMin. It is called with a function of an n-float point, the point itself (overwritten
 * with the best point found), n, a data pointer that is handed to each function call, and a
 * tolerance. The tests expect 1 when the tolerance is met, and 0 when it is not or when the input
 * is refused. Each test function counts its calls through the data pointer, so a test can check
 * how many evaluations a run made. The cases are known minima, a start already at the minimum, an
 * unreachable tolerance, refused inputs, and a function that runs a minimisation of its own.
 */
#include "engine/Powell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Count {
    int calls = 0;
};

// Curved narrow valley with its minimum 0 at (1, 1); the slow descent along it is why its case
// allows 2e-2 rather than 1e-3.
float rosenbrock(const float *x, int, void *cd) {
    static_cast<Count *>(cd)->calls++;
    const float a = 1.0f - x[0];
    const float b = x[1] - x[0] * x[0];
    return a * a + 100.0f * b * b;
}

// Coupled bowl with its minimum at (1, -2, 0.5).
float bowl(const float *x, int, void *cd) {
    static_cast<Count *>(cd)->calls++;
    const float u = x[0] - 1.0f;
    const float v = x[1] + 2.0f;
    const float w = x[2] - 0.5f;
    return 3.0f * u * u + 2.0f * v * v + w * w + u * v - 0.5f * v * w + 4.0f;
}

// Sum of squares over any n, with its minimum 0 at the origin, so a start at the origin leaves no
// direction that improves.
float square(const float *x, int n, void *cd) {
    static_cast<Count *>(cd)->calls++;
    float s = 0.0f;
    for (int i = 0; i < n; i++)
        s += x[i] * x[i];
    return s;
}

// Gives NaN at every point, so the start value is already not finite.
float notANumber(const float *, int, void *cd) {
    static_cast<Count *>(cd)->calls++;
    return std::numeric_limits<float>::quiet_NaN();
}

} // namespace

TEST(PowellMin, FindsKnownMinima) {
    struct Case {
        const char *name;
        PowellFunc func;
        int n;
        float start[3];
        float expect[3];
        float tol;
    };
    const Case cases[] = {
        {"Rosenbrock", rosenbrock, 2, {-1.2f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, 2e-2f},
        {"bowl", bowl, 3, {0.0f, 0.0f, 0.0f}, {1.0f, -2.0f, 0.5f}, 1e-3f},
        {"one variable", square, 1, {5.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1e-3f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Count count;
        float p[3] = {c.start[0], c.start[1], c.start[2]};
        EXPECT_EQ(PowellMin(c.func, p, c.n, &count, 1e-6f), 1);
        for (int i = 0; i < c.n; i++)
            EXPECT_NEAR(p[i], c.expect[i], c.tol) << "coordinate " << i;
    }
}

TEST(PowellMin, NoImprovementStopsInFirstSweep) {
    Count count;
    float p[2] = {0.0f, 0.0f};
    EXPECT_EQ(PowellMin(square, p, 2, &count, 1e-4f), 1);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    // One value at the start and one line search per direction; no extrapolation.
    Count oneLine;
    float q[1] = {0.0f};
    EXPECT_EQ(PowellMin(square, q, 1, &oneLine, 1e-4f), 1);
    // Each direction of the 2D run must cost as many calls as the single direction of the 1D run,
    // with no extra call for an extrapolated point. If the 1D run makes 1 + k calls, the 2D run
    // makes 1 + 2k.
    EXPECT_EQ(count.calls - 1, 2 * (oneLine.calls - 1));
}

TEST(PowellMin, IterationLimitKeepsBestPoint) {
    // A negative tolerance can never be met.
    Count count;
    float p[3] = {0.0f, 0.0f, 0.0f};
    // The run ends at its iteration limit and returns 0, yet p still holds the best point, which
    // is by then within 1e-3 of the minimum.
    EXPECT_EQ(PowellMin(bowl, p, 3, &count, -1.0f), 0);
    EXPECT_NEAR(p[0], 1.0f, 1e-3f);
    EXPECT_NEAR(p[1], -2.0f, 1e-3f);
    EXPECT_NEAR(p[2], 0.5f, 1e-3f);
}

TEST(PowellMin, RefusesNonFiniteStart) {
    Count count;
    float p[2] = {1.0f, 2.0f};
    EXPECT_EQ(PowellMin(notANumber, p, 2, &count, 1e-4f), 0);
    // Only the start value was computed; the point is left as given.
    EXPECT_EQ(count.calls, 1);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 2.0f);
    // Zero dimensions and a null function are refused without calling anything, so the count stays
    // at 1.
    EXPECT_EQ(PowellMin(square, p, 0, &count, 1e-4f), 0);
    EXPECT_EQ(PowellMin(nullptr, p, 2, &count, 1e-4f), 0);
    EXPECT_EQ(count.calls, 1);
}

namespace {

struct Outer {
    float x = 0.0f;
    int innerFailures = 0;
};

float inner(const float *y, int, void *cd) {
    const float x = static_cast<Outer *>(cd)->x;
    // For a fixed x the minimum over y is at y = (x + 3) / 2, where the value is (x - 3)^2 / 2.
    return (y[0] - x) * (y[0] - x) + (y[0] - 3.0f) * (y[0] - 3.0f);
}

// (x - 1)^2 plus the minimum over y of the inner function, (x - 3)^2 / 2: minimum at x = 5/3.
float outer(const float *x, int, void *cd) {
    auto &o = *static_cast<Outer *>(cd);
    o.x = x[0];
    float y[1] = {0.0f};
    // PowellMin runs again inside an evaluation made by the outer PowellMin, so the outer result
    // is right only if the two runs do not disturb each other.
    if (PowellMin(inner, y, 1, &o, 1e-6f) != 1)
        o.innerFailures++;
    return (x[0] - 1.0f) * (x[0] - 1.0f) + inner(y, 1, &o);
}

} // namespace

TEST(PowellMin, FunctionMayRunAnotherMinimisation) {
    Outer o;
    float x[1] = {0.0f};
    EXPECT_EQ(PowellMin(outer, x, 1, &o, 1e-6f), 1);
    // d/dx[(x - 1)^2 + (x - 3)^2 / 2] = 2(x - 1) + (x - 3) = 0 gives x = 5/3.
    EXPECT_NEAR(x[0], 5.0f / 3.0f, 1e-3f);
    EXPECT_EQ(o.innerFailures, 0);
}
