// The whole program on the terminal device running the peak-picking pipeline from a macro on
// standard input, and going on after spectra that cannot be opened and files that cannot be
// written.
#include "spectrum/SpecSynth.h"
#include "tests/app/ProgramFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

class PipelineTest : public ProgramFixture {
  protected:
    // Runs the program in home with the input on standard input; standard error goes to err.
    int run(const std::string &input) {
        RunResult r = ProgramFixture::run(input);
        err = r.err;
        return r.status;
    }

    void write(const SynthSpec &s, SynthFormat format, const std::string &name) {
        std::string error;
        fs::create_directories((home / name).parent_path());
        ASSERT_EQ(SynthWrite(s, format, (home / name).string(), false, &error), 0) << error;
    }

    size_t count(const std::string &text) const {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            n++;
        return n;
    }

    std::string err;
};

SynthSpec spectrum(int n, const std::vector<int> &sizes) {
    SynthSpec s;
    s.dim = n;
    for (int i = 0; i < n; i++) {
        s.sizes[i] = sizes[static_cast<size_t>(i)];
        s.smx[i] = std::min(16, s.sizes[i]);
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    return s;
}

// Peaks of 20 to 200 sigma on a grid with random offsets, off the diagonal and the border, and
// some pairs mirrored across the diagonal.
SynthSpec pipelineSpectrum() {
    SynthSpec s = spectrum(2, {128, 128});
    s.noise = 100.0f;
    s.seed = 11;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int gx = 0; gx < 6; gx++)
        for (int gy = 0; gy < 6; gy++) {
            if (std::abs(gx - gy) < 1)
                continue;
            SynthPeak p;
            p.pos[0] = 12.0f + 20.0f * gx + 4.0f * u(rng);
            p.pos[1] = 12.0f + 20.0f * gy + 4.0f * u(rng);
            p.width[0] = 2.0f + 2.0f * u(rng);
            p.width[1] = 2.0f + 2.0f * u(rng);
            p.amp = 2000.0f * std::pow(10.0f, u(rng));
            p.gauss = u(rng);
            s.peaks.push_back(p);
        }
    return s;
}

// Point positions (dimension 0 first) of the peak lines of the first block; ppm in the file,
// last dimension first, 10 ppm at point 0 and 128 points per 10 ppm.
std::vector<std::array<float, 2>> listedPositions(const std::string &text) {
    std::vector<std::array<float, 2>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("#QU") == std::string::npos || line[0] == '#')
            continue;
        std::istringstream f(line);
        int number;
        float ppm1, ppm0;
        f >> number >> ppm1 >> ppm0;
        out.push_back({(10.0f - ppm0) * 12.8f, (10.0f - ppm1) * 12.8f});
    }
    return out;
}

TEST_F(PipelineTest, MacroOnStandardInputWritesThePeaksOfTheSpectrum) {
    const SynthSpec s = pipelineSpectrum();
    write(s, SYNTH_VESK16, "spec.param");
    int status = run("OpenVesk spec.param\n"
                     "Noise\n"
                     "Segment\n"
                     "Identify\n"
                     "ClusterShape 0\n"
                     "ClusterShape 1\n"
                     "Deconv 2 0.8\n"
                     "Symmetrize\n"
                     "WritePeak spec.peaks\n"
                     "Quit\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    std::string text = ReadText(home / "spec.peaks");
    ASSERT_EQ(text.rfind("# Number of dimensions 2 \n#FORMAT vesk2D_QU \n", 0), 0u) << text;
    auto listed = listedPositions(text);
    // Nearly every true peak found within a point and a half, and little else listed.
    int found = 0;
    for (const SynthPeak &t : s.peaks) {
        bool hit = false;
        for (const auto &p : listed)
            hit |= std::hypot(p[0] - t.pos[0], p[1] - t.pos[1]) <= 1.5f;
        found += hit;
    }
    int listedTrue = 0;
    for (const auto &p : listed) {
        bool hit = false;
        for (const SynthPeak &t : s.peaks)
            hit |= std::hypot(p[0] - t.pos[0], p[1] - t.pos[1]) <= 1.5f;
        listedTrue += hit;
    }
    EXPECT_GE(found, 0.9 * static_cast<double>(s.peaks.size())) << text;
    EXPECT_GE(listedTrue, 0.9 * static_cast<double>(listed.size())) << text;
}

// Replaces the number of the Vesk parameter line that starts with the key.
std::string setParam(std::string text, const std::string &key, const std::string &value) {
    std::regex line("(" + key + "[^\\n]*\\.+ +)[^\\n]*");
    return std::regex_replace(text, line, "$01" + value, std::regex_constants::format_first_only);
}

TEST_F(PipelineTest, SpectraThatCannotBeOpenedLeaveNothingAndTheRunGoesOn) {
    write(spectrum(2, {32, 32}), SYNTH_VESK16, "good.param");
    write(spectrum(2, {32, 32}), SYNTH_HALVIK, "h/2rr");
    write(spectrum(1, {32}), SYNTH_VESK16, "one.param");
    write(spectrum(4, {4, 4, 4, 4}), SYNTH_VESK16, "four.param");
    write(spectrum(4, {4, 4, 4, 4}), SYNTH_HALVIK, "h4/4rrrr");
    const std::string param = ReadText(home / "good.param");
    const std::string data = ReadText(home / "good.16");
    const std::string halvik = ReadText(home / "h/2rr");

    std::mt19937 rng(9);
    std::string noise(400, '\0');
    for (char &c : noise)
        c = static_cast<char>(rng());

    struct Case {
        std::string name;
        std::string param; // Vesk parameter text; data as written unless truncated
        size_t dataBytes;
    };
    const std::string size1 = "Size of spectrum in w1";
    const Case vesk[] = {
        {"trunc", param, data.size() / 2},
        {"empty", param, 0},
        {"random", noise, data.size()},
        {"zero", setParam(param, size1, "0"), data.size()},
        {"negative", setParam(param, size1, "-32"), data.size()},
        {"huge", setParam(param, size1, "2147483648"), data.size()},
        {"huge2", setParam(param, size1, "1e30"), data.size()},
        // A submatrix larger than the size is padding, legal as long as the file holds a whole
        // one; this one does not.
        {"smx", setParam(param, "Submatrix size in w1", "4096"), data.size()},
        {"smx0", setParam(param, "Submatrix size in w2", "0"), data.size()},
        {"dims7", setParam(param, "Number of dimensions", "7"), data.size()},
        {"dims0", setParam(param, "Number of dimensions", "0"), data.size()},
        {"nan", setParam(param, size1, "nan"), data.size()},
    };
    std::string input;
    for (const Case &c : vesk) {
        writeFile(home / (c.name + ".param"), c.param);
        writeFile(home / (c.name + ".16"), data.substr(0, c.dataBytes));
        input += "OpenVesk " + c.name + ".param\n";
    }
    // Halvik: truncated data, random parameter bytes, a size that does not fit.
    fs::copy(home / "h", home / "ht", fs::copy_options::recursive);
    writeFile(home / "ht/2rr", halvik.substr(0, halvik.size() - 100));
    fs::copy(home / "h", home / "hr", fs::copy_options::recursive);
    writeFile(home / "hr/procs", noise);
    fs::copy(home / "h", home / "hs", fs::copy_options::recursive);
    std::string procs = ReadText(home / "h/procs");
    writeFile(home / "hs/procs",
              std::regex_replace(procs, std::regex("##\\$SI= 32"), "##$SI= 2147483648"));
    input += "OpenHalvik ht/2rr\nOpenHalvik hr/2rr\nOpenHalvik hs/2rr\nOpenHalvik nothere/2rr\n"
             "OpenVesk stdin\nOpenVesk .\n";
    const size_t couldNot = std::size(vesk) + 6;
    input += "OpenVesk one.param\nOpenVesk four.param\nOpenHalvik h4/4rrrr\n";
    // After all that a good spectrum opens as number 1 and its list is written.
    input += "OpenVesk good.param\nOpenHalvik h/2rr\nWritePeak out.peaks\n";

    EXPECT_EQ(run(input), 0);
    EXPECT_EQ(count("ERROR (OpenVesk): could not open spec\n") +
                  count("ERROR (OpenHalvik): could not open spec\n"),
              couldNot)
        << err;
    EXPECT_EQ(count("ERROR (OpenVesk): only 2D and 3D supported\n"), 2u) << err;
    EXPECT_EQ(count("ERROR (OpenHalvik): only 2D and 3D supported\n"), 1u) << err;
    EXPECT_EQ(err.find("ERROR (WritePeak)"), std::string::npos) << err;
    EXPECT_EQ(ReadText(home / "out.peaks"),
              "# Number of dimensions 2 \n#FORMAT vesk2D_QU \n#CORRELATIONS \n"
              "# Number of dimensions 2 \n#FORMAT vesk2D_QU \n#CORRELATIONS \n");
}

TEST_F(PipelineTest, FailedWritesAndEmptySelectionsAreErrorsAndTheRunGoesOn) {
    write(spectrum(2, {32, 32}), SYNTH_VESK16, "good.param");
    EXPECT_EQ(run("Noise\n"
                  "Segment\n"
                  "Identify\n"
                  "WritePeak none.peaks\n"
                  "OpenVesk good.param\n"
                  "WritePeak nodir/x.peaks\n"
                  "WritePeak /dev/full\n"
                  "WriteRotation nodir/x.mac\n"
                  "Deconv\n"
                  "WritePeak ok.peaks\n"),
              0);
    const char *const messages[] = {
        "ERROR (Noise): at least 1 spectrum must be selected\n",
        "ERROR (Segment): at least 1 spectrum must be selected\n",
        "ERROR (Identify): at least 1 region must be selected\n",
        "ERROR (WritePeak): at least 1 spectrum must be selected\n",
        "ERROR (WritePeak): nodir/x.peaks: No such file or directory\n",
        "ERROR (WritePeak): /dev/full: No space left on device\n",
        "ERROR (WriteRotation): nodir/x.mac: No such file or directory\n",
        "ERROR (Deconv): at least 1 region must be selected\n",
    };
    size_t at = 0;
    for (const char *m : messages) {
        size_t next = err.find(m, at);
        EXPECT_NE(next, std::string::npos) << m << err;
        if (next != std::string::npos)
            at = next;
    }
    EXPECT_FALSE(fs::exists(home / "none.peaks"));
    EXPECT_FALSE(fs::exists(home / "nodir"));
    EXPECT_TRUE(fs::exists(home / "ok.peaks"));
}

} // namespace
