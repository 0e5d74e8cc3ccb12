/*
 * Tests the lineshape routines on regions built by hand from known Lorentzians. AppCalcShapes
 * derives one shape per dimension from a region's member points, plus an amplitude and a
 * deviation. AppShapeCalcPar fits position, width and Lorentz fraction to a shape.
 * AppSubtractShapes takes amplitude times the product of the shapes from the member points.
 * AppExtendShape lengthens a shape outward while the data stays below the model. The shapes and
 * amplitude given to the later calls come from AppCalcShapes. Degenerate regions must give finite
 * numbers and arrays whose sizes match len.
 */
#include "engine/RegShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// Unit-height Lorentzian with full width at half height `width`: at u = width / 2, a = 1 and the
// value is 0.5.
double lorentz(double u, double width) {
    const double a = 2.0 * u / width;
    return 1.0 / (1.0 + a * a);
}

// A region built by hand: box at first with lengths len; value and member flag per absolute
// point; member range from the flags.
AppRegion makeRegion(std::vector<int> first, std::vector<int> len,
                     const std::function<float(const int *)> &value,
                     const std::function<bool(const int *)> &member, int valueType = 1) {
    // The region's range starts empty (first = len, last = -1) and shrinks onto the members,
    // relative to box.first. For first {10, 30} and len {22, 24} the box is 10..31 by 30..53 and
    // count is 528.
    AppRegion r;
    r.dim = int(first.size());
    r.valueType = valueType;
    r.noiseCeiling = 1.0f;
    size_t count = 1;
    for (int d = 0; d < r.dim; d++) {
        r.box.first[d] = first[d];
        r.box.last[d] = first[d] + len[d] - 1;
        r.range.first[d] = len[d];
        r.range.last[d] = -1;
        count *= len[d];
    }
    r.count = int(count);
    int c[APP_MAX_DIM] = {}, p[APP_MAX_DIM] = {};
    // The counter c steps with dimension 0 fastest, so entry k of values and members matches the
    // region's box layout.
    for (size_t k = 0; k < count; k++) {
        for (int d = 0; d < r.dim; d++)
            p[d] = first[d] + c[d];
        r.values.push_back(value(p));
        const bool m = member(p);
        r.members.push_back(m);
        if (m)
            for (int d = 0; d < r.dim; d++) {
                r.range.first[d] = std::min(r.range.first[d], c[d]);
                r.range.last[d] = std::max(r.range.last[d], c[d]);
            }
        // Odometer step: when a dimension reaches its length it goes back to 0 and carries into
        // the next.
        for (int d = 0; d < r.dim; d++) {
            if (++c[d] < len[d])
                break;
            c[d] = 0;
        }
    }
    return r;
}

// Every point but the box margin.
std::function<bool(const int *)> interior(const std::vector<int> &first,
                                          const std::vector<int> &len) {
    // Leaves out every point on a face of the box. With first 10 and len 22 the members along that
    // dimension are 11..30.
    return [first, len](const int *p) {
        for (size_t d = 0; d < first.size(); d++)
            if (p[d] <= first[d] || p[d] >= first[d] + len[d] - 1)
                return false;
        return true;
    };
}

// 200 x Lorentz(width 4 at 20.3) x Lorentz(width 6 at 41.6), with noise of sd 0.05.
AppRegion separablePeak(int valueType = 1) {
    // A fixed seed keeps the noise, and with it every tolerance below, the same on each run.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const std::vector<int> first = {10, 30}, len = {22, 24};
    return makeRegion(
        first, len,
        [&](const int *p) {
            return float(200.0 * lorentz(p[0] - 20.3, 4.0) * lorentz(p[1] - 41.6, 6.0)) +
                   noise(rng);
        },
        interior(first, len), valueType);
}

TEST(RegShape, SeparablePeakGivesItsLineshapes) {
    AppRegion r = separablePeak();
    r.noiseCeiling = 0.05f;
    AppShape shapes[APP_MAX_DIM];
    float amp = 0, dev = 0;
    AppCalcShapes(&r, {}, shapes, &amp, &dev);
    const float pos[2] = {20.3f, 41.6f}, width[2] = {4.0f, 6.0f};
    float peakMax = 1.0f;
    for (int d = 0; d < 2; d++) {
        const AppShape &s = shapes[d];
        EXPECT_EQ(s.dim, d);
        EXPECT_EQ(s.dimNo, 2);
        // Shapes cover the member range, one point in from each face. For the box 10..31 that is
        // start 11 and len 20.
        EXPECT_EQ(s.start, r.box.first[d] + 1);
        EXPECT_EQ(s.len, r.box.last[d] - r.box.first[d] - 1);
        EXPECT_EQ(s.originalLen, s.len);
        double top = 0;
        for (int k = 0; k < s.len; k++)
            top = std::max(top, lorentz(s.start + k - pos[d], width[d]));
        peakMax *= float(top);
        for (int k = 0; k < s.len; k++) {
            EXPECT_NEAR(s.values[k], lorentz(s.start + k - pos[d], width[d]) / top, 0.003);
            EXPECT_GT(s.errors[k], 0.0f);
        }
        AppShapeCalcPar(&shapes[d]);
        EXPECT_NEAR(shapes[d].position, pos[d], 0.1f);
        EXPECT_NEAR(shapes[d].width, width[d], 0.05f * width[d]);
        EXPECT_NEAR(shapes[d].lorentzFrac, 1.0f, 0.1f);
    }
    // Because each shape is scaled to its sampled maximum, the amplitude is 200 times the product
    // of those maxima.
    EXPECT_NEAR(amp, 200.0f * peakMax, 0.5f);
    EXPECT_GT(dev, 0.0f);
    EXPECT_LT(dev, 0.5f);

    // Subtracting the model leaves the noise; the margin is not touched.
    const AppShape *ptrs[2] = {&shapes[0], &shapes[1]};
    AppCalcShapes(&r, {}, shapes, &amp, &dev);
    const std::vector<float> before = r.values;
    AppSubtractShapes(&r, ptrs, amp);
    for (size_t k = 0; k < before.size(); k++) {
        // Members keep only noise and model error. Margin points must come back bit for bit.
        if (r.members[k])
            EXPECT_NEAR(r.values[k], 0.0f, 0.6f);
        else
            EXPECT_EQ(r.values[k], before[k]);
    }
}

TEST(RegShape, PerPointNoiseOfTheWrongSizeCountsAsNone) {
    AppRegion r = separablePeak();
    AppShape a[APP_MAX_DIM], b[APP_MAX_DIM];
    float ampA, devA, ampB, devB;
    AppCalcShapes(&r, {}, a, &ampA, &devA);
    const std::vector<float> shortNoise(5, 100.0f);
    // Five entries do not match r.count, so the result is the same as with no per-point noise.
    AppCalcShapes(&r, shortNoise, b, &ampB, &devB);
    EXPECT_EQ(ampA, ampB);
    EXPECT_EQ(a[0].errors, b[0].errors);

    // A full-length noise of 3 per point widens the errors.
    const std::vector<float> noise(r.count, 3.0f);
    AppCalcShapes(&r, noise, b, &ampB, &devB);
    EXPECT_GT(b[0].errors[5], a[0].errors[5]);
}

// Regions that give nothing to measure: no crash, no read outside the arrays, no NaN values.
TEST(RegShape, DegenerateRegions) {
    struct Case {
        const char *name;
        AppRegion region;
        int len; // expected samples per shape
    };
    auto zero = [](const int *) { return 0.0f; };
    auto none = [](const int *) { return false; };
    std::vector<Case> cases;
    // A 6 by 5 box with interior members has 4 member points along dimension 0, so its shapes hold
    // 4 samples.
    cases.push_back({"no members", makeRegion({0, 0}, {5, 5}, zero, none), 0});
    cases.push_back({"all zero", makeRegion({0, 0}, {6, 5}, zero, interior({0, 0}, {6, 5})), 4});
    AppRegion shortValues = separablePeak();
    shortValues.values.resize(10);
    // A values array shorter than the box gives empty shapes.
    cases.push_back({"values shorter than the box", std::move(shortValues), 0});
    AppRegion wideRange = separablePeak();
    wideRange.range.last[0] = 1000;
    // The member range is held to the box, from box.first + 1 to box.last: 11..31 is 21 samples.
    cases.push_back({"range beyond the box", std::move(wideRange), 21});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppShape shapes[APP_MAX_DIM];
        float amp = -1, dev = -1;
        AppCalcShapes(&c.region, {}, shapes, &amp, &dev);
        EXPECT_TRUE(std::isfinite(amp));
        EXPECT_TRUE(std::isfinite(dev));
        for (int d = 0; d < 2; d++) {
            EXPECT_EQ(int(shapes[d].values.size()), shapes[d].len);
            EXPECT_EQ(int(shapes[d].errors.size()), shapes[d].len);
            for (float v : shapes[d].values)
                EXPECT_TRUE(std::isfinite(v));
            AppShapeCalcPar(&shapes[d]);
        }
        EXPECT_EQ(shapes[0].len, c.len);
        const AppShape *ptrs[2] = {&shapes[0], &shapes[1]};
        // Subtracting and extending must also get through these regions without fault.
        AppSubtractShapes(&c.region, ptrs, amp);
        AppExtendShape(&c.region, {}, ptrs, amp, &shapes[0], 0);
    }

    AppRegion noDims;
    AppShape shapes[APP_MAX_DIM];
    float amp = -1, dev = -1;
    AppCalcShapes(&noDims, {}, shapes, &amp, &dev);
    // A default region, with no dimensions, gives amplitude 0.
    EXPECT_EQ(amp, 0.0f);
}

TEST(RegShape, SubtractOnlyTouchesMembersInTheBox) {
    // Shapes reach beyond the box on every side; one member in the middle is cleared.
    const std::vector<int> first = {5, 5}, len = {6, 5};
    auto member = [](const int *p) {
        return p[0] >= 6 && p[0] <= 9 && p[1] >= 6 && p[1] <= 8 && !(p[0] == 7 && p[1] == 7);
    };
    for (int valueType : {1, 0}) {
        AppRegion r = makeRegion(
            first, len, [](const int *) { return 10.0f; }, member, valueType);
        AppShape a, b;
        a.start = 0;
        a.len = 20;
        a.values.assign(20, 0.5f);
        b.start = 3;
        b.len = 10;
        b.values.assign(10, 0.5f);
        const AppShape *ptrs[2] = {&a, &b};
        // Over the box both shapes read 0.5, so members lose 9 × 0.5 × 0.5 = 2.25.
        AppSubtractShapes(&r, ptrs, 9.0f);
        int p[2];
        for (int k = 0; k < r.count; k++) {
            // Box index k with dimension 0 fastest: x = 5 + k % 6 and y = 5 + k / 6.
            p[0] = first[0] + k % len[0];
            p[1] = first[1] + k / len[0];
            // Floating values end at 10 - 2.25 = 7.75. For valueType 0 the test expects 8, the
            // nearest whole number.
            const float expect = member(p) ? (valueType == 1 ? 7.75f : 8.0f) : 10.0f;
            EXPECT_EQ(r.values[k], expect) << p[0] << "," << p[1] << " type " << valueType;
        }
    }

    AppRegion r = makeRegion(
        first, len, [](const int *) { return 10.0f; }, member);
    AppShape far;
    far.start = 100;
    far.len = 3;
    far.values.assign(3, 1.0f);
    // Neither a null shape pointer nor a shape starting at 100, wholly outside the box, may change
    // a value.
    const AppShape *ptrs[2] = {&far, nullptr};
    AppSubtractShapes(&r, ptrs, 1.0f);
    ptrs[1] = &far;
    AppSubtractShapes(&r, ptrs, 1.0f);
    for (float v : r.values)
        EXPECT_EQ(v, 10.0f);
}

// One dimension: every cross-section is one point, so the walk compares the data with the
// completed model point by point.
TEST(RegShape, ExtendWalksOutWhileTheDataStaysBelowTheModel) {
    const std::vector<int> first = {0}, len = {41};
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    // 100 x a Lorentzian at 20.2, lowered to 0.8 of itself beyond 5 points from the centre,
    // with a second line rising from point 33 on.
    auto value = [&](const int *p) {
        const double u = p[0] - 20.2;
        // Beyond 5 points from the centre the data drops to 0.8 of the Lorentzian, below the
        // model, so the walk can go on past the core.
        double v = 100.0 * lorentz(u, 5.0) * (std::fabs(u) > 5 ? 0.8 : 1.0);
        if (p[0] >= 33)
            v += 100.0 * lorentz(p[0] - 38.0, 2.0);
        return float(v) + noise(rng);
    };
    // Members are 1..39, and point 0 and point 40 form the margin.
    AppRegion r = makeRegion(first, len, value, interior(first, len));
    r.noiseCeiling = 0.002f;

    // The shape of the central part only.
    AppRegion core =
        makeRegion(first, len, value, [](const int *p) { return p[0] >= 15 && p[0] <= 25; });
    AppShape shapes[APP_MAX_DIM];
    float amp, dev;
    // The core's members are 15..25, so its shape starts at 15.
    AppCalcShapes(&core, {}, shapes, &amp, &dev);
    ASSERT_EQ(shapes[0].start, 15);
    AppShapeCalcPar(&shapes[0]);
    AppShape s = AppShapeCopy(&shapes[0]);
    const AppShape *ptrs[1] = {&shapes[0]};
    AppExtendShape(&r, {}, ptrs, amp, &s, 0);

    // Front to the first member; back up to where the second line lifts the data.
    EXPECT_EQ(s.start, 1);
    // The second line raises the data above the model somewhere in 31..34, and the walk stops
    // there.
    EXPECT_GE(s.start + s.len - 1, 30);
    EXPECT_LT(s.start + s.len - 1, 35);
    EXPECT_EQ(s.originalLen, s.len);
    EXPECT_EQ(s.completedFront, 0);
    ASSERT_EQ(int(s.values.size()), s.len);
    EXPECT_NEAR(s.position, 20.2f, 0.3f);
    // Point 1 carries the 0.8 factor. The shape's largest sample is at point 20 (u = -0.2), which
    // sets the scale.
    EXPECT_NEAR(s.values[0], 0.8 * lorentz(1 - 20.2, 5.0) / lorentz(0.2, 5.0), 0.01);

    // Without an amplitude nothing is measured.
    AppShape t = AppShapeCopy(&shapes[0]);
    // With amplitude 0 the shape comes back with the same start and values.
    AppExtendShape(&r, {}, ptrs, 0.0f, &t, 0);
    EXPECT_EQ(t.values, shapes[0].values);
    EXPECT_EQ(t.start, 15);
}

} // namespace
