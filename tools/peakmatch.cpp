// peltrix-peakmatch: compares a peak list that PELTRIX wrote (WritePeak) with the list of true
// peaks of a synthetic spectrum (peltrix-synth) and prints how many of the strong true peaks were
// found, with recall and precision.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Peaks are paired one to one, closest pair first. A found peak near a weak true peak is reported
// apart and counts neither for nor against precision.
const char *Usage =
    "usage: peltrix-peakmatch --found LIST --truth PEAKS --noise SIGMA [options]\n"
    "\n"
    "Matches the peaks of a peak list written by WritePeak (positions in ppm) one to one with\n"
    "the true peaks written by peltrix-synth, nearest first, and prints recall and precision.\n"
    "True peaks weaker than the strength limit are not required, and found peaks that match\n"
    "them are not counted against the list.\n"
    "\n"
    "  --found LIST      peak list of WritePeak (the first spectrum block is used)\n"
    "  --truth PEAKS     true peaks of peltrix-synth\n"
    "  --noise SIGMA     noise standard deviation the spectrum was written with\n"
    "  --strong F        strength limit in units of SIGMA (default 10)\n"
    "  --dist D          largest distance of a match in points (default 1.5)\n"
    "  --min-recall R    exit status 1 when the recall is below R (default 0)\n"
    "  --min-precision P exit status 1 when the precision is below P (default 0)\n";

// A peak in point coordinates. For a true peak, amp is compared with strong times sigma to decide
// whether it must be found; found peaks leave amp at 0.
struct Peak {
    std::vector<double> pos; // points, dimension 0 first
    double amp = 0.0;
};

// Returns false so that the readers can write return fail(...) in a single step, with the tool's
// name before the message on stderr.
bool fail(const std::string &text) {
    std::fprintf(stderr, "peltrix-peakmatch: %s\n", text.c_str());
    return false;
}

// Per dimension the point position as a linear function of ppm, fitted to the truth's two
// columns so that no spectrum parameters are needed.
struct Scale {
    // A point is pt0 + (ppm - ppm0) * ptPerPpm. For example, true peaks at point 10 / 8 ppm and
    // point 110 / 6 ppm give ptPerPpm = 100 / -2 = -50, so 7 ppm maps to 10 + (-1)(-50) = 60.
    double pt0 = 0.0, ppm0 = 0.0, ptPerPpm = 1.0;
};

// A '#' line gives the dimension count. Each later line holds dim point positions, dim ppm values,
// dim widths and the amplitude. The widths are read only to step over them. The scales come from
// peak 0 and the peak farthest from it in each dimension.
bool readTruth(const std::string &path, int &dim, std::vector<Peak> &peaks,
               std::vector<Scale> &scales) {
    std::ifstream in(path);
    if (!in)
        return fail("cannot read " + path);
    std::string line;
    std::vector<std::vector<double>> ppm;
    dim = 0;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            std::istringstream head(line.substr(1));
            head >> dim;
            continue;
        }
        // A peak line is rejected unless a header has already set a count from 1 to 6, because the
        // number of fields per line depends on it.
        if (dim < 1 || dim > 6)
            return fail(path + ": no dimension count before the peaks");
        std::istringstream s(line);
        Peak p;
        std::vector<double> q(static_cast<size_t>(dim)), w(static_cast<size_t>(dim));
        p.pos.resize(static_cast<size_t>(dim));
        for (double &v : p.pos)
            s >> v;
        for (double &v : q)
            s >> v;
        for (double &v : w)
            s >> v;
        s >> p.amp;
        // This is checked once after the amplitude, so a line with a missing or non-numeric field
        // in any position fails here.
        if (!s)
            return fail(path + ": bad line: " + line);
        peaks.push_back(p);
        ppm.push_back(q);
    }
    // The scale fit needs two distinct reference peaks, so one peak is not enough.
    if (peaks.size() < 2)
        return fail(path + ": fewer than two true peaks");
    scales.assign(static_cast<size_t>(dim), Scale{});
    for (size_t d = 0; d < static_cast<size_t>(dim); d++) {
        // The peak farthest from peak 0 along d gives the widest baseline for the fit. On a tie
        // the earlier peak is kept.
        size_t far = 1;
        for (size_t k = 1; k < peaks.size(); k++)
            if (std::fabs(peaks[k].pos[d] - peaks[0].pos[d]) >
                std::fabs(peaks[far].pos[d] - peaks[0].pos[d]))
                far = k;
        const double dppm = ppm[far][d] - ppm[0][d];
        // If the two peaks share a ppm value, dividing by zero would give an infinite slope.
        if (dppm == 0.0)
            return fail(path + ": cannot relate points to ppm");
        scales[d] = {peaks[0].pos[d], ppm[0][d], (peaks[far].pos[d] - peaks[0].pos[d]) / dppm};
    }
    return true;
}

// Only peaks of the first block are read, and each ppm is mapped to points through the truth's
// scales. Its dimension count must match the truth's.
bool readFound(const std::string &path, int dim, const std::vector<Scale> &scales,
               std::vector<Peak> &peaks) {
    std::ifstream in(path);
    if (!in)
        return fail("cannot read " + path);
    std::string line;
    int blocks = 0;
    while (std::getline(in, line)) {
        if (line.rfind("# Number of dimensions", 0) == 0) {
            // A second header ends the first spectrum block, so reading stops there.
            if (++blocks > 1)
                break;
            // The offset 22 is the length of the header text, so atoi reads the count that follows
            // it.
            int n = std::atoi(line.c_str() + 22);
            if (n != dim)
                return fail(path + ": " + std::to_string(n) + " dimensions, the truth has " +
                            std::to_string(dim));
            continue;
        }
        // Peak lines are the non-comment lines that contain "#QU" somewhere. All other lines are
        // skipped.
        if (line.empty() || line[0] == '#' || line.find("#QU") == std::string::npos)
            continue;
        std::istringstream s(line);
        // The leading peak number is read only to get past it.
        int number = 0;
        s >> number;
        Peak p;
        p.pos.resize(static_cast<size_t>(dim));
        // Positions are written from the last dimension to the first.
        for (int d = dim - 1; d >= 0; d--) {
            double ppm = 0.0;
            s >> ppm;
            const Scale &sc = scales[static_cast<size_t>(d)];
            p.pos[static_cast<size_t>(d)] = sc.pt0 + (ppm - sc.ppm0) * sc.ptPerPpm;
        }
        if (!s)
            return fail(path + ": bad peak line: " + line);
        peaks.push_back(p);
    }
    if (blocks == 0)
        return fail(path + ": no peak list");
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string foundPath, truthPath;
    // The sigma of -1 marks --noise as not given; the check after the option loop rejects it.
    double sigma = -1.0, strong = 10.0, maxDist = 1.5, minRecall = 0.0, minPrecision = 0.0;
    for (int k = 1; k < argc; k++) {
        const std::string a = argv[k];
        if (a == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // Every option except --help takes a value, so an option in last place is a usage error
        // with status 2.
        if (k + 1 >= argc) {
            fail("option " + a + " needs a value (see --help)");
            return 2;
        }
        const std::string v = argv[++k];
        if (a == "--found")
            foundPath = v;
        else if (a == "--truth")
            truthPath = v;
        else if (a == "--noise")
            sigma = std::atof(v.c_str());
        else if (a == "--strong")
            strong = std::atof(v.c_str());
        else if (a == "--dist")
            maxDist = std::atof(v.c_str());
        else if (a == "--min-recall")
            minRecall = std::atof(v.c_str());
        else if (a == "--min-precision")
            minPrecision = std::atof(v.c_str());
        else {
            fail("unknown option " + a + " (see --help)");
            return 2;
        }
    }
    // Status 2 marks usage and input errors. Status 1 is kept for limits that are not met.
    if (foundPath.empty() || truthPath.empty() || sigma < 0.0) {
        std::fputs(Usage, stderr);
        return 2;
    }
    int dim = 0;
    std::vector<Peak> truth, found;
    std::vector<Scale> scales;
    if (!readTruth(truthPath, dim, truth, scales) || !readFound(foundPath, dim, scales, found))
        return 2;

    // A candidate match: its distance in points and its indices into truth and found.
    struct Pair {
        double d;
        size_t t, f;
    };
    std::vector<Pair> pairs;
    // Every truth/found pair is tested. Squared distances are compared with maxDist squared, and
    // the root is taken only for pairs that are kept.
    for (size_t t = 0; t < truth.size(); t++)
        for (size_t f = 0; f < found.size(); f++) {
            double d2 = 0.0;
            for (size_t i = 0; i < static_cast<size_t>(dim); i++) {
                const double d = found[f].pos[i] - truth[t].pos[i];
                d2 += d * d;
            }
            if (d2 <= maxDist * maxDist)
                pairs.push_back({std::sqrt(d2), t, f});
        }
    // The matching is greedy, nearest first. A pair is dropped once either side is taken by a
    // closer pair. Example: found x is 0.5 from truth A and 0.8 from truth B. Then A takes x, and
    // B can only match another found peak.
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.d < b.d; });
    // tOf maps a found index to its truth index, and fOf does the reverse. The value -1 means
    // unmatched.
    std::vector<long> tOf(found.size(), -1), fOf(truth.size(), -1);
    for (const Pair &p : pairs)
        if (tOf[p.f] < 0 && fOf[p.t] < 0) {
            tOf[p.f] = static_cast<long>(p.t);
            fOf[p.t] = static_cast<long>(p.f);
        }
    // With sigma 20 and --strong 10, a true peak is strong from amplitude 200 up.
    auto isStrong = [&](const Peak &p) { return p.amp >= strong * sigma; };
    int strongCount = 0, strongFound = 0, counted = 0, trueFound = 0, weakFound = 0;
    for (size_t t = 0; t < truth.size(); t++)
        if (isStrong(truth[t])) {
            strongCount++;
            strongFound += fOf[t] >= 0;
        }
    // Found peaks matched to weak true peaks leave the precision count. Unmatched found peaks stay
    // in it as false ones.
    for (size_t f = 0; f < found.size(); f++) {
        if (tOf[f] >= 0 && !isStrong(truth[static_cast<size_t>(tOf[f])])) {
            weakFound++;
            continue;
        }
        counted++;
        trueFound += tOf[f] >= 0;
    }
    // An empty denominator counts as perfect, so the score is 1.0.
    const double recall = strongCount ? double(strongFound) / strongCount : 1.0;
    const double precision = counted ? double(trueFound) / counted : 1.0;
    std::printf("%zu peaks found, %zu true peaks (%d above %g sigma)\n", found.size(), truth.size(),
                strongCount, strong);
    std::printf("%d of the %d true peaks above %g sigma found: recall %.1f %%\n", strongFound,
                strongCount, strong, 100.0 * recall);
    std::printf("%d of the %d listed peaks are true: precision %.1f %%", trueFound, counted,
                100.0 * precision);
    if (weakFound > 0)
        std::printf(" (%d more match weaker true peaks)", weakFound);
    std::printf("\n");
    // The 1e-12 margin keeps rounding from failing a score that equals its limit, for example 9/10
    // against --min-recall 0.9.
    return recall + 1e-12 >= minRecall && precision + 1e-12 >= minPrecision ? 0 : 1;
}
