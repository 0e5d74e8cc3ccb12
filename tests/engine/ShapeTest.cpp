/*
 * Unit tests for the AppShape routines: normalising samples, fitting a mixed Lorentz/Gauss line,
 * evaluating that model, extending a shape with model values and restoring it, comparing and
 * combining shapes, peak reference bookkeeping, copying and error capping. Most tests build input
 * through lineShape, which samples lineModel with seeded noise and then normalises, and
 * fittedLine, which also runs AppShapeCalcPar. The fitted fields must therefore be set before
 * completion, comparison or combination are exercised. Each test works only on its own local
 * AppShape values.
 */
#include "engine/Shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The peak is 1 at u = 0, and width is the full width at half maximum: at u = width/2, a = 1, the
// Lorentz term gives 1/2 and the Gauss term exp(-ln 2) gives 1/2, so the line is 0.5 for any
// lorFrac.
double lineModel(double u, double width, double lorFrac) {
    const double a = 2.0 * u / width;
    return lorFrac / (1.0 + a * a) + (1.0 - lorFrac) * std::exp(-std::log(2.0) * a * a);
}

// Normalised samples of a Lorentz/Gauss line with Gaussian noise of sd noise; every error is
// err.
AppShape lineShape(int start, int len, float pos, float width, float lorFrac, float noise,
                   float err, unsigned seed = 1, int dim = 0) {
    // A fixed seed makes the noise repeat from run to run, so the tolerances in the fit tests hold
    // every time.
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, noise);
    AppShape s;
    s.dimNo = 2;
    s.dim = dim;
    s.start = start;
    s.len = s.originalLen = len;
    for (int i = 0; i < len; i++) {
        // Noise is drawn only when noise > 0, so a noiseless call never uses the distribution.
        s.values.push_back(float(lineModel(start + i - pos, width, lorFrac)) +
                           (noise > 0 ? gauss(rng) : 0.0f));
        s.errors.push_back(err);
    }
    // Per the normalisation test, this divides values and errors by the highest sample, so the fit
    // sees a peak near 1.
    ShapeNorm(&s);
    return s;
}

AppShape fittedLine(int start, int len, float pos, float width, float lorFrac, unsigned seed = 1,
                    int dim = 0) {
    // Noise and error are both 0.002 relative to that peak.
    AppShape s = lineShape(start, len, pos, width, lorFrac, 0.002f, 0.002f, seed, dim);
    AppShapeCalcPar(&s);
    return s;
}

TEST(Shape, NormScalesToLargestValue) {
    struct Case {
        std::vector<float> values;
        float result;
        std::vector<float> after; // values after the call
    };
    // A positive maximum divides everything by it; a zero or negative maximum leaves values and
    // errors as they are; an empty shape returns -FLT_MAX, the start of the search for the
    // maximum.
    const Case cases[] = {
        {{1.0f, 4.0f, 2.0f}, 4.0f, {0.25f, 1.0f, 0.5f}},
        {{0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f}},        // nothing to scale to
        {{-3.0f, -1.0f, -2.0f}, -1.0f, {-3.0f, -1.0f, -2.0f}}, // no sign flip
        {{}, -FLT_MAX, {}},
    };
    for (const Case &c : cases) {
        AppShape s;
        s.len = int(c.values.size());
        s.values = c.values;
        s.errors.assign(c.values.size(), 2.0f);
        EXPECT_EQ(ShapeNorm(&s), c.result);
        EXPECT_EQ(s.values, c.after);
        for (float e : s.errors)
            EXPECT_EQ(e, c.result > 0 ? 2.0f / c.result : 2.0f);
    }
}

TEST(Shape, FitRecoversPositionWidthAndMixture) {
    struct Case {
        float pos, width, lorFrac;
    };
    const Case cases[] = {{10.3f, 4.0f, 1.0f},
                          {12.0f, 6.0f, 0.0f},
                          {9.7f, 5.0f, 0.5f},
                          {11.5f, 3.0f, 0.3f},
                          {20.2f, 9.0f, 0.8f}};
    unsigned seed = 3;
    for (const Case &c : cases) {
        // The window reaches three widths either side of the integer part of pos; for pos 10.3 and
        // width 4, start is 10 - 12 = -2 and len is 25, covering -2..22.
        const int start = int(c.pos) - 3 * int(c.width), len = 6 * int(c.width) + 1;
        AppShape s = fittedLine(start, len, c.pos, c.width, c.lorFrac, seed++);
        SCOPED_TRACE(c.pos);
        // The nearest sample can sit off the true centre (0.3 away for pos 10.3), so top may be
        // below 1 and the fitted amplitude is expected to be 1/top.
        double top = 0; // the samples are normalised to the highest one
        for (int k = 0; k < len; k++)
            top = std::max(top, lineModel(start + k - c.pos, c.width, c.lorFrac));
        EXPECT_NEAR(s.position, c.pos, 0.1f);
        EXPECT_NEAR(s.width, c.width, 0.05f * c.width);
        EXPECT_NEAR(s.lorentzFrac, c.lorFrac, 0.1f);
        EXPECT_FLOAT_EQ(s.lorentzFrac + s.gaussFrac, 1.0f);
        EXPECT_NEAR(s.amplitude, 1.0 / top, 0.02);
        EXPECT_GT(s.positionErr, 0.0f);
        EXPECT_LT(s.positionErr, 0.1f);
    }
}

// Degenerate samples keep the estimates and never produce infinities.
TEST(Shape, FitDegenerateShapesKeepEstimates) {
    struct Case {
        const char *name;
        std::vector<float> values;
        float width;    // expected width, < 0 for "finite"
        float position; // expected position relative to start; NaN for none
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"empty", {}, 0.5f, nan},
        {"spike", {0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, 0.5f, 2.0f},
        {"two samples", {0.5f, 1.0f}, -1.0f, 2.0f / 3.0f},
        {"all zero", {0.0f, 0.0f, 0.0f, 0.0f}, 0.5f, 1.5f},
        {"negative", {-1.0f, -2.0f, -1.0f, -0.5f}, -1.0f, 1.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppShape s;
        // A nonzero start checks that expected positions are offset by start, i.e. 7 plus the
        // relative position.
        s.start = 7;
        s.len = s.originalLen = int(c.values.size());
        s.values = c.values;
        s.errors.assign(c.values.size(), 0.01f);
        AppShapeCalcPar(&s);
        if (c.width >= 0)
            EXPECT_EQ(s.width, c.width);
        else
            EXPECT_TRUE(std::isfinite(s.width));
        if (std::isnan(c.position))
            EXPECT_TRUE(std::isnan(s.position));
        else if (c.values.size() < 3)
            EXPECT_NEAR(s.position, 7.0f + c.position, 1e-5f);
        else
            EXPECT_TRUE(std::isfinite(s.position));
        EXPECT_TRUE(std::isfinite(s.positionErr));
        EXPECT_EQ(s.lorentzFrac + s.gaussFrac, 1.0f);
    }
}

TEST(Shape, FitWithUnusableErrors) {
    // Zero and infinite errors reach the fit only as weights it can use.
    AppShape s = lineShape(0, 21, 10.2f, 4.0f, 0.5f, 0.002f, 0.002f);
    // An error of zero, infinity and NaN at three separate samples must not stop the fit from
    // finding the line.
    s.errors[3] = 0.0f;
    s.errors[5] = std::numeric_limits<float>::infinity();
    s.errors[7] = std::nanf("");
    AppShapeCalcPar(&s);
    EXPECT_NEAR(s.position, 10.2f, 0.1f);
    EXPECT_NEAR(s.width, 4.0f, 0.2f);

    // Here every error is zero.
    AppShape z = lineShape(0, 21, 10.2f, 4.0f, 0.5f, 0.002f, 0.0f);
    AppShapeCalcPar(&z);
    EXPECT_NEAR(z.position, 10.2f, 0.1f);
}

TEST(Shape, ThreeSamplesFitAGaussian) {
    // Three samples at 4, 5 and 6 around 5.1 from a pure Gaussian; the mixture is expected to come
    // out exactly 0.
    AppShape s = lineShape(4, 3, 5.1f, 2.0f, 0.0f, 0.001f, 0.001f);
    AppShapeCalcPar(&s);
    EXPECT_EQ(s.lorentzFrac, 0.0f);
    EXPECT_NEAR(s.position, 5.1f, 0.1f);
    EXPECT_NEAR(s.width, 2.0f, 0.1f);
}

TEST(Shape, EvaluatesTheModelWithZeroWidth) {
    AppShape s;
    s.start = 0;
    s.position = 3.0f;
    s.width = 0.0f;
    s.amplitude = 1.0f;
    s.lorentzFrac = 0.5f;
    s.gaussFrac = 0.5f;
    for (int k = 0; k < 6; k++)
        EXPECT_TRUE(std::isfinite(evalLorGau(&s, k)));
    // With zero width, the model at the position itself is expected to equal the amplitude 1.
    EXPECT_FLOAT_EQ(evalLorGau(&s, 3), 1.0f);
}

TEST(Shape, CompletionToLimitsAndBackIsExact) {
    AppShape s = fittedLine(20, 11, 25.3f, 4.0f, 0.7f);
    const AppShape orig = AppShapeCopy(&s);

    // Limits are inclusive: 5..44 gives len 40, completedFront is 20 - 5 = 15, and 31..44 add 14
    // model samples at the back; the end errors repeat the original first and last error.
    AppShapeComplete(&s, 5, 44, 0.0f);
    EXPECT_EQ(s.start, 5);
    EXPECT_EQ(s.len, 40);
    EXPECT_EQ(s.completedFront, 15);
    EXPECT_EQ(s.originalLen, 11);
    EXPECT_EQ(s.errors.front(), orig.errors.front());
    EXPECT_EQ(s.errors.back(), orig.errors.back());
    // evalLorGau takes an index relative to start, so the front samples equal the model at the
    // same index.
    for (int k = 0; k < 15; k++)
        EXPECT_FLOAT_EQ(s.values[k], evalLorGau(&s, k));
    for (int k = 0; k < 11; k++)
        EXPECT_EQ(s.values[15 + k], orig.values[k]);

    // Restoring drops the added samples and must give back start, len, values and errors bit for
    // bit.
    AppShapeOriginal(&s);
    EXPECT_EQ(s.start, orig.start);
    EXPECT_EQ(s.len, orig.len);
    EXPECT_EQ(s.completedFront, 0);
    EXPECT_EQ(s.values, orig.values);
    EXPECT_EQ(s.errors, orig.errors);

    // To a level: each end stops where the model first falls below it.
    const float level = 0.01f;
    // Each end grows until the first model sample below level, so index 0 and len-1 are just under
    // it and their neighbours are not.
    AppShapeCompleteLevel(&s, level);
    EXPECT_LT(evalLorGau(&s, 0), level);
    EXPECT_GE(evalLorGau(&s, 1), level);
    EXPECT_LT(evalLorGau(&s, s.len - 1), level);
    EXPECT_GE(evalLorGau(&s, s.len - 2), level);
    AppShapeOriginal(&s);
    EXPECT_EQ(s.values, orig.values);
    EXPECT_EQ(s.start, orig.start);
}

TEST(Shape, CompletionBelowLevelChangesNothing) {
    AppShape s = fittedLine(0, 31, 15.0f, 3.0f, 0.0f);
    // This sample would change if completion rescaled the shape.
    s.values[15] = 0.5f; // would show any renormalisation
    const AppShape orig = AppShapeCopy(&s);
    // The model at both ends of the 31 samples is already far below 0.5, so neither end grows
    // despite the wide limits.
    AppShapeComplete(&s, -100, 100, 0.5f);
    EXPECT_EQ(s.values, orig.values);
    EXPECT_EQ(s.start, orig.start);
    EXPECT_EQ(s.completedFront, 0);
}

TEST(Shape, CompletionWithoutLimitsEnds) {
    // A Lorentzian never falls below level 0; the completion still ends and restores.
    AppShape s = fittedLine(0, 21, 10.0f, 4.0f, 1.0f);
    const AppShape orig = AppShapeCopy(&s);
    AppShapeCompleteLevel(&s, 0.0f);
    EXPECT_GT(s.len, 21);
    AppShapeOriginal(&s);
    EXPECT_EQ(s.values, orig.values);

    AppShape empty;
    AppShapeCompleteLevel(&empty, 0.0f);
    EXPECT_EQ(empty.len, 0);
    EXPECT_TRUE(empty.values.empty());
}

TEST(Shape, CompareDistances) {
    AppShape a = fittedLine(10, 21, 20.2f, 5.0f, 0.5f, 1);
    AppShape same = fittedLine(12, 17, 20.2f, 5.0f, 0.5f, 2);
    AppShape shifted = fittedLine(12, 21, 23.0f, 5.0f, 0.5f, 3);
    AppShape otherDim = fittedLine(10, 21, 20.2f, 5.0f, 0.5f, 1, 1);
    // a covers 10..30 and disjoint starts at 31, so they share no sample; otherDim differs only in
    // dim.
    AppShape disjoint = fittedLine(31, 10, 36.0f, 5.0f, 0.5f, 4);
    AppShape copy = AppShapeCopy(&a);
    const AppShape orig = AppShapeCopy(&a);

    // 100 is the distance the test expects for another dimension or no overlap.
    EXPECT_EQ(AppShapeCompare(&a, &otherDim), 100.0f);
    EXPECT_EQ(AppShapeCompare(&a, &disjoint), 100.0f);
    EXPECT_EQ(AppShapeCompare(&a, &a), 0.0f);
    EXPECT_EQ(AppShapeCompare(&a, &copy), 0.0f);
    const float dSame = AppShapeCompare(&a, &same);
    const float dShifted = AppShapeCompare(&a, &shifted);
    EXPECT_LT(dSame, 2.0f);
    // A 2.8-sample shift must score over ten times the distance that noise alone gives.
    EXPECT_GT(dShifted, 10.0f * dSame);
    EXPECT_FLOAT_EQ(AppShapeCompare(&shifted, &a), dShifted);
    // Comparing leaves both shapes as they were.
    EXPECT_EQ(a.values, orig.values);
    EXPECT_EQ(a.start, orig.start);
    // Comparing a shorter shape with a longer one leaves its length unchanged.
    EXPECT_EQ(same.len, 17);

    // Without errors, equal shapes are at 0 and different ones infinitely far, never NaN.
    AppShape z = AppShapeCopy(&a);
    for (float &e : z.errors)
        e = 0.0f;
    // The position error is cleared too, so no error at all remains.
    z.positionErr = 0.0f;
    AppShape z2 = AppShapeCopy(&z);
    EXPECT_EQ(AppShapeCompare(&z, &z2), 0.0f);
    z2.values[3] += 0.1f;
    // One differing value with zero errors must give infinity rather than NaN.
    EXPECT_TRUE(std::isinf(AppShapeCompare(&z, &z2)));
}

TEST(Shape, CombineIdenticalShapesHalvesTheVariance) {
    AppShape a = fittedLine(10, 21, 20.2f, 5.0f, 0.5f);
    AppShape b = AppShapeCopy(&a);
    const AppShape orig = AppShapeCopy(&a);
    AppShapeCombine(&a, &b);
    ASSERT_EQ(a.len, orig.len);
    EXPECT_EQ(a.start, orig.start);
    for (int k = 0; k < a.len; k++) {
        EXPECT_FLOAT_EQ(a.values[k], orig.values[k]);
        // Equal values are kept and each error shrinks by sqrt 2, as for inverse-variance
        // weighting: 1/s^2 + 1/s^2 = 2/s^2.
        EXPECT_FLOAT_EQ(a.errors[k], orig.errors[k] / std::sqrt(2.0f));
    }
    EXPECT_NEAR(a.position, orig.position, 0.01f);
    EXPECT_EQ(b.values, orig.values);
}

TEST(Shape, CombineCoversTheUnionAndLeansToTheSmallerValue) {
    AppShape a = fittedLine(10, 15, 20.0f, 5.0f, 0.5f, 1);
    AppShape b = fittedLine(14, 15, 20.0f, 5.0f, 0.5f, 2);
    // b starts at 14, so its index 10 is point 24, which is a's index 14 and last sample.
    const float raised = b.values[10] + 0.3f; // point 24, where a neighbour lifts b
    b.values[10] = raised;
    const float aAt24 = a.values[14];
    AppShapeCombine(&a, &b);
    EXPECT_EQ(a.start, 10);
    // a spans 10..24 and b 14..28, so the union 10..28 has 19 samples.
    EXPECT_EQ(a.len, 19);
    EXPECT_EQ(a.originalLen, 19);
    EXPECT_EQ(b.start, 14);
    EXPECT_EQ(b.len, 15);
    // The combined value at point 24 stays within 0.01 of a's smaller value, so the raised value
    // from b counts little.
    EXPECT_NEAR(a.values[14], aAt24, 0.01f);
    EXPECT_NEAR(a.position, 20.0f, 0.1f);

    // Shapes that do not overlap, or of another dimension, are left alone.
    AppShape c = fittedLine(40, 5, 42.0f, 2.0f, 0.5f);
    const AppShape before = AppShapeCopy(&a);
    AppShapeCombine(&a, &c);
    AppShape d = fittedLine(10, 19, 20.0f, 5.0f, 0.5f, 3, 1);
    AppShapeCombine(&a, &d);
    EXPECT_EQ(a.values, before.values);
}

TEST(Shape, CombineRedirectsThePeaksOfTheMergedShape) {
    AppShape a = fittedLine(10, 21, 20.2f, 5.0f, 0.5f, 1);
    AppShape b = fittedLine(11, 21, 20.2f, 5.0f, 0.5f, 2);
    AppShape *peakA = nullptr, *peakB1 = nullptr, *peakB2 = nullptr;
    AppShapeAddRef(&a, &peakA);
    AppShapeAddRef(&b, &peakB1);
    AppShapeAddRef(&b, &peakB2);
    // AddRef stores the shape's address in the registered pointer.
    EXPECT_EQ(peakB1, &b);
    // Combining must repoint every pointer registered with b to a and move them into a's list,
    // giving 3 there and none left in b.
    AppShapeCombine(&a, &b);
    EXPECT_EQ(peakA, &a);
    EXPECT_EQ(peakB1, &a);
    EXPECT_EQ(peakB2, &a);
    EXPECT_EQ(ListSize(a.refs.get()), 3);
    EXPECT_TRUE(AppShapeHasRef(&a, &peakB2));
    EXPECT_FALSE(AppShapeHasRef(&b, &peakB2));

    // Removing a ref takes it out of the list and cuts the count to 2.
    AppShapeRemoveRef(&a, &peakB1);
    EXPECT_FALSE(AppShapeHasRef(&a, &peakB1));
    EXPECT_EQ(ListSize(a.refs.get()), 2);
}

TEST(Shape, CopyAndDestroy) {
    AppShape a = fittedLine(10, 21, 20.2f, 5.0f, 0.5f);
    AppShape *peak = nullptr;
    AppShapeAddRef(&a, &peak);
    AppShape c = AppShapeCopy(&a);
    // The copy owns its own sample storage and its own ref list, yet that list holds the same
    // registered pointer.
    EXPECT_NE(c.values.data(), a.values.data());
    EXPECT_EQ(c.values, a.values);
    EXPECT_NE(c.refs.get(), a.refs.get());
    EXPECT_TRUE(AppShapeHasRef(&c, &peak));
    EXPECT_EQ(c.position, a.position);

    // Destroying the copy empties it but must leave a's list and the pointer's target, a,
    // untouched.
    AppShapeDestroy(&c);
    EXPECT_EQ(c.len, 0);
    EXPECT_TRUE(c.values.empty());
    EXPECT_FALSE(c.refs);
    EXPECT_TRUE(AppShapeHasRef(&a, &peak));
    EXPECT_EQ(peak, &a);
}

TEST(Shape, LimitErrorCapsRelativeToValue) {
    AppShape s;
    s.dimNo = 4;
    s.len = 3;
    s.values = {1.0f, 0.5f, 0.1f};
    s.errors = {0.1f, 0.9f, 0.01f};
    // With dimNo 4, the error 0.9 on value 0.5 is expected to drop to 0.225, 0.45 times the value,
    // while 0.1 on 1.0 and 0.01 on 0.1 stay.
    ShapeLimitError(&s);
    EXPECT_FLOAT_EQ(s.errors[0], 0.1f);
    EXPECT_FLOAT_EQ(s.errors[1], 0.225f);
    EXPECT_FLOAT_EQ(s.errors[2], 0.01f);
}

} // namespace
