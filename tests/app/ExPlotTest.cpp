/*
 * Tests the plot commands by running them through the command interpreter with stderr captured,
 * then checking the files they write and the state they leave behind. The fixture resets every
 * subsystem, starts the terminal front end on the "TTY/NO" device and gives each test its own
 * scratch directory. EPS output must render in ghostscript before its bounding box, header and
 * trailer are compared. Other tests check that the screen's device, viewport, rendering features,
 * precision and stereo come back after a plot. A GraphShowAlt hook records the features seen while
 * the plot is drawn. A last test runs the whole program on a macro.
 */
#include "app/ExPlot.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "app/History.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"
#include "tests/app/ProgramFixture.h"
#include "tests/sg/Ghostscript.h"
#include "ui/IO.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

namespace fs = std::filesystem;

// An EPS file the program wrote, once ghostscript has rendered it without complaint.
std::string readEps(const fs::path &path) {
    // EXPECT rather than ASSERT, so a failed render is recorded but the text is still returned for
    // the later checks.
    EXPECT_TRUE(GhostscriptRenders(path.string()));
    return ReadText(path);
}

// Returns the whole "%%BoundingBox: ..." line without its newline, or "" when the file has none,
// so a missing box fails the comparison with a readable value.
std::string boxLine(const std::string &eps) {
    size_t at = eps.find("%%BoundingBox: ");
    if (at == std::string::npos)
        return "";
    return eps.substr(at, eps.find('\n', at) - at);
}

// Installed in SetUp so errors raised by the IO layer go through the interpreter's error
// reporting, which the tests read from captured stderr.
void routeIOError(const char *message) { CipSetError(message); }

class ExPlotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests from sharing files;
        // remove_all clears anything left from an earlier run.
        dir = fs::temp_directory_path() /
              ("explot-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "help");
        SgReset();
        IOReset();
        PuReset();
        PuTTYReset();
        // The device must be chosen before PuInit and SgInit start the front end and scene graph.
        ASSERT_EQ(IOSetDevice("TTY/NO"), 0);
        ASSERT_EQ(PuInit("PELTRIX", nullptr, nullptr), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        IOSetErrorHandler(routeIOError);
        ParReset();
        HistoryReset();
        CipReset();
        GraphDrawReset();
        // Last, once every subsystem is reset, with the help directory created above.
        CipInit((dir / "help").string());
    }
    // The same resets as SetUp, so no parameter, history or device leaks into the next test.
    void TearDown() override {
        HistoryReset();
        CipReset();
        ParReset();
        IOReset();
        PuReset();
        PuTTYReset();
        SgReset();
        fs::remove_all(dir);
    }

    // Captures stderr around the command so err holds its messages; the result is 0 on success and
    // 2 for the failures tested here.
    int run(const std::string &line) {
        CaptureStderr();
        int res = CipExecCmd(line);
        err = GetCapturedStderr();
        return res;
    }

    fs::path dir;
    std::string err;
};

TEST_F(ExPlotTest, PictureSizeAndPlacement) {
    struct Case {
        const char *what;
        const char *unit;
        double width, height; // negative: not set
        float vw, vh;         // screen viewport
        int orient;
        const char *box;
    };
    // Worked example for the A4 default: 7.086614 in × 72 = 510 points, centred on 595 points,
    // gives 42 to 552. The 8/3 by 2 viewport is 4:3, so the height is 5.314961 in = 383 points.
    // Sizes set directly are in inches: 6 in = 432 points, from 81 to 513. Letter is 612 points
    // wide, so 7 in = 504 points starts at 54. In landscape, 4 by 3 in becomes a 216 by 288 box.
    const Case cases[] = {
        // 7.086614 by 5.314961 inches centred on A4.
        {"defaults, cm", nullptr, -1, -1, 8.0f / 3.0f, 2.0f, 0, "%%BoundingBox: 42 229 552 612"},
        // 7 by 5.25 inches centred on letter paper.
        {"defaults, inch", "inch", -1, -1, 800, 600, 0, "%%BoundingBox: 54 207 558 585"},
        // Taller than the screen: shortened to 6 by 4.5.
        {"6 by 6 on 800x600", nullptr, 6, 6, 800, 600, 0, "%%BoundingBox: 81 258 513 582"},
        // Narrower than the screen: kept at 6 by 6.
        {"6 by 6 on 600x800", nullptr, 6, 6, 600, 800, 0, "%%BoundingBox: 81 204 513 636"},
        // Width from the height: 4 by 3.
        {"height only", "inch", 0, 3, 800, 600, 0, "%%BoundingBox: 162 288 450 504"},
        // Landscape turns the box about the picture's centre.
        {"landscape", "inch", 4, 0, 800, 600, 1, "%%BoundingBox: 198 252 414 540"},
    };
    for (const Case &c : cases) {
        // Clears the previous case's unit and sizes; the orientation is then always set.
        ParReset();
        if (c.unit)
            ParSetStrVal("PlotUnit", c.unit);
        if (c.width >= 0)
            ParSetDoubleVal("PlotWidth", c.width);
        if (c.height >= 0)
            ParSetDoubleVal("PlotHeight", c.height);
        ParSetIntVal("PlotOrient", c.orient);
        // The viewport supplies the aspect ratio the picture size is fitted to.
        SgSetViewport(0, 0, c.vw, c.vh);
        fs::path file = dir / "out.ps";
        ASSERT_EQ(run("PlotPs " + file.string()), 0) << c.what << err;
        std::string eps = readEps(file);
        EXPECT_EQ(boxLine(eps), c.box) << c.what;
        EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u) << c.what;
        EXPECT_TRUE(eps.ends_with("showpage\n%%EOF\n")) << c.what;
        EXPECT_STREQ(SgGetDeviceName(), "NO") << c.what;
        float x, y, w, h;
        SgGetViewport(&x, &y, &w, &h);
        EXPECT_EQ(w, c.vw) << c.what; // the screen keeps its viewport
    }
}

TEST_F(ExPlotTest, ColourAndBlackAndWhite) {
    struct Case {
        const char *cmd;
        bool colour;
    };
    const Case cases[] = {{"PlotPs", false}, {"PlotCps", true}};
    // A dark grey that only the colour command paints, as the expected "co" line shows.
    SgSetBackgroundColor(0.2f, 0.2f, 0.2f);
    for (const Case &c : cases) {
        fs::path file = dir / (std::string(c.cmd) + ".ps");
        ASSERT_EQ(run(std::string(c.cmd) + " " + file.string()), 0) << err;
        std::string eps = readEps(file);
        // A dark background is painted only in colour.
        EXPECT_EQ(eps.find("\n0.2 0.2 0.2 co\n") != std::string::npos, c.colour) << c.cmd;
        EXPECT_NE(eps.find("\nshowpage\n"), std::string::npos) << c.cmd;
    }
}

TEST_F(ExPlotTest, FailuresAndDevicesNotBuilt) {
    struct Case {
        std::string line;
        int result;
        std::string message;
    };
    const Case cases[] = {
        {"PlotPs " + (dir / "no-such-dir" / "x.ps").string(), 2,
         "ERROR (PlotPs): could not open file: " + (dir / "no-such-dir" / "x.ps").string() +
             ": No such file or directory\n"},
        // The terminal gives an empty name.
        {"PlotCps", 2, "ERROR (PlotCps): could not open file: no file name\n"},
        {"PlotPng " + (dir / "no-such-dir" / "x.png").string(), 2,
         "ERROR (PlotPng): could not write file " + (dir / "no-such-dir" / "x.png").string() +
             ": No such file or directory\n"},
        {"PlotJpeg", 2, "ERROR (PlotJpeg): no file name given\n"},
    };
    for (const Case &c : cases) {
        // Each failure returns 2 and must still switch the device back to "NO".
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(err, c.message) << c.line;
        EXPECT_STREQ(SgGetDeviceName(), "NO") << c.line;
    }
    // No file by these names appears in the working directory.
    EXPECT_FALSE(fs::exists("x.pov"));
    EXPECT_FALSE(fs::exists("x.png"));
}

TEST_F(ExPlotTest, SettingsComeBackAfterThePlot) {
    // Values are stored both as parameters and in the scene graph, so the test can tell whether
    // the plot restores either.
    const int rendering[SG_FEATURE_COUNT] = {0, 0, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < SG_FEATURE_COUNT; i++) {
        ParSetIntArrVal("Rendering", i, rendering[i]);
        SgSetFeature(i, rendering[i]);
    }
    // Drawing and plot precision differ, and stereo is asked for only in the plot, so screen state
    // changed by the plot would show.
    ParSetIntVal("DrawPrec", 3);
    SgSetPrecision(3);
    ParSetIntVal("PlotPrec", 5);
    ParSetIntVal("StereoMode", 2);
    ParSetIntVal("PlotStereo", 1);
    ParSetIntVal("PlotShade", 0);
    fs::path file = dir / "stereo.ps";
    ASSERT_EQ(run("PlotPs " + file.string()), 0) << err;
    // The stereo pair was set up on the page.
    EXPECT_NE(readEps(file).find("trmtx setmatrix\n"), std::string::npos);
    EXPECT_EQ(ParGetIntVal("DrawPrec"), 3);
    EXPECT_EQ(SgGetPrecision(), 3);
    EXPECT_EQ(ParGetIntVal("StereoMode"), 2);
    // The scene graph was never put in stereo, so it must read 0 again after the stereo plot.
    EXPECT_EQ(SgGetStereo(), 0);
    for (int i = 0; i < SG_FEATURE_COUNT; i++)
        EXPECT_EQ(SgGetFeature(i), rendering[i]) << i;
}

// What the scene drawing sees during a plot: the rendering features and the device.
std::vector<int> PlotFeatures;
// Empty until the hook runs, so an unchanged value means the drawing never happened.
std::string PlotDevice;

// Hook registered through GraphShowAlt: copies the features and device name at the moment the
// scene is drawn for the plot.
void notePlot(void *) {
    PlotFeatures.clear();
    for (int i = 0; i < SG_FEATURE_COUNT; i++)
        PlotFeatures.push_back(SgGetFeature(i));
    PlotDevice = SgGetDeviceName();
}

TEST_F(ExPlotTest, PlotFeaturesHoldForThePlotOnly) {
    struct Case {
        const char *what;
        int shade, hidden; // -1: not set
        int twoSided;
        std::vector<int> features;
    };
    // Screen: fast spheres, no backface elimination, no depth sort.
    const Case cases[] = {
        {"shading by default", -1, -1, 0, {0, 0, 0, 1, 1, 0, 1, 0}},
        {"hidden surfaces", 1, 1, 0, {0, 0, 0, 1, 1, 0, 1, 1}},
        {"two-sided keeps back faces", 1, 0, 1, {0, 0, 0, 0, 1, 1, 1, 0}},
        {"without shading", 0, 1, 0, {0, 0, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        ParReset();
        // Only the two-sided feature varies per case; it decides whether back faces are kept in
        // the plot.
        const int screen[SG_FEATURE_COUNT] = {0, 0, 1, 0, 0, c.twoSided, 0, 0};
        for (int i = 0; i < SG_FEATURE_COUNT; i++) {
            ParSetIntArrVal("Rendering", i, screen[i]);
            SgSetFeature(i, screen[i]);
        }
        if (c.shade >= 0)
            ParSetIntVal("PlotShade", c.shade);
        if (c.hidden >= 0)
            ParSetIntVal("PlotHidden", c.hidden);
        GraphShowAlt(notePlot, nullptr);
        // Cleared so a value from the previous case cannot satisfy the check.
        PlotDevice.clear();
        ASSERT_EQ(run("PlotPs " + (dir / "f.ps").string()), 0) << err;
        EXPECT_TRUE(GhostscriptRenders((dir / "f.ps").string())) << c.what;
        EXPECT_EQ(PlotDevice, "PS") << c.what;
        EXPECT_EQ(PlotFeatures, c.features) << c.what;
        for (int i = 0; i < SG_FEATURE_COUNT; i++)
            EXPECT_EQ(SgGetFeature(i), screen[i]) << c.what << " " << i;
    }
    // Unregisters the hook so later tests draw without it.
    GraphShowAlt(nullptr, nullptr);
}

TEST_F(ExPlotTest, PlotParStoresInchesAndPlotUnitResetsThePaper) {
    // On the terminal the dialog accepts the values it shows: the defaults of the unit "cm".
    ASSERT_EQ(run("PlotPar"), 0) << err;
    EXPECT_NEAR(ParGetDoubleVal("PaperWidth"), 8.267716, 1e-6);
    EXPECT_NEAR(ParGetDoubleVal("PaperHeight"), 11.692913, 1e-6);
    EXPECT_NEAR(ParGetDoubleVal("PlotWidth"), 7.086614, 1e-6);
    EXPECT_EQ(ParGetDoubleVal("PlotHeight"), 0.0);
    EXPECT_EQ(ParGetIntVal("PlotResol"), 1000);
    EXPECT_EQ(ParGetIntVal("PlotShade"), 1);
    EXPECT_EQ(ParGetIntVal("PlotHidden"), 1);
    EXPECT_EQ(ParGetIntVal("PlotStereo"), 0);
    EXPECT_EQ(ParGetIntVal("PlotOrient"), 0);
    EXPECT_EQ(ParGetIntVal("PlotPrec"), 3);
    EXPECT_EQ(ParGetDoubleVal("PlotGamma"), 1.0);
    EXPECT_EQ(ParGetIntVal("PlotQuality"), 75);

    // Lengths in centimetres; a negative picture size becomes 0.
    ASSERT_EQ(run("PlotPar 25.4 50.8 12.7 -3 800 1 0 0 1 4 2.2 90"), 0) << err;
    struct Case {
        const char *name;
        double value;
    };
    const Case reals[] = {{"PaperWidth", 10},
                          {"PaperHeight", 20},
                          {"PlotWidth", 5},
                          {"PlotHeight", 0},
                          {"PlotGamma", 2.2}};
    // The tolerance allows for single-precision expressions: 10 may come back as 9.99999.
    for (const Case &c : reals)
        EXPECT_NEAR(ParGetDoubleVal(c.name), c.value, 1e-5)
            << c.name; // expressions are single precision
    const Case ints[] = {{"PlotResol", 800}, {"PlotStereo", 1}, {"PlotShade", 0},
                         {"PlotHidden", 0},  {"PlotOrient", 1}, {"PlotPrec", 4},
                         {"PlotQuality", 90}};
    for (const Case &c : ints)
        EXPECT_EQ(ParGetIntVal(c.name), c.value) << c.name;

    // Same unit: nothing changes; a new unit drops the paper but keeps the picture.
    ASSERT_EQ(run("PlotUnit cm"), 0) << err;
    // Setting the unit it already has keeps the paper size.
    EXPECT_TRUE(ParDefined("PaperWidth"));
    ASSERT_EQ(run("PlotUnit inch"), 0) << err;
    EXPECT_EQ(ParGetStrVal("PlotUnit"), "inch");
    EXPECT_FALSE(ParDefined("PaperWidth"));
    EXPECT_FALSE(ParDefined("PaperHeight"));
    EXPECT_NEAR(ParGetDoubleVal("PlotWidth"), 5, 1e-5);
    // An unknown unit fails with 2 and leaves the stored unit unchanged.
    EXPECT_EQ(run("PlotUnit furlong"), 2);
    EXPECT_EQ(ParGetStrVal("PlotUnit"), "inch");
}

// The whole program on the terminal: a macro line writes the EPS file.
TEST_F(ExPlotTest, TerminalProgramWritesEps) {
    fs::path home = dir / "home";
    fs::create_directories(home);
    // The program reads the two lines as input in the given home directory and ends on Quit.
    RunResult r = RunProgram(home, "PlotPs plot.eps\nQuit\n");
    EXPECT_EQ(r.status, 0);
    std::string eps = readEps(home / "plot.eps");
    // The same box as the A4 default case; stderr is shown if it differs.
    EXPECT_EQ(boxLine(eps), "%%BoundingBox: 42 229 552 612") << ReadText(home / "stderr");
    EXPECT_TRUE(eps.ends_with("showpage\n%%EOF\n"));
    EXPECT_EQ(ReadText(home / "stderr").find("ERROR"), std::string::npos);
}

} // namespace
