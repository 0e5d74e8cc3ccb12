/*
 * Tests the spectrum access layer over a 2×2 spectrum held in memory. readMem is the read
 * callback: it copies a box of values out of a MemSpec, row by row with dimension 0 fastest. The
 * fixture opens a float spectrum before each test, giving each dimension a shift and a sweep. The
 * tests check sign switching on reads, conversion between points and ppm, the reported sizes, and
 * the float views ConvGetFloat returns for float and integer buffers.
 */
#include "engine/AppSpec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A spectrum held in memory, dimension 0 fastest.
struct MemSpec {
    int sizes[2];
    std::vector<float> floats;
    std::vector<int32_t> ints;
};

// Copies the inclusive box first..last into dst in row order. With width 2, (x, y) sits at y*2+x,
// so the box (0,1)..(1,1) copies indices 2 and 3.
template <class T> void copyBox(const std::vector<T> &src, int width, const AppBox &box, T *dst) {
    for (int y = box.first[1]; y <= box.last[1]; y++)
        for (int x = box.first[0]; x <= box.last[0]; x++)
            *dst++ = src[size_t(y * width + x)];
}

// The element type comes from the data, not the box: an empty floats vector means the spectrum
// holds int32 values. The return is always 0, so reads through this callback never fail.
int readMem(void *data, const AppBox &box, void *dst) {
    MemSpec *mem = static_cast<MemSpec *>(data);
    if (!mem->floats.empty())
        copyBox(mem->floats, mem->sizes[0], box, static_cast<float *>(dst));
    else
        copyBox(mem->ints, mem->sizes[0], box, static_cast<int32_t *>(dst));
    return 0;
}

class AppSpecTest : public testing::Test {
  protected:
    void SetUp() override {
        mem.sizes[0] = 2;
        mem.sizes[1] = 2;
        mem.floats = {1.5f, -2.0f, 0.0f, 4.0f};
        const float shift0[] = {10.0f, 120.0f}, sweep[] = {8.0f, 30.0f};
        // Dimension 0 is 10 ppm at point 0 with an 8 ppm sweep; dimension 1 is 120 ppm with a 30
        // ppm sweep.
        spec = AppOpenSpectrum(2, mem.sizes, shift0, sweep, 1, readMem, &mem);
    }
    MemSpec mem;
    std::unique_ptr<AppSpec> spec;
};

TEST_F(AppSpecTest, SignSwitchNegatesWhatIsReadNotWhatIsStored) {
    AppBox row; // (0, 0) ... (1, 0)
    row.last[0] = 1;
    std::vector<float> v(2);
    AppSetSpectrumSign(spec.get(), -1);
    ASSERT_EQ(AppReadSpectrum(spec.get(), row, v.data()), 0);
    EXPECT_EQ(v, std::vector<float>({-1.5f, 2.0f}));
    AppSetSpectrumSign(spec.get(), 1);
    AppReadSpectrum(spec.get(), row, v.data());
    EXPECT_EQ(v, std::vector<float>({1.5f, -2.0f}));

    // Integer spectra are negated as integers, the most negative one without overflow.
    MemSpec ints{{2, 2}, {}, {7, -3, INT32_MIN, 0}};
    const float zero[2] = {};
    auto ispec = AppOpenSpectrum(2, ints.sizes, zero, zero, 0, readMem, &ints);
    AppBox all;
    all.last[0] = all.last[1] = 1;
    std::vector<int32_t> iv(4);
    AppSetSpectrumSign(ispec.get(), -1);
    AppReadSpectrum(ispec.get(), all, iv.data());
    EXPECT_EQ(iv, std::vector<int32_t>({-7, 3, INT32_MIN, 0}));
    AppCloseSpectrum(std::move(ispec));
}

TEST_F(AppSpecTest, UnitConversion) {
    struct Case {
        float src[2];
        const char *from, *to;
        float dst[2];
    };
    // The cases follow ppm = shift0 − sweep × point / size. Point 0.5 in dimension 0 gives 10 − 8
    // × 0.5 / 2 = 8, and point 2 in dimension 1 gives 120 − 30 = 90.
    for (const Case &c : std::vector<Case>{
             {{0, 0}, "point", "ppm", {10.0f, 120.0f}},
             {{2, 2}, "point", "ppm", {2.0f, 90.0f}}, // one sweep width further
             {{0.5f, 1}, "point", "ppm", {8.0f, 105.0f}},
             {{8.0f, 105.0f}, "ppm", "point", {0.5f, 1}},
             {{3.25f, -7}, "ppm", "ppm", {3.25f, -7}},
             {{3.25f, -7}, "Hz", "Hz", {3.25f, -7}},
         }) {
        float dst[2];
        AppConvertSpectrumUnit(spec.get(), c.src, c.from, dst, c.to);
        EXPECT_FLOAT_EQ(dst[0], c.dst[0]) << c.from << " -> " << c.to;
        EXPECT_FLOAT_EQ(dst[1], c.dst[1]) << c.from << " -> " << c.to;
    }
    // Round trips through ppm keep fractional points.
    for (float p : {0.0f, 0.37f, 1.5f, 1.999f}) {
        float src[2] = {p, 2 - p}, ppm[2], back[2];
        AppConvertSpectrumUnit(spec.get(), src, "point", ppm, "ppm");
        AppConvertSpectrumUnit(spec.get(), ppm, "ppm", back, "point");
        EXPECT_NEAR(back[0], src[0], 1e-5);
        EXPECT_NEAR(back[1], src[1], 1e-5);
    }
    // A dimension without a sweep width has no scale to invert, and no division by zero.
    spec->sweep[0] = 0.0f;
    // Dimension 1 still converts: (120 − 90) × 2 / 30 = 2.
    float src[2] = {5.0f, 90.0f}, dst[2];
    AppConvertSpectrumUnit(spec.get(), src, "ppm", dst, "point");
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_FLOAT_EQ(dst[1], 2.0f);
}

TEST_F(AppSpecTest, InfoAndFloatViews) {
    int n, sizes[APP_MAX_DIM];
    AppGetSpectrumInfo(spec.get(), &n, sizes);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(sizes[1], 2);

    float floats[] = {1.0f, 2.0f};
    EXPECT_EQ(ConvGetFloat(floats, 2, 1), floats); // no copy
    int32_t ints[] = {3, -4, 16777217};
    const float *view = ConvGetFloat(ints, 3, 0);
    EXPECT_EQ(view[0], 3.0f);
    EXPECT_EQ(view[1], -4.0f);
    // 16777217 is 2^24 + 1, which a float cannot hold exactly, so the converted value is 16777216.
    EXPECT_EQ(view[2], 16777216.0f);
    int32_t more[] = {1, 2, 3, 4, 5, 6, 7, 8};
    view = ConvGetFloat(more, 8, 0); // the buffer grows
    EXPECT_EQ(view[7], 8.0f);
}

} // namespace
