/*
 * Unit tests for the graphics state layer, run against recording devices from RecDev.h. The
 * fixture registers a 2D recording table, "Rec", whose attribute and view slots are replaced by
 * the attr loggers. Each test can then read back which calls reached the device, with which
 * arguments and in which order, through Log(), ops() and opNames(). SgPlotTest adds a "Plot"
 * device that writes through SgPlotOutput*. State snapshots every getter, so a test can prove that
 * a plot run restores everything. The remaining tests cover device selection and defaults,
 * attribute caching, replay, clipping limits, batching, shade-model fallbacks, viewport mapping,
 * text, display objects, errors and picking.
 */
#include "sg/Sg.h"

#include "Ghostscript.h"
#include "RecDev.h"
#include "lib/Rand.h"
#include "sg/SgDef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Filled by keepError once it is installed as the error handler. SetUp clears it.
std::vector<std::pair<int, std::string>> Errors;
void keepError(int code, const char *text) { Errors.push_back({code, text}); }

// Reads the whole file into a string. A file that cannot be opened gives "".
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Logs every attribute and view slot, to see what the library sends and in which order.
namespace attr {
// Each logger records an operation name, points and float arguments. Integers are cast to float so
// all arguments fit in one vector, and a null string is logged as "" or "(null)".
void matProp(int i, float v) { record("MatProp", {}, {static_cast<float>(i), v}); }
void texture(const char *t) { record("Texture", {}, {}, t ? t : ""); }
void precision(int p) { record("Precision", {}, {static_cast<float>(p)}); }
void lineWidth(float w) { record("LineWidth", {}, {w}); }
void lineStyle(int s) { record("LineStyle", {}, {static_cast<float>(s)}); }
void shadeModel(int m) { record("ShadeModel", {}, {static_cast<float>(m)}); }
void fogMode(int m) { record("FogMode", {}, {static_cast<float>(m)}); }
void fogPar(int i, float v) { record("FogPar", {}, {static_cast<float>(i), v}); }
void font(const char *f) { record("Font", {}, {}, f ? f : "(null)"); }
void fontSize(float s) { record("FontSize", {}, {s}); }
void light(int s) { record("Light", {}, {static_cast<float>(s)}); }
// The point is dereferenced, so the library must not pass null here.
void lightPos(const SgPoint3 *p) { record("LightPosition", {*p}); }
void projection(int p) { record("Projection", {}, {static_cast<float>(p)}); }
void viewPoint(const SgPoint3 *p) { record("ViewPoint", {*p}); }
void viewAngle(float a) { record("ViewAngle", {}, {a}); }
void nearPlane(float d, int local) { record("Near", {}, {d, static_cast<float>(local)}); }
void farPlane(float d, int local) { record("Far", {}, {d, static_cast<float>(local)}); }
void updateView() { record("UpdateView"); }
void viewport(float x, float y, float w, float h) { record("Viewport", {}, {x, y, w, h}); }
void feature(int i, int on) {
    record("Feature", {}, {static_cast<float>(i), static_cast<float>(on)});
}
} // namespace attr

// Starts from the 2D recording table and puts in the loggers for colour, every attribute slot and
// the view group. Tests then see these calls instead of default handling.
SgDev makeAttrDev() {
    SgDev d = makeRec2D();
    d.setColor = rec::setColor;
    d.setMatProp = attr::matProp;
    d.setTexture = attr::texture;
    d.setPrecision = attr::precision;
    d.setLineWidth = attr::lineWidth;
    d.setLineStyle = attr::lineStyle;
    d.setShadeModel = attr::shadeModel;
    d.setFogMode = attr::fogMode;
    d.setFogPar = attr::fogPar;
    d.setFont = attr::font;
    d.setFontSize = attr::fontSize;
    d.setLight = attr::light;
    d.setLightPosition = attr::lightPos;
    d.setProjection = attr::projection;
    d.setViewPoint = attr::viewPoint;
    d.setViewAngle = attr::viewAngle;
    d.setNearPlane = attr::nearPlane;
    d.setFarPlane = attr::farPlane;
    d.updateView = attr::updateView;
    d.setViewport = attr::viewport;
    d.setFeature = attr::feature;
    return d;
}

// Each test begins with a reset library, an empty log and "Rec" registered and selected. `dev`
// lives in the fixture because the library hands back its address and fills its empty slots.
class SgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        Log().clear();
        Errors.clear();
        dev = makeAttrDev();
        ASSERT_EQ(SgAddDevice("Rec", &dev), 0);
        ASSERT_EQ(SgSetDevice("Rec"), 0);
    }
    void TearDown() override { SgReset(); }

    SgDev dev;
};

TEST_F(SgTest, UnknownDeviceChangesNothing) {
    SgSetColor(0.5f, 0.5f, 0.5f);
    // Names must match exactly. Lower case, a trailing space, the empty string and null all fail
    // with 1 and keep the current device.
    for (const char *name : {"Nope", "", "no", "NO ", static_cast<const char *>(nullptr)})
        EXPECT_EQ(SgSetDevice(name), 1) << (name ? name : "null");
    EXPECT_STREQ(SgGetDeviceName(), "Rec");
    EXPECT_EQ(SgGetDevice(), &dev);
    float r, g, b;
    SgGetColor(&r, &g, &b);
    // The colour set before the failed switches is still current.
    EXPECT_EQ(r, 0.5f);
    // Registering a name that is already taken fails with 1. This includes "NO", which the library
    // provides itself.
    EXPECT_EQ(SgAddDevice("Rec", &dev), 1);
    EXPECT_EQ(SgAddDevice("NO", &dev), 1);
}

// Selecting a device fills its empty slots once and marks it initialized. Matrix, view and light
// slots are filled by group: if the device sets any member of a group, the other members stay
// null. beginObj and setStereo never get defaults, so a null there tells callers the device lacks
// them.
TEST_F(SgTest, DefaultsAreFilledOnceAndByGroup) {
    // The fixture's device has its own view group and SetColor, nothing of the matrix group.
    EXPECT_EQ(dev.initialized, 1);
    EXPECT_EQ(dev.drawLine, SgDefDrawLine);
    EXPECT_EQ(dev.drawSphere, SgDefDrawSphere);
    EXPECT_EQ(dev.pushMatrix, SgDefPushMatrix);
    EXPECT_EQ(dev.setProjection, attr::projection);
    EXPECT_EQ(dev.convCoord, SgDefConvCoord);
    EXPECT_EQ(dev.setColor, rec::setColor);
    // No default: the device lacks these and callers can tell.
    EXPECT_EQ(dev.beginObj, nullptr);
    EXPECT_EQ(dev.setStereo, nullptr);

    SgDev partial;
    // Setting any one matrix slot keeps the whole matrix group free of defaults.
    partial.rotateX = SgDefRotateY; // any own function will do
    partial.setProjection = attr::projection;
    partial.setLight = attr::light;
    partial.drawLine = rec::line3D;
    ASSERT_EQ(SgAddDevice("Partial", &partial), 0);
    ASSERT_EQ(SgSetDevice("Partial"), 0);
    EXPECT_EQ(partial.pushMatrix, nullptr);
    EXPECT_EQ(partial.scale, nullptr);
    EXPECT_EQ(partial.setViewPoint, nullptr);
    EXPECT_EQ(partial.updateView, nullptr);
    EXPECT_EQ(partial.setLightPosition, nullptr);
    EXPECT_EQ(partial.drawLine, rec::line3D);
    // drawArrow still gets its default although the device draws its own lines, while drawLine2D
    // stays null.
    EXPECT_EQ(partial.drawArrow, SgDefDrawArrow);
    EXPECT_EQ(partial.drawLine2D, nullptr);

    // A completed table is not completed again.
    partial.drawArrow = nullptr;
    // On the second selection initialized is already set, so nothing is filled and the cleared
    // slot stays null.
    ASSERT_EQ(SgSetDevice("Partial"), 0);
    EXPECT_EQ(partial.drawArrow, nullptr);
}

// SgInit calls the device's init, then replays all stored state: the colours, every material
// property, the other attributes, and the view last.
TEST_F(SgTest, InitReplaysAttributesThenView) {
    SgSetMatProp(1, 0.8f);
    SgSetTexture("wood");
    SgSetFont("fixed");
    SgSetFontSize(0.04f);
    Log().clear();
    ASSERT_EQ(SgInit(nullptr, nullptr), 0);
    // Background and foreground colours both go through SetColor. Ten MatProp entries follow, one
    // per material index.
    std::vector<std::string> expected = {"Init", "SetColor", "SetColor"};
    for (int i = 0; i < 10; i++)
        expected.push_back("MatProp");
    for (const char *op : {"Texture", "Precision", "LineWidth", "LineStyle", "FogPar", "FogPar",
                           "FogPar", "FogMode", "ShadeModel", "Light", "LightPosition", "Font",
                           "FontSize", "Projection", "ViewPoint", "ViewAngle", "Near", "Far"})
        expected.push_back(op);
    EXPECT_EQ(opNames(), expected);
    // The arguments are r, g, b, opacity and a foreground flag. The first SetColor is the black
    // background, with flag 0.
    EXPECT_EQ(Log()[1].args, (std::vector<float>{0, 0, 0, 1, 0})); // background, foreground 0
    // Entry 4 is MatProp index 1, the one set before Init. Init, the two SetColors and MatProp 0
    // come before it.
    EXPECT_EQ(Log()[4].args, (std::vector<float>{1, 0.8f}));
    EXPECT_EQ(ops("Texture")[0].text, "wood");
    EXPECT_EQ(ops("Font")[0].text, "fixed");
    // The default near plane, 0.1, is sent as a global plane.
    EXPECT_EQ(ops("Near")[0].args, (std::vector<float>{0.1f, 0}));
}

TEST_F(SgTest, FailedInitReplaysNothing) {
    // A nonzero result from init is returned unchanged and stops the replay, so the device gets no
    // state.
    dev.init = [](int *, char **) { return 3; };
    Log().clear();
    EXPECT_EQ(SgInit(nullptr, nullptr), 3);
    EXPECT_TRUE(Log().empty());
}

// Local planes are stored apart from the global ones. SgSetView sends the global slab (0.1, 1)
// first and then the local one (1, 20).
TEST_F(SgTest, ReplayKeepsTheLocalClipSlab) {
    SgSetNearPlane(1.0f, 1);
    SgSetFarPlane(20.0f, 1);
    Log().clear();
    SgSetView();
    auto nears = ops("Near"), fars = ops("Far");
    ASSERT_EQ(nears.size(), 2u);
    ASSERT_EQ(fars.size(), 2u);
    EXPECT_EQ(nears[0].args, (std::vector<float>{0.1f, 0}));
    EXPECT_EQ(fars[0].args, (std::vector<float>{1.0f, 0}));
    EXPECT_EQ(nears[1].args, (std::vector<float>{1.0f, 1}));
    EXPECT_EQ(fars[1].args, (std::vector<float>{20.0f, 1}));
}

// Each case runs on the state left by the previous ones. Stored values carry over, and the
// far-plane clamp uses the near plane stored so far.
TEST_F(SgTest, PlaneLimits) {
    struct Case {
        bool isNear;
        float d;
        int local;
        float sent, storedNear, storedFar;
    };
    // The near plane is raised to at least 0.1. A far plane that is not beyond the near one
    // becomes near + 0.01, here 0.5 + 0.01 = 0.51. Local planes are sent as given and change
    // neither stored value.
    const Case cases[] = {
        {true, 0.01f, 0, 0.1f, 0.1f, 1.0f},    // near plane at least 0.1
        {true, 2.0f, 1, 2.0f, 0.1f, 1.0f},     // local: only the clip plane moves
        {true, 0.5f, 0, 0.5f, 0.5f, 1.0f},     //
        {false, 0.2f, 0, 0.51f, 0.5f, 0.51f},  // far below near: near + 0.01
        {false, 30.0f, 1, 30.0f, 0.5f, 0.51f}, //
        {false, 20.0f, 0, 20.0f, 0.5f, 20.0f}, //
    };
    for (const Case &c : cases) {
        Log().clear();
        if (c.isNear)
            SgSetNearPlane(c.d, c.local);
        else
            SgSetFarPlane(c.d, c.local);
        // Each setter makes exactly one device call, and that call carries the clamped value.
        ASSERT_EQ(Log().size(), 1u);
        EXPECT_FLOAT_EQ(Log()[0].args[0], c.sent) << c.d;
        EXPECT_FLOAT_EQ(SgGetNearPlane(), c.storedNear) << c.d;
        EXPECT_FLOAT_EQ(SgGetFarPlane(), c.storedFar) << c.d;
    }
}

// The library caches each attribute and calls the device only when the value changes. The cases
// run in order, and each one sees the state left by the earlier ones.
TEST_F(SgTest, UnchangedAttributesAreNotSent) {
    struct Case {
        const char *what;
        void (*set)();
        size_t calls;
    };
    SgSetColor(0.2f, 0.3f, 0.4f);
    SgSetLineWidth(2.0f);
    SgSetTexture("marble");
    SgSetMatProp(0, 0.2f);
    SgSetFogPar(1, 5.0f);
    SgSetBackgroundColor(1, 1, 1);
    // Opacity (material 5) is not sent on its own. It goes with the next SetColor, which is then
    // sent even for an unchanged colour, and after that not again. Features are sent every time,
    // and material index 10 is out of range and ignored.
    const Case cases[] = {
        {"same colour", [] { SgSetColor(0.2f, 0.3f, 0.4f); }, 0},
        {"new colour", [] { SgSetColor(0.2f, 0.3f, 0.5f); }, 1},
        {"same width", [] { SgSetLineWidth(2.0f); }, 0},
        {"same texture", [] { SgSetTexture("marble"); }, 0},
        {"same material", [] { SgSetMatProp(0, 0.2f); }, 0},
        {"same fog parameter", [] { SgSetFogPar(1, 5.0f); }, 0},
        {"same background", [] { SgSetBackgroundColor(1, 1, 1); }, 0},
        {"new background", [] { SgSetBackgroundColor(0, 0, 0); }, 1},
        {"opacity is held back", [] { SgSetMatProp(5, 0.5f); }, 0},
        {"same colour after opacity", [] { SgSetColor(0.2f, 0.3f, 0.5f); }, 1},
        {"and then not again", [] { SgSetColor(0.2f, 0.3f, 0.5f); }, 0},
        {"features always", [] { SgSetFeature(3, 0); }, 1},
        {"index out of range", [] { SgSetMatProp(10, 1.0f); }, 0},
    };
    for (const Case &c : cases) {
        Log().clear();
        c.set();
        EXPECT_EQ(Log().size(), c.calls) << c.what;
    }
    // The getter still reports the opacity that was held back.
    EXPECT_EQ(SgGetMatProp(5), 0.5f);
    SgSetMatProp(5, 0.25f);
    Log().clear();
    SgSetColor(0, 0, 0);
    ASSERT_EQ(Log().size(), 1u);
    // The colour call carries opacity 0.25 in fourth place and the foreground flag 1.
    EXPECT_EQ(Log()[0].args, (std::vector<float>{0, 0, 0, 0.25f, 1}));
}

// Texture names are stored cut to 19 characters, and the cache compares the cut name. A longer
// name with the same first 19 characters therefore sends nothing.
TEST_F(SgTest, LongTextureNamesAreCut) {
    SgSetTexture("abcdefghijklmnopqrstuvwxyz");
    EXPECT_STREQ(SgGetTexture(), "abcdefghijklmnopqrs");
    Log().clear();
    SgSetTexture("abcdefghijklmnopqrsXYZ");
    EXPECT_TRUE(Log().empty());
}

// In the dots and lines models the light value is stored but not sent. Changing to a shaded model
// sends the model first and then the light that was waiting.
TEST_F(SgTest, LightWaitsWhileDotsOrLinesAreDrawn) {
    SgSetShadeModel(SG_SHADE_DOTS);
    Log().clear();
    SgSetLight(1);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(SgGetLight(), 1);
    SgSetShadeModel(SG_SHADE_GOURAUD);
    EXPECT_EQ(opNames(), (std::vector<std::string>{"ShadeModel", "Light"}));
    EXPECT_EQ(ops("Light")[0].args[0], 1.0f);

    // Back to lines: the applied light is switched off, the model is not sent.
    Log().clear();
    // Going back to lines sends only Light 0. Moving on to flat afterwards sends ShadeModel and
    // Light again.
    SgSetShadeModel(SG_SHADE_LINES);
    EXPECT_EQ(opNames(), (std::vector<std::string>{"Light"}));
    EXPECT_EQ(ops("Light")[0].args[0], 0.0f);
    Log().clear();
    SgSetShadeModel(SG_SHADE_FLAT);
    EXPECT_EQ(opNames(), (std::vector<std::string>{"ShadeModel", "Light"}));
}

// Long point lists reach the device in batches of at most 256 points. Polyline batches overlap by
// one point so the line stays connected, starting at 0, 255 and 510. Marker batches do not overlap
// and start at 0, 256 and 512. A 2D polygon is cut to its first 255 points in a single call, and
// zero points send nothing.
TEST_F(SgTest, BatchesOfPoints) {
    struct Case {
        const char *kind;
        int n;
        std::vector<std::pair<int, int>> batches; // first point, count
    };
    const Case cases[] = {
        {"polyline", 1, {{0, 1}}},
        {"polyline", 255, {{0, 255}}},
        {"polyline", 256, {{0, 256}, {255, 1}}},
        {"polyline", 300, {{0, 256}, {255, 45}}},
        {"polyline", 511, {{0, 256}, {255, 256}, {510, 1}}},
        {"polyline", 0, {}},
        {"markers", 600, {{0, 256}, {256, 256}, {512, 88}}},
        {"polygon", 300, {{0, 255}}},
    };
    for (const Case &c : cases) {
        // Point i has x = i, so the first x of a batch gives the index where it starts.
        std::vector<SgPoint2> pts(static_cast<size_t>(c.n));
        for (int i = 0; i < c.n; i++)
            pts[i] = {static_cast<float>(i), 0.0f};
        Log().clear();
        std::string kind = c.kind;
        if (kind == "polyline")
            SgDrawPolyline2D(pts.data(), c.n);
        else if (kind == "polygon")
            SgDrawPolygon2D(pts.data(), c.n);
        // Markers become one disc polygon each; count them through a device that takes markers.
        std::vector<std::pair<int, int>> got;
        if (kind == "markers") {
            // The default markers handler turns each marker into a disc polygon. A recording
            // handler is put in for this case, and the default is put back afterwards.
            dev.drawMarkers2D = [](const SgPoint2 *p, int n) { record("Markers2D", lift(p, n)); };
            SgDrawMarkers2D(pts.data(), c.n);
            dev.drawMarkers2D = SgDefDrawMarkers2D;
        }
        // From each logged call, records the first point's x and the number of points.
        for (const Rec &r : Log())
            got.push_back({static_cast<int>(r.pts.front().x), static_cast<int>(r.pts.size())});
        EXPECT_EQ(got, c.batches) << c.kind << " " << c.n;
    }
}

// Uses a 3D recording device so the 3D draw calls can be seen. In lines a shape becomes one
// polyline plus separate two-point lines, in dots its points become markers, and shaded models
// pass the call through unchanged.
TEST_F(SgTest, DotsAndLinesModels) {
    const SgPoint3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const SgPoint3 mesh[5] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    const SgPoint3 row2[3] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    SgDev d3 = makeRec3D();
    ASSERT_EQ(SgAddDevice("Rec3", &d3), 0);
    ASSERT_EQ(SgSetDevice("Rec3"), 0);
    struct Case {
        int model;
        void (*draw)(const SgPoint3 *tri, const SgPoint3 *mesh, const SgPoint3 *row2);
        std::vector<std::string> ops;
        std::vector<int> sizes;
    };
    auto polygon = [](const SgPoint3 *t, const SgPoint3 *, const SgPoint3 *) {
        SgDrawPolygon(t, 3, nullptr);
    };
    auto triMesh = [](const SgPoint3 *, const SgPoint3 *m, const SgPoint3 *) {
        SgDrawTriMesh(m, m, 5);
    };
    auto strip = [](const SgPoint3 *, const SgPoint3 *m, const SgPoint3 *r) {
        SgDrawStrip(m, r, m, nullptr, 3);
    };
    // A five-vertex triangle mesh in lines becomes a polyline through all 5 points plus 2 lines. A
    // strip of 3 pairs becomes a polyline of 3 plus 3 lines. The Phong strip passes both rows, 6
    // points.
    const Case cases[] = {
        {SG_SHADE_LINES, polygon, {"Polyline", "Line"}, {3, 2}},
        {SG_SHADE_DOTS, polygon, {"Markers"}, {3}},
        {SG_SHADE_FLAT, polygon, {"Polygon"}, {3}},
        {SG_SHADE_LINES, triMesh, {"Polyline", "Line", "Line"}, {5, 2, 2}},
        {SG_SHADE_DOTS, triMesh, {"Markers"}, {3}},
        {SG_SHADE_GOURAUD, triMesh, {"TriMesh"}, {5}},
        {SG_SHADE_LINES, strip, {"Polyline", "Line", "Line", "Line"}, {3, 2, 2, 2}},
        {SG_SHADE_DOTS, strip, {"Markers"}, {3}},
        {SG_SHADE_PHONG, strip, {"Strip"}, {6}},
    };
    for (const Case &c : cases) {
        SgSetShadeModel(c.model);
        Log().clear();
        c.draw(tri, mesh, row2);
        std::vector<int> sizes;
        for (const Rec &r : Log())
            sizes.push_back(static_cast<int>(r.pts.size()));
        EXPECT_EQ(opNames(), c.ops) << c.model;
        EXPECT_EQ(sizes, c.sizes) << c.model;
    }
    // The closing line of a polygon in lines runs from the last vertex to the first.
    SgSetShadeModel(SG_SHADE_LINES);
    Log().clear();
    // The triangle's closing line runs from (0, 1) back to (0, 0), which the y values show.
    SgDrawPolygon(tri, 3, nullptr);
    EXPECT_EQ(ops("Line")[0].pts[0].y, 1.0f);
    EXPECT_EQ(ops("Line")[0].pts[1].y, 0.0f);
}

// In lines, each line of a colour strip takes its colour from the colour arrays. Afterwards the
// colour set before, blue, is still current.
TEST_F(SgTest, ColourStripsInLinesKeepTheDrawingColour) {
    const SgPoint3 a[2] = {{0, 0, 0}, {1, 0, 0}}, b[2] = {{0, 1, 0}, {1, 1, 0}};
    const SgColor3 cols[2] = {{1, 0, 0}, {0, 1, 0}};
    SgDev d3 = makeRec3D();
    ASSERT_EQ(SgAddDevice("Rec3", &d3), 0);
    ASSERT_EQ(SgSetDevice("Rec3"), 0);
    SgSetColor(0, 0, 1);
    SgSetShadeModel(SG_SHADE_LINES);
    Log().clear();
    SgDrawColorStrip(a, b, a, nullptr, cols, cols, 2);
    auto lines = ops("Line");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].col.r, 1.0f);
    EXPECT_EQ(lines[2].col.g, 1.0f);
    float r, g, bl;
    SgGetColor(&r, &g, &bl);
    EXPECT_EQ(bl, 1.0f);
}

// The viewport is (10, 20, 400, 300), so its centre is (10 + 200, 20 + 150) = (210, 170). One
// normalized unit is half the height, 150 pixels, on both axes. With yDown the y axis flips, so y
// = 1 maps to 20 instead of 320.
TEST_F(SgTest, ViewportMapping) {
    SgSetViewport(10, 20, 400, 300);
    struct Case {
        int yDown;
        SgPoint2 p;
        float x, y;
    };
    const Case cases[] = {
        {0, {0, 0}, 210, 170}, {0, {0, 1}, 210, 320},  {0, {0, -1}, 210, 20},
        {1, {0, 1}, 210, 20},  {1, {0, -1}, 210, 320}, {1, {1, 0}, 360, 170},
    };
    for (const Case &c : cases) {
        dev.yDown = c.yDown;
        float out[2];
        SgVpMapPoint(out, &c.p);
        EXPECT_FLOAT_EQ(out[0], c.x);
        EXPECT_FLOAT_EQ(out[1], c.y);
        // The software ConvCoord inverts the mapping.
        float nx, ny;
        // Mapping back through integer pixels is exact here, because every expected pixel is a
        // whole number.
        SgConvCoord(static_cast<int>(c.x), static_cast<int>(c.y), &nx, &ny);
        EXPECT_NEAR(nx, c.p.x, 1e-5);
        EXPECT_NEAR(ny, c.p.y, 1e-5);
    }
    // A size of 0.5 maps to 0.5 · 150 = 75 pixels.
    EXPECT_FLOAT_EQ(SgVpMapSize(0.5f), 75.0f);
}

// A 2D device receives the font size once, before the first text, and keeps using it for later
// text and annotations.
TEST_F(SgTest, FontSizeGoesTo2DDevicesOnlyWhenChanged) {
    SgPoint2 p = {0, 0};
    SgSetFontSize(0.04f);
    Log().clear();
    SgDrawText2D(&p, "a");
    SgDrawAnnot2D(&p, "b");
    EXPECT_EQ(opNames(), (std::vector<std::string>{"FontSize2D", "Text2D", "Annot2D"}));
    Log().clear();
    // SetTextAttr resends font and size and clears the remembered 2D size, so the next text sends
    // FontSize2D again.
    SgSetTextAttr(); // forgets the size sent
    SgDrawText2D(&p, "c");
    EXPECT_EQ(opNames(), (std::vector<std::string>{"Font", "FontSize", "FontSize2D", "Text2D"}));
}

// The 2D box starts at the position divided by the depth factor, plus the offset. It is as wide as
// the default text width and as high as the size. The 3D box is the 2D one times the depth factor,
// here in the z = 0 plane.
TEST_F(SgTest, TextBoxGrowsWithSizeAndOffset) {
    SgPoint3 pos = {0.1f, 0.2f, 0}, lo, hi;
    SgPoint2 off = {0.5f, -0.5f}, lo2, hi2;
    SgGetTextBox(&lo, &hi, &lo2, &hi2, &pos, &off, "AB", 0.04f);
    float f = SgGetDepthFact(0); // orthogonal: one normalized unit
    float w = SgDefGetTextWidth("AB", 0.04f);
    EXPECT_FLOAT_EQ(lo2.x, pos.x / f + off.x);
    EXPECT_FLOAT_EQ(hi2.x - lo2.x, w);
    EXPECT_FLOAT_EQ(hi2.y - lo2.y, 0.04f);
    EXPECT_FLOAT_EQ(lo.x, f * lo2.x);
    EXPECT_EQ(hi.z, 0.0f);
    // At the eye the box collapses instead of dividing by zero.
    SgSetProjection(1);
    SgPoint3 eye = {0, 0, 1};
    SgGetTextBox(&lo, &hi, &lo2, &hi2, &eye, &off, "AB", 0.04f);
    EXPECT_EQ(lo.x, eye.x);
    EXPECT_EQ(hi2.x, 0.0f);
}

// Display objects on a device without objects of its own: callbacks drawn by the library.
int Draws = 0;
// Adds the int behind data to Draws, so the total shows which data each callback was drawn with.
void countDraw(void *data) { Draws += *static_cast<int *>(data); }

// On a device without object slots, the library keeps the callback and its data and calls them at
// each SgDrawObj, not at creation.
TEST_F(SgTest, ObjectsWithoutDeviceObjects) {
    int one = 1, ten = 10;
    Draws = 0;
    // Ids come from the random generator. Reseeding to 7 makes the second create draw the id
    // already in use, which must be skipped.
    RandSetSeed(7);
    int a = SgCreateObj(countDraw, &one);
    EXPECT_EQ(Draws, 0);
    // Same generator state again: the id in use is skipped.
    RandSetSeed(7);
    int b = SgCreateObj(countDraw, &ten);
    EXPECT_NE(a, b);
    SgDrawObj(a);
    SgDrawObj(b);
    EXPECT_EQ(Draws, 11);
    // Replace swaps the data to ten, so the next draw adds 10: 11 + 10 = 21.
    SgReplaceObj(a, countDraw, &ten);
    SgDrawObj(a);
    EXPECT_EQ(Draws, 21);
    SgDestroyObj(a);
    // Drawing a destroyed id calls nothing. Destroy and Replace on it each print an error.
    SgDrawObj(a);
    EXPECT_EQ(Draws, 21);

    testing::internal::CaptureStderr();
    SgDestroyObj(a);
    SgReplaceObj(a, countDraw, &one);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SG ERROR : unknown object : SgDestroyObj\n"
                                                      "SG ERROR : unknown object : SgReplaceObj\n");
}

// On "NO", the callback runs once at creation and again at each replace, and SgDrawObj does not
// call it again. After switching to "Rec", the library draws the object itself through the stored
// callback.
TEST_F(SgTest, ObjectsOutliveDeviceSwitches) {
    int one = 1;
    Draws = 0;
    ASSERT_EQ(SgSetDevice("NO"), 0);
    int id = SgCreateObj(countDraw, &one);
    EXPECT_EQ(Draws, 1); // recorded once by the device
    SgDrawObj(id);
    EXPECT_EQ(Draws, 1);
    SgReplaceObj(id, countDraw, &one);
    EXPECT_EQ(Draws, 2);
    ASSERT_EQ(SgSetDevice("Rec"), 0);
    SgDrawObj(id);
    EXPECT_EQ(Draws, 3);
}

// An installed handler receives the code and the text instead of printing; code 3 is
// SG_ERR_ILLEGAL_VALUE. A null handler brings back printing to stderr, with one message per code
// and "unknown error" for any other code.
TEST_F(SgTest, ErrorHandler) {
    SgSetErrorHandler(keepError);
    SgRaiseError(SG_ERR_ILLEGAL_VALUE, "here");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], (std::pair<int, std::string>{3, "here"}));
    SgSetErrorHandler(nullptr);
    struct Case {
        int code;
        const char *text;
    };
    const Case cases[] = {
        {0, "SG ERROR : unknown device : t\n"},    {1, "SG ERROR : wrong mode : t\n"},
        {4, "SG ERROR : out of memory : t\n"},     {5, "SG ERROR : matrix stack empty : t\n"},
        {6, "SG ERROR : matrix stack full : t\n"}, {99, "SG ERROR : unknown error : t\n"}};
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        SgRaiseError(c.code, "t");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
}

// Adds "Plot", a 2D recording device that is registered but not selected. Its init logs whether
// argc and argv were given, and its cleanup writes "end\n" while the plot file is still open.
class SgPlotTest : public SgTest {
  protected:
    void SetUp() override {
        SgTest::SetUp();
        // One file per process in the temporary directory. TearDown removes it.
        file = (std::filesystem::temp_directory_path() /
                ("peltrix-sg-" + std::to_string(::getpid()) + ".plot"))
                   .string();
        plot = makeRec2D();
        plot.init = [](int *argc, char **argv) {
            record("PlotInit", {}, {argc ? 1.0f : 0.0f, argv ? 1.0f : 0.0f});
            return 0;
        };
        plot.cleanup = [] {
            record("PlotCleanup");
            SgPlotOutputStr("end\n");
        };
        plot.setViewport = attr::viewport;
        ASSERT_EQ(SgAddDevice("Plot", &plot), 0);
    }
    void TearDown() override {
        std::filesystem::remove(file);
        SgTest::TearDown();
    }

    std::string file;
    SgDev plot;
};

// A failed start returns 1, creates no file and leaves the screen device and its viewport
// unchanged.
TEST_F(SgPlotTest, UnwritableFileOrUnknownDeviceLeaveTheScreen) {
    EXPECT_EQ(SgStartPlot("Plot", "/nonexistent-dir/x.ps", 0, 1, 0, 0, 100, 100), 1);
    EXPECT_EQ(SgStartPlot("Nope", file.c_str(), 0, 1, 0, 0, 100, 100), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_STREQ(SgGetDeviceName(), "Rec");
    EXPECT_EQ(SgGetDevice(), &dev);
    float x, y, w, h;
    SgGetViewport(&x, &y, &w, &h);
    EXPECT_FLOAT_EQ(w, 8.0f / 3.0f);
}

TEST_F(SgPlotTest, RunSwitchesToTheFileDeviceAndBack) {
    SgSetViewport(1, 2, 300, 200);
    SgSetColor(0.5f, 0, 0);
    Log().clear();
    ASSERT_EQ(SgStartPlot("Plot", file.c_str(), 1, 2.0f, 0, 0, 500, 400), 0);
    EXPECT_STREQ(SgGetDeviceName(), "Plot");
    EXPECT_EQ(SgGetDevice(), &plot);
    // A second start while a run is active fails with 1.
    EXPECT_EQ(SgStartPlot("Plot", file.c_str(), 1, 2.0f, 0, 0, 500, 400), 1); // no nesting
    EXPECT_EQ(SgPlotGetOrient(), 1);
    EXPECT_EQ(SgPlotGetGamma(), 2.0f);
    float r = 0.5f, g = 1.0f, b = 0.0f;
    // Gamma 2 raises each component to the power 2: 0.5 becomes 0.25 and 1 stays 1.
    SgPlotDoGamma(&r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.25f);
    EXPECT_FLOAT_EQ(g, 1.0f);
    // The file device is initialised without arguments and gets the state.
    auto inits = ops("PlotInit");
    ASSERT_EQ(inits.size(), 1u);
    // The plot device is initialised with null argc and argv. It then gets the page as its
    // viewport: 0, 0, 500 by 400.
    EXPECT_EQ(inits[0].args, (std::vector<float>{0, 0}));
    EXPECT_EQ(ops("Viewport").back().args, (std::vector<float>{0, 0, 500, 400}));

    // Strings, integers and floats go straight into the file, giving "x -12 0.5\n".
    SgPlotOutputStr("x ");
    SgPlotOutputInt(-12);
    SgPlotOutputStr(" ");
    SgPlotOutputFloat(0.5f);
    SgPlotOutputStr("\n");
    Log().clear();
    // EndPlot calls the file device's cleanup first, so "end\n" lands in the file. It then returns
    // to the screen and sends the screen its viewport and colour, without initialising it again.
    SgEndPlot();
    EXPECT_EQ(opNames().front(), "PlotCleanup");
    EXPECT_EQ(ops("Viewport").back().args, (std::vector<float>{1, 2, 300, 200}));
    EXPECT_EQ(ops("SetColor").back().args, (std::vector<float>{0.5f, 0, 0, 0, 1}));
    EXPECT_TRUE(ops("Init").empty()); // the screen is not initialised again
    EXPECT_STREQ(SgGetDeviceName(), "Rec");
    EXPECT_EQ(SgGetDevice(), &dev);
    EXPECT_EQ(readFile(file), "x -12 0.5\nend\n");
    // With no file open, output calls are ignored.
    SgPlotOutputStr("after"); // no file: nothing happens
    EXPECT_EQ(readFile(file), "x -12 0.5\nend\n");
}

// Everything the library keeps and replays, read back through its getters.
struct State {
    std::string device;
    const SgDev *table;
    int stereo, eye, projection;
    SgPoint3 viewPoint;
    float viewAngle, nearPlane, farPlane;
    float viewport[4];
    SgColor3 background, colour;
    float matProps[SG_MAT_PROP_COUNT];
    std::string texture;
    int precision;
    float lineWidth;
    int lineStyle, fogMode;
    float fogPars[SG_FOG_PAR_COUNT];
    int shadeModel, light;
    int features[SG_FEATURE_COUNT];
    std::string font;
    float fontSize;
    int doubleBuffer, matrixLevel;

    // Reads each value through the library's getters. A null texture or font is stored as "(null)"
    // so it can still be compared.
    static State get() {
        State s;
        s.device = SgGetDeviceName();
        s.table = SgGetDevice();
        s.stereo = SgGetStereo();
        s.eye = SgGetEye();
        s.projection = SgGetProjection();
        SgGetViewPoint(&s.viewPoint);
        s.viewAngle = SgGetViewAngle();
        s.nearPlane = SgGetNearPlane();
        s.farPlane = SgGetFarPlane();
        SgGetViewport(&s.viewport[0], &s.viewport[1], &s.viewport[2], &s.viewport[3]);
        SgGetBackgroundColor(&s.background.r, &s.background.g, &s.background.b);
        SgGetColor(&s.colour.r, &s.colour.g, &s.colour.b);
        for (int i = 0; i < SG_MAT_PROP_COUNT; i++)
            s.matProps[i] = SgGetMatProp(i);
        s.texture = SgGetTexture() ? SgGetTexture() : "(null)";
        s.precision = SgGetPrecision();
        s.lineWidth = SgGetLineWidth();
        s.lineStyle = SgGetLineStyle();
        s.fogMode = SgGetFogMode();
        for (int i = 0; i < SG_FOG_PAR_COUNT; i++)
            s.fogPars[i] = SgGetFogPar(i);
        s.shadeModel = SgGetShadeModel();
        s.light = SgGetLight();
        for (int i = 0; i < SG_FEATURE_COUNT; i++)
            s.features[i] = SgGetFeature(i);
        s.font = SgGetFont() ? SgGetFont() : "(null)";
        s.fontSize = SgGetFontSize();
        s.doubleBuffer = SgGetDoubleBuffer();
        s.matrixLevel = SgDefGetMatrixLevel();
        return s;
    }
};

// Uses exact equality, so a restored value has to be identical, not just close.
void expectSame(const State &a, const State &b) {
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.table, b.table);
    EXPECT_EQ(a.stereo, b.stereo);
    EXPECT_EQ(a.eye, b.eye);
    EXPECT_EQ(a.projection, b.projection);
    EXPECT_EQ(a.viewPoint.x, b.viewPoint.x);
    EXPECT_EQ(a.viewPoint.y, b.viewPoint.y);
    EXPECT_EQ(a.viewPoint.z, b.viewPoint.z);
    EXPECT_EQ(a.viewAngle, b.viewAngle);
    EXPECT_EQ(a.nearPlane, b.nearPlane);
    EXPECT_EQ(a.farPlane, b.farPlane);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(a.viewport[i], b.viewport[i]) << "viewport " << i;
    EXPECT_EQ(a.background.r, b.background.r);
    EXPECT_EQ(a.background.g, b.background.g);
    EXPECT_EQ(a.background.b, b.background.b);
    EXPECT_EQ(a.colour.r, b.colour.r);
    EXPECT_EQ(a.colour.g, b.colour.g);
    EXPECT_EQ(a.colour.b, b.colour.b);
    for (int i = 0; i < SG_MAT_PROP_COUNT; i++)
        EXPECT_EQ(a.matProps[i], b.matProps[i]) << "material " << i;
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.precision, b.precision);
    EXPECT_EQ(a.lineWidth, b.lineWidth);
    EXPECT_EQ(a.lineStyle, b.lineStyle);
    EXPECT_EQ(a.fogMode, b.fogMode);
    for (int i = 0; i < SG_FOG_PAR_COUNT; i++)
        EXPECT_EQ(a.fogPars[i], b.fogPars[i]) << "fog " << i;
    EXPECT_EQ(a.shadeModel, b.shadeModel);
    EXPECT_EQ(a.light, b.light);
    for (int i = 0; i < SG_FEATURE_COUNT; i++)
        EXPECT_EQ(a.features[i], b.features[i]) << "feature " << i;
    EXPECT_EQ(a.font, b.font);
    EXPECT_EQ(a.fontSize, b.fontSize);
    EXPECT_EQ(a.doubleBuffer, b.doubleBuffer);
    EXPECT_EQ(a.matrixLevel, b.matrixLevel);
}

// A plot run that draws a frame without setting anything leaves the screen device and every
// part of the state as they were, and the screen gets that state sent again; the same for the
// PostScript devices, whose Init and Cleanup do their own work.
TEST_F(SgPlotTest, RunRestoresTheScreenAndItsStateExactly) {
    // "Plot" is the recording device. "PS" and "CPS" are library devices whose output Ghostscript
    // must be able to render.
    for (const char *device : {"Plot", "PS", "CPS"}) {
        SCOPED_TRACE(device);
        // Initialising first gives each pass of the loop the same start and replays the state to
        // the screen.
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        SgSetViewport(10, 20, 640, 480);
        SgSetProjection(1);
        const SgPoint3 eye = {1, 2, 7};
        SgSetViewPoint(&eye);
        SgSetViewAngle(0.6f);
        SgSetNearPlane(2.0f, 0);
        SgSetFarPlane(30.0f, 0);
        SgUpdateView();
        SgSetBackgroundColor(0.1f, 0.2f, 0.3f);
        SgSetColor(0.7f, 0.6f, 0.5f);
        for (int i = 0; i < SG_MAT_PROP_COUNT; i++)
            SgSetMatProp(i, 0.05f * static_cast<float>(i + 1));
        SgSetTexture("marble");
        SgSetPrecision(2);
        SgSetLineWidth(2.5f);
        SgSetLineStyle(1);
        SgSetFogMode(2);
        for (int i = 0; i < SG_FOG_PAR_COUNT; i++)
            SgSetFogPar(i, 0.25f * static_cast<float>(i + 1));
        SgSetShadeModel(SG_SHADE_GOURAUD);
        SgSetLight(1);
        for (int i = 0; i < SG_FEATURE_COUNT; i++)
            SgSetFeature(i, i % 2);
        SgSetFont("times");
        SgSetFontSize(0.03f);
        SgSetDoubleBuffer(1);
        // The pushed and rotated matrix is part of the state, so its stack level must be the same
        // after the run.
        SgPushMatrix();
        SgRotateY(0.4f);
        const State before = State::get();

        ASSERT_EQ(SgStartPlot(device, file.c_str(), 0, 1.5f, 0, 0, 500, 400), 0);
        const SgPoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        const SgColor3 c[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        // The frame draws shapes without setting any attribute, so any difference afterwards comes
        // from the run itself.
        SgClear();
        SgDrawSphere(p, 0.5f);
        SgDrawCone(p, p + 1, 0.3f, 0.1f, 1, 1);
        SgDrawColorStrip(p, p + 2, p, p, c, c, 2);
        SgDrawColorTriMesh(p, p, c, 4);
        SgDrawText(p, nullptr, "x_{1}");
        SgEndFrame();
        // The log is cleared here so the checks below see only what the screen receives when the
        // run ends.
        Log().clear();
        SgEndPlot();
        if (std::string(device) != "Plot") {
            EXPECT_TRUE(GhostscriptRenders(file));
        }

        expectSame(State::get(), before);
        EXPECT_TRUE(ops("Init").empty());
        // What the screen last received is the state.
        ASSERT_FALSE(ops("Viewport").empty());
        EXPECT_EQ(ops("Viewport").back().args, (std::vector<float>{10, 20, 640, 480}));
        ASSERT_FALSE(ops("SetColor").empty());
        const std::vector<float> sent = ops("SetColor").back().args;
        EXPECT_EQ(std::vector<float>(sent.begin(), sent.begin() + 3),
                  (std::vector<float>{0.7f, 0.6f, 0.5f}));
        // Index 4 is the foreground flag. Index 3, the opacity, is not compared.
        EXPECT_EQ(sent[4], 1.0f); // foreground
        // Pops the matrix pushed above, so the next device starts at the same stack level.
        SgPopMatrix();
    }
}

// Floats are written with four significant digits and switch to exponent form for large values, as
// in 1.235e+06 and 1e+05. Magnitudes of 1e-31 and 9e-31 print as 0, while 1e-29 is kept.
TEST_F(SgPlotTest, FloatOutput) {
    struct Case {
        float v;
        const char *text;
    };
    const Case cases[] = {
        {0.0f, "0"},
        {1.0f, "1"},
        {-2.5f, "-2.5"},
        {3.14159f, "3.142"},
        {1234567.0f, "1.235e+06"},
        {1e-31f, "0"},
        {-9e-31f, "0"},
        {1e-29f, "1e-29"},
        {0.0001234f, "0.0001234"},
        {100000.0f, "1e+05"},
    };
    ASSERT_EQ(SgStartPlot("Plot", file.c_str(), 0, 1, 0, 0, 1, 1), 0);
    for (const Case &c : cases) {
        SgPlotOutputFloat(c.v);
        SgPlotOutputStr(" ");
    }
    // Cleared before EndPlot so the file holds only the numbers, without the "end\n" the cleanup
    // would add. The test relies on the library reading the registered table itself.
    plot.cleanup = nullptr;
    SgEndPlot();
    std::string expected;
    for (const Case &c : cases)
        expected += std::string(c.text) + " ";
    EXPECT_EQ(readFile(file), expected);
}

using SgPickTest = SgTest;

// SgStartPick switches to the "Pick" device. Each SgPickDist reports a squared distance, a depth
// and an index for the object last named by SgSetPickObj. SgEndPick returns the best hit and goes
// back to "Rec".
TEST_F(SgPickTest, BestCandidate) {
    int a, b, c;
    struct Hit {
        void *obj;
        float d2, z;
        int index;
    };
    struct Case {
        const char *what;
        std::vector<Hit> hits;
        void *obj;
        int index;
        float dist;
    };
    // With no hit, the distance is the square root of the largest float, and a hit before any
    // object is declared is ignored. The smallest squared distance wins, and a tie goes to the
    // later hit, so 4 gives distance 2. Inside hits (d2 = 0) choose the smallest depth and beat
    // any hit outside.
    const Case cases[] = {
        {"nothing", {}, nullptr, 0, std::sqrt(3.40282347e38f)},
        {"no candidate declared", {{nullptr, 1.0f, 0, 1}}, nullptr, 0, std::sqrt(3.40282347e38f)},
        {"closest", {{&a, 4.0f, 0, 1}, {&b, 1.0f, 0, 2}, {&c, 9.0f, 0, 3}}, &b, 2, 1.0f},
        {"equal distance: later wins", {{&a, 4.0f, 0, 1}, {&b, 4.0f, 0, 2}}, &b, 2, 2.0f},
        {"inside: nearest depth", {{&a, 0, 0.5f, 1}, {&b, 0, 0.2f, 2}, {&c, 0, 0.7f, 3}}, &b, 2, 0},
        {"inside beats near", {{&a, 0, 0.5f, 1}, {&b, 0.01f, 0.1f, 2}}, &a, 1, 0},
    };
    for (const Case &cs : cases) {
        Log().clear();
        SgStartPick(0.1f, 0.2f);
        EXPECT_STREQ(SgGetDeviceName(), "Pick");
        SgPoint2 p;
        SgPickGetPoint(&p);
        EXPECT_EQ(p.x, 0.1f);
        for (const Hit &h : cs.hits) {
            // The type is always &a, so only the object pointer tells the candidates apart.
            if (h.obj)
                SgSetPickObj(&a, h.obj);
            SgPickDist(h.d2, h.z, h.index);
        }
        // The outputs start with other values, so the test sees every one of them overwritten,
        // even when nothing was hit.
        void *type = &c, *obj = &c;
        int index = -1;
        float dist = -1;
        SgEndPick(&type, &obj, &index, &dist);
        EXPECT_EQ(obj, cs.obj) << cs.what;
        EXPECT_EQ(type, cs.obj ? &a : nullptr) << cs.what;
        EXPECT_EQ(index, cs.index) << cs.what;
        EXPECT_FLOAT_EQ(dist, cs.dist) << cs.what;
        EXPECT_STREQ(SgGetDeviceName(), "Rec");
    }
    // Passing null for every output is allowed.
    SgEndPick(nullptr, nullptr, nullptr, nullptr); // all outputs may be null
}

} // namespace
