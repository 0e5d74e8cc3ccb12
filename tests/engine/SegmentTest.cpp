/*
 * Tests AppSegment. It finds regions of a spectrum: points at or above a level, connected to seeds
 * that are local maxima above a maximum level, inside an area mask and outside an excluded mask.
 * Each region holds a box one point wider than its members, the spectrum values over that box,
 * member flags and its maxima sorted by value. Regions go into one list shared by all spectra, so
 * the fixture empties it around each test. Results are checked against a flood fill and against a
 * direct search for maxima. Noise thresholds, window, sparse and thread settings, state push and
 * pop, subsegmenting, copies and degenerate input are also covered.
 */
#include "engine/Segment.h"

#include "FloodFill.h"
#include "GridSpec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>
#include <vector>

namespace {

using Point = std::vector<int>;

// The list order of one spectrum's regions is kept, because runs are compared region by region in
// that order.
std::vector<AppRegion *> RegionsOf(const AppSpec *spec) {
    std::vector<AppRegion *> regions;
    AppRegionApply(
        spec,
        [](AppRegion *r, void *data) {
            static_cast<std::vector<AppRegion *> *>(data)->push_back(r);
        },
        &regions);
    return regions;
}

// Removes the head until the list is empty. The list holds the regions of every spectrum, not only
// one.
void RemoveAll() {
    while (AppRegion *r = ListFirst(RegListGet()))
        AppRegionRemove(r);
}

// Walks the box with dimension 0 fastest, as members is laid out, and returns the absolute
// coordinates of flagged points.
std::set<Point> Members(const AppRegion *r) {
    std::set<Point> points;
    const int n = r->dim;
    Point p(r->box.first, r->box.first + n);
    for (int k = 0; k < r->count; k++) {
        if (r->members[k])
            points.insert(p);
        for (int i = 0; i < n; i++) {
            if (++p[i] <= r->box.last[i])
                break;
            p[i] = r->box.first[i];
        }
    }
    return points;
}

// Points at or above the level connected to the seed along each dimension.
std::set<Point> Component(GridSpec &g, const Point &seed, float level) {
    // A point passes when it lies inside the grid and its value is at or above the level, so the
    // fill never reads off the spectrum.
    auto pass = [&](const Point &p) {
        for (int i = 0; i < g.dim(); i++)
            if (p[i] < 0 || p[i] >= g.size(i))
                return false;
        return g.values[g.Index(p.data())] >= level;
    };
    return FloodFill({seed}, pass);
}

class SegmentTest : public testing::Test {
  protected:
    // Clearing in both the constructor and the destructor keeps regions of one test out of
    // another's counts.
    SegmentTest() { RemoveAll(); }
    ~SegmentTest() override { RemoveAll(); }

    int Segment(GridSpec &g, float level, float maxLevel, std::vector<int> minSize,
                const AppNoise *noise = nullptr, const AppMask *excluded = nullptr) {
        // The area covers the whole spectrum, and minSize gives the smallest extent allowed per
        // dimension.
        auto area = AppMaskPrepare(g.app());
        AppBox all;
        for (int i = 0; i < g.dim(); i++)
            all.last[i] = g.size(i) - 1;
        AppMaskBox(area.get(), all);
        return AppSegment(g.app(), area.get(), excluded, noise, level, maxLevel, minSize.data());
    }
};

// Checks what every region must satisfy: members are the connected part above the level around
// its first maximum, the box is their bounding box plus one point, the values are the spectrum's
// (0 outside it), the maxima are members sorted by decreasing value.
void ExpectConsistent(GridSpec &g, const AppRegion *r, float level) {
    const int n = r->dim;
    ASSERT_FALSE(r->maxima.empty());
    // The first maximum is the one the region grew from, so the fill starts there.
    Point first(r->maxima[0].coord, r->maxima[0].coord + n);
    std::set<Point> members = Members(r);
    EXPECT_EQ(members, Component(g, first, level));
    for (int i = 0; i < n; i++) {
        int lo = INT32_MAX, hi = INT32_MIN;
        for (const Point &p : members) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        // The box adds one point on each side and the range is relative to the box. Members on x
        // 10..14 give box 9..15 and range 1..5.
        EXPECT_EQ(r->box.first[i], lo - 1);
        EXPECT_EQ(r->box.last[i], hi + 1);
        EXPECT_EQ(r->range.first[i], 1);
        EXPECT_EQ(r->range.last[i], hi - lo + 1);
    }
    ASSERT_EQ(static_cast<size_t>(r->count), AppBoxSize(n, r->box));
    Point p(r->box.first, r->box.first + n);
    for (int k = 0; k < r->count; k++) {
        bool inside = true;
        for (int i = 0; i < n; i++)
            inside = inside && p[i] >= 0 && p[i] < g.size(i);
        // Box points outside the spectrum must read 0.
        EXPECT_EQ(r->values[k], inside ? g.values[g.Index(p.data())] : 0.0f);
        for (int i = 0; i < n; i++) {
            if (++p[i] <= r->box.last[i])
                break;
            p[i] = r->box.first[i];
        }
    }
    for (size_t k = 0; k < r->maxima.size(); k++) {
        EXPECT_EQ(AppRegionIsInside(r, r->maxima[k].coord), 1);
        if (k > 0) {
            EXPECT_GE(r->maxima[k - 1].value, r->maxima[k].value);
        }
    }
    EXPECT_EQ(r->maximum, r->maxima[0].value);
}

TEST_F(SegmentTest, TwoJoinedPeaksMakeOneRegionWithTwoMaxima) {
    GridSpec g({40, 30});
    g.addPeak({20.0f, 12.0f}, 80.0f, 3.0f);
    g.addPeak({12.0f, 16.0f}, 100.0f, 3.0f);
    // Peaks 8 points apart with width 3 stay above 10 between them, so they form one region. The
    // 100 peak comes first among the maxima.
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
    auto regions = RegionsOf(g.app());
    ASSERT_EQ(regions.size(), 1u);
    const AppRegion *r = regions[0];
    ExpectConsistent(g, r, 10.0f);
    ASSERT_EQ(r->maxima.size(), 2u);
    EXPECT_EQ(r->maxima[0].coord[0], 12);
    EXPECT_EQ(r->maxima[0].coord[1], 16);
    EXPECT_EQ(r->maxima[1].coord[0], 20);
    EXPECT_EQ(r->maxima[1].coord[1], 12);
    EXPECT_EQ(r->maximum, g.at({12, 16}));
    // Without an estimate thresholds are absolute.
    EXPECT_EQ(r->lowThreshold, 10.0f);
    EXPECT_EQ(r->noiseCeiling, 10.0f);
    EXPECT_EQ(r->maxima[0].noise, 10.0f);
    EXPECT_EQ(r->spec, g.app());
    EXPECT_EQ(r->level, 10.0f);
    EXPECT_EQ(r->maxLevel, 20.0f);
    // The spectrum was never read outside its bounds.
    EXPECT_FALSE(g.badRead);

    // A second call finds the same region again: only its own maxima are known.
    EXPECT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
}

TEST_F(SegmentTest, MinimumSizePerDimension) {
    struct Case {
        int rows; // extent along dimension 1
        std::vector<int> minSize;
        int regions;
    };
    // The block is 7 points wide (x 4..10) and every value is 27..30, above the level. Two rows
    // fail {3, 3} and pass {3, 2}. Three rows pass {3, 3} but fail {8, 3}, since 7 < 8. Sizes {-1,
    // 0} reject nothing.
    for (const Case &c :
         {Case{2, {3, 3}, 0}, {2, {3, 2}, 1}, {3, {3, 3}, 1}, {3, {8, 3}, 0}, {2, {-1, 0}, 1}}) {
        RemoveAll();
        GridSpec g({20, 12});
        for (int y = 5; y < 5 + c.rows; y++)
            for (int x = 4; x <= 10; x++)
                g.at({x, y}) = 30.0f - std::abs(x - 7);
        EXPECT_EQ(Segment(g, 5.0f, 10.0f, c.minSize), c.regions)
            << c.rows << " rows, min " << c.minSize[0] << "x" << c.minSize[1];
    }
}

// A plateau seeds once, at its first point in scan order; all its points are maxima.
TEST_F(SegmentTest, PlateauGivesOneRegionAndAllItsPointsAsMaxima) {
    GridSpec g({20, 15});
    for (int y = 5; y <= 7; y++)
        for (int x = 8; x <= 11; x++)
            g.at({x, y}) = 50.0f;
    // A 4 by 3 plateau of 50 gives 12 equal maxima.
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {1, 1}), 1);
    const AppRegion *r = RegionsOf(g.app())[0];
    EXPECT_EQ(r->maxima.size(), 12u);
    // Equal values keep scan order.
    EXPECT_EQ(r->maxima[0].coord[0], 8);
    EXPECT_EQ(r->maxima[0].coord[1], 5);
    EXPECT_EQ(r->maxima[11].coord[0], 11);
    EXPECT_EQ(r->maxima[11].coord[1], 7);
}

TEST_F(SegmentTest, NegativeLevelFindsNegativePeaks) {
    GridSpec g({30, 30});
    g.addPeak({10.0f, 10.0f}, -60.0f, 2.0f);
    g.addPeak({20.0f, 20.0f}, 60.0f, 2.0f);
    // With level -10 only the negative peak makes a region. Its values are kept negated: maximum
    // 60, values above 59, level 10.
    ASSERT_EQ(Segment(g, -10.0f, 20.0f, {3, 3}), 1);
    EXPECT_EQ(g.app()->sign, 1);
    const AppRegion *r = RegionsOf(g.app())[0];
    EXPECT_EQ(r->maxima[0].coord[0], 10);
    EXPECT_EQ(r->maxima[0].coord[1], 10);
    EXPECT_FLOAT_EQ(r->maximum, 60.0f);
    EXPECT_GT(*std::max_element(r->values.begin(), r->values.end()), 59.0f);
    EXPECT_EQ(r->level, 10.0f);
    // The positive peak alone with the positive level.
    EXPECT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
}

// Members on the spectrum's outermost points: the margin outside reads 0, nothing is read
// outside the spectrum.
TEST_F(SegmentTest, RegionAtTheEdge) {
    GridSpec g({25, 20});
    g.addPeak({1.0f, 1.0f}, 100.0f, 2.0f);
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
    const AppRegion *r = RegionsOf(g.app())[0];
    // A peak of width 2 at (1, 1) reaches row and column 0, so the box starts at -1.
    EXPECT_EQ(r->box.first[0], -1);
    EXPECT_EQ(r->box.first[1], -1);
    ExpectConsistent(g, r, 10.0f);
    EXPECT_FALSE(g.badRead);
}

// Random overlapping peaks in 2 and 3 dimensions: every region is consistent, no maximum seeds
// twice, and every local maximum above the maximum level belongs to a region.
TEST_F(SegmentTest, RandomPeaksAgainstDirectSearch) {
    std::mt19937 rng(7);
    for (int dim : {2, 3}) {
        RemoveAll();
        std::unique_ptr<GridSpec> gp;
        if (dim == 2)
            gp = std::make_unique<GridSpec>(std::initializer_list<int>{80, 70});
        else
            gp = std::make_unique<GridSpec>(std::initializer_list<int>{26, 22, 18});
        GridSpec &g = *gp;
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int k = 0; k < 25; k++) {
            float x = u(rng) * g.size(0), y = u(rng) * g.size(1), z = u(rng) * g.size(dim - 1);
            float h = 20.0f + 80.0f * u(rng), w = 0.8f + 1.0f * u(rng);
            if (dim == 2)
                g.addPeak({x, y}, h, w);
            else
                g.addPeak({x, y, z}, h, w);
        }
        for (float &v : g.values)
            v += 0.5f * u(rng);
        const float level = 8.0f, maxLevel = 15.0f;
        // Reading the rows around each row alone finds the same regions in the same order.
        AppSegmentSetWindow(1);
        Segment(g, level, maxLevel, std::vector<int>(dim, 1));
        AppSegmentSetWindow(0);
        std::vector<std::set<Point>> byRows;
        for (const AppRegion *r : RegionsOf(g.app()))
            byRows.push_back(Members(r));
        RemoveAll();

        // The same regions, in the same order, must come from the default reading.
        int made = Segment(g, level, maxLevel, std::vector<int>(dim, 1));
        auto regions = RegionsOf(g.app());
        ASSERT_EQ(made, static_cast<int>(regions.size()));
        EXPECT_GT(made, 5);
        ASSERT_EQ(byRows.size(), regions.size());
        for (size_t k = 0; k < regions.size(); k++)
            EXPECT_EQ(Members(regions[k]), byRows[k]);

        std::set<Point> maxima, memberOfSome;
        for (const AppRegion *r : regions) {
            ExpectConsistent(g, r, level);
            for (const AppMax &m : r->maxima)
                EXPECT_TRUE(maxima.insert(Point(m.coord, m.coord + dim)).second);
            for (const Point &p : Members(r))
                memberOfSome.insert(p);
        }
        g.forEach([&](const int p[]) {
            for (int i = 0; i < dim; i++)
                if (p[i] < 1 || p[i] > g.size(i) - 2)
                    return;
            float v = g.values[g.Index(p)];
            if (v < maxLevel)
                return;
            bool isMax = true;
            // k runs over 9 or 27 offsets: k % 3 - 1, k / 3 % 3 - 1 and, in 3D, k / 9 - 1.
            for (int k = 0; k < (dim == 2 ? 9 : 27); k++) {
                int q[3] = {p[0] + k % 3 - 1, p[1] + k / 3 % 3 - 1,
                            dim == 3 ? p[2] + k / 9 - 1 : 0};
                if (g.values[g.Index(q)] > v)
                    isMax = false;
            }
            if (isMax) {
                // Any point at or above the maximum level with no larger neighbour must belong to
                // some region.
                EXPECT_TRUE(memberOfSome.count(Point(p, p + dim))) << p[0] << "," << p[1];
            }
        });
        EXPECT_FALSE(g.badRead);
    }
}

// The noise magnitude scales both the fill and the maxima; the region records the smallest and
// largest magnitude over its members.
TEST_F(SegmentTest, NoiseEstimateSetsThresholds) {
    GridSpec g({40, 30});
    g.addPeak({20.0f, 15.0f}, 100.0f, 2.5f);
    AppNoise noise;
    noise.dim = 2;
    noise.box = MakeBox({0, 0}, {39, 29});
    noise.rows[0].assign(30, 4.0f);
    noise.rows[1].assign(40, 4.0f);
    noise.rows[0][16] = 9.0f; // magnitude 3 on row 16, 2 elsewhere
    noise.base = 4.0f;
    // The level and the maximum level scale with the magnitude: the members need 5 × 2 = 10 (15 on
    // row 16), and seeds need 20 × 2 = 40.
    ASSERT_EQ(Segment(g, 5.0f, 20.0f, {3, 3}, &noise), 1);
    const AppRegion *r = RegionsOf(g.app())[0];
    EXPECT_EQ(r->noise, &noise);
    // The ceiling is the largest magnitude over the members, 3. The low threshold is 5 × 2 = 10,
    // and the maximum at (20, 15) has magnitude 2.
    EXPECT_FLOAT_EQ(r->noiseCeiling, 3.0f);
    EXPECT_FLOAT_EQ(r->lowThreshold, 10.0f);
    EXPECT_FLOAT_EQ(r->maxima[0].noise, 2.0f);
    // Row 16 needs 15, the others 10.
    for (const Point &p : Members(r))
        EXPECT_GE(g.values[g.Index(p.data())], p[1] == 16 ? 15.0f : 10.0f);
    // Row 16 cuts off points that the plain fill at 10 keeps.
    EXPECT_LT(Members(r).size(), Component(g, {20, 15}, 10.0f).size());

    std::vector<float> pointNoise = RegionGetNoise(r);
    ASSERT_EQ(pointNoise.size(), static_cast<size_t>(r->count));
    for (int k = 0; k < r->count; k++) {
        // y is k divided by the box width, since dimension 0 runs fastest.
        int y = r->box.first[1] + k / (r->box.last[0] - r->box.first[0] + 1);
        EXPECT_EQ(pointNoise[k], r->members[k] ? (y == 16 ? 3.0f : 2.0f) : 0.0f);
    }
    // Too high for the maximum level: no region.
    RemoveAll();
    // Maximum level 60 × 2 = 120 is above the peak's 100, so nothing seeds.
    EXPECT_EQ(Segment(g, 5.0f, 60.0f, {3, 3}, &noise), 0);
}

TEST_F(SegmentTest, ExcludedMaskAndAreaRange) {
    GridSpec g({40, 30});
    g.addPeak({10.0f, 15.0f}, 100.0f, 2.0f);
    g.addPeak({25.0f, 15.0f}, 100.0f, 2.0f);
    auto excluded = AppMaskPrepare(g.app());
    // The excluded mask covers x 0..12, so the peak at 10 cannot seed and only the one at 25 does.
    AppMaskBox(excluded.get(), MakeBox({0, 0}, {12, 29}));
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}, nullptr, excluded.get()), 1);
    EXPECT_EQ(RegionsOf(g.app())[0]->maxima[0].coord[0], 25);

    // A peak cut by the area's edge grows only inside the area; a maximum at the end of the
    // area's range never seeds.
    RemoveAll();
    auto area = AppMaskPrepare(g.app());
    AppMaskBox(area.get(), MakeBox({8, 0}, {25, 29}));
    // A null minSize is accepted. The area x 8..25 ends at the peak at 25, which does not seed.
    EXPECT_EQ(AppSegment(g.app(), area.get(), nullptr, nullptr, 10.0f, 20.0f, nullptr), 1);
    const AppRegion *r = RegionsOf(g.app())[0];
    EXPECT_EQ(r->maxima[0].coord[0], 10);
    // The peak at 10 grows only from x 8, so the box starts one point before it, at 7.
    EXPECT_EQ(r->box.first[0], 7);
}

// An area whose rows differ in range and in span count, with maxima between spans: every way of
// reading the rows around a row (a window of planes, the rows of each row, the spans of each
// row) gives the same regions in the same order, and no region reaches outside the area.
TEST_F(SegmentTest, IrregularArea) {
    GridSpec g({30, 20, 12});
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 30; k++)
        g.addPeak({u(rng) * 30, u(rng) * 20, u(rng) * 12}, 30.0f + 50.0f * u(rng), 1.2f);
    auto area = AppMaskPrepare(g.app());
    for (size_t r = 0; r < area->rows.size(); r++) {
        // Spans are set row by row from r. A row that no branch matches keeps what AppMaskPrepare
        // gave it.
        int a = static_cast<int>(r * 7 % 11), b = 29 - static_cast<int>(r * 5 % 9);
        if (r % 5 == 0)
            area->rows[r] = {{a, a + 6}, {a + 9, b}};
        else if (r % 3 == 1)
            area->rows[r] = {{a, a + 3}, {a + 6, a + 8}, {a + 11, b}};
        else if (r % 7 != 3)
            area->rows[r] = {{a, b}};
    }
    std::vector<std::vector<std::set<Point>>> runs;
    const struct {
        size_t window;
        int sparse;
    } ways[] = {{1, -1}, {0, -1}, {0, 1}, {1, 1}};
    for (const auto &way : ways) {
        RemoveAll();
        AppSegmentSetWindow(way.window);
        AppSegmentSetSparse(way.sparse);
        const int minSize[3] = {1, 1, 1};
        AppSegment(g.app(), area.get(), nullptr, nullptr, 10.0f, 20.0f, minSize);
        runs.emplace_back();
        for (const AppRegion *r : RegionsOf(g.app())) {
            runs.back().push_back(Members(r));
            for (const Point &p : runs.back().back())
                EXPECT_TRUE(AppMaskIsInside(area.get(), p.data()));
        }
    }
    // These settings are global, so they go back to 0 for later tests.
    AppSegmentSetWindow(0);
    AppSegmentSetSparse(0);
    EXPECT_GT(runs[1].size(), 3u);
    for (size_t k = 0; k < runs.size(); k++)
        EXPECT_EQ(runs[k], runs[1]) << k;
    EXPECT_FALSE(g.badRead);
}

// Rows are searched for seeds on several threads, a window of planes at a time, and grown one
// seed after the other: any number of threads, and reading row by row, give the same regions
// in the same order with the same maxima.
TEST_F(SegmentTest, ThreadsGiveTheSameRegions) {
    GridSpec g({160, 60, 24});
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Background noise in 0..1 stays below level 2, while peaks of 10..50 exceed it.
    for (float &v : g.values)
        v = u(rng);
    for (int k = 0; k < 25; k++)
        g.addPeak({4 + u(rng) * 152, 4 + u(rng) * 52, 4 + u(rng) * 16}, 10.0f + 40.0f * u(rng),
                  1.0f + u(rng));
    struct Run {
        std::vector<std::set<Point>> members;
        std::vector<Point> maxima;
    };
    auto run = [&](int threads, size_t window) {
        RemoveAll();
        AppSetThreads(threads);
        AppSegmentSetWindow(window);
        auto area = AppMaskPrepare(g.app());
        AppMaskBox(area.get(), MakeBox({0, 0, 0}, {159, 59, 23}));
        const int minSize[3] = {2, 2, 2};
        AppSegment(g.app(), area.get(), nullptr, nullptr, 2.0f, 4.0f, minSize);
        Run r;
        for (const AppRegion *reg : RegionsOf(g.app())) {
            r.members.push_back(Members(reg));
            for (const AppMax &m : reg->maxima)
                r.maxima.emplace_back(m.coord, m.coord + 3);
        }
        // The thread count is global too, and goes back to 0 after each run.
        AppSetThreads(0);
        AppSegmentSetWindow(0);
        return r;
    };
    const Run one = run(1, 0);
    EXPECT_GT(one.members.size(), 10u);
    for (auto [threads, window] : {std::pair{2, size_t(0)}, {3, 0}, {2, 1}}) {
        const Run r = run(threads, window);
        EXPECT_EQ(r.members, one.members) << threads << " threads, window " << window;
        EXPECT_EQ(r.maxima, one.maxima) << threads << " threads, window " << window;
    }
}

TEST_F(SegmentTest, PushPopRestoresExactly) {
    GridSpec g({40, 30});
    g.addPeak({20.0f, 12.0f}, 80.0f, 3.0f);
    g.addPeak({12.0f, 16.0f}, 100.0f, 3.0f);
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
    AppRegion *r = RegionsOf(g.app())[0];
    const std::vector<float> values = r->values;
    const auto members = r->members;
    const AppBox range = r->range;
    const size_t nMax = r->maxima.size();
    const float maximum = r->maximum;
    const float *valueArray = r->values.data();

    // Pops restore in reverse order. The first pop gives back members and range but not values;
    // the second gives back values, maxima and maximum in the same buffer.
    AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
    AppRegionPushState(r, APP_STATE_MEMBERS);
    for (float &v : r->values)
        v *= 0.25f;
    // Subsegment takes a point relative to the box.
    int peak[2] = {12 - r->box.first[0], 16 - r->box.first[1]};
    AppRegionSubsegment(r, 15.0f, peak);
    AppMaxUpdate(r);
    EXPECT_EQ(r->maxima.size(), 1u);
    EXPECT_NE(r->members, members);
    AppRegionPopState(r);
    EXPECT_EQ(r->members, members);
    EXPECT_EQ(r->range.first[0], range.first[0]);
    EXPECT_EQ(r->range.last[1], range.last[1]);
    EXPECT_NE(r->values, values);
    AppRegionPopState(r);
    EXPECT_EQ(r->values, values);
    EXPECT_EQ(r->maxima.size(), nMax);
    EXPECT_EQ(r->maximum, maximum);
    EXPECT_EQ(r->values.data(), valueArray);
    // A third pop finds nothing saved and changes nothing.
    AppRegionPopState(r); // nothing left to pop
    EXPECT_EQ(r->values, values);
}

TEST_F(SegmentTest, SubsegmentKeepsTheConnectedPartAboveTheLevel) {
    GridSpec g({40, 30});
    g.addPeak({20.0f, 12.0f}, 80.0f, 3.0f);
    g.addPeak({12.0f, 16.0f}, 100.0f, 3.0f);
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
    AppRegion *r = RegionsOf(g.app())[0];
    int rel[2] = {12 - r->box.first[0], 16 - r->box.first[1]};
    // Above 70, only the top of the 100 peak stays connected to (12, 16), so the 80 peak at (20,
    // 12) drops out.
    AppRegionSubsegment(r, 70.0f, rel);
    std::set<Point> expected = Component(g, {12, 16}, 70.0f);
    EXPECT_EQ(Members(r), expected);
    int other[2] = {20, 12};
    EXPECT_EQ(AppRegionIsInside(r, other), 0);
    int lo = INT32_MAX, hi = INT32_MIN;
    for (const Point &p : expected) {
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
    }
    EXPECT_EQ(r->range.first[0], lo - r->box.first[0]);
    EXPECT_EQ(r->range.last[0], hi - r->box.first[0]);

    // Starting below the level, or outside the box, leaves no members and an empty range.
    int outside[2] = {-3, 100};
    AppRegionSubsegment(r, 50.0f, outside);
    EXPECT_TRUE(Members(r).empty());
    EXPECT_GT(r->range.first[0], r->range.last[0]);
}

TEST_F(SegmentTest, CopiesAndRegionList) {
    GridSpec g({40, 30}), h({20, 20});
    g.addPeak({10.0f, 10.0f}, 100.0f, 2.0f);
    g.addPeak({28.0f, 20.0f}, 100.0f, 2.0f);
    h.addPeak({10.0f, 10.0f}, 100.0f, 2.0f);
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 2);
    ASSERT_EQ(Segment(h, 10.0f, 20.0f, {3, 3}), 1);
    EXPECT_EQ(ListSize(RegListGet()), 3);
    EXPECT_EQ(RegionsOf(g.app()).size(), 2u);

    AppRegion *r = RegionsOf(g.app())[0];
    // The copy is not added to the list. It has no spectrum, no noise and no maxima, and both
    // levels take the noise ceiling.
    auto copy = AppRegionNew(r);
    EXPECT_EQ(ListSize(RegListGet()), 3);
    EXPECT_EQ(copy->spec, nullptr);
    EXPECT_EQ(copy->noise, nullptr);
    EXPECT_TRUE(copy->maxima.empty());
    EXPECT_EQ(copy->values, r->values);
    EXPECT_EQ(copy->members, r->members);
    EXPECT_EQ(copy->level, r->noiseCeiling);
    EXPECT_EQ(copy->maxLevel, r->noiseCeiling);
    // Values are held apart: writing to the copy leaves the original unchanged.
    copy->values[0] = 1e6f;
    EXPECT_NE(r->values[0], 1e6f);
    // Without an estimate the copy's maxima need the noise ceiling.
    AppMaxUpdate(copy.get());
    EXPECT_EQ(copy->maxima.size(), 1u);
    EXPECT_EQ(copy->maxima[0].noise, copy->noiseCeiling);
    std::vector<float> pointNoise = RegionGetNoise(copy.get());
    EXPECT_TRUE(std::all_of(pointNoise.begin(), pointNoise.end(),
                            [&](float v) { return v == copy->noiseCeiling; }));
    int count = 0;
    AppMaxApply(
        copy.get(), [](AppMax *, void *data) { ++*static_cast<int *>(data); }, &count);
    EXPECT_EQ(count, 1);
    // The copy is handed over to be destroyed, as it was never in the list.
    AppRegionDestroy(std::move(copy));

    // Removing from inside the walk.
    AppRegionApply(
        g.app(), [](AppRegion *reg, void *) { AppRegionRemove(reg); }, nullptr);
    EXPECT_EQ(ListSize(RegListGet()), 1);
    EXPECT_EQ(RegionsOf(h.app()).size(), 1u);
}

TEST_F(SegmentTest, MaxUpdateNeedsThreePointsPerDimension) {
    AppRegion r;
    r.dim = 2;
    // Box 5 by 2: dimension 1 has fewer than three points, so no maxima are found and the maximum
    // stays -FLT_MAX.
    r.box = MakeBox({0, 0}, {4, 1});
    r.count = 10;
    r.values.assign(10, 1.0f);
    r.values[2] = 9.0f;
    r.members.assign(10, 1);
    AppMaxUpdate(&r);
    EXPECT_TRUE(r.maxima.empty());
    EXPECT_EQ(r.maximum, -FLT_MAX);
    // Arrays that do not fit the box are left alone.
    r.box = MakeBox({0, 0}, {4, 4});
    AppMaxUpdate(&r);
    EXPECT_TRUE(r.maxima.empty());
}

TEST_F(SegmentTest, IntegerSpectrum) {
    GridSpec g({30, 30}, 0);
    g.addPeak({15.0f, 15.0f}, 100.0f, 2.0f);
    for (float &v : g.values)
        v = std::round(v);
    ASSERT_EQ(Segment(g, 10.0f, 20.0f, {3, 3}), 1);
    const AppRegion *r = RegionsOf(g.app())[0];
    EXPECT_EQ(r->valueType, 0);
    ExpectConsistent(g, r, 10.0f);
    // For an integer spectrum the float view is the region's own values buffer.
    EXPECT_EQ(ConvGetRegionFloat(r), r->values.data());
}

TEST_F(SegmentTest, DegenerateInput) {
    struct Case {
        std::vector<int> sizes;
        float level, maxLevel;
    };
    // Grids of one point, single rows or columns, and grids too thin for a neighbourhood. The last
    // case uses level -0 with maximum level -1. Each may make at most one region, and no later
    // call may read outside the spectrum.
    for (const Case &c : {Case{{1}, 1.0f, 1.0f},
                          {{5}, 0.0f, 0.0f},
                          {{1, 1}, 1.0f, 1.0f},
                          {{7, 1}, 0.0f, 0.0f},
                          {{1, 7}, 0.0f, 0.0f},
                          {{3, 3}, 0.0f, 0.0f},
                          {{2, 9}, 0.0f, 0.0f},
                          {{4, 3, 3}, 0.0f, 0.0f},
                          {{6, 6}, -0.0f, -1.0f}}) {
        RemoveAll();
        std::unique_ptr<GridSpec> g;
        if (c.sizes.size() == 1)
            g = std::make_unique<GridSpec>(std::initializer_list<int>{c.sizes[0]});
        else if (c.sizes.size() == 2)
            g = std::make_unique<GridSpec>(std::initializer_list<int>{c.sizes[0], c.sizes[1]});
        else
            g = std::make_unique<GridSpec>(
                std::initializer_list<int>{c.sizes[0], c.sizes[1], c.sizes[2]});
        int made = Segment(*g, c.level, c.maxLevel, std::vector<int>(c.sizes.size(), 0));
        EXPECT_LE(made, 1);
        for (AppRegion *r : RegionsOf(g->app())) {
            AppMaxUpdate(r);
            // (1, 1, 1) relative to the box, which may be outside a thin region.
            int centre[APP_MAX_DIM] = {1, 1, 1};
            AppRegionSubsegment(r, c.level, centre);
            RegionGetNoise(r);
        }
        EXPECT_FALSE(g->badRead);
    }
    // No spectrum, no area, an empty area: nothing.
    GridSpec g({10, 10});
    g.addPeak({5.0f, 5.0f}, 100.0f, 1.0f);
    auto empty = AppMaskPrepare(g.app());
    // A null spectrum, a null area or an empty area each make no region.
    EXPECT_EQ(AppSegment(nullptr, empty.get(), nullptr, nullptr, 1.0f, 1.0f, nullptr), 0);
    EXPECT_EQ(AppSegment(g.app(), nullptr, nullptr, nullptr, 1.0f, 1.0f, nullptr), 0);
    EXPECT_EQ(AppSegment(g.app(), empty.get(), nullptr, nullptr, 1.0f, 1.0f, nullptr), 0);
}

} // namespace
