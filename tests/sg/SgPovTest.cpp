/*
 * Drives the POV-Ray scene writer end to end and checks the text it produces. The fixture selects
 * the "NO" device and gives each test its own temporary directory. `plot` runs one complete plot:
 * it fixes the view, starts a "POV" plot into scene.pov, runs the drawing callback, ends the frame
 * and the plot, and reads the file back. `body` cuts that text at the first texture declaration,
 * so drawing checks ignore the header. Tests search for exact fragments or count them with
 * `consumers::count`, and the last test renders a scene with an installed povray.
 */
#include "sg/SgPov.h"

#include "Consumers.h"
#include "sg/Sg.h"
#include "sg/SgDef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using consumers::count;

// Each test starts and ends with SgReset, so view, colour and material settings never carry over
// from one test to the next.
class SgPovTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        // The process id and the test name make the directory unique, so separate runs or tests
        // never share scene.pov. remove_all first clears anything left by an earlier crash.
        dir = fs::temp_directory_path() /
              ("peltrix-pov-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "scene.pov";
    }
    void TearDown() override {
        fs::remove_all(dir);
        SgReset();
    }

    // One plot run with the eye at distance 10 and a slab from 1 to 20; returns the file.
    std::string plot(const std::function<void()> &draw, float gamma = 1.0f) {
        // With the eye on the z axis at 10, near 1 and far 20, the clip slab in world z runs from
        // 9 down to -10. The header checks rely on these numbers.
        SgPoint3 eye = {0, 0, 10};
        SgSetViewPoint(&eye);
        SgSetViewAngle(0.5f);
        SgSetNearPlane(1.0f, 0);
        SgSetFarPlane(20.0f, 0);
        // The page is 6 by 4, which gives the camera its 1.5 aspect ratio. Gamma goes through to
        // the global settings check.
        EXPECT_EQ(SgStartPlot("POV", file.c_str(), 0, gamma, 1, 1, 6, 4), 0);
        draw();
        SgEndFrame();
        SgEndPlot();
        return consumers::slurp(file);
    }

    // Everything after the first texture declaration.
    std::string body(const std::function<void()> &draw) {
        std::string s = plot(draw);
        // Returns "" when no texture was declared. A drawing that emitted nothing then fails every
        // fragment check instead of matching header text.
        size_t at = s.find("#declare T");
        return at == std::string::npos ? "" : s.substr(at);
    }

    fs::path dir, file;
};

TEST_F(SgPovTest, HeaderCameraClipAndGamma) {
    std::string s = plot([] {});
    // rfind from position 0 can only match at the start. So this checks that the file begins with
    // the includes and an orthographic camera at the eye.
    EXPECT_EQ(s.rfind("#include \"colors.inc\"\n#include \"textures.inc\"\n\ncamera {\n"
                      "orthographic\nlocation <0, 0, 10>\ndirection <0, 0, 1>\n",
                      0),
              0u)
        << s;
    // The visible height at the origin is 2 * 10 * tan(0.25); the width follows the 6 by 4 page.
    EXPECT_NE(s.find("up <0, 5.107, 0>\nright <-7.66, 0, 0>\nlook_at <0, 0, 0>\n}\n"),
              std::string::npos)
        << s;
    // Near and far become two plane half-spaces: 10 minus near 1 gives 9, and 10 minus far 20
    // gives -10. Their difference is declared as C for later clipped_by uses.
    EXPECT_NE(s.find("#declare C = difference {\nplane {<0, 0, 1>, 9}\n"
                     "plane {<0, 0, 1>, -10}\n}\n"),
              std::string::npos)
        << s;
    // A black background writes no disc; gamma 1 no global settings.
    EXPECT_EQ(s.find("disc"), std::string::npos);
    EXPECT_EQ(s.find("global_settings"), std::string::npos);
    // Gamma 2.2 adds an assumed_gamma line directly after the includes.
    EXPECT_NE(plot([] {}, 2.2f)
                  .find("#include \"textures.inc\"\n\nglobal_settings "
                        "{assumed_gamma 2.2}\n"),
              std::string::npos);

    SgSetBackgroundColor(1, 1, 1);
    // In perspective the camera direction becomes 1/(2·tan 0.25) = 1/0.5107 = 1.958, and right
    // becomes the bare aspect -1.5.
    SgSetProjection(1);
    s = plot([] {});
    EXPECT_NE(s.find("direction <0, 0, 1.958>\nright <-1.5, 0, 0>\n"), std::string::npos) << s;
    // A non-black background becomes a disc at the far plane, z = 10 - 20 = -10, facing the eye.
    // It has full ambient and no diffuse, so lighting does not change its colour.
    EXPECT_NE(s.find("disc {<0, 0, -10>, <0, 0, 1> 9.299\npigment {color rgb <1, 1, 1>}\n"
                     "finish {ambient 1.0 diffuse 0.0}\n}\n"),
              std::string::npos)
        << s;
}

// Several colour and material calls before one draw produce a single texture that holds the values
// current at the draw. The second sphere reuses it because nothing changed in between.
TEST_F(SgPovTest, TextureDeclaredOncePerChange) {
    std::string s = body([] {
        SgSetColor(1, 0, 0);
        SgSetMatProp(0, 0.2f);
        SgSetMatProp(1, 0.8f);
        SgSetMatProp(2, 0.5f);
        SgSetMatProp(3, 30.0f);
        SgSetMatProp(8, 0.5f);
        SgSetMatProp(9, 2.0f);
        SgSetMatProp(5, 1.0f);
        // Replaces the red set above, so only <1, 0, 0.5> reaches the file.
        SgSetColor(1, 0, 0.5f);
        SgPoint3 c = {0, 0, 0};
        SgDrawSphere(&c, 1);
        SgDrawSphere(&c, 2);
    });
    EXPECT_EQ(count(s, "#declare T"), 1) << s;
    EXPECT_EQ(s.rfind("#declare T = texture {\npigment {color rgb <1, 0, 0.5>}\n"
                      "finish {ambient 0.2 diffuse 0.8 phong 0.5 phong_size 9}\n"
                      "normal {bumps 0.5 scale 0.04}\n}\n"
                      "sphere {\n<0, 0, 0>, 1\ntexture {T}\n}\n"
                      "sphere {\n<0, 0, 0>, 2\ntexture {T}\n}\n",
                      0),
              0u)
        << s;

    // Transparency, a texture of the include file and a GIF image.
    s = body([] {
        SgSetMatProp(0, 1);
        SgSetMatProp(1, 0);
        // Opacity 0.25 is written as filter 1 - 0.25 = 0.75 in an rgbf pigment, and the finish
        // gains refraction and ior terms.
        SgSetMatProp(5, 0.25f);
        SgSetColor(0, 1, 0);
        SgPoint3 c = {0, 0, 0};
        SgDrawSphere(&c, 1);
        SgSetMatProp(7, 20.0f);
        // A name without a file suffix is used as a texture identifier from textures.inc. The
        // ".gif" name becomes an image_map pigment instead.
        SgSetTexture("Jade");
        SgDrawSphere(&c, 1);
        SgSetTexture("wood.gif");
        SgDrawSphere(&c, 1);
        // A name with characters that would break the scene syntax must not reach the file at all.
        SgSetTexture("bad name}");
        SgDrawSphere(&c, 1);
    });
    EXPECT_NE(s.find("pigment {color rgbf <0, 1, 0, 0.75>}\n"
                     "finish {ambient 1 diffuse 0 phong 0.5 phong_size 9 refraction 1 ior 0}\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("#declare T = texture {\nJade scale 2\nnormal {bumps 0.5 scale 0.04}\n}\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("pigment {image_map {gif \"wood.gif\" interpolate 2} scale 10}\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("bad name"), std::string::npos) << s;
}

// Each case draws in a fresh plot run and counts exact fragments. A count of 0 asserts that
// something is absent.
TEST_F(SgPovTest, PrimitivesAndClipping) {
    struct Case {
        const char *what;
        std::function<void()> draw;
        std::vector<std::pair<std::string, int>> counts;
    };
    const SgPoint3 z = {0, 0, 1};
    const Case cases[] = {
        {"triangle",
         [z] {
             SgPoint3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
             SgDrawPolygon(p, 3, &z);
         },
         {{"triangle {\n<0, 0, 0>, <1, 0, 0>, <0, 1, 0>\ntexture {T}\n}\n", 1}, {"mesh", 0}}},
        {"quadrilateral as a fan",
         [z] {
             SgPoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
             SgDrawPolygon(p, 4, &z);
         },
         {{"mesh {\ntriangle {\n<0, 0, 0>, <1, 0, 0>, <1, 1, 0>\n}\n"
           "triangle {\n<0, 0, 0>, <1, 1, 0>, <0, 1, 0>\n}\ntexture {T}\n}\n",
           1}}},
        {"polygon crossing the near plane",
         [z] {
             // The third vertex at z = 9.5 lies past the near clip plane at z = 9, so the mesh
             // gets clipped_by {C}.
             SgPoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 9.5f}, {0, 1, 0}};
             SgDrawPolygon(p, 4, &z);
         },
         {{"texture {T}\nclipped_by {C}\n}\n", 1}}},
        {"dashed line of 0.25: 6 bands of two triangles",
         [] {
             SgSetLineStyle(1);
             SgPoint3 a = {0, 0, 0}, b = {0.25f, 0, 0};
             SgDrawLine(&a, &b);
         },
         {{"triangle {", 12}, {"disc {", 2}}},
        {"short dashed line: one band",
         [] {
             SgSetLineStyle(1);
             SgPoint3 a = {0, 0, 0}, b = {0.04f, 0, 0};
             SgDrawLine(&a, &b);
         },
         {{"triangle {", 2}}},
        {"solid polyline: joint discs",
         [] {
             // Two segments give two bands of two triangles. Each of the three vertices gets a
             // joint disc, and the first one sits at the origin with radius 0.01.
             SgSetLineWidth(2);
             SgPoint3 p[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
             SgDrawPolyline(p, 3);
         },
         {{"triangle {", 4}, {"disc {\n<0, 0, 0>, z, 0.01\n", 1}, {"disc {", 3}}},
        {"line seen end-on: only its discs",
         [] {
             // The segment points straight at the eye, so its screen direction has zero length. No
             // band is emitted, and no nan or inf may appear.
             SgPoint3 a = {0, 0, 0}, b = {0, 0, 1};
             SgDrawLine(&a, &b);
         },
         {{"triangle", 0}, {"disc {", 2}, {"nan", 0}, {"inf", 0}}},
        {"cylinder with open ends",
         [] {
             SgPoint3 a = {0, 0, 0}, b = {0, 1, 0};
             SgDrawCone(&a, &b, 0.5f, 0.5f, 0, 0);
         },
         {{"cylinder {\n<0, 0, 0>, <0, 1, 0>, 0.5\nopen\ntexture {T}\n}\n", 1}}},
        {"cone with a rounded and a flat end",
         [] {
             SgPoint3 a = {0, 0, 0}, b = {0, 1, 0};
             // Radii 0.6 and 0.2 over length 1 give a side slope of 0.4. The tangent point lies
             // 0.6·0.4 = 0.24 along the axis with radius 0.6·sqrt(1 - 0.16) = 0.5499. The rounded
             // end adds a sphere of the full radius 0.6.
             SgDrawCone(&a, &b, 0.6f, 0.2f, 2, 1);
         },
         // The rounded end moves to where the side touches its sphere: t = 0.4.
         {{"cone {\n<0, 0.24, 0>, 0.5499\n<0, 1, 0>, 0.2\ntexture {T}\n}\n", 1},
          {"sphere {\n<0, 0, 0>, 0.6\n", 1},
          {"open", 0}}},
        {"cone of no length: only its rounded cap",
         [] {
             SgPoint3 a = {0, 0, 0};
             SgDrawCone(&a, &a, 0.6f, 0.2f, 2, 0);
         },
         {{"cone", 0}, {"sphere {", 1}}},
        {"markers and a disc",
         [z] {
             // The second marker, at z = 9.995, is past the near plane at 9, so only that marker
             // gets clipped_by {C}.
             SgPoint3 p[2] = {{0, 0, 0}, {0, 0, 9.995f}};
             SgDrawMarkers(p, 2);
             SgDrawDisc(p, 0.5f, &z);
         },
         {{"sphere {\n<0, 0, 0>, 0.01\ntexture {T}\n}\n", 1},
          {"sphere {\n<0, 0, 9.995>, 0.01\ntexture {T}\nclipped_by {C}\n}\n", 1},
          {"disc {\n<0, 0, 0>, <0, 0, 1>, 0.5\ntexture {T}\n}\n", 1}}},
        {"modelling transformation",
         [] {
             SgPushMatrix();
             SgPoint3 t = {1, 2, 3};
             // Translate, then scale: the unit sphere at the origin ends up at <1, 2, 3> with
             // radius 2.
             SgTranslate(&t);
             SgScale(2, 2, 2);
             SgPoint3 c = {0, 0, 0};
             SgDrawSphere(&c, 1);
             SgPopMatrix();
         },
         {{"sphere {\n<1, 2, 3>, 2\n", 1}}},
    };
    for (const Case &c : cases) {
        // Sets solid lines of width 0 before each case, so the dashed and wide cases cannot affect
        // the ones after them.
        SgSetLineStyle(0);
        SgSetLineWidth(0);
        std::string s = body(c.draw);
        for (const auto &[what, n] : c.counts)
            EXPECT_EQ(count(s, what), n) << c.what << ": " << what << "\n" << s;
    }
}

TEST_F(SgPovTest, SurfacesAreOneMesh) {
    SgPoint3 a[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // b[2] at z = 9.9 crosses the near plane at 9. That is why the whole mesh ends with clipped_by
    // {C}.
    SgPoint3 b[3] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 9.9f}};
    SgPoint3 n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    SgColor3 cols[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    SgSetMatProp(5, 1);
    std::string s = body([&] {
        SgSetColor(1, 1, 1);
        SgStartSurface(0);
        SgDrawStrip(a, b, n, nullptr, 3);
        SgDrawColorStrip(a, b, n, n, cols, cols, 3);
        SgEndSurface();
    });
    // Between StartSurface and EndSurface both strips go into one mesh. Each strip of 3 vertex
    // pairs makes 4 triangles, 8 in all.
    EXPECT_EQ(count(s, "mesh {"), 1) << s;
    EXPECT_EQ(count(s, "smooth_triangle {"), 8) << s;
    EXPECT_NE(s.find("smooth_triangle {\n<0, 0, 0>, <0, 0, 1>, <0, 1, 0>, <0, 0, 1>, <1, 0, 0>, "
                     "<0, 0, 1>\n}\n"),
              std::string::npos)
        << s;
    // One mesh ends with the last texture and is clipped as a whole.
    EXPECT_TRUE(s.ends_with("}\ntexture {T}\nclipped_by {C}\n}\n")) << s;
    // Green is declared only once as a pigment, although the colour strip passes the same colour
    // array for both rows.
    EXPECT_EQ(count(s, "pigment {color rgb <0, 1, 0>}"), 1) << s;

    // Outside a surface each triangle of a strip of 5 vertices stands alone: 3 of them.
    SgPoint3 m[5] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    SgPoint3 mn[5] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // Five vertices form the triangles 0-1-2, 1-2-3 and 2-3-4. The check finds the second one with
    // its winding turned: vertex 2, then 1, then 3.
    s = body([&] { SgDrawTriMesh(m, mn, 5); });
    EXPECT_EQ(count(s, "mesh"), 0) << s;
    EXPECT_EQ(count(s, "smooth_triangle {"), 3) << s;
    // Each triangle closes with its own texture reference, so all three stand alone.
    EXPECT_EQ(count(s, "texture {T}\n}\n"), 3) << s;
    EXPECT_NE(s.find("<1, 0, 0>, <0, 0, 1>, <0, 1, 0>, <0, 0, 1>, <1, 1, 0>"), std::string::npos);
}

TEST_F(SgPovTest, TextFogAndLight) {
    SgSetFontSize(0.7f);
    SgPoint3 lp = {1, 2, 3};
    SgSetLightPosition(&lp);
    SgSetLight(2);
    std::string s = body([] {
        SgPoint3 p = {0, 0, 0};
        // The underscore makes the "2" a subscript, and the trailing backslash produces no text.
        // Each run becomes its own text object.
        SgDrawText(&p, nullptr, "H_2O\\");
        // Switching the light off inside the run does not remove the light_source already written
        // for it.
        SgSetLight(0);
    });
    // The 3D size is the library size times the visible height over 0.7.
    std::vector<std::string> runs = {
        "\"H\"\n0.01, <0, 0, 0>\nscale 2.553\ntranslate <0, 0, 0>\n",
        "\"2\"\n0.01, <0, 0, 0>\nscale 1.66\ntranslate <1.021, "
        "-0.4468, 0>\n",
        "\"O\"\n0.01, <0, 0, 0>\nscale 2.553\ntranslate <1.685, 0, 0>\n"};
    // The subscript uses scale 1.66 = 0.65 · 2.553 and is shifted down by 0.4468. "O" then
    // continues at x = 1.685.
    for (const std::string &r : runs)
        EXPECT_NE(s.find("text {\nttf \"arial.ttf\"\n" + r), std::string::npos) << r << s;
    EXPECT_EQ(count(s, "text {"), 3) << s;
    // The light stays after SetLight(0), a hundred times away as a distant light.
    EXPECT_TRUE(s.ends_with("light_source {<100, 200, 300> color White}\n")) << s;

    // Backslash sequences switch to the symbol font. The escaped b and g form one run, "bg", in
    // symbol.ttf between the plain runs "a" and "c".
    s = body([] {
        SgPoint3 p = {0, 0, 0};
        SgDrawText(&p, nullptr, "a\\b\\gc");
    });
    EXPECT_NE(s.find("ttf \"symbol.ttf\"\n\"bg\"\n"), std::string::npos) << s;
    EXPECT_EQ(count(s, "text {"), 3) << s;

    SgSetBackgroundColor(0.5f, 0.5f, 0.5f);
    // Fog mode 1 with parameter 0 at 0.25 gives a fog in the background colour at distance 4.
    // Setting that parameter to 0 removes the fog block.
    SgSetFogPar(0, 0.25f);
    SgSetFogMode(1);
    s = plot([] {});
    EXPECT_NE(s.find("fog {\ncolor rgb <0.5, 0.5, 0.5>\ndistance 4\n}\n"), std::string::npos) << s;
    SgSetFogPar(0, 0.0f);
    EXPECT_EQ(plot([] {}).find("fog"), std::string::npos);
}

// POV-Ray itself reads a scene with every kind of object and a text of awkward characters.
TEST_F(SgPovTest, PovrayRendersAwkwardTexts) {
    // The test needs both the povray program and a font file from its include directory.
    if (!consumers::have("povray") || !fs::exists("/usr/share/povray-3.7/include/cyrvetic.ttf")) {
        GTEST_SKIP() << "skipped: povray 3.7 is not installed (package povray)";
    }
    SgSetBackgroundColor(1, 1, 1);
    SgSetFontSize(0.1f);
    plot([] {
        SgSetMatProp(0, 1);
        SgSetMatProp(5, 1);
        SgSetColor(1, 0, 0);
        SgPoint3 p = {-3, 0, 0};
        // The text mixes parentheses, angle brackets, quotes, backslashes, bytes outside ASCII and
        // a control byte. The writer must turn all of these into something povray parses.
        SgDrawText(&p, nullptr, "(a) \\b <c> \"d\" \xe9\xfc\x01 x^{2} \\");
        SgPoint2 q = {-1, -0.5f};
        SgDrawText2D(&q, "\")\\(\" <<>> \xff");
        SgPoint3 c = {2, 1, 0}, d = {2, 2, 0};
        SgDrawCone(&c, &d, 0.3f, 0.1f, 2, 2);
        SgDrawSphere(&c, 0.2f);
    });
    // Renders at 160 by 120. A parse error message in stderr fails the test even when povray exits
    // with 0.
    consumers::Result r = consumers::renderPov(dir, "scene.pov", "scene.ppm", 160, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(": Parse Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nParse Error"), std::string::npos) << r.err;
    consumers::Image img = consumers::readPpm(dir / "scene.ppm");
    ASSERT_EQ(img.width, 160);
    int red = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char *px = img.at(x, y);
            // Strongly red pixels can only come from the red objects on the white background. More
            // than 50 of them shows the objects were really rendered.
            if (px[0] > 200 && px[1] < 80 && px[2] < 80)
                red++;
        }
    EXPECT_GT(red, 50);
}

} // namespace
