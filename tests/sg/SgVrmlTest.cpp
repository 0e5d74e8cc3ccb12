/*
 * Checks the text that the VRML driver writes for lines, meshes, strips, polygons, cones, spheres,
 * lights and texts by running drawing calls in a plot and searching the output file for the
 * expected fragments. Each test gets a fresh scene-graph state and its own temporary directory
 * from SetUp, and plot wraps the draw calls between SgStartPlot and SgEndPlot before reading the
 * file back. Material, texture, light and feature settings made before plot carry into the output,
 * and the last test also feeds the file to external VRML readers when they are installed.
 */
#include "sg/SgVrml.h"

#include "Consumers.h"
#include "sg/Sg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using consumers::count;

// Open and closed braces and brackets balance.
bool balanced(const std::string &s) {
    // Depth counters for braces and brackets; a negative count at any point means a closer came
    // before its opener.
    int braces = 0, brackets = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (quoted) {
            // Inside a quoted string a backslash skips the escaped character, so an escaped quote
            // or bracket in a text never ends the string or changes the counts.
            if (c == '\\')
                i++;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        braces += c == '{' ? 1 : c == '}' ? -1 : 0;
        brackets += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (braces < 0 || brackets < 0)
            return false;
    }
    // An unterminated string also counts as unbalanced.
    return braces == 0 && brackets == 0 && !quoted;
}

class SgVrmlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SgReset();
        // Every test needs this setting to succeed before it draws.
        ASSERT_EQ(SgSetDevice("NO"), 0);
        // The process id and the test name keep the directories of concurrent runs and of
        // different tests apart; remove_all first clears any leftover from an earlier run.
        dir = fs::temp_directory_path() /
              ("peltrix-vrml-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "scene.wrl";
    }
    void TearDown() override {
        fs::remove_all(dir);
        SgReset();
    }

    std::string plot(const std::function<void()> &draw) {
        // The file is read only after the frame and the plot have ended.
        EXPECT_EQ(SgStartPlot("VRML", file.c_str(), 0, 1.0f, 1, 1, 6, 4), 0);
        draw();
        SgEndFrame();
        SgEndPlot();
        return consumers::slurp(file);
    }

    fs::path dir, file;
};

TEST_F(SgVrmlTest, FrameMaterialAndShapeHints) {
    // The expected text below gives worked values: color (1, 0, 0.5) times 0.5 gives ambient 0.5 0
    // 0.25, shininess 64 appears as 0.5, and 0.75 appears as transparency 0.25.
    SgSetMatProp(0, 0.5f);
    SgSetMatProp(1, 1.0f);
    SgSetMatProp(2, 0.25f);
    SgSetMatProp(3, 64.0f);
    SgSetMatProp(5, 0.75f);
    SgSetColor(1, 0, 0.5f);
    SgSetFeature(3, 1);
    std::string s = plot([] {
        SgPoint3 a = {0, 0, 0}, b = {1, 2, 3};
        SgDrawLine(&a, &b);
        SgDrawLine(&b, &a);
        SgSetTexture("wood.rgb");
        SgDrawLine(&a, &b);
        SgSetTexture("");
        SgSetColor(0, 1, 0);
        SgDrawLine(&a, &b);
    });
    // Checks a prefix at offset 0: the first line defines material M and the second line only
    // reuses it.
    EXPECT_EQ(s.rfind("#VRML V1.0 ascii\n\nSeparator {\nSeparator {\nDEF M Material {\n"
                      "ambientColor 0.5 0 0.25\ndiffuseColor 1 0 0.5\nspecularColor 0.25 0.25 "
                      "0.25\nshininess 0.5\ntransparency 0.25\n}\n"
                      "Coordinate3 {\npoint [0 0 0, 1 2 3]\n}\n"
                      "IndexedLineSet {\ncoordIndex [0, 1]\n}\n}\n"
                      "Separator {\nUSE M\nCoordinate3 {\n",
                      0),
              0u)
        << s;
    // The texture alone adds one Texture2 and keeps reusing M; only the color change before the
    // last line defines M again, which gives two DEF M and two USE M.
    EXPECT_EQ(count(s, "Texture2 {filename \"wood.rgb\"}\n"), 1) << s;
    EXPECT_EQ(count(s, "DEF M"), 2) << s;
    EXPECT_EQ(count(s, "USE M"), 2) << s;
    EXPECT_TRUE(s.ends_with("ShapeHints {\nvertexOrdering COUNTERCLOCKWISE\nshapeType SOLID\n"
                            "faceType CONVEX\n}\n}\n"))
        << s;
    // With feature 3 off, no ShapeHints shape type is written.
    SgSetFeature(3, 0);
    EXPECT_EQ(plot([] {}).find("shapeType"), std::string::npos);
}

TEST_F(SgVrmlTest, StripIndicesAndFaces) {
    struct Case {
        int n;
        const char *indices;
    };
    const Case cases[] = {
        {3, "coordIndex [0, 1, 2, -1,\n]\n"},
        {4, "coordIndex [0, 1, 2, -1,\n2, 1, 3, -1,\n]\n"},
        {5, "coordIndex [0, 1, 2, -1,\n2, 1, 3, -1,\n2, 3, 4, -1,\n]\n"},
    };
    SgPoint3 pts[5] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    SgPoint3 nrm[5] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    for (const Case &c : cases) {
        std::string s = plot([&] { SgDrawTriMesh(pts, nrm, c.n); });
        EXPECT_NE(s.find(c.indices), std::string::npos) << c.n << "\n" << s;
        // Skipping the 12 characters of "coordIndex [" shows that the normal indices repeat the
        // coordinate indices.
        EXPECT_NE(s.find(std::string("normalIndex [") + (c.indices + 12)), std::string::npos) << s;
    }
    // A band of two rows interleaves its points and normals.
    std::string s = plot([&] { SgDrawStrip(pts, pts + 2, nrm, nullptr, 2); });
    // Rows pts and pts + 2 interleave as pts[0], pts[2], pts[1], pts[3], and the two triangles
    // alternate their winding as the mesh cases do.
    EXPECT_NE(s.find("point [\n0 0 0, 1 0 0,\n0 1 0, 1 1 0,\n]\n}\nNormal {\nvector [0 0 1, 0 0 "
                     "1,\n0 0 1, 0 0 1,\n]\n}\nIndexedFaceSet {\ncoordIndex [0, 1, 2, -1,\n2, "
                     "1, 3, -1,\n]\n"),
              std::string::npos)
        << s;
    SgPoint3 z = {0, 0, 1};
    s = plot([&] {
        SgDrawPolygon(pts, 3, &z);
        SgPoint2 q[3] = {{0, 0}, {1, 0}, {0, 1}};
        SgDrawPolygon2D(q, 3);
    });
    // The 3D polygon with normal z and the 2D polygon both come out as the same single-normal face
    // set.
    EXPECT_EQ(count(s, "Normal {vector 0 0 1}\nNormalBinding {value OVERALL}\nIndexedFaceSet {\n"
                       "coordIndex [0, 1, 2, ]\n}\n}\n"),
              2)
        << s;
}

TEST_F(SgVrmlTest, ConesSpheresAndLight) {
    struct Case {
        int cap1, cap2;
        // The cap values decide the parts line: 1 keeps a flat end, 0 drops it, and 2 keeps none
        // but adds a sphere.
        const char *parts; // nullptr: no parts line
        int spheres;
    };
    const Case cases[] = {
        {1, 1, "parts ALL\n", 0},
        {1, 0, "parts (SIDES | BOTTOM)\n", 0},
        {0, 1, "parts (SIDES | TOP)\n", 0},
        {0, 0, nullptr, 0},
        {2, 2, nullptr, 2},
    };
    for (const Case &c : cases) {
        std::string s = plot([&] {
            SgPoint3 a = {1, 0, 0}, b = {1, 0, 2};
            SgDrawCone(&a, &b, 0.5f, 0.3f, c.cap1, c.cap2);
        });
        EXPECT_TRUE(balanced(s)) << s;
        std::string parts = c.parts ? c.parts : "";
        // The radius 0.4 is the mean of 0.5 and 0.3, and the height 2 is the distance from (1,0,0)
        // to (1,0,2).
        EXPECT_NE(s.find("Cylinder {\n" + parts + "radius 0.4\nheight 2\n}\n"), std::string::npos)
            << s;
        // The y axis turned onto +z about x: centred between the ends.
        EXPECT_NE(s.find("translation 1 0 1\nrotation 1 0 0 1.571\n"), std::string::npos) << s;
        EXPECT_EQ(count(s, "Sphere {"), c.spheres) << s;
        if (c.spheres) {
            // The end sphere at b takes b's radius, 0.3.
            EXPECT_NE(s.find("TransformSeparator {\nTransform {\ntranslation 1 0 2\n}\n"
                             "Sphere {radius 0.3}\n}\n"),
                      std::string::npos)
                << s;
        }
    }

    // A light is written before the next surface, once per change; SetLight(0) keeps it.
    SgPoint3 lp = {1, 2, 3};
    SgSetLightPosition(&lp);
    SgSetLight(2);
    std::string s = plot([] {
        SgPoint3 c = {0, 0, 0};
        SgDrawSphere(&c, 1);
        SgSetLight(0);
        SgDrawSphere(&c, 1);
    });
    // A directional light points from its position toward the origin, here (-1,-2,-3), and appears
    // once for both spheres.
    EXPECT_EQ(count(s, "DirectionalLight {direction -1 -2 -3\n}\nSeparator {\n"), 1) << s;
    EXPECT_NE(s.find("Transform {\ntranslation 0 0 0\n}\nSphere {radius 1}\n}\n"),
              std::string::npos);
    SgSetLight(1);
    s = plot([] {
        SgPoint3 c = {0, 0, 0};
        SgDrawSphere(&c, 1);
    });
    EXPECT_NE(s.find("PointLight {location 1 2 3}\n"), std::string::npos) << s;
}

TEST_F(SgVrmlTest, TextsLoseScriptMarksAndStayQuoted) {
    SgSetFontSize(0.1f);
    std::string s = plot([] {
        SgPoint3 p = {1, 2, 3};
        SgDrawText(&p, nullptr, "x^{2} a_b");
        SgDrawText(&p, nullptr, "\\a \"b\"\\");
        SgSetTexture("a \"b\\c.rgb");
        SgDrawText(&p, nullptr, "");
    });
    // Script marks ^, { } and _ are dropped, which turns "x^{2} a_b" into "x2 ab".
    EXPECT_NE(s.find("Translation {translation 1 2 3}\nFontStyle {\nsize 0.1\nfamily SANS\n}\n"
                     "AsciiText {\nstring \"x2 ab\"\n}\n}\n"),
              std::string::npos)
        << s;
    // Greek marks go, quotes are escaped, in texts and file names alike.
    EXPECT_NE(s.find("string \"a \\\"b\\\"\"\n"), std::string::npos) << s;
    // The backslash in the file name is dropped and the quote is escaped.
    EXPECT_NE(s.find("Texture2 {filename \"a \\\"bc.rgb\"}\n"), std::string::npos) << s;
}

// Both readers take a world with every kind of group and texts of awkward characters.
TEST_F(SgVrmlTest, ReadersTakeAwkwardTexts) {
    // Each reader that is present is checked; the test is skipped only when both are absent.
    bool x3d = consumers::have("tovrmlx3d"), iv = consumers::have("ivinfo");
    if (!x3d && !iv)
        GTEST_SKIP() << "skipped: neither tovrmlx3d (package view3dscene) nor ivinfo (package "
                        "inventor-clients) is installed";
    SgSetFontSize(0.1f);
    SgSetFeature(3, 1);
    plot([] {
        SgPoint3 p = {0, 0, 0}, q = {1, 1, 1}, z = {0, 0, 1};
        SgDrawText(&p, nullptr, "(a) \\b <c> \"d\" \xe9\xfc x^{2} \\");
        SgPoint2 t = {0.5f, 0.5f};
        // A 2D text of only quotes and a backslash must come through as escaped quotes.
        SgDrawText2D(&t, "\"\\\"");
        SgDrawMarkers(&p, 1);
        SgDrawLine(&p, &q);
        SgPoint3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        SgDrawPolygon(tri, 3, &z);
        SgDrawPolyline(tri, 3);
        SgDrawCone(&p, &q, 0.2f, 0.1f, 2, 1);
        SgDrawSphere(&q, 0.3f);
    });
    if (x3d) {
        consumers::Result r = consumers::run(dir, "tovrmlx3d scene.wrl");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The whole world came through, down to the last text.
        EXPECT_NE(r.out.find("Generated by tovrmlx3d"), std::string::npos);
        // The 2D text, drawn last among the texts, shows as two escaped quotes after the backslash
        // is dropped.
        EXPECT_NE(r.out.find("string \"\\\"\\\"\""), std::string::npos) << r.out;
    }
    if (iv) {
        consumers::Result r = consumers::run(dir, "ivinfo scene.wrl");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE((r.out + r.err).find("number of nodes under root"), std::string::npos) << r.out;
        // Searching for "rror" catches both "Error" and "error" in either stream.
        EXPECT_EQ((r.out + r.err).find("rror"), std::string::npos) << r.out << r.err;
    }
}

} // namespace
