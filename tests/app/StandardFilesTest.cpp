// What the program directory ships: a help file for every builtin command and the standard
// macros that XMacStand offers, run by the built program on the terminal device.
#include "app/Cip.h"

#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "tests/app/CmdFixture.h"
#include "tests/app/DialogFakeDev.h"
#include "tests/app/ProgramFixture.h"
#include "tests/sg/Ghostscript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path HelpDir = PELTRIX_SOURCE_DIR "/share/help";

TEST(HelpFiles, EveryBuiltinHasItsHelpLineThenASynopsis) {
    std::vector<std::string> names = CipBuiltinNames();
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::ifstream in(HelpDir / name);
        ASSERT_TRUE(in) << "no help file";
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        // The status line shows the first line: the name, a dash and a few words.
        EXPECT_TRUE(first.starts_with(name + " - ")) << first;
        EXPECT_GT(first.size(), name.size() + 3);
        EXPECT_LE(first.size(), 99u) << first;
        EXPECT_EQ(second, "SYNOPSIS");
    }
}

// A file of a command that no longer exists would be offered by HelpApropos.
TEST(HelpFiles, EveryFileBelongsToABuiltinOrTheMouse) {
    std::vector<std::string> names = CipBuiltinNames();
    std::set<std::string> known(names.begin(), names.end());
    known.insert("Mouse");
    int files = 0;
    for (const auto &entry : fs::directory_iterator(HelpDir)) {
        files++;
        EXPECT_TRUE(known.count(entry.path().filename().string())) << entry.path();
    }
    EXPECT_EQ(files, static_cast<int>(names.size()) + 1);
    std::ifstream mouse(HelpDir / "Mouse");
    std::string first;
    std::getline(mouse, first);
    EXPECT_TRUE(first.starts_with("Mouse - ")) << first;
}

class StandardMacros : public ProgramFixture {
  protected:
    void synth(const std::string &args) {
        std::string cmd = "cd '" + home.string() + "' && '" PELTRIX_BUILD_DIR "/peltrix-synth' " +
                          args + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
};

// The example's spectrum and its peak-picking lines (without the plots and the Quit).
TEST_F(StandardMacros, PipelineWritesThePeakListOfTheExample) {
    std::string args = "--out example.param --size 512x512 --noise 100 --seed 7 "
                       "--diagonal 20000 --diagonal-width 3";
    std::ifstream peaks(PELTRIX_SOURCE_DIR "/example/peaks.txt");
    for (std::string line; std::getline(peaks, line);)
        if (!line.empty() && line[0] != '#')
            args += " --peak " + line;
    synth(args);
    std::ifstream pick(PELTRIX_SOURCE_DIR "/example/pick.mac");
    std::string lines;
    for (std::string line; std::getline(pick, line);)
        if (!line.starts_with("Plot") && !line.starts_with("Quit"))
            lines += line + "\n";
    RunResult example = run(lines);
    ASSERT_EQ(example.status, 0) << example.err;
    fs::rename(home / "example.peaks", home / "pick.peaks");
    RunResult macro = run("OpenVesk example.param\nXMacStand pipeline.mac\n");
    ASSERT_EQ(macro.status, 0) << macro.err;
    std::string want = ReadText(home / "pick.peaks");
    EXPECT_GT(want.size(), 1000u);
    EXPECT_EQ(ReadText(home / "pipeline.peaks"), want);
}

TEST_F(StandardMacros, PlotAndViewMacrosRunOnTwoAndThreeDimensions) {
    synth("--out flat.param --size 64x64 --noise 10 --peak 20,30/3,3/8000");
    synth("--out cube.param --size 24x24x24 --noise 10 --peak 12,12,12/3,3,3/8000");
    RunResult r = run("OpenVesk flat.param\n"
                      "XMacStand contourplot.mac\n"
                      // Defined once, a macro's command runs by its name.
                      "PlotContour 'again.eps' '0.1'\n"
                      "ZoomAbs 3\n"
                      "XMacStand viewreset.mac\n"
                      "RemoveSpec\n"
                      "OpenVesk cube.param\n"
                      "XMacStand isoview.mac\n"
                      "PlotVrml cube.wrl\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_TRUE(GhostscriptRenders((home / "contour.eps").string()));
    EXPECT_TRUE(GhostscriptRenders((home / "again.eps").string()));
    // The iso-surface is in the world: faces of the surface style.
    std::string wrl = ReadText(home / "cube.wrl");
    EXPECT_NE(wrl.find("IndexedFaceSet"), std::string::npos);
}

class XMacStandTest : public CmdFixture {};

// Without a name the file box opens in the macros directory with the macro pattern; the chosen
// macro runs and leaves its command defined.
TEST_F(XMacStandTest, FileBoxListsTheStandardMacrosAndRunsTheChosenOne) {
    fakedev::install();
    std::string oldDir = ProgDirGet();
    ProgDirSet(nullptr, PELTRIX_SOURCE_DIR "/share");
    std::string shown;
    fakedev::state().onShow = [&shown](fakedev::Gizmo &g) {
        if (g.kind == "filesel") {
            shown = g.text;
            g.call(PU_CB_OK, "OK", const_cast<char *>("viewreset.mac"));
        } else {
            fakedev::press(g, PU_CB_OK);
        }
    };
    ASSERT_EQ(exec("ZoomAbs 2"), 0) << err;
    ASSERT_EQ(exec("XMacStand"), 0) << err;
    EXPECT_EQ(shown, std::string(PELTRIX_SOURCE_DIR "/share/macros|*.mac"));
    EXPECT_FLOAT_EQ(static_cast<float>(ParGetDoubleVal("ZoomFact")), 1.0f);
    ASSERT_EQ(exec("ViewReset '3' '0.7'"), 0) << err;
    EXPECT_FLOAT_EQ(static_cast<float>(ParGetDoubleVal("ZoomFact")), 3.0f);
    ProgDirSet(nullptr, oldDir.c_str());
}

} // namespace
