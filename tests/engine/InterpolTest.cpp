/*
 * Tests the one-dimensional interpolators. Polynomial and rational interpolation run through
 * tables of up to 20 points and give an error estimate. For the cubic spline, InterpolSplineCalc
 * computes second derivatives once and InterpolSplineVal evaluates with them. The unit-spaced
 * spline variants take pivots and coefficients from InterpolSplinePivotsUnit, which depend only on
 * the point count, and must match the general spline bit for bit, for one table or many at a time.
 * Refused input must return 0 and, where tested, leave the outputs untouched.
 */
#include "engine/Interpol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A cubic and a ratio of two linear functions, which exact polynomial and rational interpolation
// must reproduce.
float cubic(float x) { return 2.0f * x * x * x - x + 1.0f; }
float rational(float x) { return (1.0f + 2.0f * x) / (3.0f + x); }

// Repeatable numbers in [0, 1) for tables of many kinds.
struct Uniform {
    uint32_t state;
    // Linear congruential step modulo 2^32; the top 24 bits of the state divided by 2^24 lie in
    // [0, 1) and are exact in a float.
    float operator()() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};

} // namespace

TEST(InterpolPolynom, ReproducesPolynomial) {
    const std::vector<float> xa = {-1.0f, 0.0f, 0.5f, 2.0f, 3.0f};
    std::vector<float> ya;
    for (float x : xa)
        ya.push_back(cubic(x));
    for (float x : {-1.0f, -0.3f, 0.25f, 1.1f, 2.9f, 3.5f}) {
        float y = 0.0f;
        // Starts far from the expected 0 so the test sees dy overwritten.
        float dy = 99.0f;
        ASSERT_EQ(InterpolPolynom(xa.data(), ya.data(), 5, x, y, dy), 1);
        EXPECT_NEAR(y, cubic(x), 1e-4f * (1.0f + std::fabs(cubic(x)))) << "x = " << x;
        // The fifth point adds nothing to a cubic.
        EXPECT_NEAR(dy, 0.0f, 1e-4f) << "x = " << x;
    }
    float y = 0.0f;
    float dy = 0.0f;
    const float one = 7.0f;
    const float at = 2.0f;
    // A single point gives a constant: y is its value at any x and the error estimate is 0.
    EXPECT_EQ(InterpolPolynom(&at, &one, 1, 5.0f, y, dy), 1);
    EXPECT_EQ(y, 7.0f);
    EXPECT_EQ(dy, 0.0f);
}

// n points fix a polynomial of degree n - 1: inside and beyond the table it is reproduced.
TEST(InterpolPolynom, ReproducesEveryPolynomialOfItsDegree) {
    const std::vector<float> coeffs = {0.5f, -1.0f, 0.25f, 0.75f, -0.125f, 0.0625f};
    for (int n = 1; n <= 6; n++) {
        SCOPED_TRACE(n);
        auto poly = [&](float x) {
            double y = 0.0;
            // Horner's rule on the first n coefficients, in double, gives a polynomial of degree n
            // - 1.
            for (int k = n - 1; k >= 0; k--)
                y = y * x + coeffs[k];
            return static_cast<float>(y);
        };
        std::vector<float> xa, ya;
        for (int i = 0; i < n; i++) {
            // Abscissae run from -1 in steps of 0.75, so for n = 6 they end at 2.75 and x = 3.5
            // extrapolates.
            xa.push_back(-1.0f + 0.75f * i);
            ya.push_back(poly(xa.back()));
        }
        for (float x : {-1.5f, -0.6f, 0.1f, 1.3f, 2.9f, 3.5f}) {
            float y = 0.0f;
            float dy = 0.0f;
            ASSERT_EQ(InterpolPolynom(xa.data(), ya.data(), n, x, y, dy), 1);
            EXPECT_NEAR(y, poly(x), 2e-5f * (1.0f + std::fabs(poly(x)))) << "x = " << x;
        }
    }
}

TEST(InterpolRational, ReproducesRationalFunction) {
    const std::vector<float> xa = {0.0f, 1.0f, 2.0f, 4.0f, 5.0f};
    std::vector<float> ya;
    for (float x : xa)
        ya.push_back(rational(x));
    // x = 7 lies beyond the table, where rational(7) = 15/10 = 1.5.
    for (float x : {0.5f, 1.5f, 3.0f, 4.5f, 7.0f}) {
        float y = 0.0f;
        float dy = 0.0f;
        ASSERT_EQ(InterpolRational(xa.data(), ya.data(), 5, x, y, dy), 1);
        EXPECT_NEAR(y, rational(x), 1e-5f) << "x = " << x;
    }
    float y = 0.0f;
    float dy = 1.0f;
    // Hitting a tabulated abscissa returns its value exactly with a zero error estimate.
    ASSERT_EQ(InterpolRational(xa.data(), ya.data(), 5, 2.0f, y, dy), 1);
    EXPECT_EQ(y, ya[2]);
    EXPECT_EQ(dy, 0.0f);
}

TEST(InterpolRational, ZerosAndPoles) {
    const std::vector<float> xa = {0.0f, 1.0f, 2.0f};
    const std::vector<float> zeros = {0.0f, 0.0f, 0.0f};
    float y = 1.0f;
    float dy = 1.0f;
    // A table of zeros still succeeds, with y no further than 1e-20 from 0.
    EXPECT_EQ(InterpolRational(xa.data(), zeros.data(), 3, 1.5f, y, dy), 1);
    EXPECT_NEAR(y, 0.0f, 1e-20f);

    // Through (1, 1) and (2, 0.5) the function is 1/x, with its pole at 0.
    const std::vector<float> xb = {1.0f, 2.0f};
    const std::vector<float> yb = {1.0f, 0.5f};
    // x = 0 is the pole, and there the call returns 0.
    EXPECT_EQ(InterpolRational(xb.data(), yb.data(), 2, 0.0f, y, dy), 0);
    EXPECT_EQ(InterpolRational(xb.data(), yb.data(), 2, 4.0f, y, dy), 1);
    EXPECT_NEAR(y, 0.25f, 1e-6f);
}

TEST(Interpol, RefusedTables) {
    std::vector<float> x20(20), x21(21);
    for (int i = 0; i < 21; i++) {
        if (i < 20)
            x20[i] = static_cast<float>(i);
        x21[i] = static_cast<float>(i);
    }
    const std::vector<float> ones(21, 1.0f);
    std::vector<float> falling(21);
    for (int i = 0; i < 21; i++)
        falling[i] = 1.0f / (1.0f + i);
    const std::vector<float> equal = {0.0f, 1.0f, 1.0f, 2.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float y = -5.0f;
    float dy = -5.0f;

    // 20 points are still accepted; the 21 below are refused.
    EXPECT_EQ(InterpolPolynom(x20.data(), ones.data(), 20, 3.5f, y, dy), 1);
    EXPECT_NEAR(y, 1.0f, 1e-3f);
    // falling holds 1 / (1 + x) at x = i, so at 3.5 the answer is 1/4.5.
    EXPECT_EQ(InterpolRational(x20.data(), falling.data(), 20, 3.5f, y, dy), 1);
    EXPECT_NEAR(y, 1.0f / 4.5f, 1e-5f);

    // Sentinels: every refused call below must leave y and dy at -5, as checked after the loop.
    y = dy = -5.0f;
    struct Case {
        const char *name;
        const float *xa;
        int n;
        float x;
        bool rationalToo;
    };
    // Equal abscissae are checked for the polynomial only.
    const Case cases[] = {
        {"21 points", x21.data(), 21, 3.5f, true},
        {"no points", x21.data(), 0, 3.5f, true},
        {"NaN abscissa", x21.data(), 4, nan, true},
        {"equal abscissae", equal.data(), 4, 0.5f, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InterpolPolynom(c.xa, ones.data(), c.n, c.x, y, dy), 0);
        if (c.rationalToo) {
            EXPECT_EQ(InterpolRational(c.xa, ones.data(), c.n, c.x, y, dy), 0);
        }
    }
    EXPECT_EQ(y, -5.0f);
    EXPECT_EQ(dy, -5.0f);
}

TEST(InterpolSpline, NaturalSplineValues) {
    const std::vector<float> xa = {0.0f, 1.0f, 2.0f};
    const std::vector<float> ya = {0.0f, 1.0f, 0.0f};
    std::vector<float> y2(3, 9.0f);
    // Natural spline, so both ends are 0. With unit spacing the middle equation is (1/6) y2[0] +
    // (2/3) y2[1] + (1/6) y2[2] = (0 - 1) - (1 - 0) = -2, so y2[1] = -3.
    ASSERT_EQ(InterpolSplineCalc(xa.data(), ya.data(), 3, y2.data()), 1);
    EXPECT_FLOAT_EQ(y2[0], 0.0f);
    EXPECT_FLOAT_EQ(y2[1], -3.0f);
    EXPECT_FLOAT_EQ(y2[2], 0.0f);

    struct Case {
        float x;
        float y;
    };
    // At x = 0.5, A = B = 0.5, so y = 0.5 + (B^3 - B)(-3)/6 = 0.5 + 0.1875 = 0.6875. At x = 3 the
    // last interval gives A = -1 and B = 2, and A^3 - A = 0 leaves y = -1*1 + 2*0 = -1.
    const Case cases[] = {
        {0.0f, 0.0f},    {1.0f, 1.0f},    {2.0f, 0.0f}, // tabulated points
        {0.5f, 0.6875f}, {1.5f, 0.6875f},               // inside
        {3.0f, -1.0f},   {-1.0f, -1.0f},                // the end intervals extrapolated
    };
    for (const auto &c : cases) {
        float y = 99.0f;
        ASSERT_EQ(InterpolSplineVal(xa.data(), ya.data(), y2.data(), 3, c.x, y), 1);
        EXPECT_FLOAT_EQ(y, c.y) << "x = " << c.x;
    }
}

TEST(InterpolSpline, StraightLineIsExact) {
    const std::vector<float> xa = {0.0f, 0.5f, 2.0f, 3.0f, 7.0f};
    std::vector<float> ya;
    for (float x : xa)
        ya.push_back(3.0f * x - 1.0f);
    std::vector<float> y2(5);
    ASSERT_EQ(InterpolSplineCalc(xa.data(), ya.data(), 5, y2.data()), 1);
    // A line has zero second derivative everywhere, so the spline is the line itself, extrapolated
    // ends included.
    for (float v : y2)
        EXPECT_NEAR(v, 0.0f, 1e-5f);
    for (float x : {-2.0f, 0.0f, 0.25f, 2.0f, 5.5f, 7.0f, 9.0f}) {
        float y = 0.0f;
        ASSERT_EQ(InterpolSplineVal(xa.data(), ya.data(), y2.data(), 5, x, y), 1);
        EXPECT_NEAR(y, 3.0f * x - 1.0f, 1e-5f) << "x = " << x;
    }
}

TEST(InterpolSpline, DegenerateTables) {
    const std::vector<float> equal = {0.0f, 1.0f, 1.0f};
    const std::vector<float> ya = {0.0f, 1.0f, 2.0f};
    std::vector<float> y2(3, 9.0f);
    // A zero-length interval makes the calculation fail, yet it still sets every y2 to 0.
    EXPECT_EQ(InterpolSplineCalc(equal.data(), ya.data(), 3, y2.data()), 0);
    for (float v : y2)
        EXPECT_EQ(v, 0.0f);
    float y = 42.0f;
    // x >= 1 lands in the zero-length last interval; below it the first interval is sound.
    EXPECT_EQ(InterpolSplineVal(equal.data(), ya.data(), y2.data(), 3, 1.5f, y), 0);
    EXPECT_EQ(y, 42.0f);
    // With y2 all zero the first interval is linear, giving 0.5 at x = 0.5.
    EXPECT_EQ(InterpolSplineVal(equal.data(), ya.data(), y2.data(), 3, 0.5f, y), 1);
    EXPECT_FLOAT_EQ(y, 0.5f);
    y = 42.0f;

    const float one = 5.0f;
    float y2one = 9.0f;
    // One point is refused too, with y2 still zeroed; Val refuses both n = 1 and n = 0.
    EXPECT_EQ(InterpolSplineCalc(&one, &one, 1, &y2one), 0);
    EXPECT_EQ(y2one, 0.0f);
    EXPECT_EQ(InterpolSplineVal(&one, &one, &y2one, 1, 5.0f, y), 0);
    EXPECT_EQ(InterpolSplineCalc(&one, &one, 0, &y2one), 0);
    EXPECT_EQ(InterpolSplineVal(&one, &one, &y2one, 0, 5.0f, y), 0);
    EXPECT_EQ(y, 42.0f);
}

// The unit-spaced spline is a shortcut of the general one; any difference in a bit would change
// the centres the symmetry search finds.
TEST(InterpolSpline, UnitSpacingIsBitForBitTheGeneralSpline) {
    Uniform next{12345u};
    struct Case {
        int n;
        int x0;
        float scale;
    };
    const Case cases[] = {{2, 0, 1.0f},        {3, 7, 1000.0f},  {5, 0, 1.0e6f},
                          {12, 250, 30000.0f}, {40, 1000, 1.0f}, {1, 3, 5.0f}};
    for (const Case &c : cases) {
        for (int round = 0; round < 20; round++) {
            // y2u starts at -1, so any entry the unit version leaves unwritten fails the
            // comparison.
            std::vector<float> xa(c.n), ya(c.n), y2(c.n), y2u(c.n, -1.0f), u(c.n), piv(c.n),
                coef(c.n);
            for (int i = 0; i < c.n; i++) {
                xa[i] = static_cast<float>(c.x0 + i);
                // Peaks, dips and exact zeros, as mirrored region values have.
                ya[i] = next() < 0.2f ? 0.0f : (next() - 0.3f) * c.scale;
            }
            // Return values go unchecked: for n = 1 the general calculation returns 0 but still
            // writes 0, and the unit one must match that.
            InterpolSplineCalc(xa.data(), ya.data(), c.n, y2.data());
            // Pivots and coefficients depend only on n.
            InterpolSplinePivotsUnit(c.n, piv.data(), coef.data());
            InterpolSplineCalcUnit(ya.data(), c.n, piv.data(), coef.data(), u.data(), y2u.data());
            for (int i = 0; i < c.n; i++)
                ASSERT_EQ(std::memcmp(&y2[i], &y2u[i], sizeof(float)), 0) << c.n << " " << i;
            // Val refuses a single point, so for n = 1 only the second derivatives are compared.
            if (c.n < 2)
                continue;
            const float xEnd = static_cast<float>(c.x0 + c.n - 1);
            // Abscissae themselves, both ends, and fractions of the kind 2 c - x gives.
            std::vector<float> xs = {xa[0], xEnd, std::nextafter(xEnd, 0.0f)};
            for (int k = 0; k < 30; k++)
                xs.push_back(xa[0] + next() * static_cast<float>(c.n - 1));
            for (int i = 0; i < c.n; i++)
                xs.push_back(xa[i]);
            for (float x : xs) {
                float y = 0.0f;
                ASSERT_EQ(InterpolSplineVal(xa.data(), ya.data(), y2.data(), c.n, x, y), 1);
                // The unit version takes only the first abscissa and returns the value directly.
                const float yu = InterpolSplineValUnit(xa[0], ya.data(), y2u.data(), c.n, x);
                ASSERT_EQ(std::memcmp(&y, &yu, sizeof(float)), 0) << c.n << " at " << x;
            }
        }
    }
}

// Many tables at once, in the layouts of a mirroring pass: each table's second derivatives are
// those of the general spline on it alone.
TEST(InterpolSpline, TablesAtOnceAreEachTheGeneralSpline) {
    Uniform next{777u};
    struct Case {
        int n, count, width;
        size_t pointStep, tableStep;
    };
    // Tables side by side (step 1) and apart, one of each, one point, groups with gaps.
    const Case cases[] = {{7, 3, 4, 9, 1}, {5, 4, 6, 1, 5},   {2, 1, 1, 1, 1},
                          {1, 2, 3, 4, 1}, {9, 5, 3, 40, 11}, {12, 1, 7, 8, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " points, " << c.count << " x " << c.width);
        // Table (g, j) has point i at ya[base[g] + i*pointStep + j*tableStep], and span is the
        // extent of one group; for {7, 3, 4, 9, 1}, span = 6*9 + 3*1 + 1 = 58.
        const size_t span = (c.n - 1) * c.pointStep + (c.width - 1) * c.tableStep + 1;
        std::vector<size_t> base(c.count);
        for (int g = 0; g < c.count; g++)
            base[g] = g * (span + 3);
        std::vector<float> ya(c.count * (span + 3));
        for (float &v : ya)
            v = next() < 0.2f ? 0.0f : (next() - 0.3f) * 500.0f;
        // One second derivative per point of each table: 7*3*4 = 84 in the example.
        const size_t size = static_cast<size_t>(c.n) * c.count * c.width;
        std::vector<float> piv(c.n), coef(c.n), u(size), y2(size, -1.0f);
        InterpolSplinePivotsUnit(c.n, piv.data(), coef.data());
        InterpolSplineCalcUnitTables(ya.data(), base.data(), c.count, c.pointStep, c.tableStep,
                                     c.width, c.n, piv.data(), coef.data(), u.data(), y2.data());
        std::vector<float> xa(c.n), one(c.n), y2one(c.n);
        for (int i = 0; i < c.n; i++)
            xa[i] = static_cast<float>(i);
        for (int g = 0; g < c.count; g++)
            for (int j = 0; j < c.width; j++) {
                for (int i = 0; i < c.n; i++)
                    one[i] = ya[base[g] + i * c.pointStep + j * c.tableStep];
                InterpolSplineCalc(xa.data(), one.data(), c.n, y2one.data());
                for (int i = 0; i < c.n; i++) {
                    // The output is ordered by point, then group, then table: in the example, i =
                    // 2, g = 1, j = 3 sits at (2*3 + 1)*4 + 3 = 31.
                    const float got = y2[(static_cast<size_t>(i) * c.count + g) * c.width + j];
                    ASSERT_EQ(std::memcmp(&got, &y2one[i], sizeof(float)), 0)
                        << "group " << g << " table " << j << " point " << i;
                }
            }
    }
}
