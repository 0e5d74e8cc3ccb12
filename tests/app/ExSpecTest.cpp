// Opening, removing and writing out: the peak list in the Vesk format with its numbering,
// colour codes and correlation lines, the rotation macro, and refused spectra; the peak lists
// for other programs.
#include "app/ExSpec.h"

#include "engine/Peak.h"
#include "engine/ShapeList.h"
#include "lib/Mat.h"
#include "tests/app/CmdFixture.h"

#include <cmath>

namespace {

// Builds peaks and lineshapes directly in a spectrum's app data, then writes them with the file
// commands and compares the bytes.
class ExSpecTest : public CmdFixture {
  protected:
    // An engine peak at the point position with its record; shapes per dimension or none.
    DhPeak *addPeak(DhSpec *spec, float x, float y, float amp, float quality,
                    AppShape *shape0 = nullptr, AppShape *shape1 = nullptr) {
        // The position is given in points; the app peak record is added first, and DhPeakNew
        // creates the spectrum's peak for it.
        AppPeak tmpl;
        tmpl.position[0] = x;
        tmpl.position[1] = y;
        tmpl.amplitude = amp;
        tmpl.quality = quality;
        tmpl.shapes[0] = shape0;
        tmpl.shapes[1] = shape1;
        return DhPeakNew(spec, AppAddPeak(DhSpecGetApp(spec), tmpl));
    }

    // A fixed three-point lineshape; only the dimension and the clustering values vary, and those
    // control the correlation lines.
    AppShapeEntry *addShape(DhSpec *spec, int dim, float separation, float spread) {
        AppShape s;
        s.dimNo = 2;
        s.dim = dim;
        s.start = 3;
        s.len = 3;
        s.values = {0.5f, 1.0f, 0.5f};
        s.errors = {0.05f, 0.05f, 0.05f};
        s.position = 4.0f;
        s.width = 2.0f;
        s.amplitude = 1.0f;
        s.originalLen = 3;
        AppShapeEntry *e = AppAddShape(DhSpecGetApp(spec), &s);
        e->clusterSeparation = separation;
        e->clusterSpread = spread;
        return e;
    }

    // Writes into the test directory and returns the file's bytes; a failing command is reported
    // together with err.
    std::string writePeaks() {
        std::string path = dir.file("out.peaks");
        EXPECT_EQ(exec("WritePeak " + path), 0) << err;
        return readBytes(path);
    }
};

TEST_F(ExSpecTest, PeakLineFieldsAndColourCodes) {
    DhSpec *spec = open(square(16), "a");
    ASSERT_NE(spec, nullptr);
    // Positions: dimension 0 at point 2 (8 ppm), dimension 1 at point 5 (5 ppm); no shapes, so
    // the integral is the amplitude without error.
    addPeak(spec, 2.0f, 5.0f, 1000.0f, 0.9f);
    // Point 10.5 in dimension 0 is -0.5 ppm and point 0 in dimension 1 is 10 ppm; the line prints
    // dimension 1 first, then the colour code, here 6 for quality 0.05.
    addPeak(spec, 10.5f, 0.0f, -250.0f, 0.05f);
    EXPECT_EQ(writePeaks(),
              "# Number of dimensions 2 \n"
              "#FORMAT vesk2D_QU \n"
              "     1   5.000   8.000 2 N          1.000e+03  0.00e+00 a 0     0     0 #QU 0.900 \n"
              "     2  10.000  -0.500 6 N         -2.500e+02  0.00e+00 a 0     0     0 #QU 0.050 \n"
              "#CORRELATIONS \n");

    struct Case {
        float quality;
        int code;
    };
    // The code rises by one for each band: above 0.9 gives 1, above 0.7 gives 2, down to 0.1 and
    // below, negatives included, giving 6; the lower bound of each band belongs to the next code,
    // so 0.9 gives 2.
    const Case cases[] = {{1.0f, 1},  {0.91f, 1}, {0.9f, 2},  {0.71f, 2}, {0.7f, 3},
                          {0.51f, 3}, {0.5f, 4},  {0.31f, 4}, {0.3f, 5},  {0.11f, 5},
                          {0.1f, 6},  {0.05f, 6}, {0.0f, 6},  {-1.0f, 6}};
    for (const Case &c : cases)
        EXPECT_EQ(ExPeakColor(c.quality), c.code) << c.quality;
}

// Peaks that share a lineshape are listed on one correlation line with up to nine numbers; further
// numbers go on indented lines, and a shape used by only one peak gives no line.
TEST_F(ExSpecTest, SharedLineshapesGiveCorrelationLinesOfAtMostNineNumbers) {
    struct Case {
        int peaks;
        const char *correlations;
    };
    const Case cases[] = {
        {1, ""},
        {2, "1 0.750      1      2 \n"},
        {9, "1 0.750      1      2      3      4      5      6      7      8      9 \n"},
        {10, "1 0.750      1      2      3      4      5      6      7      8      9 \n"
             "            10 \n"},
        {19, "1 0.750      1      2      3      4      5      6      7      8      9 \n"
             "            10     11     12     13     14     15     16     17     18 \n"
             "            19 \n"},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty data store, so peak numbers start at 1 again.
        DhReset();
        DhSpec *spec = open(square(16), "a");
        ASSERT_NE(spec, nullptr);
        // All share the shape of dimension 1; each has its own in dimension 0.
        AppShapeEntry *shared = addShape(spec, 1, 3.0f, 1.0f);
        for (int k = 0; k < c.peaks; k++)
            addPeak(spec, 4.0f, 4.0f, 100.0f, 0.5f, addShape(spec, 0, 0.0f, 0.0f), shared);
        std::string text = writePeaks();
        size_t at = text.find("#CORRELATIONS \n");
        ASSERT_NE(at, std::string::npos) << text;
        // 15 is the length of "#CORRELATIONS \n", so the rest is the correlation lines.
        EXPECT_EQ(text.substr(at + 15), c.correlations) << c.peaks;
    }
}

// Spectrum a's peaks get numbers 1 and 2; b's first peak is deselected, so its remaining two
// continue as 3 and 4.
TEST_F(ExSpecTest, SpectraInOneListContinueTheNumbering) {
    DhSpec *a = open(square(16), "a");
    DhSpec *b = open(square(16), "b");
    ASSERT_TRUE(a && b);
    AppShapeEntry *sa = addShape(a, 0, 0.0f, 0.0f);
    AppShapeEntry *sb = addShape(b, 0, 1.0f, 1.0f);
    addPeak(a, 1.0f, 1.0f, 10.0f, 0.95f, sa);
    addPeak(a, 2.0f, 2.0f, 10.0f, 0.95f, sa);
    DhPeak *skipped = addPeak(b, 3.0f, 3.0f, 10.0f, 0.95f, sb);
    addPeak(b, 4.0f, 4.0f, 10.0f, 0.95f, sb);
    addPeak(b, 5.0f, 5.0f, 10.0f, 0.95f, sb);
    // Unselected peaks are left out; regions and unselected spectra too, noise spectra give an
    // empty block.
    DhPeakSetProp(PropGetRef("selected", 0), skipped, 0);
    ASSERT_EQ(exec("Noise"), 0);
    DhSpec *unselected = open(square(16), "c");
    addPeak(unselected, 1.0f, 1.0f, 10.0f, 0.95f);
    DhSpecSetProp(PropGetRef("selected", 0), unselected, 0);

    std::string text = writePeaks();
    std::vector<std::string> numbers, heads;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Peak lines begin with blanks from the right-aligned number, while headers begin with '#'
        // and correlation lines with a digit.
        if (line[0] == '#' || line[0] == '0' || line[0] == '1' || line[0] == '2')
            heads.push_back(line);
        else
            numbers.push_back(line.substr(0, 6));
    }
    // The skipped peak took no number.
    EXPECT_EQ(numbers, (std::vector<std::string>{"     1", "     2", "     3", "     4"}));
    // A shape without any clustering is reported as not separated; 0/0 is no number.
    EXPECT_EQ(heads, (std::vector<std::string>{
                         "# Number of dimensions 2 ", "#FORMAT vesk2D_QU ", "#CORRELATIONS ",
                         "2 0.000      1      2 ", "# Number of dimensions 2 ",
                         "#FORMAT vesk2D_QU ", "#CORRELATIONS ", "2 0.500      3      4 ",
                         "# Number of dimensions 2 ", "#FORMAT vesk2D_QU ", "#CORRELATIONS ",
                         "# Number of dimensions 2 ", "#FORMAT vesk2D_QU ", "#CORRELATIONS "}))
        << text;
}

// Each failing write returns 2 and leaves an I/O message that contains the system error text.
TEST_F(ExSpecTest, WriteFailuresAreErrors) {
    DhSpec *spec = open(square(16), "a");
    ASSERT_NE(spec, nullptr);
    addPeak(spec, 1.0f, 1.0f, 10.0f, 0.5f);
    struct Case {
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        // The data-file layer's message, through the start-up's handler in the real program.
        {"WritePeak " + dir.file("nodir/x.peaks"), "No such file or directory"},
        {"WriteRotation " + dir.file("nodir/x.mac"), "No such file or directory"},
        // Everything is buffered until the close, which fails on a full device.
        {"WritePeak /dev/full", "No space left on device"},
        {"WriteRotation /dev/full", "No space left on device"},
    };
    for (const Case &c : cases) {
        // A fresh IoErrors per case, so messages().back() belongs to this command.
        IoErrors errors;
        EXPECT_EQ(exec(c.line), 2) << c.line;
        ASSERT_FALSE(IoErrors::messages().empty()) << c.line;
        EXPECT_NE(IoErrors::messages().back().find(c.message), std::string::npos)
            << IoErrors::messages().back();
    }
    // A failed write does not create the missing directory.
    EXPECT_FALSE(std::filesystem::exists(dir.file("nodir")));

    // Nothing selected: nothing written, no file made.
    selectOnly({});
    // With no spectrum selected, both commands fail before creating the file.
    for (const char *cmd : {"WritePeak ", "WriteRotation "}) {
        EXPECT_EQ(exec(cmd + dir.file("none")), 2);
        EXPECT_NE(err.find("): at least 1 spectrum must be selected\n"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    }
}

TEST_F(ExSpecTest, RotationMacroReproducesTheAngles) {
    DhSpec *spec = open(square(16), "a");
    ASSERT_NE(spec, nullptr);
    struct Case {
        float ax, ay, az; // degrees
        const char *text;
    };
    const Case cases[] = {
        {0, 0, 0, "RotateInit \nRotateX 0 \nRotateY 0 \nRotateZ 0 \n"},
        {30, 0, 0, "RotateInit \nRotateX 30 \nRotateY 0 \nRotateZ 0 \n"},
        {0, 0, -45, "RotateInit \nRotateX 0 \nRotateY 0 \nRotateZ -45 \n"},
    };
    for (const Case &c : cases) {
        // Rotations about x then z, as column-major matrices acting on column vectors.
        float a = c.ax * float(M_PI) / 180, z = c.az * float(M_PI) / 180;
        Mat4 rx{}, rz{};
        Mat4Ident(rx);
        Mat4Ident(rz);
        // Column-major entries 5, 6, 9 and 10 form rows and columns 1 and 2, so this is the usual
        // rotation about x.
        rx[5] = std::cos(a), rx[6] = std::sin(a), rx[9] = -std::sin(a), rx[10] = std::cos(a);
        rz[0] = std::cos(z), rz[1] = std::sin(z), rz[4] = -std::sin(z), rz[5] = std::cos(z);
        Mat4 m = rz;
        // The x rotation is applied first, then the z rotation; the expected macro gives the
        // angles back in whole degrees with 0 for y.
        Mat4Mult(m, rx);
        DhSpecSetRotMat(spec, m);
        std::string path = dir.file("rot.mac");
        ASSERT_EQ(exec("WriteRotation " + path), 0) << err;
        EXPECT_EQ(readBytes(path), c.text);
    }
}

TEST_F(ExSpecTest, OpenNamesShowsAndRefuses) {
    DhSpec *spec = open(square(16), "a");
    ASSERT_NE(spec, nullptr);
    // A Vesk spectrum is named by the path of its parameter file and is visible after opening.
    EXPECT_EQ(DhSpecGetName(spec), dir.file("a.param"));
    EXPECT_EQ(DhSpecGetType(spec), DH_VESK);
    EXPECT_TRUE(DhSpecGetProp(PropGetRef("visible", 0), spec));

    // Halvik too; an empty name (the terminal's file box) opens nothing and is no error.
    SynthSpec s = square(16);
    std::string error;
    ASSERT_EQ(SynthWrite(s, SYNTH_HALVIK, dir.file("2rr"), false, &error), 0) << error;
    EXPECT_EQ(exec("OpenHalvik " + dir.file("2rr")), 0) << err;
    EXPECT_EQ(DhGetSpecNo(), 2);
    EXPECT_EQ(DhSpecGetType(DhSpecFindNumber(2)), DH_HALVIK);
    // Without a file name nothing is opened and the result is 0.
    EXPECT_EQ(exec("OpenVesk"), 0);
    EXPECT_EQ(DhGetSpecNo(), 2);

    struct Case {
        const char *cmd;
        int dim;
        SynthFormat format;
        const char *file;
        std::string message;
    };
    // The reason follows the message that scripts match.
    const Case cases[] = {
        {"OpenVesk", 1, SYNTH_VESK16, "one.param", "only 2D and 3D supported"},
        {"OpenVesk", 4, SYNTH_VESK16, "four.param", "only 2D and 3D supported"},
        {"OpenHalvik", 4, SYNTH_HALVIK, "4rrrr", "only 2D and 3D supported"},
        {"OpenHalvik", 2, SYNTH_HALVIK, "missing/2rr",
         "could not open spec: " + dir.file("missing/procs") + ": No such file or directory"},
        {"OpenVesk", 2, SYNTH_HALVIK, "missing.param",
         "could not open spec: " + dir.file("missing.param") + ": No such file or directory"},
        // A Vesk parameter file given to the Halvik reader.
        {"OpenHalvik", 2, SYNTH_VESK16, "vesk.param",
         "could not open spec: file " + dir.file("vesk.param") + " is too small"},
    };
    // Each case writes a spectrum of 4 points per dimension in the given format, except the
    // missing ones, so those readers fail when opening.
    for (const Case &c : cases) {
        SynthSpec t;
        t.dim = c.dim;
        for (int i = 0; i < c.dim; i++) {
            t.sizes[i] = 4;
            t.smx[i] = 4;
            t.sweep[i] = 4.0f;
        }
        if (std::string(c.file).find("missing") == std::string::npos) {
            ASSERT_EQ(SynthWrite(t, c.format, dir.file(c.file), false, &error), 0) << error;
        }
        EXPECT_EQ(exec(std::string(c.cmd) + " " + dir.file(c.file)), 2) << c.file;
        EXPECT_NE(err.find(std::string("ERROR (") + c.cmd + "): " + c.message + "\n"),
                  std::string::npos)
            << err;
        // A refused file adds no spectrum.
        EXPECT_EQ(DhGetSpecNo(), 2) << c.file;
    }
    // A refused spectrum took no number.
    open(square(16), "b");
    // The next spectrum that opens gets number 3.
    EXPECT_EQ(DhSpecGetNumber(DhSpecFindName(dir.file("b.param"))), 3);
}

TEST_F(ExSpecTest, RemoveSpecTakesWhatBelongsToTheSpectrum) {
    DhSpec *a = open(square(32), "a");
    DhSpec *b = open(square(32), "b");
    ASSERT_TRUE(a && b);
    addPeak(b, 1.0f, 1.0f, 10.0f, 0.5f);
    // Nothing selected: nothing happens, and that is fine.
    selectOnly({});
    EXPECT_EQ(exec("RemoveSpec"), 0);
    EXPECT_EQ(DhGetSpecNo(), 2);

    // The first spectrum with its noise spectrum, which follows it in the list.
    selectOnly({a});
    // The noise spectrum of a is spectrum 3.
    ASSERT_EQ(exec("Noise"), 0);
    selectOnly({a, DhSpecFindNumber(3)});
    EXPECT_EQ(exec("RemoveSpec"), 0) << err;
    ASSERT_EQ(DhGetSpecNo(), 1);
    EXPECT_EQ(DhSpecFirst(), b);
    // b is renumbered to 1 and keeps its peak in the peak list.
    EXPECT_EQ(DhSpecGetNumber(b), 1);
    EXPECT_EQ(ListSize(PeakListGet()), 1);

    selectOnly({b});
    EXPECT_EQ(exec("RemoveSpec"), 0);
    EXPECT_EQ(DhGetSpecNo(), 0);
    EXPECT_EQ(ListSize(PeakListGet()), 0);
}

TEST_F(ExSpecTest, PipeAndUcsfSpectraOpenAndTheirPeaksListInEveryFormat) {
    // 1 ppm per point from 10 ppm at point 0 in both dimensions.
    SynthSpec s = square(16);
    std::string error;
    ASSERT_EQ(SynthWrite(s, SYNTH_PIPE, dir.file("s.ft2"), true, &error), 0) << error;
    ASSERT_EQ(SynthWrite(s, SYNTH_UCSF, dir.file("s.ucsf"), false, &error), 0) << error;
    EXPECT_EQ(exec("OpenPipe " + dir.file("s.ft2")), 0) << err;
    EXPECT_EQ(exec("OpenUcsf " + dir.file("s.ucsf")), 0) << err;
    ASSERT_EQ(DhGetSpecNo(), 2);
    EXPECT_EQ(DhSpecGetType(DhSpecFindNumber(1)), DH_PIPE);
    DhSpec *spec = DhSpecFindNumber(2);
    EXPECT_EQ(DhSpecGetType(spec), DH_UCSF);
    EXPECT_EQ(DhSpecGetName(spec), dir.file("s.ucsf"));
    EXPECT_TRUE(DhSpecGetProp(PropGetRef("visible", 0), spec));

    selectOnly({spec});
    addPeak(spec, 2.0f, 5.0f, 1000.0f, 0.9f);
    addPeak(spec, 10.5f, 0.0f, -250.0f, 0.05f);
    struct Case {
        const char *format;
        std::string text;
    };
    // tab gives points counted from 1 (point 2 shows as 3.000) with the integral as volume; list
    // gives w1 from dimension 1 and integer heights; csv gives zero-based points.
    const Case cases[] = {
        {"tab", "REMARK Peak list of " + dir.file("s.ucsf") +
                    "\n"
                    "DATA X_AXIS 1H 1 16 10.000ppm -5.000ppm\n"
                    "DATA Y_AXIS 15N 1 16 10.000ppm -5.000ppm\n"
                    "VARS INDEX X_AXIS Y_AXIS X_PPM Y_PPM HEIGHT VOL DVOL QUALITY\n"
                    "FORMAT %5d %9.3f %9.3f %9.4f %9.4f %+e %+e %+e %5.3f\n"
                    "    1     3.000     6.000    8.0000    5.0000 +1.000000e+03 +1.000000e+03 "
                    "+0.000000e+00 0.900\n"
                    "    2    11.500     1.000   -0.5000   10.0000 -2.500000e+02 -2.500000e+02 "
                    "+0.000000e+00 0.050\n"},
        {"list", "      Assignment         w1         w2  Data Height\n"
                 "\n"
                 "             ?-?      5.000      8.000         1000\n"
                 "             ?-?     10.000     -0.500         -250\n"},
        {"csv", "index,x_ppm,y_ppm,x_point,y_point,amplitude,quality,integral,integral_error\n"
                "1,8.000000,5.000000,2.0000,5.0000,1000,0.9000,1000,0\n"
                "2,-0.500000,10.000000,10.5000,0.0000,-250,0.0500,-250,0\n"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(std::string("out.") + c.format);
        EXPECT_EQ(exec(std::string("WritePeakList ") + c.format + " " + path), 0) << err;
        EXPECT_EQ(readBytes(path), c.text) << c.format;
    }

    // Spectra the command keeps only in 2D and 3D, and files of another format.
    SynthSpec four = square(4);
    four.dim = 4;
    four.sizes[2] = four.sizes[3] = four.smx[2] = four.smx[3] = 2;
    four.sweep[2] = four.sweep[3] = 2.0f;
    ASSERT_EQ(SynthWrite(four, SYNTH_PIPE, dir.file("four.ft4"), false, &error), 0) << error;
    ASSERT_EQ(SynthWrite(four, SYNTH_UCSF, dir.file("four.ucsf"), false, &error), 0) << error;
    // Each row holds the command, the file and the start of the expected error text; the last two
    // give one reader the other's file format.
    const char *const refused[][3] = {
        {"OpenPipe", "four.ft4", "only 2D and 3D supported"},
        {"OpenUcsf", "four.ucsf", "only 2D and 3D supported"},
        {"OpenPipe", "s.ucsf", "could not open spec"},
        {"OpenUcsf", "s.ft2", "could not open spec"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(exec(std::string(r[0]) + " " + dir.file(r[1])), 2) << r[1];
        EXPECT_NE(err.find(std::string("ERROR (") + r[0] + "): " + r[2]), std::string::npos) << err;
        EXPECT_EQ(DhGetSpecNo(), 2) << r[1];
    }
}

} // namespace
