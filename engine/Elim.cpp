#include "engine/Elim.h"

#include "engine/RegShape.h"
#include "engine/RegSymm.h"
#include "engine/ShapeList.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A peak made by a worker, with its shapes, waiting to enter the lists.
struct ElimPeak {
    AppPeak peak;
    AppShape shapes[APP_MAX_DIM];
};

struct Elim {
    AppRegion *region;
    int n;
    float thr;
    float cut;
    int minSize[APP_MAX_DIM];
    const float *maxSplit;
    float splitDiff;
    std::vector<float> noise;
    std::vector<float> passValues; // the values as the current pass began
    float resid = 0.0f;
    float resMax = 0.0f;
    std::vector<ElimCandidate> cands;
    // Where peaks wait when elimination runs on a worker; none: straight into the lists.
    std::vector<ElimPeak> *pending = nullptr;
};

// The noise at a maximum as a divisor. A spectrum without noise (magnitude 0) has no scale for
// relative deviations; a millionth of the height keeps them finite and very large.
float sigmaOf(const ElimCandidate &c) {
    const float s = c.max.noise;
    if (s > 0.0f && std::isfinite(s))
        return s;
    const float v = std::fabs(c.max.value);
    return v > 0.0f && std::isfinite(v) ? 1.0e-6f * v : 1.0f;
}

// Whether a level may be lowered by another step: not below the region's lowest threshold,
// and not once it has vanished (a threshold of 0 would never stop it).
bool canLower(float level, float cut) { return level >= cut && level > FLT_MIN; }

// Saves the members and shrinks them to the part at or above level connected to the maximum.
void subsegment(AppRegion *region, float level, const AppMax &m) {
    AppRegionPushState(region, APP_STATE_MEMBERS);
    int p[APP_MAX_DIM];
    for (int i = 0; i < region->dim; i++)
        p[i] = m.coord[i] - region->box.first[i];
    AppRegionSubsegment(region, level, p);
}

bool narrowerThan(const AppRegion *region, const int minSize[]) {
    for (int d = 0; d < region->dim; d++)
        if (region->range.last[d] - region->range.first[d] + 1 < minSize[d])
            return true;
    return false;
}

// The value at a member of the region as the values stand now; elsewhere, otherwise.
float valueAt(const AppRegion *region, const int coord[], float otherwise) {
    const long at = AppRegionIndex(region, coord);
    return at >= 0 && region->members[at] ? region->values[at] : otherwise;
}

// The largest of at and the values of the members next to the point (diagonals included), as
// the values stand now: where a maximum has moved to when its surroundings were lowered.
float aroundMax(const AppRegion *region, const int coord[], float at) {
    const int n = region->dim;
    int lo[APP_MAX_DIM], hi[APP_MAX_DIM], p[APP_MAX_DIM];
    for (int i = 0; i < n; i++) {
        lo[i] = std::max(coord[i] - 1, region->box.first[i]);
        hi[i] = std::min(coord[i] + 1, region->box.last[i]);
        if (lo[i] > hi[i])
            return at;
        p[i] = lo[i];
    }
    float best = at;
    for (;;) {
        best = std::max(best, valueAt(region, p, best));
        int i = 0;
        for (; i < n && ++p[i] > hi[i]; i++)
            p[i] = lo[i];
        if (i >= n)
            return best;
    }
}

bool isInside(const AppRegion *region, const ElimCandidate &c) {
    return AppRegionIsInside(region, c.max.coord) != 0;
}

// Whether the candidate stands on the flank of what earlier peaks of this pass left of a line:
// a member of its subsegment, beyond the reach of the candidate's centre, that those peaks
// lowered by more than its noise and that still rises above the candidate's maximum as the
// pass began, in value and against its noise. A peak that takes two close lines for one
// leaves such a remainder of the partner, and a bump on its flank is no line of its own; the
// next pass, with the maxima found anew, meets the remainder itself.
bool onRemainder(const Elim &e, const ElimCandidate &c, float sigma) {
    const AppRegion *region = e.region;
    // Without search widths the centre may go anywhere in the subsegment.
    if (e.maxSplit == nullptr || e.passValues.size() != region->values.size())
        return false;
    const int n = e.n;
    size_t stride[APP_MAX_DIM];
    int reach[APP_MAX_DIM];
    size_t count = 1;
    for (int i = 0; i < n; i++) {
        const int len = region->box.last[i] - region->box.first[i] + 1;
        const double w = std::isfinite(e.maxSplit[i]) ? std::max(e.maxSplit[i], 0.0f) : len;
        reach[i] = static_cast<int>(std::min(std::floor(0.5 * w), static_cast<double>(len))) + 1;
        stride[i] = count;
        count *= static_cast<size_t>(len);
    }
    int p[APP_MAX_DIM];
    for (int i = 0; i < n; i++) {
        if (region->range.first[i] > region->range.last[i])
            return false;
        p[i] = region->range.first[i];
    }
    const float v = c.max.value;
    for (;;) {
        size_t row = 0;
        bool far = false;
        for (int i = 1; i < n; i++) {
            row += static_cast<size_t>(p[i]) * stride[i];
            far = far || std::abs(p[i] + region->box.first[i] - c.max.coord[i]) > reach[i];
        }
        for (int x = region->range.first[0]; x <= region->range.last[0]; x++) {
            const size_t k = row + x;
            const float now = region->values[k];
            if (region->members[k] && now > v && now * sigma > v * e.noise[k] &&
                e.passValues[k] - now > e.noise[k] &&
                (far || std::abs(x + region->box.first[0] - c.max.coord[0]) > reach[0]))
                return true;
        }
        int i = 1;
        for (; i < n && ++p[i] > region->range.last[i]; i++)
            p[i] = region->range.first[i];
        if (i >= n)
            return false;
    }
}

bool anyShorter(const AppShape shapes[], int n, const int minSize[]) {
    for (int d = 0; d < n; d++)
        if (shapes[d].len < minSize[d])
            return true;
    return false;
}

void measureAsymmetry(Elim &e, const ElimCandidate &c, float sigma, float asym[]) {
    AppCalcSymmetry(e.region, c.centre, asym);
    for (int d = 0; d < e.n; d++)
        asym[d] = asym[d] * 0.5f / sigma;
}

// Candidate k alone, shrunk to half its height (lower while too narrow): inactive when it
// holds an earlier maximum; otherwise its fit deviation, centre and asymmetry, and every later
// maximum it holds becomes inactive.
void independence(Elim &e, size_t k) {
    AppRegion *region = e.region;
    ElimCandidate &c = e.cands[k];
    const float sigma = sigmaOf(c);
    float level = 0.5f * c.max.value;
    subsegment(region, level, c.max);
    while (narrowerThan(region, e.minSize)) {
        AppRegionPopState(region);
        if (!canLower(level, e.cut)) {
            c.valid = false;
            return;
        }
        level *= 0.8f;
        subsegment(region, level, c.max);
    }
    for (size_t j = 0; j < k; j++)
        if (isInside(region, e.cands[j])) {
            c.active = false;
            AppRegionPopState(region);
            return;
        }
    AppShape shapes[APP_MAX_DIM];
    float amp = 0.0f, dev = 0.0f;
    AppCalcShapes(region, e.noise, shapes, &amp, &dev);
    c.amplitude = amp;
    c.maxDev = dev / sigma;
    AppBestSymmetry(region, c.max.coord, e.maxSplit, e.splitDiff, sigma, c.centre);
    measureAsymmetry(e, c, sigma, c.asymmetry);
    for (size_t j = k + 1; j < e.cands.size(); j++)
        if (isInside(region, e.cands[j]))
            e.cands[j].active = false;
    AppRegionPopState(region);
}

// Adds the shapes to the spectrum's shape list and the peak, pointing at them, to the peaks.
void commitPeak(AppSpec *spec, AppPeak &peak, AppShape shapes[]) {
    for (int d = 0; d < peak.dim; d++)
        peak.shapes[d] = AppAddShape(spec, &shapes[d]);
    AppAddPeak(spec, peak);
}

// Fits, extends and widens the kept shapes by the residual and asymmetry errors, takes the
// peak's model from the region and adds the peak with its shapes to the spectrum.
void makePeak(Elim &e, const ElimCandidate &c, AppShape kept[]) {
    AppRegion *region = e.region;
    const int n = e.n;
    const float sigma = sigmaOf(c);
    const float amp = c.amplitude;
    const AppShape *ptrs[APP_MAX_DIM];
    for (int d = 0; d < n; d++)
        ptrs[d] = &kept[d];
    for (int d = 0; d < n; d++) {
        AppShape &s = kept[d];
        AppShapeCalcPar(&s);
        AppExtendShape(region, e.noise, ptrs, amp, &s, d);
        const double r = e.resid > 0.0f ? (static_cast<double>(e.resid) - sigma) / amp : 0.0;
        const double a = static_cast<double>(sigma) * c.asymmetry[d] / amp;
        for (float &err : s.errors)
            err = static_cast<float>(std::sqrt(static_cast<double>(err) * err + r * r + a * a));
        AppShapeCalcPar(&s);
    }
    const float level = 0.1f * sigma / amp;
    for (int d = 0; d < n; d++)
        AppShapeComplete(&kept[d], region->box.first[d], region->box.last[d], level);
    AppSubtractShapes(region, ptrs, amp);
    for (int d = 0; d < n; d++)
        AppShapeOriginal(&kept[d]);

    AppPeak peak;
    peak.dim = n;
    double asq = 0.0;
    for (int d = 0; d < n; d++) {
        peak.position[d] = c.centre[d];
        peak.asymmetry[d] = c.asymmetry[d];
        asq += static_cast<double>(c.asymmetry[d]) * c.asymmetry[d];
    }
    peak.amplitude = amp;
    peak.maxDev = c.maxDev;
    peak.completionLevel = 0.5f * sigma / amp;
    const double q = (1.0 - sigma * std::sqrt(asq) / amp) * (1.0 - 0.5 * e.thr * sigma / amp);
    peak.quality = static_cast<float>(std::max(q, 0.1));
    if (e.pending == nullptr) {
        commitPeak(region->spec, peak, kept);
        return;
    }
    ElimPeak &later = e.pending->emplace_back();
    later.peak = peak;
    for (int d = 0; d < n; d++)
        later.shapes[d] = std::move(kept[d]);
}

// Tries to make a peak of candidate k (in sorted order): the subsegment around it is lowered
// step by step while it stays a single symmetric line, and the shapes of its symmetric part
// at the last good level become the peak's.
bool tryPeak(Elim &e, size_t k) {
    AppRegion *region = e.region;
    const int n = e.n;
    ElimCandidate &c = e.cands[k];
    // The maximum's height as the pass began may hold the flank of a neighbour that an earlier
    // peak of the pass has taken since: the candidate is judged by what is left of it. When
    // nothing at or next to it is left above the threshold that made it valid, it is not tried
    // in this pass (it stays valid): its half height would reach far into the region for
    // nothing.
    const float v = std::min(c.max.value, valueAt(region, c.max.coord, c.max.value));
    const float sigma = sigmaOf(c);
    if (!(aroundMax(region, c.max.coord, v) > e.thr * sigma))
        return false;
    const float minAmp = std::max({0.75f * v, e.thr * sigma, e.resid});
    c.amplitude = v;
    float level = 0.5f * v;
    int step = 0;
    int startInside = 0;
    AppShape kept[APP_MAX_DIM];
    bool peakPossible = false; // reached the end of the lowering (not a refusal at step 0)

    for (;;) {
        subsegment(region, level, c.max);
        int inside = 0;
        bool invalidEarlier = false;
        for (size_t j = 0; j < e.cands.size(); j++) {
            if (j == k || !isInside(region, e.cands[j]))
                continue;
            inside++;
            invalidEarlier = invalidEarlier || (j < k && !e.cands[j].valid);
        }
        if (step == 0) {
            if (!c.active && invalidEarlier) {
                AppRegionPopState(region);
                break;
            }
            // Not tried in this pass; it stays valid and so holds back no later candidate.
            if (!c.active && onRemainder(e, c, sigma)) {
                AppRegionPopState(region);
                return false;
            }
            startInside = inside;
        } else if (inside > startInside) {
            AppRegionPopState(region);
            peakPossible = true;
            break;
        }

        AppShape shapes[APP_MAX_DIM];
        float amp = 0.0f, dev = 0.0f;
        AppCalcShapes(region, e.noise, shapes, &amp, &dev);
        const float devRel = dev / sigma;
        const bool tooShort = anyShorter(shapes, n, e.minSize);
        if (amp < minAmp) {
            c.amplitude = amp;
            AppRegionPopState(region);
            peakPossible = true;
            break;
        }

        int mark[APP_MAX_DIM] = {};
        bool symmetrize = true;
        if (step == 0 && tooShort) {
            symmetrize = false;
        } else if (step <= 1) {
            AppBestSymmetry(region, c.max.coord, e.maxSplit, e.splitDiff, sigma, c.centre);
            measureAsymmetry(e, c, sigma, c.asymmetry);
            c.maxDev = devRel;
            std::fill(mark, mark + n, 1);
            step = 2;
        } else if (step == 2) {
            measureAsymmetry(e, c, sigma, c.asymmetry);
            c.maxDev = devRel;
            std::fill(mark, mark + n, 1);
        } else {
            float asym[APP_MAX_DIM];
            measureAsymmetry(e, c, sigma, asym);
            bool any = false;
            if (!(devRel > 1.0f && devRel > 1.2f * c.maxDev))
                for (int d = 0; d < n; d++) {
                    mark[d] = asym[d] <= 1.0f || asym[d] <= 1.2f * c.asymmetry[d];
                    any = any || mark[d];
                }
            if (!any) {
                AppRegionPopState(region);
                peakPossible = true;
                break;
            }
        }

        if (symmetrize) {
            AppRegionPushState(region, APP_STATE_VALUES | APP_STATE_MEMBERS);
            AppSymmetrize(region, c.centre, mark);
            AppShape sym[APP_MAX_DIM];
            float symAmp = 0.0f, symDev = 0.0f;
            AppCalcShapes(region, e.noise, sym, &symAmp, &symDev);
            AppRegionPopState(region);
            c.amplitude = symAmp;
            if (symAmp < minAmp) {
                AppRegionPopState(region);
                peakPossible = true;
                break;
            }
            if (anyShorter(sym, n, e.minSize)) {
                step = 2;
            } else {
                e.resMax = std::max(e.resMax, symDev - sigma);
                step = 3;
                for (int d = 0; d < n; d++)
                    if (mark[d])
                        kept[d] = std::move(sym[d]);
            }
        }
        AppRegionPopState(region);
        if (!canLower(level, e.cut)) {
            peakPossible = true;
            break;
        }
        level *= 0.8f;
    }

    if (peakPossible && step >= 3 && c.amplitude >= minAmp) {
        makePeak(e, c, kept);
        return true;
    }
    if (c.amplitude >= minAmp)
        c.valid = false;
    return false;
}

// One candidate per maximum, then the independence pass over them.
void findCandidates(Elim &e) {
    e.cands.clear();
    for (const AppMax &m : e.region->maxima) {
        ElimCandidate c;
        c.dim = e.n;
        c.max = m;
        c.valid = m.value > e.thr * sigmaOf(c) && m.value > e.resid;
        c.active = true;
        e.cands.push_back(c);
    }
    for (size_t k = 0; k < e.cands.size(); k++)
        if (e.cands[k].valid && e.cands[k].active)
            independence(e, k);
}

bool usable(const AppRegion *region) {
    return region != nullptr && region->dim >= 1 && region->dim <= APP_MAX_DIM &&
           region->values.size() == region->members.size() &&
           region->values.size() == AppBoxSize(region->dim, region->box);
}

Elim makeElim(AppRegion *region, float minLevel, const int minSize[], const float maxSplit[],
              float splitDiff) {
    Elim e{region,
           region->dim,
           std::max(minLevel * region->level, 2.0f),
           region->lowThreshold,
           {},
           maxSplit,
           splitDiff,
           RegionGetNoise(region),
           {},
           0.0f,
           0.0f,
           {}};
    for (int d = 0; d < e.n; d++)
        e.minSize[d] = minSize != nullptr ? std::max(minSize[d], 1) : 1;
    return e;
}

} // namespace

std::vector<ElimCandidate> ElimFindCandidates(AppRegion *region, float minLevel,
                                              const int minSize[], const float maxSplit[],
                                              float splitDiff) {
    if (!usable(region))
        return {};
    Elim e = makeElim(region, minLevel, minSize, maxSplit, splitDiff);
    findCandidates(e);
    return e.cands;
}

bool ElimCandidateBefore(const ElimCandidate &a, const ElimCandidate &b) {
    if (a.valid != b.valid)
        return a.valid;
    if (!a.valid)
        return false;
    if (a.active != b.active)
        return a.active;
    if (!a.active) {
        const float ra = a.max.value / sigmaOf(a);
        const float rb = b.max.value / sigmaOf(b);
        return ra > rb;
    }
    auto excess = [](const ElimCandidate &c) {
        double x = std::max(c.maxDev - 1.0, 0.0);
        for (int d = 0; d < c.dim; d++)
            x += std::max(c.asymmetry[d] - 1.0, 0.0);
        return x;
    };
    auto total = [](const ElimCandidate &c) {
        double t = c.maxDev;
        for (int d = 0; d < c.dim; d++)
            t += c.asymmetry[d];
        return t;
    };
    const double xa = excess(a), xb = excess(b);
    if ((xa == 0.0) != (xb == 0.0))
        return xa == 0.0;
    if (xa == 0.0)
        return total(a) < total(b);
    // Per unit of amplitude; a candidate without a positive amplitude comes last.
    const double pa = a.amplitude > 0.0f ? xa / a.amplitude : DBL_MAX;
    const double pb = b.amplitude > 0.0f ? xb / b.amplitude : DBL_MAX;
    return pa < pb;
}

namespace {

int elimAll(AppRegion *region, float minLevel, const int minSize[], const float maxSplit[],
            float splitDiff, float maxErrFact, std::vector<ElimPeak> *pending) {
    if (region == nullptr || region->dim < 1 || region->dim > APP_MAX_DIM ||
        region->values.size() != region->members.size() ||
        region->values.size() != AppBoxSize(region->dim, region->box))
        return 0;
    Elim e{region,
           region->dim,
           std::max(minLevel * region->level, 2.0f),
           region->lowThreshold,
           {},
           maxSplit,
           splitDiff,
           RegionGetNoise(region),
           {},
           0.0f,
           0.0f,
           {}};
    for (int d = 0; d < e.n; d++)
        e.minSize[d] = minSize != nullptr ? std::max(minSize[d], 1) : 1;
    e.pending = pending;

    int made = 0;
    // Every pass makes a peak; more passes than points would be a runaway on degenerate data.
    for (size_t pass = 0; !region->maxima.empty() && pass < region->values.size(); pass++) {
        findCandidates(e);
        e.passValues = region->values;

        const float sysErr = maxErrFact * region->maximum;
        std::stable_sort(e.cands.begin(), e.cands.end(), ElimCandidateBefore);
        e.resMax = 0.0f;
        int peaks = 0;
        for (size_t k = 0; k < e.cands.size() && e.cands[k].valid; k++)
            peaks += tryPeak(e, k);

        const double nc = region->noiseCeiling;
        e.resid = static_cast<float>(std::sqrt(
            static_cast<double>(e.resMax) * e.resMax + static_cast<double>(sysErr) * sysErr +
            static_cast<double>(e.resid) * e.resid + 4.0 * nc * nc));
        AppMaxUpdate(region);
        made += peaks;
        if (peaks == 0)
            break;
    }
    return made;
}

// Elimination that leaves the region's values and maxima as they were.
int elimKeep(AppRegion *region, float minLevel, const int minSize[], const float maxSplit[],
             float splitDiff, float maxErrFact, std::vector<ElimPeak> *pending) {
    if (region == nullptr)
        return 0;
    AppRegionPushState(region, APP_STATE_VALUES | APP_STATE_MAXIMA);
    const int made = elimAll(region, minLevel, minSize, maxSplit, splitDiff, maxErrFact, pending);
    AppRegionPopState(region);
    return made;
}

} // namespace

int AppElimAll(AppRegion *region, float minLevel, const int minSize[], const float maxSplit[],
               float splitDiff, float maxErrFact) {
    return elimAll(region, minLevel, minSize, maxSplit, splitDiff, maxErrFact, nullptr);
}

int AppElimRegions(AppRegion *const regions[], size_t count, float minLevel, const int minSize[],
                   const float maxSplit[], float splitDiff, float maxErrFact,
                   bool (*done)(size_t index, void *data), void *data) {
    const size_t threads = std::min(static_cast<size_t>(AppGetThreads()), count);
    int made = 0;
    if (threads <= 1) {
        for (size_t k = 0; k < count; k++) {
            made +=
                elimKeep(regions[k], minLevel, minSize, maxSplit, splitDiff, maxErrFact, nullptr);
            if (done != nullptr && !done(k, data))
                break;
        }
        return made;
    }

    // Regions are independent: workers take them in order and keep their peaks aside; this
    // thread adds them region by region, so the lists come out as with one thread.
    struct Result {
        std::vector<ElimPeak> peaks;
        int made = 0;
        bool ready = false;
        std::exception_ptr error;
    };
    std::vector<Result> results(count);
    std::mutex lock;
    std::condition_variable readyCv;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        for (size_t k; !stop && (k = next.fetch_add(1)) < count;) {
            Result &r = results[k];
            try {
                r.made = elimKeep(regions[k], minLevel, minSize, maxSplit, splitDiff, maxErrFact,
                                  &r.peaks);
            } catch (...) {
                r.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                r.ready = true;
            }
            readyCv.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; t++)
        workers.emplace_back(work);
    std::exception_ptr error;
    for (size_t k = 0; k < count; k++) {
        Result &r = results[k];
        {
            std::unique_lock<std::mutex> hold(lock);
            readyCv.wait(hold, [&] { return r.ready; });
        }
        if (r.error) {
            error = r.error;
            stop = true;
            break;
        }
        for (ElimPeak &p : r.peaks)
            commitPeak(regions[k]->spec, p.peak, p.shapes);
        r.peaks.clear();
        made += r.made;
        if (done != nullptr && !done(k, data)) {
            stop = true;
            break;
        }
    }
    for (std::thread &w : workers)
        w.join();
    if (error)
        std::rethrow_exception(error);
    return made;
}
