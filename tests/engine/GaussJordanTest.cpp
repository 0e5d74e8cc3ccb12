/*
 * Tests GaussJordan. These checks expect it to solve A x = b in place, leaving the solution in b
 * and the inverse in the matrix rows, and to return 1 on success and 0 on failure. Matrix turns
 * nested vectors into the row-pointer array the function takes. The first test builds b from known
 * solutions and checks both outputs. The second checks a hand-computed inverse with no right-hand
 * side, and the third feeds singular, NaN, empty and null input.
 */
#include "engine/GaussJordan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Copies the rows and keeps in ptrs a pointer to each row's own buffer, so the solver writes the
// inverse into rows, where the tests read it back. ptrs stays valid only as long as rows keeps
// those buffers.
struct Matrix {
    explicit Matrix(const std::vector<std::vector<float>> &m) : rows(m), ptrs(m.size()) {
        for (size_t i = 0; i < m.size(); i++)
            ptrs[i] = rows[i].data();
    }
    float *const *get() { return ptrs.data(); }
    std::vector<std::vector<float>> rows;
    std::vector<float *> ptrs;
};

} // namespace

TEST(GaussJordan, InvertsAndSolves) {
    struct Case {
        const char *name;
        std::vector<std::vector<float>> a;
        std::vector<float> x;
    };
    const Case cases[] = {
        {"1x1", {{4.0f}}, {0.5f}},
        {"2x2", {{4.0f, 7.0f}, {2.0f, 6.0f}}, {1.0f, -2.0f}},
        {"zero diagonal needs pivoting",
         {{0.0f, 2.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 1.0f}},
         {1.0f, 2.0f, 3.0f}},
        {"permutation",
         {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
         {-1.0f, 5.0f, 0.25f}},
        {"symmetric 4x4",
         {{4.0f, 1.0f, 0.5f, 0.0f},
          {1.0f, 3.0f, 0.2f, 0.1f},
          {0.5f, 0.2f, 2.0f, 0.3f},
          {0.0f, 0.1f, 0.3f, 1.0f}},
         {1.0f, -1.0f, 2.0f, 0.5f}},
        {"general 5x5",
         {{2.0f, -1.0f, 0.0f, 3.0f, 1.0f},
          {1.0f, 4.0f, -2.0f, 0.0f, 0.5f},
          {0.0f, 1.0f, 5.0f, -1.0f, 2.0f},
          {-3.0f, 0.0f, 1.0f, 6.0f, 0.0f},
          {1.0f, 2.0f, 0.0f, 1.0f, -4.0f}},
         {0.5f, -1.5f, 2.0f, 1.0f, -0.25f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.size());
        // b starts as A times the chosen x, so the solver must give x back; for the 2x2 case, A =
        // [[4,7],[2,6]] and x = (1, -2) give b = (4 - 14, 2 - 12) = (-10, -10).
        std::vector<float> b(n, 0.0f);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                b[i] += c.a[i][j] * c.x[j];
        Matrix m(c.a);
        ASSERT_EQ(GaussJordan(m.get(), b.data(), n), 1);
        for (int i = 0; i < n; i++)
            EXPECT_NEAR(b[i], c.x[i], 1e-5f) << "solution " << i;
        // Multiplies the untouched A from the case by what the solver left in m.rows; a true
        // inverse yields the identity.
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                double s = 0.0;
                for (int k = 0; k < n; k++)
                    s += c.a[i][k] * m.rows[k][j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5) << "A * inverse at " << i << "," << j;
            }
        }
    }
}

TEST(GaussJordan, KnownInverseWithoutRightHandSide) {
    // det = 4*6 - 7*2 = 10, so the inverse is [[6,-7],[-2,4]] / 10, the four values checked below;
    // with a null right-hand side the call only inverts.
    Matrix m({{4.0f, 7.0f}, {2.0f, 6.0f}});
    ASSERT_EQ(GaussJordan(m.get(), nullptr, 2), 1);
    EXPECT_NEAR(m.rows[0][0], 0.6f, 1e-6f);
    EXPECT_NEAR(m.rows[0][1], -0.7f, 1e-6f);
    EXPECT_NEAR(m.rows[1][0], -0.2f, 1e-6f);
    EXPECT_NEAR(m.rows[1][1], 0.4f, 1e-6f);
}

TEST(GaussJordan, SingularAndBadInputFail) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<std::vector<float>> a;
    };
    const Case cases[] = {
        {"two equal rows", {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {1.0f, 2.0f, 3.0f}}},
        {"zero matrix", {{0.0f, 0.0f}, {0.0f, 0.0f}}},
        {"zero column", {{1.0f, 0.0f}, {2.0f, 0.0f}}},
        {"all NaN", {{nan, nan}, {nan, nan}}},
        {"NaN row", {{1.0f, 2.0f}, {nan, nan}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m(c.a);
        // b is all ones and never checked, so only the return value decides each case.
        std::vector<float> b(c.a.size(), 1.0f);
        EXPECT_EQ(GaussJordan(m.get(), b.data(), static_cast<int>(c.a.size())), 0);
    }
    // n = 0 fails even with a valid matrix, and so does a null matrix.
    Matrix m(std::vector<std::vector<float>>{{1.0f}});
    EXPECT_EQ(GaussJordan(m.get(), nullptr, 0), 0);
    EXPECT_EQ(GaussJordan(nullptr, nullptr, 1), 0);
}
