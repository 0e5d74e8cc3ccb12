#include "engine/Deconvol.h"

#include "engine/ConjGrad.h"
#include "engine/Peak.h"
#include "engine/ShapeList.h"
#include "lib/Queue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

constexpr int MaxBasinCandidates = 50;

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

struct Candidate {
    int64_t number = 0; // in the numbering of all candidates
    AppShapeEntry *shapes[APP_MAX_DIM] = {};
    std::vector<float> model; // per fit point
    std::vector<float> modelErr;
    double modelSum = 0.0;
    float noise = 1.0f;
    double outside = 0.0;
    std::vector<char> overlaps; // per active candidate
    int status = 1;             // 1 free, 0 already a peak, 2 accepted
    float amplitude = 0.0f;
    float quality = 0.0f;
};

// Calls fn(p, product) for every point (relative to the box) of the product of the candidate's
// shape extents, dimension 0 fastest.
template <class F> void forExtent(const AppRegion *region, const Candidate &c, int n, F fn) {
    int first[APP_MAX_DIM], last[APP_MAX_DIM], p[APP_MAX_DIM];
    for (int d = 0; d < n; d++) {
        first[d] = c.shapes[d]->start - region->box.first[d];
        last[d] = first[d] + c.shapes[d]->len - 1;
    }
    if (!getFirstCoord(n, first, last, p))
        return;
    do {
        float prod = 1.0f;
        for (int d = 0; d < n; d++)
            prod *= c.shapes[d]->values[p[d] - first[d]];
        fn(p, prod);
    } while (getNextCoord(n, first, last, p));
}

struct FitPoints {
    std::vector<size_t> index; // box index
    std::vector<float> value;
    std::vector<float> noise;
};

struct FitContext {
    const std::vector<Candidate> *cands;
    const std::vector<int> *fitted; // candidates whose amplitudes x holds
    const std::vector<float> *data;
    const std::vector<float> *noise;  // per fit point
    const std::vector<double> *extra; // extra variance per fit point, or none
    double varFloor;                  // keeps a noiseless point from dividing by zero
};

// Candidate noise as a divisor; a noiseless spectrum falls back to unit noise.
double noiseDivisor(float noise) { return noise > 0.0f && std::isfinite(noise) ? noise : 1.0; }

// Target of the amplitude fit: quadratic for small deviations, exponential where the model
// rises above the data, linear where it stays below; negative amplitudes are penalised.
int fitTarget(const float *x, int count, void *data, float &value, float *gradient) {
    const auto &ctx = *static_cast<const FitContext *>(data);
    const std::vector<Candidate> &cands = *ctx.cands;
    const std::vector<int> &fitted = *ctx.fitted;
    double val = 0.0;
    std::vector<double> grad(count, 0.0);
    for (int j = 0; j < count; j++)
        if (x[j] < 0.0f) {
            const double s = 10.0 / noiseDivisor(cands[fitted[j]].noise);
            const double t = s * x[j];
            val += t * t * t * t;
            grad[j] += 4.0 * s * s * s * s * x[j] * x[j] * x[j];
        }
    const size_t nPts = ctx.data->size();
    for (size_t i = 0; i < nPts; i++) {
        const double pn = (*ctx.noise)[i];
        double var = pn * pn + (ctx.extra ? (*ctx.extra)[i] : 0.0);
        double model = 0.0;
        for (int j = 0; j < count; j++) {
            const Candidate &c = cands[fitted[j]];
            const float m = c.model[i];
            if (x[j] > 0.0f && m > 0.0f) {
                const double e = static_cast<double>(x[j]) * c.modelErr[i];
                var += e * e;
                model += static_cast<double>(x[j]) * m;
            }
        }
        var = std::max(var, ctx.varFloor);
        const double s = std::sqrt(var);
        const double h = std::min((model - (*ctx.data)[i]) / s, 20.0);
        const double eh = std::exp(h);
        val += eh - h - 1.0;
        for (int j = 0; j < count; j++) {
            const Candidate &c = cands[fitted[j]];
            const float m = c.model[i];
            if (m <= 0.0f)
                continue;
            double g = m / s;
            if (x[j] > 0.0f)
                g -= static_cast<double>(x[j]) * c.modelErr[i] * c.modelErr[i] * h / var;
            grad[j] += (eh - 1.0) * g;
        }
    }
    value = static_cast<float>(val);
    for (int j = 0; j < count; j++)
        gradient[j] = static_cast<float>(grad[j]);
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
                   const std::vector<double> *extra) {
    if (fitted.empty())
        return;
    std::vector<float> x(fitted.size());
    for (size_t j = 0; j < fitted.size(); j++)
        x[j] = cands[fitted[j]].amplitude;
    FitContext ctx{&cands, &fitted, &data, &fp.noise, extra, varianceFloor(data)};
    ConjGradMin(fitTarget, x.data(), static_cast<int>(x.size()), &ctx, 0.0001f);
    for (size_t j = 0; j < fitted.size(); j++)
        cands[fitted[j]].amplitude = x[j] > 0.0f && std::isfinite(x[j]) ? x[j] : 0.0f;
}

// Selection and fitting for one basin; returns the number of peaks added.
int deconvolSubreg(AppRegion *region, std::vector<Candidate> &cands, const FitPoints &fp,
                   float minAmp, float minMatch) {
    const int n = region->dim;
    const size_t nPts = fp.index.size();
    const int nc = static_cast<int>(cands.size());
    for (Candidate &c : cands)
        c.amplitude = 0.0f;

    std::vector<int> existing;
    for (int k = 0; k < nc; k++)
        if (cands[k].status == 0)
            existing.push_back(k);
    if (!existing.empty()) {
        double sumA0 = 0.0, sumV = 0.0;
        for (size_t i = 0; i < nPts; i++)
            sumV += fp.value[i];
        std::vector<double> a0(existing.size());
        for (size_t j = 0; j < existing.size(); j++) {
            const Candidate &c = cands[existing[j]];
            double best = FLT_MAX;
            for (size_t i = 0; i < nPts; i++)
                if (fp.value[i] >= 0.0f && c.model[i] > 0.0f)
                    best = std::min(best,
                                    (static_cast<double>(fp.value[i]) + fp.noise[i]) / c.model[i]);
            a0[j] = best;
            sumA0 += best * c.modelSum;
        }
        const double scale = sumA0 > 0.0 ? sumV / sumA0 : 1.0;
        for (size_t j = 0; j < existing.size(); j++)
            cands[existing[j]].amplitude = static_cast<float>(std::clamp(
                a0[j] * scale, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        fitAmplitudes(cands, existing, fp.value, fp, nullptr);
    }

    int free = 0;
    for (const Candidate &c : cands)
        free += c.status == 1;
    std::vector<double> r(nPts), sr(nPts);
    for (int round = 0; round < free; round++) {
        for (size_t i = 0; i < nPts; i++) {
            double res = fp.value[i];
            double var = static_cast<double>(fp.noise[i]) * fp.noise[i];
            for (const Candidate &c : cands)
                if (c.status != 1) {
                    res -= static_cast<double>(c.amplitude) * c.model[i];
                    const double e = static_cast<double>(c.amplitude) * c.modelErr[i];
                    var += e * e;
                }
            r[i] = res;
            sr[i] = std::sqrt(var);
        }
        double bestScore = -1.0;
        int best = -1;
        for (int k = 0; k < nc; k++) {
            const Candidate &c = cands[k];
            if (c.status != 1)
                continue;
            double RR = 0, MM = c.outside, RM = 0, ER = 0, EM = 0, EX = 0;
            for (size_t i = 0; i < nPts; i++) {
                const double m = c.model[i];
                if (m == 0.0)
                    continue;
                const double sm = c.modelErr[i];
                const double ri = r[i], si = sr[i];
                RR += ri * ri;
                MM += m * m;
                RM += ri * m;
                ER += (2.0 * std::fabs(ri) + si) * si;
                EM += (2.0 * m + sm) * sm;
                EX += m * si + std::fabs(ri) * sm + si * sm;
            }
            if (RM < 0.0)
                continue;
            const double norm = std::sqrt(RR * MM);
            // Nothing left to explain, or no model: no correlation to measure.
            if (!(norm > 0.0) || !std::isfinite(norm))
                continue;
            const double sEM = std::sqrt(EM), sER = std::sqrt(ER), sEX = std::sqrt(EX);
            const double X = std::sqrt(RR * sEM + MM * sER + sER * sEM);
            const double t = X / (2.0 * std::sqrt(norm)) / (norm * norm);
            const double V = t * (RM + sEX) + sEX / norm;
            const double score = RM / norm - std::sqrt(V);
            if (score > bestScore) {
                bestScore = score;
                best = k;
            }
        }
        if (best < 0 || bestScore < minMatch)
            break;
        Candidate &acc = cands[best];
        acc.status = 2;
        acc.quality =
            minMatch < 1.0f ? static_cast<float>((bestScore - minMatch) / (1.0 - minMatch)) : 1.0f;

        std::vector<int> fitted;
        std::vector<float> data(fp.value);
        std::vector<double> extra(nPts, 0.0);
        for (int k = 0; k < nc; k++) {
            const Candidate &c = cands[k];
            if (c.status == 1)
                continue;
            if (acc.overlaps[k]) {
                fitted.push_back(k);
                continue;
            }
            for (size_t i = 0; i < nPts; i++) {
                data[i] -= c.amplitude * c.model[i];
                const double e = static_cast<double>(c.amplitude) * c.modelErr[i];
                extra[i] += e * e;
            }
        }
        fitAmplitudes(cands, fitted, data, fp, &extra);
    }

    int made = 0;
    for (Candidate &c : cands) {
        if (c.status != 2 || !(c.amplitude > minAmp * c.noise) || !(c.amplitude > 0.0f))
            continue;
        AppPeak peak;
        peak.dim = n;
        for (int d = 0; d < n; d++) {
            peak.position[d] = c.shapes[d]->position;
            peak.shapes[d] = c.shapes[d];
        }
        peak.amplitude = c.amplitude;
        peak.completionLevel = 0.5f * c.noise / c.amplitude;
        peak.quality = c.quality;
        AppAddPeak(region->spec, peak);
        made++;
    }
    return made;
}

struct PeakMatch {
    const ShapeLists *sl;
    const AppRegion *region;
    std::unordered_map<int64_t, int> active; // candidate number -> slot
    std::vector<Candidate> *cands;
};

int64_t candidateNumber(const ShapeLists &sl, const int idx[]) {
    int64_t num = 0, mul = 1;
    for (int d = 0; d < sl.n; d++) {
        num += idx[d] * mul;
        mul *= static_cast<int64_t>(sl.list[d].size());
    }
    return num;
}

// Marks the active candidate that an existing peak of the spectrum is made of.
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
        p[d] = static_cast<int>(r);
    }
    if (!AppRegionIsInside(pm.region, p))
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
    if (slot != pm.active.end())
        (*pm.cands)[slot->second].status = 0;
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

        for (int d = 0; d < n; d++)
            for (AppShapeEntry *s : sl.list[d])
                AppShapeComplete(s, region->box.first[d], region->box.last[d], level);

        std::vector<Candidate> cands;
        for (int64_t number : basinCands[k]) {
            Candidate c;
            c.number = number;
            int64_t rest = number;
            float pos[APP_MAX_DIM];
            for (int d = 0; d < n; d++) {
                const int64_t size = static_cast<int64_t>(sl.list[d].size());
                c.shapes[d] = sl.list[d][static_cast<size_t>(rest % size)];
                rest /= size;
                pos[d] = c.shapes[d]->position;
            }
            c.noise = AppNoiseGetMagnitudeFloat(region->noise, pos);
            // A peak of the smallest allowed amplitude must not stand above the data anywhere.
            bool supported = true;
            forExtent(region, c, n, [&](const int q[], float prod) {
                if (!supported || !inBox(g, q) || onBorder(g, q))
                    return;
                const size_t i = indexOf(g, q);
                if (label[i] != -1 && prod > level &&
                    values[i] + pointNoise[i] < minAmp * c.noise * prod)
                    supported = false;
            });
            if (supported)
                cands.push_back(std::move(c));
        }

        AppRegionPushState(region, APP_STATE_MEMBERS);
        std::fill(region->members.begin(), region->members.end(), 0);
        for (int i = 0; i < n; i++) {
            region->range.first[i] = basins[k].first[i];
            region->range.last[i] = basins[k].last[i];
        }
        for (Candidate &c : cands)
            forExtent(region, c, n, [&](const int q[], float prod) {
                if (inBox(g, q) && !onBorder(g, q) && label[indexOf(g, q)] != -1 && prod > level) {
                    region->members[indexOf(g, q)] = 1;
                    extendRange(n, region->range.first, region->range.last, q);
                } else {
                    c.outside += static_cast<double>(prod) * prod;
                }
            });

        if (!cands.empty()) {
            FitPoints fp;
            if (getFirstCoord(n, region->range.first, region->range.last, p))
                do {
                    const size_t i = indexOf(g, p);
                    if (region->members[i]) {
                        fp.index.push_back(i);
                        fp.value.push_back(values[i]);
                        fp.noise.push_back(pointNoise[i]);
                    }
                } while (getNextCoord(n, region->range.first, region->range.last, p));
            const size_t nPts = fp.index.size();
            for (Candidate &c : cands) {
                c.model.assign(nPts, 0.0f);
                c.modelErr.assign(nPts, 0.0f);
                for (size_t i = 0; i < nPts; i++) {
                    size_t rest = fp.index[i];
                    float prod = 1.0f;
                    double err = 0.0;
                    for (int d = n - 1; d >= 0 && prod != 0.0f; d--) {
                        const int x = static_cast<int>(rest / g.stride[d]);
                        rest %= g.stride[d];
                        const AppShape *s = c.shapes[d];
                        const int kk = x + region->box.first[d] - s->start;
                        if (kk < 0 || kk >= s->len) {
                            prod = 0.0f;
                            break;
                        }
                        prod *= s->values[kk];
                    }
                    if (prod < level || !(prod != 0.0f))
                        continue;
                    rest = fp.index[i];
                    for (int d = n - 1; d >= 0; d--) {
                        const int x = static_cast<int>(rest / g.stride[d]);
                        rest %= g.stride[d];
                        const AppShape *s = c.shapes[d];
                        const int kk = x + region->box.first[d] - s->start;
                        const double t = static_cast<double>(prod) * s->errors[kk] / s->values[kk];
                        err += t * t;
                    }
                    c.model[i] = prod;
                    c.modelErr[i] = static_cast<float>(std::min(std::sqrt(err), 0.9 * prod));
                    c.modelSum += prod;
                }
            }
            const size_t na = cands.size();
            for (Candidate &c : cands)
                c.overlaps.assign(na, 0);
            for (size_t a = 0; a < na; a++) {
                cands[a].overlaps[a] = 1;
                for (size_t b = a + 1; b < na; b++) {
                    bool meet = true;
                    for (int d = 0; d < n && meet; d++) {
                        const AppShape *sa = cands[a].shapes[d], *sb = cands[b].shapes[d];
                        meet = sa->start < sb->start + sb->len && sb->start < sa->start + sa->len;
                    }
                    if (!meet)
                        continue;
                    const double limit = 0.0001 * cands[a].modelSum;
                    double shared = 0.0;
                    for (size_t i = 0; i < nPts && shared <= limit; i++)
                        shared += std::min(cands[a].model[i], cands[b].model[i]);
                    if (shared > limit)
                        cands[a].overlaps[b] = cands[b].overlaps[a] = 1;
                }
            }

            PeakMatch pm{&sl, region, {}, &cands};
            for (size_t a = 0; a < na; a++)
                pm.active.emplace(cands[a].number, static_cast<int>(a));
            AppPeakApply(region->spec, getPeak, &pm);
            made += deconvolSubreg(region, cands, fp, minAmp, minMatch);
        }

        for (int d = 0; d < n; d++)
            for (AppShapeEntry *s : sl.list[d])
                AppShapeOriginal(s);
        AppRegionPopState(region);
    }
    freeShapeLists(sl);
    return made;
}
