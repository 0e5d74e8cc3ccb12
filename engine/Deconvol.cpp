#include "engine/Deconvol.h"

#include "engine/ConjGrad.h"
#include "engine/DeconvResidual.h"
#include "engine/Peak.h"
#include "engine/ShapeList.h"
#include "lib/Queue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int MaxBasinCandidates = 50;
// An accepted candidate whose line the data centre more than this many of its widths away is
// not where its shapes say.
constexpr double MisplacedWidths = 0.25;
// A held peak reaches the points where its model is at least this fraction of the point noise.
constexpr double HeldReach = 0.01;
// The core of a shape, from which the scores of candidates are bounded, leaves out this share of
// its squared sum: a larger core bounds tighter and costs more to go through.
constexpr double CoreShare = 0.03;
// At most this many candidates are scored in full in one round, those with the highest bounds.
// Only where the bounds do not settle the round does the limit decide: a basin on a strong peak
// holds tens of thousands of candidates, nearly all of them rescored after every accepted one.
constexpr int MaxScored = 256;

struct Grid {
    int n = 0;
    int len[APP_MAX_DIM] = {};
    size_t stride[APP_MAX_DIM] = {};
    size_t count = 0;
};

struct QueueEntry {
    size_t index = 0;
    float value = 0.0f;
    int basin = 0;
    uint64_t order = 0; // insertion counter
};

// Highest value first; equal values leave in the order they were put in (the heap alone would
// let an equal element rise above its parent), which decides who gets a plateau point.
int compQueueEntry(const QueueEntry *a, const QueueEntry *b) {
    if (a->value > b->value)
        return -1;
    if (a->value < b->value)
        return 1;
    return a->order < b->order ? -1 : (a->order > b->order ? 1 : 0);
}

struct Basin {
    int parent = 0;
    int first[APP_MAX_DIM] = {};
    int last[APP_MAX_DIM] = {};
    int count = 0;
};

struct ShapeLists {
    int n = 0;
    const AppRegion *region = nullptr;
    std::vector<AppShapeEntry *> list[APP_MAX_DIM];
};

void gatherShapes(AppShapeEntry *entry, void *data) {
    auto &sl = *static_cast<ShapeLists *>(data);
    const AppRegion *region = sl.region;
    const int d = entry->dim;
    if (d < 0 || d >= sl.n || entry->dimNo != sl.n)
        return;
    const float lo = static_cast<float>(region->box.first[d] + region->range.first[d]);
    const float hi = static_cast<float>(region->box.first[d] + region->range.last[d]);
    if (entry->position >= lo && entry->position <= hi)
        sl.list[d].push_back(entry);
}

void freeShapeLists(ShapeLists &sl) {
    for (auto &l : sl.list)
        l.clear();
}

// Widens a range (relative coordinates) to include the point.
void extendRange(int n, int first[], int last[], const int p[]) {
    for (int i = 0; i < n; i++) {
        first[i] = std::min(first[i], p[i]);
        last[i] = std::max(last[i], p[i]);
    }
}

// First point of a range (false when it is empty), then the next one in box-index order.
bool getFirstCoord(int n, const int first[], const int last[], int p[]) {
    for (int i = 0; i < n; i++) {
        if (first[i] > last[i])
            return false;
        p[i] = first[i];
    }
    return true;
}

bool getNextCoord(int n, const int first[], const int last[], int p[]) {
    for (int i = 0; i < n; i++) {
        if (++p[i] <= last[i])
            return true;
        p[i] = first[i];
    }
    return false;
}

// Candidates are index vectors into the shape lists, dimension 0 fastest.
bool getFirstShape(const ShapeLists &sl, int idx[]) {
    for (int d = 0; d < sl.n; d++) {
        if (sl.list[d].empty())
            return false;
        idx[d] = 0;
    }
    return true;
}

bool getNextShape(const ShapeLists &sl, int idx[]) {
    for (int d = 0; d < sl.n; d++) {
        if (++idx[d] < static_cast<int>(sl.list[d].size()))
            return true;
        idx[d] = 0;
    }
    return false;
}

size_t indexOf(const Grid &g, const int p[]) {
    size_t idx = 0;
    for (int i = 0; i < g.n; i++)
        idx += static_cast<size_t>(p[i]) * g.stride[i];
    return idx;
}

bool onBorder(const Grid &g, const int p[]) {
    for (int i = 0; i < g.n; i++)
        if (p[i] <= 0 || p[i] >= g.len[i] - 1)
            return true;
    return false;
}

bool inBox(const Grid &g, const int p[]) {
    for (int i = 0; i < g.n; i++)
        if (p[i] < 0 || p[i] >= g.len[i])
            return false;
    return true;
}

int rootOf(const std::vector<Basin> &basins, int k) {
    while (basins[k].parent < k)
        k = basins[k].parent;
    return k;
}

enum Status { Existing = 0, Free = 1, Accepted = 2, Dropped = 3 };

struct Candidate {
    int64_t number = 0; // in the numbering of all candidates
    AppShapeEntry *shapes[APP_MAX_DIM] = {};
    DeconvModel model; // on the fit points; amplitude is the candidate's
    double modelSum = 0.0;
    float noise = 1.0f;
    double outside = 0.0;
    // The fitted and held candidates overlapping this one, as of the last overlapsOf, and every
    // pair tested so far with its result.
    std::vector<int> overlaps;
    std::vector<std::pair<int, bool>> tested;
    int status = Free;
    float quality = 0.0f;
    bool determined = false; // an existing peak that the data determined before any candidate
    bool noNegative = false; // no model value below 0
    // The amplitude's standard error last computed, and the models it came from (the
    // overlapping fitted candidates with their amplitudes): the same models give the same error.
    std::vector<std::pair<int, float>> seFrom;
    double se = 0.0;
    bool seKnown = false;
    // The model on the fit points is built only when a score is needed in full. Until then a
    // score is bounded from the core of the model, its points where every shape holds most of
    // its mass: coreRest bounds the squared model on its other points, total is its squared
    // mass in all.
    bool built = false;
    size_t coreBegin = 0, coreEnd = 0; // in the basin's CorePoint list
    double total = 0.0, coreRest = 0.0;
    const double *rel[APP_MAX_DIM] = {}; // (error / value)² per sample of each shape
};

// A point of a candidate's core: its fit-point number and the model's value there. The cores of
// a basin's candidates lie one after the other in one list, in candidate order, as the bounds
// go through them.
struct CorePoint {
    int point;
    float value;
};

bool fitsOrHeld(const Candidate &c) { return c.status == Existing || c.status == Accepted; }

// Visits the rows (along dimension 0) of the box range lo..hi in box-index order with the
// candidate's shape values there, passing over the rows where the model stays below the level:
// with every |sample| of a dimension at most its maximum A over the range, and rounding being
// monotone, |(v0 v1) v2| <= (A0 |v1|) |v2|, and so on. Shape sample k of dimension d lies at
// box coordinate k + off[d]. skip(d, p, bound) may pass over the slab of the coordinates
// p[d..n-1] (d >= 1) given that bound of the model there. row(p, base) gets the outer
// coordinates and the box index of the row's point 0; it returns false to stop the walk, and
// the walk then returns false.
template <class Skip, class Row>
bool forModelRows(const Grid &g, const Candidate &c, const int off[], const int lo[],
                  const int hi[], float level, Skip skip, Row row) {
    const int n = g.n;
    float top[APP_MAX_DIM];
    for (int d = 0; d < n; d++) {
        if (lo[d] > hi[d])
            return true;
        const std::vector<float> &v = c.shapes[d]->values;
        // A sample that is not a number makes the bound infinite: a product with it is not a
        // number either, which a model keeps.
        top[d] = 0.0f;
        for (int x = lo[d]; x <= hi[d]; x++) {
            const float a = std::fabs(v[x - off[d]]);
            top[d] = std::isnan(a) ? std::numeric_limits<float>::infinity() : std::max(top[d], a);
        }
    }
    int p[APP_MAX_DIM];
    auto walk = [&](auto &self, int d) -> bool {
        if (d == 0) {
            size_t base = 0;
            for (int e = 1; e < n; e++)
                base += static_cast<size_t>(p[e]) * g.stride[e];
            return row(p, base);
        }
        for (p[d] = lo[d]; p[d] <= hi[d]; p[d]++) {
            float bound = 1.0f;
            for (int e = 0; e < n; e++)
                bound *= e < d ? top[e] : std::fabs(c.shapes[e]->values[p[e] - off[e]]);
            if (bound < level || skip(d, p, bound))
                continue;
            if (!self(self, d - 1))
                return false;
        }
        return true;
    };
    return walk(walk, n - 1);
}

// The data plus noise that a candidate's support test compares with, at the interior points of
// the box that belong to the region (+inf elsewhere), and its minimum over every slab of the
// box: floor[d] holds, for each p[d..n-1], the minimum over dimensions 0..d-1.
struct SupportFloor {
    std::vector<float> floor[APP_MAX_DIM];
    size_t stride[APP_MAX_DIM][APP_MAX_DIM] = {}; // stride[d][e]: of dimension e in floor[d]

    SupportFloor(const Grid &g, const std::vector<int> &label, const float *values,
                 const std::vector<float> &pointNoise) {
        const int n = g.n;
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> &f0 = floor[0];
        f0.assign(g.count, inf);
        int p[APP_MAX_DIM];
        for (size_t i = 0; i < g.count; i++) {
            size_t rest = i;
            for (int d = 0; d < n; d++) {
                p[d] = static_cast<int>(rest % static_cast<size_t>(g.len[d]));
                rest /= static_cast<size_t>(g.len[d]);
            }
            const float v = values[i] + pointNoise[i];
            if (label[i] != -1 && !onBorder(g, p) && !std::isnan(v))
                f0[i] = v;
        }
        for (int e = 0; e < n; e++)
            stride[0][e] = g.stride[e];
        for (int d = 1; d < n; d++) {
            // floor[d] over p[d..n-1] is the minimum of floor[d-1] along dimension d-1.
            const size_t len = static_cast<size_t>(g.len[d - 1]);
            const std::vector<float> &prev = floor[d - 1];
            floor[d].assign(prev.size() / len, inf);
            for (size_t j = 0; j < prev.size(); j++) {
                float &m = floor[d][j / len];
                m = std::min(m, prev[j]);
            }
            size_t st = 1;
            for (int e = d; e < n; e++) {
                stride[d][e] = st;
                st *= static_cast<size_t>(g.len[e]);
            }
        }
    }

    float at(int d, const int p[], int n) const {
        size_t j = 0;
        for (int e = d; e < n; e++)
            j += static_cast<size_t>(p[e]) * stride[d][e];
        return floor[d][j];
    }
};

// Whether a peak of the candidate's shapes at amplitude minimum stays below the data plus its
// noise wherever its model exceeds the level, over the interior points of the box that belong to
// the region. A slab whose floor is at least minimum x the model bound cannot fail (for a
// minimum >= 0 the product with it is monotone).
bool supportedBy(const Candidate &c, const AppRegion *region, const Grid &g, const SupportFloor &sf,
                 float level, float minimum) {
    const int n = g.n;
    int off[APP_MAX_DIM], lo[APP_MAX_DIM], hi[APP_MAX_DIM];
    for (int d = 0; d < n; d++) {
        const AppShape *s = c.shapes[d];
        off[d] = s->start - region->box.first[d];
        lo[d] = std::max(off[d], 1);
        hi[d] = std::min(off[d] + s->len - 1, g.len[d] - 2);
    }
    const bool monotone = minimum >= 0.0f;
    const float *v0 = c.shapes[0]->values.data();
    const float *floor0 = sf.floor[0].data();
    return forModelRows(
        g, c, off, lo, hi, level,
        [&](int d, const int p[], float bound) {
            return monotone && sf.at(d, p, n) >= minimum * bound;
        },
        [&](const int p[], size_t base) {
            float outer[APP_MAX_DIM];
            for (int e = 1; e < n; e++)
                outer[e] = c.shapes[e]->values[p[e] - off[e]];
            for (int x = lo[0]; x <= hi[0]; x++) {
                float prod = 1.0f;
                prod *= v0[x - off[0]];
                for (int e = 1; e < n; e++)
                    prod *= outer[e];
                if (prod > level && floor0[base + static_cast<size_t>(x)] < minimum * prod)
                    return false;
            }
            return true;
        });
}

struct FitPoints {
    std::vector<size_t> index; // box index
    std::vector<float> value;  // with the held peaks taken off
    std::vector<float> noise;  // with the held peaks' model errors added
    // What the held peaks took off, per peak, with their shapes.
    std::vector<DeconvModel> held;
    std::vector<std::array<const AppShape *, APP_MAX_DIM>> heldShapes;
};

// Candidate noise as a divisor; a noiseless spectrum falls back to unit noise.
double noiseDivisor(float noise) { return noise > 0.0f && std::isfinite(noise) ? noise : 1.0; }

// One amplitude fit: the points where some fitted model is not zero, each with the fitted
// models there, and the constant part of the target from the other points.
struct FitProblem {
    const std::vector<Candidate> *cands;
    std::vector<int> fitted;
    std::vector<double> data, var0; // per row: data, noise² plus extra variance
    std::vector<int> rowStart;      // rows of (model number in fitted, value, error)
    std::vector<int> entryModel;
    std::vector<float> entryValue, entryError;
    double constant = 0.0; // points that no fitted model reaches
    double varFloor = 0.0;
    mutable std::vector<double> grad; // scratch of each evaluation
    // The last evaluations: a line search asks again for points it had (its start, which is
    // where the previous one ended, and its best), and the target gives the same for the same.
    struct Known {
        std::vector<float> x, gradient;
        float value = 0.0f;
    };
    static constexpr int Remembered = 4;
    mutable Known known[Remembered];
    mutable int nextKnown = 0;
};

double targetTerm(double h) {
    h = std::min(h, 20.0);
    return std::exp(h) - h - 1.0;
}

// Target of the amplitude fit: quadratic for small deviations, exponential where the model
// rises above the data, linear where it stays below; negative amplitudes are penalised.
int fitTarget(const float *x, int count, void *data, float &value, float *gradient) {
    const auto &fp = *static_cast<const FitProblem *>(data);
    for (const FitProblem::Known &k : fp.known)
        if (k.x.size() == static_cast<size_t>(count) &&
            std::memcmp(k.x.data(), x, count * sizeof x[0]) == 0) {
            value = k.value;
            std::copy(k.gradient.begin(), k.gradient.end(), gradient);
            return 0;
        }
    const std::vector<Candidate> &cands = *fp.cands;
    double val = fp.constant;
    std::vector<double> &grad = fp.grad;
    grad.assign(count, 0.0);
    for (int j = 0; j < count; j++)
        if (x[j] < 0.0f) {
            const double s = 10.0 / noiseDivisor(cands[fp.fitted[j]].noise);
            const double t = s * x[j];
            val += t * t * t * t;
            grad[j] += 4.0 * s * s * s * s * x[j] * x[j] * x[j];
        }
    const size_t rows = fp.data.size();
    for (size_t r = 0; r < rows; r++) {
        double var = fp.var0[r];
        double model = 0.0;
        const int b = fp.rowStart[r], e = fp.rowStart[r + 1];
        for (int t = b; t < e; t++) {
            const int j = fp.entryModel[t];
            if (x[j] > 0.0f) {
                const double er = static_cast<double>(x[j]) * fp.entryError[t];
                var += er * er;
                model += static_cast<double>(x[j]) * fp.entryValue[t];
            }
        }
        var = std::max(var, fp.varFloor);
        const double s = std::sqrt(var);
        const double h = std::min((model - fp.data[r]) / s, 20.0);
        const double eh = std::exp(h);
        val += eh - h - 1.0;
        for (int t = b; t < e; t++) {
            const int j = fp.entryModel[t];
            double g = fp.entryValue[t] / s;
            if (x[j] > 0.0f)
                g -= static_cast<double>(x[j]) * fp.entryError[t] * fp.entryError[t] * h / var;
            grad[j] += (eh - 1.0) * g;
        }
    }
    value = static_cast<float>(val);
    for (int j = 0; j < count; j++)
        gradient[j] = static_cast<float>(grad[j]);
    FitProblem::Known &k = fp.known[fp.nextKnown];
    fp.nextKnown = (fp.nextKnown + 1) % FitProblem::Remembered;
    k.x.assign(x, x + count);
    k.gradient.assign(gradient, gradient + count);
    k.value = value;
    return 0;
}

double varianceFloor(const std::vector<float> &data) {
    double top = 0.0;
    for (float v : data)
        top = std::max(top, std::fabs(static_cast<double>(v)));
    const double f = 1.0e-6 * top;
    return std::max(f * f, 1.0e-30);
}

// Fits the amplitudes of the given candidates to data together; negative results become 0.
void fitAmplitudes(std::vector<Candidate> &cands, const std::vector<int> &fitted,
                   const std::vector<float> &data, const FitPoints &fp,
                   const std::vector<double> *extra, std::vector<int> &rowOf) {
    if (fitted.empty())
        return;
    // Kept between fits for its room; every part is set anew below.
    thread_local FitProblem pr;
    pr.cands = &cands;
    pr.fitted = fitted;
    pr.varFloor = varianceFloor(data);
    pr.constant = 0.0;
    for (FitProblem::Known &k : pr.known)
        k.x.clear();
    pr.nextKnown = 0;
    const size_t nPts = data.size();
    // Rows in fit-point order, so the sums run as over all points.
    thread_local std::vector<int> used, counts, fill;
    used.clear();
    for (int k : fitted)
        for (int i : cands[k].model.point)
            if (rowOf[i] < 0) {
                rowOf[i] = 0;
                used.push_back(i);
            }
    std::sort(used.begin(), used.end());
    for (size_t r = 0; r < used.size(); r++)
        rowOf[used[r]] = static_cast<int>(r);
    const size_t rows = used.size();
    pr.data.resize(rows);
    pr.var0.resize(rows);
    counts.assign(rows + 1, 0);
    for (int k : fitted)
        for (size_t t = 0; t < cands[k].model.point.size(); t++)
            if (cands[k].model.value[t] > 0.0f)
                counts[rowOf[cands[k].model.point[t]] + 1]++;
    for (size_t r = 0; r < rows; r++)
        counts[r + 1] += counts[r];
    pr.rowStart = counts;
    pr.entryModel.resize(counts[rows]);
    pr.entryValue.resize(counts[rows]);
    pr.entryError.resize(counts[rows]);
    fill.assign(counts.begin(), counts.end() - 1);
    for (size_t j = 0; j < fitted.size(); j++) {
        const DeconvModel &m = cands[fitted[j]].model;
        for (size_t t = 0; t < m.point.size(); t++) {
            if (!(m.value[t] > 0.0f))
                continue;
            const int slot = fill[rowOf[m.point[t]]]++;
            pr.entryModel[slot] = static_cast<int>(j);
            pr.entryValue[slot] = m.value[t];
            pr.entryError[slot] = m.error[t];
        }
    }
    for (size_t r = 0; r < rows; r++) {
        const int i = used[r];
        const double pn = fp.noise[i];
        pr.data[r] = data[i];
        pr.var0[r] = pn * pn + (extra ? (*extra)[i] : 0.0);
    }
    for (size_t i = 0; i < nPts; i++) {
        if (rowOf[i] >= 0)
            continue;
        const double pn = fp.noise[i];
        const double var = std::max(pn * pn + (extra ? (*extra)[i] : 0.0), pr.varFloor);
        pr.constant += targetTerm(-data[i] / std::sqrt(var));
    }
    for (int i : used)
        rowOf[i] = -1;

    std::vector<float> x(fitted.size());
    for (size_t j = 0; j < fitted.size(); j++)
        x[j] = cands[fitted[j]].model.amplitude;
    ConjGradMin(fitTarget, x.data(), static_cast<int>(x.size()), &pr, 0.0001f);
    for (size_t j = 0; j < fitted.size(); j++)
        cands[fitted[j]].model.amplitude = x[j] > 0.0f && std::isfinite(x[j]) ? x[j] : 0.0f;
}

// Whether candidates a and b overlap: their extents meet in every dimension and the shared
// model mass exceeds 0.0001 of the lower-numbered one's. dense holds a's model per fit point.
bool overlapWith(const std::vector<Candidate> &cands, int a, int b, int n,
                 const std::vector<float> &dense) {
    if (a == b)
        return true;
    for (int d = 0; d < n; d++) {
        const AppShape *sa = cands[a].shapes[d], *sb = cands[b].shapes[d];
        if (!(sa->start < sb->start + sb->len && sb->start < sa->start + sa->len))
            return false;
    }
    const double limit = 0.0001 * cands[std::min(a, b)].modelSum;
    double shared = 0.0;
    const DeconvModel &mb = cands[b].model;
    size_t t = 0, end = mb.point.size();
    // Off a's points dense is 0, where a value that is not negative adds 0: only the stretch of
    // b's points between a's first and last then counts.
    const DeconvModel &ma = cands[a].model;
    if (cands[b].noNegative) {
        if (ma.point.empty())
            return shared > limit;
        t = static_cast<size_t>(
            std::lower_bound(mb.point.begin(), mb.point.end(), ma.point.front()) -
            mb.point.begin());
        end = static_cast<size_t>(
            std::upper_bound(mb.point.begin(), mb.point.end(), ma.point.back()) - mb.point.begin());
    }
    if (cands[b].noNegative) {
        // Where dense is a zero, the term is a zero too, which leaves shared (never -0) as it
        // is: only the shared points are added.
        for (; t < end; t++) {
            const float dv = dense[mb.point[t]];
            if (dv == 0.0f)
                continue;
            shared += std::min(dv, mb.value[t]);
            if (!(shared <= limit))
                break;
        }
        return shared > limit;
    }
    for (; t < end && shared <= limit; t++)
        shared += std::min(dense[mb.point[t]], mb.value[t]);
    return shared > limit;
}

} // namespace

double DeconvAmplitudeError(const std::vector<const DeconvModel *> &models, size_t which,
                            const std::vector<float> &pointNoise) {
    const size_t s = models.size();
    if (which >= s)
        return std::numeric_limits<double>::infinity();
    // Every model sample, with the tested model first, grouped by point; the sort is stable, so
    // a point's samples stay in model order. The sums below then run in point order, the same
    // on every standard library.
    struct Sample {
        int point, model, t;
    };
    // Scratch kept between calls: this runs for every candidate after every refit.
    thread_local std::vector<Sample> samples, sorted;
    thread_local std::vector<int> start;
    thread_local std::vector<int> listModel;
    thread_local std::vector<double> listValue, term;
    thread_local std::vector<double> f;
    samples.clear();
    auto add = [&](size_t j, int jo) {
        const DeconvModel &m = *models[j];
        for (size_t t = 0; t < m.point.size(); t++)
            samples.push_back({m.point[t], jo, static_cast<int>(t)});
    };
    add(which, 0);
    for (size_t j = 0, jo = 1; j < s; j++)
        if (j != which)
            add(j, static_cast<int>(jo++));
    // Points are fit-point numbers below pointNoise.size(), as a rule: a counting sort then,
    // unless the samples are few against the points (both orders are the same).
    const size_t nPts = pointNoise.size();
    if (samples.size() * 32 >= nPts &&
        std::all_of(samples.begin(), samples.end(), [&](const Sample &x) {
            return x.point >= 0 && static_cast<size_t>(x.point) < nPts;
        })) {
        start.assign(nPts + 1, 0);
        for (const Sample &x : samples)
            start[x.point + 1]++;
        for (size_t i = 0; i < nPts; i++)
            start[i + 1] += start[i];
        sorted.resize(samples.size());
        for (const Sample &x : samples)
            sorted[start[x.point]++] = x;
        samples.swap(sorted);
    } else {
        std::stable_sort(samples.begin(), samples.end(),
                         [](const Sample &x, const Sample &y) { return x.point < y.point; });
    }
    auto modelOf = [&](int jo) -> const DeconvModel & {
        const size_t j =
            jo == 0 ? which : static_cast<size_t>(jo) - (static_cast<size_t>(jo) <= which);
        return *models[j];
    };
    // Fisher matrix with the tested model first; only the lower triangle is used below.
    f.assign(s * s, 0.0);
    for (size_t g = 0; g < samples.size();) {
        size_t e = g;
        while (e < samples.size() && samples[e].point == samples[g].point)
            e++;
        // Point variance: noise² plus the other models' (amplitude x model error)².
        const int i = samples[g].point;
        const double pn =
            i >= 0 && static_cast<size_t>(i) < pointNoise.size() ? pointNoise[i] : 0.0;
        double v = pn * pn;
        for (size_t k = g; k < e; k++)
            if (samples[k].model != 0) {
                const DeconvModel &m = modelOf(samples[k].model);
                const double er = static_cast<double>(m.amplitude) * m.error[samples[k].t];
                v += er * er;
            }
        // The models at this point, in model order: (model, m).
        listModel.clear();
        listValue.clear();
        if (v > 0.0)
            for (size_t k = g; k < e; k++) {
                const float mv = modelOf(samples[k].model).value[samples[k].t];
                if (mv != 0.0f) {
                    listModel.push_back(samples[k].model);
                    listValue.push_back(mv);
                }
            }
        const size_t len = listModel.size();
        term.resize(len);
        size_t end = 0;
        for (size_t ia = 0; ia < len; ia++) {
            const double ma = listValue[ia];
            const int a = listModel[ia];
            while (end < len && listModel[end] <= a)
                end++;
            // The terms of a row first, apart from where they go, so the divisions can run side
            // by side.
            for (size_t ib = 0; ib < end; ib++)
                term[ib] = ma * listValue[ib] / v;
            double *row = f.data() + static_cast<size_t>(a) * s;
            for (size_t ib = 0; ib < end; ib++)
                row[listModel[ib]] += term[ib];
        }
        g = e;
    }
    // (F^-1)_00 = 1 / (F_00 - f' G^-1 f), G the matrix of the others, by a Cholesky
    // factorisation of G; a model that adds nothing independent of the earlier ones drops out.
    const size_t m = s - 1;
    std::vector<double> l(m * m, 0.0), z(m, 0.0);
    for (size_t k = 0; k < m; k++) {
        const double gkk = f[(k + 1) * s + k + 1];
        double dk = gkk;
        for (size_t j = 0; j < k; j++)
            dk -= l[k * m + j] * l[k * m + j];
        if (!(dk > 1.0e-12 * gkk))
            continue; // row k of l stays zero
        const double lkk = std::sqrt(dk);
        l[k * m + k] = lkk;
        for (size_t i = k + 1; i < m; i++) {
            double v = f[(i + 1) * s + k + 1];
            for (size_t j = 0; j < k; j++)
                v -= l[i * m + j] * l[k * m + j];
            l[i * m + k] = v / lkk;
        }
    }
    double schur = f[0];
    for (size_t k = 0; k < m; k++) {
        if (l[k * m + k] == 0.0)
            continue;
        double v = f[(k + 1) * s];
        for (size_t j = 0; j < k; j++)
            v -= l[k * m + j] * z[j];
        z[k] = v / l[k * m + k];
        schur -= z[k] * z[k];
    }
    if (!(schur > 1.0e-12 * f[0]) || !std::isfinite(schur))
        return std::numeric_limits<double>::infinity();
    return 1.0 / std::sqrt(schur);
}

namespace {

// Residual and its standard deviation at a fit point, side by side for the scores, with the
// terms of a score that every model shares there: r², (2 |r| + s) s and |r|.
struct ResidualAt {
    double r = 0.0, s = 0.0;
    double rr = 0.0, er = 0.0, ar = 0.0;
};

ResidualAt residualAt(double r, double s) {
    return {r, s, r * r, (2.0 * std::fabs(r) + s) * s, std::fabs(r)};
}

// The parts of a score that depend on the model alone: sum of m² (from the mass outside the fit
// points on) and of (2 m + sm) sm, summed in point order as in the score.
struct ModelSums {
    double MM = 0.0, EM = 0.0;
};

ModelSums modelSumsOf(const Candidate &c) {
    ModelSums ms{c.outside, 0.0};
    const DeconvModel &md = c.model;
    for (size_t t = 0; t < md.point.size(); t++) {
        const double m = md.value[t];
        if (m == 0.0)
            continue;
        const double sm = md.error[t];
        ms.MM += m * m;
        ms.EM += (2.0 * m + sm) * sm;
    }
    return ms;
}

// The score of a free candidate against the residual r with standard deviation s: the
// correlation of residual and model, reduced by its uncertainty. Below -1 when not scored.
double scoreOf(const Candidate &c, const ModelSums &ms, const std::vector<ResidualAt> &res) {
    double RR = 0, RM = 0, ER = 0, EX = 0;
    const double MM = ms.MM, EM = ms.EM;
    const DeconvModel &md = c.model;
    for (size_t t = 0; t < md.point.size(); t++) {
        const double m = md.value[t];
        if (m == 0.0)
            continue;
        const double sm = md.error[t];
        const ResidualAt &at = res[md.point[t]];
        const double ri = at.r, si = at.s;
        RR += at.rr;
        RM += ri * m;
        ER += at.er;
        EX += m * si + at.ar * sm + si * sm;
    }
    if (RM < 0.0)
        return -2.0;
    const double norm = std::sqrt(RR * MM);
    // Nothing left to explain, or no model: no correlation to measure.
    if (!(norm > 0.0) || !std::isfinite(norm))
        return -2.0;
    const double sEM = std::sqrt(EM), sER = std::sqrt(ER), sEX = std::sqrt(EX);
    const double X = std::sqrt(RR * sEM + MM * sER + sER * sEM);
    const double t = X / (2.0 * std::sqrt(norm)) / (norm * norm);
    const double V = t * (RM + sEX) + sEX / norm;
    return RM / norm - std::sqrt(V);
}

// An upper bound of scoreOf from the candidate's core alone. With a and c the sums of r m and r²
// over the core, b the squared model mass beyond it and x the r² there, Cauchy-Schwarz gives
// r m <= a + sqrt(b x) over the model's points, and (a + sqrt(b x)) / sqrt(c + x) <=
// sqrt(a² / c + b) for every x. The model's squared mass as a score counts it is total, up to
// rounding, which the margins cover. Not a number when the data are not.
double scoreBound(const Candidate &c, const std::vector<CorePoint> &core,
                  const std::vector<ResidualAt> &res) {
    double a = 0.0, cc = 0.0;
    for (size_t t = c.coreBegin; t < c.coreEnd; t++) {
        const ResidualAt &at = res[core[t].point];
        a += at.r * core[t].value;
        cc += at.rr;
    }
    a = std::max(a, 0.0);
    const double inner = cc > 0.0 ? a * a / cc : 0.0;
    const double b = c.coreRest + 1.0e-6 * c.total;
    return std::sqrt((inner + b) / (c.total * (1.0 - 1.0e-9))) * (1.0 + 1.0e-9) + 1.0e-9;
}

// Scratch of one region's basins: a dense array per fit point for overlaps and a row map for
// the amplitude fits, both back at their idle value between uses.
struct Scratch {
    std::vector<float> dense;
    std::vector<int> rowOf;
    std::vector<float> data;   // of a refit, set anew by each
    std::vector<double> extra; // of a refit, set anew by each
    // The existing and accepted candidates of the basin, in index order.
    std::vector<int> held;
    void size(size_t nPts) {
        dense.assign(nPts, 0.0f);
        rowOf.assign(nPts, -1);
    }
    void hold(int k) { held.insert(std::lower_bound(held.begin(), held.end(), k), k); }
    void release(int k) {
        const auto at = std::lower_bound(held.begin(), held.end(), k);
        if (at != held.end() && *at == k)
            held.erase(at);
    }
};

// The existing and accepted candidates that overlap candidate a, in index order. Only those
// ever share a fit with it, so a pair is tested when both may, and once.
const std::vector<int> &overlapsOf(std::vector<Candidate> &cands, int a, int n, Scratch &sc) {
    Candidate &ca = cands[a];
    ca.overlaps.clear();
    bool dense = false;
    for (int b : sc.held) {
        if (b == a)
            continue;
        auto known = std::find_if(ca.tested.begin(), ca.tested.end(),
                                  [b](const std::pair<int, bool> &t) { return t.first == b; });
        if (known == ca.tested.end()) {
            if (!dense) {
                for (size_t t = 0; t < ca.model.point.size(); t++)
                    sc.dense[ca.model.point[t]] = ca.model.value[t];
                dense = true;
            }
            ca.tested.emplace_back(b, overlapWith(cands, a, b, n, sc.dense));
            known = ca.tested.end() - 1;
        }
        if (known->second)
            ca.overlaps.push_back(b);
    }
    if (dense)
        for (int i : ca.model.point)
            sc.dense[i] = 0.0f;
    return ca.overlaps;
}

// Refits the candidates in or overlapping the group together, holding the other existing and
// accepted candidates at their amplitudes.
void refit(std::vector<Candidate> &cands, const std::vector<int> &group, const FitPoints &fp, int n,
           Scratch &sc) {
    std::vector<int> fit;
    for (int g : group) {
        if (fitsOrHeld(cands[g]))
            fit.push_back(g);
        for (int b : overlapsOf(cands, g, n, sc))
            fit.push_back(b);
    }
    std::sort(fit.begin(), fit.end());
    std::vector<int> fitted;
    std::vector<float> &data = sc.data;
    std::vector<double> &extra = sc.extra;
    data.assign(fp.value.begin(), fp.value.end());
    extra.assign(fp.value.size(), 0.0);
    for (int k : sc.held) {
        const Candidate &c = cands[k];
        if (std::binary_search(fit.begin(), fit.end(), k)) {
            fitted.push_back(k);
            continue;
        }
        const DeconvModel &m = c.model;
        for (size_t t = 0; t < m.point.size(); t++) {
            data[m.point[t]] -= m.amplitude * m.value[t];
            const double e = static_cast<double>(m.amplitude) * m.error[t];
            extra[m.point[t]] += e * e;
        }
    }
    fitAmplitudes(cands, fitted, data, fp, &extra, sc.rowOf);
}

// Amplitude over its standard error for an accepted candidate.
double significance(std::vector<Candidate> &cands, int k, const FitPoints &fp, int n, Scratch &sc) {
    Candidate &c = cands[k];
    std::vector<std::pair<int, float>> from;
    for (int b : overlapsOf(cands, k, n, sc))
        from.emplace_back(b, cands[b].model.amplitude);
    static_assert(sizeof from[0] == sizeof(int) + sizeof(float), "compared bytewise");
    const bool same = c.seKnown && from.size() == c.seFrom.size() &&
                      (from.empty() || std::memcmp(from.data(), c.seFrom.data(),
                                                   from.size() * sizeof from[0]) == 0);
    if (!same) {
        std::vector<const DeconvModel *> models{&c.model};
        for (const auto &[b, amp] : from)
            models.push_back(&cands[b].model);
        c.se = DeconvAmplitudeError(models, 0, fp.noise);
        c.seFrom = std::move(from);
        c.seKnown = true;
    }
    return c.se > 0.0 ? c.model.amplitude / c.se : std::numeric_limits<double>::infinity();
}

// Whether candidate k is one of the models of the basin below.
bool inResidualBasin(const std::vector<Candidate> &cands, size_t k, int onlyAccepted) {
    const Candidate &c = cands[k];
    if (onlyAccepted >= 0 && c.status == Accepted && static_cast<int>(k) != onlyAccepted)
        return false;
    return fitsOrHeld(c) && c.model.amplitude > 0.0f;
}

// The number of candidate k among the models of that basin.
size_t residualModelNumber(const std::vector<Candidate> &cands, size_t k, int onlyAccepted) {
    size_t at = 0;
    for (size_t j = 0; j < k; j++)
        at += inResidualBasin(cands, j, onlyAccepted);
    return at;
}

// A basin of these fit points and held peaks, without models yet.
DeconvBasin basinOf(AppRegion *region, const FitPoints &fp, float minAmp) {
    DeconvBasin db;
    db.region = region;
    db.index = fp.index;
    db.value = fp.value;
    db.noise = fp.noise;
    db.held = fp.held;
    db.heldShapes = fp.heldShapes;
    db.minAmp = minAmp;
    return db;
}

// The basin after the selection, for the search of hidden peaks in what is left.
// With onlyAccepted >= 0, that one is the only accepted candidate in it.
DeconvBasin residualBasin(AppRegion *region, const std::vector<Candidate> &cands,
                          const FitPoints &fp, float minAmp, int onlyAccepted = -1) {
    DeconvBasin db = basinOf(region, fp, minAmp);
    for (size_t k = 0; k < cands.size(); k++) {
        if (!inResidualBasin(cands, k, onlyAccepted))
            continue;
        const Candidate &c = cands[k];
        db.models.push_back(c.model);
        std::array<const AppShape *, APP_MAX_DIM> shapes{};
        for (int d = 0; d < region->dim; d++)
            shapes[d] = c.shapes[d];
        db.shapes.push_back(shapes);
    }
    return db;
}

// Whether the line of candidate k lies on the spot of a stronger existing or accepted one: within
// MisplacedWidths of the larger of the two widths in every dimension.
bool onStrongerSpot(const std::vector<Candidate> &cands, int k, const DeconvLine &line, int n) {
    const Candidate &c = cands[k];
    for (int j = 0; j < static_cast<int>(cands.size()); j++) {
        const Candidate &o = cands[j];
        if (j == k || !fitsOrHeld(o) || !(o.model.amplitude >= c.model.amplitude))
            continue;
        const AppShape *shapes[APP_MAX_DIM] = {};
        for (int d = 0; d < n; d++)
            shapes[d] = o.shapes[d];
        const DeconvLine other = DeconvLineOf(shapes, n, o.model.amplitude);
        bool same = true;
        for (int d = 0; d < n && same; d++)
            same = std::fabs(other.position[d] - line.position[d]) <=
                   MisplacedWidths * std::max(other.width[d], line.width[d]);
        if (same)
            return true;
    }
    return false;
}

// An accepted candidate that its neighbours' lines explain as well, once they may adjust, is
// the error of their lines and not a peak: strong peaks leave such structure in their tails.
void lineVeto(AppRegion *region, std::vector<Candidate> &cands, const FitPoints &fp, float minAmp,
              Scratch &sc) {
    const int n = region->dim;
    // The basin changes only when a candidate is dropped; it is built again then, not for each.
    std::optional<DeconvBasin> basin;
    for (int k = 0; k < static_cast<int>(cands.size()); k++) {
        Candidate &c = cands[k];
        if (c.status != Accepted || !(c.model.amplitude > 0.0f))
            continue;
        if (!basin)
            basin = residualBasin(region, cands, fp, minAmp);
        const DeconvBasin &db = *basin;
        const size_t tested = residualModelNumber(cands, k, -1);
        const AppShape *shapes[APP_MAX_DIM] = {};
        for (int d = 0; d < n; d++)
            shapes[d] = c.shapes[d];
        const DeconvLine line = DeconvLineOf(shapes, n, c.model.amplitude);
        DeconvLine fitted = line;
        // A line on the spot of a stronger one is the misfit of that one's shape, not a peak.
        bool placed = !onStrongerSpot(cands, k, line, n) &&
                      DeconvLineRatio(db, tested, line, &fitted) >= DeconvMinSignificance;
        // The other accepted candidates are on trial too: two on either flank of a strong line,
        // each held while the other is tested, keep each other. So a candidate must also stand
        // where they are left out.
        if (placed) {
            bool others = false;
            for (int j = 0; j < static_cast<int>(cands.size()) && !others; j++)
                others = j != k && cands[j].status == Accepted && cands[j].model.amplitude > 0.0f;
            if (others) {
                const DeconvBasin alone = residualBasin(region, cands, fp, minAmp, k);
                placed = DeconvLineRatio(alone, residualModelNumber(cands, k, k), line) >=
                         DeconvMinSignificance;
            }
        }
        // Shapes of other peaks only approximate a peak that has none of its own; where the data
        // put its centre elsewhere, the search of the residual fits it in its place.
        for (int d = 0; d < n && placed; d++)
            placed =
                std::fabs(fitted.position[d] - line.position[d]) <= MisplacedWidths * line.width[d];
        if (placed)
            continue;
        c.status = Dropped;
        sc.release(k);
        c.model.amplitude = 0.0f;
        refit(cands, {k}, fp, n, sc);
        basin.reset();
    }
}

// Selection and fitting for one basin; returns the new peaks.
std::vector<AppPeak *> deconvolSubreg(AppRegion *region, std::vector<Candidate> &cands,
                                      const FitPoints &fp, float minAmp, float minMatch,
                                      Scratch &sc, const std::vector<CorePoint> &core,
                                      const std::function<void(Candidate &)> &build) {
    const int n = region->dim;
    const size_t nPts = fp.index.size();
    const int nc = static_cast<int>(cands.size());
    for (Candidate &c : cands)
        c.model.amplitude = 0.0f;

    std::vector<int> existing;
    sc.held.clear();
    for (int k = 0; k < nc; k++) {
        if (cands[k].status == Existing)
            existing.push_back(k);
        if (fitsOrHeld(cands[k]))
            sc.held.push_back(k);
    }
    if (!existing.empty()) {
        double sumA0 = 0.0, sumV = 0.0;
        for (size_t i = 0; i < nPts; i++)
            sumV += fp.value[i];
        std::vector<double> a0(existing.size());
        for (size_t j = 0; j < existing.size(); j++) {
            const Candidate &c = cands[existing[j]];
            double best = FLT_MAX;
            for (size_t t = 0; t < c.model.point.size(); t++) {
                const int i = c.model.point[t];
                if (fp.value[i] >= 0.0f && c.model.value[t] > 0.0f)
                    best = std::min(best, (static_cast<double>(fp.value[i]) + fp.noise[i]) /
                                              c.model.value[t]);
            }
            a0[j] = best;
            sumA0 += best * c.modelSum;
        }
        const double scale = sumA0 > 0.0 ? sumV / sumA0 : 1.0;
        for (size_t j = 0; j < existing.size(); j++)
            cands[existing[j]].model.amplitude = static_cast<float>(std::clamp(
                a0[j] * scale, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        fitAmplitudes(cands, existing, fp.value, fp, nullptr, sc.rowOf);
    }

    for (int k : existing)
        cands[k].determined = significance(cands, k, fp, n, sc) >= DeconvMinSignificance;
    int free = 0;
    for (const Candidate &c : cands)
        free += c.status == Free;
    std::vector<double> r(nPts), var(nPts);
    // A score depends only on the residual and its deviation at the candidate's points, so a
    // free candidate is scored again only when one of them changed.
    std::vector<char> changed(nPts);
    std::vector<ResidualAt> res(nPts);
    std::vector<ModelSums> sums(nc);
    for (int k = 0; k < nc; k++)
        if (cands[k].status == Free && cands[k].built)
            sums[k] = modelSumsOf(cands[k]);
    // score[k] is the candidate's score when exact[k], else an upper bound of it.
    std::vector<double> score(nc);
    std::vector<char> exact(nc, 0);
    std::vector<std::pair<double, int>> order;
    auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // A basin is given at most as many peaks as merged basins may hold candidates: past that
    // the selection only fits noise (a basin on a noisy plane accepted hundreds), and the
    // significance test below, whose every step weighs each accepted candidate against all
    // that overlap it, would take hours on them.
    free = std::min(free, MaxBasinCandidates);
    for (int round = 0; round < free; round++) {
        for (size_t i = 0; i < nPts; i++) {
            r[i] = fp.value[i];
            var[i] = static_cast<double>(fp.noise[i]) * fp.noise[i];
        }
        for (const Candidate &c : cands)
            if (fitsOrHeld(c)) {
                const DeconvModel &m = c.model;
                for (size_t t = 0; t < m.point.size(); t++) {
                    r[m.point[t]] -= static_cast<double>(m.amplitude) * m.value[t];
                    const double e = static_cast<double>(m.amplitude) * m.error[t];
                    var[m.point[t]] += e * e;
                }
            }
        for (size_t i = 0; i < nPts; i++) {
            const ResidualAt now = residualAt(r[i], std::sqrt(var[i]));
            changed[i] = !sameBits(now.r, res[i].r) || !sameBits(now.s, res[i].s);
            res[i] = now;
        }
        // Candidates in the order of their bounds (or scores, where known): once a bound falls
        // below the best score found (or below minMatch) no later candidate can win, nor tie
        // with the winner.
        order.clear();
        for (int k = 0; k < nc; k++) {
            if (cands[k].status != Free)
                continue;
            const Candidate &c = cands[k];
            const bool stale =
                round == 0 ||
                (exact[k] ? std::any_of(c.model.point.begin(), c.model.point.end(),
                                        [&](int i) { return changed[i] != 0; })
                          : std::any_of(core.begin() + static_cast<long>(c.coreBegin),
                                        core.begin() + static_cast<long>(c.coreEnd),
                                        [&](const CorePoint &q) { return changed[q.point] != 0; }));
            if (stale) {
                score[k] = scoreBound(c, core, res);
                exact[k] = 0;
            }
            order.emplace_back(
                std::isnan(score[k]) ? std::numeric_limits<double>::infinity() : score[k], k);
        }
        // Before the limit is reached, the candidates scored earlier and at most MaxScored others
        // are gone through; past it, only the scores already known can still win, in any order.
        size_t known = 0;
        for (const auto &o : order)
            known += exact[o.second] != 0;
        const size_t sorted = std::min(order.size(), known + MaxScored);
        std::partial_sort(order.begin(), order.begin() + static_cast<long>(sorted), order.end(),
                          [](const auto &a, const auto &b) {
                              return a.first > b.first ||
                                     (a.first == b.first && a.second < b.second);
                          });
        double bestScore = -1.0;
        int best = -1;
        int scored = 0;
        for (size_t j = 0; j < order.size(); j++) {
            const auto [bound, k] = order[j];
            if (j < sorted && bound < std::max(bestScore, static_cast<double>(minMatch)))
                break;
            if (!exact[k] && scored == MaxScored)
                continue;
            if (!exact[k]) {
                scored++;
                if (!cands[k].built) {
                    build(cands[k]);
                    sums[k] = modelSumsOf(cands[k]);
                }
                score[k] = scoreOf(cands[k], sums[k], res);
                exact[k] = 1;
            }
            // On equal scores the lower number wins.
            if (score[k] > bestScore || (score[k] == bestScore && best >= 0 && k < best)) {
                bestScore = score[k];
                best = k;
            }
        }
        if (best < 0 || bestScore < minMatch)
            break;
        Candidate &acc = cands[best];
        acc.status = Accepted;
        sc.hold(best);
        acc.quality =
            minMatch < 1.0f ? static_cast<float>((bestScore - minMatch) / (1.0 - minMatch)) : 1.0f;
        refit(cands, {best}, fp, n, sc);
    }

    // The significance test drops the least determined accepted candidate at a time and refits
    // its neighbours, until every accepted one stands clear of its standard error.
    for (;;) {
        int worst = -1;
        double worstRatio = DeconvMinSignificance;
        for (int k = 0; k < nc; k++) {
            if (cands[k].status != Accepted)
                continue;
            double ratio = significance(cands, k, fp, n, sc);
            // A candidate that leaves an existing peak undetermined takes over that peak, which
            // stays in the list all the same: the two would be one peak picked twice.
            for (int b : overlapsOf(cands, k, n, sc))
                if (cands[b].status == Existing && cands[b].determined)
                    ratio = std::min(ratio, significance(cands, b, fp, n, sc));
            if (!(ratio >= worstRatio)) {
                worstRatio = ratio;
                worst = k;
            }
        }
        if (worst < 0)
            break;
        cands[worst].status = Dropped;
        sc.release(worst);
        cands[worst].model.amplitude = 0.0f;
        refit(cands, {worst}, fp, n, sc);
    }

    lineVeto(region, cands, fp, minAmp, sc);
    std::vector<AppPeak *> made;
    for (Candidate &c : cands) {
        const float amp = c.model.amplitude;
        if (c.status != Accepted || !(amp > minAmp * c.noise) || !(amp > 0.0f))
            continue;
        AppPeak peak;
        peak.dim = n;
        for (int d = 0; d < n; d++) {
            peak.position[d] = c.shapes[d]->position;
            peak.shapes[d] = c.shapes[d];
        }
        peak.amplitude = amp;
        peak.completionLevel = 0.5f * c.noise / amp;
        peak.quality = c.quality;
        made.push_back(AppAddPeak(region->spec, peak));
    }
    return made;
}

// A peak of the spectrum that a basin does not fit: its model over the region box per dimension,
// measured samples where it has them and its line model beyond, within the reach where it
// matters next to the smallest point noise.
struct Held {
    AppPeak *peak = nullptr;
    int first[APP_MAX_DIM] = {}, last[APP_MAX_DIM] = {}; // relative to the box
    std::vector<float> value[APP_MAX_DIM], error[APP_MAX_DIM], tail[APP_MAX_DIM];
};

// The spread between a pure Lorentzian and a pure Gaussian of the shape's width at sample k,
// on the scale of its line model: how uncertain a value is that comes from the model alone.
double lineSpread(const AppShape *s, int k) {
    const double w = s->width == 0.0f ? 0.0001 : s->width;
    const double a = 2.0 * (s->start + k - s->position) / w;
    const double l = 1.0 / (1.0 + a * a), g = std::exp(-0.69314718055994531 * a * a);
    return std::fabs(s->amplitude * (l - g));
}

// Value of the spectrum at a point (clamped into it), with the sign in force.
float spectrumValue(const AppSpec *spec, const float pos[]) {
    AppBox b;
    for (int d = 0; d < spec->dim; d++) {
        const double r = std::floor(static_cast<double>(pos[d]) + 0.5);
        const int c = static_cast<int>(
            std::clamp(std::isfinite(r) ? r : 0.0, 0.0, static_cast<double>(spec->sizes[d] - 1)));
        b.first[d] = b.last[d] = c;
    }
    union {
        float f;
        int32_t i;
    } v{};
    if (AppReadSpectrum(spec, b, &v) != 0)
        return 0.0f;
    return spec->valueType == 1 ? v.f : static_cast<float>(v.i);
}

// False only when makeHeld would find no point of the box that the peak reaches, cheaply: its
// samples inside the box are looked at, and beyond them the line model is bounded by
// |amplitude| (|Lorentz part| L + |Gauss part| G), which falls with the distance from the
// centre, at the point of each stretch nearest to it.
bool heldMayReach(const AppRegion *region, const AppPeak *peak, double noiseMin) {
    const int n = region->dim;
    if (peak->dim != n || !(peak->amplitude > 0.0f) || !std::isfinite(peak->amplitude))
        return false;
    const double reach = HeldReach * noiseMin / peak->amplitude;
    for (int d = 0; d < n; d++) {
        const AppShape *s = peak->shapes[d];
        if (s == nullptr || s->len <= 0)
            return false;
        const long long b0 = region->box.first[d], b1 = region->box.last[d];
        const long long s0 = s->start, s1 = s0 + s->len - 1;
        bool reaches = false;
        for (long long x = std::max(b0, s0); x <= std::min(b1, s1) && !reaches; x++)
            reaches = s->values[static_cast<size_t>(x - s0)] >= reach;
        if (reaches)
            continue;
        const double w = s->width == 0.0f ? 0.0001 : s->width;
        // First without exp: both parts are at most 1 / (1 + ln2 a²) at the box's point
        // nearest to the centre.
        {
            const double c = std::clamp(static_cast<double>(s->position), static_cast<double>(b0),
                                        static_cast<double>(b1));
            const double a = 2.0 * (c - s->position) / w;
            const double loose = std::fabs(s->amplitude) *
                                 (std::fabs(s->lorentzFrac) + std::fabs(s->gaussFrac)) /
                                 (1.0 + 0.69314718055994531 * a * a);
            if (loose * (1.0 + 1.0e-6) < reach)
                return false;
        }
        auto modelBound = [&](long long lo, long long hi) {
            if (lo > hi)
                return 0.0;
            const double c = std::clamp(static_cast<double>(s->position), static_cast<double>(lo),
                                        static_cast<double>(hi));
            const double a = 2.0 * (c - s->position) / w;
            const double x = -0.69314718055994531 * a * a;
            const double gau = x < -1024.0 ? 0.0 : std::exp(x);
            return std::fabs(s->amplitude) *
                   (std::fabs(s->lorentzFrac) / (1.0 + a * a) + std::fabs(s->gaussFrac) * gau);
        };
        const double model =
            std::max(modelBound(b0, std::min(b1, s0 - 1)), modelBound(std::max(b0, s1 + 1), b1));
        // A float rounding of the model may lie a little above the bound; not a number keeps it.
        if (model * (1.0 + 1.0e-6) < reach)
            return false;
    }
    return true;
}

bool makeHeld(const AppRegion *region, const Grid &g, AppPeak *peak, double noiseMin, Held &h) {
    const int n = g.n;
    if (peak->dim != n || !(peak->amplitude > 0.0f) || !std::isfinite(peak->amplitude))
        return false;
    const double reach = HeldReach * noiseMin / peak->amplitude;
    h.peak = peak;
    for (int d = 0; d < n; d++) {
        const AppShape *s = peak->shapes[d];
        if (s == nullptr || s->len <= 0)
            return false;
        // The samples of the shape as measured (it is never completed here). Errors and the
        // spread of the line model are needed only where the model reaches.
        thread_local std::vector<float> v;
        v.resize(static_cast<size_t>(g.len[d]));
        int lo = -1, hi = -1;
        for (int x = 0; x < g.len[d]; x++) {
            const int k = region->box.first[d] + x - s->start;
            v[x] = k >= 0 && k < s->len ? s->values[k] : std::max(evalLorGau(s, k), 0.0f);
            if (v[x] >= reach) {
                if (lo < 0)
                    lo = x;
                hi = x;
            }
        }
        if (lo < 0)
            return false;
        h.first[d] = lo;
        h.last[d] = hi;
        h.value[d].assign(v.begin() + lo, v.begin() + hi + 1);
        h.error[d].resize(static_cast<size_t>(hi - lo + 1));
        h.tail[d].assign(static_cast<size_t>(hi - lo + 1), 0.0f);
        for (int x = lo; x <= hi; x++) {
            const int k = region->box.first[d] + x - s->start;
            if (k >= 0 && k < s->len) {
                h.error[d][x - lo] = s->errors[k];
            } else {
                h.error[d][x - lo] = k < 0 ? s->errors.front() : s->errors.back();
                h.tail[d][x - lo] = static_cast<float>(lineSpread(s, k));
            }
        }
    }
    return true;
}

// Takes the held peak's model off the fit points it reaches and adds its model variance to
// their noise. fitOf maps box indices to fit points (-1 for others).
void subtractHeld(const Held &h, const Grid &g, const std::vector<int> &fitOf, const int bFirst[],
                  const int bLast[], FitPoints &fp) {
    const int n = g.n;
    int first[APP_MAX_DIM], last[APP_MAX_DIM], p[APP_MAX_DIM];
    for (int d = 0; d < n; d++) {
        first[d] = std::max(h.first[d], bFirst[d]);
        last[d] = std::min(h.last[d], bLast[d]);
    }
    if (!getFirstCoord(n, first, last, p))
        return;
    const double amp = h.peak->amplitude;
    DeconvModel taken;
    do {
        const int i = fitOf[indexOf(g, p)];
        if (i < 0)
            continue;
        double prod = 1.0, rel = 0.0, tail = 0.0;
        for (int d = 0; d < n; d++) {
            const float v = h.value[d][p[d] - h.first[d]];
            prod *= v;
            if (v > 0.0f) {
                const double q = h.error[d][p[d] - h.first[d]] / v;
                const double u = h.tail[d][p[d] - h.first[d]] / v;
                rel += q * q;
                tail += u * u;
            }
        }
        const double model = amp * prod;
        if (!(model >= HeldReach * fp.noise[i]))
            continue;
        const double measured = std::min(std::sqrt(rel), 0.9);
        const double err = std::sqrt(measured * measured + tail) * model;
        fp.value[i] = static_cast<float>(fp.value[i] - model);
        fp.noise[i] = static_cast<float>(
            std::sqrt(static_cast<double>(fp.noise[i]) * fp.noise[i] + err * err));
        taken.point.push_back(i);
        taken.value.push_back(static_cast<float>(prod));
        taken.error.push_back(static_cast<float>(err / amp));
    } while (getNextCoord(n, first, last, p));
    if (taken.point.empty())
        return;
    taken.amplitude = static_cast<float>(amp);
    fp.held.push_back(std::move(taken));
    std::array<const AppShape *, APP_MAX_DIM> shapes{};
    for (int d = 0; d < n; d++)
        shapes[d] = h.peak->shapes[d];
    fp.heldShapes.push_back(shapes);
}

struct PeakMatch {
    const ShapeLists *sl;
    const Grid *g;
    const AppRegion *region;
    const std::vector<int> *fitOf;
    std::unordered_map<int64_t, int> active; // candidate number -> slot
    std::vector<Candidate> *cands;
    std::unordered_set<const AppPeak *> matched;
};

int64_t candidateNumber(const ShapeLists &sl, const int idx[]) {
    int64_t num = 0, mul = 1;
    for (int d = 0; d < sl.n; d++) {
        num += idx[d] * mul;
        mul *= static_cast<int64_t>(sl.list[d].size());
    }
    return num;
}

// Marks the active candidate that an existing peak of the spectrum at a fit point is made of.
void getPeak(AppPeak *peak, void *data) {
    auto &pm = *static_cast<PeakMatch *>(data);
    const ShapeLists &sl = *pm.sl;
    if (peak->dim != sl.n)
        return;
    int p[APP_MAX_DIM];
    for (int d = 0; d < sl.n; d++) {
        const double r = std::floor(static_cast<double>(peak->position[d]) + 0.5);
        if (!(r > INT32_MIN && r < INT32_MAX))
            return;
        p[d] = static_cast<int>(r) - pm.region->box.first[d];
    }
    if (!inBox(*pm.g, p) || (*pm.fitOf)[indexOf(*pm.g, p)] < 0)
        return;
    int idx[APP_MAX_DIM];
    for (int d = 0; d < sl.n; d++) {
        AppShape *s = peak->shapes[d];
        if (s == nullptr || !AppShapeHasRef(s, &peak->shapes[d]))
            return;
        const auto &list = sl.list[d];
        auto it = std::find(list.begin(), list.end(), static_cast<AppShapeEntry *>(s));
        if (it == list.end())
            return;
        idx[d] = static_cast<int>(it - list.begin());
    }
    auto slot = pm.active.find(candidateNumber(sl, idx));
    if (slot != pm.active.end()) {
        (*pm.cands)[slot->second].status = Existing;
        pm.matched.insert(peak);
    }
}

// The region's held peaks: every peak of the spectrum with the region's sign whose model
// reaches into the box.
struct HeldCollect {
    const AppRegion *region;
    const Grid *g;
    double noiseMin;
    float regionSign;
    std::vector<Held> *held;
};

void collectHeld(AppPeak *peak, void *data) {
    auto &hc = *static_cast<HeldCollect *>(data);
    Held h;
    if (!heldMayReach(hc.region, peak, hc.noiseMin) ||
        !makeHeld(hc.region, *hc.g, peak, hc.noiseMin, h))
        return;
    const float v = spectrumValue(hc.region->spec, peak->position);
    if ((v >= 0.0f) != (hc.regionSign >= 0.0f))
        return;
    hc.held->push_back(std::move(h));
}

// A peak listed between two maxima of the data: elimination measured both as one symmetric
// peak in their middle, and its shapes took in both, so the residual holds nothing. Where the
// maximum of a basin (before basins merged) has no peak of its own and a peak of a neighbouring
// basin covers it at more than half height, that peak is tried as two lines over both basins,
// one starting at that maximum and one as far to the other side. Returns the peaks added.
int splitTwoMaxima(AppRegion *region, const Grid &g, const std::vector<int> &maximum, int nMaxima,
                   const std::vector<std::pair<int, int>> &adjacent, const float *values,
                   const std::vector<float> &pointNoise, std::vector<Held> &held, float minAmp,
                   double noiseMin, std::vector<int> &fitOf, std::vector<AppPeak *> &boxPeaks) {
    const int n = g.n;
    const size_t nm = static_cast<size_t>(nMaxima);
    auto coordsOf = [&](size_t i, int at[]) {
        for (int d = n - 1; d >= 0; d--) {
            at[d] = static_cast<int>(i / g.stride[d]);
            i %= g.stride[d];
        }
    };
    auto maximumAt = [&](const float pos[]) {
        int q[APP_MAX_DIM];
        for (int d = 0; d < n; d++) {
            const double r = std::floor(static_cast<double>(pos[d]) + 0.5);
            if (!(r > INT32_MIN && r < INT32_MAX))
                return -1;
            q[d] = static_cast<int>(r) - region->box.first[d];
        }
        return inBox(g, q) ? maximum[indexOf(g, q)] : -1;
    };
    // Per maximum: its highest point and the range of its points.
    std::vector<size_t> top(nm, SIZE_MAX);
    std::vector<std::array<int, APP_MAX_DIM>> lo(nm), hi(nm);
    for (size_t i = 0; i < g.count; i++) {
        if (maximum[i] < 0)
            continue;
        const size_t m = static_cast<size_t>(maximum[i]);
        int at[APP_MAX_DIM];
        coordsOf(i, at);
        if (top[m] == SIZE_MAX) {
            top[m] = i;
            for (int d = 0; d < n; d++)
                lo[m][d] = hi[m][d] = at[d];
            continue;
        }
        if (values[i] > values[top[m]])
            top[m] = i;
        for (int d = 0; d < n; d++) {
            lo[m][d] = std::min(lo[m][d], at[d]);
            hi[m][d] = std::max(hi[m][d], at[d]);
        }
    }
    std::vector<char> ownPeak(nm, 0);
    for (const AppPeak *peak : boxPeaks)
        if (const int m = maximumAt(peak->position); m >= 0)
            ownPeak[static_cast<size_t>(m)] = 1;
    std::vector<std::vector<int>> next(nm);
    for (const auto &[a, b] : adjacent) {
        auto &na = next[static_cast<size_t>(a)];
        if (a != b && std::find(na.begin(), na.end(), b) == na.end()) {
            na.push_back(b);
            next[static_cast<size_t>(b)].push_back(a);
        }
    }

    int added = 0;
    // Indexes, not references: held grows as peaks are added.
    for (size_t hk = 0; hk < held.size(); hk++) {
        const int a = maximumAt(held[hk].peak->position);
        if (a < 0)
            continue;
        // The neighbouring maxima without a peak that the peak covers at more than half
        // height, highest first.
        std::vector<std::pair<float, int>> covered;
        for (int b : next[static_cast<size_t>(a)]) {
            const size_t bt = top[static_cast<size_t>(b)];
            if (ownPeak[static_cast<size_t>(b)] || bt == SIZE_MAX || !(values[bt] > 0.0f))
                continue;
            int at[APP_MAX_DIM];
            coordsOf(bt, at);
            const Held &h = held[hk];
            double prod = 1.0;
            for (int d = 0; d < n && prod > 0.0; d++)
                prod *= at[d] >= h.first[d] && at[d] <= h.last[d]
                            ? h.value[d][static_cast<size_t>(at[d] - h.first[d])]
                            : 0.0;
            if (prod > 0.5)
                covered.emplace_back(values[bt], b);
        }
        if (covered.empty())
            continue;
        std::sort(covered.begin(), covered.end(), std::greater<>());
        AppPeak *peak = held[hk].peak;
        auto inFit = [&](int m) {
            return m == a || std::find_if(covered.begin(), covered.end(), [&](const auto &c) {
                                 return c.second == m;
                             }) != covered.end();
        };
        // The fit points of these maxima, with every other peak held.
        int first[APP_MAX_DIM], last[APP_MAX_DIM];
        for (int d = 0; d < n; d++) {
            first[d] = lo[static_cast<size_t>(a)][d];
            last[d] = hi[static_cast<size_t>(a)][d];
            for (const auto &c : covered) {
                first[d] = std::min(first[d], lo[static_cast<size_t>(c.second)][d]);
                last[d] = std::max(last[d], hi[static_cast<size_t>(c.second)][d]);
            }
        }
        FitPoints fp;
        int p[APP_MAX_DIM];
        if (getFirstCoord(n, first, last, p))
            do {
                const size_t i = indexOf(g, p);
                if (maximum[i] < 0 || onBorder(g, p) || !inFit(maximum[i]))
                    continue;
                fitOf[i] = static_cast<int>(fp.index.size());
                fp.index.push_back(i);
                fp.value.push_back(values[i]);
                fp.noise.push_back(pointNoise[i]);
            } while (getNextCoord(n, first, last, p));
        std::vector<AppPeak *> split;
        if (!fp.index.empty()) {
            for (size_t o = 0; o < held.size(); o++)
                if (o != hk)
                    subtractHeld(held[o], g, fitOf, first, last, fp);
            // The peak's own model on these points, taken as a held one is.
            FitPoints own;
            own.index = fp.index;
            own.value = fp.value;
            own.noise = fp.noise;
            subtractHeld(held[hk], g, fitOf, first, last, own);
            for (size_t c = 0; c < covered.size() && split.empty() && !own.held.empty(); c++) {
                DeconvBasin db = basinOf(region, fp, minAmp);
                db.models.push_back(own.held.front());
                db.shapes.push_back(own.heldShapes.front());
                db.peaks.push_back(peak);
                // Narrower lines where they part.
                const DeconvLine merged = DeconvLineOf(peak->shapes, n, peak->amplitude);
                DeconvLine start = merged, other = merged;
                start.amplitude = other.amplitude = 0.6 * merged.amplitude;
                int at[APP_MAX_DIM];
                coordsOf(top[static_cast<size_t>(covered[c].second)], at);
                for (int d = 0; d < n; d++) {
                    start.position[d] = at[d] + region->box.first[d];
                    other.position[d] = 2.0 * merged.position[d] - start.position[d];
                    if (std::fabs(start.position[d] - merged.position[d]) >= 0.5)
                        start.width[d] = other.width[d] = 0.6 * merged.width[d];
                }
                db.starts.assign(1, other);
                split = DeconvSplitPeak(db, 0, start);
            }
        }
        for (size_t i : fp.index)
            fitOf[i] = -1;
        for (AppPeak *made : split) {
            added++;
            boxPeaks.push_back(made);
            for (const auto &c : covered)
                ownPeak[static_cast<size_t>(c.second)] = 1;
            Held h;
            if (makeHeld(region, g, made, noiseMin, h))
                held.push_back(std::move(h));
        }
    }
    return added;
}

} // namespace

int AppDeconvol(AppRegion *region, float minLevel, float minMatch) {
    if (region == nullptr || region->maxima.empty())
        return 0;
    Grid g;
    g.n = region->dim;
    if (g.n < 1 || g.n > APP_MAX_DIM)
        return 0;
    const int n = g.n;
    g.count = 1;
    for (int i = 0; i < n; i++) {
        g.len[i] = region->box.last[i] - region->box.first[i] + 1;
        if (g.len[i] < 1)
            return 0;
        g.stride[i] = g.count;
        g.count *= static_cast<size_t>(g.len[i]);
    }
    if (region->values.size() != g.count || region->members.size() != g.count)
        return 0;
    const float minAmp = minLevel * region->level;

    ShapeLists sl;
    sl.n = n;
    sl.region = region;
    AppShapeApply(region->spec, gatherShapes, &sl);
    for (int d = 0; d < n; d++)
        if (sl.list[d].empty()) {
            freeShapeLists(sl);
            return 0;
        }

    const float *values = ConvGetRegionFloat(region);
    const std::vector<float> pointNoise = RegionGetNoise(region);
    std::vector<int> label(g.count);
    for (size_t i = 0; i < g.count; i++)
        label[i] = region->members[i] ? -2 : -1;

    const int nBasins = static_cast<int>(region->maxima.size());
    std::vector<Basin> basins(nBasins);
    auto queue = QueueOpen<QueueEntry>(compQueueEntry);
    uint64_t order = 0;
    for (int k = 0; k < nBasins; k++) {
        basins[k].parent = k;
        for (int i = 0; i < n; i++) {
            basins[k].first[i] = g.len[i];
            basins[k].last[i] = -1;
        }
        int p[APP_MAX_DIM];
        for (int i = 0; i < n; i++)
            p[i] = region->maxima[k].coord[i] - region->box.first[i];
        if (!inBox(g, p))
            continue;
        const size_t idx = indexOf(g, p);
        QueuePut(queue.get(), QueueEntry{idx, values[idx], k, order++});
        label[idx] = -3;
    }

    std::vector<std::pair<int, int>> adjacent;
    QueueEntry e;
    while (QueueGet(queue.get(), &e) == 0) {
        label[e.index] = e.basin;
        size_t rest = e.index;
        for (int d = n - 1; d >= 0; d--) {
            const int c = static_cast<int>(rest / g.stride[d]);
            rest %= g.stride[d];
            for (int side = -1; side <= 1; side += 2) {
                if (c + side < 0 || c + side >= g.len[d])
                    continue;
                const size_t nb = side < 0 ? e.index - g.stride[d] : e.index + g.stride[d];
                if (label[nb] == -2) {
                    QueuePut(queue.get(), QueueEntry{nb, values[nb], e.basin, order++});
                    label[nb] = -3;
                } else if (label[nb] >= 0 && label[nb] != e.basin) {
                    adjacent.emplace_back(e.basin, label[nb]);
                }
            }
        }
    }
    QueueClose(std::move(queue));

    // Candidate positions: the basin each falls into.
    std::vector<std::pair<int64_t, int>> placed; // (candidate number, basin)
    int idx[APP_MAX_DIM];
    if (getFirstShape(sl, idx)) {
        int64_t number = 0;
        do {
            int p[APP_MAX_DIM];
            for (int d = 0; d < n; d++) {
                const double x =
                    std::floor(sl.list[d][idx[d]]->position + 0.5) - region->box.first[d];
                p[d] = static_cast<int>(std::clamp(x, 0.0, static_cast<double>(g.len[d] - 1)));
            }
            const int l = label[indexOf(g, p)];
            if (l >= 0) {
                basins[l].count++;
                placed.emplace_back(number, l);
            }
            number++;
        } while (getNextShape(sl, idx));
    }

    for (const auto &[a, b] : adjacent) {
        const int ra = rootOf(basins, a), rb = rootOf(basins, b);
        if (ra == rb || basins[ra].count + basins[rb].count > MaxBasinCandidates)
            continue;
        const int lo = std::min(ra, rb), hi = std::max(ra, rb);
        basins[hi].parent = lo;
        basins[lo].count += basins[hi].count;
    }

    // Each point's maximum, before basins merged.
    const std::vector<int> maximum = label;
    int p[APP_MAX_DIM];
    if (getFirstCoord(n, region->range.first, region->range.last, p))
        do {
            if (!inBox(g, p))
                continue;
            int &l = label[indexOf(g, p)];
            if (l < 0)
                continue;
            l = rootOf(basins, l);
            extendRange(n, basins[l].first, basins[l].last, p);
        } while (getNextCoord(n, region->range.first, region->range.last, p));

    std::vector<std::vector<int64_t>> basinCands(nBasins);
    for (const auto &[number, l] : placed)
        basinCands[rootOf(basins, l)].push_back(number);

    // Held peaks, from the smallest noise of the region's members.
    double noiseMin = 0.0;
    for (size_t i = 0; i < g.count; i++)
        if (region->members[i] && pointNoise[i] > 0.0f &&
            (noiseMin == 0.0 || pointNoise[i] < noiseMin))
            noiseMin = pointNoise[i];
    if (!(noiseMin > 0.0))
        noiseMin = region->noiseCeiling > 0.0f ? region->noiseCeiling : 1.0;
    std::vector<Held> held;
    {
        float maxPos[APP_MAX_DIM];
        for (int d = 0; d < n; d++)
            maxPos[d] = static_cast<float>(region->maxima[0].coord[d]);
        HeldCollect hc{region, &g, noiseMin, spectrumValue(region->spec, maxPos), &held};
        AppPeakApply(region->spec, collectHeld, &hc);
    }

    const SupportFloor floor(g, label, values, pointNoise);
    // Only a peak whose rounded position lies in the box can be one of a basin's candidates;
    // the peaks added below join the list as they come.
    std::vector<AppPeak *> boxPeaks;
    {
        struct InBox {
            const AppRegion *region;
            const Grid *g;
            std::vector<AppPeak *> *list;
        } ib{region, &g, &boxPeaks};
        AppPeakApply(
            region->spec,
            [](AppPeak *peak, void *data) {
                const auto &in = *static_cast<const InBox *>(data);
                if (peak->dim != in.g->n)
                    return;
                int p[APP_MAX_DIM];
                for (int d = 0; d < in.g->n; d++) {
                    const double r = std::floor(static_cast<double>(peak->position[d]) + 0.5);
                    if (!(r > INT32_MIN && r < INT32_MAX))
                        return;
                    p[d] = static_cast<int>(r) - in.region->box.first[d];
                }
                if (inBox(*in.g, p))
                    in.list->push_back(peak);
            },
            &ib);
    }
    std::vector<int> fitOf(g.count, -1);
    Scratch sc;
    std::vector<CorePoint> core;
    int made = 0;
    for (int k = 0; k < nBasins; k++) {
        if (basins[k].parent != k || basinCands[k].empty())
            continue;
        float basinMax = 0.0f;
        if (getFirstCoord(n, basins[k].first, basins[k].last, p))
            do {
                const size_t i = indexOf(g, p);
                if (label[i] == k)
                    basinMax = std::max(basinMax, values[i]);
            } while (getNextCoord(n, basins[k].first, basins[k].last, p));
        // Without a positive value the completion level is infinite: nothing can fit here.
        if (!(basinMax > 0.0f))
            continue;
        const float level = 0.2f * region->lowThreshold / basinMax;

        // The fit points are the basin's own points: the neighbours' intensity is explained by
        // their peaks, held below, not by this basin's candidates.
        // Taken in box-index order, the fit points of each row (along dimension 0) of the
        // basin's range are consecutive: rowBegin[r] is the first of row r, fitX its coordinate.
        FitPoints fp;
        size_t rowStride[APP_MAX_DIM] = {}, rows = 1;
        for (int d = 1; d < n; d++) {
            rowStride[d] = rows;
            rows *= static_cast<size_t>(basins[k].last[d] - basins[k].first[d] + 1);
        }
        auto rowOf = [&](const int q[]) {
            size_t r = 0;
            for (int d = 1; d < n; d++)
                r += static_cast<size_t>(q[d] - basins[k].first[d]) * rowStride[d];
            return r;
        };
        std::vector<int> rowBegin(rows + 1, 0), fitX;
        if (getFirstCoord(n, basins[k].first, basins[k].last, p))
            do {
                const size_t i = indexOf(g, p);
                if (label[i] == k && !onBorder(g, p)) {
                    fitOf[i] = static_cast<int>(fp.index.size());
                    fp.index.push_back(i);
                    fp.value.push_back(values[i]);
                    fp.noise.push_back(pointNoise[i]);
                    fitX.push_back(p[0]);
                    rowBegin[rowOf(p) + 1]++;
                }
            } while (getNextCoord(n, basins[k].first, basins[k].last, p));
        for (size_t r = 0; r < rows; r++)
            rowBegin[r + 1] += rowBegin[r];
        const size_t nPts = fp.index.size();

        for (int d = 0; d < n; d++)
            for (AppShapeEntry *s : sl.list[d])
                AppShapeComplete(s, region->box.first[d], region->box.last[d], level);

        // Per completed shape, once for the basin: the sum of its squared samples and each
        // sample's (error / value)², 0 where the value is 0, and its core: the shortest run of
        // samples around the largest that holds all but CoreShare of the squared sum, with the
        // squared sum of the run.
        struct ShapeSums {
            bool known = false;
            double sq = 0.0, coreSq = 0.0;
            // Within the basin's range: the squared sum, and that of the core.
            double rangeSq = 0.0, coreRangeSq = 0.0;
            int coreLo = 0, coreHi = -1;
            std::vector<double> rel;
        };
        std::vector<ShapeSums> shapeSums[APP_MAX_DIM];
        for (int d = 0; d < n; d++)
            shapeSums[d].assign(sl.list[d].size(), {});
        auto sumsOf = [&](int d, size_t at) -> const ShapeSums & {
            ShapeSums &ss = shapeSums[d][at];
            if (ss.known)
                return ss;
            ss.known = true;
            const AppShape *sh = sl.list[d][at];
            const std::vector<float> &v = sh->values;
            for (float x : v)
                ss.sq += static_cast<double>(x) * x;
            ss.rel.assign(v.size(), 0.0);
            for (size_t j = 0; j < v.size(); j++)
                if (v[j] != 0.0f) {
                    const double t = sh->errors[j] / v[j];
                    ss.rel[j] = t * t;
                }
            if (v.empty())
                return ss;
            int lo = static_cast<int>(
                std::max_element(v.begin(), v.end(),
                                 [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                v.begin());
            int hi = lo;
            double in = static_cast<double>(v[lo]) * v[lo];
            const int len = static_cast<int>(v.size());
            while (in < (1.0 - CoreShare) * ss.sq && (lo > 0 || hi < len - 1)) {
                const double left = lo > 0 ? static_cast<double>(v[lo - 1]) * v[lo - 1] : -1.0;
                const double right =
                    hi < len - 1 ? static_cast<double>(v[hi + 1]) * v[hi + 1] : -1.0;
                if (left >= right)
                    in += left, lo--;
                else
                    in += right, hi++;
            }
            ss.coreLo = lo;
            ss.coreHi = hi;
            ss.coreSq = in;
            const int off = sh->start - region->box.first[d];
            for (int j = std::max(0, basins[k].first[d] - off);
                 j <= std::min(len - 1, basins[k].last[d] - off); j++) {
                const double sq = static_cast<double>(v[j]) * v[j];
                ss.rangeSq += sq;
                if (j >= lo && j <= hi)
                    ss.coreRangeSq += sq;
            }
            return ss;
        };

        // The model of a candidate on the basin's fit points; the rest of its mass is outside.
        auto buildModel = [&](Candidate &c) {
            c.built = true;
            int off[APP_MAX_DIM], first[APP_MAX_DIM], last[APP_MAX_DIM];
            for (int d = 0; d < n; d++) {
                off[d] = c.shapes[d]->start - region->box.first[d];
                first[d] = std::max(off[d], basins[k].first[d]);
                last[d] = std::min(off[d] + c.shapes[d]->len - 1, basins[k].last[d]);
            }
            double inside = 0.0;
            DeconvModel &md = c.model;
            forModelRows(
                g, c, off, first, last, level,
                [&](int d, const int q[], float) {
                    if (d != 1)
                        return false;
                    const size_t r = rowOf(q);
                    return rowBegin[r] == rowBegin[r + 1];
                },
                [&](const int q[], size_t) {
                    const size_t r = rowOf(q);
                    const int *begin = fitX.data() + rowBegin[r],
                              *end = fitX.data() + rowBegin[r + 1];
                    // The samples of the other dimensions are the same along the row.
                    float outer[APP_MAX_DIM];
                    double outerRel[APP_MAX_DIM];
                    for (int d = 1; d < n; d++) {
                        outer[d] = c.shapes[d]->values[q[d] - off[d]];
                        outerRel[d] = c.rel[d][q[d] - off[d]];
                    }
                    const float *v0 = c.shapes[0]->values.data();
                    for (const int *at = std::lower_bound(begin, end, first[0]);
                         at < end && *at <= last[0]; at++) {
                        // Product and relative error² of the samples, dimension 0 first.
                        const int x0 = *at - off[0];
                        float prod = 1.0f;
                        prod *= v0[x0];
                        for (int d = 1; d < n; d++)
                            prod *= outer[d];
                        if (prod < level || !(prod != 0.0f))
                            continue;
                        double rel = 0.0;
                        rel += c.rel[0][x0];
                        for (int d = 1; d < n; d++)
                            rel += outerRel[d];
                        md.point.push_back(static_cast<int>(at - fitX.data()));
                        md.value.push_back(prod);
                        md.error.push_back(
                            static_cast<float>(std::min(std::sqrt(rel), 0.9) * prod));
                        c.modelSum += prod;
                        inside += static_cast<double>(prod) * prod;
                    }
                    return true;
                });
            md.point.shrink_to_fit();
            md.value.shrink_to_fit();
            md.error.shrink_to_fit();
            c.noNegative =
                std::none_of(md.value.begin(), md.value.end(), [](float v) { return v < 0.0f; });
            c.outside = std::max(c.total - inside, 0.0);
        };

        std::vector<Candidate> cands;
        // The cores of the candidates; the list grows ahead of its used part and keeps its room
        // from basin to basin.
        core.clear();
        size_t coreUsed = 0;
        for (int64_t number : basinCands[k]) {
            Candidate c;
            c.number = number;
            int64_t rest = number;
            float pos[APP_MAX_DIM];
            double total = 1.0, coreSq = 1.0, inRange = 1.0;
            int off[APP_MAX_DIM], first[APP_MAX_DIM], last[APP_MAX_DIM];
            for (int d = 0; d < n; d++) {
                const int64_t size = static_cast<int64_t>(sl.list[d].size());
                const size_t at = static_cast<size_t>(rest % size);
                c.shapes[d] = sl.list[d][at];
                rest /= size;
                pos[d] = c.shapes[d]->position;
                const ShapeSums &ss = sumsOf(d, at);
                c.rel[d] = ss.rel.data();
                total *= ss.sq;
                inRange *= ss.rangeSq;
                coreSq *= ss.coreRangeSq;
                // The core of the model within the basin's range.
                off[d] = c.shapes[d]->start - region->box.first[d];
                first[d] = std::max(off[d] + ss.coreLo, basins[k].first[d]);
                last[d] = std::min(off[d] + ss.coreHi, basins[k].last[d]);
            }
            c.noise = AppNoiseGetMagnitudeFloat(region->noise, pos);
            // A peak of the smallest allowed amplitude must not stand above the data anywhere.
            if (!supportedBy(c, region, g, floor, level, minAmp * c.noise))
                continue;
            c.total = total;
            // The model's points all lie in the basin's range: beyond the core, only the range
            // can hold their mass.
            c.coreRest = std::max(inRange - coreSq, 0.0);
            // The model's points in the core: its fit points there, with the model's values.
            // Row by row along dimension 0, the product formed as buildModel forms it.
            size_t coreCount = coreUsed;
            int q[APP_MAX_DIM];
            q[0] = 0;
            const int rowFirst = first[0], rowLast = last[0];
            first[0] = last[0] = 0;
            if (rowFirst <= rowLast && getFirstCoord(n, first, last, q))
                do {
                    const size_t r = rowOf(q);
                    const int *begin = fitX.data() + rowBegin[r],
                              *end = fitX.data() + rowBegin[r + 1];
                    if (begin == end)
                        continue;
                    float outer[APP_MAX_DIM];
                    for (int d = 1; d < n; d++)
                        outer[d] = c.shapes[d]->values[q[d] - off[d]];
                    const float *v0 = c.shapes[0]->values.data();
                    const int *from = std::lower_bound(begin, end, rowFirst);
                    const int *to = std::upper_bound(from, end, rowLast);
                    if (core.size() < coreCount + static_cast<size_t>(to - from))
                        core.resize(2 * (coreCount + static_cast<size_t>(to - from)));
                    // Every point is written, and kept by counting it (no branch to mispredict).
                    for (const int *at = from; at < to; at++) {
                        float prod = 1.0f;
                        prod *= v0[*at - off[0]];
                        for (int d = 1; d < n; d++)
                            prod *= outer[d];
                        core[coreCount] = {static_cast<int>(at - fitX.data()), prod};
                        coreCount += !(prod < level) && prod != 0.0f;
                    }
                } while (getNextCoord(n, first, last, q));
            c.coreBegin = coreUsed;
            c.coreEnd = coreUsed = coreCount;
            cands.push_back(std::move(c));
        }
        core.resize(coreUsed);

        if (!cands.empty() && nPts > 0) {
            PeakMatch pm{&sl, &g, region, &fitOf, {}, &cands, {}};
            for (size_t a = 0; a < cands.size(); a++)
                pm.active.emplace(cands[a].number, static_cast<int>(a));
            for (AppPeak *peak : boxPeaks)
                getPeak(peak, &pm);
            for (Candidate &c : cands)
                if (c.status == Existing)
                    buildModel(c);
            for (const Held &h : held)
                if (!pm.matched.count(h.peak))
                    subtractHeld(h, g, fitOf, basins[k].first, basins[k].last, fp);
            sc.size(nPts);
            std::vector<AppPeak *> added =
                deconvolSubreg(region, cands, fp, minAmp, minMatch, sc, core, buildModel);
            DeconvBasin db = residualBasin(region, cands, fp, minAmp);
            for (AppPeak *peak : DeconvResidualPeaks(db))
                added.push_back(peak);
            made += static_cast<int>(added.size());
            for (int d = 0; d < n; d++)
                for (AppShapeEntry *s : sl.list[d])
                    AppShapeOriginal(s);
            boxPeaks.insert(boxPeaks.end(), added.begin(), added.end());
            for (AppPeak *peak : added) {
                Held h;
                if (makeHeld(region, g, peak, noiseMin, h))
                    held.push_back(std::move(h));
            }
        } else {
            for (int d = 0; d < n; d++)
                for (AppShapeEntry *s : sl.list[d])
                    AppShapeOriginal(s);
        }
        for (size_t i : fp.index)
            fitOf[i] = -1;
    }
    made += splitTwoMaxima(region, g, maximum, nBasins, adjacent, values, pointNoise, held, minAmp,
                           noiseMin, fitOf, boxPeaks);
    freeShapeLists(sl);
    return made;
}

namespace {

// The residual and its standard deviation per fit point as the scores take them.
std::vector<ResidualAt> residualsOf(const std::vector<double> &r, const std::vector<double> &s) {
    std::vector<ResidualAt> res(r.size());
    for (size_t i = 0; i < r.size() && i < s.size(); i++)
        res[i] = residualAt(r[i], s[i]);
    return res;
}

} // namespace

double DeconvScore(const DeconvModel &model, double outside, const std::vector<double> &r,
                   const std::vector<double> &s) {
    Candidate c;
    c.model = model;
    c.outside = outside;
    return scoreOf(c, modelSumsOf(c), residualsOf(r, s));
}

double DeconvScoreBound(const DeconvModel &model, const std::vector<size_t> &core, double rest,
                        double total, const std::vector<double> &r, const std::vector<double> &s) {
    std::vector<CorePoint> points;
    for (size_t t : core)
        if (t < model.point.size())
            points.push_back({model.point[t], model.value[t]});
    Candidate c;
    c.coreEnd = points.size();
    c.coreRest = rest;
    c.total = total;
    return scoreBound(c, points, residualsOf(r, s));
}
