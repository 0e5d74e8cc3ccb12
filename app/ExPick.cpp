#include "app/ExPick.h"

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Sel.h"
#include "engine/Deconvol.h"
#include "engine/Elim.h"
#include "engine/Mask.h"
#include "engine/Peak.h"
#include "engine/PeakSymm.h"
#include "engine/Segment.h"
#include "engine/ShapeList.h"
#include "graph/GraphDraw.h"
#include "ui/Pu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

struct SegmentPar {
    float noiseLevel = 1.0f;
    float minLevel = 1.5f;
    int diag1 = 0;
    int diag2 = 1;
    int exclBorder = 1;
    int minSize[APP_MAX_DIM] = {3, 3, 3, 3, 0, 0};
};

struct IdentifyPar {
    float minLevel = 3.0f;
    int minSize[APP_MAX_DIM] = {3, 3, 3, 3, 0, 0};
    float maxSplit[APP_MAX_DIM] = {3.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    float splitDiff = 0.02f;
    float maxErrFact = 0.5f;
};

struct DeconvPar {
    float minLevel = 2.0f;
    float minMatch = 0.2f;
};

struct ClusterPar {
    int domain = 0;
    int count = 50;
    float minDiff = 0.02f;
    float maxDiff = 0.2f;
};

struct SymmPar {
    int domain1 = 0;
    int domain2 = 1;
    float maxDist = 0.01f;
};

struct PickState {
    SegmentPar Segment;
    IdentifyPar Identify;
    DeconvPar Deconv;
    ClusterPar Cluster;
    SymmPar Symm;
};

PickState P;

PropRef selectedRef() { return PropGetRef("selected", 0); }

bool isSpectrum(const DhSpec *spec) { return DhSpecGetApp(spec) != nullptr; }
bool isRegion(const DhSpec *spec) { return DhRegGetApp(spec) != nullptr; }

// Whether some selected record passes the test; the commands refuse to run on nothing, which in a
// macro would otherwise go on to write an empty peak list as if all had worked.
bool anySelected(bool (*test)(const DhSpec *)) {
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (DhSpecGetProp(selectedRef(), s) && test(s))
            return true;
    return false;
}

int noSpectrum() {
    CipSetError("at least 1 spectrum must be selected");
    return 2;
}

int noRegion() {
    CipSetError("at least 1 region must be selected");
    return 2;
}

// Dimension count for the per-dimension parameters: that of the first selected record.
int dimCount() {
    DhSpec *first = nullptr;
    if (SelSpecGet(&first, 1) < 1 || !first)
        return 2;
    return std::clamp(DhSpecGetDim(first), 1, APP_MAX_DIM);
}

void intArg(ArgDescr &a, const char *label, int value) {
    a.type = ARG_INT;
    ArgInit(&a, 1);
    a.label = label;
    a.intValue = value;
}

void realArg(ArgDescr &a, const char *label, float value) {
    a.type = ARG_REAL;
    ArgInit(&a, 1);
    a.label = label;
    a.realValue = value;
}

float realOf(const ArgDescr &a) { return static_cast<float>(a.realValue); }

// A level of 0 would never rise above the signal, and the passes of Segment would not end.
int checkLevel(ArgDescr &a) { return a.realValue != 0.0 && std::isfinite(a.realValue); }

void setStatus(const char *fmt, int a, int b = 0) {
    char text[64];
    std::snprintf(text, sizeof(text), fmt, a, b);
    PuSetTextField(PU_FIELD_STATUS, text);
}

// What a run of a command did, in the one line it ends with.
struct Tally {
    int count = 0;
    std::string text;
};

void addNoise(DhSpec *spec, void *data) {
    if (!isSpectrum(spec))
        return;
    bool had = DhSpecGetNoise(spec) != nullptr;
    DhSpec *noise = DhSpecNewNoise(spec);
    if (noise && !had)
        GraphSpecAdd(noise);
    // The magnitude where every row through a point is as quiet as the quietest row.
    const AppNoise *est = DhSpecGetNoise(spec);
    if (!est || est->dim < 2)
        return;
    auto &tally = *static_cast<Tally *>(data);
    char text[48];
    std::snprintf(text, sizeof(text), "%s%.4g", tally.count++ ? ", " : "noise magnitude ",
                  std::sqrt(static_cast<double>(est->base) / (est->dim - 1)));
    tally.text += text;
}

void noteRegion(AppRegion *region, void *data) {
    static_cast<std::unordered_set<const AppRegion *> *>(data)->insert(region);
}

struct SegmentRun {
    DhSpec *spec = nullptr;
    std::unordered_set<const AppRegion *> known;
    int added = 0;
    float level = 1.0f; // the noise level asked for
};

void wrapRegion(AppRegion *region, void *data) {
    auto &run = *static_cast<SegmentRun *>(data);
    if (run.known.count(region))
        return;
    // The later passes raise the level only to cut regions off the border and the diagonal;
    // the peaks in them are judged against the level asked for, as the noise there is no higher.
    region->level = run.level;
    if (DhSpec *rec = DhRegNew(run.spec, region)) {
        GraphSpecAdd(rec);
        run.added++;
    }
}

// Passes of rising level: what touches the border or the diagonal is cut off and segmented
// again at 1.4 times the level, until nothing above the level touches them.
void segmentSpec(DhSpec *spec, void *data) {
    AppSpec *app = DhSpecGetApp(spec);
    if (!app)
        return;
    const SegmentPar &par = P.Segment;
    SegmentRun run;
    run.spec = spec;
    run.level = std::fabs(par.noiseLevel);
    AppRegionApply(app, noteRegion, &run.known);
    const AppNoise *noise = DhSpecGetNoise(spec);
    std::unique_ptr<AppMask> area = AppMaskPrepare(app);
    AppMaskBox(area.get(), DhSpecGetRegion(spec));
    float r = 1.0f;
    for (;;) {
        std::unique_ptr<AppMask> excluded = AppMaskPrepare(app);
        if (par.exclBorder != 0)
            AppMaskBorder(excluded.get(), area.get(), noise, r * par.noiseLevel, 1);
        if (par.diag1 != par.diag2)
            AppMaskDiagonal(excluded.get(), area.get(), noise, r * par.noiseLevel, "ppm", par.diag1,
                            par.diag2);
        AppSegment(app, area.get(), excluded.get(), noise, r * par.noiseLevel, r * par.minLevel,
                   par.minSize);
        AppMaskDestroy(std::move(area));
        if (AppMaskIsEmpty(excluded.get())) {
            AppMaskDestroy(std::move(excluded));
            break;
        }
        r *= 1.4f;
        area = std::move(excluded);
    }
    AppRegionApply(app, wrapRegion, &run);
    static_cast<Tally *>(data)->count += run.added;
}

// The engine peaks of the selected spectra that have a record already, so that a run wraps
// only the rest: its own peaks and any left unwrapped by a run without the spectrum selected.
struct PeakWrap {
    std::unordered_set<const AppPeak *> wrapped;
    DhSpec *spec = nullptr;
    int added = 0;
};

void noteWrapped(DhPeak *peak, void *data) {
    static_cast<PeakWrap *>(data)->wrapped.insert(DhPeakGetApp(peak));
}

void wrapPeak(AppPeak *peak, void *data) {
    auto &w = *static_cast<PeakWrap *>(data);
    if (!w.wrapped.count(peak) && DhPeakNew(w.spec, peak))
        w.added++;
}

void wrapPeaks(DhSpec *spec, void *data) {
    AppSpec *app = DhSpecGetApp(spec);
    if (!app)
        return;
    PeakWrap w;
    w.spec = spec;
    DhSpecApplyPeak(spec, PropGetRef("all", 0), noteWrapped, &w);
    AppPeakApply(app, wrapPeak, &w);
    *static_cast<int *>(data) += w.added;
}

struct RegionRun {
    const char *status = nullptr;
    void (*work)(AppRegion *region) = nullptr;
    int position = 0;
    int count = 0;
};

void runRegion(DhSpec *spec, void *data) {
    auto &run = *static_cast<RegionRun *>(data);
    run.position++;
    AppRegion *region = DhRegGetApp(spec);
    if (!region || BreakCheck(1))
        return;
    setStatus(run.status, run.position, run.count);
    run.work(region);
}

// The stages free large buffers, masks and trial copies between the regions they keep; the C
// library keeps such pages unless asked, and a large spectrum leaves tens of MiB behind.
void returnFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Regions one after the other, interruptible between them; then the new engine peaks of the
// selected spectra get their records. Gives the number of new peaks.
int runRegions(const char *status, void (*work)(AppRegion *region)) {
    RegionRun run;
    run.status = status;
    run.work = work;
    BreakActivate(1);
    run.count = SelSpecGet(nullptr, 0);
    DhApplySpec(selectedRef(), runRegion, &run);
    BreakActivate(0);
    int added = 0;
    DhApplySpec(selectedRef(), wrapPeaks, &added);
    returnFreeMemory();
    GraphRedrawNeeded();
    return added;
}

// The selected regions, for elimination on several threads; the status counts every selected
// record, as one region after the other does.
struct IdentifyRun {
    std::vector<AppRegion *> regions;
    std::vector<int> positions;
    int position = 0;
    int count = 0;
};

void collectRegion(DhSpec *spec, void *data) {
    auto &run = *static_cast<IdentifyRun *>(data);
    run.position++;
    if (AppRegion *region = DhRegGetApp(spec)) {
        run.regions.push_back(region);
        run.positions.push_back(run.position);
    }
}

// Between regions: interruption, and the status of the next one.
bool identifyDone(size_t k, void *data) {
    auto &run = *static_cast<IdentifyRun *>(data);
    if (BreakCheck(1))
        return false;
    if (k + 1 < run.regions.size())
        setStatus("Identify: %5d / %5d\n", run.positions[k + 1], run.count);
    return true;
}

// Elimination reduces the region's values and maxima; the region is shown and may be worked on
// again, so they end as they were. Gives the number of new peaks.
int identifyRegions() {
    const IdentifyPar &par = P.Identify;
    IdentifyRun run;
    BreakActivate(1);
    run.count = SelSpecGet(nullptr, 0);
    DhApplySpec(selectedRef(), collectRegion, &run);
    if (!run.regions.empty() && !BreakCheck(1)) {
        setStatus("Identify: %5d / %5d\n", run.positions[0], run.count);
        AppElimRegions(run.regions.data(), run.regions.size(), par.minLevel, par.minSize,
                       par.maxSplit, par.splitDiff, par.maxErrFact, identifyDone, &run);
    }
    BreakActivate(0);
    int added = 0;
    DhApplySpec(selectedRef(), wrapPeaks, &added);
    GraphRedrawNeeded();
    return added;
}

void deconvRegion(AppRegion *region) { AppDeconvol(region, P.Deconv.minLevel, P.Deconv.minMatch); }

struct ShapeCount {
    int dim = 0;
    int count = 0;
};

void countShape(AppShapeEntry *entry, void *data) {
    auto &c = *static_cast<ShapeCount *>(data);
    c.count += entry->dim == c.dim;
}

int shapeCount(const AppSpec *app, int dim) {
    ShapeCount c;
    c.dim = dim;
    AppShapeApply(app, countShape, &c);
    return c.count;
}

void clusterSpec(DhSpec *spec, void *) {
    AppSpec *app = DhSpecGetApp(spec);
    if (!app)
        return;
    const ClusterPar &par = P.Cluster;
    int before = shapeCount(app, par.domain);
    int clusters = AppClusterShapes(app, par.domain, par.count, par.minDiff, par.maxDiff);
    setStatus("clusters: %d, %d shapes merged", clusters, before - shapeCount(app, par.domain));
}

void symmetrizeSpec(DhSpec *spec, void *) {
    AppSpec *app = DhSpecGetApp(spec);
    if (!app)
        return;
    const SymmPar &par = P.Symm;
    AppPeakSetSymmetric(app, "ppm", par.domain1, par.domain2);
    AppPeakSymmetrize(app, "ppm", par.domain1, par.domain2, par.maxDist, DhSpecGetNoise(spec),
                      1.0f);
}

} // namespace

int ExNoise(const std::string &) {
    if (!anySelected(isSpectrum))
        return noSpectrum();
    Tally tally;
    DhApplySpec(selectedRef(), addNoise, &tally);
    returnFreeMemory();
    GraphRedrawNeeded();
    PuSetTextField(PU_FIELD_STATUS, tally.text.c_str());
    return 0;
}

int ExSegment(const std::string &) {
    if (!anySelected(isSpectrum))
        return noSpectrum();
    SegmentPar &par = P.Segment;
    const int n = dimCount();
    std::vector<ArgDescr> args(static_cast<size_t>(5 + n));
    realArg(args[0], "Noise Level", par.noiseLevel);
    args[0].checkFunc = checkLevel;
    realArg(args[1], "Min. Level", par.minLevel);
    intArg(args[2], "Diag. Domain 1", par.diag1);
    intArg(args[3], "Diag. Domain 2", par.diag2);
    intArg(args[4], "Excl. Border", par.exclBorder);
    for (int i = 0; i < n; i++)
        intArg(args[static_cast<size_t>(5 + i)], "Min. Size", par.minSize[i]);
    int res = ArgGet(args.data(), static_cast<int>(args.size()));
    if (res == 0) {
        par.noiseLevel = realOf(args[0]);
        par.minLevel = realOf(args[1]);
        par.diag1 = args[2].intValue;
        par.diag2 = args[3].intValue;
        par.exclBorder = args[4].intValue;
        for (int i = 0; i < n; i++)
            par.minSize[i] = args[static_cast<size_t>(5 + i)].intValue;
    }
    ArgCleanup(args.data(), static_cast<int>(args.size()));
    if (res != 0)
        return res;
    Tally tally;
    DhApplySpec(selectedRef(), segmentSpec, &tally);
    returnFreeMemory();
    GraphRedrawNeeded();
    setStatus("%d regions", tally.count);
    return 0;
}

int ExIdentify(const std::string &) {
    if (!anySelected(isRegion))
        return noRegion();
    IdentifyPar &par = P.Identify;
    const int n = dimCount();
    const size_t sizeAt = 1, splitAt = 1 + static_cast<size_t>(n), restAt = splitAt + n;
    std::vector<ArgDescr> args(restAt + 2);
    realArg(args[0], "Min. Level.", par.minLevel);
    for (int i = 0; i < n; i++) {
        intArg(args[sizeAt + i], "Min. Size", par.minSize[i]);
        realArg(args[splitAt + i], "Max. Split", par.maxSplit[i]);
    }
    realArg(args[restAt], "Split Diff.", par.splitDiff);
    realArg(args[restAt + 1], "Max. Err. Fact.", par.maxErrFact);
    int res = ArgGet(args.data(), static_cast<int>(args.size()));
    if (res == 0) {
        par.minLevel = realOf(args[0]);
        for (int i = 0; i < n; i++) {
            par.minSize[i] = args[sizeAt + i].intValue;
            par.maxSplit[i] = realOf(args[splitAt + i]);
        }
        par.splitDiff = realOf(args[restAt]);
        par.maxErrFact = realOf(args[restAt + 1]);
    }
    ArgCleanup(args.data(), static_cast<int>(args.size()));
    if (res != 0)
        return res;
    setStatus("%d peaks", identifyRegions());
    return 0;
}

int ExDeconv(const std::string &) {
    if (!anySelected(isRegion))
        return noRegion();
    DeconvPar &par = P.Deconv;
    ArgDescr args[2];
    realArg(args[0], "Min. Level.", par.minLevel);
    realArg(args[1], "Min. Match", par.minMatch);
    int res = ArgGet(args, 2);
    if (res == 0) {
        par.minLevel = realOf(args[0]);
        par.minMatch = realOf(args[1]);
    }
    ArgCleanup(args, 2);
    if (res != 0)
        return res;
    setStatus("%d peaks added", runRegions("Deconvol: %5d / %5d\n", deconvRegion));
    return 0;
}

int ExClusterShape(const std::string &) {
    if (!anySelected(isSpectrum))
        return noSpectrum();
    ClusterPar &par = P.Cluster;
    ArgDescr args[4];
    intArg(args[0], "Domain", par.domain);
    intArg(args[1], "Cluster #", par.count);
    realArg(args[2], "Min. Diff.", par.minDiff);
    realArg(args[3], "Max. Diff.", par.maxDiff);
    int res = ArgGet(args, 4);
    if (res == 0) {
        par.domain = args[0].intValue;
        par.count = args[1].intValue;
        par.minDiff = realOf(args[2]);
        par.maxDiff = realOf(args[3]);
    }
    ArgCleanup(args, 4);
    if (res != 0)
        return res;
    DhApplySpec(selectedRef(), clusterSpec, nullptr);
    return 0;
}

int ExSymmetrize(const std::string &) {
    if (!anySelected(isSpectrum))
        return noSpectrum();
    SymmPar &par = P.Symm;
    ArgDescr args[3];
    intArg(args[0], "Domain 1", par.domain1);
    intArg(args[1], "Domain 2", par.domain2);
    realArg(args[2], "Max. Dist.", par.maxDist);
    int res = ArgGet(args, 3);
    if (res == 0) {
        par.domain1 = args[0].intValue;
        par.domain2 = args[1].intValue;
        par.maxDist = realOf(args[2]);
    }
    ArgCleanup(args, 3);
    if (res != 0)
        return res;
    DhApplySpec(selectedRef(), symmetrizeSpec, nullptr);
    return 0;
}

void ExPickReset() { P = PickState{}; }
