// The whole program on the terminal device, with its own home directory per test.
#include "spectrum/BlockTab.h"
#include "tests/app/ProgramFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class PeltrixTest : public ProgramFixture {
  protected:
    fs::path userDir() const { return home / "peltrix"; }

    void writeUser(const std::string &name, const std::string &text) {
        fs::create_directories(userDir());
        std::ofstream(userDir() / name) << text;
    }

    // The eight values after "Rendering ia 8" in the saved parameter file.
    std::vector<int> savedRendering() {
        std::istringstream in(ReadText(userDir() / "par"));
        std::string word;
        while (in >> word)
            if (word == "Rendering")
                break;
        std::string tag;
        int n = 0;
        in >> tag >> n;
        std::vector<int> values(n);
        for (int &v : values)
            in >> v;
        return values;
    }

    std::vector<std::string> userFiles() {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(userDir()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::vector<int> GLFeatures = {0, 0, 0, 0, 1, 0, 0, 1};

// A parameter file as a run on the X11 device leaves it.
const char *const X11Par = "2 \n\nGraphDev s \"X11\" \nRendering ia 8 \n0 \n0 \n1 \n1 \n0 \n0 \n"
                           "0 \n0 \n\n";

// The start-up line after the banner: the default cache, a quarter of the physical memory.
std::string cacheLine() {
    size_t bytes = BlockDefaultMemLimit(BlockPhysicalMemory());
    return "block cache " + std::to_string(bytes >> 20) + " MB\n";
}

TEST_F(PeltrixTest, HelpThenQuitShowsHelpAndKeepsRunning) {
    RunResult r = run("HelpCmd\nQuit\nXyz\nQuit\nDialSpec\n");
    EXPECT_EQ(r.status, 2); // Xyz failed
    EXPECT_EQ(r.out, "dev=TTY/NO\n");
    EXPECT_EQ(r.err.rfind("\nPELTRIX 1.1 (TTY/NO)\n" + cacheLine(), 0), 0u) << r.err;
    std::string quitHelp = ReadText(PELTRIX_SOURCE_DIR "/share/help/Quit");
    ASSERT_FALSE(quitHelp.empty());
    EXPECT_NE(r.err.find("HELP: Help\n" + quitHelp), std::string::npos) << r.err;
    // The first Quit only showed its help; the second one ended the program.
    EXPECT_NE(r.err.find("ERROR (Xyz): unknown command\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR (DialSpec)"), std::string::npos) << r.err;

    std::string par = ReadText(userDir() / "par");
    EXPECT_NE(par.find("GraphDev s \"NO\""), std::string::npos) << par;
    EXPECT_EQ(savedRendering(), GLFeatures);
    EXPECT_EQ(userFiles(), (std::vector<std::string>{"history", "par"}));
}

TEST_F(PeltrixTest, UnknownDeviceEndsWithStatusOne) {
    struct Case {
        const char *env;
        const char *out;
        const char *banner;
    };
    const Case cases[] = {
        {"PELTRIXDEV=Nope/X", "dev=Nope/X\n", "\nPELTRIX 1.1 (Nope/X)\n"},
        {"PELTRIXDEV=TTY", "dev=TTY\n", "\nPELTRIX 1.1 (TTY)\n"},
        // Asked for by name, the window device does not fall back without a display.
        {"PELTRIXDEV=Motif/X11 DISPLAY=", "dev=Motif/X11\n", "\nPELTRIX 1.1 (Motif/X11)\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run("Quit\n", c.env);
        EXPECT_EQ(r.status, 1) << c.env;
        EXPECT_EQ(r.out, c.out) << c.env;
        EXPECT_EQ(r.err.rfind(c.banner, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.find("unknown IO device\n") != std::string::npos ||
                    r.err.find("initialization of IO failed\n") != std::string::npos)
            << r.err;
    }
    RunResult r = run("Quit\n", "PELTRIXDEV=Nope/X");
    EXPECT_EQ(r.err, "\nPELTRIX 1.1 (Nope/X)\nunknown IO device\n");
}

TEST_F(PeltrixTest, WithoutDeviceOrDisplayTheTerminalServes) {
    RunResult r = run("Quit\n", "-u PELTRIXDEV -u DISPLAY");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dev=(null)\n");
    EXPECT_EQ(r.err, "\nPELTRIX 1.1 (TTY/NO)\n"
                     "no display: using the terminal; set PELTRIXDEV to choose\n" +
                         cacheLine());
}

TEST_F(PeltrixTest, StartupMacrosDefineAndRunCommands) {
    writeUser("startup.mac", "# the user's start-up macro\n"
                             "define Pair\n"
                             "help Pair - run two commands\n"
                             "$first = 'a' 'First'\n"
                             "$second 'b'\n"
                             "HelpCmd\n"
                             "HelpCmd $first\n"
                             "DialSpec ${second}\n"
                             "end\n"
                             "define Bad\n"
                             "DialSpec $nope\n"
                             "end\n"
                             "Pair 'x' 'y'\n"
                             "Xyz\n"); // not reached: the error ends the macro
    writeUser("options.mac", "Bad\n");
    RunResult r = run("Pair\nBad 1\n");
    EXPECT_EQ(r.status, 2); // end of input quits; the piped commands failed
    // The body: HelpCmd, then HelpCmd shows its own help (the help mode comes before its
    // argument); DialSpec fails on its bad choice and ends Pair.
    std::string pair = "HELP: Help\n" + ReadText(PELTRIX_SOURCE_DIR "/share/help/HelpCmd") +
                       "ERROR (DialSpec): unknown enumeration\nERROR (Pair): unknown enumeration\n";
    EXPECT_EQ(r.err, "\nPELTRIX 1.1 (TTY/NO)\n" + cacheLine() + pair +
                         "ERROR (Bad): unknown argument reference\n" + pair +
                         "ERROR (Bad): too many arguments\n");
    EXPECT_EQ(savedRendering(), GLFeatures); // the quit callbacks ran at end of input
}

TEST_F(PeltrixTest, RenderingIsKeptOnlyForTheSameDevice) {
    writeUser("par", "2 \n\nGraphDev s \"NO\" \nRendering ia 8 \n1 \n1 \n1 \n1 \n1 \n1 \n1 \n"
                     "1 \n\n");
    run("");
    EXPECT_EQ(savedRendering(), std::vector<int>(8, 1));

    writeUser("par", X11Par);
    run("");
    EXPECT_EQ(savedRendering(), GLFeatures);
    EXPECT_NE(ReadText(userDir() / "par").find("GraphDev s \"NO\""), std::string::npos);

    // A saved array of another size is replaced by the defaults.
    writeUser("par", "2 \n\nGraphDev s \"NO\" \nRendering ia 2 \n1 \n1 \n\n");
    run("");
    EXPECT_EQ(savedRendering(), GLFeatures);
}

TEST_F(PeltrixTest, FailedSaveKeepsTheOldParameters) {
    writeUser("par", X11Par);
    // No file may grow: the new parameter file cannot be written.
    std::ofstream(home / "stdin") << "Quit\n";
    std::string cmd = "cd '" + home.string() + "' && (ulimit -f 0; trap '' XFSZ; " +
                      "PELTRIXDEV=TTY/NO HOME='" + home.string() +
                      "' PELTRIXHOME='" PELTRIX_SOURCE_DIR "/share' '" PELTRIX_BUILD_DIR
                      "/peltrix' < stdin 2>&1; echo \"status=$?\") | cat > output";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string output = ReadText(home / "output");
    EXPECT_NE(output.find("status=0"), std::string::npos) << output;
    EXPECT_EQ(ReadText(userDir() / "par"), X11Par);
    // The history starts empty with the log window; no temporary parameter file is left.
    EXPECT_EQ(userFiles(), (std::vector<std::string>{"history", "par"}));

    // Without the limit the same run replaces it.
    run("Quit\n");
    EXPECT_EQ(savedRendering(), GLFeatures);
    EXPECT_EQ(userFiles(), (std::vector<std::string>{"history", "par"}));
}

TEST_F(PeltrixTest, FirstStartCreatesTheUserDirectory) {
    ASSERT_FALSE(fs::exists(userDir()));
    RunResult r = run("");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_regular_file(userDir() / "par"));
}

TEST_F(PeltrixTest, BundledExampleRuns) {
    writeUser("startup.mac", ReadText(PELTRIX_SOURCE_DIR "/example/startup.mac"));
    RunResult r = run("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    std::string quitHelp = ReadText(PELTRIX_SOURCE_DIR "/share/help/Quit");
    EXPECT_NE(r.err.find("HELP: Help\n" + quitHelp), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(userDir() / "par"));
}

TEST_F(PeltrixTest, ViewSettingsLastFromOneRunToTheNext) {
    run("DrawPrec 4\nProjection perspective\nClipPos 10\nClipSize 2\nViewAngle 0.5\n"
        "BackColor 0.1 0.2 0.3\nFog exp2 0.2 6 14\nLight point 1 2 3\nZoomAbs 3\n"
        "Stereo left\nDrawDelay 1\nRendering 1 1 0 0 1 1 0 0\nDrawSize save 320 240\n"
        "DrawSize set 640 480\nQuit\n");
    const char *const saved[] = {
        "DrawPrec i 4",    "Projection i 1",   "NearPlane d 9",
        "FarPlane d 11",   "ViewAngle d 0.5",  "BackColor da 3 \n0.1 \n0.2 \n0.3",
        "Fog i 2",         "FogDensity d 0.2", "FogStart d 6",
        "FogEnd d 14",     "Light i 1",        "LightPos da 3 \n1 \n2 \n3",
        "StereoMode i 1",  "DrawDelay i 1",    "SaveWidth i 320",
        "CurrWidth i 640", "CurrHeight i 480",
    };
    std::string par = ReadText(userDir() / "par");
    for (const char *s : saved)
        EXPECT_NE(par.find(s), std::string::npos) << s << "\n" << par;
    EXPECT_NE(par.find("ZoomFact d 3"), std::string::npos) << par;
    EXPECT_EQ(savedRendering(), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));

    // The next start offers what was stored: the dialogs take the offered values on the
    // terminal, and ZoomRel builds on the stored zoom.
    RunResult r = run("ZoomRel 2\nDrawSize\nClipPos\nFog\nDrawSize restore 1 1\n");
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    par = ReadText(userDir() / "par");
    EXPECT_NE(par.find("ZoomFact d 6"), std::string::npos) << par;
    for (const char *s : saved)
        if (std::string(s).rfind("Curr", 0) != 0) {
            EXPECT_NE(par.find(s), std::string::npos) << s << "\n" << par;
        }
    EXPECT_NE(par.find("CurrWidth i 320"), std::string::npos) << par;
    std::string history = ReadText(userDir() / "history");
    EXPECT_NE(history.find("DrawSize set 640 480"), std::string::npos) << history;
    EXPECT_NE(history.find("Fog exp2 0.2 6 14"), std::string::npos) << history;
}

} // namespace
