#include "engine/Noise.h"

#include "GridSpec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// A row whose squares rise 0, 1, 2, ... has its quietest window at the start, so its row value
// 5 (w - 1) / 2 reveals the window length w.
TEST(AppNoisePrepare, WindowLengthFollowsTheRowLength) {
    struct Case {
        int len, window;
    };
    for (Case c : {Case{200, 10}, {100, 5}, {99, 5}, {9, 4}, {4, 2}, {1, 0}}) {
        GridSpec g({c.len});
        for (int t = 0; t < c.len; t++)
            g.at({t}) = std::sqrt(static_cast<float>(t));
        auto noise = AppNoisePrepare(g.app(), MakeBox({0}, {c.len - 1}));
        ASSERT_TRUE(noise) << c.len;
        float expected = c.window == 0 ? 0.0f : 2.5f * (c.window - 1);
        ASSERT_EQ(noise->rows[0].size(), 1u);
        EXPECT_NEAR(noise->rows[0][0], expected, 1e-4) << c.len;
        int p[1] = {-1};
        EXPECT_NEAR(AppNoiseGetRow(noise.get(), p), std::sqrt(expected), 1e-4) << c.len;
        EXPECT_FALSE(g.badRead);
    }
}

// The quietest window of w points, times 5 / w: the row value of a row of uniform noise.
float QuietestRowValue(const std::vector<float> &row, int w) {
    double best = INFINITY;
    for (size_t s = 0; s + w <= row.size(); s++) {
        double sum = 0;
        for (size_t t = s; t < s + w; t++)
            sum += double(row[t]) * row[t];
        best = std::min(best, sum);
    }
    return static_cast<float>(best) / w * 5.0f;
}

// Long rows (1024 points, windows of 51): rows of Gaussian noise, also with peaks on them, keep
// the value of their quietest window; a row whose noise is uneven along it (t1 noise, quiet over
// a stretch) is not read from its quiet stretch alone but from its level, which the median of its
// squares gives.
TEST(AppNoisePrepare, UnevenRowsAreNotReadFromTheirQuietStretch) {
    constexpr int Len = 1024, W = 51;
    struct Case {
        const char *what;
        int peaks;     // Gaussian peaks of 50 sigma, 3 points wide
        int quietFrom; // start of a stretch of noise at sigma 0.05; -1 for none
        bool quietest; // the row value is the quietest window's
    };
    const Case cases[] = {{"noise", 0, -1, true},
                          {"noise with peaks", 12, -1, true},
                          {"quiet stretch", 0, 300, false},
                          {"quiet stretch with peaks", 12, 700, false}};
    for (const Case &c : cases)
        for (unsigned seed = 1; seed <= 10; seed++) {
            std::mt19937 rng(seed);
            std::normal_distribution<float> gauss(0.0f, 1.0f);
            GridSpec g({Len});
            for (int t = 0; t < Len; t++)
                g.at({t}) =
                    gauss(rng) *
                    (c.quietFrom >= 0 && t >= c.quietFrom && t < c.quietFrom + 150 ? 0.05f : 1.0f);
            for (int k = 0; k < c.peaks; k++) {
                const float centre = 40.0f + 80.0f * k;
                for (int t = 0; t < Len; t++)
                    g.at({t}) += 50.0f * std::exp(-std::pow((t - centre) / 3.0f, 2.0f));
            }
            auto noise = AppNoisePrepare(g.app(), MakeBox({0}, {Len - 1}));
            ASSERT_TRUE(noise);
            const float value = noise->rows[0][0], quiet = QuietestRowValue(g.values, W);
            if (c.quietest) {
                EXPECT_NEAR(value, quiet, 1e-5f * quiet) << c.what << " " << seed;
            } else {
                // The level of the loud part is 1; the quiet stretch alone would give about
                // 5 x 0.05^2.
                EXPECT_LT(quiet, 0.05f) << c.what << " " << seed;
                EXPECT_GT(value, 0.5f) << c.what << " " << seed;
                EXPECT_LT(value, 5.0f) << c.what << " " << seed;
            }
        }
}

// Long rows take the larger of their quietest window and the floor of their level, exactly:
// quiet stretches from well below to well above the floor, so that rows on both sides of it and
// close to it are checked against the floor from the median of the squares.
TEST(AppNoisePrepare, LongRowsTakeTheFloorOfTheirLevelExactly) {
    constexpr int Len = 700, Rows = 160, W = Len / 20;
    GridSpec g({Len, Rows});
    std::mt19937 rng(53);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int y = 0; y < Rows; y++) {
        const float quiet = 0.1f + 0.25f * float(y) / Rows;
        for (int x = 0; x < Len; x++)
            g.at({x, y}) = gauss(rng) * (x >= 200 && x < 200 + 2 * W ? quiet : 1.0f);
    }
    auto noise = AppNoisePrepare(g.app(), MakeBox({0, 0}, {Len - 1, Rows - 1}));
    ASSERT_TRUE(noise);
    size_t differ = 0, floored = 0;
    for (int y = 0; y < Rows; y++) {
        const float *v = &g.values[size_t(y) * Len];
        long double sum = 0.0L, least = 0.0L;
        std::vector<double> squares(Len);
        for (int t = 0; t < Len; t++) {
            const long double x = v[t];
            sum += t < W ? x * x : x * x - (long double)v[t - W] * v[t - W];
            if (t == W - 1 || (t >= W && sum < least))
                least = sum;
            squares[t] = double(v[t]) * v[t];
        }
        std::nth_element(squares.begin(), squares.begin() + Len / 2, squares.end());
        const double floor = W * (1.0 - 4.0 * std::sqrt(2.0 / W)) * (squares[Len / 2] / 0.45494);
        const float quietest = static_cast<float>(least), level = static_cast<float>(floor);
        floored += level > quietest;
        const float expected = std::max(0.0f, std::max(quietest, level)) / W * 5.0f;
        differ += noise->rows[0][y] != expected;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(floored, 20u);
    EXPECT_LT(floored, Rows - 20u);
}

// Rows of constant value a have the row value 5 a^2; where every row is the quietest one the
// magnitude is the root of it, also at queries outside the box and between grid points.
TEST(AppNoiseGetMagnitude, UniformBoxGivesRootOfRowValue) {
    GridSpec g({40, 30});
    std::fill(g.values.begin(), g.values.end(), 2.0f);
    auto noise = AppNoisePrepare(g.app(), MakeBox({5, 3}, {34, 25}));
    ASSERT_TRUE(noise);
    EXPECT_EQ(noise->rows[0].size(), 23u);
    EXPECT_EQ(noise->rows[1].size(), 30u);
    EXPECT_FLOAT_EQ(noise->rows[0][0], 20.0f);
    EXPECT_FLOAT_EQ(noise->base, 20.0f);
    const float v = std::sqrt(20.0f);
    for (auto p : {std::pair{5, 3}, {34, 25}, {20, 10}, {0, 0}, {39, 29}, {-7, 100}}) {
        int q[2] = {p.first, p.second};
        EXPECT_FLOAT_EQ(AppNoiseGetMagnitude(noise.get(), q), v);
    }
    for (auto x : {std::pair{34.0f, 25.0f}, {12.5f, 7.25f}, {-0.5f, 3.9f}}) {
        float q[2] = {x.first, x.second};
        EXPECT_FLOAT_EQ(AppNoiseGetMagnitudeFloat(noise.get(), q), v);
    }
}

// A noisy row adds its excess over the quietest row at every point it passes through; a single
// loud point does not raise a row, because a quiet window fits beside it.
TEST(AppNoiseGetMagnitude, NoisyRowAddsItsExcess) {
    GridSpec g({40, 30});
    std::fill(g.values.begin(), g.values.end(), 1.0f);
    for (int x = 0; x < 40; x++)
        g.at({x, 7}) = 3.0f;
    g.at({20, 15}) = 100.0f;
    auto noise = AppNoisePrepare(g.app(), MakeBox({0, 0}, {39, 29}));
    ASSERT_TRUE(noise);
    auto mag = [&](int x, int y) {
        int p[2] = {x, y};
        return AppNoiseGetMagnitude(noise.get(), p);
    };
    EXPECT_FLOAT_EQ(mag(3, 7), std::sqrt(45.0f));
    EXPECT_FLOAT_EQ(mag(3, 8), std::sqrt(5.0f));
    EXPECT_FLOAT_EQ(mag(20, 15), std::sqrt(5.0f));
    float between[2] = {3.0f, 6.5f}, above[2] = {3.0f, 8.0f};
    EXPECT_FLOAT_EQ(AppNoiseGetMagnitudeFloat(noise.get(), between), std::sqrt(45.0f));
    EXPECT_FLOAT_EQ(AppNoiseGetMagnitudeFloat(noise.get(), above), std::sqrt(5.0f));

    int rowOf7[2] = {-1, 7}, column[2] = {20, -1}, none[2] = {3, 7};
    EXPECT_FLOAT_EQ(AppNoiseGetRow(noise.get(), rowOf7), std::sqrt(45.0f));
    EXPECT_FLOAT_EQ(AppNoiseGetRow(noise.get(), column), std::sqrt(5.0f));
    EXPECT_EQ(AppNoiseGetRow(noise.get(), none), 0.0f);
}

// Every row value against a direct computation, on a 3-dimensional box with an offset that is
// larger than one read, so that the rows come from several slabs.
TEST(AppNoisePrepare, RowValuesMatchDirectComputation) {
    GridSpec g({140, 100, 90});
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (float &v : g.values)
        v = gauss(rng);
    const AppBox box = MakeBox({3, 1, 2}, {137, 97, 88});
    auto noise = AppNoisePrepare(g.app(), box);
    ASSERT_TRUE(noise);
    EXPECT_FALSE(g.badRead);

    int len[3];
    for (int i = 0; i < 3; i++)
        len[i] = box.last[i] - box.first[i] + 1;
    float smallest = INFINITY;
    for (int j = 0; j < 3; j++) {
        int a = j == 0 ? 1 : 0, b = j == 2 ? 1 : 2; // the other dimensions, lower first
        ASSERT_EQ(noise->rows[j].size(), static_cast<size_t>(len[a]) * len[b]);
        int w = len[j] / 20 > 4 ? len[j] / 20 : 5;
        for (int cb = 0; cb < len[b]; cb++)
            for (int ca = 0; ca < len[a]; ca += 7) {
                std::vector<double> sq(len[j]);
                for (int t = 0; t < len[j]; t++) {
                    int p[3];
                    p[j] = box.first[j] + t;
                    p[a] = box.first[a] + ca;
                    p[b] = box.first[b] + cb;
                    double v = g.values[g.Index(p)];
                    sq[t] = v * v;
                }
                double best = INFINITY;
                for (int s = 0; s + w <= len[j]; s++) {
                    double sum = 0;
                    for (int t = s; t < s + w; t++)
                        sum += sq[t];
                    best = std::min(best, sum);
                }
                float expected = static_cast<float>(best) / w * 5.0f;
                float got = noise->rows[j][ca + static_cast<size_t>(cb) * len[a]];
                ASSERT_NEAR(got, expected, 1e-5 * expected) << j << " " << ca << " " << cb;
            }
        for (float v : noise->rows[j])
            smallest = std::min(smallest, v);
    }
    EXPECT_FLOAT_EQ(noise->base, 2.0f * smallest);

    // The bound along a row, inside the box and beyond it, never exceeds a point's magnitude
    // and is reached somewhere when only one dimension varies along the row.
    for (auto row : {std::pair{5, 7}, {1, 2}, {97, 88}, {0, 0}, {99, 89}, {50, -4}}) {
        for (auto range : {std::pair{-1, 139}, {20, 20}, {30, 60}}) {
            int p[3] = {0, row.first, row.second};
            float bound = AppNoiseGetRowBound(noise.get(), p, range.first, range.second);
            float least = INFINITY;
            for (int x = range.first; x <= range.second; x++) {
                p[0] = x;
                least = std::min(least, AppNoiseGetMagnitude(noise.get(), p));
            }
            ASSERT_LE(bound, least);
            EXPECT_GT(bound, 0.5f * least);
        }
    }
    int q[2] = {0, 0};
    EXPECT_EQ(AppNoiseGetRowBound(nullptr, q, 4, 6), 1.0f);
}

// Row values are exactly those of a running sum in extended precision, as the estimate has
// always computed them, also on rows where loud peaks leave rounding traces in a double sum.
TEST(AppNoisePrepare, RowValuesEqualExtendedPrecisionSums) {
    GridSpec g({96, 40, 30});
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float &v : g.values)
        v = gauss(rng) * 3.7f;
    // Peaks from 10 to 10^7 times the noise, and rows of zeros and of one tiny value.
    for (int k = 0; k < 60; k++) {
        float amp = 37.0f * std::pow(10.0f, 6.0f * u(rng));
        int c[3] = {int(u(rng) * 96), int(u(rng) * 40), int(u(rng) * 30)};
        for (int d = -2; d <= 2; d++)
            g.at({std::clamp(c[0] + d, 0, 95), c[1], c[2]}) += amp / float(1 + d * d);
    }
    for (int x = 0; x < 96; x++) {
        g.at({x, 5, 5}) = 0.0f;
        g.at({x, 6, 5}) = x == 50 ? 1e-30f : 0.0f;
    }
    const AppBox box = MakeBox({0, 0, 0}, {95, 39, 29});
    auto noise = AppNoisePrepare(g.app(), box);
    ASSERT_TRUE(noise);

    const int len[3] = {96, 40, 30};
    float smallest = INFINITY;
    size_t differ = 0;
    for (int j = 0; j < 3; j++) {
        int a = j == 0 ? 1 : 0, b = j == 2 ? 1 : 2;
        int w = len[j] / 20 > 4 ? len[j] / 20 : 5;
        for (int cb = 0; cb < len[b]; cb++)
            for (int ca = 0; ca < len[a]; ca++) {
                std::vector<long double> v(len[j]);
                for (int t = 0; t < len[j]; t++) {
                    int p[3];
                    p[j] = t, p[a] = ca, p[b] = cb;
                    v[t] = g.values[g.Index(p)];
                }
                long double sum = 0.0L;
                for (int t = 0; t < w; t++)
                    sum += v[t] * v[t];
                long double least = sum;
                for (int t = w; t < len[j]; t++) {
                    sum += v[t] * v[t] - v[t - w] * v[t - w];
                    least = sum < least ? sum : least;
                }
                float expected = std::max(0.0f, static_cast<float>(least)) / w * 5.0f;
                differ += noise->rows[j][ca + size_t(cb) * len[a]] != expected;
                smallest = std::min(smallest, expected);
            }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(noise->base, 2.0f * smallest);
}

// Rows along dimensions 0 and 1 of a 3D spectrum are taken from slabs of whole planes; with
// planes too many for one slab, rows of every slab (and the box's edges) keep their exact
// extended-precision values.
TEST(AppNoisePrepare, RowsOfPlaneSlabsEqualExtendedPrecisionSums) {
    const int len[3] = {300, 200, 40};
    GridSpec g({len[0], len[1], len[2]});
    std::mt19937 rng(23);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (float &v : g.values)
        v = gauss(rng) * (1.0f + static_cast<float>(&v - g.values.data()) * 1e-6f);
    const AppBox box = MakeBox({0, 0, 0}, {len[0] - 1, len[1] - 1, len[2] - 1});
    auto noise = AppNoisePrepare(g.app(), box);
    ASSERT_TRUE(noise);
    size_t differ = 0, checked = 0;
    for (int j = 0; j < 3; j++) {
        const int a = j == 0 ? 1 : 0, b = j == 2 ? 1 : 2;
        const int w = len[j] / 20 > 4 ? len[j] / 20 : 5;
        for (int cb = 0; cb < len[b]; cb++)
            for (int ca = cb % 3; ca < len[a]; ca += 13) {
                long double sum = 0.0L, least = 0.0L;
                std::vector<long double> v(len[j]);
                for (int t = 0; t < len[j]; t++) {
                    int p[3];
                    p[j] = t, p[a] = ca, p[b] = cb;
                    v[t] = g.values[g.Index(p)];
                    sum += t < w ? v[t] * v[t] : v[t] * v[t] - v[t - w] * v[t - w];
                    if (t == w - 1 || (t >= w && sum < least))
                        least = sum;
                }
                const float expected = std::max(0.0f, static_cast<float>(least)) / w * 5.0f;
                differ += noise->rows[j][ca + size_t(cb) * len[a]] != expected;
                checked++;
            }
    }
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(differ, 0u);
}

// Rows along dimension 2 of a 3D spectrum: formed plane by plane in the sweep over planes where
// their window reaches back no farther than the slab before (several slabs, the last one short),
// else in a sweep of their own (planes so large that a slab is shallower than a window). Loud
// points make some double sums undecided; every row keeps its extended-precision value.
TEST(AppNoisePrepare, RowsAlongDimensionTwoEqualExtendedPrecisionSums) {
    struct Case {
        int len[3];
    };
    for (const Case &c : {Case{{300, 200, 40}}, Case{{512, 420, 12}}}) {
        const int *len = c.len;
        GridSpec g({len[0], len[1], len[2]});
        std::mt19937 rng(41);
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_int_distribution<size_t> at(0, g.values.size() - 1);
        for (float &v : g.values)
            v = gauss(rng);
        for (int k = 0; k < 400; k++)
            g.values[at(rng)] = 3e7f * (1.0f + gauss(rng));
        const AppBox box = MakeBox({0, 0, 0}, {len[0] - 1, len[1] - 1, len[2] - 1});
        auto noise = AppNoisePrepare(g.app(), box);
        ASSERT_TRUE(noise);
        const int w = len[2] / 20 > 4 ? len[2] / 20 : 5;
        size_t differ = 0;
        for (int y = 0; y < len[1]; y++)
            for (int x = 0; x < len[0]; x++) {
                long double sum = 0.0L, least = 0.0L;
                std::vector<long double> v(len[2]);
                for (int t = 0; t < len[2]; t++) {
                    const int p[3] = {x, y, t};
                    v[t] = g.values[g.Index(p)];
                    sum += t < w ? v[t] * v[t] : v[t] * v[t] - v[t - w] * v[t - w];
                    if (t == w - 1 || (t >= w && sum < least))
                        least = sum;
                }
                const float expected = std::max(0.0f, static_cast<float>(least)) / w * 5.0f;
                differ += noise->rows[2][x + size_t(y) * len[0]] != expected;
            }
        EXPECT_EQ(differ, 0u) << len[0] << " x " << len[1] << " x " << len[2];
    }
}

// The spectrum is read slab by slab while other threads work on the rows of the slab before;
// with any number of threads every row value and the base come out the same.
TEST(AppNoisePrepare, ThreadsGiveTheSameRows) {
    GridSpec g({130, 120, 90});
    std::mt19937 rng(31);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (float &v : g.values)
        v = gauss(rng);
    for (int x = 0; x < 130; x++)
        g.at({x, 60, 45}) *= 9.0f; // a row louder than the rest
    const AppBox box = MakeBox({1, 2, 0}, {128, 119, 88});
    std::vector<float> rows[3];
    float base = 0.0f;
    for (int threads : {1, 2, 3}) {
        AppSetThreads(threads);
        auto noise = AppNoisePrepare(g.app(), box);
        ASSERT_TRUE(noise);
        for (int j = 0; j < 3; j++) {
            if (threads == 1)
                rows[j] = noise->rows[j];
            else
                EXPECT_EQ(noise->rows[j], rows[j]) << threads << " threads, dimension " << j;
        }
        if (threads == 1)
            base = noise->base;
        else
            EXPECT_EQ(noise->base, base) << threads << " threads";
    }
    AppSetThreads(0);
}

TEST(AppNoise, DegenerateInput) {
    EXPECT_EQ(AppNoiseGetMagnitude(nullptr, nullptr), 1.0f);
    EXPECT_EQ(AppNoiseGetMagnitudeFloat(nullptr, nullptr), 1.0f);

    GridSpec g({10, 1});
    std::fill(g.values.begin(), g.values.end(), 1.0f);
    // Empty boxes and boxes outside the spectrum give no estimate.
    EXPECT_FALSE(AppNoisePrepare(g.app(), MakeBox({5, 0}, {4, 0})));
    EXPECT_FALSE(AppNoisePrepare(g.app(), MakeBox({10, 0}, {20, 0})));
    // A box reaching outside is clipped; a dimension of size 1 has rows of value 0.
    auto noise = AppNoisePrepare(g.app(), MakeBox({-5, 0}, {30, 3}));
    ASSERT_TRUE(noise);
    EXPECT_EQ(noise->box.first[0], 0);
    EXPECT_EQ(noise->box.last[0], 9);
    EXPECT_EQ(noise->box.last[1], 0);
    EXPECT_FLOAT_EQ(noise->rows[0][0], 5.0f);
    EXPECT_EQ(noise->base, 0.0f);
    int p[2] = {3, 0};
    EXPECT_FLOAT_EQ(AppNoiseGetMagnitude(noise.get(), p), std::sqrt(5.0f));
    EXPECT_FALSE(g.badRead);

    // A box of zeros: magnitude 0, not NaN.
    GridSpec z({8, 8});
    auto zero = AppNoisePrepare(z.app(), MakeBox({0, 0}, {7, 7}));
    int q[2] = {4, 4};
    EXPECT_EQ(AppNoiseGetMagnitude(zero.get(), q), 0.0f);
    AppNoiseDestroy(std::move(zero));
}

// Integer spectra are estimated from their values converted to floats.
TEST(AppNoisePrepare, IntegerSpectrum) {
    GridSpec g({30, 12}, 0);
    std::fill(g.values.begin(), g.values.end(), 3.0f);
    auto noise = AppNoisePrepare(g.app(), MakeBox({0, 0}, {29, 11}));
    int p[2] = {1, 1};
    EXPECT_FLOAT_EQ(AppNoiseGetMagnitude(noise.get(), p), std::sqrt(45.0f));
}

} // namespace

namespace {

// The noise around a point: on a column whose ridge near a strong peak is far louder than its
// quiet stretches, the stretch around a point of the ridge sets the magnitude there; plain noise,
// a strong peak's own extent and the far part of the column leave the magnitude of the rows.
TEST(AppNoiseGetLocalMagnitude, RidgeNearAStrongPeakRaisesTheNoiseAroundIt) {
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    GridSpec g({128, 256});
    for (float &v : g.values)
        v = gauss(rng);
    g.addPeak({64.0f, 128.0f}, 5000.0f, 2.0f);
    g.addPeak({20.0f, 60.0f}, 1000.0f, 2.0f);
    for (int y = 100; y < 170; y++)
        if (std::abs(y - 128) > 6)
            for (int x = 62; x <= 66; x++)
                g.at({x, y}) += 30.0f * gauss(rng);
    auto noise = AppNoisePrepare(g.app(), MakeBox({0, 0}, {127, 255}));
    ASSERT_TRUE(noise);
    struct Case {
        const char *where;
        int x, y;
        float leastRatio, mostRatio; // local / row magnitude
    };
    const Case cases[] = {{"on the ridge", 64, 150, 5.0f, 1e9f},
                          {"far along the column", 64, 240, 1.0f, 1.25f},
                          {"quiet column", 100, 150, 1.0f, 1.25f},
                          {"isolated strong peak", 20, 60, 1.0f, 1.25f}};
    for (const Case &c : cases) {
        const int p[2] = {c.x, c.y};
        const float rows = AppNoiseGetMagnitude(noise.get(), p);
        const float local = AppNoiseGetLocalMagnitude(g.app(), noise.get(), p);
        EXPECT_GE(local, c.leastRatio * rows) << c.where;
        EXPECT_LE(local, c.mostRatio * rows) << c.where;
    }
    // The strong peak stands far above the ridge around it.
    const int top[2] = {64, 128};
    EXPECT_GT(5000.0f, 20.0f * AppNoiseGetLocalMagnitude(g.app(), noise.get(), top));
    // Points outside the box take the rows of the nearest point inside; no estimate gives 1.
    const int outside[2] = {-5, 300};
    EXPECT_TRUE(std::isfinite(AppNoiseGetLocalMagnitude(g.app(), noise.get(), outside)));
    EXPECT_EQ(AppNoiseGetLocalMagnitude(g.app(), nullptr, top), 1.0f);
    EXPECT_FALSE(g.badRead);
}

} // namespace
