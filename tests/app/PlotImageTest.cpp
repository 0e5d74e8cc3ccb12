// Raster images of the scene from the whole program on the terminal device: PNG, JPEG and TIFF
// read back by ImageMagick, compared with ghostscript's rendering of the EPS plot of the same
// scene, and failed writes that leave nothing behind.
#include "spectrum/SpecSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string capture(const std::string &cmd) {
    std::string out;
    if (std::FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char *at(int x, int y) const {
        return &rgb[3 * (static_cast<size_t>(y) * width + x)];
    }
    // Anything clearly darker than the white background.
    bool ink(int x, int y) const {
        const unsigned char *p = at(x, y);
        return p[0] + p[1] + p[2] < 3 * 200;
    }
};

// Any image ImageMagick reads, as 8-bit RGB.
Image readImage(const fs::path &path) {
    std::string ppm = capture("convert '" + path.string() + "' -depth 8 ppm:- 2>/dev/null");
    Image img;
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.width >> img.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || img.width <= 0 || img.height <= 0)
        return {};
    img.rgb.resize(3 * static_cast<size_t>(img.width) * img.height);
    in.read(reinterpret_cast<char *>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
    return in ? img : Image{};
}

bool haveTool(const char *name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class PlotImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("convert") || !haveTool("gs"))
            GTEST_SKIP() << "ImageMagick's convert and ghostscript are needed to read the images";
        home = fs::temp_directory_path() /
               ("peltrix-img-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        writeSpectrum();
    }
    void TearDown() override { fs::remove_all(home); }

    // A 128 x 128 spectrum of a few peaks, drawn as red contours seen from above.
    void writeSpectrum() {
        SynthSpec s;
        s.dim = 2;
        for (int i = 0; i < 2; i++) {
            s.sizes[i] = 128;
            s.smx[i] = 16;
            s.shift0[i] = 10.0f;
            s.sweep[i] = 10.0f;
        }
        s.noise = 10.0f;
        const float pos[][2] = {{20, 30}, {60, 90}, {100, 40}, {40, 110}, {90, 70}};
        for (const auto &p : pos) {
            SynthPeak peak;
            peak.pos[0] = p[0];
            peak.pos[1] = p[1];
            peak.width[0] = 4.0f;
            peak.width[1] = 5.0f;
            peak.amp = 10000.0f;
            s.peaks.push_back(peak);
        }
        std::string error;
        ASSERT_EQ(SynthWrite(s, SYNTH_VESK16, (home / "spec.param").string(), false, &error), 0)
            << error;
    }

    static std::string scene() {
        // Without axes: their labels are set in different fonts by PostScript and the images.
        return "OpenVesk spec.param\nStyleSpec contour\nLevel 0.05\nColorSpec 1 0 0\n"
               "AxisSpec off\n";
    }

    // Runs the program in home on the given input; prefix runs before it in the same shell.
    int run(const std::string &input, const std::string &prefix = "") {
        std::ofstream(home / "stdin") << input << "Quit\n";
        std::string cmd = "cd '" + home.string() + "' && (" + prefix +
                          "env PELTRIXDEV=TTY/NO HOME='" + home.string() +
                          "' PELTRIXHOME='" PELTRIX_SOURCE_DIR "/share' '" +
                          PELTRIX_BUILD_DIR "/peltrix' < stdin > stdout 2> stderr)";
        int status = std::system(cmd.c_str());
        err = readFile(home / "stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Files of the working directory other than the spectrum and the run's own.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(home)) {
            std::string n = e.path().filename().string();
            if (n.rfind("spec.", 0) != 0 && n.rfind("std", 0) != 0 && n != "peltrix")
                names.push_back(n);
        }
        return names;
    }

    fs::path home;
    std::string err;
};

TEST_F(PlotImageTest, EveryFormatHasTheRequestedSizeAndShowsWhatThePostScriptPlotShows) {
    ASSERT_EQ(run(scene() + "PlotPs plot.eps\nPlotPng plot.png\nPlotJpeg plot.jpg\n"
                            "PlotTiff plot.tif\n"),
              0);
    ASSERT_EQ(err.find("ERROR"), std::string::npos) << err;
    // The terminal's viewport is 4 : 3.
    for (const char *name : {"plot.png", "plot.jpg", "plot.tif"}) {
        std::string size = capture("identify -format '%w %h' '" + (home / name).string() + "'");
        EXPECT_EQ(size, "1000 750") << name;
    }

    // Ghostscript at the resolution that makes the EPS picture 1000 pixels wide.
    std::string eps = readFile(home / "plot.eps");
    int x0, y0, x1, y1;
    size_t at = eps.find("%%BoundingBox:");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(eps.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4);
    double dpi = 1000.0 * 72.0 / (x1 - x0);
    std::string gs = "gs -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop -sDEVICE=png16m -r" +
                     std::to_string(dpi) + " -sOutputFile='" + (home / "eps.png").string() + "' '" +
                     (home / "plot.eps").string() + "' 2>&1";
    EXPECT_EQ(capture(gs), "");
    Image ref = readImage(home / "eps.png");
    ASSERT_GT(ref.width, 0);

    for (const char *name : {"plot.png", "plot.tif", "plot.jpg"}) {
        Image img = readImage(home / name);
        ASSERT_EQ(img.width, 1000) << name;
        // The contours are red, and every inked pixel has ink of the EPS picture near it.
        long red = 0, inked = 0, matched = 0;
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                const unsigned char *p = img.at(x, y);
                // Thin lines in a JPEG keep their hue better than their saturation.
                if (p[0] > p[1] + 60 && p[0] > p[2] + 60)
                    red++;
                if (!img.ink(x, y))
                    continue;
                inked++;
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; dy++)
                    for (int dx = -2; dx <= 2 && !near; dx++) {
                        int u = x + dx, v = y + dy;
                        near = u >= 0 && v >= 0 && u < ref.width && v < ref.height && ref.ink(u, v);
                    }
                matched += near;
            }
        EXPECT_GT(red, 2000) << name;
        ASSERT_GT(inked, 2000) << name;
        EXPECT_GE(static_cast<double>(matched) / inked, 0.95)
            << name << ": " << matched << " of " << inked;
    }
}

TEST_F(PlotImageTest, GammaQualityAndOrientationChangeTheImage) {
    // PlotPar: paper and picture sizes (cm), resolution, options (stereo, shading, hidden
    // surfaces, rotate 90), precision, gamma, JPEG quality. Mid-grey contours show the gamma.
    ASSERT_EQ(run(scene() + "ColorSpec 0.5 0.5 0.5\n"
                            "PlotPar 21 29.7 18 0 400 0 1 0 0 3 1 95\nPlotPng g1.png\n"
                            "PlotJpeg q95.jpg\n"
                            "PlotPar 21 29.7 18 0 400 0 1 0 0 3 2 10\nPlotPng g2.png\n"
                            "PlotJpeg q10.jpg\n"
                            "PlotPar 21 29.7 18 0 400 0 1 0 1 3 1 75\nPlotPng turned.png\n"),
              0);
    ASSERT_EQ(err.find("ERROR"), std::string::npos) << err;
    Image g1 = readImage(home / "g1.png"), g2 = readImage(home / "g2.png");
    ASSERT_EQ(g1.width, 400);
    ASSERT_EQ(g2.width, 400);
    auto darkest = [](const Image &img) {
        int d = 255;
        for (unsigned char c : img.rgb)
            d = std::min(d, static_cast<int>(c));
        return d;
    };
    // The same pixel of grey ink, c at gamma 1, becomes c^(1/2) at gamma 2.
    int d1 = darkest(g1), d2 = darkest(g2);
    EXPECT_LT(d1, 200);
    EXPECT_NEAR(d2, 255.0 * std::sqrt(d1 / 255.0), 3.0) << d1;

    EXPECT_LT(fs::file_size(home / "q10.jpg"), fs::file_size(home / "q95.jpg"));
    EXPECT_EQ(capture("identify -format '%w %h' '" + (home / "turned.png").string() + "'"),
              "300 400");
}

TEST_F(PlotImageTest, PngHoldsTheSamePixelsAsTiffWithFewOrManyColours) {
    // Contours give a few inks and their blends; a lit surface gives many shades.
    struct Case {
        const char *style;
        bool manyColours;
    };
    for (const Case &c : {Case{"contour", false}, Case{"surface", true}}) {
        std::string style = c.style;
        // A coarse surface, so that the run stays short.
        ASSERT_EQ(run(scene() + "Resolution 16 16\nStyleSpec " + style + "\nPlotPng " + style +
                      ".png\nPlotTiff " + style + ".tif\n"),
                  0);
        ASSERT_EQ(err.find("ERROR"), std::string::npos) << err;
        Image png = readImage(home / (style + ".png")), tif = readImage(home / (style + ".tif"));
        ASSERT_EQ(png.width, 1000) << style;
        EXPECT_TRUE(png.rgb == tif.rgb) << style;
        std::vector<unsigned> colours;
        for (size_t i = 0; i + 2 < png.rgb.size(); i += 3)
            colours.push_back(png.rgb[i] << 16 | png.rgb[i + 1] << 8 | png.rgb[i + 2]);
        std::sort(colours.begin(), colours.end());
        auto distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
        EXPECT_EQ(distinct > 256, c.manyColours) << style << ": " << distinct << " colours";
        EXPECT_GT(distinct, 2) << style;
    }
}

TEST_F(PlotImageTest, FailedWritesLeaveNoFileAndTheRunGoesOn) {
    const std::string missing = (home / "no-such-dir" / "x.png").string();
    ASSERT_EQ(run(scene() + "PlotPng " + missing + "\nPlotTiff " +
                  (home / "no" / "x.tif").string() + "\nPlotPng after.png\n"),
              2); // the failed plots
    EXPECT_NE(err.find("ERROR (PlotPng): could not write file " + missing +
                       ": No such file or directory"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR (PlotTiff): could not write file"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(home / "after.png"));
    EXPECT_EQ(outputs(), std::vector<std::string>{"after.png"});

    // A full disk: files may grow to 20 blocks here, far too little for the image.
    fs::remove(home / "after.png");
    ASSERT_EQ(run(scene() + "PlotTiff big.tif\nPlotPng big.png\nPlotJpeg big.jpg\n",
                  "ulimit -f 20; trap '' XFSZ; "),
              2);
    for (const char *name : {"PlotTiff", "PlotPng", "PlotJpeg"})
        EXPECT_NE(err.find(std::string("ERROR (") + name + "): could not write file big."),
                  std::string::npos)
            << name << ": " << err;
    EXPECT_TRUE(outputs().empty()) << outputs().front();
}

} // namespace
