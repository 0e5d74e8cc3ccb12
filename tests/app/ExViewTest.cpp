#include "app/ExView.h"

#include "CmdFixture.h"
#include "files/ParHandler.h"
#include "graph/GraphInput.h"
#include "lib/Mat.h"
#include "sg/Sg.h"
#include "tests/sg/Ghostscript.h"
#include "ui/PuInput.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

struct TimeOut {
    PuTimeOutCB func;
    void *data;
    int ms;
};

std::vector<TimeOut> &timeOuts() {
    static std::vector<TimeOut> t;
    return t;
}

// The terminal device with time-outs that wait in a list until the test runs them.
PuDev timeOutDev() {
    PuDev dev = PuTTYDev;
    dev.addTimeOut = [](int ms, PuTimeOutCB func, void *data) {
        timeOuts().push_back({func, data, ms});
    };
    return dev;
}

// Runs the time-outs pending now; those they schedule wait for the next call. The number run.
size_t runTimeOuts() {
    std::vector<TimeOut> due;
    due.swap(timeOuts());
    for (const TimeOut &t : due)
        t.func(t.data);
    return due.size();
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Commands on the terminal with the null graphics device and the display initialised from an
// empty parameter store, as at a first start.
class ExViewTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        ParReset();
        SgReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        GraphInputReset();
        ExViewReset();
        timeOuts().clear();
        dev = timeOutDev();
        PuSetDeviceTable(&dev);
        PuInputInit();
        GraphDrawInit();
    }
    void TearDown() override {
        ExViewReset();
        GraphInputReset();
        CmdFixture::TearDown();
        SgReset();
        ParReset();
        timeOuts().clear();
    }

    static double par(const std::string &name) {
        static const std::string ints = " DrawPrec Fog Projection StereoMode DrawDelay Light "
                                        "CurrWidth CurrHeight ";
        if (ints.find(" " + name + " ") != std::string::npos)
            return ParGetIntVal(name);
        return ParGetDoubleVal(name);
    }

    // A line of the terminal, read by the UI device as the user typed it.
    static void typeLine(const std::string &line) {
        FILE *in = fmemopen(const_cast<char *>(line.data()), line.size(), "r");
        ASSERT_NE(in, nullptr);
        PuTTYSetInput(in);
        PuProcessEvent();
        PuTTYSetInput(nullptr);
        std::fclose(in);
    }

    // The history line without the blank that ends every recorded argument.
    static std::string lastCmd() {
        std::string line = *HistoryGetCmd(0);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }

    PuDev dev{};
};

TEST_F(ExViewTest, LevelGoesToTheSelectedSpectraAndIsOfferedAgain) {
    DhSpec *a = open(square(16), "a");
    DhSpec *b = open(square(16), "b");
    ASSERT_TRUE(a && b);
    selectOnly({a});
    const float before = DhSpecGetLevel(b);
    EXPECT_EQ(exec("Level 0.25"), 0) << err;
    EXPECT_FLOAT_EQ(DhSpecGetLevel(a), 0.25f);
    EXPECT_EQ(DhSpecGetLevel(b), before);

    // Without an argument the terminal keeps the value set last.
    selectOnly({b});
    EXPECT_EQ(exec("Level"), 0) << err;
    EXPECT_FLOAT_EQ(DhSpecGetLevel(b), 0.25f);

    EXPECT_EQ(exec("Level x"), 2);
    EXPECT_FLOAT_EQ(DhSpecGetLevel(b), 0.25f);
}

TEST_F(ExViewTest, WrittenRotationReproducesTheMatrix) {
    DhSpec *a = open(square(16), "a");
    ASSERT_TRUE(a);
    const char *const turns[] = {"RotateX 30", "RotateY -70\nRotateX 30\nRotateZ 125",
                                 "RotateZ 10\nRotateY 100\nMoveX 1\nRotateX 200"};
    for (const char *turn : turns) {
        EXPECT_EQ(exec("RotateInit"), 0);
        std::istringstream lines(turn);
        std::string line;
        while (std::getline(lines, line))
            ASSERT_EQ(exec(line), 0) << line << err;
        Mat4 want = DhSpecGetRotMat(a);
        std::string mac = dir.file("r.mac");
        ASSERT_EQ(exec("WriteRotation " + mac), 0) << err;
        EXPECT_EQ(exec("RotateInit"), 0);
        Mat4 ident;
        Mat4Ident(ident);
        EXPECT_EQ(DhSpecGetRotMat(a), ident);
        ASSERT_EQ(exec("XMacUser " + mac), 0) << err;
        const Mat4 &got = DhSpecGetRotMat(a);
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(got[i], want[i], 1e-4f) << turn << " element " << i;
    }
    // The angle is offered again: RotateY without an argument turns by 200 degrees.
    EXPECT_EQ(exec("RotateX 200"), 0);
    EXPECT_EQ(exec("RotateInit"), 0);
    EXPECT_EQ(exec("RotateY"), 0);
    EXPECT_NEAR(DhSpecGetRotMat(a)[0], std::cos(200.0 / 180.0 * M_PI), 1e-5);
}

TEST_F(ExViewTest, SettingsGoToTheParametersAndTheLibrary) {
    struct Case {
        const char *line;
        const char *name;
        double value;
    };
    const Case cases[] = {
        {"ZoomRel 2", "ZoomFact", 2.0},
        {"ZoomRel 2", "ZoomFact", 4.0},
        {"ZoomRel", "ZoomFact", 4.0},
        {"ZoomAbs 0.5", "ZoomFact", 0.5},
        {"DrawPrec 9", "DrawPrec", 5},
        {"DrawPrec -1", "DrawPrec", 0},
        {"DrawPrec 2", "DrawPrec", 2},
        {"ClipSize 0.05", "NearPlane", 10.45},
        {"ClipSize", "FarPlane", 10.55},
        {"ClipPos 5", "NearPlane", 4.95},
        {"ClipPos 0", "FarPlane", 0.15},
        {"ClipSize 10", "NearPlane", -4.9},
        {"Fog exp 0.3 8 12", "FogDensity", 0.3},
        {"Fog exp2 0 0 -1", "FogDensity", 0.3},
        {"Fog", "FogStart", 8},
        {"Fog linear 0 9 0", "FogStart", 9},
        {"Fog", "Fog", 3},
        {"ViewAngle 0.5", "ViewAngle", 0.5},
        {"Projection perspective", "Projection", 1},
        {"Stereo cross_eye", "StereoMode", 4},
        {"DrawDelay 7", "DrawDelay", 7},
        {"DrawDelay -3", "DrawDelay", 0},
        {"Light point 1 2 3", "Light", 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(exec(c.line), 0) << c.line << err;
        EXPECT_NEAR(par(c.name), c.value, 1e-6) << c.line;
    }
    EXPECT_EQ(SgGetPrecision(), 2);
    EXPECT_EQ(SgGetProjection(), 1);
    EXPECT_FLOAT_EQ(SgGetViewAngle(), 0.5f);
    EXPECT_EQ(SgGetFogMode(), 3);
    EXPECT_FLOAT_EQ(SgGetFogPar(0), 0.3f);
    EXPECT_FLOAT_EQ(SgGetFogPar(1), 9.0f);
    EXPECT_FLOAT_EQ(SgGetFogPar(2), 12.0f);
    EXPECT_EQ(SgGetLight(), 1);
    EXPECT_EQ(ParGetDoubleArrVal("LightPos", 2), 3.0);

    // The history records each command so that it does the same again.
    EXPECT_EQ(lastCmd(), "Light point 1 2 3");

    ASSERT_EQ(exec("Rendering 1 0 1 0 1 0 1 0"), 0) << err;
    for (int i = 0; i < SG_FEATURE_COUNT; i++) {
        EXPECT_EQ(ParGetIntArrVal("Rendering", i), 1 - i % 2) << i;
        EXPECT_EQ(SgGetFeature(i), 1 - i % 2) << i;
    }
    ASSERT_EQ(exec("Stereo hardware"), 0);
    EXPECT_EQ(par("StereoMode"), 5);
}

TEST_F(ExViewTest, BadValuesChangeNothing) {
    struct Case {
        const char *line;
        const char *message;
    };
    const Case cases[] = {
        {"ZoomAbs 0", "invalid command argument"},
        {"ZoomRel -1", "invalid command argument"},
        {"ZoomRel 1e30*1e30", "invalid command argument"},
        {"ViewAngle 3.2", "invalid command argument"},
        {"ViewAngle 0", "invalid command argument"},
        {"DrawSize set 0 100", "invalid command argument"},
        {"Stereo up", "unknown enumeration"},
        {"Rendering 1 1", "0 or 1 expected"},
        {"Fog exp x", nullptr},
        {"RotateX 'a'", nullptr},
    };
    const double zoom = par("ZoomFact"), angle = par("ViewAngle");
    for (const Case &c : cases) {
        EXPECT_EQ(exec(c.line), 2) << c.line;
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.line << ": " << err;
        }
    }
    EXPECT_EQ(par("ZoomFact"), zoom);
    EXPECT_EQ(par("ViewAngle"), angle);
    EXPECT_EQ(par("StereoMode"), 0);
    EXPECT_EQ(par("Fog"), 0);
}

TEST_F(ExViewTest, BackColorShowsOnlyTheBackgroundAndRestoresOnFailure) {
    int frames = GraphRedrawCount();
    ASSERT_EQ(exec("BackColor 0.5 0.25 2"), 0) << err;
    // Each value was previewed at once, and the scene came back once at the end.
    EXPECT_EQ(GraphRedrawCount() - frames, 4);
    float r, g, b;
    SgGetBackgroundColor(&r, &g, &b);
    EXPECT_EQ(r, 0.5f);
    EXPECT_EQ(g, 0.25f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_EQ(ParGetDoubleArrVal("BackColor", 2), 1.0);
    EXPECT_EQ(lastCmd(), "BackColor 0.5 0.25 2");

    EXPECT_EQ(exec("BackColor 0 0 x"), 2);
    SgGetBackgroundColor(&r, &g, &b);
    EXPECT_EQ(r, 0.5f);
    EXPECT_EQ(g, 0.25f);
    EXPECT_EQ(ParGetDoubleArrVal("BackColor", 0), 0.5);
}

TEST_F(ExViewTest, ScaleExpandAndResolutionGoToTheSelectedSpectra) {
    SynthSpec s = square(64);
    s.smx[0] = s.smx[1] = 16;
    DhSpec *a = open(s, "a");
    DhSpec *b = open(s, "b");
    ASSERT_TRUE(a && b);
    selectOnly({a});

    EXPECT_EQ(exec("Scale 2.5"), 0) << err;
    EXPECT_EQ(DhSpecGetScale(a), 2.5f);
    EXPECT_EQ(DhSpecGetScale(b), 1.0f);

    EXPECT_EQ(exec("Resolution 32 (8 * 2)"), 0) << err;
    EXPECT_EQ(DhSpecGetResol(a)[0], 32);
    EXPECT_EQ(DhSpecGetResol(a)[1], 16);

    EXPECT_EQ(exec("Expand 10 20 40 3"), 0) << err;
    EXPECT_EQ(DhSpecGetRegion(a).first[0], 10);
    EXPECT_EQ(DhSpecGetRegion(a).last[0], 20);
    EXPECT_EQ(DhSpecGetRegion(a).first[1], 3);
    EXPECT_EQ(DhSpecGetRegion(a).last[1], 40);
    EXPECT_EQ(DhSpecGetRegion(b).last[0], 63);
    // The dialog offers the whole spectrum.
    EXPECT_EQ(exec("Expand"), 0) << err;
    EXPECT_EQ(lastCmd(), "Expand 0 63 0 63");
    EXPECT_EQ(DhSpecGetRegion(a).last[1], 63);

    // With nothing selected two ranges of 0 to 0 are offered and no spectrum changes.
    selectOnly({});
    EXPECT_EQ(exec("Expand"), 0) << err;
    EXPECT_EQ(lastCmd(), "Expand 0 0 0 0");
    EXPECT_EQ(DhSpecGetRegion(a).last[0], 63);
    EXPECT_EQ(DhSpecGetRegion(b).last[0], 63);
    EXPECT_EQ(exec("Resolution"), 0) << err;
    EXPECT_EQ(lastCmd(), "Resolution 64 64");
}

TEST_F(ExViewTest, ExpandNarrowsThePlot) {
    SynthSpec s = square(64);
    s.peaks.push_back({{16, 16}, {3, 3}, 1000, 0});
    s.peaks.push_back({{48, 44}, {3, 3}, 1000, 0});
    DhSpec *a = open(s, "a");
    ASSERT_TRUE(a);
    ASSERT_EQ(exec("StyleSpec contour"), 0) << err;
    ASSERT_EQ(exec("Level 0.1"), 0) << err;
    // The contours alone: the axes' ticks would follow the expanded range.
    ASSERT_EQ(exec("AxisSpec off"), 0) << err;
    auto segments = [&](const std::string &name) {
        std::string path = dir.file(name);
        EXPECT_EQ(exec("PlotPs " + path), 0) << err;
        EXPECT_TRUE(GhostscriptRenders(path));
        std::string eps = readFile(path);
        // Line segments: one per "lt" of a polyline, one per "ls" line.
        size_t count = 0;
        for (const char *op : {" lt\n", " ls\n"})
            for (size_t at = eps.find(op); at != std::string::npos; at = eps.find(op, at + 1))
                count++;
        return std::make_pair(count, eps.size());
    };
    auto whole = segments("whole.eps");
    ASSERT_EQ(exec("Expand 0 31 0 31"), 0) << err;
    auto part = segments("part.eps");
    EXPECT_GT(whole.first, 0u);
    EXPECT_LT(part.first, whole.first);
    EXPECT_LT(part.second, whole.second);
}

TEST_F(ExViewTest, DrawSizeResizesTheDrawingArea) {
    EXPECT_EQ(exec("DrawSize set 400 300"), 0) << err;
    EXPECT_EQ(GraphInputGetWidth(), 400);
    EXPECT_EQ(par("CurrHeight"), 300);
    float x, y, w, h;
    SgGetViewport(&x, &y, &w, &h);
    EXPECT_EQ(w, 400.0f);
    EXPECT_EQ(exec("DrawSize save 640 480"), 0) << err;
    EXPECT_EQ(GraphInputGetWidth(), 400);
    // The dialog offers the current size.
    EXPECT_EQ(exec("DrawSize"), 0) << err;
    EXPECT_EQ(lastCmd(), "DrawSize set 400 300");
    EXPECT_EQ(exec("DrawSize restore 1 1"), 0) << err;
    EXPECT_EQ(GraphInputGetHeight(), 480);
    EXPECT_EQ(exec("Fullscreen off"), 0) << err;
}

TEST_F(ExViewTest, AnimationShowsOneSpectrumAtATime) {
    makeSpectra({"a", "b", "c"}, {});
    std::vector<DhSpec *> specs = recordsOfKind(DH_VESK);
    ASSERT_EQ(specs.size(), 3u);
    selectOnly({specs[0]});
    EXPECT_EQ(exec("StartAnim"), 2);
    EXPECT_EQ(err, "ERROR (StartAnim): at least 2 spectra must be selected\n");
    EXPECT_TRUE(timeOuts().empty());

    PropRef displayed = PropGetRef("displayed", 0);
    auto shown = [&] {
        std::string s;
        for (DhSpec *r : specs)
            s += DhSpecGetProp(displayed, r) ? "1" : "0";
        return s;
    };
    selectOnly({specs[0], specs[2]});
    ASSERT_EQ(exec("StartAnim once 20"), 0) << err;
    ASSERT_EQ(timeOuts().size(), 1u);
    EXPECT_EQ(timeOuts()[0].ms, 20);
    int frames = GraphRedrawCount();
    runTimeOuts();
    EXPECT_EQ(shown(), "110");
    EXPECT_EQ(GraphRedrawCount(), frames + 1);
    runTimeOuts();
    EXPECT_EQ(shown(), "011");
    // Started again while running: only the mode and delay change, from the first spectrum.
    ASSERT_EQ(exec("StartAnim cycle 30"), 0) << err;
    EXPECT_EQ(timeOuts().size(), 1u);
    runTimeOuts();
    EXPECT_EQ(shown(), "110");
    EXPECT_EQ(timeOuts().at(0).ms, 30);
    runTimeOuts();
    runTimeOuts(); // cycling: back to the first
    EXPECT_EQ(shown(), "110");

    ASSERT_EQ(exec("StopAnim"), 0);
    EXPECT_EQ(shown(), "111");
    EXPECT_EQ(runTimeOuts(), 1u); // the pending step finds the animation stopped
    EXPECT_TRUE(timeOuts().empty());
    EXPECT_EQ(shown(), "111");

    // A removed spectrum ends the animation and shows the others again.
    ASSERT_EQ(exec("StartAnim once 5"), 0) << err;
    runTimeOuts();
    EXPECT_EQ(shown(), "110");
    DhSpecDestroy(specs[0]);
    specs.erase(specs.begin());
    EXPECT_EQ(shown(), "11");
    runTimeOuts();
    EXPECT_EQ(shown(), "11");
    EXPECT_TRUE(timeOuts().empty());
}

TEST_F(ExViewTest, RockSwingsAndStopsAfterThePendingStep) {
    DhSpec *a = open(square(16), "a");
    ASSERT_TRUE(a);
    ASSERT_EQ(exec("StartRock once 10 0 90 0 1 0 -45 0 2"), 0) << err;
    ASSERT_EQ(timeOuts().size(), 1u);
    EXPECT_EQ(timeOuts()[0].ms, 10);
    const float deg = static_cast<float>(M_PI / 180.0);
    auto yAngle = [&] {
        const Mat4 &m = DhSpecGetRotMat(a);
        return std::atan2(-m[8], m[0]) / deg;
    };
    const float want[] = {90, 45, 0};
    for (float w : want) {
        EXPECT_EQ(runTimeOuts(), 1u);
        EXPECT_NEAR(yAngle(), w, 1e-3f);
    }
    // The step after the last one ends a "once" rock.
    EXPECT_EQ(runTimeOuts(), 1u);
    EXPECT_TRUE(timeOuts().empty());

    // The remembered values are offered again; StopRock lets the pending step end the rock
    // without turning.
    ASSERT_EQ(exec("StartRock cycle"), 0) << err;
    EXPECT_EQ(lastCmd(), "StartRock cycle 10 0 90 0 1 0 -45 0 2");
    EXPECT_EQ(runTimeOuts(), 1u);
    EXPECT_NEAR(yAngle(), 90, 1e-3f);
    ASSERT_EQ(exec("StopRock"), 0);
    EXPECT_EQ(runTimeOuts(), 1u);
    EXPECT_NEAR(yAngle(), 90, 1e-3f);
    EXPECT_TRUE(timeOuts().empty());

    // Stopped and started again before the pending step: one chain of steps only.
    ASSERT_EQ(exec("StartRock"), 0);
    ASSERT_EQ(exec("StopRock"), 0);
    ASSERT_EQ(exec("StartRock"), 0);
    EXPECT_EQ(runTimeOuts(), 2u);
    EXPECT_EQ(timeOuts().size(), 1u);
    EXPECT_NEAR(std::fabs(yAngle()), 180, 1e-3f);
}

TEST_F(ExViewTest, ClickLineSelectsThePeakUnderIt) {
    makeSpectra({"a"}, {});
    DhSpec *a = recordsOfKind(DH_VESK).at(0);
    for (float pos : {3.0f, 11.0f}) {
        AppPeak tmpl;
        tmpl.dim = 2;
        tmpl.position[0] = tmpl.position[1] = pos;
        tmpl.amplitude = 500.0f;
        DhPeakNew(a, AppAddPeak(DhSpecGetApp(a), tmpl));
    }
    GraphSpecAdd(a);
    selectOnly({a});
    ASSERT_EQ(exec("StyleSpec contour"), 0) << err;
    // The map in the whole viewport, where the pixels below expect the peaks.
    ASSERT_EQ(exec("AxisSpec off"), 0) << err;
    ASSERT_EQ(exec("SelectPeak ''"), 0) << err;
    ASSERT_EQ(exec("StylePeak cross"), 0) << err;
    ASSERT_EQ(exec("SelectPeak '0'"), 0) << err;
    ASSERT_EQ(exec("DrawSize set 400 300"), 0) << err;
    std::vector<DhPeak *> peaks;
    for (DhPeak *p = ListFirst(a->peaks.get()); p; p = ListNext(a->peaks.get(), p))
        peaks.push_back(p);
    ASSERT_EQ(peaks.size(), 2u);
    // Peaks of a contour display are marked at their 2D position.
    auto pixel = [&](const DhPeak *p) {
        Vec3 v = DhPeakGetPoint(p);
        return std::to_string(static_cast<int>(200.0f + 150.0f * v[0])) + " " +
               std::to_string(static_cast<int>(150.0f + 150.0f * v[1]));
    };
    PropRef sel = PropGetRef("selected", 0);
    typeLine(pixel(peaks[1]) + "\n");
    EXPECT_FALSE(DhPeakGetProp(sel, peaks[0]));
    EXPECT_TRUE(DhPeakGetProp(sel, peaks[1]));
    EXPECT_EQ(lastCmd(), "SelectPeak ' spec.num = 1 & num = 2'");
    // A click replaces the selection; empty space changes nothing.
    typeLine(pixel(peaks[0]) + "\n");
    EXPECT_TRUE(DhPeakGetProp(sel, peaks[0]));
    EXPECT_FALSE(DhPeakGetProp(sel, peaks[1]));
    typeLine("399 1\n");
    EXPECT_TRUE(DhPeakGetProp(sel, peaks[0]));
    EXPECT_EQ(lastCmd(), "SelectPeak ' spec.num = 1 & num = 1'");
    // With Shift or Control held at the press the peak is added to the selection.
    std::string second = pixel(peaks[1]);
    float x = std::stof(second), y = std::stof(second.substr(second.find(' ')));
    PuCallButtonPressCB(nullptr, 0, 1, x, y);
    PuCallButtonReleaseCB(nullptr, 0, 1, x, y);
    EXPECT_TRUE(DhPeakGetProp(sel, peaks[0]));
    EXPECT_TRUE(DhPeakGetProp(sel, peaks[1]));
    // A drag is no click: nothing is picked at its end.
    ASSERT_EQ(exec("SelectPeak '0'"), 0) << err;
    PuCallButtonPressCB(nullptr, 0, 0, x, y - 20);
    PuCallDragCB(nullptr, 0, x, y);
    PuCallButtonReleaseCB(nullptr, 0, 0, x, y);
    EXPECT_FALSE(DhPeakGetProp(sel, peaks[1]));
}

TEST_F(ExViewTest, PointerDragsRotateMoveAndZoom) {
    DhSpec *a = open(square(16), "a");
    ASSERT_TRUE(a);
    ASSERT_EQ(exec("DrawSize set 200 200"), 0) << err;
    // Left: from the centre half way to the right edge turns about the vertical axis.
    PuCallButtonPressCB(nullptr, 0, 0, 100, 100);
    PuCallDragCB(nullptr, 0, 150, 100);
    PuCallButtonReleaseCB(nullptr, 0, 0, 150, 100);
    const Mat4 &m = DhSpecGetRotMat(a);
    EXPECT_NEAR(m[5], 1.0f, 1e-5f);
    EXPECT_GT(m[8], 0.5f);
    // Middle: H/2 pixels upwards at zoom 1 moves by the depth factor at the origin.
    Vec3 t0 = DhSpecGetTransVect(a);
    PuCallButtonPressCB(nullptr, 1, 0, 50, 50);
    PuCallDragCB(nullptr, 1, 50, 150);
    PuCallButtonReleaseCB(nullptr, 1, 0, 50, 150);
    EXPECT_NEAR(DhSpecGetTransVect(a)[1] - t0[1], SgGetDepthFact(0), 1e-4f);
    EXPECT_NEAR(DhSpecGetTransVect(a)[0], t0[0], 1e-6f);
    // Both: from (100, 100) to (200, 200) doubles the zoom.
    PuCallButtonPressCB(nullptr, 2, 0, 100, 100);
    PuCallDragCB(nullptr, 2, 200, 200);
    PuCallButtonReleaseCB(nullptr, 2, 0, 200, 200);
    EXPECT_NEAR(par("ZoomFact"), 2.0, 1e-6);
}

TEST_F(ExViewTest, WaitingForAClickTakesTheNextRelease) {
    ASSERT_EQ(exec("DrawSize set 200 100"), 0) << err;
    std::string input = "150 75\n";
    FILE *in = fmemopen(input.data(), input.size(), "r");
    PuTTYSetInput(in);
    float x = -9, y = -9;
    EXPECT_EQ(GraphInputGetClick(&x, &y), 0);
    // 150 of 200 pixels is half way from the centre to the right edge: x spans width / height.
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    // At the end of the input nothing will ever come: the wait gives up.
    EXPECT_EQ(GraphInputGetClick(&x, &y), 1);
    PuTTYSetInput(nullptr);
    std::fclose(in);
}

} // namespace

namespace {

TEST(ExViewHelpTest, EveryViewCommandHasAHelpFile) {
    const char *const names[] = {
        "BackColor", "ClipPos",  "ClipSize",   "DrawDelay", "DrawPrec",   "DrawSize",
        "Expand",    "Fog",      "Fullscreen", "Level",     "Light",      "MoveX",
        "MoveY",     "MoveZ",    "Projection", "Rendering", "Resolution", "RotateInit",
        "RotateX",   "RotateY",  "RotateZ",    "Scale",     "StartAnim",  "StartRock",
        "Stereo",    "StopAnim", "StopRock",   "ViewAngle", "ZoomAbs",    "ZoomRel"};
    for (const char *name : names) {
        std::string text = readFile(std::string(PELTRIX_SOURCE_DIR "/share/help/") + name);
        EXPECT_EQ(text.rfind(std::string(name) + " - ", 0), 0u) << name;
        EXPECT_NE(text.find("\nSYNOPSIS\n    " + std::string(name)), std::string::npos) << name;
    }
}

} // namespace
