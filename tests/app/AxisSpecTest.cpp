// ppm axes drawn with the spectra, in plots of every file device, and AxisSpec switching them.
#include "CmdFixture.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"
#include "tests/sg/Consumers.h"
#include "tests/sg/Ghostscript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(GraphAxisTicks, RoundStepsOfOneTwoFiveWithAtMostTenTicks) {
    struct Case {
        double a, b;
        std::vector<double> ticks;
        int decimals;
    };
    const Case cases[] = {
        // Ten ticks of 1 fit; the edge just above 0 leaves 0 out.
        {10.0098, 0.0098, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
        // Either order; eleven ticks of 1 would be too many.
        {-0.2, 10.2, {0, 2, 4, 6, 8, 10}, 1},
        {9.3, 120.5, {20, 40, 60, 80, 100, 120}, 1},
        {0.0, 0.95, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 1},
        {0.0131, 0.0, {0, 0.002, 0.004, 0.006, 0.008, 0.01, 0.012}, 3},
        {-1.6, 2.6, {-1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2, 2.5}, 1},
        // Ticks on both edges count: eleven of 0.2 are too many.
        {2.0, 4.0, {2, 2.5, 3, 3.5, 4}, 1},
    };
    for (const Case &c : cases) {
        int decimals = -1;
        std::vector<double> ticks = GraphAxisTicks(c.a, c.b, &decimals);
        std::string what = std::to_string(c.a) + " .. " + std::to_string(c.b);
        EXPECT_EQ(decimals, c.decimals) << what;
        ASSERT_EQ(ticks.size(), c.ticks.size()) << what;
        for (size_t i = 0; i < ticks.size(); i++)
            EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9) << what;
    }
    // No range, no ticks.
    int decimals = 0;
    EXPECT_TRUE(GraphAxisTicks(5.0, 5.0, &decimals).empty());
    EXPECT_TRUE(GraphAxisTicks(NAN, 5.0, &decimals).empty());
    EXPECT_TRUE(GraphAxisTicks(0.0, INFINITY, &decimals).empty());
}

class AxisSpecTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        SgReset();
        ParReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        SgSetViewport(0, 0, 400, 300);
        // The view of the program, which places texts in space.
        GraphDrawInit();
    }
    void TearDown() override {
        CmdFixture::TearDown();
        ParReset();
        SgReset();
    }

    // 64 x 64 points from 9.0625 to 1.0625 ppm (8 ppm, point 0 at 9 ppm), one peak, contours.
    void open2D(const char *style = "contour") {
        SynthSpec s = square(64);
        s.shift0[0] = s.shift0[1] = 9.0f;
        s.sweep[0] = s.sweep[1] = 8.0f;
        s.peaks.push_back({{20, 40}, {3, 3}, 1000, 0});
        ASSERT_NE(open(s, "flat"), nullptr);
        ASSERT_EQ(exec(std::string("StyleSpec ") + style), 0) << err;
        ASSERT_EQ(exec("Level 0.1"), 0) << err;
    }

    std::string plot(const std::string &cmd, const std::string &name) {
        fs::path file = dir.file(name);
        EXPECT_EQ(exec(cmd + " " + file.string()), 0) << err;
        return consumers::slurp(file);
    }
};

// The EPS plot holds the tick labels and titles as texts; AxisSpec off removes them all, on
// brings them back.
TEST_F(AxisSpecTest, EpsHoldsTheTickLabelsAndTitlesUntilSwitchedOff) {
    open2D();
    const std::vector<std::string> labels = {"(2.0) sh", "(3.0) sh", "(4.0) sh", "(5.0) sh",
                                             "(6.0) sh", "(7.0) sh", "(8.0) sh", "(9.0) sh"};
    std::string eps = plot("PlotPs", "on.eps");
    EXPECT_TRUE(GhostscriptRenders(dir.file("on.eps")));
    for (const std::string &l : labels)
        EXPECT_NE(eps.find(l), std::string::npos) << l;
    // 1.0 and 10.0 lie beyond the edges; each label stands once per axis.
    EXPECT_EQ(eps.find("(1.0) sh"), std::string::npos);
    EXPECT_EQ(eps.find("(10.0) sh"), std::string::npos);
    EXPECT_NE(eps.find("(X \\(ppm\\)) sh"), std::string::npos);
    EXPECT_NE(eps.find("(Y \\(ppm\\)) sh"), std::string::npos);

    ASSERT_EQ(exec("AxisSpec off"), 0) << err;
    std::string off = plot("PlotPs", "off.eps");
    EXPECT_EQ(off.find("ppm"), std::string::npos);
    for (const std::string &l : labels)
        EXPECT_EQ(off.find(l), std::string::npos) << l;

    ASSERT_EQ(exec("AxisSpec on"), 0) << err;
    EXPECT_EQ(plot("PlotPs", "again.eps"), eps);
}

// Only the selected spectra switch; a noise spectrum has no axes of its own.
TEST_F(AxisSpecTest, SwitchesTheSelectedSpectraOnly) {
    open2D();
    DhSpec *first = DhSpecFirst();
    open2D();
    DhSpec *second = DhSpecNext(first);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(DhSpecGetAxes(first));
    EXPECT_TRUE(DhSpecGetAxes(second));
    selectOnly({second});
    ASSERT_EQ(exec("AxisSpec off"), 0) << err;
    EXPECT_TRUE(DhSpecGetAxes(first));
    EXPECT_FALSE(DhSpecGetAxes(second));

    DhSpec *noise = DhSpecNewNoise(first);
    ASSERT_NE(noise, nullptr);
    EXPECT_FALSE(DhSpecGetAxes(noise));
    selectOnly({noise});
    ASSERT_EQ(exec("AxisSpec on"), 0) << err;
    EXPECT_FALSE(DhSpecGetAxes(noise));
    EXPECT_EQ(DhSpecGetFrameSpec(noise), first);
}

// Every file device gets the axes through the scene: the title of dimension 0 is in each file,
// as each device writes its texts.
TEST_F(AxisSpecTest, EveryFileDeviceGetsTheAxes) {
    struct Case {
        const char *cmd, *file, *title;
    };
    const Case cases[] = {
        {"PlotPs", "a.eps", "(X \\(ppm\\))"},       {"PlotCps", "a.ps", "(X \\(ppm\\))"},
        {"PlotPov", "a.pov", "\"X (ppm)\""},        {"PlotVrml", "a.wrl", "\"X (ppm)\""},
        {"PlotFm3", "a3.fm", "<String `X (ppm)'>"}, {"PlotFm4", "a4.fm", "<String `X (ppm)'>"},
    };
    for (const char *style : {"contour", "grid"}) {
        ASSERT_EQ(exec("RemoveSpec"), 0) << err;
        open2D(style);
        for (const Case &c : cases) {
            std::string text = plot(c.cmd, c.file);
            EXPECT_NE(text.find(c.title), std::string::npos) << style << " " << c.cmd;
        }
    }
}

// A spectrum in space has its axes along three edges of its box, each with its title.
TEST_F(AxisSpecTest, VolumesHaveThreeAxes) {
    ASSERT_NE(open(cube(), "cube"), nullptr);
    ASSERT_EQ(exec("StyleSpec surface"), 0) << err;
    ASSERT_EQ(exec("Level 0.3"), 0) << err;
    std::string eps = plot("PlotPs", "cube.eps");
    EXPECT_TRUE(GhostscriptRenders(dir.file("cube.eps")));
    for (const char *title : {"(X \\(ppm\\)) sh", "(Y \\(ppm\\)) sh", "(Z \\(ppm\\)) sh"})
        EXPECT_NE(eps.find(title), std::string::npos) << title;
    // 16 ppm over the box, at most 6 ticks in space: steps of 5 ppm from -5 to 10.
    for (const char *label : {"(-5.0) sh", "(0.0) sh", "(5.0) sh", "(10.0) sh"})
        EXPECT_NE(eps.find(label), std::string::npos) << label;
    EXPECT_EQ(eps.find("(2.0) sh"), std::string::npos);
}

} // namespace
