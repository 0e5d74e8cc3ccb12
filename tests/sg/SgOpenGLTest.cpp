#include "sg/SgOpenGL.h"

#include "Consumers.h"
#include "sg/Sg.h"

#include <gtest/gtest.h>

#include "GlxWindow.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 200, H = 150;

// The server and window live for the whole suite; each test draws a new frame. The window is
// never closed: closing the display unloads Mesa's driver, whose memory then shows up as leaks.
std::unique_ptr<XvfbServer> Server;
GlxWindow *Window = nullptr;
std::string SkipReason;

class SgOpenGLTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!consumers::have("Xvfb")) {
            SkipReason = "Xvfb is not installed (package xvfb)";
            return;
        }
        Server = std::make_unique<XvfbServer>();
        if (Server->display().empty()) {
            SkipReason = "Xvfb did not start";
            return;
        }
        Window = new GlxWindow(Server->display(), W, H);
        if (!Window->ok())
            SkipReason = "no OpenGL under Xvfb (packages libgl1-mesa-dri): " + Window->error();
    }
    static void TearDownTestSuite() { Server.reset(); }
    void SetUp() override {
        if (!SkipReason.empty())
            GTEST_SKIP() << "skipped: " << SkipReason;
        SgReset();
    }
    void TearDown() override { SgReset(); }

    // The device on the whole window, white background, the eye at 10 seeing heights of -1..1.
    void start(const char *device) {
        ASSERT_EQ(SgSetDevice(device), 0);
        SgSetViewport(0, 0, W, H);
        SgSetBackgroundColor(1, 1, 1);
        SgPoint3 eye = {0, 0, 10};
        SgSetViewPoint(&eye);
        SgSetViewAngle(2.0f * std::atan(0.1f));
        SgSetNearPlane(1, 0);
        SgSetFarPlane(20, 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        SgUpdateView();
        SgSetFeature(7, 1);
        SgClear();
    }

    // The colour at a point of normalized viewport coordinates.
    static std::string colourAt(const std::vector<unsigned char> &px, float x, float y) {
        int col = static_cast<int>(W / 2.0f + x * H / 2.0f);
        int row = static_cast<int>(H / 2.0f + y * H / 2.0f);
        const unsigned char *p = &px[(static_cast<size_t>(row) * W + static_cast<size_t>(col)) * 3];
        auto level = [](unsigned char v) { return v > 200 ? '1' : v < 55 ? '0' : '?'; };
        return {level(p[0]), level(p[1]), level(p[2])};
    }
};

void square(float x0, float y0, float x1, float y1, float z) {
    SgPoint3 p[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    SgPoint3 n = {0, 0, 1};
    SgDrawPolygon(p, 4, &n);
}

TEST_F(SgOpenGLTest, DrawsWithDepthAndOverlays) {
    start("OpenGL");
    SgSetColor(0, 1, 0);
    square(0, 0, 0.9f, 0.9f, -1); // farther, drawn first
    SgSetColor(1, 0, 0);
    square(-0.5f, -0.5f, 0.5f, 0.5f, 0);
    SgSetColor(0, 1, 0);
    square(-0.9f, 0.6f, -0.6f, 0.9f, -2);
    SgSetColor(0, 0, 1);
    SgSetLineWidth(3);
    SgPoint2 a = {-1, -0.8f}, b = {1, -0.8f};
    SgDrawLine2D(&a, &b);
    SgPoint3 l[2] = {{-1, 0.75f, 0}, {-0.5f, 0.75f, 0}};
    SgDrawLine(&l[0], &l[1]);
    SgEndFrame();
    std::vector<unsigned char> px = Window->readBack();
    struct Probe {
        float x, y;
        const char *rgb;
    };
    const Probe probes[] = {
        {0.0f, 0.0f, "100"},    // the near square
        {0.25f, 0.25f, "100"},  // it hides the far one
        {0.75f, 0.75f, "010"},  // the far square beside it
        {-0.1f, -0.8f, "001"},  // the 2D line over everything
        {-0.75f, 0.75f, "001"}, // a 3D line in front of a square
        {-1.2f, -0.3f, "111"},  // the background
    };
    for (const Probe &p : probes)
        EXPECT_EQ(colourAt(px, p.x, p.y), p.rgb) << p.x << " " << p.y;
}

void drawRed(void *) {
    SgSetColor(1, 0, 0);
    square(-0.5f, -0.5f, 0.5f, 0.5f, 0);
}

void drawBlue(void *) {
    SgSetColor(0, 0, 1);
    square(-0.5f, -0.5f, 0.5f, 0.5f, 0);
}

TEST_F(SgOpenGLTest, DisplayObjectsAreDisplayLists) {
    start("OpenGLD");
    int id = SgCreateObj(drawRed, nullptr);
    EXPECT_NE(id, 0);
    // Recording drew nothing.
    EXPECT_EQ(colourAt(Window->readBack(), 0, 0), "111");
    SgDrawObj(id);
    EXPECT_EQ(colourAt(Window->readBack(), 0, 0), "100");
    SgReplaceObj(id, drawBlue, nullptr);
    SgClear();
    SgDrawObj(id);
    EXPECT_EQ(colourAt(Window->readBack(), 0, 0), "001");
    SgDestroyObj(id);
    SgClear();
    SgDrawObj(id);
    EXPECT_EQ(colourAt(Window->readBack(), 0, 0), "111");
}

TEST_F(SgOpenGLTest, LightingShadesSurfaces) {
    start("OpenGL");
    SgSetMatProp(0, 0.2f);
    SgSetMatProp(1, 0.8f);
    SgPoint3 lp = {0, 0, 10};
    SgSetLightPosition(&lp);
    SgSetShadeModel(SG_SHADE_GOURAUD);
    SgSetLight(1);
    SgSetColor(1, 1, 0);
    // A strip facing the light and one turned away from it.
    SgPoint3 a[2] = {{-0.9f, -0.5f, 0}, {-0.3f, -0.5f, 0}},
             b[2] = {{-0.9f, 0.5f, 0}, {-0.3f, 0.5f, 0}};
    SgPoint3 n[2] = {{0, 0, 1}, {0, 0, 1}};
    SgDrawStrip(a, b, n, nullptr, 2);
    SgPoint3 c[2] = {{0.3f, -0.5f, 0}, {0.9f, -0.5f, 0}}, d[2] = {{0.3f, 0.5f, 0}, {0.9f, 0.5f, 0}};
    SgPoint3 m[2] = {{1, 0, 0.2f}, {1, 0, 0.2f}};
    SgDrawStrip(c, d, m, nullptr, 2);
    SgEndFrame();
    std::vector<unsigned char> px = Window->readBack();
    EXPECT_EQ(colourAt(px, -0.6f, 0), "110");
    // Lit from the side: much darker, still yellow.
    std::string side = colourAt(px, 0.6f, 0);
    EXPECT_NE(side, "110");
    EXPECT_NE(side, "111");
}

} // namespace

namespace {

// Texts of awkward characters, fog, dashes, stereo on a window without stereo buffers and the
// other settings leave OpenGL without an error; the stroked text shows.
TEST_F(SgOpenGLTest, SettingsAndTextsRaiseNoGLError) {
    start("OpenGL");
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int f = 0; f < SG_FEATURE_COUNT; f++)
        SgSetFeature(f, 1);
    SgSetFogPar(0, 0.1f);
    SgSetFogPar(1, 5);
    SgSetFogPar(2, 15);
    for (int mode : {1, 2, 3, 0})
        SgSetFogMode(mode);
    SgSetMatProp(3, 500); // beyond OpenGL's largest shininess
    SgSetLineStyle(1);
    SgSetLineWidth(0);
    SgSetStereo(1);
    SgSetEye(1);
    SgSetStereo(0);
    SgSetProjection(1);
    SgUpdateView();
    SgSetProjection(0);
    SgUpdateView();
    SgSetFeature(0, 0);
    SgSetFeature(1, 0);
    SgSetFeature(3, 0);
    SgSetLineStyle(0);
    SgSetLineWidth(2);
    SgSetColor(0, 0, 0);
    SgSetFontSize(0.3f);
    SgPoint3 p = {-0.9f, 0.2f, 0};
    SgDrawText(&p, nullptr, "(a) \\b <c> \"d\" \xe9\xfc x^{2} \\");
    SgDrawAnnot(&p, "\")\\(\" <<>> \xff");
    SgPoint2 q = {-1, -0.5f};
    SgDrawAnnot2D(&q, "\\");
    SgEndFrame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    std::vector<unsigned char> px = Window->readBack();
    int dark = 0;
    for (size_t i = 0; i + 2 < px.size(); i += 3)
        if (px[i] < 100 && px[i + 1] < 100 && px[i + 2] < 100)
            dark++;
    EXPECT_GT(dark, 50);
}

// Pixels map to normalized coordinates; in full-screen stereo each half of the window does.
TEST_F(SgOpenGLTest, PixelsToViewportCoordinates) {
    start("OpenGL");
    float x, y;
    SgConvCoord(100, 75, &x, &y);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 0);
    SgConvCoord(175, 150, &x, &y);
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_FLOAT_EQ(y, 1);
    SgSetStereo(1); // Xvfb's visuals have no stereo buffers
    SgConvCoord(100, 0, &x, &y);
    EXPECT_FLOAT_EQ(y, -1);
    SgConvCoord(100, 37, &x, &y);
    EXPECT_NEAR(y, -0.0133f, 1e-3);
    SgConvCoord(100, 112, &x, &y);
    EXPECT_NEAR(y, -0.0133f, 1e-3);
    SgSetStereo(0);
}

} // namespace
