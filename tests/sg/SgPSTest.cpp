/*
 * Tests the black-and-white "PS" and colour "CPS" PostScript devices by running a plot into a
 * temporary file and matching the text it writes. plot starts the device on a fixed viewport, runs
 * a drawing callback, ends the frame and the plot, has Ghostscript render the file and returns its
 * text. body cuts that text down to the lines between "%%EndSetup" and "showpage", and findSeq
 * looks for expected lines as one consecutive run. The cases cover header and setup, prolog
 * definitions, placement in inches, line width and dashes, colour with gamma, background, shaded
 * polygons as image cells, scripted text and stereo.
 */
#include "sg/SgPS.h"

#include "Ghostscript.h"
#include "sg/Sg.h"
#include "sg/SgDef.h"
#include "sg/SgNO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// std::getline drops each newline; a last line without one is still kept, and a trailing newline
// adds no empty line.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Index of the first place where want appears as consecutive lines, or -1.
int findSeq(const std::vector<std::string> &lines, const std::vector<std::string> &want) {
    if (want.size() > lines.size())
        return -1;
    // An empty want matches at index 0; the cast to long keeps the iterator offset signed.
    for (size_t i = 0; i + want.size() <= lines.size(); i++)
        if (std::equal(want.begin(), want.end(), lines.begin() + static_cast<long>(i)))
            return static_cast<int>(i);
    return -1;
}

class SgPSTest : public ::testing::Test {
  protected:
    // The plot starts from the NO device with a white background. The file name carries the
    // process id, so separate test processes sharing the temp directory write to different files.
    void SetUp() override {
        SgReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        SgSetBackgroundColor(1, 1, 1);
        file = (std::filesystem::temp_directory_path() /
                ("peltrix-ps-" + std::to_string(::getpid()) + ".ps"))
                   .string();
    }
    void TearDown() override {
        std::filesystem::remove(file);
        SgReset();
    }

    // One plot run on a 6 by 4 inch viewport at (1, 1); returns the file.
    std::string plot(const char *device, const std::function<void()> &draw, int orient = 0,
                     float gamma = 1.0f) {
        // The viewport is placed at (1, 1) inches, 6 wide and 4 high. EXPECT rather than ASSERT
        // lets a failed start still return whatever the file holds.
        EXPECT_EQ(SgStartPlot(device, file.c_str(), orient, gamma, 1, 1, 6, 4), 0);
        draw();
        SgEndFrame();
        SgEndPlot();
        // Ghostscript must accept the file too, so PostScript that matches line by line but does
        // not render still fails the test.
        EXPECT_TRUE(GhostscriptRenders(file));
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The lines between the setup and "showpage".
    std::vector<std::string> body(const char *device, const std::function<void()> &draw,
                                  float gamma = 1.0f) {
        std::vector<std::string> lines = splitLines(plot(device, draw, 0, gamma));
        auto start = std::find(lines.begin(), lines.end(), "%%EndSetup");
        auto end = std::find(lines.begin(), lines.end(), "showpage");
        // If a marker is missing or out of order the body is empty, and every non-empty findSeq on
        // it reports -1.
        if (start == lines.end() || end == lines.end() || end < start)
            return {};
        return {start + 1, end};
    }

    std::string file;
};

TEST_F(SgPSTest, HeaderBoundingBoxAndSetup) {
    struct Case {
        int orient;
        const char *box;
        std::vector<std::string> setup;
    };
    // The box is the viewport in points: (1, 1) to (7, 5) inches times 72 gives 72 72 504 360.
    // Orientation 1 rotates by 90 degrees about the centre (4, 3), mapping x onto 2..6 and y onto
    // 0..6 inches, so 144 0 432 432; the setup does the same with translate, rotate and translate
    // back.
    const Case cases[] = {
        {0, "%%BoundingBox: 72 72 504 360", {"72 72 scale", "/trmtx matrix currentmatrix def"}},
        {1,
         "%%BoundingBox: 144 0 432 432",
         {"72 72 scale", "4 3 translate", "90 rotate", "-4 -3 translate",
          "/trmtx matrix currentmatrix def"}},
    };
    for (const char *device : {"PS", "CPS"}) {
        for (const Case &c : cases) {
            std::vector<std::string> lines = splitLines(plot(
                device, [] {}, c.orient));
            ASSERT_GE(lines.size(), 10u);
            std::vector<std::string> head = {
                "%!PS-Adobe-3.0 EPSF-3.0", "%%Creator: TORVAL", "%%Pages: 1",        c.box,
                "%%EndComments",           "%%BeginProlog",     "/cl /clip load def"};
            // The header must open the file, while the setup block may sit anywhere; both devices
            // must write the same header and setup.
            EXPECT_EQ(findSeq(lines, head), 0) << device << " " << c.orient;
            std::vector<std::string> setup = {"%%EndProlog", "%%BeginSetup"};
            setup.insert(setup.end(), c.setup.begin(), c.setup.end());
            setup.insert(setup.end(), {"1 setlinecap", "1 setlinejoin", "%%EndSetup"});
            EXPECT_GE(findSeq(lines, setup), 0) << device << " " << c.orient;
            EXPECT_EQ(lines[lines.size() - 2], "showpage");
            EXPECT_EQ(lines.back(), "%%EOF");
        }
    }
}

TEST_F(SgPSTest, PrologDefinesEveryOperator) {
    std::vector<std::string> lines = splitLines(plot("PS", [] {}));
    for (const char *def :
         {"/ci { newpath 0 360 arc stroke } def", "/do { 2 array astore 0 setdash } def",
          "/sf { exch findfont exch scalefont setfont } def",
          "/tr { newpath moveto lineto lineto closepath fill } def"})
        EXPECT_GE(findSeq(lines, {def}), 0) << def;
    // The image operator im is checked only by its opening and closing lines.
    EXPECT_GE(findSeq(lines, {"/im {", "  translate scale", "  /istr 2 index 3 mul string def"}),
              0);
    EXPECT_GE(findSeq(lines, {"    { bwproc } image", "  } def", "} if", "%%EndProlog"}), 0);
}

TEST_F(SgPSTest, PrimitivesInInches) {
    // Normalized (0, 0) is the viewport centre (4, 3); one unit is half its height, 2 inches.
    const SgPoint2 tri[3] = {{0, 0}, {1, 0}, {0, 0.5f}};
    const SgPoint2 quad[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        const char *what;
        std::function<void()> draw;
        std::vector<std::string> lines;
    };
    // Worked example: normalised (1, 0.5) gives 4 + 1×2, 3 + 0.5×2 = 6 4. A circle of radius 0.5
    // becomes 1 inch, and a disc at x = -1 with radius 0.25 becomes x 2, radius 0.5.
    const Case cases[] = {
        {"line",
         [] {
             SgPoint2 a{0, 0}, b{1, 0.5f};
             SgDrawLine2D(&a, &b);
         },
         {"4 3 6 4 ls"}},
        {"polyline", [&] { SgDrawPolyline2D(tri, 3); }, {"np", "4 3 mt", "6 3 lt", "4 4 lt", "st"}},
        {"triangle", [&] { SgDrawPolygon2D(tri, 3); }, {"4 3 6 3 4 4 tr"}},
        {"quadrilateral",
         [&] { SgDrawPolygon2D(quad, 4); },
         {"np", "4 3 mt", "6 3 lt", "6 5 lt", "4 5 lt", "cp fi"}},
        {"circle",
         [] {
             SgPoint2 c{0, 0};
             SgDrawCircle2D(&c, 0.5f);
         },
         {"4 3 1 ci"}},
        {"disc",
         [] {
             SgPoint2 c{-1, 0};
             SgDrawDisc2D(&c, 0.25f);
         },
         {"2 3 0.5 di"}},
        // Through the software pipeline: the default view maps the model's (x, y) straight on.
        {"3D line",
         [] {
             SgPoint3 a{0, 0, 0}, b{1, 0, 0};
             SgDrawLine(&a, &b);
         },
         {"4 3 6 3 ls"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> b = body("PS", c.draw);
        EXPECT_GE(findSeq(b, c.lines), 0) << c.what;
        // Black and white output writes no colour line, not even one for the default black.
        EXPECT_EQ(findSeq(b, {"0 0 0 co"}), -1) << c.what; // black and white: no colour
    }
}

TEST_F(SgPSTest, LineWidthAndStyle) {
    struct Case {
        float width;
        int style;
        std::vector<std::string> lines;
    };
    // Width is written in hundredths of an inch (2 gives 0.02), with a floor of 1/300 inch,
    // 0.003333. The dash is 0.02 on and 0.02 plus the width off, so width 5 gives 0.02 + 0.05 =
    // 0.07. The width line comes first although the style was set first.
    const Case cases[] = {
        {0.1f, 0, {"0.003333 lw"}}, // held at the minimum
        {2.0f, 0, {"0.02 lw"}},
        {2.0f, 1, {"0.02 lw", "0.02 0.04 do"}}, // the dash follows the width
        {5.0f, 1, {"0.05 lw", "0.02 0.07 do"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> b = body("PS", [&] {
            SgSetLineStyle(c.style);
            SgSetLineWidth(c.width);
        });
        EXPECT_GE(findSeq(b, c.lines), 0) << c.width << " " << c.style;
        // Width and style are put back so each case starts from width 0 and style 0.
        SgSetLineWidth(0);
        SgSetLineStyle(0);
    }
    std::vector<std::string> b = body("PS", [] {
        SgSetLineStyle(1);
        SgSetLineStyle(0);
    });
    // Setting the dashed style at width 0 uses the floor width, 0.02 + 0.003333 = 0.02333;
    // returning to the solid style writes df.
    EXPECT_GE(findSeq(b, {"0.02 0.02333 do", "df"}), 0);
}

TEST_F(SgPSTest, ColourOnlyOnTheColourDevice) {
    auto draw = [] {
        SgSetColor(1, 0, 0);
        SgPoint2 a{0, 0}, b{1, 0};
        SgDrawLine2D(&a, &b);
        SgDrawLine2D(&a, &b); // unchanged: not written again
        SgSetColor(0.25f, 0.5f, 1);
        SgDrawLine2D(&a, &b);
    };
    std::vector<std::string> c = body("CPS", draw);
    // No colour line appears between the two identical lines, so "1 0 0 co" occurs once.
    int first = findSeq(c, {"1 0 0 co", "4 3 6 3 ls", "4 3 6 3 ls", "0.25 0.5 1 co", "4 3 6 3 ls"});
    EXPECT_GE(first, 0);
    EXPECT_EQ(std::count(c.begin(), c.end(), "1 0 0 co"), 1);

    // Gamma applies to the written colour.
    std::vector<std::string> g = body("CPS", draw, 2.0f);
    // Gamma 2 squares each component: 0.25 gives 0.0625, 0.5 gives 0.25, and 1 stays 1.
    EXPECT_GE(findSeq(g, {"0.0625 0.25 1 co", "4 3 6 3 ls"}), 0);

    std::vector<std::string> bw = body("PS", draw);
    EXPECT_EQ(std::count_if(bw.begin(), bw.end(),
                            [](const std::string &l) { return l.ends_with(" co"); }),
              0);
}

TEST_F(SgPSTest, BackgroundClipsAndFillsUnlessWhite) {
    // The path is the viewport border, (1, 1) to (7, 5) inches.
    std::vector<std::string> path = {"np", "1 1 mt", "7 1 lt", "7 5 lt", "1 5 lt"};
    std::vector<std::string> white = body("CPS", [] {});
    std::vector<std::string> want = path;
    want.push_back("cp clip");
    EXPECT_GE(findSeq(white, want), 0);
    // A white background only clips; it is not filled.
    EXPECT_EQ(findSeq(white, {"cp clip fi"}), -1);

    // A coloured background is painted, and the drawing colour is put back after it.
    std::vector<std::string> grey = body("CPS", [] {
        SgSetColor(0, 0, 1);
        SgPoint2 a{0, 0}, b{1, 0};
        SgDrawLine2D(&a, &b);
        SgSetBackgroundColor(0.5f, 0.5f, 0.5f);
    });
    want = {"0 0 1 co", "4 3 6 3 ls", "0.5 0.5 0.5 co"};
    want.insert(want.end(), path.begin(), path.end());
    // The background is set after the line, so its fill follows the line, and blue is written
    // again afterwards for later drawing.
    want.insert(want.end(), {"cp clip fi", "0 0 1 co"});
    EXPECT_GE(findSeq(grey, want), 0) << ::testing::PrintToString(grey);
}

TEST_F(SgPSTest, ShadedPolygons) {
    // A uniform triangle is one fill in its colour; the next primitive gets the drawing colour
    // back.
    const SgPoint2 tri[3] = {{0, 0}, {1, 0}, {0, 0.5f}};
    const SgColor3 grey[3] = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    std::vector<std::string> flat = body("CPS", [&] {
        SgSetColor(1, 0, 0);
        SgDrawShadedPolygon2D(tri, grey, 3);
        SgPoint2 a{0, 0}, b{1, 0};
        SgDrawLine2D(&a, &b);
    });
    // The uniform grey triangle is one tr fill with no image, and red is written again before the
    // line.
    EXPECT_GE(findSeq(flat, {"0.5 0.5 0.5 co", "4 3 6 3 4 4 tr", "1 0 0 co", "4 3 6 3 ls"}), 0)
        << ::testing::PrintToString(flat);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), "im"), 0);

    // Black to white over 2 inches along x at precision 3: 256 cells across, one up.
    const SgPoint2 rect[4] = {{-0.5f, 0}, {0.5f, 0}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    const SgColor3 ramp[4] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    SgSetPrecision(3);
    std::vector<std::string> cells = body("CPS", [&] { SgDrawShadedPolygon2D(rect, ramp, 4); });
    // The rectangle spans x 3..5 and y 3..4 inches; its path is closed with cl (clip, from the
    // prolog) before the image.
    int at = findSeq(cells, {"sn", "3 3 mt", "5 3 lt", "5 4 lt", "3 4 lt", "cl"});
    ASSERT_GE(at, 0) << ::testing::PrintToString(cells);
    const std::string &im = cells[static_cast<size_t>(at) + 6];
    // 256 cells whose outer centres sit on the 2 inch edges are 2/255 inch apart. The image is
    // therefore 256 × 2/255 ≈ 2.008 wide and starts half a cell left of 3, at about 2.996.
    EXPECT_EQ(im, "256 1 2.008 1 2.996 3 im"); // cells centred on the edges
    const std::string &row = cells[static_cast<size_t>(at) + 7];
    // Each cell is three colour bytes in six hex digits, and the cells must not decrease from left
    // to right because the ramp runs from black to white.
    ASSERT_EQ(row.size(), 256u * 6u);
    EXPECT_EQ(row.substr(0, 6), "000000");
    EXPECT_EQ(row.substr(row.size() - 6), "ffffff");
    for (size_t i = 6; i < row.size(); i += 6)
        EXPECT_LE(row.substr(i - 6, 6), row.substr(i, 6)) << i;
    EXPECT_EQ(cells[static_cast<size_t>(at) + 8], "re");

    // A slight change of colour over a large area stays a handful of cells.
    const SgColor3 faint[4] = {
        {0.5f, 0.5f, 0.5f}, {0.52f, 0.5f, 0.5f}, {0.52f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    const SgPoint2 big[4] = {{-1.4f, -0.9f}, {1.4f, -0.9f}, {1.4f, 0.9f}, {-1.4f, 0.9f}};
    std::vector<std::string> few = body("CPS", [&] { SgDrawShadedPolygon2D(big, faint, 4); });
    at = findSeq(few, {"cl"});
    ASSERT_GE(at, 0);
    // A 2% change of red across 5.6 inches (x from -1.4 to 1.4) stays 5 cells across and 1 up.
    EXPECT_TRUE(few[static_cast<size_t>(at) + 1].starts_with("5 1 ")) << few[at + 1];
}

TEST_F(SgPSTest, ShadedSurfaceOnlyInColour) {
    // The pipeline hands smooth polygons to the colour device and one-colour ones to "PS".
    SgSetFeature(4, 1);
    SgSetShadeModel(SG_SHADE_GOURAUD);
    SgSetLight(2);
    SgPoint3 light{0, 0, 1};
    SgSetLightPosition(&light);
    SgSetMatProp(1, 1.0f);
    SgSetColor(1, 1, 1);
    auto draw = [] {
        const SgPoint3 pts[3] = {{-1, -0.5f, 0}, {1, -0.5f, 0}, {0, 0.8f, 0}};
        const SgPoint3 normals[3] = {{-0.7f, 0, 0.7f}, {0.7f, 0, 0.7f}, {0, 0, 1}};
        SgStartSurface(0);
        SgDrawTriMesh(pts, normals, 3);
        SgEndSurface();
    };
    std::vector<std::string> colour = body("CPS", draw);
    EXPECT_GE(findSeq(colour, {"sn"}), 0) << ::testing::PrintToString(colour);
    std::vector<std::string> bw = body("PS", draw);
    EXPECT_EQ(findSeq(bw, {"sn"}), -1);
    EXPECT_EQ(std::count_if(bw.begin(), bw.end(),
                            [](const std::string &l) { return l.ends_with(" tr"); }),
              1);
}

TEST_F(SgPSTest, TextRunsScriptsAndGreek) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    };
    // Viewport height 4 and font size 0.1: the full size is 0.3 inches.
    const Case cases[] = {
        {"ab_2",
         {"4 3 mt", "(ab) sh", "/Helvetica 0.195 sf", "-0.075 my", "(2) sh", "/Helvetica 0.3 sf",
          "0.075 my"}},
        {"x^{10}y",
         {"4 3 mt", "(x) sh", "/Helvetica 0.195 sf", "0.12 my", "(10) sh", "/Helvetica 0.3 sf",
          "-0.12 my", "(y) sh"}},
        {"a\\bc", {"4 3 mt", "(a) sh", "/Symbol 0.3 sf", "(b) sh", "/Helvetica 0.3 sf", "(c) sh"}},
        {"\\a", {"4 3 mt", "/Symbol 0.3 sf", "(a) sh", "/Helvetica 0.3 sf"}},
        {"H_\\a",
         {"4 3 mt", "(H) sh", "/Helvetica 0.195 sf", "-0.075 my", "/Symbol 0.195 sf", "(a) sh",
          "/Helvetica 0.3 sf", "0.075 my"}},
        // Characters special in PostScript strings are escaped.
        {"f(x)", {"4 3 mt", "(f\\(x\\)) sh"}},
    };
    // Sub- and superscripts drop to 0.195 inch, 0.65 of the full 0.3, and move by -0.075 and +0.12
    // (a quarter and 0.4 of 0.3); afterwards the size is restored and the move undone. A backslash
    // sets the next character in Symbol at the current size.
    for (const Case &c : cases) {
        std::vector<std::string> b = body("PS", [&] {
            SgSetFontSize(0.1f);
            SgPoint2 p{0, 0};
            SgDrawText2D(&p, c.text);
        });
        // Every run first selects Helvetica at full size and then moves to the anchor (4, 3).
        std::vector<std::string> want = {"/Helvetica 0.3 sf"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        EXPECT_GE(findSeq(b, want), 0) << c.text << "\n" << ::testing::PrintToString(b);
        SgSetFontSize(0.0f);
    }
}

TEST_F(SgPSTest, StereoPairsSideBySide) {
    std::vector<std::string> b = body("PS", [] {
        SgSetStereo(1);
        EXPECT_EQ(SgGetStereo(), 1);
        SgSetEye(1);
        SgSetStereo(0);
    });
    // Each half restarts from the setup matrix and is scaled by 0.4333, which shrinks 6 inches to
    // 2.6. The left half spans 1.4..4 and the right 4..6.6, leaving 0.4 inch margins inside the
    // 1..7 viewport.
    EXPECT_GE(findSeq(b, {"trmtx setmatrix", "1.4 1.7 translate", "0.4333 0.4333 scale",
                          "trmtx setmatrix", "4 1.7 translate", "0.4333 0.4333 scale"}),
              0)
        << ::testing::PrintToString(b);
    ASSERT_EQ(SgSetDevice("NO"), 0);
    // Switching back to the NO device turns stereo off.
    EXPECT_EQ(SgGetStereo(), 0); // the null device has no stereo
}

} // namespace
