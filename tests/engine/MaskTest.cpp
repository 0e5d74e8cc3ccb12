#include "engine/Mask.h"

#include "FloodFill.h"
#include "GridSpec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using Point = std::vector<int>;

// Spans of every row sorted by first and apart from each other.
void ExpectSortedSpans(const AppMask *mask) {
    for (size_t r = 0; r < mask->rows.size(); r++)
        for (size_t k = 0; k < mask->rows[r].size(); k++) {
            const AppMaskSpan &s = mask->rows[r][k];
            EXPECT_LE(s.first, s.last) << "row " << r;
            if (k > 0) {
                EXPECT_LT(mask->rows[r][k - 1].last + 1, s.first) << "row " << r;
            }
        }
}

std::set<Point> MaskPoints(GridSpec &g, const AppMask *mask) {
    std::set<Point> points;
    g.forEach([&](const int p[]) {
        if (AppMaskIsInside(mask, p))
            points.insert(Point(p, p + g.dim()));
    });
    return points;
}

// Points connected to the seeds through points that pass, along dimension 0 and across +-1 in
// the others: what the scanline fill must find.
template <class Pass>
std::set<Point> Component(GridSpec &g, const std::vector<Point> &seeds, Pass pass) {
    return FloodFill(seeds, [&](const Point &q) {
        for (int i = 0; i < g.dim(); i++)
            if (q[i] < 0 || q[i] >= g.size(i))
                return false;
        return pass(q);
    });
}

TEST(AppMask, BoxRowsAndQueries) {
    GridSpec g({30, 12});
    auto mask = AppMaskPrepare(g.app());
    EXPECT_EQ(AppMaskIsEmpty(mask.get()), 1);
    AppMaskBox(mask.get(), MakeBox({10, 5}, {20, 7}));
    EXPECT_EQ(AppMaskIsEmpty(mask.get()), 0);
    ASSERT_EQ(mask->rows.size(), 12u);
    for (int y = 0; y < 12; y++) {
        int p[2] = {0, y}, first, last;
        AppMaskGetRange(mask.get(), p, &first, &last);
        if (y >= 5 && y <= 7) {
            ASSERT_EQ(mask->rows[y].size(), 1u);
            EXPECT_EQ(first, 10);
            EXPECT_EQ(last, 20);
        } else {
            EXPECT_TRUE(mask->rows[y].empty());
            EXPECT_EQ(first, 1);
            EXPECT_EQ(last, 0);
        }
    }
    struct Case {
        int x, y, inside;
    };
    for (Case c : {Case{10, 5, 1},
                   {20, 7, 1},
                   {15, 6, 1},
                   {9, 5, 0},
                   {21, 6, 0},
                   {15, 4, 0},
                   {15, 8, 0},
                   {-1, 6, 0},
                   {15, -1, 0},
                   {15, 12, 0},
                   {30, 6, 0}}) {
        int p[2] = {c.x, c.y};
        EXPECT_EQ(AppMaskIsInside(mask.get(), p), c.inside) << c.x << "," << c.y;
    }
    int p[2] = {15, 6}, first, last;
    EXPECT_EQ(AppMaskIsInside(nullptr, p), 0);
    AppMaskGetRange(nullptr, p, &first, &last);
    EXPECT_GT(first, last);
    int outside[2] = {15, 40};
    AppMaskGetRange(mask.get(), outside, &first, &last);
    EXPECT_GT(first, last);

    // A box reaching outside is clipped; an empty box leaves every row empty.
    AppMaskBox(mask.get(), MakeBox({-5, -3}, {40, 2}));
    EXPECT_EQ(mask->rows[0][0].first, 0);
    EXPECT_EQ(mask->rows[0][0].last, 29);
    AppMaskBox(mask.get(), MakeBox({8, 0}, {7, 11}));
    EXPECT_EQ(AppMaskIsEmpty(mask.get()), 1);
    AppMaskDestroy(std::move(mask));
}

// A row keeps one span in place and more in an array that grows by doubling: random inserts
// against a vector, across the counts where the storage changes, and copies and moves that
// leave the source as it should be.
TEST(AppMaskRow, KeepsSpansInTheirPlaces) {
    std::mt19937 rng(5);
    AppMaskRow row;
    std::vector<AppMaskSpan> model;
    auto same = [](const AppMaskRow &r, const std::vector<AppMaskSpan> &m) {
        if (r.size() != m.size() || r.empty() != m.empty())
            return false;
        for (size_t k = 0; k < m.size(); k++)
            if (r[k].first != m[k].first || r[k].last != m[k].last)
                return false;
        return m.empty() || (r.front().first == m.front().first && r.back().last == m.back().last);
    };
    EXPECT_TRUE(same(row, model));
    for (int k = 0; k < 70; k++) {
        const size_t pos = std::uniform_int_distribution<size_t>(0, model.size())(rng);
        const AppMaskSpan span{k, k + 100};
        row.insert(pos, span);
        model.insert(model.begin() + static_cast<ptrdiff_t>(pos), span);
        ASSERT_TRUE(same(row, model)) << "after " << k + 1 << " inserts at " << pos;
        if (k == 0 || k == 1 || k == 4 || k == 40) {
            // Copies are deep; a move leaves the source empty and usable.
            AppMaskRow copy = row;
            copy.push_back({500, 501});
            EXPECT_TRUE(same(row, model));
            AppMaskRow assigned;
            assigned = row;
            EXPECT_TRUE(same(assigned, model));
            AppMaskRow moved = std::move(assigned);
            EXPECT_TRUE(same(moved, model));
            EXPECT_TRUE(assigned.empty()); // NOLINT(bugprone-use-after-move)
            assigned.push_back({7, 8});
            EXPECT_EQ(assigned.size(), 1u);
        }
    }
    // A span without points is not kept.
    row.insert(0, {5, 4});
    EXPECT_TRUE(same(row, model));
    row.clear();
    EXPECT_TRUE(row.empty());
    row.push_back({3, 3});
    EXPECT_TRUE(same(row, {{3, 3}}));
    EXPECT_TRUE(same(AppMaskRow{{1, 2}, {4, 9}}, {{1, 2}, {4, 9}}));
}

// Teeth along dimension 0 joined by a spine on the border: the fill adds the spans of a row
// out of order, many to a row, on odd sizes that end inside blocks; the mask holds exactly the
// component, sorted.
TEST(AppMaskBorder, CombWithManySpansPerRow) {
    GridSpec g({37, 9, 5});
    g.forEach([&](const int p[]) {
        const bool spine = p[1] == 0, tooth = p[0] % 2 == 0 && p[1] <= 7;
        g.values[g.Index(p)] = spine || tooth ? 10.0f : 0.0f;
    });
    auto mask = AppMaskPrepare(g.app());
    AppMaskBorder(mask.get(), nullptr, nullptr, 5.0f, 1);
    ExpectSortedSpans(mask.get());
    EXPECT_EQ(MaskPoints(g, mask.get()), Component(g, {{0, 0, 0}}, [&](const Point &p) {
                  return g.values[g.Index(p.data())] >= 5.0f;
              }));
    for (int z = 0; z < 5; z++) {
        EXPECT_EQ(mask->rows[static_cast<size_t>(9 * z)].size(), 1u) << z;
        EXPECT_EQ(mask->rows[static_cast<size_t>(9 * z + 3)].size(), 19u) << z;
        EXPECT_TRUE(mask->rows[static_cast<size_t>(9 * z + 8)].empty()) << z;
    }
}

// The fill against a breadth-first search on random blobs in 2 and 3 dimensions; every point
// is added once, and a check with the same-row flag set sees the row of the previous call.
TEST(SegFill, FindsTheConnectedComponent) {
    struct Fill {
        GridSpec *g;
        std::vector<int> filled;
        int prevRow[APP_MAX_DIM] = {};
        bool haveRow = false;
        int rowErrors = 0;
        int adds = 0;
        bool pass(const int p[]) const {
            for (int i = 0; i < g->dim(); i++)
                if (p[i] < 0 || p[i] >= g->size(i))
                    return false;
            return g->values[g->Index(p)] > 0.5f;
        }
    };
    auto check = [](const int p[], int sameRow, void *data) -> int {
        auto *f = static_cast<Fill *>(data);
        if (sameRow && (!f->haveRow || !std::equal(p + 1, p + f->g->dim(), f->prevRow + 1)))
            f->rowErrors++;
        std::copy(p, p + f->g->dim(), f->prevRow);
        f->haveRow = true;
        return f->pass(p) && !f->filled[f->g->Index(p)];
    };
    auto add = [](const int p[], int first, int last, void *data) {
        auto *f = static_cast<Fill *>(data);
        int q[APP_MAX_DIM];
        std::copy(p, p + f->g->dim(), q);
        for (q[0] = first; q[0] <= last; q[0]++) {
            EXPECT_TRUE(f->pass(q));
            EXPECT_EQ(f->filled[f->g->Index(q)]++, 0);
        }
        f->adds++;
    };

    std::mt19937 rng(11);
    for (int trial = 0; trial < 6; trial++) {
        std::unique_ptr<GridSpec> g;
        if (trial % 2)
            g = std::make_unique<GridSpec>(std::initializer_list<int>{17, 13, 9});
        else
            g = std::make_unique<GridSpec>(std::initializer_list<int>{48, 40});
        for (float &v : g->values)
            v = std::uniform_real_distribution<float>(0, 1)(rng) < 0.62f ? 1.0f : 0.0f;
        Fill f{g.get(), std::vector<int>(g->values.size(), 0)};
        Point seed(g->dim());
        for (int i = 0; i < g->dim(); i++)
            seed[i] = g->size(i) / 2;
        g->values[g->Index(seed.data())] = 1.0f;
        SegFill(g->dim(), seed.data(), check, add, &f);

        std::set<Point> got;
        g->forEach([&](const int p[]) {
            if (f.filled[g->Index(p)])
                got.insert(Point(p, p + g->dim()));
        });
        auto expected = Component(*g, {seed}, [&](const Point &p) { return f.pass(p.data()); });
        EXPECT_EQ(got, expected) << "trial " << trial;
        EXPECT_GT(expected.size(), 50u);
        EXPECT_EQ(f.rowErrors, 0);
    }
}

// Nested rings joined at alternating sides: a long winding corridor that makes the fill turn back
// into rows it has passed many times.
TEST(SegFill, WindingCorridor) {
    GridSpec g({401, 401});
    // Concentric square rings joined alternately at the top and the bottom.
    for (int r = 2; r <= 198; r += 4) {
        int lo = 200 - r, hi = 200 + r;
        for (int k = lo; k <= hi; k++) {
            g.at({k, lo}) = g.at({k, hi}) = 1.0f;
            g.at({lo, k}) = g.at({hi, k}) = 1.0f;
        }
        if (r + 4 <= 198)
            for (int k = 1; k <= 3; k++)
                g.at({200, (r / 4) % 2 ? hi + k : lo - k}) = 1.0f;
    }
    struct Data {
        GridSpec *g;
        std::vector<char> filled;
    } d{&g, std::vector<char>(g.values.size(), 0)};
    auto check = [](const int p[], int, void *data) -> int {
        auto *d = static_cast<Data *>(data);
        if (p[0] < 0 || p[1] < 0 || p[0] >= 401 || p[1] >= 401)
            return 0;
        size_t i = d->g->Index(p);
        return d->g->values[i] > 0.5f && !d->filled[i];
    };
    auto add = [](const int p[], int first, int last, void *data) {
        auto *d = static_cast<Data *>(data);
        for (int x = first; x <= last; x++)
            d->filled[x + 401 * p[1]] = 1;
    };
    int seed[2] = {198, 198};
    g.at({198, 198}) = 1.0f;
    SegFill(2, seed, check, add, &d);
    auto expected = Component(g, {{198, 198}},
                              [&](const Point &p) { return g.values[g.Index(p.data())] > 0.5f; });
    size_t got = std::count(d.filled.begin(), d.filled.end(), 1);
    EXPECT_EQ(got, expected.size());
    EXPECT_GT(got, 30000u);
}

class MaskFillTest : public testing::Test {
  protected:
    // Gaussian peaks on a zero background: one cut by the left edge, one inside, one whose
    // shoulder reaches the top edge only below the level.
    MaskFillTest() : g({60, 50}) {
        g.addPeak({-1.0f, 20.0f}, 100.0f, 3.0f);
        g.addPeak({30.0f, 25.0f}, 100.0f, 3.0f);
        g.addPeak({45.0f, 45.5f}, 100.0f, 1.0f);
        mask = AppMaskPrepare(g.app());
    }
    std::set<Point> Above(float level, const std::vector<Point> &seeds) {
        return Component(g, seeds,
                         [&](const Point &p) { return g.values[g.Index(p.data())] >= level; });
    }
    GridSpec g;
    std::unique_ptr<AppMask> mask;
};

TEST_F(MaskFillTest, BorderTakesWholePeaksCutByTheEdge) {
    AppMaskBorder(mask.get(), nullptr, nullptr, 10.0f, 1);
    ExpectSortedSpans(mask.get());
    // The left peak entirely, down to the level; neither the inner peak nor the one that meets
    // the top edge only below the level.
    EXPECT_EQ(MaskPoints(g, mask.get()), Above(10.0f, {{0, 20}}));
    EXPECT_LT(g.at({45, 49}), 10.0f);
    EXPECT_FALSE(g.badRead);

    // A second pass adds nothing twice; a wider border reaches the third peak.
    AppMaskBorder(mask.get(), nullptr, nullptr, 10.0f, 5);
    ExpectSortedSpans(mask.get());
    std::set<Point> both = Above(10.0f, {{0, 20}, {45, 45}});
    EXPECT_EQ(MaskPoints(g, mask.get()), both);

    // A noise estimate scales the level; the restricting mask bounds the fill.
    auto noisy = AppMaskPrepare(g.app());
    auto area = AppMaskPrepare(g.app());
    AppMaskBox(area.get(), MakeBox({0, 0}, {59, 19}));
    AppNoise noise;
    noise.dim = 2;
    noise.box = MakeBox({0, 0}, {59, 49});
    noise.rows[0].assign(50, 4.0f); // magnitude 2 everywhere
    noise.rows[1].assign(60, 4.0f);
    noise.base = 4.0f;
    AppMaskBorder(noisy.get(), area.get(), &noise, 5.0f, 1);
    std::set<Point> expected;
    for (const Point &p : Above(10.0f, {{0, 20}}))
        if (p[1] <= 19)
            expected.insert(p);
    EXPECT_EQ(MaskPoints(g, noisy.get()), expected);
}

TEST_F(MaskFillTest, NegativeLevelFindsNegativePeaks) {
    for (float &v : g.values)
        v = -v;
    AppMaskBorder(mask.get(), nullptr, nullptr, -10.0f, 1);
    EXPECT_EQ(g.app()->sign, 1);
    for (float &v : g.values)
        v = -v;
    EXPECT_EQ(MaskPoints(g, mask.get()), Above(10.0f, {{0, 20}}));
}

// A plateau touching the edge is taken whole, in every row it reaches; a single point at the
// edge gives a one-point span.
TEST(AppMaskBorder, PlateauAndSinglePoint) {
    GridSpec g({20, 10});
    for (int y = 3; y <= 6; y++)
        for (int x = 0; x <= 4 + y; x++)
            g.at({x, y}) = 7.0f;
    g.at({19, 0}) = 50.0f;
    auto mask = AppMaskPrepare(g.app());
    AppMaskBorder(mask.get(), nullptr, nullptr, 5.0f, 1);
    for (int y = 3; y <= 6; y++) {
        ASSERT_EQ(mask->rows[y].size(), 1u);
        EXPECT_EQ(mask->rows[y][0].first, 0);
        EXPECT_EQ(mask->rows[y][0].last, 4 + y);
    }
    ASSERT_EQ(mask->rows[0].size(), 1u);
    EXPECT_EQ(mask->rows[0][0].first, 19);
    EXPECT_EQ(mask->rows[0][0].last, 19);

    // Width below 1 does nothing.
    auto none = AppMaskPrepare(g.app());
    AppMaskBorder(none.get(), nullptr, nullptr, 5.0f, 0);
    EXPECT_EQ(AppMaskIsEmpty(none.get()), 1);
}

// In points, with equal sizes, the diagonal seeds are the points with equal coordinates: a ridge
// along it is taken, an off-diagonal peak is not.
TEST(AppMaskDiagonal, PointUnitSeedsEqualCoordinates) {
    GridSpec g({32, 32});
    for (int k = 0; k < 32; k++)
        for (int d = -1; d <= 1; d++)
            if (k + d >= 0 && k + d < 32)
                g.at({k + d, k}) = d == 0 ? 20.0f : 8.0f;
    g.addPeak({8.0f, 24.0f}, 50.0f, 1.5f);
    auto mask = AppMaskPrepare(g.app());
    AppMaskDiagonal(mask.get(), nullptr, nullptr, 5.0f, "point", 0, 1);
    ExpectSortedSpans(mask.get());
    std::vector<Point> seeds;
    for (int k = 0; k < 32; k++)
        seeds.push_back({k, k});
    auto expected =
        Component(g, seeds, [&](const Point &p) { return g.values[g.Index(p.data())] >= 5.0f; });
    EXPECT_EQ(MaskPoints(g, mask.get()), expected);
    int peak[2] = {8, 24};
    EXPECT_EQ(AppMaskIsInside(mask.get(), peak), 0);

    // Equal or foreign dimensions leave the mask alone.
    auto none = AppMaskPrepare(g.app());
    AppMaskDiagonal(none.get(), nullptr, nullptr, 5.0f, "point", 1, 1);
    AppMaskDiagonal(none.get(), nullptr, nullptr, 5.0f, "point", 0, 2);
    AppMaskDiagonal(none.get(), nullptr, nullptr, 5.0f, "point", -1, 0);
    EXPECT_EQ(AppMaskIsEmpty(none.get()), 1);
    EXPECT_FALSE(g.badRead);
}

// Border and diagonal fills of a 3D noise field within a restricting mask of scattered spans,
// against the reference fill: the edge points of many rows at once, rows the restricting mask
// leaves out, and widths that make every row a border row.
TEST(AppMaskBorder, NoiseWithinScatteredRestrictingMask) {
    GridSpec g({14, 11, 9});
    std::mt19937 rng(27);
    std::uniform_real_distribution<float> value(0.0f, 10.0f);
    for (float &v : g.values)
        v = value(rng);
    auto area = AppMaskPrepare(g.app());
    std::uniform_int_distribution<int> spans(0, 3), x(0, 13);
    for (size_t r = 0; r < area->rows.size(); r++) {
        AppMaskRow &row = area->rows[r];
        if (r % 3 == 0) {
            row.push_back({1, 12}); // starts and ends inside the edge runs of width 2 and more
            continue;
        }
        std::set<int> ends;
        for (int k = spans(rng) * 2; k > 0; k--)
            ends.insert(x(rng));
        std::vector<int> e(ends.begin(), ends.end());
        for (size_t k = 0; k + 1 < e.size(); k += 2)
            row.push_back({e[k], e[k + 1]});
    }
    ASSERT_EQ(AppMaskIsEmpty(area.get()), 0);
    const float level = 6.0f;
    auto pass = [&](const Point &p) {
        for (int i = 0; i < 3; i++)
            if (p[i] < 0 || p[i] >= g.size(i))
                return false;
        return AppMaskIsInside(area.get(), p.data()) && g.values[g.Index(p.data())] >= level;
    };
    for (int width : {1, 2, 6, 7}) {
        auto mask = AppMaskPrepare(g.app());
        AppMaskBorder(mask.get(), area.get(), nullptr, level, width);
        ExpectSortedSpans(mask.get());
        std::vector<Point> seeds;
        g.forEach([&](const int p[]) {
            bool edge = false;
            for (int i = 0; i < 3; i++)
                edge = edge || p[i] < width || p[i] > g.size(i) - 1 - width;
            if (edge && g.values[g.Index(p)] > level)
                seeds.push_back(Point(p, p + 3));
        });
        EXPECT_EQ(MaskPoints(g, mask.get()), FloodFill(seeds, pass)) << "width " << width;
    }
    // In points the diagonal of dimensions 0 and 1 is where their coordinates are equal.
    auto mask = AppMaskPrepare(g.app());
    AppMaskDiagonal(mask.get(), area.get(), nullptr, level, "point", 0, 1);
    ExpectSortedSpans(mask.get());
    std::vector<Point> seeds;
    for (int k = 0; k < 11; k++)
        for (int z = 0; z < 9; z++)
            seeds.push_back({k, k, z});
    EXPECT_EQ(MaskPoints(g, mask.get()), FloodFill(seeds, pass));
    EXPECT_FALSE(g.badRead);
}

// Where the shift scales differ, the diagonal in points is steep; its seeds follow the rule:
// coordinate b in ppm taken for a, back in points, rounded.
TEST(AppMaskDiagonal, SteepDiagonalOfDifferentShiftScales) {
    GridSpec g({100, 120});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0.0f, 10.0f);
    for (float &v : g.values)
        v = value(rng);
    AppSpec *spec = g.app();
    spec->shift0[0] = 10.0f; // 10 points per ppm
    spec->sweep[0] = 10.0f;
    spec->shift0[1] = 60.0f; // 1 point per ppm
    spec->sweep[1] = 120.0f;
    std::vector<Point> seeds;
    for (int y = 0; y < 120; y++) {
        float pos[2] = {0.0f, float(y)}, conv[2];
        AppConvertSpectrumUnit(spec, pos, "point", conv, "ppm");
        conv[0] = conv[1];
        AppConvertSpectrumUnit(spec, conv, "ppm", pos, "point");
        double x = double(pos[0]) + 0.5;
        if (x > -1.0 && x < 100.0)
            seeds.push_back({int(x), y});
    }
    ASSERT_GE(seeds.size(), 8u);
    auto mask = AppMaskPrepare(spec);
    AppMaskDiagonal(mask.get(), nullptr, nullptr, 6.0f, "ppm", 0, 1);
    ExpectSortedSpans(mask.get());
    EXPECT_EQ(MaskPoints(g, mask.get()), Component(g, seeds, [&](const Point &p) {
                  return g.values[g.Index(p.data())] >= 6.0f;
              }));
    EXPECT_FALSE(g.badRead);
}

// A mask made after a filled one of the same spectrum was destroyed starts empty, also when
// the destroyed one had rows of many spans; masks of other spectra keep their own sizes.
TEST(AppMask, NewMaskAfterDestroyedOneIsEmpty) {
    GridSpec g({40, 64, 64});
    GridSpec other({40, 64, 65});
    for (int round = 0; round < 3; round++) {
        auto mask = AppMaskPrepare(g.app());
        ASSERT_EQ(mask->rows.size(), 64u * 64u);
        EXPECT_EQ(AppMaskIsEmpty(mask.get()), 1);
        for (AppMaskRow &row : mask->rows)
            for (int x = 0; x < 40; x += 4)
                row.push_back({x, x + 1});
        auto second = AppMaskPrepare(other.app());
        EXPECT_EQ(second->rows.size(), 64u * 65u);
        EXPECT_EQ(AppMaskIsEmpty(second.get()), 1);
        second->rows.back().push_back({3, 5});
        AppMaskDestroy(std::move(second));
        AppMaskDestroy(std::move(mask));
    }
    AppMaskDestroy(nullptr);
}

TEST(AppMask, DegenerateSpectra) {
    for (auto sizes : {std::vector<int>{1}, {1, 1}, {5, 1}, {1, 5}, {2, 2, 1}}) {
        std::unique_ptr<GridSpec> h;
        if (sizes.size() == 1)
            h = std::make_unique<GridSpec>(std::initializer_list<int>{sizes[0]});
        else if (sizes.size() == 2)
            h = std::make_unique<GridSpec>(std::initializer_list<int>{sizes[0], sizes[1]});
        else
            h = std::make_unique<GridSpec>(
                std::initializer_list<int>{sizes[0], sizes[1], sizes[2]});
        std::fill(h->values.begin(), h->values.end(), 9.0f);
        auto mask = AppMaskPrepare(h->app());
        AppMaskBorder(mask.get(), nullptr, nullptr, 0.0f, 3);
        AppMaskDiagonal(mask.get(), nullptr, nullptr, 0.0f, "ppm", 0, int(sizes.size()) - 1);
        EXPECT_EQ(MaskPoints(*h, mask.get()).size(), h->values.size());
        ExpectSortedSpans(mask.get());
        EXPECT_FALSE(h->badRead);
    }
}

} // namespace
