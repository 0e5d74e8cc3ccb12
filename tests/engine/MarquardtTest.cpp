/*
 * These tests cover the least-squares fitter Marquardt and its stepwise form MarquardtStep through
 * model callbacks. Each callback writes one point's residual (model minus observation) and the
 * partial derivatives by each parameter. Every callback increments a counter in the shared Data
 * context, so a test can check exactly how many point evaluations a fit made. Results are checked
 * against known truths, closed-form line solutions and the spread of repeated noisy fits. Other
 * tests check return codes and untouched outputs on bad input, and how MarquardtStep reads lambda:
 * negative opens a cycle, positive steps, and zero closes it with the covariance.
 */
#include "engine/Marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Uniform noise of unit variance, the same on every platform.
std::vector<float> makeNoise(int n, float scale, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<float> noise(n);
    // gen() lies in [0, 2^32), so the quotient lies in [0, 1). Centring it gives variance 1/12,
    // which the factor sqrt(12) lifts to 1 before scaling by the requested deviation.
    for (auto &v : noise)
        v = scale * static_cast<float>((gen() / 4294967296.0 - 0.5) * std::sqrt(12.0));
    return noise;
}

// Context handed to every callback as void*. y holds observations, and x holds abscissae used only
// by the line model. calls counts each single-point evaluation.
struct Data {
    std::vector<float> y;
    std::vector<float> x;
    int calls = 0;
};

// The lineshape models: p0 amplitude, p1 position, p2 width at half height.
void fitLor(void *cd, int i, const float *p, int, float &residual, float *deriv) {
    auto &d = *static_cast<Data *>(cd);
    d.calls++;
    // a is ±1 where i lies half a width from the centre, so l = 1/(1+1) = 0.5 and p2 is the full
    // width at half height. The derivatives follow from dl/da = -2a·l² with da/dp1 = 2/p2 and
    // da/dp2 = -a/p2.
    const float a = 2.0f * (p[1] - i) / p[2];
    const float l = 1.0f / (1.0f + a * a);
    residual = p[0] * l - d.y[i];
    deriv[0] = l;
    deriv[1] = -4.0f * p[0] * a * l * l / p[2];
    deriv[2] = 2.0f * p[0] * a * a * l * l / p[2];
}

void fitGau(void *cd, int i, const float *p, int, float &residual, float *deriv) {
    auto &d = *static_cast<Data *>(cd);
    d.calls++;
    const float ln2 = std::log(2.0f);
    const float a = 2.0f * (p[1] - i) / p[2];
    // exp(-ln2·a²) is exactly 1/2 at a = ±1, so p2 is the full width at half height, as in the
    // Lorentzian.
    const float g = std::exp(-ln2 * a * a);
    residual = p[0] * g - d.y[i];
    deriv[0] = g;
    deriv[1] = -4.0f * ln2 * p[0] * a * g / p[2];
    deriv[2] = 2.0f * ln2 * p[0] * a * a * g / p[2];
}

void fitLine(void *cd, int i, const float *p, int, float &residual, float *deriv) {
    auto &d = *static_cast<Data *>(cd);
    d.calls++;
    // The abscissa comes from x rather than the index i, so points may be unevenly spaced.
    residual = p[0] + p[1] * d.x[i] - d.y[i];
    deriv[0] = 1.0f;
    deriv[1] = d.x[i];
}

// A constant model whose derivative has the wrong sign: every step goes uphill.
void fitUphill(void *cd, int i, const float *p, int, float &residual, float *deriv) {
    auto &d = *static_cast<Data *>(cd);
    d.calls++;
    residual = p[0] - d.y[i];
    deriv[0] = -1.0f;
}

// The second parameter has no effect, so the normal equations are singular.
void fitIdle(void *cd, int i, const float *p, int, float &residual, float *deriv) {
    auto &d = *static_cast<Data *>(cd);
    d.calls++;
    residual = p[0] - d.y[i];
    deriv[0] = 1.0f;
    deriv[1] = 0.0f;
}

// Row pointers into one contiguous n×n block, matching the fitter's float *const * argument.
// Entries start at -1, so a later check for all zeros proves the fitter overwrote every entry.
struct Matrix {
    explicit Matrix(int n) : store(n * n, -1.0f), rows(n) {
        for (int i = 0; i < n; i++)
            rows[i] = &store[i * n];
    }
    float *const *get() { return rows.data(); }
    std::vector<float> store;
    std::vector<float *> rows;
};

} // namespace

TEST(Marquardt, RecoversLineshapesWithErrors) {
    struct Case {
        const char *name;
        MarquardtFunc model;
        float truth[3];
        float start[3];
    };
    const Case cases[] = {
        {"Lorentzian", fitLor, {3.0f, 7.3f, 2.5f}, {2.4f, 6.6f, 3.5f}},
        {"Gaussian", fitGau, {1.5f, 9.8f, 4.0f}, {1.2f, 10.5f, 3.0f}},
    };
    const int n = 20;
    const float sigma = 0.02f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Data data;
        const auto noise = makeNoise(n, sigma, 7);
        for (int i = 0; i < n; i++) {
            float r = 0.0f;
            float deriv[3];
            // With all observations zero the callback's residual is the model value itself, which
            // serves as the noiseless signal.
            Data exact{std::vector<float>(n, 0.0f), {}, 0};
            c.model(&exact, i, c.truth, 3, r, deriv);
            data.y.push_back(r + noise[i]);
        }
        std::vector<float> sig(n, sigma);
        float p[3] = {c.start[0], c.start[1], c.start[2]};
        Matrix covar(3);
        float rms = -1.0f;
        EXPECT_EQ(Marquardt(c.model, &data, sig.data(), n, p, 3, covar.get(), rms), 1);
        for (int k = 0; k < 3; k++) {
            // The diagonal of the covariance is each parameter's variance. With sigma 0.02 over 20
            // points the standard error must fall between 0 and 0.1.
            const float err = std::sqrt(covar.rows[k][k]);
            EXPECT_GT(err, 0.0f);
            EXPECT_LT(err, 0.1f);
            // Each fitted parameter must lie within four of its own standard errors of the truth.
            EXPECT_NEAR(p[k], c.truth[k], 4.0f * err) << "parameter " << k;
            // The returned covariance must be symmetric.
            for (int l = 0; l < 3; l++)
                EXPECT_FLOAT_EQ(covar.rows[k][l], covar.rows[l][k]);
        }
        // Weighted by the true deviations, chi-square per point is about 1.
        EXPECT_GT(rms, 0.6f);
        EXPECT_LT(rms, 1.4f);
    }
}

// Over many noise realisations every fit lands close to the truth, and the spread of the fitted
// parameters is what the returned covariance promises.
TEST(Marquardt, CovarianceMatchesTheSpreadOfRepeatedFits) {
    struct Case {
        const char *name;
        MarquardtFunc model;
        float truth[3];
        float start[3];
    };
    const Case cases[] = {
        {"Lorentzian", fitLor, {3.0f, 14.3f, 4.0f}, {2.5f, 13.8f, 5.0f}},
        {"Gaussian", fitGau, {2.0f, 15.6f, 6.0f}, {2.4f, 16.2f, 4.5f}},
    };
    const int n = 30;
    const int fits = 200;
    // Small enough that the tolerances below lie some six standard errors out.
    const float sigma = 0.01f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The noiseless curve is computed once per case and reused under each of the 200 noise
        // realisations.
        std::vector<float> exact(n);
        Data none{std::vector<float>(n, 0.0f), {}, 0};
        for (int i = 0; i < n; i++) {
            float deriv[3];
            c.model(&none, i, c.truth, 3, exact[i], deriv);
        }
        const std::vector<float> sig(n, sigma);
        double sum[3] = {}, sumSq[3] = {}, covSum[3] = {};
        for (int f = 0; f < fits; f++) {
            // Seeds 1000 + f give each fit its own independent noise.
            const auto noise = makeNoise(n, sigma, 1000 + f);
            Data data;
            for (int i = 0; i < n; i++)
                data.y.push_back(exact[i] + noise[i]);
            float p[3] = {c.start[0], c.start[1], c.start[2]};
            Matrix covar(3);
            float rms = 0.0f;
            ASSERT_EQ(Marquardt(c.model, &data, sig.data(), n, p, 3, covar.get(), rms), 1) << f;
            // ASSERT ends the whole test at the first fit that fails or drifts off.
            ASSERT_NEAR(p[1], c.truth[1], 0.05f) << "position, fit " << f;
            ASSERT_NEAR(p[2], c.truth[2], 0.02f * c.truth[2]) << "width, fit " << f;
            for (int k = 0; k < 3; k++) {
                sum[k] += p[k];
                sumSq[k] += static_cast<double>(p[k]) * p[k];
                covSum[k] += covar.rows[k][k];
            }
        }
        for (int k = 0; k < 3; k++) {
            const double mean = sum[k] / fits;
            // Sample variance with an N-1 denominator, accumulated in double so Σp² - N·mean² does
            // not cancel in float.
            const double variance = (sumSq[k] - fits * mean * mean) / (fits - 1);
            // The observed spread is divided by the mean predicted variance, so a ratio near 1
            // means the covariance matches reality.
            const double ratio = variance / (covSum[k] / fits);
            EXPECT_GT(ratio, 0.7) << "parameter " << k;
            EXPECT_LT(ratio, 1.4) << "parameter " << k;
        }
    }
}

TEST(Marquardt, UnitWeightsWithoutCovariance) {
    const int n = 15;
    const float truth[3] = {2.0f, 6.5f, 3.0f};
    Data data;
    const auto noise = makeNoise(n, 0.01f, 3);
    Data exact{std::vector<float>(n, 0.0f), {}, 0};
    for (int i = 0; i < n; i++) {
        float r = 0.0f;
        float deriv[3];
        fitGau(&exact, i, truth, 3, r, deriv);
        data.y.push_back(r + noise[i]);
    }
    float p[3] = {1.7f, 7.0f, 2.5f};
    float rms = -1.0f;
    // A null sig gives unit weights and a null covar skips the covariance. rms is then the plain
    // root-mean-square residual, near the 0.01 noise scale.
    EXPECT_EQ(Marquardt(fitGau, &data, nullptr, n, p, 3, nullptr, rms), 1);
    EXPECT_NEAR(p[0], truth[0], 0.02f);
    EXPECT_NEAR(p[1], truth[1], 0.02f);
    EXPECT_NEAR(p[2], truth[2], 0.05f);
    EXPECT_GT(rms, 0.003f);
    EXPECT_LT(rms, 0.015f);
}

// Weighted straight line: the solution and covariance have a closed form.
TEST(Marquardt, LinearFitMatchesNormalEquations) {
    Data data;
    data.x = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    data.y = {1.1f, 2.9f, 5.2f, 6.8f, 9.1f, 11.0f, 12.7f};
    const std::vector<float> sig = {0.1f, 0.2f, 0.1f, 0.3f, 0.1f, 0.2f, 0.5f};
    const int n = static_cast<int>(data.x.size());
    double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (int i = 0; i < n; i++) {
        // Each point is weighted by 1/σ². Below, Cramer's rule solves the 2×2 normal equations [s
        // sx; sx sxx]·[a; b] = [sy; sxy], and their inverse [sxx -sx; -sx s]/det is the covariance
        // checked later.
        const double w = 1.0 / (sig[i] * sig[i]);
        s += w;
        sx += w * data.x[i];
        sxx += w * data.x[i] * data.x[i];
        sy += w * data.y[i];
        sxy += w * data.x[i] * data.y[i];
    }
    const double det = s * sxx - sx * sx;
    const double a = (sxx * sy - sx * sxy) / det;
    const double b = (s * sxy - sx * sy) / det;

    float p[2] = {0.0f, 0.0f};
    Matrix covar(2);
    float rms = 0.0f;
    EXPECT_EQ(Marquardt(fitLine, &data, sig.data(), n, p, 2, covar.get(), rms), 1);
    EXPECT_NEAR(p[0], a, 1e-3);
    EXPECT_NEAR(p[1], b, 1e-3);
    EXPECT_NEAR(covar.rows[0][0], sxx / det, 1e-4 * sxx / det);
    EXPECT_NEAR(covar.rows[1][1], s / det, 1e-4 * s / det);
    EXPECT_NEAR(covar.rows[0][1], -sx / det, 1e-4 * sx / det);
}

TEST(Marquardt, NoImprovingStepStopsAtStart) {
    Data data;
    data.y = {1.0f, 2.0f, 4.0f, 3.0f};
    float p[1] = {0.5f};
    float rms = 0.0f;
    EXPECT_EQ(Marquardt(fitUphill, &data, nullptr, 4, p, 1, nullptr, rms), 1);
    // Every trial raises chi-square, so the start value is returned unchanged even though the call
    // reports 1.
    EXPECT_EQ(p[0], 0.5f);
    // Start evaluation, the opening trial and one more trial.
    EXPECT_EQ(data.calls, 3 * 4);
    // With unit weights rms is sqrt(Σr²/n) at the start. The residuals 0.5-1, 0.5-2, 0.5-4 and
    // 0.5-3 square to 0.25, 2.25, 12.25 and 6.25.
    EXPECT_FLOAT_EQ(rms, std::sqrt((0.25f + 2.25f + 12.25f + 6.25f) / 4.0f));
}

TEST(Marquardt, ExactDataRunsToTheLimit) {
    Data data;
    data.x = {0.0f, 1.0f, 2.0f, 3.0f};
    data.y = {1.0f, 3.0f, 5.0f, 7.0f};
    float p[2] = {1.0f, 2.0f};
    Matrix covar(2);
    float rms = -1.0f;
    // The start already fits exactly, so chi-square is zero and cannot fall. The fit runs to the
    // trial limit, returns 0 and leaves p as given.
    EXPECT_EQ(Marquardt(fitLine, &data, nullptr, 4, p, 2, covar.get(), rms), 0);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 2.0f);
    EXPECT_EQ(rms, 0.0f);
    // Start evaluation, the opening trial and 100 counted trials.
    EXPECT_EQ(data.calls, 102 * 4);
    // The closing step still gives the covariance of the unweighted line.
    EXPECT_NEAR(covar.rows[0][0], 0.7f, 1e-5);
    // Unit weights at x = 0..3 give s = 4, sx = 6, sxx = 14 and det = 20. Hence var(a) = 14/20 =
    // 0.7 and var(b) = 4/20 = 0.2.
    EXPECT_NEAR(covar.rows[1][1], 0.2f, 1e-5);
}

TEST(Marquardt, SingularSystemFailsAndKeepsParameters) {
    Data data;
    data.y = {1.0f, 2.0f, 3.0f};
    float p[2] = {0.0f, 5.0f};
    Matrix covar(2);
    float rms = 0.0f;
    // With a zero derivative column the system cannot be solved. The fitter fails, restores p and
    // zeroes every covariance entry.
    EXPECT_EQ(Marquardt(fitIdle, &data, nullptr, 3, p, 2, covar.get(), rms), 0);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 5.0f);
    for (float v : covar.store)
        EXPECT_EQ(v, 0.0f);
}

TEST(Marquardt, RefusesBadInputWithoutEvaluating) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<float> sig;
        int points;
        int pars;
        bool nullFunc;
    };
    const Case cases[] = {
        {"zero deviation", {0.1f, 0.0f, 0.1f}, 3, 2, false},
        {"NaN deviation", {0.1f, nan, 0.1f}, 3, 2, false},
        {"infinite deviation", {0.1f, 0.1f, std::numeric_limits<float>::infinity()}, 3, 2, false},
        {"no points", {}, 0, 2, false},
        {"no parameters", {}, 3, 0, false},
        {"no model", {}, 3, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Data data;
        data.x = {0.0f, 1.0f, 2.0f};
        data.y = {1.0f, 2.0f, 3.0f};
        float p[2] = {0.25f, 0.5f};
        float rms = 42.0f;
        EXPECT_EQ(Marquardt(c.nullFunc ? nullptr : fitLine, &data,
                            c.sig.empty() ? nullptr : c.sig.data(), c.points, p, c.pars, nullptr,
                            rms),
                  0);
        // No callback ran and rms kept its sentinel of 42, so the input was rejected before any
        // evaluation.
        EXPECT_EQ(data.calls, 0);
        EXPECT_EQ(p[0], 0.25f);
        EXPECT_EQ(p[1], 0.5f);
        EXPECT_EQ(rms, 42.0f);
    }
}

TEST(Marquardt, NonFiniteDataFails) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A single non-finite observation at index 1 is enough to make the fit return 0.
    for (float bad : {nan, std::numeric_limits<float>::infinity()}) {
        Data data;
        data.x = {0.0f, 1.0f, 2.0f, 3.0f};
        data.y = {1.0f, bad, 3.0f, 4.0f};
        float p[2] = {0.0f, 1.0f};
        Matrix covar(2);
        float rms = 0.0f;
        EXPECT_EQ(Marquardt(fitLine, &data, nullptr, 4, p, 2, covar.get(), rms), 0);
    }
}

TEST(MarquardtStep, LambdaCycle) {
    Data data;
    data.x = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    data.y = {0.9f, 3.2f, 4.8f, 7.1f, 9.0f};
    Matrix alpha(2);
    Matrix covar(2);
    float p[2] = {0.0f, 0.0f};
    float chisq = 0.0f;
    float lambda = 1.0f;

    // Nothing is open yet.
    EXPECT_EQ(
        MarquardtStep(fitLine, &data, nullptr, 5, p, 2, covar.get(), alpha.get(), chisq, lambda),
        0);
    // A positive lambda with no open cycle is refused before any evaluation.
    EXPECT_EQ(data.calls, 0);

    // A negative lambda opens a cycle. The call evaluates the start and makes the first trial.
    lambda = -1.0f;
    ASSERT_EQ(
        MarquardtStep(fitLine, &data, nullptr, 5, p, 2, covar.get(), alpha.get(), chisq, lambda),
        1);
    // The opening trial from the origin is accepted, so lambda went 0.001 -> 0.0001.
    EXPECT_FLOAT_EQ(lambda, 1e-4f);
    float before = 1e30f;
    // Each accepted or rejected step must leave chi-square no higher than before.
    for (int k = 0; k < 5; k++) {
        EXPECT_LE(chisq, before);
        before = chisq;
        ASSERT_EQ(MarquardtStep(fitLine, &data, nullptr, 5, p, 2, covar.get(), alpha.get(), chisq,
                                lambda),
                  1);
    }
    // A cycle opened for two parameters cannot step one.
    EXPECT_EQ(
        MarquardtStep(fitLine, &data, nullptr, 5, p, 1, covar.get(), alpha.get(), chisq, lambda),
        0);

    lambda = 0.0f;
    EXPECT_EQ(
        MarquardtStep(fitLine, &data, nullptr, 5, p, 2, covar.get(), alpha.get(), chisq, lambda),
        1);
    // Least squares over this data: x̄ = 2 and ȳ = 5.0. Σ(x-x̄)(y-ȳ) = 20.1 and Σ(x-x̄)² = 10, so
    // b = 2.01 and a = 5.0 - 2·2.01 = 0.98.
    EXPECT_NEAR(p[0], 0.98f, 1e-4);
    EXPECT_NEAR(p[1], 2.01f, 1e-4);
    // Unweighted line through x = 0..4: var(a) = 0.6, var(b) = 0.1, cov = -0.2.
    EXPECT_NEAR(covar.rows[0][0], 0.6f, 1e-5);
    // These come from s = 5, sx = 10, sxx = 30 and det = 50: 30/50 = 0.6, 5/50 = 0.1 and -10/50 =
    // -0.2.
    EXPECT_NEAR(covar.rows[1][1], 0.1f, 1e-5);
    EXPECT_NEAR(covar.rows[0][1], -0.2f, 1e-5);

    // Closed again.
    lambda = 0.001f;
    // After lambda 0 has closed the cycle, a positive lambda is refused again.
    EXPECT_EQ(
        MarquardtStep(fitLine, &data, nullptr, 5, p, 2, covar.get(), alpha.get(), chisq, lambda),
        0);
}

namespace {

// Residual e^p against an observation of 0, with a derivative four times too steep: every
// step of about -1/4 is accepted, and lambda keeps falling while chi-square stays in range.
void fitFalling(void *cd, int, const float *p, int, float &residual, float *deriv) {
    static_cast<Data *>(cd)->calls++;
    residual = std::exp(p[0]);
    deriv[0] = 4.0f * residual;
}

} // namespace

TEST(MarquardtStep, LambdaNeverFallsToTheClosingValue) {
    Data data;
    Matrix alpha(1);
    Matrix covar(1);
    float p[1] = {0.0f};
    float chisq = 0.0f;
    float lambda = -1.0f;
    // Each step moves p by about -1/4, so 80 steps carry it to about -20.
    for (int k = 0; k < 80; k++) {
        ASSERT_EQ(MarquardtStep(fitFalling, &data, nullptr, 1, p, 1, covar.get(), alpha.get(),
                                chisq, lambda),
                  1)
            << "step " << k;
        // lambda shrinks with every accepted step but must stay positive, since 0 is the value
        // that closes the cycle.
        ASSERT_GT(lambda, 0.0f) << "step " << k;
    }
    EXPECT_NEAR(p[0], -20.0f, 0.1f);
    // The opening call makes two evaluations (start and trial) and each of the other 79 calls
    // makes one, on a single point: 2 + 79 = 81.
    EXPECT_EQ(data.calls, 81);
    // Closing still succeeds after 80 shrinking steps.
    lambda = 0.0f;
    EXPECT_EQ(
        MarquardtStep(fitFalling, &data, nullptr, 1, p, 1, covar.get(), alpha.get(), chisq, lambda),
        1);
}
