// The peak-picking commands on small synthetic spectra: which records they work on, the records
// they make, progress in the status line, interruption, and refusals.
#include "app/ExPick.h"

#include "engine/Peak.h"
#include "engine/Segment.h"
#include "tests/app/CmdFixture.h"
#include "tests/engine/FloodFill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace {

class ExPickTest : public CmdFixture {
  protected:
    // Well separated peaks away from border and diagonal, with noise of 10.
    static SynthSpec peaks(int size = 64) {
        SynthSpec s = square(size);
        s.noise = 10.0f;
        s.seed = 5;
        const float pos[][2] = {{12, 40}, {40, 12}, {20, 52}, {52, 22}, {44, 30}};
        for (const auto &p : pos) {
            SynthPeak k;
            k.pos[0] = p[0];
            k.pos[1] = p[1];
            k.width[0] = k.width[1] = 3.0f;
            k.amp = 2000.0f;
            k.gauss = 0.5f;
            s.peaks.push_back(k);
        }
        return s;
    }

    static int engineRegions(const DhSpec *spec) {
        int n = 0;
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
            n += r->spec == DhSpecGetApp(spec);
        return n;
    }

    static int enginePeaks(const DhSpec *spec) {
        int n = 0;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            n += p->owner == DhSpecGetApp(spec);
        return n;
    }

    // The regions one pass of segmentation without a noise estimate must find over the whole 2D
    // spectrum: the connected parts at or above level that hold a local maximum of at least
    // maxLevel off the spectrum's faces and span minSize points along both dimensions.
    static int connectedRegions(const DhSpec *spec, float level, float maxLevel, int minSize) {
        const AppSpec *app = DhSpecGetApp(spec);
        int n = 0, size[APP_MAX_DIM];
        AppGetSpectrumInfo(app, &n, size);
        AppBox all;
        all.last[0] = size[0] - 1;
        all.last[1] = size[1] - 1;
        std::vector<float> v(AppBoxSize(2, all));
        if (n != 2 || AppReadSpectrum(app, all, v.data()) != 0)
            return -1;
        auto at = [&](int x, int y) { return v[static_cast<size_t>(x + size[0] * y)]; };
        auto pass = [&](const std::vector<int> &p) {
            return p[0] >= 0 && p[1] >= 0 && p[0] < size[0] && p[1] < size[1] &&
                   at(p[0], p[1]) >= level;
        };
        std::set<std::vector<int>> seen;
        int regions = 0;
        for (int y = 1; y < size[1] - 1; y++)
            for (int x = 1; x < size[0] - 1; x++) {
                bool seed = at(x, y) >= maxLevel && !seen.count({x, y});
                for (int dy = -1; dy <= 1 && seed; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        seed = seed && at(x + dx, y + dy) <= at(x, y);
                if (!seed)
                    continue;
                int lo[2] = {x, y}, hi[2] = {x, y};
                for (const std::vector<int> &p : FloodFill({{x, y}}, pass)) {
                    seen.insert(p);
                    for (int i = 0; i < 2; i++) {
                        lo[i] = std::min(lo[i], p[i]);
                        hi[i] = std::max(hi[i], p[i]);
                    }
                }
                regions += hi[0] - lo[0] + 1 >= minSize && hi[1] - lo[1] + 1 >= minSize;
            }
        return regions;
    }

    std::vector<std::string> statusLines() const {
        std::vector<std::string> out;
        for (size_t at = err.find("STATUS: "); at != std::string::npos;
             at = err.find("STATUS: ", at + 1))
            out.push_back(err.substr(at + 8, err.find('\n', at) - at - 8));
        return out;
    }
};

TEST_F(ExPickTest, PipelineFindsThePeaksAndMakesRecords) {
    DhSpec *spec = open(peaks(), "a");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(exec("Noise"), 0) << err;
    ASSERT_EQ(recordsOfKind(DH_NOISE).size(), 1u);
    ASSERT_EQ(exec("Noise"), 0);
    EXPECT_EQ(recordsOfKind(DH_NOISE).size(), 1u);

    ASSERT_EQ(exec("Segment"), 0) << err;
    std::vector<DhSpec *> regions = recordsOfKind(DH_REGION);
    EXPECT_EQ(static_cast<int>(regions.size()), engineRegions(spec));
    EXPECT_GE(regions.size(), 5u);
    for (DhSpec *r : regions)
        EXPECT_EQ(DhRegGetSpec(r), spec);

    ASSERT_EQ(exec("Identify"), 0) << err;
    EXPECT_EQ(peakRecords(spec), 5);
    EXPECT_EQ(enginePeaks(spec), 5);
    // New peaks are selected but not shown as visible.
    PropRef visible = PropGetRef("visible", 0), selected = PropGetRef("selected", 0);
    for (DhPeak *p = ListFirst(spec->peaks.get()); p; p = ListNext(spec->peaks.get(), p)) {
        EXPECT_FALSE(DhPeakGetProp(visible, p));
        EXPECT_TRUE(DhPeakGetProp(selected, p));
    }
    // Every true peak has one found within a point.
    for (const SynthPeak &t : peaks().peaks) {
        bool hit = false;
        for (DhPeak *p = ListFirst(spec->peaks.get()); p; p = ListNext(spec->peaks.get(), p))
            hit |= std::hypot(p->app->position[0] - t.pos[0], p->app->position[1] - t.pos[1]) < 1;
        EXPECT_TRUE(hit) << t.pos[0] << " " << t.pos[1];
    }

    // The regions are left as they were for the display and later runs.
    std::vector<float> before(regions[0]->region->values);
    ASSERT_EQ(exec("Identify"), 0);
    EXPECT_EQ(regions[0]->region->values, before);

    EXPECT_EQ(exec("ClusterShape 0 50 0.02 0.2"), 0) << err;
    EXPECT_EQ(statusLines().back().rfind("clusters: ", 0), 0u) << err;
    // Clean, separate peaks (found twice by the two runs): nothing for deconvolution to add.
    const int identified = enginePeaks(spec);
    EXPECT_EQ(identified, 10);
    EXPECT_EQ(exec("Deconv"), 0) << err;
    EXPECT_EQ(enginePeaks(spec), identified);
    EXPECT_EQ(exec("Symmetrize 0 1 0.5"), 0) << err;
    EXPECT_EQ(peakRecords(spec), enginePeaks(spec));
}

// A 3D spectrum through the whole pipeline into a peak list: every true peak is found once, and
// the file gives its three shifts from the last dimension to the first.
TEST_F(ExPickTest, ThreeDimensionalPeaksReachThePeakList) {
    SynthSpec s;
    s.dim = 3;
    const int sizes[3] = {32, 32, 24};
    for (int i = 0; i < 3; i++) {
        s.sizes[i] = sizes[i];
        s.smx[i] = 8;
        s.shift0[i] = 10.0f;
        s.sweep[i] = static_cast<float>(sizes[i]); // 1 ppm per point
    }
    s.noise = 10.0f;
    s.seed = 9;
    // Off the plane where dimensions 0 and 1 meet in ppm, which Segment leaves out.
    const float pos[][3] = {
        {8.3f, 20.2f, 12.6f}, {22.4f, 9.6f, 6.3f}, {12.0f, 24.5f, 17.2f}, {25.5f, 15.0f, 10.0f}};
    for (const auto &p : pos) {
        SynthPeak k;
        for (int i = 0; i < 3; i++) {
            k.pos[i] = p[i];
            k.width[i] = 2.5f;
        }
        k.amp = 2000.0f;
        k.gauss = 0.5f;
        s.peaks.push_back(k);
    }
    DhSpec *spec = open(s, "a");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(DhSpecGetApp(spec)->dim, 3);
    ASSERT_EQ(exec("Noise"), 0) << err;
    ASSERT_EQ(exec("Segment"), 0) << err;
    ASSERT_EQ(exec("Identify"), 0) << err;
    selectOnly({spec});
    const std::string path = dir.file("a.peaks");
    ASSERT_EQ(exec("WritePeak " + path), 0) << err;

    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "# Number of dimensions 3 ");
    std::getline(in, line);
    EXPECT_EQ(line, "#FORMAT vesk3D_QU ");
    std::vector<std::array<float, 3>> shifts; // dimensions 2, 1, 0
    while (std::getline(in, line) && line != "#CORRELATIONS ") {
        std::istringstream fields(line);
        int number = 0;
        std::array<float, 3> p{};
        ASSERT_TRUE(fields >> number >> p[0] >> p[1] >> p[2]) << line;
        EXPECT_EQ(number, static_cast<int>(shifts.size()) + 1);
        shifts.push_back(p);
    }
    EXPECT_EQ(line, "#CORRELATIONS ");
    ASSERT_EQ(shifts.size(), std::size(pos));
    for (const auto &p : pos) {
        int hits = 0;
        for (const auto &q : shifts)
            hits += std::fabs(q[0] - (10.0f - p[2])) < 0.5f &&
                    std::fabs(q[1] - (10.0f - p[1])) < 0.5f &&
                    std::fabs(q[2] - (10.0f - p[0])) < 0.5f;
        EXPECT_EQ(hits, 1) << p[0] << " " << p[1] << " " << p[2];
    }
}

TEST_F(ExPickTest, SegmentTwiceMakesASecondSetOfRegions) {
    DhSpec *spec = open(peaks(), "a");
    ASSERT_EQ(exec("Noise"), 0);
    ASSERT_EQ(exec("Segment"), 0);
    size_t first = recordsOfKind(DH_REGION).size();
    ASSERT_GT(first, 0u);
    ASSERT_EQ(exec("Segment"), 0);
    std::vector<DhSpec *> regions = recordsOfKind(DH_REGION);
    EXPECT_EQ(regions.size(), 2 * first);
    EXPECT_EQ(engineRegions(spec), static_cast<int>(2 * first));
    // Each engine region has exactly one record.
    std::vector<const AppRegion *> wrapped;
    for (DhSpec *r : regions)
        wrapped.push_back(DhRegGetApp(r));
    std::sort(wrapped.begin(), wrapped.end());
    EXPECT_EQ(std::adjacent_find(wrapped.begin(), wrapped.end()), wrapped.end());
}

TEST_F(ExPickTest, SegmentLevelsWithoutNoiseAreAbsoluteAndBorderPassesCutOff) {
    // A strong peak on the border and one inside.
    SynthSpec s = square(64);
    s.noise = 10.0f;
    SynthPeak inside, edge;
    inside.pos[0] = 30, inside.pos[1] = 20;
    edge.pos[0] = 0.5f, edge.pos[1] = 45;
    inside.width[0] = inside.width[1] = edge.width[0] = edge.width[1] = 3.0f;
    inside.amp = edge.amp = 3000.0f;
    s.peaks = {inside, edge};
    DhSpec *spec = open(s, "a");
    ASSERT_NE(spec, nullptr);
    struct Case {
        const char *args;
        int regions;
    };
    const Case cases[] = {
        // Without a noise spectrum the levels are intensities: 1 and 1.5 take bits of the noise
        // floor of 10, far above it only the peaks.
        {"1 1.5 0 0 0 3 3", connectedRegions(spec, 1.0f, 1.5f, 3)},
        {"100 150 0 0 0 3 3", 2},
        // The border peak is cut off until the level passes it: 100 x 1.4^k > 3000.
        {"100 150 0 0 1 3 3", 1},
        // Levels above every peak.
        {"5000 6000 0 0 0 3 3", 0},
    };
    EXPECT_GT(cases[0].regions, 2);
    for (const Case &c : cases) {
        for (DhSpec *r : recordsOfKind(DH_REGION))
            DhSpecDestroy(r);
        selectOnly({spec});
        ASSERT_EQ(exec(std::string("Segment ") + c.args), 0) << err;
        EXPECT_EQ(engineRegions(spec), c.regions) << c.args;
    }
    // A level of 0 never rises above the signal.
    EXPECT_EQ(exec("Segment 0"), 2);
    EXPECT_NE(err.find("ERROR (Segment): invalid command argument\n"), std::string::npos) << err;
}

// A region cut off the border in a later pass keeps the level asked for, so elimination judges
// its peaks as any other's; only its members and its lowest threshold follow the higher level.
TEST_F(ExPickTest, RegionsOfLaterPassesKeepTheLevelAskedFor) {
    SynthSpec s = square(64);
    s.noise = 10.0f;
    SynthPeak near, inside;
    // A Lorentzian 7 points from the border: 3000 / (1 + (14 / 3)^2) = 131 at the border, above
    // 100 and below 140.
    near.pos[0] = 7.0f, near.pos[1] = 30.0f;
    inside.pos[0] = 40.0f, inside.pos[1] = 20.0f;
    near.width[0] = near.width[1] = inside.width[0] = inside.width[1] = 3.0f;
    near.gauss = inside.gauss = 0.0f;
    near.amp = inside.amp = 3000.0f;
    s.peaks = {near, inside};
    DhSpec *spec = open(s, "a");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(exec("Segment 100 150 0 0 1 3 3"), 0) << err;
    ASSERT_EQ(engineRegions(spec), 2);
    bool raised = false;
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r)) {
        EXPECT_EQ(r->level, 100.0f);
        raised = raised || r->lowThreshold > 100.0f;
    }
    EXPECT_TRUE(raised);
}

TEST_F(ExPickTest, IdentifyShowsItsPositionAmongTheSelectedRecords) {
    DhSpec *spec = open(peaks(), "a");
    ASSERT_EQ(exec("Noise"), 0);
    ASSERT_EQ(exec("Segment"), 0);
    std::vector<DhSpec *> regions = recordsOfKind(DH_REGION);
    ASSERT_GE(regions.size(), 2u);
    std::sort(regions.begin(), regions.end(), [](const DhSpec *a, const DhSpec *b) {
        return DhRegGetApp(a)->maximum > DhRegGetApp(b)->maximum;
    });
    DhSpec *other = open(peaks(), "b");
    // Spectrum (position 1), its strongest region (2) and a spectrum after the regions (3).
    selectOnly({spec, regions[0], other});
    ASSERT_EQ(exec("Identify"), 0) << err;
    // The progress, then what the command did.
    EXPECT_EQ(statusLines(),
              (std::vector<std::string>{"Identify:     2 /     3",
                                        std::to_string(peakRecords(spec)) + " peaks"}))
        << err;
    // One peak for every true peak in the region.
    int inside = 0;
    for (const SynthPeak &t : peaks().peaks) {
        const int p[2] = {static_cast<int>(std::lround(t.pos[0])),
                          static_cast<int>(std::lround(t.pos[1]))};
        inside += AppRegionIsInside(DhRegGetApp(regions[0]), p);
    }
    EXPECT_GE(inside, 1);
    EXPECT_EQ(peakRecords(spec), inside);
    EXPECT_EQ(peakRecords(other), 0);

    int before = peakRecords(spec);
    selectOnly({spec, regions[1], regions[0]});
    ASSERT_EQ(exec("Deconv"), 0) << err;
    EXPECT_EQ(statusLines(), (std::vector<std::string>{
                                 "Deconvol:     2 /     3", "Deconvol:     3 /     3",
                                 std::to_string(peakRecords(spec) - before) + " peaks added"}))
        << err;
}

int alwaysInterrupted() { return 1; }

TEST_F(ExPickTest, InterruptionStopsBetweenRegions) {
    DhSpec *spec = open(peaks(), "a");
    ASSERT_EQ(exec("Noise"), 0);
    ASSERT_EQ(exec("Segment"), 0);
    BreakSetCheck(alwaysInterrupted);
    EXPECT_EQ(exec("Identify"), 0);
    EXPECT_EQ(enginePeaks(spec), 0);
    EXPECT_EQ(statusLines(), std::vector<std::string>{"0 peaks"}) << err;
    BreakSetCheck(nullptr);
    EXPECT_EQ(exec("Identify"), 0);
    EXPECT_EQ(enginePeaks(spec), 5);
}

TEST_F(ExPickTest, PeaksOfAnUnselectedSpectrumGetRecordsLater) {
    DhSpec *spec = open(peaks(), "a");
    ASSERT_EQ(exec("Noise"), 0);
    ASSERT_EQ(exec("Segment"), 0);
    std::vector<DhSpec *> regions = recordsOfKind(DH_REGION);
    selectOnly(regions);
    ASSERT_EQ(exec("Identify"), 0);
    EXPECT_EQ(enginePeaks(spec), 5);
    EXPECT_EQ(peakRecords(spec), 0);
    // The next run with the spectrum selected wraps them, once.
    selectOnly({spec, regions[0]});
    ASSERT_EQ(exec("Deconv"), 0);
    EXPECT_EQ(peakRecords(spec), enginePeaks(spec));
    EXPECT_EQ(peakRecords(spec), 5);
}

TEST_F(ExPickTest, SymmetrizeWithEqualDomainsChangesNothing) {
    DhSpec *spec = open(peaks(), "a");
    ASSERT_EQ(exec("Noise"), 0);
    ASSERT_EQ(exec("Segment"), 0);
    ASSERT_EQ(exec("Identify"), 0);
    struct State {
        float quality;
        AppPeak *partner;
        bool operator==(const State &) const = default;
    };
    auto state = [&] {
        std::vector<State> out;
        for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
            out.push_back({p->quality, p->partner});
        return out;
    };
    const std::vector<State> before = state();
    ASSERT_EQ(before.size(), 5u);
    for (const char *args : {"0 0 0.5", "1 1 0.5", "0 7 0.5", "-1 1 0.5"}) {
        EXPECT_EQ(exec(std::string("Symmetrize ") + args), 0) << err;
        EXPECT_TRUE(state() == before) << args;
    }
    // Different domains do find the mirror partners of the pairs placed across the diagonal.
    EXPECT_EQ(exec("Symmetrize 0 1 0.5"), 0);
    int partners = 0;
    for (const State &s : state())
        partners += s.partner != nullptr;
    EXPECT_GT(partners, 0);
    (void)spec;
}

TEST_F(ExPickTest, CommandsRefuseAnEmptySelection) {
    struct Case {
        const char *line;
        const char *message;
    };
    const Case cases[] = {
        {"Noise", "ERROR (Noise): at least 1 spectrum must be selected\n"},
        {"Segment", "ERROR (Segment): at least 1 spectrum must be selected\n"},
        {"Identify", "ERROR (Identify): at least 1 region must be selected\n"},
        {"Deconv", "ERROR (Deconv): at least 1 region must be selected\n"},
        {"ClusterShape", "ERROR (ClusterShape): at least 1 spectrum must be selected\n"},
        {"Symmetrize", "ERROR (Symmetrize): at least 1 spectrum must be selected\n"},
    };
    // Nothing at all, then a spectrum that is not selected.
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            open(peaks(), "a");
            selectOnly({});
        }
        for (const Case &c : cases) {
            EXPECT_EQ(exec(c.line), 2) << c.line;
            EXPECT_EQ(err, c.message);
        }
        EXPECT_EQ(DhGetSpecNo(), round);
    }
    // A spectrum alone is no region.
    selectOnly({DhSpecFirst()});
    EXPECT_EQ(exec("Identify"), 2);
}

} // namespace
