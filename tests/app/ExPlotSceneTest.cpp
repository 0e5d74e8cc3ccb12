// The scene file plots of whole example scenes, read back by the programs that consume them.
#include "CmdFixture.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"
#include "tests/sg/Consumers.h"
#include "tests/sg/MifReader.h"

#include <gtest/gtest.h>

#include "tests/sg/GlxWindow.h"

#include <array>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The contours of the 2D example in a picture: blue pixels on a grey background, one peak in
// each of two opposite quadrants. pixel(x, y) gives the RGB bytes, y counted from the top.
template <class Pixel> void expectContours(int w, int h, Pixel pixel) {
    int contour = 0, other = 0;
    std::array<int, 4> quadrant = {};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char *px = pixel(x, y);
            if (px[0] == px[1] && px[1] == px[2])
                continue; // background
            if (px[2] > px[0] + 40 && px[2] > px[1] + 40) {
                contour++;
                quadrant[(x < w / 2 ? 0 : 1) + (y < h / 2 ? 0 : 2)]++;
            } else {
                other++;
            }
        }
    EXPECT_GT(contour, 150);
    EXPECT_EQ(other, 0);
    bool diagonal = quadrant[0] > 50 && quadrant[3] > 50 && quadrant[1] == 0 && quadrant[2] == 0;
    bool antiDiagonal =
        quadrant[1] > 50 && quadrant[2] > 50 && quadrant[0] == 0 && quadrant[3] == 0;
    EXPECT_TRUE(diagonal || antiDiagonal)
        << quadrant[0] << " " << quadrant[1] << " " << quadrant[2] << " " << quadrant[3];
}

class ExPlotSceneTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        SgReset();
        ParReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        SgSetViewport(0, 0, 400, 300);
    }
    void TearDown() override {
        CmdFixture::TearDown();
        ParReset();
        SgReset();
    }

    // The 2D example: a 64 x 64 spectrum with one peak near each of two opposite corners,
    // drawn as contours.
    void open2D() {
        SynthSpec s = square(64);
        s.peaks.push_back({{16, 48}, {3, 3}, 1000, 0});
        s.peaks.push_back({{48, 16}, {3, 3}, 1000, 0});
        ASSERT_NE(open(s, "two"), nullptr);
        ASSERT_EQ(exec("StyleSpec contour"), 0) << err;
        ASSERT_EQ(exec("Level 0.1"), 0) << err;
        // The pictures hold the contours alone.
        ASSERT_EQ(exec("AxisSpec off"), 0) << err;
    }

    // The 3D example: a 16 x 16 x 16 spectrum with one peak, drawn as an iso-surface.
    void open3D() {
        ASSERT_NE(open(cube(), "cube"), nullptr);
        ASSERT_EQ(exec("StyleSpec surface"), 0) << err;
        ASSERT_EQ(exec("Level 0.3"), 0) << err;
        ASSERT_EQ(exec("AxisSpec off"), 0) << err;
    }
};

TEST_F(ExPlotSceneTest, PovrayRendersTheContours) {
    if (!consumers::have("povray") || !fs::exists("/usr/share/povray-3.7/include/cyrvetic.ttf"))
        GTEST_SKIP() << "skipped: povray 3.7 is not installed (package povray)";
    open2D();
    fs::path pov = dir.file("scene.pov");
    ASSERT_EQ(exec("PlotPov " + pov.string()), 0) << err;
    EXPECT_STREQ(SgGetDeviceName(), "NO");
    fs::path work = pov.parent_path();
    consumers::Result r = consumers::renderPov(work, "scene.pov", "scene.ppm", 800, 600);
    ASSERT_EQ(r.status, 0) << r.err;
    consumers::Image img = consumers::readPpm(work / "scene.ppm");
    ASSERT_EQ(img.width, 800);

    expectContours(img.width, img.height, [&img](int x, int y) { return img.at(x, y); });
}

} // namespace

// Both VRML readers take the 2D contours and the 3D iso-surface without a complaint.
TEST_F(ExPlotSceneTest, VrmlReadersTakeTheExamples) {
    bool x3d = consumers::have("tovrmlx3d"), iv = consumers::have("ivinfo");
    if (!x3d && !iv)
        GTEST_SKIP() << "skipped: neither tovrmlx3d (package view3dscene) nor ivinfo (package "
                        "inventor-clients) is installed";
    struct Case {
        const char *what;
        bool threeD;
        const char *shape;
    };
    const Case cases[] = {{"2D contours", false, "IndexedLineSet {"},
                          {"3D iso-surface", true, "IndexedFaceSet {"}};
    for (const Case &c : cases) {
        ASSERT_EQ(exec("RemoveSpec"), 0) << err;
        if (c.threeD)
            open3D();
        else
            open2D();
        fs::path wrl = dir.file("scene.wrl");
        ASSERT_EQ(exec("PlotVrml " + wrl.string()), 0) << err;
        std::string world = consumers::slurp(wrl);
        EXPECT_NE(world.find(c.shape), std::string::npos) << c.what;
        if (x3d) {
            consumers::Result r = consumers::run(wrl.parent_path(), "tovrmlx3d scene.wrl");
            EXPECT_EQ(r.status, 0) << c.what;
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_NE(r.out.find(c.shape), std::string::npos) << c.what;
        }
        if (iv) {
            consumers::Result r = consumers::run(wrl.parent_path(), "ivinfo scene.wrl");
            EXPECT_EQ(r.status, 0) << c.what << r.err;
            EXPECT_EQ((r.out + r.err).find("rror"), std::string::npos) << c.what << r.err;
        }
    }
}

// The MIF drawings of the contours read back: one polyline per contour piece, in one group, with
// colours that FM4's catalog defines.
TEST_F(ExPlotSceneTest, MifDrawingsReadBack) {
    open2D();
    for (const char *cmd : {"PlotFm3", "PlotFm4"}) {
        fs::path fm = dir.file(std::string(cmd) + ".fm");
        ASSERT_EQ(exec(std::string(cmd) + " " + fm.string()), 0) << err;
        MifFile f = MifRead(consumers::slurp(fm));
        ASSERT_TRUE(f.ok) << cmd << ": " << f.error;
        int lines = 0;
        for (const MifStatement &s : f.top)
            if (s.name == "PolyLine")
                lines++;
        EXPECT_GT(lines, 10) << cmd;
        EXPECT_EQ(f.top.back().name, "Group") << cmd;
        for (const std::string &used : f.usedColors)
            EXPECT_TRUE(f.definedColors.count(used)) << cmd << " " << used;
        // The blue contours: separation 4, or the catalog's pure blue.
        std::string text = consumers::slurp(fm);
        EXPECT_NE(
            text.find(std::string(cmd) == "PlotFm3" ? "<Separation 4>" : "<ObColor rgb_0_0_7>"),
            std::string::npos)
            << cmd;
    }
}

// The OpenGL device draws the example into a GLX window of the test's own under Xvfb; the
// contours show in the pixels read back, one peak in each of two opposite quadrants.
TEST_F(ExPlotSceneTest, OpenGLDrawsTheContours) {
    if (!consumers::have("Xvfb"))
        GTEST_SKIP() << "skipped: Xvfb is not installed (package xvfb)";
    XvfbServer server;
    if (server.display().empty())
        GTEST_SKIP() << "skipped: Xvfb did not start";
    constexpr int W = 400, H = 300;
    // Never closed: closing the display unloads Mesa's driver, whose memory then shows up as
    // leaks.
    static GlxWindow *window = new GlxWindow(server.display(), W, H);
    if (!window->ok())
        GTEST_SKIP() << "skipped: no OpenGL under Xvfb (package libgl1-mesa-dri): "
                     << window->error();
    open2D();
    ASSERT_EQ(SgSetDevice("OpenGL"), 0);
    SgSetViewport(0, 0, W, H);
    ASSERT_EQ(SgInit(nullptr, nullptr), 0);
    SgUpdateViewport();
    SgUpdateView();
    GraphDraw();
    std::vector<unsigned char> px = window->readBack();
    ASSERT_EQ(SgSetDevice("NO"), 0);

    // Rows come from the bottom.
    expectContours(W, H, [&px](int x, int y) {
        return &px[(static_cast<size_t>(H - 1 - y) * W + static_cast<size_t>(x)) * 3];
    });
}
