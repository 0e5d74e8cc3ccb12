#include "app/ExDrawobj.h"

#include "CmdFixture.h"
#include "ProgramFixture.h"
#include "files/ParHandler.h"
#include "graph/GraphDobj.h"
#include "graph/GraphInput.h"
#include "graph/GraphText.h"
#include "sg/Sg.h"
#include "ui/PuInput.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Commands on the terminal with the null graphics device, the display and its editing modes
// initialised, and a drawing area of 400 x 300 pixels: pixel (200 + 150 x, 150 + 150 y) is the
// normalized position (x, y).
class ExDrawobjTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        ParReset();
        SgReset();
        ASSERT_EQ(SgSetDevice("NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        GraphInputReset();
        GraphTextReset();
        GraphDrawobjReset();
        ExDrawobjReset();
        PuInputInit();
        GraphDrawInit();
        GraphTextInit();
        GraphDrawobjInit();
        // The command echo of the mouse edits, as the interpreter installs it.
        TextCmdInit();
        DrawobjCmdInit();
        ASSERT_EQ(exec("DrawSize set 400 300"), 0) << err;
    }
    void TearDown() override {
        GraphTextReset();
        GraphDrawobjReset();
        GraphInputReset();
        ExDrawobjReset();
        CmdFixture::TearDown();
        SgReset();
        ParReset();
    }

    static std::string lastCmd() {
        const std::string *l = HistoryGetCmd(0);
        std::string line = l ? *l : "";
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }

    static float px(float x) { return 200.0f + 150.0f * x; }
    static float py(float y) { return 150.0f + 150.0f * y; }

    static void middleDrag(float x0, float y0, float x1, float y1) {
        PuCallButtonPressCB(nullptr, 1, 0, x0, y0);
        PuCallDragCB(nullptr, 1, (x0 + x1) / 2, (y0 + y1) / 2);
        PuCallDragCB(nullptr, 1, x1, y1);
        PuCallButtonReleaseCB(nullptr, 1, 0, x1, y1);
    }
    static void middleClick(float x, float y) {
        PuCallButtonPressCB(nullptr, 1, 0, x, y);
        PuCallButtonReleaseCB(nullptr, 1, 1, x, y);
    }

    static std::vector<PrimStruc *> prims() {
        std::vector<PrimStruc *> out;
        List<PrimStruc> *l = PrimListGet();
        for (PrimStruc *p = ListFirst(l); p; p = ListNext(l, p))
            out.push_back(p);
        return out;
    }

    static bool selected(const PrimStruc *p) { return PrimGetProp(PropGetRef("selected", 0), p); }
};

void expectVec(const Vec3 &v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-5f);
    EXPECT_NEAR(v[1], y, 1e-5f);
    EXPECT_NEAR(v[2], z, 1e-5f);
}

TEST_F(ExDrawobjTest, AddCommandsCreateTheirStartingGeometry) {
    makeSpectra({"a", "b"}, {});
    std::vector<DhSpec *> specs = recordsOfKind(DH_VESK);
    // Texts and 3D objects need exactly one selected spectrum; nothing is made otherwise.
    selectOnly(specs);
    EXPECT_EQ(exec("AddText 0.08 'two'"), 2);
    EXPECT_NE(err.find("exactly 1 spec must be selected"), std::string::npos) << err;
    EXPECT_EQ(exec("AddDrawobj line 3D"), 2);
    EXPECT_NE(err.find("exactly 1 spectrum must be selected"), std::string::npos) << err;
    EXPECT_TRUE(prims().empty());

    selectOnly({specs[1]});
    ASSERT_EQ(exec("AddText 0.08 'HN'"), 0) << err;
    ASSERT_EQ(exec("AddTitle 0.1 (0.2) 0.06 \"it's\""), 0) << err;
    ASSERT_EQ(exec("AddDrawobj rect 2D"), 0) << err;
    ASSERT_EQ(exec("AddDrawobj circle 3D"), 0) << err;
    std::vector<PrimStruc *> p = prims();
    ASSERT_EQ(p.size(), 4u);

    EXPECT_EQ(PrimGetType(p[0]), PRIM_TEXT);
    EXPECT_EQ(PrimGetSpec(p[0]), specs[1]);
    EXPECT_EQ(PrimGetText(p[0]), "HN");
    EXPECT_FLOAT_EQ(PrimGetAttr(p[0])->fontSize, 0.08f);
    expectVec(PrimGetPos(p[0]), 0, 0, 0);

    EXPECT_EQ(PrimGetSpec(p[1]), nullptr);
    EXPECT_EQ(PrimGetText(p[1]), "it's");
    expectVec(PrimGetPos(p[1]), 0.1f, 0.2f, 0);
    EXPECT_FLOAT_EQ(PrimGetAttr(p[1])->fontSize, 0.06f);

    Vec3 pos, vec;
    EXPECT_EQ(PrimGetDrawobjType(p[2]), PRIM_BOX);
    EXPECT_EQ(PrimGetSpec(p[2]), nullptr);
    ASSERT_EQ(PrimGetPointNo(p[2]), 2);
    PrimGetPoint(p[2], 0, pos, vec);
    expectVec(vec, -0.2f, -0.9f, 0);
    PrimGetPoint(p[2], 1, pos, vec);
    expectVec(vec, 0.2f, -0.7f, 0);

    EXPECT_EQ(PrimGetDrawobjType(p[3]), PRIM_CIRCLE);
    EXPECT_EQ(PrimGetSpec(p[3]), specs[1]);
    PrimGetPoint(p[3], 1, pos, vec);
    expectVec(vec, 0.4f, 0.2f, 0);
    EXPECT_EQ(lastCmd(), "AddDrawobj circle 3D");

    // Bound primitives go with their spectrum.
    ASSERT_EQ(exec("RemoveSpec"), 0) << err;
    EXPECT_EQ(prims().size(), 2u);
}

TEST_F(ExDrawobjTest, MoveStyleAndRemoveWorkOnTheSelection) {
    ASSERT_EQ(exec("AddTitle 0 0 0.05 'one'"), 0) << err;
    ASSERT_EQ(exec("AddTitle 0 0.5 0.05 'two'"), 0) << err;
    ASSERT_EQ(exec("AddDrawobj line 2D"), 0) << err;
    ASSERT_EQ(exec("AddDrawobj line 2D"), 0) << err;
    std::vector<PrimStruc *> p = prims();
    ASSERT_EQ(p.size(), 4u);

    ASSERT_EQ(exec("SelectPrim 'num = 2 | num = 3'"), 0) << err;
    ASSERT_EQ(exec("MovePrim 0.25 -0.5 0"), 0) << err;
    expectVec(PrimGetVec(p[0]), 0, 0, 0);
    expectVec(PrimGetVec(p[1]), 0.25f, -0.5f, 0);
    EXPECT_EQ(lastCmd(), "MovePrim 0.25 -0.5 0");
    // Point 1 only, of the selected drawing objects only.
    ASSERT_EQ(exec("MoveDrawobj 1 0.1 0.2 0.3"), 0) << err;
    Vec3 pos, vec;
    PrimGetPoint(p[2], 0, pos, vec);
    expectVec(vec, -0.2f, -0.9f, 0);
    PrimGetPoint(p[2], 1, pos, vec);
    expectVec(vec, 0.3f, -0.5f, 0.3f);
    PrimGetPoint(p[3], 1, pos, vec);
    expectVec(vec, 0.2f, -0.7f, 0);
    EXPECT_EQ(exec("MoveDrawobj 2 0.1 0 0"), 2);
    EXPECT_NE(err.find("no point of that index"), std::string::npos) << err;

    // Invisible objects are not drawn and lose "visible", but an expression still finds them.
    PropRef visible = PropGetRef("visible", 0);
    ASSERT_EQ(exec("StyleDrawobj cylinder"), 0) << err;
    EXPECT_EQ(PrimGetDrawobjStyle(p[2]), 2);
    EXPECT_EQ(PrimGetAttr(p[2])->shadeModel, 1);
    EXPECT_TRUE(PrimGetProp(visible, p[2]));
    EXPECT_EQ(PrimGetDrawobjStyle(p[3]), 1);
    ASSERT_EQ(exec("StyleDrawobj invisible"), 0) << err;
    EXPECT_EQ(PrimGetDrawobjStyle(p[2]), 0);
    EXPECT_EQ(PrimGetAttr(p[2])->shadeModel, -1);
    EXPECT_FALSE(PrimGetProp(visible, p[2]));
    ASSERT_EQ(exec("SelectPrim '!visible & num = 3'"), 0) << err;
    EXPECT_TRUE(selected(p[2]));
    EXPECT_FALSE(selected(p[1]));

    // The existing property and attribute commands work on primitives.
    ASSERT_EQ(exec("ColorPrim 1 0 0"), 0) << err;
    EXPECT_FLOAT_EQ(PrimGetAttr(p[2])->red, 1.0f);
    EXPECT_FLOAT_EQ(PrimGetAttr(p[2])->green, 0.0f);
    EXPECT_FLOAT_EQ(PrimGetAttr(p[0])->green, AttrInitS.green);
    testing::internal::CaptureStdout();
    EXPECT_EQ(exec("ListPropPrim"), 0) << err;
    std::string props = testing::internal::GetCapturedStdout();
    EXPECT_NE(props.find("selected\n"), std::string::npos) << props;
    EXPECT_EQ(props.find("visible"), std::string::npos) << props;

    // Removing the second of the rest renumbers the later ones; an empty selection is no error.
    ASSERT_EQ(exec("RemovePrim"), 0) << err;
    ASSERT_EQ(prims().size(), 3u);
    ASSERT_EQ(exec("SelectPrim 'num = 2'"), 0) << err;
    ASSERT_EQ(exec("RemovePrim"), 0) << err;
    p = prims();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(PrimGetText(p[0]), "one");
    EXPECT_EQ(PrimGetNumber(p[1]) + 1, 2);
    EXPECT_EQ(PrimGetDrawobjStyle(p[1]), 1);
    EXPECT_EQ(exec("RemovePrim"), 0) << err;
    EXPECT_EQ(prims().size(), 2u);
    EXPECT_EQ(exec("RemovePrim 3"), 2);
}

TEST_F(ExDrawobjTest, BadInputGivesAMessageAndChangesNothing) {
    ASSERT_EQ(exec("AddTitle 0 0 0.05 'keep'"), 0) << err;
    ASSERT_EQ(exec("SelectPrim 'num = 1'"), 0) << err;
    struct Case {
        std::string line;
        const char *message;
    };
    const Case cases[] = {
        {"AddTitle 0 0 0.05 '" + std::string(10000, 'x') + "'", "text too long"},
        {"AddTitle 0 0 0.05 ''", "text is empty"},
        {"AddTitle 1e9 0 0.05 'far'", "invalid command argument"},
        {"AddTitle (0.0/0.0) 0 0.05 'nan'", "invalid command argument"},
        {"AddTitle abc 0 0.05 'word'", ""},
        {"AddTitle 0 0 -1 'small'", "text size must be a positive number"},
        {"AddTitle 0 0 (1.0/0.0) 'big'", "text size must be a positive number"},
        {"AddDrawobj hexagon 2D", ""},
        {"MovePrim (-1.0/0.0) 0 0", "invalid command argument"},
        {"MovePrim x 0 0", ""},
        {"MoveDrawobj 0 1e30 0 0", "invalid command argument"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exec(c.line), 2) << c.line.substr(0, 40) << err.substr(0, 200);
        EXPECT_NE(err.find(std::string("ERROR (")), std::string::npos) << c.line.substr(0, 40);
        EXPECT_NE(err.find(c.message), std::string::npos) << err.substr(0, 200);
    }
    // Moves that would add up beyond the range stop before it.
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(exec("MovePrim 60 0 0"), i == 0 ? 0 : 2) << err;
    EXPECT_NE(err.find("coordinate out of range"), std::string::npos) << err;
    ASSERT_EQ(prims().size(), 1u);
    EXPECT_EQ(PrimGetText(prims()[0]), "keep");
    expectVec(PrimGetVec(prims()[0]), 60, 0, 0);
    // The longest text allowed is drawn.
    ASSERT_EQ(exec("AddTitle -1 0 0.05 '" + std::string(400, 'y') + "'"), 0) << err;
    GraphRedraw();
}

TEST_F(ExDrawobjTest, MiddleButtonMovesATextAndTheHistoryReproducesIt) {
    ASSERT_EQ(exec("AddTitle 0.1 0.2 0.1 'Title'"), 0) << err;
    PrimStruc *t = prims().at(0);
    float w = SgGetTextWidth("Title", 0.1f);
    ASSERT_GT(w, 0.1f);
    // New primitives come selected.
    ASSERT_TRUE(selected(t));
    ASSERT_EQ(exec("SelectPrim '0'"), 0) << err;
    float cx = px(0.1f + w / 2), cy = py(0.25f);
    // Dragging an unselected text does nothing, and neither the view.
    ParSetDoubleVal("ZoomFact", 1.0);
    middleDrag(cx, cy, cx + 30, cy + 15);
    expectVec(PrimGetVec(t), 0, 0, 0);
    EXPECT_EQ(lastCmd(), "SelectPrim '0'");
    // A click selects it, a second one deselects it.
    middleClick(cx, cy);
    EXPECT_TRUE(selected(t));
    EXPECT_EQ(lastCmd(), "SelectPrim 'selected | num = 1'");
    middleClick(cx, cy);
    EXPECT_FALSE(selected(t));
    middleClick(cx, cy);
    ASSERT_TRUE(selected(t));

    // Dragged by its middle it follows the pointer, through one recorded MovePrim.
    middleDrag(cx, cy, cx + 30, cy + 15);
    expectVec(PrimGetVec(t), 0.2f, 0.1f, 0);
    std::string line = lastCmd();
    EXPECT_EQ(line, "MovePrim 0.20000 0.10000 0.0");
    EXPECT_EQ(*HistoryGetCmd(1), "SelectPrim 'selected | num = 1' ");

    // The recorded lines on a fresh start put the title within a pixel of where it was dragged.
    Vec3 dragged = PrimGetVec(t);
    PrimDestroyAll();
    ASSERT_EQ(exec("AddTitle 0.1 0.2 0.1 'Title'"), 0) << err;
    ASSERT_EQ(exec("SelectPrim 'selected | num = 1'"), 0) << err;
    ASSERT_EQ(exec(line), 0) << err;
    const Vec3 &replayed = PrimGetVec(prims().at(0));
    EXPECT_LE(std::fabs(px(replayed[0]) - px(dragged[0])), 1.0f);
    EXPECT_LE(std::fabs(py(replayed[1]) - py(dragged[1])), 1.0f);
}

TEST_F(ExDrawobjTest, MiddleButtonOnABorderResizesAndKeepsTheOppositeEdge) {
    ASSERT_EQ(exec("AddTitle 0 0 0.2 'Wide'"), 0) << err;
    ASSERT_EQ(exec("SelectPrim 'num = 1'"), 0) << err;
    PrimStruc *t = prims().at(0);
    float w = SgGetTextWidth("Wide", 0.2f);
    // Grabbed at the right edge half way up, dragged right by half the width: the text grows by
    // half; its left edge stays and it moves down by half the growth to stay centred.
    float x0 = px(w), y0 = py(0.1f);
    middleDrag(x0 - 1, y0, px(1.5f * w), y0);
    const AttrStruc *a = PrimGetAttr(t);
    EXPECT_NEAR(a->fontSize, 0.3f, 0.01f);
    EXPECT_NEAR(PrimGetVec(t)[0], 0.0f, 1e-5f);
    EXPECT_NEAR(PrimGetVec(t)[1], -0.05f, 0.01f);
    EXPECT_EQ(lastCmd().rfind("SizeText rel 0.", 0), 0u) << lastCmd();
    EXPECT_EQ(HistoryGetCmd(1)->rfind("MovePrim 0.00000 -0.0", 0), 0u) << *HistoryGetCmd(1);

    // A drag far to the bottom left shrinks by at most 90 %.
    float size = PrimGetAttr(t)->fontSize;
    Vec3 v = PrimGetVec(t);
    float top = v[1] + size;
    middleDrag(px(v[0] + SgGetTextWidth("Wide", size)) - 1, py(top) - 1, px(-3), py(-3));
    EXPECT_NEAR(PrimGetAttr(t)->fontSize, 0.1f * size, 1e-4f);
}

TEST_F(ExDrawobjTest, MiddleButtonMovesAPointOfADrawingObject) {
    ASSERT_EQ(exec("AddDrawobj line 2D"), 0) << err;
    ASSERT_EQ(exec("SelectPrim '0'"), 0) << err;
    PrimStruc *d = prims().at(0);
    // Point 1 stands at (0.2, -0.7); a click on its square selects the object.
    middleClick(px(0.2f) + 1, py(-0.7f) - 1);
    ASSERT_TRUE(selected(d));
    middleDrag(px(0.2f), py(-0.7f), px(0.5f), py(-0.4f));
    Vec3 pos, vec;
    PrimGetPoint(d, 1, pos, vec);
    expectVec(vec, 0.5f, -0.4f, 0);
    PrimGetPoint(d, 0, pos, vec);
    expectVec(vec, -0.2f, -0.9f, 0);
    EXPECT_EQ(lastCmd(), "MoveDrawobj 1 0.30000 0.30000 0.0");

    // A press that misses every text and handle moves the movable spectra as before.
    makeSpectra({"a"}, {});
    DhSpec *a = recordsOfKind(DH_VESK).at(0);
    GraphSpecAdd(a);
    Vec3 t0 = DhSpecGetTransVect(a);
    std::string before = lastCmd();
    middleDrag(px(-1.0f), py(0.8f), px(-1.0f), py(0.9f));
    EXPECT_GT(DhSpecGetTransVect(a)[1], t0[1]);
    EXPECT_EQ(lastCmd(), before);
}

// Bound to a spectrum, a text and a drawing-object point stand where the spectrum's origin
// appears, and follow the pointer as titles do.
TEST_F(ExDrawobjTest, MiddleButtonMovesBoundTextsAndPoints) {
    makeSpectra({"a"}, {});
    DhSpec *a = recordsOfKind(DH_VESK).at(0);
    GraphSpecAdd(a);
    selectOnly({a});
    ASSERT_EQ(exec("MoveX 0.5"), 0) << err;
    ASSERT_EQ(exec("AddText 0.1 'Bound'"), 0) << err;
    ASSERT_EQ(exec("AddDrawobj line 3D"), 0) << err;
    ASSERT_EQ(exec("SelectPrim ''"), 0) << err;
    std::vector<PrimStruc *> p = prims();
    Vec3 origin{};
    DhTransfVec(origin, a);
    float f = SgGetDepthFact(origin[2]);
    float ox = origin[0] / f, oy = origin[1] / f;
    ASSERT_NEAR(ox, 0.5f / f, 1e-5f);

    // The text: grabbed inside its box, moved by (0.2, -0.1).
    float w = SgGetTextWidth("Bound", 0.1f);
    middleDrag(px(ox + w / 2), py(oy + 0.05f), px(ox + w / 2 + 0.2f), py(oy + 0.05f - 0.1f));
    expectVec(PrimGetVec(p[0]), 0.2f, -0.1f, 0);
    EXPECT_EQ(lastCmd(), "MovePrim 0.20000 -0.10000 0.0");

    // Point 1 of the line stands at the origin moved by its offset (0.4, 0.2); dragged to the
    // origin, it is drawn there: the offset goes back to 0.
    ASSERT_EQ(exec("SelectPrim 'num = 2'"), 0) << err;
    middleDrag(px(ox + 0.4f), py(oy + 0.2f), px(ox), py(oy));
    Vec3 pos, vec;
    PrimGetPoint(p[1], 1, pos, vec);
    EXPECT_NEAR(vec[0], 0.0f, 1.0f / 150);
    EXPECT_NEAR(vec[1], 0.0f, 1.0f / 150);
    EXPECT_EQ(lastCmd().rfind("MoveDrawobj 1 -0.4", 0), 0u) << lastCmd();
}

TEST_F(ExDrawobjTest, EveryKindAndStyleIsDrawnOnEveryDevice) {
    makeSpectra({"a"}, {});
    DhSpec *a = recordsOfKind(DH_VESK).at(0);
    GraphSpecAdd(a);
    selectOnly({a});
    ASSERT_EQ(exec("AddText 0.1 'Bound'"), 0) << err;
    ASSERT_EQ(exec("AddTitle -1 0.8 0.1 'Title'"), 0) << err;
    const char *const kinds[] = {"line", "rect", "circle"};
    const char *const styles[] = {"line", "cylinder", "neon", "invisible"};
    for (const char *kind : kinds)
        for (const char *dim : {"2D", "3D"})
            for (const char *style : styles) {
                ASSERT_EQ(exec("SelectPrim '0'"), 0) << err;
                ASSERT_EQ(exec(std::string("AddDrawobj ") + kind + " " + dim), 0) << err;
                ASSERT_EQ(exec("SelectPrim 'num = " + std::to_string(prims().size()) + "'"), 0);
                ASSERT_EQ(exec(std::string("StyleDrawobj ") + style), 0) << err;
                ASSERT_EQ(exec("MoveDrawobj 0 (0.01 * " + std::to_string(prims().size()) + ") 0 0"),
                          0)
                    << err;
            }
    ASSERT_EQ(prims().size(), 26u);
    // The null device, with the overlays of the selected ones, and both PostScript devices.
    ASSERT_EQ(exec("SelectPrim ''"), 0) << err;
    GraphRedraw();
    for (const char *cmd : {"PlotPs", "PlotCps"}) {
        std::string path = dir.file(std::string(cmd) + ".eps");
        ASSERT_EQ(exec(std::string(cmd) + " " + path), 0) << err;
        std::string eps = ReadText(path);
        EXPECT_NE(eps.find("(Bound) sh"), std::string::npos) << cmd;
        EXPECT_NE(eps.find("(Title) sh"), std::string::npos) << cmd;
        EXPECT_TRUE(eps.ends_with("%%EOF\n")) << cmd;
    }
    // The scene file devices take them as well.
    for (const char *cmd : {"PlotPov", "PlotVrml", "PlotFm3", "PlotFm4"}) {
        std::string path = dir.file(std::string(cmd) + ".out");
        ASSERT_EQ(exec(std::string(cmd) + " " + path), 0) << cmd << err;
        EXPECT_GT(fs::file_size(path), 100u) << cmd;
    }
}

// The whole program on the terminal: the primitives stand in the EPS file and ghostscript puts
// ink where they are.
class ExDrawobjProgramTest : public ProgramFixture {};

TEST_F(ExDrawobjProgramTest, PrimitivesAppearInAnEpsPlot) {
    RunResult r = run("AddTitle -0.5 0.5 0.2 'Hello'\n"
                      "AddDrawobj rect 2D\n"
                      "PlotPs plot.eps\n"
                      "PlotPng plot.png\n"
                      "Quit\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string eps = ReadText(home / "plot.eps");
    EXPECT_NE(eps.find("(Hello) sh"), std::string::npos) << eps;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    // The raster image device draws them too.
    EXPECT_GT(fs::file_size(home / "plot.png"), 1000u);

    // The picture fills the bounding box: normalized y -1..1 spans its height, x is centred.
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    size_t at = eps.find("%%BoundingBox: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(eps.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &bx0, &by0, &bx1, &by1),
              4);
    float h = static_cast<float>(by1 - by0), cx = (bx0 + bx1) / 2.0f, cy = (by0 + by1) / 2.0f;
    auto toPt = [&](float x, float y) {
        return std::pair<float, float>{cx + x * h / 2.0f, cy + y * h / 2.0f};
    };

    // One pixel per point on a letter page: row 0 is the top.
    std::string pgm = (home / "plot.pgm").string();
    std::string gs =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g612x792 -sOutputFile='" + pgm +
        "' '" + (home / "plot.eps").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(gs.c_str()), 0) << "ghostscript failed";
    std::string img = ReadText(pgm);
    // The header's words, skipping the comment lines ghostscript puts there.
    std::istringstream in(img);
    std::string word;
    std::vector<int> header;
    in >> word;
    ASSERT_EQ(word, "P5");
    while (header.size() < 3 && in >> word) {
        if (word[0] == '#')
            std::getline(in, word);
        else
            header.push_back(std::stoi(word));
    }
    ASSERT_EQ(header.size(), 3u);
    int w = header[0], hh = header[1];
    size_t data = static_cast<size_t>(in.tellg()) + 1;
    ASSERT_GE(img.size(), data + static_cast<size_t>(w) * static_cast<size_t>(hh));
    // Dark pixels in the rectangle of points (x0, y0) - (x1, y1).
    auto ink = [&](float x0, float y0, float x1, float y1) {
        int count = 0;
        for (int y = static_cast<int>(y0); y <= static_cast<int>(y1); y++)
            for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); x++) {
                int row = hh - 1 - y;
                if (x < 0 || x >= w || row < 0 || row >= hh)
                    continue;
                if (static_cast<unsigned char>(img[data + static_cast<size_t>(row * w + x)]) < 128)
                    count++;
            }
        return count;
    };
    // The text's letters to the right of and above its anchor, up to its size.
    auto [tx, ty] = toPt(-0.5f, 0.5f);
    EXPECT_GT(ink(tx, ty, tx + 0.5f * h / 2, ty + 0.2f * h / 2), 50);
    // The box from (-0.2, -0.9) to (0.2, -0.7): ink on its left edge, none inside.
    auto [lx, ly] = toPt(-0.2f, -0.8f);
    EXPECT_GT(ink(lx - 2, ly - 2, lx + 2, ly + 2), 0);
    auto [mx, my] = toPt(0.0f, -0.8f);
    EXPECT_EQ(ink(mx - 5, my - 5, mx + 5, my + 5), 0);
    // Nowhere near them the page is blank.
    auto [ex, ey] = toPt(0.5f, -0.2f);
    EXPECT_EQ(ink(ex - 10, ey - 10, ex + 10, ey + 10), 0);
}

} // namespace
