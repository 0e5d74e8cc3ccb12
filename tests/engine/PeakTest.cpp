// The peak list, integrals with their errors, and the links between peaks, their shapes and
// their mirror partners when either side goes.
#include "engine/Peak.h"
#include "engine/PeakSymm.h"
#include "engine/RegSymm.h"
#include "engine/ShapeList.h"

#include "EngineReset.h"
#include "GridSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class PeakTest : public testing::Test {
  protected:
    void SetUp() override { ClearEngine(); }
    void TearDown() override { ClearEngine(); }
};

AppShape MakeShape(int dim, int start, std::vector<float> values, std::vector<float> errors) {
    AppShape s;
    s.dimNo = 2;
    s.dim = dim;
    s.start = start;
    s.len = s.originalLen = static_cast<int>(values.size());
    s.values = std::move(values);
    s.errors = std::move(errors);
    s.amplitude = 1.0f;
    s.width = 1.0f;
    s.position = static_cast<float>(start) + 1.0f;
    s.positionErr = 0.1f;
    return s;
}

TEST_F(PeakTest, IntegralErrorsCombineOverDimensions) {
    GridSpec g({32, 32});
    // Error sums 0.08 and 0.125: e1 = 0.4, e2 = 0.5. A completion level above the model's
    // height adds no samples.
    AppShape s0 = MakeShape(0, 4, {0.5f, 1.0f, 0.5f}, {0.02f, 0.04f, 0.02f});
    AppShape s1 = MakeShape(1, 9, {1.0f, 0.25f}, {0.1f, 0.025f});
    AppPeak tmpl;
    tmpl.amplitude = 20.0f;
    tmpl.completionLevel = 2.0f;
    tmpl.shapes[0] = AppAddShape(g.app(), &s0);
    tmpl.shapes[1] = AppAddShape(g.app(), &s1);
    AppPeak *p = AppAddPeak(g.app(), tmpl);
    ASSERT_NE(p, nullptr);
    float integral = 0, error = 0;
    AppPeakGetIntegral(p, &integral, &error);
    EXPECT_FLOAT_EQ(integral, 20.0f * 2.0f * 1.25f);
    const double e1 = 0.4, e2 = 0.5;
    EXPECT_NEAR(error, std::sqrt(e1 * e1 + e2 * e2 + e1 * e2) * 20.0, 1e-4);
    // The shapes are back as they were.
    EXPECT_EQ(p->shapes[0]->len, 3);
    EXPECT_EQ(p->shapes[1]->start, 9);

    // Without a completion level (no noise) the shapes complete within the spectrum only.
    p->completionLevel = 0.0f;
    p->shapes[0]->width = 3.0f;
    AppPeakGetIntegral(p, &integral, &error);
    EXPECT_TRUE(std::isfinite(integral));
    EXPECT_GT(integral, 50.0f);
    EXPECT_EQ(p->shapes[0]->len, 3);
}

TEST_F(PeakTest, AddAndRemoveKeepShapesAndPartnersConsistent) {
    GridSpec g({32, 32}), other({32, 32});
    AppShape s0 = MakeShape(0, 4, {0.5f, 1.0f, 0.5f}, {0.02f, 0.04f, 0.02f});
    AppShape s1 = MakeShape(1, 9, {1.0f, 0.25f}, {0.1f, 0.025f});
    AppShapeEntry *e0 = AppAddShape(g.app(), &s0);
    AppShapeEntry *e1 = AppAddShape(g.app(), &s1);
    AppPeak tmpl;
    tmpl.dim = 5; // taken from the spectrum
    tmpl.shapes[0] = e0;
    tmpl.shapes[1] = e1;
    tmpl.partner = &tmpl;
    AppPeak *a = AppAddPeak(g.app(), tmpl);
    AppPeak *b = AppAddPeak(g.app(), tmpl);
    AppPeak *c = AppAddPeak(other.app(), AppPeak{});
    EXPECT_EQ(a->dim, 2);
    EXPECT_EQ(a->partner, nullptr);
    EXPECT_EQ(a->owner, g.app());
    EXPECT_EQ(ListSize(e0->refs.get()), 2);
    EXPECT_TRUE(AppShapeHasRef(e0, &b->shapes[0]));

    std::vector<AppPeak *> seen;
    AppPeakApply(
        g.app(),
        [](AppPeak *p, void *d) { static_cast<std::vector<AppPeak *> *>(d)->push_back(p); }, &seen);
    EXPECT_EQ(seen, (std::vector<AppPeak *>{a, b}));

    b->partner = a;
    AppRemovePeak(a);
    EXPECT_EQ(b->partner, nullptr);
    EXPECT_EQ(ListSize(e0->refs.get()), 1);
    EXPECT_EQ(ListSize(ShapeListGet()), 2); // the shapes stay for b and for deconvolution
    // Removing a shape clears the field of the peak still using it, and only that one.
    AppRemoveShape(e1);
    EXPECT_EQ(b->shapes[1], nullptr);
    EXPECT_EQ(b->shapes[0], e0);
    AppPeakRemoveAll(g.app());
    EXPECT_EQ(ListFirst(PeakListGet()), c);
    EXPECT_EQ(ListSize(e0->refs.get()), 0);
}

} // namespace
