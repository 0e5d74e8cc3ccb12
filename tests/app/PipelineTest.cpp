// The whole program on the terminal device running the peak-picking pipeline from a macro on
// standard input, and going on after spectra that cannot be opened and files that cannot be
// written.
#include "spectrum/SpecSynth.h"
#include "tests/app/ProgramFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

// Opens in binary mode and truncates, so the text lands byte for byte, including the NUL and high
// bytes of the random parameter files, and any earlier file of that name is replaced.
void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test runs the real program through ProgramFixture; this subclass keeps only the exit status
// and standard error, so the tests can count and order error messages across many commands in one
// run.
class PipelineTest : public ProgramFixture {
  protected:
    // Runs the program in home with the input on standard input; standard error goes to err.
    int run(const std::string &input) {
        // Standard output is dropped here; every check below works on standard error or on the
        // files the program wrote.
        RunResult r = ProgramFixture::run(input);
        err = r.err;
        return r.status;
    }

    // Creates the parent directories first so that names such as "h/2rr" or "h4/4rrrr" can be
    // written into fresh subdirectories of home.
    void write(const SynthSpec &s, SynthFormat format, const std::string &name) {
        std::string error;
        fs::create_directories((home / name).parent_path());
        ASSERT_EQ(SynthWrite(s, format, (home / name).string(), false, &error), 0) << error;
    }

    // Counts occurrences in err of the last run; the search resumes one character after each hit,
    // so overlapping matches are counted too.
    size_t count(const std::string &text) const {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            n++;
        return n;
    }

    // Standard error of the most recent run, replaced by each call of run.
    std::string err;
};

// A spectrum of n dimensions with no peaks: sizes must hold at least n entries, and each submatrix
// edge is the size capped at 16, so size 4 gives 4 and size 128 gives 16.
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
    // With noise 100 and amplitudes from 2000 to 20000 (2000 times 10 to a power in [0, 1)), every
    // peak stands 20 to 200 noise units high; the fixed seeds make the spectrum the same in every
    // run.
    SynthSpec s = spectrum(2, {128, 128});
    s.noise = 100.0f;
    s.seed = 11;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // A 6 by 6 grid with its 6 diagonal cells skipped gives 30 peaks; centres run from 12 to 16
    // for grid 0 up to 112 to 116 for grid 5, so no peak touches the edges of the 128 points.
    for (int gx = 0; gx < 6; gx++)
        for (int gy = 0; gy < 6; gy++) {
            // The cells are integers, so this skips exactly the cells with gx equal to gy.
            if (std::abs(gx - gy) < 1)
                continue;
            SynthPeak p;
            p.pos[0] = 12.0f + 20.0f * gx + 4.0f * u(rng);
            p.pos[1] = 12.0f + 20.0f * gy + 4.0f * u(rng);
            // Widths fall between 2 and 4 points and gauss between 0 and 1 for each peak.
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
        // The find runs first, so an empty line is skipped before line[0] is read; header lines
        // start with '#', peak lines carry the "#QU" tag later on the line.
        if (line.find("#QU") == std::string::npos || line[0] == '#')
            continue;
        std::istringstream f(line);
        int number;
        float ppm1, ppm0;
        // The file lists a peak number, then the ppm of dimension 1, then the ppm of dimension 0.
        f >> number >> ppm1 >> ppm0;
        // Point = (10 - ppm) * 12.8, because 10 ppm sits at point 0 and 128 points span 10 ppm;
        // for example 9 ppm gives point 12.8. The pair is reordered to dimension 0 first to match
        // SynthPeak::pos.
        out.push_back({(10.0f - ppm0) * 12.8f, (10.0f - ppm1) * 12.8f});
    }
    return out;
}

TEST_F(PipelineTest, MacroOnStandardInputWritesThePeaksOfTheSpectrum) {
    const SynthSpec s = pipelineSpectrum();
    // The macro on standard input is the whole pipeline, from noise estimation to writing the peak
    // file, in the order the commands need.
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
    // rfind at position 0 returns 0 only if the file begins with this two-dimensional header.
    ASSERT_EQ(text.rfind("# Number of dimensions 2 \n#FORMAT vesk2D_QU \n", 0), 0u) << text;
    auto listed = listedPositions(text);
    // Nearly every true peak found within a point and a half, and little else listed.
    int found = 0;
    // Recall: a true peak counts as found if any listed position lies within 1.5 points of it,
    // measured as a Euclidean distance in points.
    for (const SynthPeak &t : s.peaks) {
        bool hit = false;
        for (const auto &p : listed)
            hit |= std::hypot(p[0] - t.pos[0], p[1] - t.pos[1]) <= 1.5f;
        found += hit;
    }
    int listedTrue = 0;
    // Precision: the same 1.5-point test seen from the listed side, so a list padded with spurious
    // peaks fails even when every true peak is found.
    for (const auto &p : listed) {
        bool hit = false;
        for (const SynthPeak &t : s.peaks)
            hit |= std::hypot(p[0] - t.pos[0], p[1] - t.pos[1]) <= 1.5f;
        listedTrue += hit;
    }
    // With the 30 peaks of pipelineSpectrum at least 27 must be found, and at least nine in ten
    // listed positions must be true ones.
    EXPECT_GE(found, 0.9 * static_cast<double>(s.peaks.size())) << text;
    EXPECT_GE(listedTrue, 0.9 * static_cast<double>(listed.size())) << text;
}

// Replaces the number of the Vesk parameter line that starts with the key.
std::string setParam(std::string text, const std::string &key, const std::string &value) {
    // The capture takes the key, the rest of its label and the run of dots and spaces after it;
    // everything after that on the line is the old value, and regex_replace swaps it for the new
    // one.
    std::regex line("(" + key + "[^\\n]*\\.+ +)[^\\n]*");
    // "$01" names group 1 with two digits so that a value beginning with a digit, such as "0", is
    // not read as part of the group number ("$10" would be group 10). Only the first matching line
    // changes; an absent key leaves the text as it was.
    return std::regex_replace(text, line, "$01" + value, std::regex_constants::format_first_only);
}

TEST_F(PipelineTest, SpectraThatCannotBeOpenedLeaveNothingAndTheRunGoesOn) {
    // The good spectra give the template texts below; the 1D and 4D files open as data but are
    // refused for their dimension count.
    write(spectrum(2, {32, 32}), SYNTH_VESK16, "good.param");
    write(spectrum(2, {32, 32}), SYNTH_HALVIK, "h/2rr");
    write(spectrum(1, {32}), SYNTH_VESK16, "one.param");
    write(spectrum(4, {4, 4, 4, 4}), SYNTH_VESK16, "four.param");
    write(spectrum(4, {4, 4, 4, 4}), SYNTH_HALVIK, "h4/4rrrr");
    const std::string param = ReadText(home / "good.param");
    const std::string data = ReadText(home / "good.16");
    const std::string halvik = ReadText(home / "h/2rr");

    std::mt19937 rng(9);
    // 400 bytes from a fixed seed, so the random parameter file is the same in every run.
    std::string noise(400, '\0');
    for (char &c : noise)
        c = static_cast<char>(rng());

    struct Case {
        std::string name;
        std::string param; // Vesk parameter text; data as written unless truncated
        size_t dataBytes;
    };
    const std::string size1 = "Size of spectrum in w1";
    // Each case pairs a parameter text with a prefix of the good data file, so only one thing
    // differs from a spectrum that opens.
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
        // The data goes under the case name with the ".16" suffix, as SynthWrite put good.16 next
        // to good.param, so each parameter file finds its own data.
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
    // Four Halvik failures, then a Vesk open of standard input and one of a directory, six in all
    // on top of the Vesk cases.
    input += "OpenHalvik ht/2rr\nOpenHalvik hr/2rr\nOpenHalvik hs/2rr\nOpenHalvik nothere/2rr\n"
             "OpenVesk stdin\nOpenVesk .\n";
    // 12 Vesk cases plus the 6 above make 18 "could not open spec" messages.
    const size_t couldNot = std::size(vesk) + 6;
    input += "OpenVesk one.param\nOpenVesk four.param\nOpenHalvik h4/4rrrr\n";
    // After all that a good spectrum opens as number 1 and its list is written.
    input += "OpenVesk good.param\nOpenHalvik h/2rr\nWritePeak out.peaks\n";

    // Status 2 reports that commands failed, while the run itself still reached its end.
    EXPECT_EQ(run(input), 2);
    // Each message goes on with its reason.
    EXPECT_EQ(count("ERROR (OpenVesk): could not open spec: ") +
                  count("ERROR (OpenHalvik): could not open spec: "),
              couldNot)
        << err;
    // one.param and four.param give the two Vesk messages, h4/4rrrr the Halvik one.
    EXPECT_EQ(count("ERROR (OpenVesk): only 2D and 3D supported\n"), 2u) << err;
    EXPECT_EQ(count("ERROR (OpenHalvik): only 2D and 3D supported\n"), 1u) << err;
    EXPECT_EQ(err.find("ERROR (WritePeak)"), std::string::npos) << err;
    EXPECT_EQ(ReadText(home / "out.peaks"),
              "# Number of dimensions 2 \n#FORMAT vesk2D_QU \n#CORRELATIONS \n"
              "# Number of dimensions 2 \n#FORMAT vesk2D_QU \n#CORRELATIONS \n");
}

TEST_F(PipelineTest, FailedWritesAndEmptySelectionsAreErrorsAndTheRunGoesOn) {
    write(spectrum(2, {32, 32}), SYNTH_VESK16, "good.param");
    // The first four commands run before any spectrum is open and must fail without stopping the
    // run; each later failure is a bad output file or an empty region selection.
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
              2);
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
    // The messages must appear in this order: each search starts where the previous one matched.
    size_t at = 0;
    for (const char *m : messages) {
        size_t next = err.find(m, at);
        EXPECT_NE(next, std::string::npos) << m << err;
        if (next != std::string::npos)
            at = next;
    }
    // A failed write leaves no file, and no missing directory is created on the way.
    EXPECT_FALSE(fs::exists(home / "none.peaks"));
    EXPECT_FALSE(fs::exists(home / "nodir"));
    EXPECT_TRUE(fs::exists(home / "ok.peaks"));
}

// What the peak-list formats are read back with: the parsed rows of a written CSV file, read by
// Python's csv module, one line per row with the named columns.
std::vector<std::vector<double>>
csvColumns(const fs::path &file, const std::vector<std::string> &names, std::string &header) {
    // The script prints the header's field names joined by commas, then for each row the requested
    // columns in the given order, separated by spaces; its output goes to a ".parsed" file beside
    // the CSV and is read back from there.
    std::string cmd = "python3 -c 'import csv, sys\n"
                      "r = csv.DictReader(open(sys.argv[1], newline=\"\"))\n"
                      "print(\",\".join(r.fieldnames))\n"
                      "for row in r: print(\" \".join(row[k] for k in sys.argv[2:]))' '" +
                      file.string() + "'";
    for (const std::string &n : names)
        cmd += " " + n;
    cmd += " > '" + file.string() + ".parsed'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream in(ReadText(file.string() + ".parsed"));
    // header receives the first printed line, the field names.
    std::getline(in, header);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<double> row;
        double v;
        // Reading stops at the first field that is not a number, so such a row comes back short
        // and fails the index checks later.
        while (f >> v)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// True only if the whole non-empty text parses: as an integer for 'd' formats, as a floating-point
// number otherwise. For example "1.5" fails as an integer because parsing stops at the '.'.
bool wholeToken(const std::string &text, bool integer) {
    char *end = nullptr;
    if (integer)
        std::strtol(text.c_str(), &end, 10);
    else
        std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// An NMRPipe table by its rules: one VARS and one FORMAT line, a conversion per name, and rows
// of that many fields that each read as their conversion's type. problem says what broke them.
struct PipeTable {
    std::vector<std::string> vars;
    std::vector<std::vector<std::string>> rows;
    std::string problem;
    // Returns NaN for a column name not in VARS, so a missing column fails every EXPECT_NEAR
    // against it; row must be below rows.size().
    double get(size_t row, const std::string &name) const {
        auto at = std::find(vars.begin(), vars.end(), name);
        return at == vars.end()
                   ? NAN
                   : std::strtod(rows[row][size_t(at - vars.begin())].c_str(), nullptr);
    }
};

PipeTable readPipeTable(const std::string &text) {
    PipeTable t;
    std::vector<std::string> formats;
    int varsLines = 0, formatLines = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = words(line);
        // Blank lines and the REMARK, DATA, NULLSTRING and NULLVALUE lines carry no rows and are
        // passed over.
        if (w.empty() || w[0] == "REMARK" || w[0] == "DATA" || w[0] == "NULLSTRING" ||
            w[0] == "NULLVALUE")
            continue;
        // Both kinds are counted so that a duplicate can be reported later; a later line replaces
        // the stored names or formats.
        if (w[0] == "VARS" || w[0] == "FORMAT") {
            (w[0] == "VARS" ? varsLines : formatLines)++;
            (w[0] == "VARS" ? t.vars : formats).assign(w.begin() + 1, w.end());
            continue;
        }
        // The first two row faults end the parse at once; a field of the wrong type is recorded
        // but its row is still kept.
        if (t.vars.empty() || formats.empty()) {
            t.problem = "a row before VARS and FORMAT";
            return t;
        }
        if (w.size() != t.vars.size()) {
            t.problem = "a row of " + std::to_string(w.size()) + " fields: " + line;
            return t;
        }
        for (size_t k = 0; k < w.size(); k++) {
            // The conversion letter is the format's last character: 's' fields are not checked,
            // 'd' must be an integer, any other must read as a float.
            char type = formats[k].back();
            if (type != 's' && !wholeToken(w[k], type == 'd'))
                t.problem = "field " + t.vars[k] + " is no " + type + ": " + w[k];
        }
        t.rows.push_back(w);
    }
    // The checks run in order and each overwrites problem, so only the last fault found is
    // reported; an empty problem means the table passed all of them.
    if (varsLines != 1 || formatLines != 1)
        t.problem = "not exactly one VARS and one FORMAT line";
    else if (t.vars.size() != formats.size())
        t.problem = "VARS and FORMAT differ in length";
    for (const std::string &f : formats)
        if (f.empty() || f[0] != '%' || std::string("dfes").find(f.back()) == std::string::npos)
            t.problem = "format " + f;
    return t;
}

// A Sparky list by its column rules: the header Assignment w1 ... wn Data Height, then per peak
// an assignment of n question marks, n positions in ppm (w1 first) and the height.
std::vector<std::vector<double>> readSparkyList(const std::string &text, int n,
                                                std::string &problem) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    // For n = 3 the header must be exactly "Assignment w1 w2 w3 Data Height", word by word.
    std::getline(in, line);
    std::vector<std::string> head = words(line);
    std::vector<std::string> want{"Assignment"};
    for (int k = 1; k <= n; k++)
        want.push_back("w" + std::to_string(k));
    want.push_back("Data");
    want.push_back("Height");
    if (head != want)
        problem = "header " + line;
    // An unassigned peak has one question mark per dimension joined by '-': "?-?" for 2D, "?-?-?"
    // for 3D.
    std::string unassigned = "?";
    for (int k = 1; k < n; k++)
        unassigned += "-?";
    while (std::getline(in, line)) {
        std::vector<std::string> w = words(line);
        if (w.empty())
            continue;
        // A peak line holds the assignment, n positions and the height, n + 2 words; a line of
        // another shape is reported and skipped.
        if (w.size() != size_t(n) + 2 || w[0] != unassigned) {
            problem = "line " + line;
            continue;
        }
        std::vector<double> row;
        for (size_t k = 1; k < w.size(); k++) {
            if (!wholeToken(w[k], false))
                problem = "number " + w[k];
            row.push_back(std::strtod(w[k].c_str(), nullptr));
        }
        // Each row holds n ppm positions, w1 first, then the height.
        rows.push_back(row);
    }
    return rows;
}

// Strong, separated peaks on a little noise; ppm scales that differ per dimension.
SynthSpec listSpectrum(int n, const std::vector<int> &sizes) {
    // The scale arrays hold three entries, so n may be at most 3.
    SynthSpec s = spectrum(n, sizes);
    // Scales of about 0.1 ppm per point, so that the packing of the Vesk format moves no peak by
    // 0.001 ppm.
    const float shift0[3] = {10.5f, 132.0f, 70.0f}, sweep[3] = {0.1f, 0.1f, 0.1f},
                sf[3] = {600.13f, 60.81f, 150.9f};
    for (int i = 0; i < n; i++) {
        s.shift0[i] = shift0[i];
        // Sweep is 0.1 ppm times the size, e.g. 6.4 ppm for 64 points, which keeps every dimension
        // at 0.1 ppm per point.
        s.sweep[i] = sweep[i] * float(sizes[size_t(i)]);
        s.sf[i] = sf[i];
    }
    s.noise = 20.0f;
    s.seed = 5;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 6; k++) {
        SynthPeak p;
        for (int i = 0; i < n; i++) {
            // Peak k sits at 0.12 + 0.14 k of each size plus up to 2 points, so the six peaks step
            // from about 12 % to 82 % of the axis; for 64 points peak 0 lands between 7.68 and
            // 9.68.
            p.pos[i] = float(sizes[size_t(i)]) * (0.12f + 0.14f * float(k)) + 2.0f * u(rng);
            p.width[i] = 2.0f + u(rng);
        }
        // Mirror every other peak so that they do not all sit on one diagonal.
        if (k % 2)
            p.pos[1] = float(sizes[1]) - p.pos[1];
        // Heights from 3000 to 12000 on noise 20 keep every peak far above the picking threshold.
        p.amp = 3000.0f * (1.0f + 3.0f * u(rng));
        p.gauss = 0.5f;
        s.peaks.push_back(p);
    }
    return s;
}

TEST_F(PipelineTest, EveryFormatGivesTheSamePeakListInEveryListFormat) {
    // One entry per reader; dims limits entries to the 2D or 3D spectrum, and the s%03d.ft3 name
    // is the plane pattern the 3D plane writer and OpenPipe share.
    struct Format {
        SynthFormat synth;
        const char *cmd, *file;
        int dims; // 0 for both
    };
    const Format formats[] = {
        {SYNTH_VESK16, "OpenVesk", "s.param", 0},        {SYNTH_HALVIK, "OpenHalvik", "h/2rr", 2},
        {SYNTH_HALVIK, "OpenHalvik", "h/3rrr", 3},       {SYNTH_PIPE, "OpenPipe", "s.ft", 0},
        {SYNTH_PIPE_PLANES, "OpenPipe", "s%03d.ft3", 3}, {SYNTH_UCSF, "OpenUcsf", "s.ucsf", 0}};
    const char *const axes = "xyz";
    for (int n : {2, 3}) {
        const SynthSpec s = n == 2 ? listSpectrum(2, {64, 48}) : listSpectrum(3, {32, 24, 20});
        std::vector<std::string> names;
        // The parsed CSV rows hold, in this order, n ppm values, n point values, the amplitude and
        // the quality: ppm at 0..n-1, points at n..2n-1, amplitude at 2n, quality at 2n + 1.
        for (int d = 0; d < n; d++)
            names.push_back(std::string(1, axes[d]) + "_ppm");
        for (int d = 0; d < n; d++)
            names.push_back(std::string(1, axes[d]) + "_point");
        names.push_back("amplitude");
        names.push_back("quality");
        std::vector<std::vector<double>> first;
        std::string firstName;
        for (const Format &f : formats) {
            if (f.dims != 0 && f.dims != n)
                continue;
            SCOPED_TRACE(std::string(f.cmd) + " " + f.file);
            // A fresh home per format keeps one format's files and outputs from being read by the
            // next.
            fs::remove_all(home);
            fs::create_directories(home);
            write(s, f.synth, f.file);
            ASSERT_EQ(run(std::string(f.cmd) + " " + f.file +
                          "\nNoise\nSegment\nIdentify\nWritePeakList csv out.csv\n"
                          "WritePeakList tab out.tab\nWritePeakList list out.list\nQuit\n"),
                      0);
            EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
            std::string header;
            auto rows = csvColumns(home / "out.csv", names, header);
            EXPECT_EQ(header, n == 2 ? "index,x_ppm,y_ppm,x_point,y_point,amplitude,quality,"
                                       "integral,integral_error"
                                     : "index,x_ppm,y_ppm,z_ppm,x_point,y_point,z_point,"
                                       "amplitude,quality,integral,integral_error");
            ASSERT_GE(rows.size(), 4u);

            // The same peaks at the same ppm (within 0.001) as from the first format.
            if (first.empty()) {
                first = rows;
                firstName = f.file;
            } else {
                EXPECT_EQ(rows.size(), first.size()) << "compared with " << firstName;
                // For each row the nearest reference row is found by the largest ppm difference
                // over the dimensions; it must be within 0.001 ppm.
                for (const auto &r : rows) {
                    double best = 1e9;
                    for (const auto &q : first) {
                        double dist = 0.0;
                        for (int d = 0; d < n; d++)
                            dist = std::max(dist, std::fabs(r[size_t(d)] - q[size_t(d)]));
                        best = std::min(best, dist);
                    }
                    EXPECT_LE(best, 0.001) << "compared with " << firstName;
                }
            }

            // The table and the list hold the same peaks in the same order.
            PipeTable tab = readPipeTable(ReadText(home / "out.tab"));
            EXPECT_EQ(tab.problem, "");
            ASSERT_EQ(tab.rows.size(), rows.size());
            for (size_t k = 0; k < rows.size(); k++) {
                // Table indices count from 1 in row order, which checks that the table keeps the
                // CSV's order.
                EXPECT_EQ(tab.get(k, "INDEX"), double(k + 1));
                for (int d = 0; d < n; d++) {
                    std::string a(1, char(std::toupper(axes[d])));
                    EXPECT_NEAR(tab.get(k, a + "_PPM"), rows[k][size_t(d)], 1e-4);
                    // Points from 1 in the table, from 0 in the CSV file.
                    EXPECT_NEAR(tab.get(k, a + "_AXIS") - 1.0, rows[k][size_t(n + d)], 1e-3);
                }
                // Heights are compared with a tolerance of one part in 100000 of the CSV
                // amplitude.
                EXPECT_NEAR(tab.get(k, "HEIGHT"), rows[k][size_t(2 * n)],
                            1e-5 * std::fabs(rows[k][size_t(2 * n)]));
                EXPECT_NEAR(tab.get(k, "QUALITY"), rows[k][size_t(2 * n + 1)], 1e-3);
            }
            std::string problem;
            auto list = readSparkyList(ReadText(home / "out.list"), n, problem);
            EXPECT_EQ(problem, "");
            ASSERT_EQ(list.size(), rows.size());
            for (size_t k = 0; k < rows.size(); k++) {
                // Sparky's w1 is the last dimension, so w maps to CSV column n - w; for n = 3, w1
                // is z and w3 is x.
                for (int w = 1; w <= n; w++) // w1 is the last dimension
                    EXPECT_NEAR(list[k][size_t(w - 1)], rows[k][size_t(n - w)], 6e-4);
                EXPECT_NEAR(list[k][size_t(n)], rows[k][size_t(2 * n)],
                            1e-5 * std::fabs(rows[k][size_t(2 * n)]));
            }
        }
    }
}

// Sets float word k of an NMRPipe header written in this machine's order.
std::string pipeWord(std::string bytes, int k, float v) {
    // The string is taken by value, so the caller gets a copy with bytes 4k to 4k + 3 replaced,
    // e.g. bytes 396 to 399 for word 99.
    std::memcpy(bytes.data() + 4 * k, &v, 4);
    return bytes;
}

// Writes v big-endian at byte offset at, most significant byte first: 64 becomes 00 00 00 40.
std::string ucsfWord(std::string bytes, size_t at, uint32_t v) {
    for (int b = 0; b < 4; b++)
        bytes[at + size_t(b)] = char(v >> (8 * (3 - b)));
    return bytes;
}

TEST_F(PipelineTest, BadPipeAndUcsfFilesLeaveNothingAndTheRunGoesOn) {
    const SynthSpec s = listSpectrum(2, {32, 24});
    write(s, SYNTH_PIPE, "good.ft2");
    write(s, SYNTH_UCSF, "good.ucsf");
    const std::string pipe = ReadText(home / "good.ft2");
    const std::string ucsf = ReadText(home / "good.ucsf");
    // 2048 header bytes plus 4 bytes for each of the 32 times 24 points, 5120 in all, proves the
    // file holds real points after the header.
    ASSERT_EQ(pipe.size(), 2048u + 4 * 32 * 24);
    struct Case {
        const char *cmd;
        std::string name, bytes, message;
    };
    const size_t w2 = 180 + 128 + 8; // size of w2, dimension 0
    // Each case damages one thing in a good file and names a fragment the reader's message for
    // that file must contain.
    const Case cases[] = {
        {"OpenPipe", "trunc.ft2", pipe.substr(0, pipe.size() - 1), "its header's sizes need"},
        {"OpenPipe", "short.ft2", pipe.substr(0, 100), "too short for an NMRPipe header"},
        {"OpenPipe", "exceed.ft2", pipeWord(pipe, 99, 64), "its header's sizes need"},
        {"OpenPipe", "complex.ft2", pipeWord(pipe, 106, 0), "complex data"},
        {"OpenPipe", "zero.ft2", pipeWord(pipe, 99, 0), "size 0 of the X axis"},
        {"OpenPipe", "negative.ft2", pipeWord(pipe, 219, -24), "size -24 of the Y axis"},
        {"OpenPipe", "huge.ft2", pipeWord(pipe, 219, 2147483648.0f), "of the Y axis"},
        {"OpenUcsf", "trunc.ucsf", ucsf.substr(0, ucsf.size() - 1), "sizes and tiles need"},
        {"OpenUcsf", "short.ucsf", ucsf.substr(0, 100), "too short for a UCSF header"},
        {"OpenUcsf", "exceed.ucsf", ucsfWord(ucsf, w2, 64), "sizes and tiles need"},
        {"OpenUcsf", "complex.ucsf", ucsf.substr(0, 11) + '\2' + ucsf.substr(12),
         "2 components per point"},
        {"OpenUcsf", "zero.ucsf", ucsfWord(ucsf, w2, 0), "size 0 or tile size"},
        {"OpenUcsf", "negative.ucsf", ucsfWord(ucsf, w2, uint32_t(-32)), "size 4294967264"},
        {"OpenUcsf", "huge.ucsf", ucsfWord(ucsf, w2, 0x80000000u), "size 2147483648"},
    };
    std::string input;
    for (const Case &c : cases) {
        writeFile(home / c.name, c.bytes);
        input += std::string(c.cmd) + " " + c.name + "\n";
    }
    // A 2D file under a plane name, so the pattern p%02d.ft3 matches a file that is not a 3D
    // plane.
    write(s, SYNTH_PIPE, "p01.ft3"); // a 2D file where a plane should be
    input += "OpenPipe nothere.ft2\nOpenUcsf nothere.ucsf\nOpenPipe p%02d.ft3\n";
    input += "OpenPipe good.ft2\nWritePeakList csv out.csv\n";
    EXPECT_EQ(run(input), 2); // the refused spectra
    // The reader's message names the file and says what is wrong with it.
    for (const Case &c : cases) {
        // Finds the first mention of the case's file name in err and takes the whole line around
        // it, from the newline before it to the next one.
        size_t at = err.find(" " + c.name);
        size_t end = err.find('\n', at);
        at = err.rfind('\n', at) + 1; // the start of its line
        EXPECT_NE(at, std::string::npos) << c.name << "\n" << err;
        if (at != std::string::npos) {
            EXPECT_NE(err.substr(at, end - at).find(c.message), std::string::npos)
                << c.name << " " << c.message << "\n"
                << err;
        }
    }
    // 7 Pipe cases plus nothere.ft2 and the bad plane pattern make 9 failed opens; 7 UCSF cases
    // plus nothere.ucsf make 8.
    EXPECT_EQ(count("ERROR (OpenPipe): could not open spec"), 9u) << err;
    EXPECT_EQ(count("ERROR (OpenUcsf): could not open spec"), 8u) << err;
    EXPECT_EQ(count("is no plane file of a 3D spectrum"), 1u) << err;
    EXPECT_EQ(err.find("ERROR (WritePeakList)"), std::string::npos) << err;
    // good.ft2 opened but no peaks were picked, so the CSV holds only its header line.
    EXPECT_EQ(ReadText(home / "out.csv"), "index,x_ppm,y_ppm,x_point,y_point,amplitude,quality,"
                                          "integral,integral_error\n");
}

TEST_F(PipelineTest, PeakListsNeedOneSpectrumAFormatAndAWritableFile) {
    write(spectrum(2, {32, 32}), SYNTH_UCSF, "a.ucsf");
    // Commands fail with no spectrum selected and with the two copies of a.ucsf selected;
    // SelectSpec '#1' leaves one, after which an unknown format and two unwritable files still
    // fail before one.list succeeds.
    EXPECT_EQ(run("WritePeakList csv none.csv\n"
                  "OpenUcsf a.ucsf\n"
                  "OpenUcsf a.ucsf\n"
                  "WritePeakList tab two.tab\n"
                  "SelectSpec '#1'\n"
                  "WritePeakList xml one.xml\n"
                  "WritePeakList list nodir/x.list\n"
                  "WritePeakList list /dev/full\n"
                  "WritePeakList list one.list\n"),
              2);
    const char *const messages[] = {
        "ERROR (WritePeakList): exactly 1 spectrum must be selected\n",
        "ERROR (WritePeakList): exactly 1 spectrum must be selected\n",
        "ERROR (WritePeakList): unknown enumeration\n",
        "ERROR (WritePeakList): nodir/x.list: No such file or directory\n",
        "ERROR (WritePeakList): /dev/full: No space left on device\n",
    };
    size_t at = 0;
    for (const char *m : messages) {
        size_t next = err.find(m, at);
        EXPECT_NE(next, std::string::npos) << m << err;
        if (next != std::string::npos)
            at = next + 1;
    }
    // Refused commands write nothing; one.list holds only the header and a blank line, since no
    // peaks were picked.
    EXPECT_FALSE(fs::exists(home / "none.csv"));
    EXPECT_FALSE(fs::exists(home / "two.tab"));
    EXPECT_FALSE(fs::exists(home / "one.xml"));
    EXPECT_EQ(ReadText(home / "one.list"),
              "      Assignment         w1         w2  Data Height\n\n");
}

} // namespace
