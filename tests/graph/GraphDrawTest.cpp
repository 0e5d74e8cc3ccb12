// The scene on a recording device: redraw scheduling, stereo frames, spectra in their styles,
// peaks, display objects, moving and rotating spectra, and a plot of the scene.
#include "graph/GraphDraw.h"

#include "data/Attr.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Prop.h"
#include "data/Sel.h"
#include "engine/Peak.h"
#include "files/ParHandler.h"
#include "sg/Sg.h"
#include "sg/SgNO.h"
#include "spectrum/SpecSynth.h"
#include "tests/sg/Ghostscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One recorded device call: the operation name, its points (2D points lifted to z = 0), numeric
// arguments such as a radius, a colour or a viewport, and any text.
struct Rec {
    std::string op;
    std::vector<SgPoint3> pts;
    std::vector<float> args;
    std::string text;
};

// Every recorded call in order. Tests clear it right before the draw they inspect, so that calls
// from setup or from an earlier draw do not count.
std::vector<Rec> Log;
// The value the recording device's refresh returns. The redraw cases set it per case: 1 lets a
// refresh stand on its own, and 0 makes the display fall back to a full frame.
int RefreshResult = 0;

// Appends one call to Log. Points, arguments and text are moved in, so the caller's temporaries
// are not copied twice.
void record(const char *op, std::vector<SgPoint3> pts = {}, std::vector<float> args = {},
            std::string text = {}) {
    Log.push_back({op, std::move(pts), std::move(args), std::move(text)});
}

// Copies n 2D points into 3D with z = 0, so 2D and 3D calls can be checked with the same Rec
// fields.
std::vector<SgPoint3> lift(const SgPoint2 *p, int n) {
    std::vector<SgPoint3> out;
    for (int i = 0; i < n; i++)
        out.push_back({p[i].x, p[i].y, 0.0f});
    return out;
}

// Returns copies of the logged calls whose name equals op, in call order. An unknown name gives an
// empty vector.
std::vector<Rec> ops(const std::string &op) {
    std::vector<Rec> out;
    for (const Rec &r : Log)
        if (r.op == op)
            out.push_back(r);
    return out;
}

// A 3D device that takes 2D and 3D primitives itself and keeps its own view, so every call
// arrives as the display made it.
SgDev makeRecDev() {
    SgDev d;
    d.dim = 3;
    d.init = [](int *, char **) { return 0; };
    d.cleanup = [] {};
    d.clear = [] { record("Clear"); };
    d.endFrame = [] { record("EndFrame"); };
    d.refresh = [] {
        record("Refresh");
        return RefreshResult;
    };
    d.drawLine2D = [](const SgPoint2 *a, const SgPoint2 *b) {
        record("Line2D", {{a->x, a->y, 0}, {b->x, b->y, 0}});
    };
    d.drawPolyline2D = [](const SgPoint2 *p, int n) { record("Polyline2D", lift(p, n)); };
    d.drawPolygon2D = [](const SgPoint2 *p, int n) { record("Polygon2D", lift(p, n)); };
    // The radius goes into args[0], which the contour test compares with the default attribute
    // radius.
    d.drawDisc2D = [](const SgPoint2 *c, float r) { record("Disc2D", lift(c, 1), {r}); };
    d.drawCircle2D = [](const SgPoint2 *c, float r) { record("Circle2D", lift(c, 1), {r}); };
    d.drawAnnot2D = [](const SgPoint2 *p, const char *t) { record("Annot2D", lift(p, 1), {}, t); };
    d.drawText2D = [](const SgPoint2 *p, const char *t) { record("Text2D", lift(p, 1), {}, t); };
    d.drawLine = [](const SgPoint3 *a, const SgPoint3 *b) { record("Line", {*a, *b}); };
    d.drawPolyline = [](const SgPoint3 *p, int n) { record("Polyline", {p, p + n}); };
    d.drawSphere = [](const SgPoint3 *c, float r) { record("Sphere", {*c}, {r}); };
    d.drawAnnot = [](const SgPoint3 *p, const char *t) { record("Annot", {*p}, {}, t); };
    d.startSurface = [](int kind) { record("StartSurface", {}, {static_cast<float>(kind)}); };
    d.endSurface = [] { record("EndSurface"); };
    // Normals are dropped, and only the n vertices are kept for the range checks on iso-surfaces.
    d.drawTriMesh = [](const SgPoint3 *p, const SgPoint3 *, int n) {
        record("TriMesh", {p, p + n});
    };
    // A strip is recorded as the n points of edge a followed by the n points of edge b. A piece of
    // 100 positions therefore shows up as 200 points.
    d.drawStrip = [](const SgPoint3 *a, const SgPoint3 *b, const SgPoint3 *, const SgPoint3 *,
                     int n) {
        std::vector<SgPoint3> pts(a, a + n);
        pts.insert(pts.end(), b, b + n);
        record("Strip", pts);
    };
    // Only foreground colours are recorded (fg nonzero). Background changes never appear among the
    // "Color" calls that the attribute test counts.
    d.setColor = [](float r, float g, float b, float, int fg) {
        if (fg)
            record("Color", {}, {r, g, b});
    };
    d.setViewport = [](float x, float y, float w, float h) {
        record("Viewport", {}, {x, y, w, h});
    };
    // Projection, angle, clipping planes and view updates are accepted but not recorded. Only the
    // eye position is checked, in the stereo test.
    d.setProjection = [](int) {};
    d.setViewPoint = [](const SgPoint3 *p) { record("ViewPoint", {*p}); };
    d.setViewAngle = [](float) {};
    d.setNearPlane = [](float, int) {};
    d.setFarPlane = [](float, int) {};
    d.updateView = [] {};
    return d;
}

// A cube of size points in each of dim dimensions with one peak at its centre. For size 32 the
// peak sits at 16 in every dimension, with width 3, amplitude 1000 and noise 5.
SynthSpec synth(int dim, int size) {
    SynthSpec s;
    s.dim = dim;
    for (int i = 0; i < dim; i++) {
        s.sizes[i] = size;
        s.smx[i] = 8;
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    SynthPeak p;
    for (int i = 0; i < dim; i++) {
        p.pos[i] = static_cast<float>(size) / 2;
        p.width[i] = 3.0f;
    }
    p.amp = 1000.0f;
    s.peaks.push_back(p);
    s.noise = 5.0f;
    return s;
}

class GraphDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name holds the process id and the test name, so concurrent runs and
        // different tests never share files. It is removed first in case an aborted run left it
        // behind.
        dir = fs::temp_directory_path() /
              ("graphdraw-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Every module's global state is reset, so no spectrum, parameter, selection or device
        // survives from the previous test.
        DhReset();
        PrimReset();
        SelReset();
        PropReset();
        AttrReset();
        DhInit();
        ParReset();
        SgReset();
        GraphDrawReset();
        // dev is a fixture member, so the address handed to SgAddDevice stays valid for the whole
        // test.
        dev = makeRecDev();
        ASSERT_EQ(SgAddDevice("Rec", &dev), 0);
        ASSERT_EQ(SgSetDevice("Rec"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        GraphDrawInit();
        // Calls made while the device and the display initialise are discarded, and refresh starts
        // out reporting failure.
        Log.clear();
        RefreshResult = 0;
    }
    void TearDown() override {
        DhReset();
        PrimReset();
        GraphDrawReset();
        SgReset();
        ParReset();
        fs::remove_all(dir);
    }

    // Writes the synthetic spectrum to a new numbered file in dir (s0.param, s1.param, ...) and
    // opens it. A failure is only an EXPECT, so the test goes on and may receive a null spectrum.
    DhSpec *open(const SynthSpec &s) {
        std::string path = (dir / ("s" + std::to_string(files++) + ".param")).string();
        std::string error;
        EXPECT_EQ(SynthWrite(s, SYNTH_VESK16, path, false, &error), 0) << error;
        DhSpec *spec = DhSpecNew(path, 1);
        EXPECT_NE(spec, nullptr);
        return spec;
    }

    static void setStyle(DhSpec *spec, int style) {
        // The current attribute is copied and changed, and AttrGet turns the changed copy into the
        // attribute object the spectrum takes.
        AttrStruc a = *DhSpecGetAttr(spec);
        a.specStyle = style;
        DhSpecSetAttr(spec, AttrGet(a));
    }

    DhPeak *addPeak(DhSpec *spec, float x, float y, int style, const char *label) {
        // A peak template with amplitude 500 at (x, y) is added to the spectrum's peak list, and a
        // DhPeak is made for it. Then its style and label format are set the same way as setStyle
        // sets a spectrum style.
        AppPeak tmpl;
        tmpl.amplitude = 500.0f;
        tmpl.position[0] = x;
        tmpl.position[1] = y;
        DhPeak *peak = DhPeakNew(spec, AppAddPeak(DhSpecGetApp(spec), tmpl));
        AttrStruc a = *DhPeakGetAttr(peak);
        a.peakStyle = style;
        // snprintf with the field's size truncates a long label rather than overflowing
        // labelFormat.
        std::snprintf(a.labelFormat, sizeof a.labelFormat, "%s", label);
        DhPeakSetAttr(peak, AttrGet(a));
        return peak;
    }

    fs::path dir;
    SgDev dev;
    int files = 0;
};

TEST_F(GraphDrawTest, BlockedRequestsMakeOneRedrawAtTheEnd) {
    struct Case {
        const char *what;
        void (*during)();
        int refreshResult;
        int frames; // Clear calls
        int refreshes;
    };
    // While drawing is blocked, several redraw requests give one frame. With refresh returning 1,
    // a refresh request gives no frame; with 0, it gives the refresh call and then one frame. A
    // pending redraw replaces the refresh, and no request draws nothing.
    const Case cases[] = {
        {"three redraws",
         [] {
             for (int i = 0; i < 3; i++)
                 GraphRedrawNeeded();
         },
         0, 1, 0},
        {"nested blocks",
         [] {
             GraphRedrawEnable(0);
             GraphRedrawNeeded();
             GraphRedrawEnable(1); // still blocked by the outer level
             EXPECT_TRUE(ops("Clear").empty());
         },
         0, 1, 0},
        {"refresh restores", [] { GraphRefreshNeeded(); }, 1, 0, 1},
        {"refresh falls back to a redraw", [] { GraphRefreshNeeded(); }, 0, 1, 1},
        {"redraw wins over refresh",
         [] {
             GraphRefreshNeeded();
             GraphRedrawNeeded();
         },
         1, 1, 0},
        {"nothing asked", [] {}, 0, 0, 0},
    };
    // Each case blocks drawing, runs its requests, checks that nothing was cleared yet, then
    // unblocks and counts frames and refreshes.
    for (const Case &c : cases) {
        Log.clear();
        RefreshResult = c.refreshResult;
        GraphRedrawEnable(0);
        c.during();
        EXPECT_TRUE(ops("Clear").empty()) << c.what;
        GraphRedrawEnable(1);
        EXPECT_EQ(ops("Clear").size(), static_cast<size_t>(c.frames)) << c.what;
        EXPECT_EQ(ops("Refresh").size(), static_cast<size_t>(c.refreshes)) << c.what;
    }
    // An unbalanced unblock does not unblock the next block early.
    GraphRedrawEnable(1);
    // After the unbalanced GraphRedrawEnable(1) above, this single block must still hold drawing
    // back until its own unblock.
    GraphRedrawEnable(0);
    Log.clear();
    GraphRedrawNeeded();
    EXPECT_TRUE(ops("Clear").empty());
    GraphRedrawEnable(1);
    EXPECT_EQ(ops("Clear").size(), 1u);
}

TEST_F(GraphDrawTest, StereoModes) {
    // The eye sits at distance 10, so the stereo offset is 0.5.
    struct Case {
        int mode;
        std::vector<float> eyes;
        bool halves;
    };
    // Modes 0 and 5 draw one centred eye. Mode 1 draws only the left eye (-0.5) and mode 2 only
    // the right (+0.5). Modes 3 and 4 draw both, in opposite orders, each in half the viewport.
    // Mode 9 sets no eye at all.
    const Case cases[] = {
        {0, {0.0f}, false},       {1, {-0.5f}, false}, {2, {0.5f}, false}, {3, {-0.5f, 0.5f}, true},
        {4, {0.5f, -0.5f}, true}, {5, {0.0f}, false},  {9, {}, false},
    };
    // An 800 by 600 viewport makes each stereo half 400 wide. After the two halves the full
    // viewport is set again, which makes three Viewport calls.
    SgSetViewport(0, 0, 800, 600);
    for (const Case &c : cases) {
        ParSetIntVal("StereoMode", c.mode);
        Log.clear();
        GraphDraw();
        std::vector<Rec> eyes = ops("ViewPoint");
        ASSERT_EQ(eyes.size(), c.eyes.size()) << c.mode;
        for (size_t i = 0; i < eyes.size(); i++) {
            EXPECT_FLOAT_EQ(eyes[i].pts[0].x, c.eyes[i]) << c.mode;
            EXPECT_FLOAT_EQ(eyes[i].pts[0].z, 10.0f) << c.mode;
        }
        std::vector<Rec> vps = ops("Viewport");
        if (c.halves) {
            ASSERT_EQ(vps.size(), 3u) << c.mode;
            EXPECT_EQ(vps[0].args, (std::vector<float>{0, 0, 400, 600}));
            EXPECT_EQ(vps[1].args, (std::vector<float>{400, 0, 400, 600}));
            EXPECT_EQ(vps[2].args, (std::vector<float>{0, 0, 800, 600}));
        } else {
            EXPECT_TRUE(vps.empty()) << c.mode;
        }
    }
}

TEST_F(GraphDrawTest, ContourSpectrumWithPeaks) {
    DhSpec *spec = open(synth(2, 32));
    // The map alone, in the whole viewport.
    DhSpecSetAxes(spec, false);
    setStyle(spec, 3);
    // Peak style 1 is drawn as a disc and style 2 as a cross of two lines. Style 0 shows only its
    // number, 3 because it is the third peak of the spectrum.
    addPeak(spec, 16, 16, 1, "");
    addPeak(spec, 8, 24, 2, "");
    addPeak(spec, 24, 8, 0, "N"); // invisible: only its number
    GraphSpecAdd(spec);
    GraphSpecAdd(spec); // once only
    Log.clear();
    GraphDraw();
    // Every contour line of a map without axes must lie within the unit square of the viewport.
    std::vector<Rec> lines = ops("Polyline2D");
    ASSERT_FALSE(lines.empty());
    for (const Rec &r : lines)
        for (const SgPoint3 &p : r.pts) {
            EXPECT_LE(std::fabs(p.x), 1.0f);
            EXPECT_LE(std::fabs(p.y), 1.0f);
        }
    // The first peak is a disc at its display position, the second a cross.
    std::vector<Rec> discs = ops("Disc2D");
    ASSERT_EQ(discs.size(), 1u);
    // Point 16 of 32 is centred at 16.5, and scaling to [-1, 1] gives 2 × 16.5 / 32 − 1 = 0.03125.
    EXPECT_NEAR(discs[0].pts[0].x, 2.0f * 16.5f / 32.0f - 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(discs[0].args[0], AttrInitS.radius);
    EXPECT_EQ(ops("Line2D").size(), 2u);
    std::vector<Rec> labels = ops("Annot2D");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "3");
    EXPECT_TRUE(ops("Sphere").empty());

    // A contour map lies in the viewport: rotation, movement and zoom leave it alone.
    std::vector<Rec> before = Log;
    GraphRotateZ(1.0f);
    const float v[3] = {0.3f, 0.1f, 0.0f};
    GraphMove(v);
    GraphZoomSet(2.0f);
    Log.clear();
    GraphDraw();
    ASSERT_EQ(Log.size(), before.size());
    for (size_t i = 0; i < Log.size(); i++) {
        ASSERT_EQ(Log[i].op, before[i].op);
        ASSERT_EQ(Log[i].pts.size(), before[i].pts.size());
        // Only x coordinates are compared, exactly, since a contour map ignores the 3D view.
        for (size_t k = 0; k < Log[i].pts.size(); k++)
            EXPECT_EQ(Log[i].pts[k].x, before[i].pts[k].x) << Log[i].op;
    }

    // A spectrum without the property "displayed" is not drawn.
    DhSpecSetProp(PropGetRef("displayed", 0), spec, 0);
    Log.clear();
    GraphDraw();
    EXPECT_TRUE(ops("Polyline2D").empty());
}

// With its axes a contour map shrinks into a frame that leaves room for the labels: the map,
// its peaks and the axes stay inside the viewport, and the titles name the dimensions.
TEST_F(GraphDrawTest, AxesFrameTheContourMap) {
    DhSpec *spec = open(synth(2, 32));
    ASSERT_TRUE(DhSpecGetAxes(spec));
    setStyle(spec, 3);
    addPeak(spec, 16, 16, 1, "");
    GraphSpecAdd(spec);
    Log.clear();
    GraphDraw();
    std::vector<Rec> discs = ops("Disc2D");
    ASSERT_EQ(discs.size(), 1u);
    // With axes the map is scaled by 0.8 and shifted by 0.1. The peak at 0.03125 lands at 0.8 ×
    // 0.03125 + 0.1 = 0.125, and the map's left edge at 0.8 × (−1) + 0.1 = −0.7.
    EXPECT_NEAR(discs[0].pts[0].x, 0.8f * (2.0f * 16.5f / 32.0f - 1.0f) + 0.1f, 1e-5);
    float lowest = 1.0f, leftmost = 1.0f;
    for (const char *op : {"Polyline2D", "Line2D", "Text2D"})
        for (const Rec &r : ops(op))
            for (const SgPoint3 &p : r.pts) {
                EXPECT_LE(std::fabs(p.x), 1.0f) << op;
                EXPECT_LE(std::fabs(p.y), 1.0f) << op;
                lowest = std::min(lowest, p.y);
                leftmost = std::min(leftmost, p.x);
            }
    // Labels below and left of the map, which starts at -0.7.
    EXPECT_LT(lowest, -0.8f);
    EXPECT_LT(leftmost, -0.75f);
    std::vector<std::string> texts;
    for (const Rec &r : ops("Text2D"))
        texts.push_back(r.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "X (ppm)"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Y (ppm)"), texts.end());

    // Without axes the same peak is back at its place in the whole viewport, and no text is left.
    DhSpecSetAxes(spec, false);
    // The change is reported before the redraw, and the test expects the map back in the whole
    // viewport with no titles.
    GraphSpecChanged("all");
    Log.clear();
    GraphDraw();
    ASSERT_EQ(ops("Disc2D").size(), 1u);
    EXPECT_NEAR(ops("Disc2D")[0].pts[0].x, 2.0f * 16.5f / 32.0f - 1.0f, 1e-5);
    EXPECT_TRUE(ops("Text2D").empty());
}

TEST_F(GraphDrawTest, HeightFieldRowsInPiecesOfAHundred) {
    SynthSpec s = synth(2, 256);
    // A 256 by 8 spectrum shown at a resolution of 250 by 8 makes eight rows of 250 points each.
    s.sizes[1] = 8;
    DhSpec *spec = open(s);
    DhSpecSetAxes(spec, false);
    const int resol[APP_MAX_DIM] = {250, 8, 1, 1, 1, 1};
    DhSpecSetResol(spec, resol);
    struct Case {
        int style;
        const char *op;
        size_t calls;
    };
    // Style 1 draws 8 rows as polylines, each in 3 pieces: 24 calls. Style 2 draws a strip between
    // each pair of neighbouring rows, 7 strips in 3 pieces: 21 calls.
    const Case cases[] = {{1, "Polyline", 8 * 3}, {2, "Strip", 7 * 3}};
    for (const Case &c : cases) {
        setStyle(spec, c.style);
        // GraphSpecAdd is called on every pass, and a spectrum already shown is not added again,
        // as the contour test checks.
        GraphSpecAdd(spec);
        GraphSpecChanged("all");
        Log.clear();
        GraphDraw();
        std::vector<Rec> calls = ops(c.op);
        ASSERT_EQ(calls.size(), c.calls) << c.op;
        // The 250 points split as 0–99, 99–198 and 198–249. That gives 100, 100 and 52 points,
        // because each piece repeats the last point of the one before. A strip records each
        // position twice, once per edge.
        size_t perPoint = c.style == 1 ? 1 : 2;
        EXPECT_EQ(calls[0].pts.size(), 100 * perPoint);
        EXPECT_EQ(calls[1].pts.size(), 100 * perPoint);
        EXPECT_EQ(calls[2].pts.size(), 52 * perPoint);
        // Pieces share their end points.
        EXPECT_EQ(calls[1].pts[0].x, calls[0].pts[99].x);
        EXPECT_EQ(calls[2].pts[0].x, calls[1].pts[99].x);
        // Only the strip style opens a surface; the line style draws no surface at all.
        EXPECT_EQ(ops("StartSurface").size(), c.style == 2 ? 1u : 0u);
    }
    // Peaks on a height field are spheres.
    addPeak(spec, 100, 4, 1, "");
    Log.clear();
    GraphDraw();
    EXPECT_EQ(ops("Sphere").size(), 1u);
    EXPECT_TRUE(ops("Disc2D").empty());
}

TEST_F(GraphDrawTest, IsoSurfacesAndStylesThatDoNotFit) {
    DhSpec *spec = open(synth(3, 16));
    struct Case {
        int style;
        bool meshes;
    };
    // For a 3D spectrum only style 2 yields triangle meshes. Styles 3, 1 and 0 draw no meshes and
    // never fall back to 2D contour lines.
    const Case cases[] = {{2, true}, {3, false}, {1, false}, {0, false}};
    for (const Case &c : cases) {
        setStyle(spec, c.style);
        GraphSpecAdd(spec);
        GraphSpecChanged("all");
        Log.clear();
        GraphDraw();
        EXPECT_EQ(!ops("TriMesh").empty(), c.meshes) << c.style;
        EXPECT_TRUE(ops("Polyline2D").empty()) << c.style;
        for (const Rec &r : ops("TriMesh"))
            for (const SgPoint3 &p : r.pts)
                EXPECT_LE(std::fabs(p.x), 1.0f);
    }
}

TEST_F(GraphDrawTest, RotatingTwoSpectraTurnsTheSecondAboutTheFirst) {
    DhSpec *a = open(synth(2, 16));
    DhSpec *b = open(synth(2, 16));
    // b is placed one unit along x, so a 90 degree turn about z carries it to (0, 1, 0), while a
    // stays at the origin.
    DhSpecSetTransVect(b, {1.0f, 0.0f, 0.0f});
    GraphRotateZ(GraphDegToRad(90.0f));
    const Vec3 &ta = DhSpecGetTransVect(a), &tb = DhSpecGetTransVect(b);
    EXPECT_NEAR(ta[0], 0.0f, 1e-6);
    EXPECT_NEAR(tb[0], 0.0f, 1e-6);
    EXPECT_NEAR(tb[1], 1.0f, 1e-6);
    for (DhSpec *s : {a, b}) {
        // With cos 90° = 0 and sin 90° = 1, the matrix has m[0] = 0, m[1] = 1 and m[4] = −1 for
        // both spectra.
        const Mat4 &m = DhSpecGetRotMat(s);
        EXPECT_NEAR(m[0], 0.0f, 1e-6);
        EXPECT_NEAR(m[1], 1.0f, 1e-6); // the x axis turns onto y
        EXPECT_NEAR(m[4], -1.0f, 1e-6);
    }
    // Only movable spectra move.
    DhSpecSetProp(PropGetRef("movable", 0), a, 0);
    const float v[3] = {0.0f, 0.0f, 2.0f};
    GraphMove(v);
    EXPECT_EQ(DhSpecGetTransVect(a)[2], 0.0f);
    EXPECT_EQ(DhSpecGetTransVect(b)[2], 2.0f);
}

TEST_F(GraphDrawTest, AttributesAreAppliedOnceAndObjectsGoWithTheirSpectrum) {
    AttrStruc red = AttrInitS;
    red.red = 1.0f;
    red.blue = 0.0f;
    const AttrStruc *attr = AttrGet(red);
    Log.clear();
    GraphSetAttr(attr);
    // The same attribute a second time must not set the colour again, so exactly one foreground
    // colour, pure red, is recorded.
    GraphSetAttr(attr);
    std::vector<Rec> colours = ops("Color");
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0].args, (std::vector<float>{1, 0, 0}));
    AttrReturn(attr);

    // On the null device the objects are counted.
    ASSERT_EQ(SgSetDevice("NO"), 0);
    DhSpec *spec = open(synth(2, 16));
    DhSpec *other = open(synth(2, 16));
    GraphSpecAdd(spec);
    GraphSpecAdd(spec);
    GraphSpecAdd(other);
    EXPECT_EQ(SgNOObjCount(), 2);
    // Any Sg error while spectra are destroyed becomes a test failure. The handler is cleared
    // afterwards so later tests are not affected.
    SgSetErrorHandler([](int, const char *text) { ADD_FAILURE() << text; });
    DhSpecDestroy(spec);
    EXPECT_EQ(SgNOObjCount(), 1);
    DhSpecDestroy(other);
    EXPECT_EQ(SgNOObjCount(), 0);
    SgSetErrorHandler(nullptr);
}

TEST_F(GraphDrawTest, AlternativeDrawingAndOverlays) {
    // These are static because the lambdas below capture nothing and are used as plain function
    // pointers; they are zeroed in case the test runs again.
    static int alt = 0, overlay = 0;
    alt = overlay = 0;
    GraphAddOverlay([](void *) { overlay++; }, nullptr);
    // A redraw runs the overlay, while GraphDraw alone does not. Showing an alternative drawing
    // runs it instead of the scene and its overlays, and passing null goes back to the scene with
    // its overlay.
    GraphRedraw();
    EXPECT_EQ(overlay, 1);
    GraphDraw(); // plots and picks leave the overlays out
    EXPECT_EQ(overlay, 1);
    GraphShowAlt([](void *) { alt++; }, nullptr); // asks for a redraw itself
    EXPECT_EQ(alt, 1);
    EXPECT_EQ(overlay, 1);
    GraphShowAlt(nullptr, nullptr);
    EXPECT_EQ(alt, 1);
    EXPECT_EQ(overlay, 2);
}

TEST_F(GraphDrawTest, PlotOfAContourSpectrum) {
    DhSpec *spec = open(synth(2, 32));
    setStyle(spec, 3);
    addPeak(spec, 16, 16, 1, "N");
    GraphSpecAdd(spec);
    std::string file = (dir / "plot.ps").string();
    // The plot goes to a PostScript file with a 6 by 4 size, and the test expects a bounding box
    // from 72,72 to 504,360. "st" marks contour lines, and "(1) sh" is the number of the only
    // peak, whose label format is "N".
    ASSERT_EQ(SgStartPlot("PS", file.c_str(), 0, 1.0f, 1, 1, 6, 4), 0);
    GraphDraw();
    SgEndPlot();
    EXPECT_TRUE(GhostscriptRenders(file));
    std::ifstream in(file);
    std::string eps{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(eps.find("%%BoundingBox: 72 72 504 360\n"), std::string::npos);
    EXPECT_NE(eps.find("\nst\n"), std::string::npos);     // contour lines
    EXPECT_NE(eps.find("\n(1) sh\n"), std::string::npos); // the peak's number
    // Ending the plot puts the recording device back as the current device.
    EXPECT_STREQ(SgGetDeviceName(), "Rec");
}

} // namespace
