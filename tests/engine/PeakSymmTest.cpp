// Mirror partners across the diagonal and the quality update from them.
#include "engine/PeakSymm.h"

#include "GridSpec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class PeakSymmTest : public testing::Test {
  protected:
    void SetUp() override { AppPeakRemoveAll(nullptr); }
    void TearDown() override { AppPeakRemoveAll(nullptr); }
    // 64 points over 10 ppm in both dimensions: 0.01 ppm is 0.064 points.
    GridSpec g{{64, 64}};

    AppPeak *Add(float x, float y, float amp, float q) {
        AppPeak p;
        p.position[0] = x;
        p.position[1] = y;
        p.amplitude = amp;
        p.quality = q;
        return AppAddPeak(g.app(), p);
    }
};

TEST_F(PeakSymmTest, PartnersAcrossTheDiagonalRaiseQuality) {
    AppPeak *diag = Add(30.0f, 30.0f, 100.0f, 0.6f);
    AppPeak *a = Add(10.0f, 40.0f, 100.0f, 0.5f);
    AppPeak *b = Add(40.0f, 10.0f, 100.0f, 0.8f);
    AppPeak *c = Add(20.0f, 50.0f, 100.0f, 0.7f);
    AppPeak *d = Add(50.03f, 20.0f, 100.0f, 0.4f); // 0.03 points off: 0.0047 ppm
    AppPeakSetSymmetric(g.app(), "ppm", 0, 1);
    EXPECT_EQ(diag->partner, diag);
    EXPECT_EQ(diag->partnerDist, 0.0f);
    EXPECT_EQ(a->partner, b);
    EXPECT_EQ(b->partner, a);
    EXPECT_EQ(c->partner, d);
    EXPECT_NEAR(c->partnerDist, 0.03f * 10.0f / 64.0f, 1e-5f);
    EXPECT_EQ(d->partner, c);
    EXPECT_EQ(d->partnerDist, c->partnerDist);

    AppPeakSymmetrize(g.app(), "ppm", 0, 1, 0.01f, nullptr, 1.0f);
    EXPECT_NEAR(diag->quality, 1.0f - 0.4f * 0.4f, 1e-5f);
    EXPECT_NEAR(a->quality, 0.5f + 0.8f - 0.8f * 0.5f, 1e-5f);
    EXPECT_NEAR(b->quality, 0.8f + 0.5f - 0.5f * 0.8f, 1e-5f); // from the old quality of a
    // c and d are each other's partner: each takes the other's old quality.
    const float w = (1.0f - c->partnerDist / 0.01f) * 0.4f;
    EXPECT_NEAR(c->quality, 0.7f + w - w * 0.7f, 1e-6f);
    const float wd = (1.0f - d->partnerDist / 0.01f) * 0.7f;
    EXPECT_NEAR(d->quality, 0.4f + wd - wd * 0.4f, 1e-6f);
}

TEST_F(PeakSymmTest, PeaksWithoutCloseByPartner) {
    // Intensity 40 .. 45 around the mirror positions of the first two peaks.
    for (int x = 0; x <= 1; x++)
        for (int y = 0; y <= 1; y++) {
            g.at({20 + x, 10 + y}) = 40.0f;
            g.at({44 + x, 30 + y}) = 40.0f;
        }
    g.at({21, 11}) = 45.0f;
    AppPeak *weakMirror = Add(10.5f, 20.5f, 100.0f, 0.8f);
    AppPeak *strongMirror = Add(30.5f, 44.5f, 30.0f, 0.6f);
    AppPeak *offSpectrum = Add(63.5f, 2.0f, 100.0f, 0.5f);
    AppPeak *unpaired = Add(5.0f, 50.0f, 100.0f, 0.3f);

    // Before any partner search nothing changes.
    AppPeakSymmetrize(g.app(), "ppm", 0, 1, 0.01f, nullptr, 1.0f);
    EXPECT_EQ(weakMirror->quality, 0.8f);
    EXPECT_EQ(unpaired->quality, 0.3f);
    // Equal domains leave partners alone.
    AppPeakSetSymmetric(g.app(), "ppm", 1, 1);
    EXPECT_EQ(weakMirror->partner, nullptr);

    AppPeakSetSymmetric(g.app(), "ppm", 0, 1);
    ASSERT_NE(weakMirror->partner, nullptr);
    AppPeakSymmetrize(g.app(), "ppm", 0, 1, 0.01f, nullptr, 1.0f);
    // Mirror of (10.5, 20.5) reads 40 .. 45; plus noise 1 x factor 1.
    EXPECT_NEAR(weakMirror->quality, 46.0f / 100.0f * 0.8f, 1e-5f);
    EXPECT_EQ(strongMirror->quality, 0.6f);
    EXPECT_EQ(offSpectrum->quality, 0.5f);
    EXPECT_NEAR(unpaired->quality, 1.0f / 100.0f * 0.3f, 1e-6f);
}

} // namespace
