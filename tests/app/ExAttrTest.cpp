// The appearance commands on the terminal device, with spectra, peaks and texts made in the
// test: shared attribute records, per-object expressions, limits, remembered values, listings.
#include "app/ExAttr.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "app/History.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "engine/Peak.h"
#include "graph/GraphDraw.h"
#include "spectrum/SpecSynth.h"
#include "tests/app/DialogFakeDev.h"
#include "tests/files/TempDir.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include "CmdFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

namespace fs = std::filesystem;

// Fixture for the attribute commands; its helpers return record pointers, so the tests can check
// whether objects share one record and not only whether their values match.
class ExAttrTest : public CmdFixture {
  protected:
    void SetUp() override {
        CmdFixture::SetUp();
        // Runs after the base setup, so each test starts with fresh remembered dialog values and
        // records; the checks of first offered values rely on this.
        ExAttrReset();
    }

    // Runs the line and returns what it wrote to its text window (standard output here).
    std::string listing(const std::string &line, int expected = 0) {
        // Capturing starts before the command so that everything it prints is caught;
        // GetCapturedStdout ends the capture even when the result differs, and failing listings
        // pass 2 as expected.
        CaptureStdout();
        EXPECT_EQ(exec(line), expected) << line << ": " << CipGetError();
        return GetCapturedStdout();
    }

    // ASSERT_EQ in a void helper returns only from the helper, so a failed command is reported but
    // the calling test goes on.
    void run(const std::string &line) { ASSERT_EQ(exec(line), 0) << line << ": " << CipGetError(); }

    // Returns the record pointer itself, so EXPECT_EQ on two of these checks that the objects
    // share one record.
    static const AttrStruc *spec(int n) { return DhSpecGetAttr(DhSpecFindNumber(n)); }
    static const AttrStruc *peak(int s, int p) {
        // Peak p of spectrum s, both found by number.
        return DhPeakGetAttr(DhPeakFind(DhSpecFindNumber(s), p));
    }

    std::string lastHistory() const {
        const std::string *line = HistoryGetCmd(0);
        return line ? *line : "<none>";
    }
};

// Equal attributes share one record; changing some of its users gives them a new record while the
// others keep theirs, and a record no object uses is dropped.
TEST_F(ExAttrTest, ObjectsColouredAlikeShareOneRecordAndChangeApart) {
    makeSpectra({"a", "b"}, {10.0f, 20.0f});
    // The spectra and peaks made above may already hold records, so counts are taken relative to
    // this baseline.
    int records = AttrCount();
    // '#1' picks peak number 1 in each spectrum, so the first peaks of both spectra change
    // together.
    run("SelectPeak '#1'");
    run("ColorPeak 1 0 0");
    // Peak 1 of both spectra: one record, which no other peak has.
    EXPECT_EQ(peak(1, 1), peak(2, 1));
    EXPECT_NE(peak(1, 1), peak(1, 2));
    EXPECT_EQ(peak(1, 1)->red, 1.0f);
    EXPECT_EQ(peak(1, 1)->blue, 0.0f);
    // Only one record is added for the two peaks coloured alike.
    EXPECT_EQ(AttrCount(), records + 1);

    const AttrStruc *red = peak(2, 1);
    // Now only peak 1 of spectrum 1 is selected, so peak 1 of spectrum 2 must keep the red record.
    run("SelectPeak 'spec.num = 1 & num = 1'");
    run("ColorPeak 0 1 0");
    EXPECT_EQ(peak(2, 1), red);
    EXPECT_EQ(red->red, 1.0f);
    EXPECT_EQ(peak(1, 1)->green, 1.0f);
    // The red record stays registered while one peak still uses it.
    EXPECT_NE(AttrGetIndex(red), -1);

    // Back to the initial colour: both share the initial record again and the others are gone.
    run("SelectPeak '#1'");
    // 0 0 1 is the colour the peaks started with, as the record shared with the untouched peak 2
    // shows.
    run("ColorPeak 0 0 1");
    EXPECT_EQ(peak(1, 1), peak(1, 2));
    EXPECT_EQ(peak(2, 1), peak(1, 2));
    // Both the red and the green record are dropped once no peak uses them, so the count returns
    // to the baseline.
    EXPECT_EQ(AttrCount(), records);
    // Spectra keep their own record.
    EXPECT_EQ(spec(1)->specStyle, 3);
}

// Each expression is evaluated once per selected peak and its result is held to the field's
// limits; a bump scale that is not positive is not taken.
TEST_F(ExAttrTest, ExpressionsAreEvaluatedPerObjectAndLimited) {
    // One spectrum with three peaks whose amplitudes 5, 10 and 20 drive the expressions below.
    makeSpectra({"a"}, {5.0f, 10.0f, 20.0f});
    run("SelectPeak ''");
    // Red from the amplitude: 0.25, 0.5 and 1 (clamped from 1.0 exactly).
    run("ColorPeak (amp / 20) (1.5) (-0.2)");
    EXPECT_FLOAT_EQ(peak(1, 1)->red, 0.25f);
    EXPECT_FLOAT_EQ(peak(1, 2)->red, 0.5f);
    EXPECT_FLOAT_EQ(peak(1, 3)->red, 1.0f);
    // The constant green 1.5 is clamped down to 1 and the blue -0.2 up to 0.
    EXPECT_EQ(peak(1, 3)->green, 1.0f);
    EXPECT_EQ(peak(1, 3)->blue, 0.0f);

    // A member pointer lets one table check different float fields of the record.
    struct Case {
        const char *line;
        float AttrStruc::*field;
        float expected[3]; // peaks 1, 2, 3
    };
    // Traced from the table: (amp - 9) gives -4, 1, 11, clamped to 0, 1, 1; (8 - amp) gives 3, -2,
    // -12, so a radius has only the lower bound 0; amp / 2 gives 2.5, 5, 10 and the angle stops at
    // 6; (amp - 10) as bump scale gives -5, 0, 10, and only 10 is taken.
    const Case cases[] = {
        {"ColorPeak 1.5 -0.2 0.5", &AttrStruc::red, {1.0f, 1.0f, 1.0f}},
        {"ColorPeak 1.5 -0.2 0.5", &AttrStruc::green, {0.0f, 0.0f, 0.0f}},
        {"ColorPeak 1.5 -0.2 0.5", &AttrStruc::blue, {0.5f, 0.5f, 0.5f}},
        {"ColorPeak (amp - 9) 0 0", &AttrStruc::red, {0.0f, 1.0f, 1.0f}},
        // No finite number counts as the lower bound.
        {"ColorPeak (sqrt(0 - amp)) (1.0 / 0) 0", &AttrStruc::red, {0.0f, 0.0f, 0.0f}},
        {"ColorPeak (sqrt(0 - amp)) (1.0 / 0) 0", &AttrStruc::green, {0.0f, 0.0f, 0.0f}},
        {"RadiusPeak (amp / 100)", &AttrStruc::radius, {0.05f, 0.1f, 0.2f}},
        {"RadiusPeak (8 - amp)", &AttrStruc::radius, {3.0f, 0.0f, 0.0f}},
        {"RadiusPeak (0.0 / 0)", &AttrStruc::radius, {0.0f, 0.0f, 0.0f}},
        {"AnglePeak (amp / 2)", &AttrStruc::angle, {2.5f, 5.0f, 6.0f}},
        {"AnglePeak -1", &AttrStruc::angle, {0.0f, 0.0f, 0.0f}},
        {"LengthPeak (10 - amp)", &AttrStruc::length, {5.0f, 0.0f, 0.0f}},
        {"LinePeak dashed (amp / 5 - 1.5)", &AttrStruc::lineWidth, {0.0f, 0.5f, 2.5f}},
        {"MaterialPeak (amp / 100) -1 -1 (amp) -1 -1 -1",
         &AttrStruc::ambCoeff,
         {0.05f, 0.1f, 0.2f}},
        {"MaterialPeak (amp / 100) -1 -1 (amp) -1 -1 -1",
         &AttrStruc::shininess,
         {5.0f, 10.0f, 20.0f}},
        {"TexturePeak 'wood' (amp) -1 (amp - 10)", &AttrStruc::texScale, {5.0f, 10.0f, 20.0f}},
        // A bump scale must be positive: peaks 1 and 2 keep theirs.
        {"TexturePeak 'wood' (amp) -1 (amp - 10)", &AttrStruc::bumpScale, {1.0f, 1.0f, 10.0f}},
    };
    for (const Case &c : cases) {
        // Resets only the texture fields before each case, so the bump scale that a case keeps is
        // 1; colour, radius, line and material values carry over from the previous case.
        run("TexturePeak '' 1 0 1");
        run(c.line);
        for (int p = 1; p <= 3; p++)
            EXPECT_FLOAT_EQ(peak(1, p)->*c.field, c.expected[p - 1]) << c.line << " peak " << p;
    }
    // 1 is the line style left by the dashed case.
    EXPECT_EQ(peak(1, 1)->lineStyle, 1);
    // The loop ended with a texture case, so the name it set is still there.
    EXPECT_STREQ(peak(1, 1)->texName, "wood");
}

TEST_F(ExAttrTest, StylesSetShadingAndVisibility) {
    makeSpectra({"a", "b"}, {10.0f, 20.0f});
    // Reference to the visible bit, read below for both spectra and peaks.
    PropRef visible = PropGetRef("visible", 0);
    run("SelectSpec '#1'");
    struct Case {
        const char *line;
        int style;
        int shade;
        bool visible;
    };
    // Surface also sets shading 1, which is gouraud in the ShadePeak table below, while the other
    // styles set -1, which is none; invisible is style 0 and clears the visible bit, and grid sets
    // it again.
    const Case specCases[] = {
        {"StyleSpec surface", 2, 1, true},
        {"StyleSpec contour", 3, -1, true},
        {"StyleSpec invisible", 0, -1, false},
        {"StyleSpec grid", 1, -1, true},
    };
    for (const Case &c : specCases) {
        run(c.line);
        EXPECT_EQ(spec(1)->specStyle, c.style) << c.line;
        EXPECT_EQ(spec(1)->shadeModel, c.shade) << c.line;
        EXPECT_EQ(DhSpecGetProp(visible, DhSpecFindNumber(1)), c.visible) << c.line;
        // Spectrum 2 is not selected and keeps style 3, contour.
        EXPECT_EQ(spec(2)->specStyle, 3) << c.line;
    }

    // Peak 2 of both spectra.
    run("SelectPeak '#2'");
    const Case peakCases[] = {
        {"StylePeak circle", 1, 1, true},
        {"StylePeak cross", 2, -1, true},
        {"StylePeak invisible", 0, -1, false},
    };
    for (const Case &c : peakCases) {
        run(c.line);
        for (int s = 1; s <= 2; s++) {
            DhPeak *p = DhPeakFind(DhSpecFindNumber(s), 2);
            EXPECT_EQ(DhPeakGetAttr(p)->peakStyle, c.style) << c.line;
            EXPECT_EQ(DhPeakGetAttr(p)->shadeModel, c.shade) << c.line;
            EXPECT_EQ(DhPeakGetProp(visible, p), c.visible) << c.line;
        }
    }
    // Invisible peaks leave their spectra's bit, which "circle" had set.
    EXPECT_TRUE(DhSpecGetProp(visible, DhSpecFindNumber(2)));
    // Peak 1 was never selected and keeps style 1.
    EXPECT_EQ(peak(1, 1)->peakStyle, 1);

    const char *const shadeLines[] = {"ShadePeak none",  "ShadePeak flat", "ShadePeak gouraud",
                                      "ShadePeak phong", "ShadePeak dots", "ShadePeak lines"};
    for (int i = 0; i < 6; i++) {
        run(shadeLines[i]);
        // The shading names map to -1 through 4 in the order listed, so none is -1 and lines is 4.
        EXPECT_EQ(peak(2, 2)->shadeModel, i - 1) << shadeLines[i];
    }
    // An unknown style name fails with result 2 and the error text below.
    EXPECT_EQ(exec("StyleSpec dotted"), 2);
    EXPECT_EQ(CipGetError(), "unknown enumeration");
}

TEST_F(ExAttrTest, TextsAreCutToTheirFields) {
    makeSpectra({"a"}, {10.0f});
    run("SelectPeak ''");
    // The 18-character text is cut to its first 15 characters.
    run("LabelPeak 'N A 12345678901234'");
    EXPECT_EQ(std::string(peak(1, 1)->labelFormat), "N A 12345678901");
    // Every byte after the cut text, up to the field's size, is zero.
    for (size_t i = 15; i < sizeof(AttrStruc::labelFormat); i++)
        EXPECT_EQ(peak(1, 1)->labelFormat[i], '\0');
    run("TexturePeak 'abcdefghijklmnopqrstuvwxyz' -1 -1 -1");
    // The 26 letters are cut to 19.
    EXPECT_EQ(std::string(peak(1, 1)->texName), "abcdefghijklmnopqrs");
    // "as is" leaves the name; the numbers were -1, so they stayed too.
    run("TexturePeak 'as is' 2 -1 -1");
    EXPECT_EQ(std::string(peak(1, 1)->texName), "abcdefghijklmnopqrs");
    EXPECT_EQ(peak(1, 1)->texScale, 2.0f);
    EXPECT_EQ(peak(1, 1)->bumpScale, 1.0f);
}

TEST_F(ExAttrTest, TextSizeIsAbsoluteOrRelativeAndAtLeastTheMinimum) {
    // Two texts, of which only the first is selected, so the second must keep the initial font
    // size.
    PrimStruc *text = PrimNew(PRIM_TEXT, nullptr);
    PrimStruc *other = PrimNew(PRIM_TEXT, nullptr);
    PrimSel(text, 2);
    struct Case {
        const char *line;
        float size;
    };
    // Traced in order: abs 0.5 sets 0.5; rel -1 adds to it, giving -0.5, which is raised to the
    // minimum 0.005; rel 0.1 then gives 0.105; abs 0.001 and an infinite size are both raised to
    // 0.005.
    const Case cases[] = {
        {"SizeText abs 0.5", 0.5f},         {"SizeText rel -1", 0.005f},
        {"SizeText rel 0.1", 0.105f},       {"SizeText abs 0.001", 0.005f},
        {"SizeText abs (1.0 / 0)", 0.005f},
    };
    for (const Case &c : cases) {
        int frames = GraphRedrawCount();
        run(c.line);
        EXPECT_FLOAT_EQ(PrimGetAttr(text)->fontSize, c.size) << c.line;
        // Each size command redraws exactly once.
        EXPECT_EQ(GraphRedrawCount(), frames + 1) << c.line;
    }
    EXPECT_EQ(PrimGetAttr(other)->fontSize, AttrInitS.fontSize);
    // The mode and size are offered again.
    run("SizeText rel 0.25");
    run("SizeText");
    // rel 0.25 first makes 0.005 + 0.25 = 0.255; the bare command runs rel 0.25 again, giving
    // 0.505, and history records it with its arguments.
    EXPECT_FLOAT_EQ(PrimGetAttr(text)->fontSize, 0.505f);
    EXPECT_EQ(lastHistory(), "SizeText rel 0.25 ");
}

TEST_F(ExAttrTest, DialogsOfferCommonValuesAndRememberedOnes) {
    makeSpectra({"a", "b", "c"}, {10.0f});
    run("SelectSpec '#2'");
    // Only spectrum 2 gets shininess 50 and the texture "stone", so the spectra selected below
    // differ in these.
    run("MaterialSpec -1 -1 -1 50 -1 -1 -1");
    run("TextureSpec 'stone' -1 -1 -1");
    run("SelectSpec '#1,2'");
    // Only ambient given: the others are the common values, -1 for the different ones.
    run("MaterialSpec 0.5");
    // The missing arguments are the values spectra 1 and 2 share; shininess differs (30 and 50),
    // so it is offered as -1, which leaves each spectrum's own value, as the lines below show.
    EXPECT_EQ(lastHistory(), "MaterialSpec 0.5 0.8 0.4 -1 0 1 1 ");
    EXPECT_EQ(spec(1)->shininess, 30.0f);
    EXPECT_EQ(spec(2)->shininess, 50.0f);
    EXPECT_EQ(spec(1)->ambCoeff, 0.5f);
    EXPECT_EQ(spec(2)->ambCoeff, 0.5f);
    // Spectrum 3 is not selected.
    EXPECT_EQ(spec(3)->ambCoeff, 0.2f);
    run("TextureSpec");
    // The names differ ('' and "stone"), so 'as is' is offered and each spectrum keeps its name.
    EXPECT_EQ(lastHistory(), "TextureSpec 'as is' 1 0 1 ");
    EXPECT_STREQ(spec(2)->texName, "stone");

    // All peaks are selected for the remembered-value loop.
    run("SelectPeak ''");
    const char *const remembered[][2] = {
        {"RadiusPeak 0.3", "RadiusPeak 0.3 "},   {"AnglePeak 2", "AnglePeak 2 "},
        {"LengthPeak 0.5", "LengthPeak 0.5 "},   {"LinePeak dashed 3", "LinePeak dashed 3 "},
        {"ShadePeak phong", "ShadePeak phong "}, {"StylePeak cross", "StylePeak cross "},
        {"LabelPeak 'N'", "LabelPeak 'N' "},
    };
    // The first values offered, then those of the last run.
    const char *const initial[] = {
        "RadiusPeak 0.2 ",    "AnglePeak 0 ",         "LengthPeak 0 ", "LinePeak solid 0 ",
        "ShadePeak gouraud ", "StylePeak invisible ", "LabelPeak '' "};
    for (int i = 0; i < 7; i++) {
        std::string name = remembered[i][0];
        // The command name is the text before the first blank.
        name = name.substr(0, name.find(' '));
        // The bare command runs with the values it offers, and history records them.
        run(name);
        EXPECT_EQ(lastHistory(), initial[i]);
        run(remembered[i][0]);
        run(name);
        EXPECT_EQ(lastHistory(), remembered[i][1]);
    }
    // None of these commands has run in this test, so their first offered values show.
    run("StyleSpec");
    EXPECT_EQ(lastHistory(), "StyleSpec grid ");
    run("ColorSpec");
    EXPECT_EQ(lastHistory(), "ColorSpec 0 0 0 ");
    run("SizeText");
    EXPECT_EQ(lastHistory(), "SizeText abs 0.05 ");
}

TEST_F(ExAttrTest, BadInputChangesNothing) {
    makeSpectra({"a"}, {10.0f});
    // The record pointer is compared after each bad line, so any change to the spectrum would
    // show.
    const AttrStruc *before = spec(1);
    run("SelectSpec ''");
    struct Case {
        const char *line;
        int result;
        const char *error;
    };
    // A broken expression, a comparison where a colour is needed, amp on a spectrum, an eighth
    // material value, an unknown line style and an unquoted texture name all fail with result 2
    // before anything changes.
    const Case cases[] = {
        {"ColorSpec (1 +) 0 0", 2, nullptr},
        {"ColorSpec (num > 1) 0 0", 2, "wrong argument type"},
        {"ColorSpec (amp) 0 0", 2, nullptr},
        {"MaterialSpec 1 2 3 4 5 6 7 8", 2, "too many arguments"},
        {"LineSpec thick 1", 2, "unknown enumeration"},
        {"TextureSpec wood", 2, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exec(c.line), c.result) << c.line;
        EXPECT_FALSE(CipGetError().empty()) << c.line;
        if (c.error) {
            EXPECT_EQ(CipGetError(), c.error) << c.line;
        }
        EXPECT_EQ(spec(1), before) << c.line;
    }
    // A compile error reports the compiler's own message.
    ExprType type;
    // Compiles the same broken expression directly to get the message to compare.
    EXPECT_EQ(ExprCompile(ExprKind::Spec, "1 +", type), nullptr);
    std::string compileMsg = ExprGetErrorMsg();
    EXPECT_EQ(exec("ColorSpec (1 +) 0 0"), 2);
    EXPECT_EQ(CipGetError(), compileMsg);

    // Nothing selected: the change commands succeed and change nothing.
    run("SelectSpec '0'");
    run("SelectPeak '0'");
    const char *const empty[] = {"ColorSpec 1 0 0", "StylePeak cross", "SizeText abs 1",
                                 "RadiusPeak 1", "MaterialPrim 1 1 1 1 1 1 1"};
    for (const char *line : empty)
        run(line);
    EXPECT_EQ(spec(1), before);
    // The peak record still has the initial style.
    EXPECT_EQ(peak(1, 1)->peakStyle, AttrInitS.peakStyle);
}

TEST_F(ExAttrTest, CancelledDialogChangesNothing) {
    makeSpectra({"a", "b"}, {10.0f});
    run("SelectSpec '#2'");
    // Makes the shininess differ between the spectra before all of them are selected.
    run("MaterialSpec -1 -1 -1 50 -1 -1 -1");
    run("SelectSpec ''");
    const AttrStruc *before = spec(1);
    HistoryReset();
    fakedev::install();
    PuInitCallbacks();
    std::string shininess, ambient;
    // Each dialog shown has its fields read and is then cancelled, as a user pressing Cancel
    // would.
    fakedev::state().onShow = [&](fakedev::Gizmo &dial) {
        if (fakedev::Gizmo *g = fakedev::find("text", "Shininess"))
            shininess = g->text;
        if (fakedev::Gizmo *g = fakedev::find("text", "Ambient Coeff"))
            ambient = g->text;
        fakedev::press(dial, PU_CB_CANCEL);
    };
    // A cancelled dialog gives result 3.
    EXPECT_EQ(CipExecCmd("MaterialSpec"), 3);
    // Shininess differs between the spectra (30 and 50), so its field offers -1; the ambient value
    // 0.2 is common to both.
    EXPECT_EQ(shininess, "-1");
    EXPECT_EQ(ambient, "0.2");
    EXPECT_EQ(CipExecCmd("ColorSpec"), 3);
    EXPECT_EQ(spec(1), before);
    // A cancel shows no message.
    EXPECT_TRUE(fakedev::state().messages.empty());
}

// The listing shows the values of the one record all selected objects share and a macro of
// commands that sets them.
TEST_F(ExAttrTest, AttrListsTheCommonRecord) {
    makeSpectra({"a"}, {10.0f, 20.0f});
    run("SelectPeak ''");
    run("ColorPeak 1 0.5 0");
    run("LabelPeak 'N'");
    run("LinePeak dashed 2");
    // The header names the record's index, so the expected text is built around it.
    std::string expected = "Values of attr " + std::to_string(AttrGetIndex(peak(1, 1))) +
                           ":\n\n"
                           "Color:           1.000 0.500 0.000\n"
                           "Ambient Coeff.:  0.200\n"
                           "Diffuse Coeff.:  0.800\n"
                           "Specular Coeff.: 0.400\n"
                           "Shininess:       30.0\n"
                           "Reflection:      0.000\n"
                           "Opacity:         1.000\n"
                           "Refraction:      1.000\n"
                           "Texture Name:    \n"
                           "Texture Scale:   1.00\n"
                           "Bumpiness:       0.000\n"
                           "Bump Scale:      1.00\n"
                           "Style:           circle\n"
                           "Label:           N\n"
                           "Radius:          0.010\n"
                           "Line Style:      dashed\n"
                           "Line Width:      2.0\n"
                           "Shading:         none\n"
                           "\nMacro:\n\n"
                           "ColorPeak 1.000 0.500 0.000\n"
                           "MaterialPeak 0.200 0.800 0.400 30.0 0.000 1.000 1.000\n"
                           "TexturePeak '' 1.00 0.000 1.00\n"
                           "StylePeak circle\n"
                           "LabelPeak 'N'\n"
                           "RadiusPeak 0.010\n"
                           "LinePeak dashed 2.0\n"
                           "ShadePeak none\n";
    int frames = GraphRedrawCount();
    EXPECT_EQ(listing("AttrPeak"), expected);
    // Listing does not redraw.
    EXPECT_EQ(GraphRedrawCount(), frames);

    // Spectra list their style; primitives their font size; neither gets a radius command.
    run("SelectSpec ''");
    std::string specText = listing("AttrSpec");
    // A spectrum listing still has a radius line, but its macro has no radius command and it has
    // no label lines at all.
    EXPECT_NE(specText.find("Style:           contour\nRadius:          0.010\n"),
              std::string::npos);
    EXPECT_NE(specText.find("StyleSpec contour\nLineSpec solid 0.0\nShadeSpec none\n"),
              std::string::npos);
    EXPECT_EQ(specText.find("Label:"), std::string::npos);
    PrimSel(PrimNew(PRIM_TEXT, nullptr), 2);
    std::string primText = listing("AttrPrim");
    // Primitives add the font size after the shading and a SizeText line at the end of the macro,
    // and have no style line.
    EXPECT_NE(primText.find("Shading:         none\nFont Size:       0.040\n\nMacro:"),
              std::string::npos);
    EXPECT_NE(primText.find("TexturePrim '' 1.00 0.000 1.00\nLinePrim solid 0.0\n"
                            "ShadePrim none\nSizeText abs 0.040\n"),
              std::string::npos);
    EXPECT_EQ(primText.find("\nStyle:"), std::string::npos);

    // One peak changed: two records.
    run("SelectPeak '#2'");
    // Only peak 2 gets another colour, so the peaks no longer share one record.
    run("ColorPeak 0 0 0");
    run("SelectPeak ''");
    struct Case {
        const char *setup;
        const char *line;
        const char *error;
    };
    const Case cases[] = {
        {"SelectPeak ''", "AttrPeak", "not all selected items have same attributes"},
        {"SelectPeak '0'", "AttrPeak", "no item selected"},
        {"SelectSpec '0'", "AttrSpec", "no item selected"},
        {"SelectPrim '0'", "AttrPrim", "no item selected"},
    };
    for (const Case &c : cases) {
        run(c.setup);
        // A failed listing prints nothing and returns 2.
        EXPECT_EQ(listing(c.line, 2), "") << c.line;
        EXPECT_EQ(CipGetError(), c.error) << c.line;
    }
}

// The macro of a listing, run on other objects, gives them the same record.
TEST_F(ExAttrTest, ListedMacroReproducesTheAttributes) {
    // For each kind, object 1 is set up and listed, and its macro is then run on object 2.
    makeSpectra({"a", "b"}, {10.0f});
    PrimStruc *texts[2] = {PrimNew(PRIM_TEXT, nullptr), PrimNew(PRIM_TEXT, nullptr)};
    struct Case {
        const char *kind;
        std::vector<std::string> setup;
    };
    // The names with quotes ("it's", N'A) check that the macro quotes them so they read back
    // unchanged.
    const Case cases[] = {
        {"Spec",
         {"StyleSpec surface", "ColorSpec 0.25 0.5 0.75", "MaterialSpec 0.1 0.2 0.3 12 0.4 0.5 1.5",
          "TextureSpec \"it's\" 2 0.25 3", "LineSpec dashed 1", "ShadeSpec phong"}},
        {"Peak",
         {"StylePeak cross", "LabelPeak \"N'A\"", "RadiusPeak 0.125", "ColorPeak 0.5 0 0.5",
          "ShadePeak flat"}},
        {"Prim", {"SizeText abs 0.125", "ColorPrim 1 1 0", "LinePrim solid 2", "ShadePrim dots"}},
    };
    for (const Case &c : cases) {
        std::string kind = c.kind;
        // For peaks, every peak of spectrum n is selected; texts are selected directly.
        auto select = [&](int n) {
            if (kind == "Spec")
                run("SelectSpec '#" + std::to_string(n) + "'");
            else if (kind == "Peak")
                run("SelectPeak 'spec.num = " + std::to_string(n) + "'");
            else
                PrimSel(texts[n - 1], 2);
        };
        auto attr = [&](int n) {
            return kind == "Spec"   ? spec(n)
                   : kind == "Peak" ? peak(n, 1)
                                    : PrimGetAttr(texts[n - 1]);
        };
        select(1);
        for (const std::string &line : c.setup)
            run(line);
        std::string text = listing("Attr" + kind);
        // Object 2 must still have another record, or the final check would pass without the macro
        // doing anything.
        ASSERT_NE(attr(1), attr(2)) << kind;
        select(2);
        // 8 is the length of "Macro:\n\n", so the stream starts at the first macro line.
        std::istringstream macro(text.substr(text.find("Macro:\n\n") + 8));
        std::string line;
        while (std::getline(macro, line))
            run(line);
        // Equal pointers mean the macro led to the same shared record, not just to similar values.
        EXPECT_EQ(attr(1), attr(2)) << kind << "\n" << text;
    }
}

} // namespace
