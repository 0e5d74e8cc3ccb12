#include "engine/ConjGrad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Problem {
    int calls = 0;
    // Stop requests: from this call on (counted from 1), or never when 0.
    int stopFrom = 0;
};

int report(Problem &pr) {
    pr.calls++;
    return pr.stopFrom != 0 && pr.calls >= pr.stopFrom ? 1 : 0;
}

int rosenbrock(const float *x, int, void *cd, float &value, float *grad) {
    const float a = 1.0f - x[0];
    const float b = x[1] - x[0] * x[0];
    value = a * a + 100.0f * b * b;
    grad[0] = -2.0f * a - 400.0f * x[0] * b;
    grad[1] = 200.0f * b;
    return report(*static_cast<Problem *>(cd));
}

// Amplitudes of three overlapping Gaussian lines fitted to their sum by least squares, the
// way a deconvolution fits its candidates.
const float Centres[3] = {8.0f, 11.0f, 15.0f};
const float Amps[3] = {2.0f, 0.7f, 1.3f};

float line(int k, int i) {
    const float a = 2.0f * (Centres[k] - i) / 4.0f;
    return std::exp(-std::log(2.0f) * a * a);
}

int amplitudes(const float *x, int n, void *cd, float &value, float *grad) {
    double v = 0.0;
    std::vector<double> g(n, 0.0);
    for (int i = 0; i < 24; i++) {
        double model = 0.0;
        double data = 0.0;
        for (int k = 0; k < n; k++) {
            model += x[k] * line(k, i);
            data += Amps[k] * line(k, i);
        }
        const double r = model - data;
        v += r * r;
        for (int k = 0; k < n; k++)
            g[k] += 2.0 * r * line(k, i);
    }
    value = static_cast<float>(v);
    for (int k = 0; k < n; k++)
        grad[k] = static_cast<float>(g[k]);
    return report(*static_cast<Problem *>(cd));
}

// x^2 + 10 y^2.
int ellipse(const float *x, int, void *cd, float &value, float *grad) {
    value = x[0] * x[0] + 10.0f * x[1] * x[1];
    grad[0] = 2.0f * x[0];
    grad[1] = 20.0f * x[1];
    return report(*static_cast<Problem *>(cd));
}

// Its minimum (1/3, -1/7) is not a float, so no float point has a zero gradient.
int offsetBowl(const float *x, int, void *cd, float &value, float *grad) {
    const double u = x[0] - 1.0 / 3.0;
    const double v = x[1] + 1.0 / 7.0;
    value = static_cast<float>(u * u + 4.0 * v * v + u * v);
    grad[0] = static_cast<float>(2.0 * u + v);
    grad[1] = static_cast<float>(8.0 * v + u);
    return report(*static_cast<Problem *>(cd));
}

int badGradient(const float *x, int, void *cd, float &value, float *grad) {
    value = x[0] * x[0];
    grad[0] = std::numeric_limits<float>::quiet_NaN();
    return report(*static_cast<Problem *>(cd));
}

} // namespace

TEST(ConjGradMin, FindsKnownMinima) {
    struct Case {
        const char *name;
        ConjGradFunc func;
        int n;
        std::vector<float> start;
        std::vector<float> expect;
        float tol;
    };
    const Case cases[] = {
        {"Rosenbrock", rosenbrock, 2, {-1.2f, 1.0f}, {1.0f, 1.0f}, 2e-2f},
        {"amplitudes", amplitudes, 3, {1.0f, 1.0f, 1.0f}, {2.0f, 0.7f, 1.3f}, 1e-3f},
        {"ellipse", ellipse, 2, {3.0f, -1.0f}, {0.0f, 0.0f}, 1e-3f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Problem pr;
        auto p = c.start;
        EXPECT_EQ(ConjGradMin(c.func, p.data(), c.n, &pr, 1e-6f), 1);
        for (int i = 0; i < c.n; i++)
            EXPECT_NEAR(p[i], c.expect[i], c.tol) << "coordinate " << i;
    }
}

TEST(ConjGradMin, GoodEnoughAtStartReturnsAtOnce) {
    Problem pr;
    pr.stopFrom = 1;
    float p[2] = {3.0f, -1.0f};
    EXPECT_EQ(ConjGradMin(ellipse, p, 2, &pr, 1e-6f), 1);
    EXPECT_EQ(pr.calls, 1);
    EXPECT_EQ(p[0], 3.0f);
    EXPECT_EQ(p[1], -1.0f);
}

TEST(ConjGradMin, StopDuringLineSearchIsIgnored) {
    // Every call after the first asks to stop: the first line search still completes and the
    // minimisation ends at the minimum along the steepest-descent line from (1, 1).
    Problem pr;
    pr.stopFrom = 2;
    float p[2] = {1.0f, 1.0f};
    EXPECT_EQ(ConjGradMin(ellipse, p, 2, &pr, 1e-6f), 1);
    const float t = 404.0f / 8008.0f;
    EXPECT_NEAR(p[0], 1.0f - 2.0f * t, 1e-3f);
    EXPECT_NEAR(p[1], 1.0f - 20.0f * t, 1e-3f);
}

TEST(ConjGradMin, IterationLimitKeepsPointReached) {
    Problem pr;
    float p[2] = {2.0f, 1.0f};
    // A negative tolerance can never be met.
    EXPECT_EQ(ConjGradMin(offsetBowl, p, 2, &pr, -1.0f), 0);
    EXPECT_NEAR(p[0], 1.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(p[1], -1.0f / 7.0f, 1e-4f);
}

TEST(ConjGradMin, RefusesNonFiniteValues) {
    Problem pr;
    float p[1] = {2.0f};
    EXPECT_EQ(ConjGradMin(badGradient, p, 1, &pr, 1e-6f), 0);
    EXPECT_EQ(p[0], 2.0f);
    EXPECT_EQ(ConjGradMin(ellipse, p, 0, &pr, 1e-6f), 0);
    EXPECT_EQ(ConjGradMin(nullptr, p, 1, &pr, 1e-6f), 0);
    EXPECT_EQ(pr.calls, 1);
}

namespace {

struct Outer {
    float x = 0.0f;
    int innerFailures = 0;
};

int inner(const float *y, int, void *cd, float &value, float *grad) {
    const float x = static_cast<Outer *>(cd)->x;
    value = (y[0] - x) * (y[0] - x) + (y[0] - 3.0f) * (y[0] - 3.0f);
    grad[0] = 2.0f * (y[0] - x) + 2.0f * (y[0] - 3.0f);
    return 0;
}

// (x - 1)^2 plus the minimum over y of the inner function, (x - 3)^2 / 2: minimum at x = 5/3.
int outer(const float *x, int, void *cd, float &value, float *grad) {
    auto &o = *static_cast<Outer *>(cd);
    o.x = x[0];
    float y[1] = {0.0f};
    if (ConjGradMin(inner, y, 1, &o, 1e-6f) != 1)
        o.innerFailures++;
    float innerValue = 0.0f;
    float innerGrad[1];
    inner(y, 1, &o, innerValue, innerGrad);
    value = (x[0] - 1.0f) * (x[0] - 1.0f) + innerValue;
    // The inner minimum's slope in x, from the envelope theorem.
    grad[0] = 2.0f * (x[0] - 1.0f) - 2.0f * (y[0] - x[0]);
    return 0;
}

} // namespace

TEST(ConjGradMin, FunctionMayRunAnotherMinimisation) {
    Outer o;
    float x[1] = {0.0f};
    EXPECT_EQ(ConjGradMin(outer, x, 1, &o, 1e-6f), 1);
    EXPECT_NEAR(x[0], 5.0f / 3.0f, 1e-3f);
    EXPECT_EQ(o.innerFailures, 0);
}
