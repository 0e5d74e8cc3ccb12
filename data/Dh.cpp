// Spectra, noise spectra, regions and peaks of the data model, with their display caches.
#include "data/Dh.h"

#include "data/Expr.h"
#include "data/Prim.h"
#include "engine/Peak.h"
#include "engine/ShapeList.h"
#include "spectrum/Halvik.h"
#include "spectrum/Pipe.h"
#include "spectrum/Ucsf.h"
#include "spectrum/Vesk.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// The starting resolution per dimension of a new spectrum; computeCells caps it at the box length.
constexpr int InitResol = 64;
// Contour levels rise by this factor until a level has no line.
constexpr float ContStep = 1.4f;
// Bounds the level loop for values no finite level lies above.
constexpr int MaxContLevels = 1000;

// fn is set to nullptr to mark a callback removed while callbacks are running.
struct InvalidCBRec {
    DhSpecInvalidCB fn;
    void *data;
};

// Created by specList with releaseSpec as its destroy callback. DhSpecFirst and DhSpecNext read it
// directly and do not create it.
std::unique_ptr<List<DhSpec>> SpecList;
std::vector<InvalidCBRec> InvalidCBList;
// The nesting depth of callInvalidCBs. While it is above 0, DhRemoveSpecInvalidCB only marks
// entries.
int InvalidCBDepth = 0;
// The records the running apply loops will visit next; a removal moves them on.
std::vector<DhSpec **> SpecNextFrames;
// The same as SpecNextFrames, for the peak loops of DhSpecApplyPeak.
std::vector<DhPeak **> PeakNextFrames;
// Set by DhSetSpecAttrFuncs. append takes a SpecAttr from the get function for each new record,
// and releaseSpec hands it back.
SpecAttr *(*SpecAttrGetFunc)() = nullptr;
void (*SpecAttrReturnFunc)(SpecAttr *) = nullptr;

// The four file formats; noise and region records are not spectra.
bool isFormat(int kind) {
    return kind == DH_HALVIK || kind == DH_VESK || kind == DH_PIPE || kind == DH_UCSF;
}
bool isSpectrum(const DhSpec *spec) { return isFormat(spec->kind); }

// Boxes are inclusive: first 2 and last 5 give 4.
int boxLen(const AppBox &box, int i) { return box.last[i] - box.first[i] + 1; }

// Numbers run from 1 without gaps, in list order.
void renumberSpecs() {
    int n = 1;
    for (DhSpec *s = ListFirst(SpecList.get()); s; s = ListNext(SpecList.get(), s))
        s->number = n++;
}

void renumberPeaks(DhSpec *spec) {
    int n = 1;
    for (DhPeak *p = ListFirst(spec->peaks.get()); p; p = ListNext(spec->peaks.get(), p))
        p->number = n++;
}

// Any running apply loop whose next record is this one is moved past it before ListRemove runs
// releaseSpec. Otherwise the loop would visit a freed record.
void removeRecord(DhSpec *spec) {
    for (DhSpec **next : SpecNextFrames)
        if (*next == spec)
            *next = ListNext(SpecList.get(), spec);
    ListRemove(SpecList.get(), spec);
}

void callInvalidCBs(DhSpec *spec) {
    InvalidCBDepth++;
    // Indexed: a callback may add callbacks or remove its own (which is only marked then).
    for (size_t i = 0; i < InvalidCBList.size(); i++) {
        // Copied by value, because a callback that adds a callback may reallocate the vector. The
        // indexed loop also reaches callbacks added during the run. Marked entries are erased only
        // when the outermost call ends.
        InvalidCBRec cb = InvalidCBList[i];
        if (cb.fn)
            cb.fn(spec, cb.data);
    }
    if (--InvalidCBDepth == 0)
        std::erase_if(InvalidCBList, [](const InvalidCBRec &r) { return r.fn == nullptr; });
}

// The next DhSpecGetCont and DhSpecGetSurf recompute.
void dropContSurf(DhSpec *spec) {
    spec->contLines.clear();
    spec->contCount = 0;
    spec->contValid = false;
    spec->surfaces.clear();
    spec->surfCount = 0;
    spec->surfValid = false;
}

void dropHeightField(DhSpec *spec) {
    spec->points.clear();
    spec->normals.clear();
    spec->pointsValid = false;
}

// Drops the values and everything derived from them. maximum goes back to 0 until the values are
// computed again.
void dropCaches(DhSpec *spec) {
    spec->values.clear();
    spec->valuesValid = false;
    spec->maximum = 0.0f;
    dropHeightField(spec);
    dropContSurf(spec);
}

// The destroy callback of each peak list; it returns the property table and the attribute
// reference. The engine peak is not touched here.
void releasePeak(DhPeak *peak, void *) {
    PropFreeTab(peak->props);
    peak->props = nullptr;
    AttrReturn(peak->attr);
    peak->attr = nullptr;
}

void removeEngineRegion(AppRegion *region, void *) { AppRegionRemove(region); }
void removeEngineShape(AppShapeEntry *entry, void *) { AppRemoveShape(entry); }

// Any kind that is not Vesk, Pipe or Ucsf is closed as Halvik, matching how DhSpecNewApp sets
// kind.
void closeApp(DhSpec *spec) {
    if (!spec->app)
        return;
    if (spec->kind == DH_VESK)
        SpecIOVeskClose(spec->app);
    else if (spec->kind == DH_PIPE)
        SpecIOPipeClose(spec->app);
    else if (spec->kind == DH_UCSF)
        SpecIOUcsfClose(spec->app);
    else
        SpecIOHalvikClose(spec->app);
    spec->app = nullptr;
}

// SpecList's destroy callback; the record is already out of the list.
void releaseSpec(DhSpec *spec, void *) {
    // The callbacks run first, while the record still has its caches and links.
    callInvalidCBs(spec);
    dropCaches(spec);
    if (spec->kind == DH_NOISE) {
        AppNoiseDestroy(std::move(spec->noise));
        // Clears the parent's link so that the parent does not keep pointing at this record.
        if (spec->parent && spec->parent->noiseSpec == spec)
            spec->parent->noiseSpec = nullptr;
    } else if (spec->kind == DH_REGION) {
        if (spec->region)
            AppRegionRemove(spec->region);
        spec->region = nullptr;
    } else {
        if (spec->noiseSpec)
            removeRecord(spec->noiseSpec);
        // Regions and peaks must not outlive the AppSpec they point to.
        for (DhSpec *s = ListFirst(SpecList.get()); s;) {
            // next is read before removal, because removeRecord moves only the apply loops'
            // frames, not this local loop.
            DhSpec *next = ListNext(SpecList.get(), s);
            if (s->kind == DH_REGION && s->parent == spec)
                removeRecord(s);
            s = next;
        }
        // The DhPeak records are released before the engine peaks, regions and shapes are removed
        // and the spectrum is closed.
        spec->peaks.reset();
        if (spec->app) {
            AppPeakRemoveAll(spec->app);
            AppRegionApply(spec->app, removeEngineRegion, nullptr);
            AppShapeApply(spec->app, removeEngineShape, nullptr);
        }
        closeApp(spec);
        spec->fileName.clear();
    }
    // Covers the noise and region kinds, whose peak lists are not reset above.
    spec->peaks.reset();
    PropFreeTab(spec->props);
    spec->props = nullptr;
    AttrReturn(spec->attr);
    spec->attr = nullptr;
    if (spec->specAttr && SpecAttrReturnFunc)
        SpecAttrReturnFunc(spec->specAttr);
    spec->specAttr = nullptr;
}

// The destroy callback is installed once, when the list is created.
List<DhSpec> *specList() {
    if (!SpecList) {
        SpecList = ListOpen<DhSpec>();
        ListAddDestroyCB(SpecList.get(), releaseSpec, nullptr, nullptr);
    }
    return SpecList.get();
}

// Contours are the display's default for flat spectra.
const AttrStruc *initAttr(int dim) {
    // The returned reference belongs to the new record.
    if (dim != 2)
        return AttrGetInit();
    AttrStruc attr = AttrInitS;
    attr.specStyle = 3;
    return AttrGet(attr);
}

// The number continues from the last record. Since removals renumber without gaps, this equals the
// list size plus one. Every kind gets its own peak list. The record is moved into the list, and
// the list element is what is returned.
DhSpec *append(DhSpec &&rec) {
    DhSpec *last = ListLast(specList());
    rec.number = last ? last->number + 1 : 1;
    rec.peaks = ListOpen<DhPeak>();
    ListAddDestroyCB(rec.peaks.get(), releasePeak, nullptr, nullptr);
    if (!rec.props)
        rec.props = PropNewTab(1);
    if (SpecAttrGetFunc)
        rec.specAttr = SpecAttrGetFunc();
    return ListInsertLast(specList(), std::move(rec));
}

// Noise and region records take the parent's placement at creation only; later changes to the
// parent are not copied.
void copyPlacement(DhSpec &dst, const DhSpec *src) {
    dst.rotMat = src->rotMat;
    dst.rotPoint = src->rotPoint;
    dst.transVect = src->transVect;
}

// Expression access.

const DhSpec *exprSpecNext(const DhSpec *spec) {
    // nullptr starts the iteration at the first record.
    return spec ? ListNext(SpecList.get(), spec) : ListFirst(SpecList.get());
}
int exprSpecNumber(const DhSpec *spec) { return spec->number; }
const char *exprSpecName(const DhSpec *spec) { return spec->name.c_str(); }
// -1 when the record is not interned.
int exprSpecAttr(const DhSpec *spec) { return AttrGetIndex(spec->attr); }
bool exprSpecHasProp(const DhSpec *spec, ExprPropRef ref) {
    return PropHas(spec->props, {ref.word, ref.mask});
}
const DhSpec *exprPeakSpec(const DhPeak *peak) { return DhPeakGetSpec(peak); }
int exprPeakNumber(const DhPeak *peak) { return peak->number; }
float exprPeakAmp(const DhPeak *peak) { return peak->app ? peak->app->amplitude : 0.0f; }
// The largest asymmetry over the peak's dimensions. The first dimension sets the start value, so
// all-negative values are handled. For 0.2 and 0.5 the result is 0.5; with no dimensions it is 0.
float exprPeakSymm(const DhPeak *peak) {
    if (!peak->app)
        return 0.0f;
    const AppPeak *p = peak->app;
    float symm = 0.0f;
    for (int d = 0; d < std::min(p->dim, APP_MAX_DIM); d++)
        symm = d == 0 ? p->asymmetry[d] : std::max(symm, p->asymmetry[d]);
    return symm;
}
// The peak's fit deviation tells how evenly the lineshape model matches it.
float exprPeakUnif(const DhPeak *peak) { return peak->app ? peak->app->maxDev : 0.0f; }
float exprPeakQual(const DhPeak *peak) { return peak->app ? peak->app->quality : 0.0f; }
// Peaks without an engine peak and dimensions out of range give 0.
float exprPeakShift(const DhPeak *peak, int dim) {
    if (!peak->app || dim < 0 || dim >= std::min(peak->app->dim, APP_MAX_DIM))
        return 0.0f;
    return peak->app->position[dim];
}
// A dimension without a shape gives 0.
float exprPeakWidth(const DhPeak *peak, int dim) {
    if (!peak->app || dim < 0 || dim >= std::min(peak->app->dim, APP_MAX_DIM))
        return 0.0f;
    const AppShape *shape = peak->app->shapes[dim];
    return shape ? shape->width : 0.0f;
}
int exprPeakAttr(const DhPeak *peak) { return AttrGetIndex(peak->attr); }
bool exprPeakHasProp(const DhPeak *peak, ExprPropRef ref) {
    return PropHas(peak->props, {ref.word, ref.mask});
}

// Display data.

void computeCells(const DhSpec *spec, int cells[]) {
    // Per dimension the count is the box length capped by the resolution, at least 1. A box length
    // of 200 with resolution 64 gives 64, and a length of 10 gives 10. Dimensions past dim are 1.
    for (int i = 0; i < APP_MAX_DIM; i++)
        cells[i] = i < spec->dim ? std::max(1, std::min(boxLen(spec->box, i), spec->resol[i])) : 1;
}

size_t cellCount(const DhSpec *spec, const int cells[]) {
    size_t n = 1;
    for (int i = 0; i < spec->dim; i++)
        n *= static_cast<size_t>(cells[i]);
    return n;
}

// A function pointer chosen by kind; the ternary needs all four readers to have one type. Callers
// treat a null result of the call as failure.
auto compressedReader(const DhSpec *spec) {
    return spec->kind == DH_VESK   ? SpecIOVeskGetCompressed
           : spec->kind == DH_PIPE ? SpecIOPipeGetCompressed
           : spec->kind == DH_UCSF ? SpecIOUcsfGetCompressed
                                   : SpecIOHalvikGetCompressed;
}

// The box is read compressed into spec->cells. A failed read leaves all zeros. maximum keeps the
// largest magnitude before scaling, and the values are divided by it into [-1, 1]: 2 and -4 become
// 0.5 and -1 with maximum 4.
void computeSpecValues(DhSpec *spec) {
    std::vector<float> &v = spec->values;
    v.assign(cellCount(spec, spec->cells), 0.0f);
    float *ok = compressedReader(spec)(spec->app, spec->box, spec->cells, v.data());
    if (!ok)
        std::fill(v.begin(), v.end(), 0.0f);
    float max = 0.0f;
    for (float x : v)
        max = std::max(max, std::fabs(x));
    spec->maximum = max;
    // All zeros stay zeros: there is nothing to normalise to.
    if (max > 0.0f)
        for (float &x : v)
            x *= 1.0f / max;
}

// The largest magnitude in the spectrum's box, as DhSpecGetMaximum gives it, streamed over the
// blocks into a single cell when the display values are not there: they may be a copy of the
// whole spectrum at full resolution.
float boxMaximum(DhSpec *spec) {
    // Falls back to DhSpecGetMaximum for non-spectra, when the values are already there, or when
    // there is no engine spectrum. All cells set to 1 compress the whole box into one value. A
    // failed read gives 0, which leaves the noise magnitudes unscaled.
    if (!isSpectrum(spec) || spec->valuesValid || !spec->app)
        return DhSpecGetMaximum(spec);
    int one[APP_MAX_DIM];
    std::fill(one, one + APP_MAX_DIM, 1);
    float cell = 0.0f;
    if (!compressedReader(spec)(spec->app, spec->box, one, &cell))
        return 0.0f;
    return std::fabs(cell);
}

// Every cell starts at -FLT_MAX, so the first magnitude mapped to it always wins. Each cell keeps
// the largest magnitude of the box points falling into it. A box length of 10 with 4 cells maps
// points 0 to 9 to cells 0, 0, 0, 1, 1, 2, 2, 2, 3, 3; the product is taken in long long.
void computeNoiseValues(DhSpec *spec) {
    std::vector<float> &v = spec->values;
    v.assign(cellCount(spec, spec->cells), -FLT_MAX);
    float parentMax = spec->parent ? boxMaximum(spec->parent) : 0.0f;
    // Without a maximum to normalise to the magnitudes are shown as they are.
    float factor = parentMax > 0.0f ? 1.0f / parentMax : 1.0f;
    const int n = spec->dim;
    int p[APP_MAX_DIM] = {};
    for (int i = 0; i < n; i++)
        p[i] = spec->box.first[i];
    for (;;) {
        size_t index = 0;
        // Built from the last dimension down, so dimension 0 varies fastest, as in the values
        // layout.
        for (int i = n - 1; i >= 0; i--) {
            int c = static_cast<int>(static_cast<long long>(spec->cells[i]) *
                                     (p[i] - spec->box.first[i]) / boxLen(spec->box, i));
            index = index * static_cast<size_t>(spec->cells[i]) + static_cast<size_t>(c);
        }
        float mag = AppNoiseGetMagnitude(spec->noise.get(), p) * factor;
        if (mag > v[index])
            v[index] = mag;
        // Odometer step with dimension 0 fastest. The walk ends when every dimension has wrapped
        // back to its first point.
        int i = 0;
        for (; i < n; i++) {
            if (++p[i] <= spec->box.last[i])
                break;
            p[i] = spec->box.first[i];
        }
        if (i == n)
            break;
    }
}

// Where a region's first point and point steps lie in its parent's display cube.
void regionPlacement(const DhSpec *reg, int i, float *origin, float *step) {
    // step is the width of one parent point in the [-1, 1] cube, and origin is the centre of the
    // region's first point. With a parent length of 4 and an offset of 1, step is 0.5 and origin
    // is 2 * 1.5 / 4 - 1 = -0.25.
    const DhSpec *parent = reg->parent;
    int len = boxLen(parent->box, i);
    *step = 2.0f / static_cast<float>(len);
    *origin = 2.0f * (static_cast<float>(reg->box.first[i] - parent->box.first[i]) + 0.5f) /
                  static_cast<float>(len) -
              1.0f;
}

// Region values are in the parent's units. Dividing by the parent's maximum puts them at the
// height of the parent's normalised field; without a maximum only the scale applies.
float regionFactor(const DhSpec *reg) {
    float max = DhSpecGetMaximum(reg->parent);
    return max > 0.0f ? reg->scale / max : reg->scale;
}

// Points lie at cell centres in [-1, 1]: r0 = 4 gives sx = 0.5 and x0 = -0.75. A region uses its
// parent's placement. Heights outside the grid count as 0.
void computeHeightField(DhSpec *spec) {
    int cells[APP_MAX_DIM];
    const float *values = DhSpecGetVal(spec, cells);
    const int r0 = cells[0], r1 = cells[1];
    float sx, sy, x0, y0, factor;
    const bool region = spec->kind == DH_REGION;
    if (region && spec->parent) {
        regionPlacement(spec, 0, &x0, &sx);
        regionPlacement(spec, 1, &y0, &sy);
        factor = regionFactor(spec);
    } else {
        sx = 2.0f / static_cast<float>(r0);
        sy = 2.0f / static_cast<float>(r1);
        x0 = sx / 2.0f - 1.0f;
        y0 = sy / 2.0f - 1.0f;
        factor = spec->scale;
    }
    const size_t count = static_cast<size_t>(r0) * static_cast<size_t>(r1);
    spec->points.assign(count, Vec3{});
    spec->normals.assign(count, Vec3{});
    auto height = [&](int i, int j) {
        if (i < 0 || i >= r0 || j < 0 || j >= r1)
            return 0.0f;
        return factor *
               values[static_cast<size_t>(j) * static_cast<size_t>(r0) + static_cast<size_t>(i)];
    };
    for (int j = 0; j < r1; j++) {
        for (int i = 0; i < r0; i++) {
            size_t k = static_cast<size_t>(j) * static_cast<size_t>(r0) + static_cast<size_t>(i);
            float h = height(i, j);
            float z = h;
            if (region)
                z = spec->region && spec->region->members[k] ? h + 0.01f : -0.1f;
            spec->points[k] = {x0 + static_cast<float>(i) * sx, y0 + static_cast<float>(j) * sy, z};
            // Each part is the tangent of a one-sided difference, turned into a normal. On flat
            // ground every part normalises to (0, 0, 1), and so does the sum.
            Vec3 parts[4] = {{height(i - 1, j) - h, 0.0f, sx},
                             {h - height(i + 1, j), 0.0f, sx},
                             {0.0f, height(i, j - 1) - h, sy},
                             {0.0f, h - height(i, j + 1), sy}};
            Vec3 sum{};
            for (Vec3 &part : parts) {
                Vec3Norm(part);
                Vec3Add(sum, part);
            }
            Vec3Norm(sum);
            spec->normals[k] = sum;
        }
    }
    spec->pointsValid = true;
}

// Values, origin, extent and start level of a contour or iso-surface computation. A region's
// points outside it are lowered below the level while the caller computes (pop undoes it).
struct GenSetup {
    // The values are borrowed, from the spectrum's cache or from the region.
    const float *values = nullptr;
    // Unused dimensions stay 1, so products of n ignore them.
    int n[3] = {1, 1, 1};
    float origin[3] = {};
    float extent[3] = {};
    float level = 0.0f;
    // The region whose state the caller must pop; nullptr when nothing was pushed.
    AppRegion *pushed = nullptr;
};

GenSetup genSetup(DhSpec *spec, int dims) {
    GenSetup g;
    int cells[APP_MAX_DIM];
    // A region without a parent or engine region falls through to the spectrum case. For r = 4 the
    // origin is -0.75 and the extent is 1.5, which gives the same cell centres as the height
    // field.
    if (spec->kind != DH_REGION || !spec->parent || !spec->region) {
        g.values = DhSpecGetVal(spec, cells);
        for (int i = 0; i < dims; i++) {
            g.n[i] = cells[i];
            float r = static_cast<float>(cells[i]);
            g.origin[i] = 1.0f / r - 1.0f;
            g.extent[i] = 2.0f - 2.0f / r;
        }
        g.level = spec->level;
        return g;
    }
    AppRegion *reg = spec->region;
    for (int i = 0; i < dims; i++) {
        float step;
        regionPlacement(spec, i, &g.origin[i], &step);
        g.n[i] = boxLen(reg->box, i);
        g.extent[i] = static_cast<float>(reg->box.last[i] - reg->box.first[i]) * step;
    }
    // A region's values are raw, so the normalised level is multiplied by the parent's maximum and
    // then raised to the region's low threshold.
    g.level = std::max(spec->level * DhSpecGetMaximum(spec->parent), reg->lowThreshold);
    AppRegionPushState(reg, APP_STATE_VALUES);
    g.pushed = reg;
    // After the push, non-members above the level drop to 0.9 times it. With level 5, a value of 8
    // becomes 4.5; AppRegionPopState restores it.
    for (size_t k = 0; k < reg->values.size() && k < reg->members.size(); k++)
        if (!reg->members[k] && reg->values[k] > g.level)
            reg->values[k] = 0.9f * g.level;
    g.values = reg->values.data();
    return g;
}

} // namespace

// The access table passes through PropSetExprAccess, gets the spectrum and peak entries set here,
// goes through PrimSetExprAccess and is finally installed with ExprSetAccess.
void DhInit() {
    ExprObjAccess access;
    PropSetExprAccess(access);
    access.specNext = exprSpecNext;
    access.specNumber = exprSpecNumber;
    access.specName = exprSpecName;
    access.specAttr = exprSpecAttr;
    access.specHasProp = exprSpecHasProp;
    access.peakSpec = exprPeakSpec;
    access.peakNumber = exprPeakNumber;
    access.peakAmp = exprPeakAmp;
    access.peakSymm = exprPeakSymm;
    access.peakUnif = exprPeakUnif;
    access.peakQual = exprPeakQual;
    access.peakShift = exprPeakShift;
    access.peakWidth = exprPeakWidth;
    access.peakAttr = exprPeakAttr;
    access.peakHasProp = exprPeakHasProp;
    PrimSetExprAccess(access);
    ExprSetAccess(access);
}

DhSpec *DhSpecNew(const std::string &fileName, int format) {
    // Any other format value opens as Halvik. A failed open gives nullptr.
    AppSpec *app = format == DH_VESK   ? SpecIOVeskOpen(fileName)
                   : format == DH_PIPE ? SpecIOPipeOpen(fileName)
                   : format == DH_UCSF ? SpecIOUcsfOpen(fileName)
                                       : SpecIOHalvikOpen(fileName);
    if (!app)
        return nullptr;
    return DhSpecNewApp(app, fileName, format);
}

// The record takes over app, and releaseSpec closes it. The box covers the whole spectrum, and the
// dimension is clamped to APP_MAX_DIM.
DhSpec *DhSpecNewApp(AppSpec *app, const std::string &fileName, int format) {
    if (!app)
        return nullptr;
    DhSpec rec;
    rec.kind = isFormat(format) ? format : DH_HALVIK;
    AppGetSpectrumInfo(app, &rec.dim, rec.sizes);
    rec.dim = std::clamp(rec.dim, 0, APP_MAX_DIM);
    for (int i = 0; i < rec.dim; i++) {
        rec.box.first[i] = 0;
        rec.box.last[i] = rec.sizes[i] - 1;
        rec.resol[i] = InitResol;
    }
    rec.fileName = fileName;
    rec.app = app;
    rec.axes = true;
    Mat4Ident(rec.rotMat);
    rec.attr = initAttr(rec.dim);
    return append(std::move(rec));
}

DhSpec *DhSpecNewNoise(DhSpec *spec) {
    if (!spec || !isSpectrum(spec))
        return nullptr;
    // There is at most one noise record per spectrum: an existing one is returned. A new one is
    // prepared over the current box.
    if (spec->noiseSpec)
        return spec->noiseSpec;
    std::unique_ptr<AppNoise> noise = AppNoisePrepare(spec->app, spec->box);
    if (!noise)
        return nullptr;
    DhSpec rec;
    rec.kind = DH_NOISE;
    rec.dim = spec->dim;
    std::copy(spec->sizes, spec->sizes + APP_MAX_DIM, rec.sizes);
    rec.box = spec->box;
    std::copy(spec->resol, spec->resol + APP_MAX_DIM, rec.resol);
    copyPlacement(rec, spec);
    rec.noise = std::move(noise);
    rec.parent = spec;
    rec.attr = AttrGetInit();
    DhSpec *noiseSpec = append(std::move(rec));
    spec->noiseSpec = noiseSpec;
    return noiseSpec;
}

// The resolution equals the region size, so every point has its own cell. releaseSpec removes the
// engine region along with the record.
DhSpec *DhRegNew(DhSpec *parent, AppRegion *region) {
    if (!parent || !region)
        return nullptr;
    DhSpec rec;
    rec.kind = DH_REGION;
    rec.dim = std::min(parent->dim, APP_MAX_DIM);
    rec.box = region->box;
    for (int i = 0; i < rec.dim; i++) {
        rec.sizes[i] = boxLen(region->box, i);
        rec.resol[i] = rec.sizes[i];
    }
    rec.parent = parent;
    rec.region = region;
    copyPlacement(rec, parent);
    rec.attr = initAttr(rec.dim);
    return append(std::move(rec));
}

DhPeak *DhPeakNew(DhSpec *spec, AppPeak *app) {
    if (!spec)
        return nullptr;
    // Peaks given to a region go into the parent's list, numbered after its last peak.
    if (spec->kind == DH_REGION && spec->parent)
        spec = spec->parent;
    DhPeak rec;
    rec.app = app;
    rec.spec = spec;
    DhPeak *last = ListLast(spec->peaks.get());
    rec.number = last ? last->number + 1 : 1;
    rec.props = PropNewTab(0);
    rec.attr = AttrGetInit();
    return ListInsertLast(spec->peaks.get(), std::move(rec));
}

// Removal runs releaseSpec, which may also remove the noise and region records; then all records
// are renumbered. nullptr, or a call before any record exists, does nothing.
void DhSpecDestroy(DhSpec *spec) {
    if (!spec || !SpecList)
        return;
    removeRecord(spec);
    renumberSpecs();
}

void DhPeakDestroy(DhPeak *peak) {
    if (!peak)
        return;
    // Running peak loops are moved past the peak, removal runs releasePeak, and the rest are
    // renumbered.
    DhSpec *spec = peak->spec;
    for (DhPeak **next : PeakNextFrames)
        if (*next == peak)
            *next = ListNext(spec->peaks.get(), peak);
    ListRemove(spec->peaks.get(), peak);
    renumberPeaks(spec);
}

void DhDestroyAll() {
    if (!SpecList)
        return;
    // One by one, so that a release may take further records out of the list.
    while (DhSpec *spec = ListFirst(SpecList.get()))
        removeRecord(spec);
    // The next specList call creates a new list.
    SpecList.reset();
}

int DhSpecGetType(const DhSpec *spec) { return spec->kind; }
int DhSpecGetDim(const DhSpec *spec) { return spec->dim; }
const int *DhSpecGetSizes(const DhSpec *spec) { return spec->sizes; }
const AppBox &DhSpecGetRegion(const DhSpec *spec) { return spec->box; }
// Only spectra give their engine spectrum; noise and region records give nullptr.
AppSpec *DhSpecGetApp(const DhSpec *spec) { return isSpectrum(spec) ? spec->app : nullptr; }

AppNoise *DhSpecGetNoise(const DhSpec *spec) {
    if (!isSpectrum(spec) || !spec->noiseSpec)
        return nullptr;
    return spec->noiseSpec->noise.get();
}

AppRegion *DhRegGetApp(const DhSpec *spec) {
    return spec->kind == DH_REGION ? spec->region : nullptr;
}
DhSpec *DhRegGetSpec(const DhSpec *spec) {
    return spec->kind == DH_REGION ? spec->parent : nullptr;
}
AppPeak *DhPeakGetApp(const DhPeak *peak) { return peak->app; }
DhSpec *DhPeakGetReg(const DhPeak *peak) { return peak->spec; }

DhSpec *DhPeakGetSpec(const DhPeak *peak) {
    DhSpec *spec = peak->spec;
    return spec && spec->kind == DH_REGION && spec->parent ? spec->parent : spec;
}

const std::string &DhSpecGetName(const DhSpec *spec) { return spec->name; }
void DhSpecSetName(DhSpec *spec, const std::string &name) { spec->name = name; }
int DhSpecGetNumber(const DhSpec *spec) { return spec->number; }
int DhPeakGetNumber(const DhPeak *peak) { return peak->number; }
const AttrStruc *DhSpecGetAttr(const DhSpec *spec) { return spec->attr; }

// The record takes over one reference the caller got from AttrGet and returns the one it held.
void DhSpecSetAttr(DhSpec *spec, const AttrStruc *attr) {
    const AttrStruc *old = spec->attr;
    spec->attr = attr;
    AttrReturn(old);
}

const AttrStruc *DhPeakGetAttr(const DhPeak *peak) { return peak->attr; }

void DhPeakSetAttr(DhPeak *peak, const AttrStruc *attr) {
    const AttrStruc *old = peak->attr;
    peak->attr = attr;
    AttrReturn(old);
}

SpecAttr *DhSpecGetSpecAttr(const DhSpec *spec) { return spec->specAttr; }
void DhSpecSetSpecAttr(DhSpec *spec, SpecAttr *specAttr) { spec->specAttr = specAttr; }
const PropTab *DhSpecGetPropTab(const DhSpec *spec) { return spec->props; }
const PropTab *DhPeakGetPropTab(const DhPeak *peak) { return peak->props; }
bool DhSpecGetProp(PropRef ref, const DhSpec *spec) { return PropHas(spec->props, ref); }
bool DhPeakGetProp(PropRef ref, const DhPeak *peak) { return PropHas(peak->props, ref); }

void DhSpecSetProp(PropRef ref, DhSpec *spec, int value) {
    spec->props = PropChange(spec->props, ref, value);
}

// Setting a peak property also sets it on the spectrum, so that DhApplyPeak, which filters spectra
// first, reaches the peak. Clearing it leaves the spectrum's property as it is.
void DhPeakSetProp(PropRef ref, DhPeak *peak, int value) {
    peak->props = PropChange(peak->props, ref, value);
    if (value && peak->spec)
        DhSpecSetProp(ref, peak->spec, 1);
}

const Mat4 &DhSpecGetRotMat(const DhSpec *spec) { return spec->rotMat; }
void DhSpecSetRotMat(DhSpec *spec, const Mat4 &mat) { spec->rotMat = mat; }
const Vec3 &DhSpecGetRotPoint(const DhSpec *spec) { return spec->rotPoint; }
void DhSpecSetRotPoint(DhSpec *spec, const Vec3 &point) { spec->rotPoint = point; }
const Vec3 &DhSpecGetTransVect(const DhSpec *spec) { return spec->transVect; }
void DhSpecSetTransVect(DhSpec *spec, const Vec3 &vect) { spec->transVect = vect; }
int DhGetSpecNo() { return ListSize(SpecList.get()); }

void DhSpecSetPropStand(DhSpec *spec) {
    // The callback sets each property it is given on spec.
    PropSetStand(spec, [spec](const DhSpec *, PropRef ref) { DhSpecSetProp(ref, spec, 1); });
}

DhSpec *DhSpecFirst() { return ListFirst(SpecList.get()); }
DhSpec *DhSpecNext(const DhSpec *spec) { return ListNext(SpecList.get(), spec); }

// The first record with that number, in list order.
DhSpec *DhSpecFindNumber(int number) {
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (s->number == number)
            return s;
    return nullptr;
}

// The first record with that name, in list order.
DhSpec *DhSpecFindName(const std::string &name) {
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (s->name == name)
            return s;
    return nullptr;
}

DhPeak *DhPeakFind(const DhSpec *spec, int number) {
    if (!spec)
        return nullptr;
    for (DhPeak *p = ListFirst(spec->peaks.get()); p; p = ListNext(spec->peaks.get(), p))
        if (p->number == number)
            return p;
    return nullptr;
}

void DhApplySpec(PropRef ref, DhSpecApplyFunc fn, void *data) {
    // next is taken before fn runs, so fn may destroy the current record. The registered frame
    // moves next on when fn removes that record instead. Frames stack for nested loops.
    DhSpec *next = DhSpecFirst();
    SpecNextFrames.push_back(&next);
    while (DhSpec *spec = next) {
        next = DhSpecNext(spec);
        if (PropHas(spec->props, ref))
            fn(spec, data);
    }
    SpecNextFrames.pop_back();
}

void DhApplyPeak(PropRef ref, DhPeakApplyFunc fn, void *data) {
    // A spectrum's peaks are visited only when the spectrum itself has the property.
    DhSpec *next = DhSpecFirst();
    SpecNextFrames.push_back(&next);
    while (DhSpec *spec = next) {
        next = DhSpecNext(spec);
        if (PropHas(spec->props, ref))
            DhSpecApplyPeak(spec, ref, fn, data);
    }
    SpecNextFrames.pop_back();
}

void DhSpecApplyPeak(DhSpec *spec, PropRef ref, DhPeakApplyFunc fn, void *data) {
    if (!spec || !spec->peaks)
        return;
    // Works the same way as DhApplySpec, for the peaks of one list.
    DhPeak *next = ListFirst(spec->peaks.get());
    PeakNextFrames.push_back(&next);
    while (DhPeak *peak = next) {
        next = ListNext(spec->peaks.get(), peak);
        if (PropHas(peak->props, ref))
            fn(peak, data);
    }
    PeakNextFrames.pop_back();
}

// Duplicates are allowed, and each one is called.
void DhAddSpecInvalidCB(DhSpecInvalidCB fn, void *data) { InvalidCBList.push_back({fn, data}); }

// Removes the first match only. During a callback run the entry is marked and erased later.
void DhRemoveSpecInvalidCB(DhSpecInvalidCB fn, void *data) {
    auto it = std::find_if(InvalidCBList.begin(), InvalidCBList.end(),
                           [&](const InvalidCBRec &r) { return r.fn == fn && r.data == data; });
    if (it == InvalidCBList.end())
        return;
    if (InvalidCBDepth > 0)
        it->fn = nullptr;
    else
        InvalidCBList.erase(it);
}

void DhSetSpecAttrFuncs(SpecAttr *(*get)(), void (*ret)(SpecAttr *specAttr)) {
    SpecAttrGetFunc = get;
    SpecAttrReturnFunc = ret;
}

// Only contours and surfaces depend on the level.
void DhSpecSetLevel(DhSpec *spec, float level) {
    spec->level = level;
    dropContSurf(spec);
}

float DhSpecGetLevel(const DhSpec *spec) { return spec->level; }

// The height field and the contours and surfaces are dropped together.
void DhSpecSetScale(DhSpec *spec, float scale) {
    spec->scale = scale;
    dropHeightField(spec);
    dropContSurf(spec);
}

float DhSpecGetScale(const DhSpec *spec) { return spec->scale; }

void DhSpecSetAxes(DhSpec *spec, bool on) {
    if (isSpectrum(spec))
        spec->axes = on;
}

bool DhSpecGetAxes(const DhSpec *spec) { return spec->axes; }

// Noise and region records are drawn in their parent's frame.
const DhSpec *DhSpecGetFrameSpec(const DhSpec *spec) {
    return (spec->kind == DH_NOISE || spec->kind == DH_REGION) && spec->parent ? spec->parent
                                                                               : spec;
}

std::string DhSpecGetAxisName(const DhSpec *spec, int dim) {
    static constexpr char Letters[] = "XYZABC";
    // Only Pipe and Ucsf files carry labels. An empty label is replaced by the letter of the
    // dimension; a dimension out of range then gives an empty string.
    std::string label = spec->kind == DH_PIPE   ? SpecIOPipeLabel(spec->app, dim)
                        : spec->kind == DH_UCSF ? SpecIOUcsfLabel(spec->app, dim)
                                                : std::string();
    return label.empty() && dim >= 0 && dim < APP_MAX_DIM ? std::string(1, Letters[dim]) : label;
}

// Dimensions past dim keep their old resolution.
void DhSpecSetResol(DhSpec *spec, const int resol[]) {
    if (spec->kind == DH_REGION)
        return;
    // A cell needs at least one point.
    for (int i = 0; i < spec->dim; i++)
        spec->resol[i] = std::max(1, resol[i]);
    dropCaches(spec);
}

const int *DhSpecGetResol(const DhSpec *spec) { return spec->resol; }

void DhSpecSetRegion(DhSpec *spec, const AppBox &box) {
    if (spec->kind == DH_REGION)
        return;
    for (int i = 0; i < spec->dim; i++) {
        // Clamped into the spectrum and put in order: with size 100, first 120 and last 40 give
        // first 40 and last 99.
        int a = std::clamp(box.first[i], 0, std::max(0, spec->sizes[i] - 1));
        int b = std::clamp(box.last[i], 0, std::max(0, spec->sizes[i] - 1));
        spec->box.first[i] = std::min(a, b);
        spec->box.last[i] = std::max(a, b);
    }
    dropCaches(spec);
    // The noise spectrum is normalised by this box's maximum.
    if (spec->noiseSpec)
        dropCaches(spec->noiseSpec);
    // Regions are placed inside this box.
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s)) {
        // Only a region's drawings are dropped; its values come from the engine region.
        if (s->kind == DH_REGION && s->parent == spec) {
            dropContSurf(s);
            dropHeightField(s);
        }
    }
}

const float *DhSpecGetVal(DhSpec *spec, int cells[]) {
    // A region's values are not cached; they may be nullptr when it has no engine region. cells
    // receives APP_MAX_DIM entries.
    if (spec->kind == DH_REGION) {
        for (int i = 0; i < APP_MAX_DIM; i++)
            cells[i] = i < spec->dim ? boxLen(spec->box, i) : 1;
        return spec->region ? spec->region->values.data() : nullptr;
    }
    // Computed once and kept until dropCaches.
    if (!spec->valuesValid) {
        computeCells(spec, spec->cells);
        if (spec->kind == DH_NOISE)
            computeNoiseValues(spec);
        else
            computeSpecValues(spec);
        spec->valuesValid = true;
    }
    std::copy(spec->cells, spec->cells + APP_MAX_DIM, cells);
    return spec->values.data();
}

float DhSpecGetMaximum(DhSpec *spec) {
    // Computes the values when needed, since maximum is set along with them.
    if (spec->kind == DH_REGION)
        return spec->parent ? DhSpecGetMaximum(spec->parent) : 0.0f;
    int cells[APP_MAX_DIM];
    DhSpecGetVal(spec, cells);
    return spec->maximum;
}

const std::vector<Vec3> &DhSpecGetPoints(DhSpec *spec) {
    // Only two-dimensional records get a height field. Others return the cached vector, which is
    // empty.
    if (!spec->pointsValid && spec->dim == 2)
        computeHeightField(spec);
    return spec->points;
}

const std::vector<Vec3> &DhSpecGetNorm(DhSpec *spec) {
    if (!spec->pointsValid && spec->dim == 2)
        computeHeightField(spec);
    return spec->normals;
}

const std::vector<ContourLine> &DhSpecGetCont(DhSpec *spec, int *count) {
    if (!spec->contValid && spec->dim == 2) {
        spec->contLines.clear();
        spec->contCount = 0;
        GenSetup g = genSetup(spec, 2);
        float level = g.level;
        size_t total = static_cast<size_t>(g.n[0]) * static_cast<size_t>(g.n[1]);
        // Only a positive level can rise. A start of 0.1 tries 0.1, 0.14, 0.196 and so on until a
        // level gives no line.
        if (g.values && g.n[0] > 1 && g.n[1] > 1 && level > 0.0f) {
            std::span<const float> values(g.values, total);
            std::vector<ContourLine> lines;
            for (int k = 0; k < MaxContLevels; k++) {
                int lineCount = 0;
                ContourLineCalc(values, g.n[0], g.n[1], g.origin[0], g.origin[1], g.extent[0],
                                g.extent[1], level, lines, lineCount);
                if (lineCount == 0)
                    break;
                // ContourLineCalc refills lines for each level, so that level's lines are moved
                // out before the next call.
                for (int i = 0; i < lineCount; i++)
                    spec->contLines.push_back(std::move(lines[static_cast<size_t>(i)]));
                level *= ContStep;
            }
        }
        // Popped after all levels, so every level sees the lowered non-members.
        if (g.pushed)
            AppRegionPopState(g.pushed);
        spec->contCount = static_cast<int>(spec->contLines.size());
        spec->contValid = true;
    }
    if (count)
        *count = spec->contCount;
    return spec->contLines;
}

const std::vector<IsoSurface> &DhSpecGetSurf(DhSpec *spec, int *count) {
    if (!spec->surfValid && spec->dim == 3) {
        spec->surfaces.clear();
        spec->surfCount = 0;
        GenSetup g = genSetup(spec, 3);
        size_t total =
            static_cast<size_t>(g.n[0]) * static_cast<size_t>(g.n[1]) * static_cast<size_t>(g.n[2]);
        // A single level with normals. If the computation runs out of memory, surfaces stays
        // cleared.
        if (g.values && g.level > 0.0f) {
            IsoSurfaceCalc(std::span<const float>(g.values, total), g.n[0], g.n[1], g.n[2],
                           g.origin[0], g.origin[1], g.origin[2], g.extent[0], g.extent[1],
                           g.extent[2], g.level, 1, spec->surfaces, spec->surfCount);
        }
        if (g.pushed)
            AppRegionPopState(g.pushed);
        spec->surfValid = true;
    }
    if (count)
        *count = spec->surfCount;
    return spec->surfaces;
}

// Uses the same point centres as the box: a length of 4 with position 1 gives -0.25.
Vec3 DhPeakGetPoint(const DhPeak *peak) {
    Vec3 v{};
    DhSpec *spec = peak->spec;
    if (!spec || !peak->app)
        return v;
    const AppPeak *p = peak->app;
    auto coord = [&](int i) {
        return 2.0f * (p->position[i] - static_cast<float>(spec->box.first[i]) + 0.5f) /
                   static_cast<float>(boxLen(spec->box, i)) -
               1.0f;
    };
    v[0] = spec->dim > 0 ? coord(0) : 0.0f;
    v[1] = spec->dim > 1 ? coord(1) : 0.0f;
    if (spec->dim == 2) {
        // On the height field, whose values are normalised.
        float max = DhSpecGetMaximum(spec);
        v[2] = spec->scale * (max > 0.0f ? p->amplitude / max : p->amplitude);
    } else if (spec->dim > 2) {
        v[2] = coord(2);
    }
    return v;
}

// The point is moved relative to rotPoint and multiplied with w = 1, so any translation in rotMat
// applies, then transVect is added.
void DhTransfVec(Vec3 &v, const DhSpec *spec) {
    Vec4 h{v[0] - spec->rotPoint[0], v[1] - spec->rotPoint[1], v[2] - spec->rotPoint[2], 1.0f};
    Mat4VecMult(h, spec->rotMat);
    for (int i = 0; i < 3; i++)
        v[static_cast<size_t>(i)] =
            h[static_cast<size_t>(i)] + spec->transVect[static_cast<size_t>(i)];
}

List<DhSpec> *DhSpecListGet() { return SpecList.get(); }

void DhReset() {
    // Records are destroyed while the invalid callbacks are still registered, so those callbacks
    // run for each record.
    DhDestroyAll();
    InvalidCBList.clear();
    InvalidCBDepth = 0;
    SpecNextFrames.clear();
    PeakNextFrames.clear();
    SpecAttrGetFunc = nullptr;
    SpecAttrReturnFunc = nullptr;
}
