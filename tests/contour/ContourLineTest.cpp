/*
 * Checks ContourLineCalc, which traces the lines where a grid of values crosses a level, one
 * ContourLine of points per line together with a line count. Grid2 builds row-major grids, and
 * Contours runs the calculation in plain grid coordinates and checks that the reported counts
 * match the vector sizes. Helpers judge whether a line is closed, which way it turns, whether a
 * point lies on the border and what value the grid interpolates there. The cases cover peaks,
 * pits, ridges, regions touching the border, saddle cells, complete edge coverage, ties with the
 * level, levels out of range, malformed grids and non-finite values.
 */
#include "contour/ContourLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace {

// Values are stored row-major at y * nx + x. The second constructor fills each node from f(x, y).
struct Grid2 {
    int nx, ny;
    std::vector<float> v;
    Grid2(int nx_, int ny_, float fill = 0.0f) : nx(nx_), ny(ny_), v(nx_ * ny_, fill) {}
    Grid2(int nx_, int ny_, const std::function<float(int, int)> &f) : Grid2(nx_, ny_) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                at(x, y) = f(x, y);
    }
    float &at(int x, int y) { return v[y * nx + x]; }
};

// Lines in grid coordinates (origin 0, extent n - 1).
std::vector<ContourLine> Contours(const Grid2 &g, float level) {
    std::vector<ContourLine> lines;
    // The count starts at −1, so the check below proves that ContourLineCalc sets it.
    int count = -1;
    ContourLineCalc(g.v, g.nx, g.ny, 0.0f, 0.0f, static_cast<float>(g.nx - 1),
                    static_cast<float>(g.ny - 1), level, lines, count);
    EXPECT_EQ(count, static_cast<int>(lines.size()));
    for (const ContourLine &l : lines)
        EXPECT_EQ(l.pointCount, static_cast<int>(l.points.size()));
    return lines;
}

// Needs more than two points, so a two-point segment whose ends differ counts as open.
bool IsClosed(const ContourLine &l) {
    return l.pointCount > 2 && l.points.front() == l.points.back();
}

// Twice the signed area: positive when the line runs counter-clockwise.
float SignedArea(const ContourLine &l) {
    float a = 0.0f;
    for (size_t k = 0; k + 1 < l.points.size(); ++k)
        a += l.points[k][0] * l.points[k + 1][1] - l.points[k + 1][0] * l.points[k][1];
    return a;
}

// Exact comparisons: border points are expected to land exactly on 0 or n − 1.
bool OnBorder(const ContourPoint &p, const Grid2 &g) {
    return p[0] == 0.0f || p[1] == 0.0f || p[0] == static_cast<float>(g.nx - 1) ||
           p[1] == static_cast<float>(g.ny - 1);
}

// The grid value linearly interpolated along the grid edge the point lies on.
float ValueOnEdge(Grid2 &g, const ContourPoint &p) {
    // An integral x means the point is on a vertical edge, so the value is interpolated in y;
    // otherwise it is on a horizontal edge and interpolated in x. For example, (2, 1.25) gives
    // at(2,1) + 0.25 × (at(2,2) − at(2,1)). On the top row or the right column there is no next
    // node, so the node's own value is returned.
    float fx = std::floor(p[0]), fy = std::floor(p[1]);
    int x = static_cast<int>(fx), y = static_cast<int>(fy);
    if (p[0] == fx) {
        if (y == g.ny - 1)
            return g.at(x, y);
        return g.at(x, y) + (p[1] - fy) * (g.at(x, y + 1) - g.at(x, y));
    }
    if (x == g.nx - 1)
        return g.at(x, y);
    return g.at(x, y) + (p[0] - fx) * (g.at(x + 1, y) - g.at(x, y));
}

TEST(ContourLine, SinglePointAboveGivesOneClosedLineAroundIt) {
    Grid2 g(3, 3);
    g.at(1, 1) = 1.0f;
    std::vector<ContourLine> lines;
    int count = 0;
    // Grid (0..2, 0..2) lands on (-1..1, -1..1).
    ContourLineCalc(g.v, 3, 3, -1.0f, -1.0f, 2.0f, 2.0f, 0.5f, lines, count);
    ASSERT_EQ(count, 1);
    const std::vector<ContourPoint> expected = {
        {-0.5f, 0.0f}, {0.0f, -0.5f}, {0.5f, 0.0f}, {0.0f, 0.5f}, {-0.5f, 0.0f}};
    EXPECT_EQ(lines[0].pointCount, 5);
    EXPECT_EQ(lines[0].points, expected);
}

TEST(ContourLine, PeakGivesOneClosedCounterClockwiseLinePerLevelOnTheLevel) {
    // The maximum lies near node (10, 8), at about 0.98, so every level in the list lies below it
    // and 1.5 lies above all values.
    Grid2 g(21, 17, [](int x, int y) {
        float dx = (x - 10.3f) / 4.0f, dy = (y - 7.6f) / 3.0f;
        return std::exp(-(dx * dx + dy * dy));
    });
    for (float level : {0.05f, 0.2f, 0.5f, 0.9f}) {
        SCOPED_TRACE(level);
        std::vector<ContourLine> lines = Contours(g, level);
        ASSERT_EQ(lines.size(), 1u);
        const ContourLine &l = lines[0];
        EXPECT_TRUE(IsClosed(l));
        EXPECT_GT(SignedArea(l), 0.0f); // the values above lie on the left
        for (const ContourPoint &p : l.points)
            EXPECT_NEAR(ValueOnEdge(g, p), level, 1e-5f);
    }
    EXPECT_TRUE(Contours(g, 1.5f).empty());
}

// Four crossings around the single low node, plus the repeated first point, give 5 points.
TEST(ContourLine, PitInsideTheRegionAboveRunsClockwise) {
    Grid2 g(5, 5, 1.0f);
    g.at(2, 2) = 0.0f;
    std::vector<ContourLine> lines = Contours(g, 0.5f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsClosed(lines[0]));
    EXPECT_EQ(lines[0].pointCount, 5);
    EXPECT_LT(SignedArea(lines[0]), 0.0f);
}

TEST(ContourLine, RidgeAcrossTheGridGivesTwoOpenLinesFromBorderToBorder) {
    // Only row 2 is 1, so the level is crossed halfway between rows 1 and 2 and rows 2 and 3. That
    // gives lines at y = 1.5 and y = 2.5, each with one point per column from 0 to 5.
    Grid2 g(6, 5, [](int, int y) { return y == 2 ? 1.0f : 0.0f; });
    std::vector<ContourLine> lines = Contours(g, 0.5f);
    ASSERT_EQ(lines.size(), 2u);
    int eastward = 0, westward = 0;
    for (const ContourLine &l : lines) {
        EXPECT_FALSE(IsClosed(l));
        EXPECT_EQ(l.pointCount, 6);
        // The ridge is on the left: the lower line runs east, the upper one west.
        if (l.points.front()[0] == 0.0f && l.points.back()[0] == 5.0f) {
            EXPECT_FLOAT_EQ(l.points.front()[1], 1.5f);
            ++eastward;
        } else if (l.points.front()[0] == 5.0f && l.points.back()[0] == 0.0f) {
            EXPECT_FLOAT_EQ(l.points.front()[1], 2.5f);
            ++westward;
        }
    }
    EXPECT_EQ(eastward, 1);
    EXPECT_EQ(westward, 1);
}

TEST(ContourLine, RegionsTouchingTheBorderGiveOpenLinesEndingThere) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> above;
    };
    const std::vector<Case> cases = {
        {"left edge", {{0, 2}, {0, 3}, {1, 2}}},
        {"right edge", {{5, 1}, {4, 1}}},
        {"bottom edge", {{2, 0}, {3, 0}}},
        {"top edge", {{3, 5}}},
        {"corner", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"opposite corner", {{5, 5}}},
    };
    // Each region reaches the border, so its line must start and end there and touch the border
    // nowhere in between.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Grid2 g(6, 6);
        for (auto [x, y] : c.above)
            g.at(x, y) = 1.0f;
        std::vector<ContourLine> lines = Contours(g, 0.5f);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_FALSE(IsClosed(lines[0]));
        EXPECT_TRUE(OnBorder(lines[0].points.front(), g));
        EXPECT_TRUE(OnBorder(lines[0].points.back(), g));
        for (size_t k = 1; k + 1 < lines[0].points.size(); ++k)
            EXPECT_FALSE(OnBorder(lines[0].points[k], g)) << k;
    }
}

TEST(ContourLine, SaddleCellsKeepLowerRightAndUpperLeftApartButJoinTheOthers) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> above; // around the middle cell (1, 1)
        std::vector<int> pointCounts;
    };
    const std::vector<Case> cases = {
        // Code 6: two closed lines around single points.
        {"lower right and upper left", {{2, 1}, {1, 2}}, {5, 5}},
        // Code 9: one line around both, crossing the saddle cell twice.
        {"lower left and upper right", {{1, 1}, {2, 2}}, {9}},
    };
    // The cases differ only in which diagonal of the middle cell is above, which decides whether
    // the saddle cell splits the lines or joins them. The joined line has eight distinct crossings
    // plus the repeated first point.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Grid2 g(4, 4);
        for (auto [x, y] : c.above)
            g.at(x, y) = 1.0f;
        std::vector<ContourLine> lines = Contours(g, 0.5f);
        ASSERT_EQ(lines.size(), c.pointCounts.size());
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_TRUE(IsClosed(lines[k]));
            EXPECT_EQ(lines[k].pointCount, c.pointCounts[k]);
        }
    }
}

TEST(ContourLine, SaddleOnTheBorderStartsTwoOpenLines) {
    // A single cell of code 9: two lines, each cutting off one corner below.
    Grid2 g(2, 2);
    g.at(0, 0) = 1.0f;
    g.at(1, 1) = 1.0f;
    std::vector<ContourLine> lines = Contours(g, 0.5f);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<ContourPoint> lowerRight = {{0.5f, 0.0f}, {1.0f, 0.5f}};
    const std::vector<ContourPoint> upperLeft = {{0.5f, 1.0f}, {0.0f, 0.5f}};
    EXPECT_EQ(lines[0].points, lowerRight);
    // The order of the lines and the direction of each one are both fixed by these exact
    // expectations.
    EXPECT_EQ(lines[1].points, upperLeft);
}

// Every grid edge the level crosses carries exactly one point of exactly one line, so no line is
// lost or traced twice.
TEST(ContourLine, EveryCrossedGridEdgeIsVisitedOnce) {
    Grid2 g(40, 31, [](int x, int y) {
        return std::sin(x * 0.37f) * std::cos(y * 0.29f) + 0.1f * std::sin(x * y * 0.05f);
    });
    for (float level : {-0.6f, -0.2f, 0.0f, 0.15f, 0.5f}) {
        SCOPED_TRACE(level);
        int crossed = 0;
        // Counts every pair of neighbouring nodes, along x and along y, whose above-the-level
        // state differs.
        for (int y = 0; y < g.ny; ++y)
            for (int x = 0; x < g.nx; ++x) {
                bool a = g.at(x, y) > level;
                if (x + 1 < g.nx && a != (g.at(x + 1, y) > level))
                    ++crossed;
                if (y + 1 < g.ny && a != (g.at(x, y + 1) > level))
                    ++crossed;
            }
        std::set<std::pair<float, float>> seen;
        int points = 0;
        for (const ContourLine &l : Contours(g, level)) {
            // A closed line's last point repeats its first, so it is left out. Every remaining
            // point must be new and lie on the level.
            size_t n = l.points.size() - (IsClosed(l) ? 1 : 0);
            for (size_t k = 0; k < n; ++k) {
                EXPECT_TRUE(seen.insert({l.points[k][0], l.points[k][1]}).second);
                EXPECT_NEAR(ValueOnEdge(g, l.points[k]), level, 1e-5f);
                ++points;
            }
        }
        EXPECT_EQ(points, crossed);
    }
}

// Only values strictly greater than the level count as above, so a flat grid at the level has no
// crossings.
TEST(ContourLine, ValuesEqualToTheLevelCountAsBelow) {
    Grid2 g(3, 3, 0.5f);
    EXPECT_TRUE(Contours(g, 0.5f).empty());
    g.at(1, 1) = 1.0f;
    // The neighbours sit exactly on the level, so the line runs through them.
    std::vector<ContourLine> lines = Contours(g, 0.5f);
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<ContourPoint> expected = {
        {0.0f, 1.0f}, {1.0f, 0.0f}, {2.0f, 1.0f}, {1.0f, 2.0f}, {0.0f, 1.0f}};
    // Interpolating between a neighbour at 0.5 and the centre at 1 gives a fraction of 0, so each
    // point lands on the neighbour node itself.
    EXPECT_EQ(lines[0].points, expected);
}

TEST(ContourLine, LevelOutsideTheValuesGivesNoLines) {
    // The values x + y run from 0 to 14. At level 14 no node is strictly above, at −1 every node
    // is above, and any comparison with NaN is false.
    Grid2 g(8, 8, [](int x, int y) { return static_cast<float>(x + y); });
    EXPECT_TRUE(Contours(g, 14.0f).empty());
    EXPECT_TRUE(Contours(g, -1.0f).empty());
    EXPECT_TRUE(Contours(g, std::numeric_limits<float>::quiet_NaN()).empty());
}

// Each case lacks a second row or column, has a non-positive size or has fewer values than nx ×
// ny; "huge" asks for far more than its 16 values.
TEST(ContourLine, BadGridsGiveNoLines) {
    struct Case {
        const char *name;
        int nx, ny;
        size_t values;
    };
    const std::vector<Case> cases = {
        {"one point", 1, 1, 1}, {"one row", 5, 1, 5},           {"one column", 1, 5, 5},
        {"zero", 0, 4, 0},      {"negative", -3, 4, 12},        {"too few values", 4, 4, 15},
        {"no values", 3, 3, 0}, {"huge", 1 << 30, 1 << 30, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v(c.values, 1.0f);
        if (!v.empty())
            v[0] = 0.0f;
        // The outputs are pre-filled with three lines and a count of 3, to show that a rejected
        // grid clears both.
        std::vector<ContourLine> lines(3);
        int count = 3;
        ContourLineCalc(v, c.nx, c.ny, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, lines, count);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(count, 0);
    }
}

// Comparisons with NaN are false, so NaN nodes count as below, as do −inf nodes. Infinity is
// above, so the nodes (2, 2) and (3, 2) form the one region above.
TEST(ContourLine, NaNValuesCountAsBelowAndGiveFinitePoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Grid2 g(5, 5, nan);
    g.at(2, 2) = 1.0f;
    g.at(3, 2) = inf;
    g.at(1, 1) = -inf;
    std::vector<ContourLine> lines = Contours(g, 0.5f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsClosed(lines[0]));
    // Interpolating towards NaN or infinite neighbours must still give finite points inside the
    // grid.
    for (const ContourPoint &p : lines[0].points) {
        EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
        EXPECT_TRUE(p[0] >= 0.0f && p[0] <= 4.0f && p[1] >= 0.0f && p[1] <= 4.0f);
    }
}

} // namespace
