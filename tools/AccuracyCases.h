// The synthetic cases of the accuracy program and the steps of its pipeline, shared with the
// tests that need a case exactly as the program builds it.
#pragma once

#include "engine/Deconvol.h"
#include "engine/Elim.h"
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Peak.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"
#include "spectrum/Halvik.h"
#include "spectrum/SpecSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace accuracy {

// Command defaults of Segment, Identify, Deconv and ClusterShape.
constexpr float NoiseLevel = 1.0f, SegMinLevel = 1.5f;
constexpr float IdMinLevel = 3.0f, SplitDiff = 0.02f, MaxErrFact = 0.5f;
constexpr float DeconvMinLevel = 2.0f, MinMatch = 0.2f;
constexpr int ClusterCount = 50;
constexpr float MinDiff = 0.02f, MaxDiff = 0.2f;
constexpr float MatchDist = 1.5f;
inline float Sigma = 100.0f; // noise standard deviation; the integer format stores whole units

struct Case {
    const char *name;
    int dim;
    int sizes[3];
    int peaks;
    int pairs; // overlapping pairs among the peaks
    std::vector<int> noisyRows;
    uint64_t seed;
    // Partner distance along one dimension, in widths of the wider of the two.
    float pairMin = 1.0f, pairMax = 2.0f;
    // Peak heights in sigma, log-uniform.
    float ampMin = 10.0f, ampMax = 300.0f;
    // Other peaks stay this many times the sum of the two widths apart.
    float apart = 1.5f;
    // t1 noise: the columns (rows along dimension 1) of this many of the strongest peaks get
    // the extra noise of noisy rows, as the columns of strong signals do in real spectra.
    int ridges = 0;
};

inline SynthSpec makeSpec(const Case &c, std::mt19937_64 &rng) {
    SynthSpec s;
    s.dim = c.dim;
    for (int i = 0; i < c.dim; i++) {
        s.sizes[i] = c.sizes[i];
        s.smx[i] = std::min(16, c.sizes[i]);
        s.shift0[i] = 10.0f;
        s.sweep[i] = 10.0f;
    }
    s.noise = Sigma;
    s.seed = c.seed;
    s.noisyRows = c.noisyRows;
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    auto randomPeak = [&](SynthPeak &p) {
        for (int i = 0; i < c.dim; i++) {
            p.width[i] = 2.0f + 4.0f * uni(rng);
            p.pos[i] = 8.0f + (c.sizes[i] - 16.0f) * uni(rng);
        }
        p.amp = Sigma * c.ampMin * std::pow(c.ampMax / c.ampMin, uni(rng));
        p.gauss = uni(rng);
    };
    // Keeps new peaks apart from the others, except the overlapping partners, and off the
    // diagonal of dimensions 0 and 1, whose signal segmentation leaves out.
    auto farEnough = [&](const SynthPeak &p) {
        // The diagonal lies where the shifts agree: with sizes that differ, not where the
        // points do.
        const float onDiag = p.pos[1] * static_cast<float>(c.sizes[0]) / c.sizes[1];
        if (std::fabs(p.pos[0] - onDiag) < 2.0f * (p.width[0] + p.width[1]))
            return false;
        for (const SynthPeak &q : s.peaks) {
            double d2 = 0.0;
            for (int i = 0; i < c.dim; i++) {
                const double w = c.apart * (p.width[i] + q.width[i]);
                const double d = (p.pos[i] - q.pos[i]) / w;
                d2 += d * d;
            }
            if (d2 < 1.0)
                return false;
        }
        return true;
    };
    int tries = 0;
    while (static_cast<int>(s.peaks.size()) < c.peaks && tries++ < 100000) {
        SynthPeak p;
        randomPeak(p);
        const bool pair = static_cast<int>(s.peaks.size()) < 2 * c.pairs;
        SynthPeak q = p;
        if (pair) {
            // A partner some widths away along one dimension.
            const int along = static_cast<int>(uni(rng) * c.dim) % c.dim;
            randomPeak(q);
            for (int i = 0; i < c.dim; i++)
                q.pos[i] = p.pos[i] + (uni(rng) - 0.5f) * 0.5f;
            q.pos[along] = p.pos[along] + (c.pairMin + (c.pairMax - c.pairMin) * uni(rng)) *
                                              std::max(p.width[along], q.width[along]);
            if (q.pos[along] > c.sizes[along] - 8.0f)
                continue;
        }
        if (!farEnough(p) || (pair && !farEnough(q)))
            continue;
        s.peaks.push_back(p);
        if (pair)
            s.peaks.push_back(q);
    }
    std::vector<SynthPeak> strongest = s.peaks;
    std::sort(strongest.begin(), strongest.end(),
              [](const SynthPeak &a, const SynthPeak &b) { return a.amp > b.amp; });
    for (int k = 0; k < c.ridges && k < static_cast<int>(strongest.size()); k++)
        s.noisyRows.push_back(static_cast<int>(std::lround(strongest[k].pos[0])));
    return s;
}

struct Score {
    int truth = 0, found = 0, tp = 0, fp = 0;
    double rms = 0.0;
};

// Greedy one-to-one matching by distance. True peaks below 10 sigma of their local noise are
// neither required nor counted against found peaks that match them.
inline Score match(const SynthSpec &s, const AppSpec *spec) {
    std::vector<const AppPeak *> found;
    for (AppPeak *p = ListFirst(PeakListGet()); p; p = ListNext(PeakListGet(), p))
        if (p->owner == spec)
            found.push_back(p);
    struct Pair {
        double d;
        size_t t, f;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < s.peaks.size(); t++)
        for (size_t f = 0; f < found.size(); f++) {
            double d2 = 0.0;
            for (int i = 0; i < s.dim; i++) {
                const double d = found[f]->position[i] - s.peaks[t].pos[i];
                d2 += d * d;
            }
            if (d2 <= MatchDist * MatchDist)
                pairs.push_back({std::sqrt(d2), t, f});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.d < b.d; });
    std::vector<int> tOf(found.size(), -1), fOf(s.peaks.size(), -1);
    for (const Pair &p : pairs)
        if (tOf[p.f] < 0 && fOf[p.t] < 0) {
            tOf[p.f] = static_cast<int>(p.t);
            fOf[p.t] = static_cast<int>(p.f);
        }
    auto strong = [&](const SynthPeak &p) {
        const bool noisy = std::find(s.noisyRows.begin(), s.noisyRows.end(),
                                     static_cast<int>(std::lround(p.pos[0]))) != s.noisyRows.end();
        const double local =
            Sigma * (noisy ? std::sqrt(1.0 + s.noisyRowFactor * s.noisyRowFactor) : 1.0);
        return p.amp >= 10.0 * local;
    };
    Score sc;
    double sq = 0.0;
    for (size_t t = 0; t < s.peaks.size(); t++) {
        if (!strong(s.peaks[t]))
            continue;
        sc.truth++;
        if (fOf[t] >= 0) {
            sc.tp++;
            for (int i = 0; i < s.dim; i++) {
                const double d = found[fOf[t]]->position[i] - s.peaks[t].pos[i];
                sq += d * d;
            }
        }
    }
    // With PELTRIX_ACCURACY_VERBOSE set: every false peak and every missed true peak, with the
    // nearest peak of the other list.
    if (std::getenv("PELTRIX_ACCURACY_VERBOSE") != nullptr) {
        auto dist = [&](const float *a, const float *b) {
            double d2 = 0.0;
            for (int i = 0; i < s.dim; i++)
                d2 += (a[i] - b[i]) * (a[i] - b[i]);
            return std::sqrt(d2);
        };
        for (size_t f = 0; f < found.size(); f++) {
            if (tOf[f] >= 0)
                continue;
            size_t best = 0;
            for (size_t t = 1; t < s.peaks.size(); t++)
                if (dist(found[f]->position, s.peaks[t].pos) <
                    dist(found[f]->position, s.peaks[best].pos))
                    best = t;
            std::printf("    false %7.2f %7.2f %7.2f amp %7.1f q %.2f dev %.2f | nearest true "
                        "%7.2f %7.2f %7.2f amp %7.1f at %.2f\n",
                        found[f]->position[0], found[f]->position[1],
                        s.dim > 2 ? found[f]->position[2] : 0.0f, found[f]->amplitude / Sigma,
                        found[f]->quality, found[f]->maxDev, s.peaks[best].pos[0],
                        s.peaks[best].pos[1], s.dim > 2 ? s.peaks[best].pos[2] : 0.0f,
                        s.peaks[best].amp / Sigma, dist(found[f]->position, s.peaks[best].pos));
        }
        for (size_t t = 0; t < s.peaks.size(); t++) {
            if (fOf[t] >= 0 || !strong(s.peaks[t]))
                continue;
            double nd = 1e30;
            for (size_t u = 0; u < s.peaks.size(); u++)
                if (u != t)
                    nd = std::min(nd, dist(s.peaks[t].pos, s.peaks[u].pos));
            std::printf("    missed %7.2f %7.2f %7.2f amp %7.1f width %.1f %.1f | nearest true "
                        "neighbour at %.2f\n",
                        s.peaks[t].pos[0], s.peaks[t].pos[1], s.dim > 2 ? s.peaks[t].pos[2] : 0.0f,
                        s.peaks[t].amp / Sigma, s.peaks[t].width[0], s.peaks[t].width[1], nd);
        }
    }
    for (size_t f = 0; f < found.size(); f++) {
        if (tOf[f] >= 0 && !strong(s.peaks[tOf[f]]))
            continue;
        sc.found++;
        sc.fp += tOf[f] < 0;
    }
    sc.rms = sc.tp > 0 ? std::sqrt(sq / (static_cast<double>(sc.tp) * s.dim)) : 0.0;
    return sc;
}

inline double recallOf(const Score &sc) { return sc.truth ? double(sc.tp) / sc.truth : 0.0; }
inline double precisionOf(const Score &sc) {
    return sc.found ? double(sc.found - sc.fp) / sc.found : 0.0;
}
inline double f1Of(const Score &sc) {
    const double r = recallOf(sc), p = precisionOf(sc);
    return r + p > 0 ? 2 * r * p / (r + p) : 0.0;
}

// Every case of one seed: the seed of each case is derived from it.
inline std::vector<Case> accuracyCases(uint64_t seed) {
    std::vector<Case> cases = {
        {"2d", 2, {512, 512, 0}, 250, 25, {100, 300, 301}, seed},
        {"3d", 3, {128, 128, 64}, 150, 15, {40, 90}, seed + 1},
    };
    // t1 noise through the columns of the ten strongest peaks.
    Case ridges{"2d-ridges", 2, {512, 512, 0}, 250, 25, {}, seed + 3};
    ridges.ridges = 10;
    cases.push_back(ridges);
    // Peaks of 10 to 60 sigma close to their neighbours: many 2 to 11 points apart.
    Case near{"3d-near", 3, {120, 90, 60}, 150, 0, {}, seed + 2};
    near.ampMax = 60.0f;
    near.apart = 0.6f;
    cases.push_back(near);
    // Pairs half to one linewidth apart: the partner hides under its neighbour.
    for (uint64_t k = 0; k < 3; k++) {
        Case h2{"2d-hidden", 2, {256, 256, 0}, 60, 20, {}, seed + 10 + k};
        h2.pairMin = 0.5f;
        h2.pairMax = 1.0f;
        h2.ampMax = 100.0f;
        cases.push_back(h2);
        Case h3{"3d-hidden", 3, {96, 96, 48}, 60, 20, {}, seed + 20 + k};
        h3.pairMin = 0.5f;
        h3.pairMax = 1.0f;
        h3.ampMax = 100.0f;
        cases.push_back(h3);
    }
    return cases;
}

inline void segment(AppSpec *spec, const AppNoise *noise, const int minSize[]) {
    AppBox all;
    for (int i = 0; i < spec->dim; i++)
        all.last[i] = spec->sizes[i] - 1;
    auto area = AppMaskPrepare(spec);
    AppMaskBox(area.get(), all);
    float r = 1.0f;
    for (;;) {
        auto excluded = AppMaskPrepare(spec);
        AppMaskBorder(excluded.get(), area.get(), noise, r * NoiseLevel, 1);
        AppMaskDiagonal(excluded.get(), area.get(), noise, r * NoiseLevel, "ppm", 0, 1);
        AppSegment(spec, area.get(), excluded.get(), noise, r * NoiseLevel, r * SegMinLevel,
                   minSize);
        AppMaskDestroy(std::move(area));
        if (AppMaskIsEmpty(excluded.get()))
            break;
        r *= 1.4f;
        area = std::move(excluded);
    }
    // As the Segment command: the passes raise the level only to cut regions off the border
    // and the diagonal; the peaks in them are judged against the level asked for.
    for (AppRegion *reg = ListFirst(RegListGet()); reg; reg = ListNext(RegListGet(), reg))
        if (reg->spec == spec)
            reg->level = NoiseLevel;
}

inline std::vector<AppRegion *> regionsOf(const AppSpec *spec) {
    std::vector<AppRegion *> regs;
    for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
        if (r->spec == spec)
            regs.push_back(r);
    return regs;
}

// Elimination in every region with the Identify command's defaults.
inline void eliminate(const std::vector<AppRegion *> &regions, const int minSize[]) {
    const float maxSplit[APP_MAX_DIM] = {3.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    for (AppRegion *r : regions) {
        AppRegionPushState(r, APP_STATE_VALUES | APP_STATE_MAXIMA);
        AppElimAll(r, IdMinLevel, minSize, maxSplit, SplitDiff, MaxErrFact);
        AppRegionPopState(r);
    }
}

// The shapes of every dimension clustered; returns the number of clusters.
inline int clusterShapes(AppSpec *spec) {
    int clusters = 0;
    for (int d = 0; d < spec->dim; d++)
        clusters += AppClusterShapes(spec, d, ClusterCount, MinDiff, MaxDiff);
    return clusters;
}

inline void deconvolve(const std::vector<AppRegion *> &regions) {
    for (AppRegion *r : regions)
        AppDeconvol(r, DeconvMinLevel, MinMatch);
}

// Removes what the pipeline left of a spectrum: peaks, regions and shapes.
inline void clearPipeline(AppSpec *spec, const std::vector<AppRegion *> &regions) {
    AppPeakRemoveAll(spec);
    for (AppRegion *r : regions)
        AppRegionRemove(r);
    AppShapeApply(
        spec, [](AppShapeEntry *e, void *) { AppRemoveShape(e); }, nullptr);
}

} // namespace accuracy
