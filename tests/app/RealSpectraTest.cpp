// The real cyclosporin spectra of tests/data-real, picked by the whole program with the macro
// for their kind of experiment, checked against their own data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Dim {
    int size = 0;
    double offset = 0.0, sweep = 0.0; // ppm of point 0, ppm over the size
    double point(double ppm) const { return (offset - ppm) * size / sweep; }
    double ppm(double point) const { return offset - point * sweep / size; }
};

// The keys the Halvik reader uses.
Dim readDim(const fs::path &path) {
    std::map<std::string, double> v;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.rfind("##$", 0) == 0 && eq != std::string::npos)
            v[line.substr(3, eq - 3)] = std::atof(line.c_str() + eq + 1);
    }
    Dim d;
    d.size = static_cast<int>(v["SI"]);
    d.offset = v["OFFSET"];
    d.sweep = v["SW_p"] / v["SF"];
    return d;
}

struct Spectrum {
    Dim dim[2];
    std::vector<int32_t> values; // one submatrix: dimension 0 fastest, little-endian words
    double at(int x, int y) const { return values[static_cast<size_t>(y) * dim[0].size + x]; }
    bool inside(int x, int y, int margin) const {
        return x >= margin && y >= margin && x < dim[0].size - margin && y < dim[1].size - margin;
    }
    bool localMax(int x, int y) const {
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++)
                if (at(x + i, y + j) > at(x, y))
                    return false;
        return true;
    }
};

Spectrum readSpectrum(const fs::path &dir) {
    Spectrum s;
    s.dim[0] = readDim(dir / "procs");
    s.dim[1] = readDim(dir / "proc2s");
    s.values.resize(static_cast<size_t>(s.dim[0].size) * s.dim[1].size);
    std::ifstream in(dir / "2rr", std::ios::binary);
    in.read(reinterpret_cast<char *>(s.values.data()),
            static_cast<std::streamsize>(s.values.size() * 4));
    return s;
}

// The standard deviation of the noise from the median magnitude, which the peaks do not move.
double sigma(const Spectrum &s) {
    std::vector<double> mag(s.values.size());
    for (size_t k = 0; k < mag.size(); k++)
        mag[k] = std::fabs(static_cast<double>(s.values[k]));
    std::nth_element(mag.begin(), mag.begin() + mag.size() / 2, mag.end());
    return mag[mag.size() / 2] * 1.4826;
}

struct Pick {
    double x, y; // points
};

// The peak lines of a list: number, ppm of dimension 1, ppm of dimension 0, ...
std::vector<Pick> readPicks(const fs::path &path, const Spectrum &s) {
    std::vector<Pick> picks;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#CORRELATIONS", 0) == 0)
            break;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        int number;
        double ppm1, ppm0;
        if (words >> number >> ppm1 >> ppm0)
            picks.push_back({s.dim[0].point(ppm0), s.dim[1].point(ppm1)});
    }
    return picks;
}

struct Case {
    const char *name;
    const char *macro;
    const char *command;
    bool diagonal; // homonuclear: the diagonal is left out
};

// On a COSY, t1 noise runs along dimension 1 through the columns of the strong signals. A pick
// on such a column (its noise, from the median magnitude, above 3 times that of the median
// column), off the diagonal, whose mirror position (the two shifts exchanged) holds no value of
// 5 sigma within 3 points, has no cross peak partner: it stands on the stripe. The quietest
// stretch of such a column under-reads its noise; read from its level, at most one pick in eight
// is left there (one in six and more when the quiet stretch set the column's noise).
void expectFewStripePicks(const Spectrum &s, double sd, const std::vector<Pick> &picks) {
    const int nx = s.dim[0].size, ny = s.dim[1].size;
    std::vector<double> colNoise(nx), column(ny);
    for (int x = 0; x < nx; x++) {
        for (int y = 0; y < ny; y++)
            column[y] = std::fabs(s.at(x, y));
        std::nth_element(column.begin(), column.begin() + ny / 2, column.end());
        colNoise[x] = column[ny / 2];
    }
    std::vector<double> sorted = colNoise;
    std::nth_element(sorted.begin(), sorted.begin() + nx / 2, sorted.end());
    const double limit = 3.0 * sorted[nx / 2];
    auto striped = [&](int x) { return x >= 0 && x < nx && colNoise[x] > limit; };
    int onStripes = 0;
    std::string where;
    for (const Pick &p : picks) {
        const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
        if (!striped(x - 1) && !striped(x) && !striped(x + 1))
            continue;
        if (std::fabs(s.dim[0].ppm(p.x) - s.dim[1].ppm(p.y)) < 0.15)
            continue;
        const int mx = static_cast<int>(std::lround(s.dim[0].point(s.dim[1].ppm(p.y))));
        const int my = static_cast<int>(std::lround(s.dim[1].point(s.dim[0].ppm(p.x))));
        bool partner = false;
        for (int j = -3; j <= 3 && !partner; j++)
            for (int i = -3; i <= 3 && !partner; i++)
                partner = s.inside(mx + i, my + j, 0) && s.at(mx + i, my + j) >= 5.0 * sd;
        if (!partner) {
            onStripes++;
            where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    }
    EXPECT_LE(onStripes * 8, static_cast<int>(picks.size()))
        << picks.size() << " picks; on t1 stripes without a mirror partner:" << where;
}

class RealSpectra : public ::testing::TestWithParam<Case> {};

TEST_P(RealSpectra, PicksLieOnMaximaAndTheStrongIsolatedOnesAreFound) {
    const Case &c = GetParam();
    const fs::path data = fs::path(PELTRIX_SOURCE_DIR) / "tests/data-real" / c.name;
    const fs::path work =
        fs::temp_directory_path() / ("peltrix-real-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(work);
    fs::create_directories(work);
    std::ofstream(work / "pick.mac")
        << "XMacStand " << c.macro << "\nOpenHalvik " << (data / "2rr").string() << "\n"
        << c.command << " 'out.peaks'\n";
    std::string cmd = "cd '" + work.string() + "' && env -u PELTRIXDEV HOME='" + work.string() +
                      "' PELTRIXHOME='" PELTRIX_SOURCE_DIR "/share' '" PELTRIX_BUILD_DIR
                      "/peltrix' pick.mac > stdout 2> stderr";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream errFile(work / "stderr");
    std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
    ASSERT_EQ(WEXITSTATUS(status), 0) << err;

    const Spectrum s = readSpectrum(data);
    ASSERT_EQ(s.dim[0].size * s.dim[1].size, static_cast<int>(s.values.size()));
    const double sd = sigma(s);
    const std::vector<Pick> picks = readPicks(work / "out.peaks", s);
    ASSERT_FALSE(picks.empty()) << err;
    EXPECT_NE(err.find("STATUS: wrote out.peaks (" + std::to_string(picks.size()) + " peaks)"),
              std::string::npos)
        << err;

    // Every pick: a local maximum at least 5 sigma high within two points (fitted positions lie
    // between points, and peaks of an overlap may sit on a shoulder close to the maximum).
    std::string off;
    size_t offCount = 0;
    for (const Pick &p : picks) {
        const int px = static_cast<int>(std::lround(p.x)), py = static_cast<int>(std::lround(p.y));
        bool ok = false;
        for (int j = -2; j <= 2 && !ok; j++)
            for (int i = -2; i <= 2 && !ok; i++)
                ok = s.inside(px + i, py + j, 1) && s.at(px + i, py + j) >= 5.0 * sd &&
                     s.localMax(px + i, py + j);
        if (!ok) {
            off += " (" + std::to_string(px) + "," + std::to_string(py) + ")";
            offCount++;
        }
    }
    // A few picks sit on the flank of a multiplet component or of an overlap, three points from
    // its maximum (2 of 100 in the HSQC, 4 of 379 in the HMBC); more than one in thirty would be
    // a fault.
    EXPECT_LE(offCount * 30, picks.size())
        << picks.size() << " picks; not on a 5 sigma maximum:" << off;

    // Strong isolated maxima: at least 200 sigma, the highest within 8 points; on a COSY not on
    // the diagonal, which is left out.
    constexpr int R = 8;
    int strong = 0, missedCount = 0;
    std::string missed;
    for (int y = R; y < s.dim[1].size - R; y++)
        for (int x = R; x < s.dim[0].size - R; x++) {
            const double v = s.at(x, y);
            if (v < 200.0 * sd)
                continue;
            if (c.diagonal && std::fabs(s.dim[0].ppm(x) - s.dim[1].ppm(y)) < 0.15)
                continue;
            bool highest = true;
            for (int j = -R; j <= R && highest; j++)
                for (int i = -R; i <= R && highest; i++)
                    highest = s.at(x + i, y + j) <= v;
            if (!highest)
                continue;
            strong++;
            bool found = std::any_of(picks.begin(), picks.end(), [&](const Pick &p) {
                return std::fabs(p.x - x) <= 2.0 && std::fabs(p.y - y) <= 2.0;
            });
            if (!found) {
                missed += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
                missedCount++;
            }
        }
    if (c.diagonal)
        expectFewStripePicks(s, sd, picks);

    // The COSY loses a few cross peaks that t1-noise stripes tie to the diagonal: the Segment
    // passes cut them off with it. Beyond one in twenty is a fault.
    EXPECT_GT(strong, 0);
    EXPECT_LE(missedCount * 20, strong) << strong << " strong isolated maxima; missed:" << missed;
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Cyclosporin, RealSpectra,
    ::testing::Values(Case{"cyclosporin-hsqc", "heteronuclear.mac", "PickHetero", false},
                      Case{"cyclosporin-hmbc", "heteronuclear.mac", "PickHetero", false},
                      Case{"cyclosporin-cosy", "homonuclear.mac", "PickHomo", true}),
    [](const ::testing::TestParamInfo<Case> &info) {
        std::string n = info.param.name;
        return n.substr(n.find('-') + 1);
    });

} // namespace
