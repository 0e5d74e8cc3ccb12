// Redraws on the terminal IO device: the scene goes through the whole graphics pipeline into the
// null graphics device, which must neither print anything nor report an error.
#include "CmdFixture.h"

#include "data/Attr.h"
#include "sg/Sg.h"
#include "sg/SgNO.h"
#include "ui/IO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both error handlers installed in SetUp append here, prefixed "IO: " or "SG: ". SetUp clears it
// first, so only messages from the current test remain for redrawSilently to report.
std::vector<std::string> Errors;

class TtyRedrawTest : public CmdFixture {
  protected:
    // Graphics and IO are reset before the fixture's own setup, so no state from an earlier test
    // carries over. The terminal device and the graphics layer must each start with a return of 0
    // before the handlers and drawing are set up.
    void SetUp() override {
        SgReset();
        IOReset();
        CmdFixture::SetUp();
        ASSERT_EQ(IOSetDevice("TTY/NO"), 0);
        ASSERT_EQ(SgInit(nullptr, nullptr), 0);
        Errors.clear();
        IOSetErrorHandler([](const char *m) { Errors.push_back(std::string("IO: ") + m); });
        SgSetErrorHandler([](int, const char *t) { Errors.push_back(std::string("SG: ") + t); });
        GraphDrawInit();
        // Each frame finishes through IOEndFrame, so a redraw passes through the IO device as well
        // as the graphics layer.
        GraphSetEndFrameFunc(IOEndFrame);
    }
    void TearDown() override {
        // The fixture's own teardown runs first. Drawing, IO and graphics are then reset in the
        // reverse order of SetUp.
        CmdFixture::TearDown();
        GraphDrawReset();
        IOReset();
        SgReset();
    }

    // One redraw with standard output and error captured; both must stay empty.
    void redrawSilently(const std::string &what) {
        // The count is read before the redraw, so the check below proves that exactly one frame
        // was drawn.
        const int frames = GraphRedrawCount();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        GraphRedraw();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string errText = testing::internal::GetCapturedStderr();
        EXPECT_EQ(GraphRedrawCount(), frames + 1) << what;
        EXPECT_EQ(out, "") << what;
        EXPECT_EQ(errText, "") << what;
        // The streamed message is only evaluated when the expectation fails, that is when Errors
        // is non-empty, so Errors.front() always has an element to read.
        EXPECT_TRUE(Errors.empty()) << what << ": " << Errors.front();
    }
};

TEST_F(TtyRedrawTest, EveryStyleAndFeatureRedrawsWithoutOutputOrErrors) {
    SynthSpec s = square(48);
    s.noise = 2.0f;
    s.seed = 5;
    // Four peaks on a diagonal, from (10, 38) for k = 0 to (37, 14) for k = 3, each of width 3.
    for (int k = 0; k < 4; k++) {
        SynthPeak p;
        p.pos[0] = 10.0f + 9.0f * k;
        p.pos[1] = 38.0f - 8.0f * k;
        p.width[0] = p.width[1] = 3.0f;
        p.amp = 400.0f;
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    DhSpec *spec = open(s, "two");
    ASSERT_NE(spec, nullptr);
    // A 16-point cube with a single peak at its centre, so that a 3D spectrum is drawn next to the
    // 2D one.
    SynthSpec cube;
    cube.dim = 3;
    for (int d = 0; d < 3; d++) {
        cube.sizes[d] = 16;
        cube.smx[d] = 8;
        cube.shift0[d] = 10.0f;
        cube.sweep[d] = 16.0f;
    }
    SynthPeak centre;
    centre.pos[0] = centre.pos[1] = centre.pos[2] = 8.0f;
    centre.width[0] = centre.width[1] = centre.width[2] = 3.0f;
    centre.amp = 1000.0f;
    cube.peaks.push_back(centre);
    DhSpec *cubeSpec = open(cube, "three");
    ASSERT_NE(cubeSpec, nullptr);
    // These commands must all succeed and leave peaks on the 2D spectrum, so that the redraws also
    // cover peak display.
    for (const char *cmd : {"Noise", "Segment", "Identify"})
        ASSERT_EQ(exec(cmd), 0) << cmd << ": " << err;
    ASSERT_GT(peakRecords(spec), 0);
    GraphSpecAdd(spec);
    GraphSpecAdd(cubeSpec);

    // Two feature settings times four styles gives eight redraws. Each one restyles both spectra
    // through a copy of their attributes, switches every graphics feature, the shading and the
    // light together, and rotates the view a little further.
    for (int features = 0; features < 2; features++)
        for (int style = 0; style < 4; style++) {
            for (DhSpec *r : {spec, cubeSpec}) {
                AttrStruc a = *DhSpecGetAttr(r);
                a.specStyle = style;
                DhSpecSetAttr(r, AttrGet(a));
            }
            GraphSpecChanged("all");
            for (int i = 0; i < SG_FEATURE_COUNT; i++)
                SgSetFeature(i, features);
            SgSetShadeModel(features ? SG_SHADE_GOURAUD : SG_SHADE_FLAT);
            SgSetLight(features ? 2 : 0);
            GraphRotateX(0.3f);
            redrawSilently("style " + std::to_string(style) + ", features " +
                           std::to_string(features));
        }
    // The spectra and peaks were there to draw: the null device holds their display objects.
    EXPECT_GT(SgNOObjCount(), 0);
}

} // namespace
