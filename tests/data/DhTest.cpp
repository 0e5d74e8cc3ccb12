// Spectra, noise spectra, regions and peaks on synthetic spectra; the expressions reading them;
// the selection; drawing primitives bound to spectra.
#include "data/Dh.h"

#include "data/Expr.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "engine/Mask.h"
#include "engine/Noise.h"
#include "engine/Peak.h"
#include "engine/ShapeList.h"
#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "spectrum/SpecSynth.h"
#include "tests/files/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One peak of amplitude 1000 and width 3 at the centre, over noise of 5; at 32 x 24 the peak sits
// at (16, 12).
SynthSpec Synth2D(int size0, int size1) {
    SynthSpec s;
    s.dim = 2;
    s.sizes[0] = size0;
    s.sizes[1] = size1;
    s.smx[0] = s.smx[1] = 8;
    s.shift0[0] = s.shift0[1] = 10.0f;
    s.sweep[0] = s.sweep[1] = 10.0f;
    SynthPeak p;
    p.pos[0] = static_cast<float>(size0) / 2;
    p.pos[1] = static_cast<float>(size1) / 2;
    p.width[0] = p.width[1] = 3.0f;
    p.amp = 1000.0f;
    s.peaks.push_back(p);
    s.noise = 5.0f;
    return s;
}

class DhTest : public testing::Test {
  protected:
    // Every module with global lists is cleared before DhInit, so spectrum, peak and primitive
    // numbers start afresh in each case.
    void SetUp() override {
        DhReset();
        PrimReset();
        SelReset();
        PropReset();
        AttrReset();
        DhInit();
    }
    void TearDown() override {
        DhReset();
        PrimReset();
        SelReset();
    }

    // A Vesk spectrum written into the temporary directory and opened as a record.
    DhSpec *open(const std::string &name, const SynthSpec &synth) {
        // The spectrum is written as name.param in the temporary directory and then opened; a
        // failure is reported and yields nullptr.
        std::string path = dir.file(name + ".param");
        std::string error;
        EXPECT_EQ(SynthWrite(synth, SYNTH_VESK16, path, false, &error), 0) << error;
        DhSpec *spec = DhSpecNew(path, 1);
        EXPECT_NE(spec, nullptr) << path;
        if (spec)
            DhSpecSetName(spec, name);
        return spec;
    }
    DhSpec *open(const std::string &name) { return open(name, Synth2D(32, 24)); }

    DhPeak *addPeak(DhSpec *spec, float amp, float x, float y) {
        AppPeak tmpl;
        tmpl.amplitude = amp;
        tmpl.position[0] = x;
        tmpl.position[1] = y;
        // A region's peaks go into the engine peak list of the spectrum the region belongs to,
        // while DhPeakNew still receives the record passed in.
        DhSpec *owner = DhRegGetSpec(spec) ? DhRegGetSpec(spec) : spec;
        AppPeak *app = AppAddPeak(DhSpecGetApp(owner), tmpl);
        return DhPeakNew(spec, app);
    }

    // Segments the whole spectrum with its noise spectrum; the region of the largest maximum.
    static AppRegion *segment(DhSpec *spec) {
        // AppSegment reads the noise spectrum, so it is created first; a repeated call returns the
        // existing one.
        DhSpecNewNoise(spec);
        std::unique_ptr<AppMask> area = AppMaskPrepare(DhSpecGetApp(spec));
        AppBox all;
        for (int i = 0; i < DhSpecGetDim(spec); i++)
            all.last[i] = DhSpecGetSizes(spec)[i] - 1;
        AppMaskBox(area.get(), all);
        int found = AppSegment(DhSpecGetApp(spec), area.get(), nullptr, DhSpecGetNoise(spec), 3.0f,
                               3.0f, nullptr);
        AppMaskDestroy(std::move(area));
        EXPECT_GT(found, 0);
        AppRegion *best = nullptr;
        // Among all regions in the engine list, the one with the highest maximum.
        for (AppRegion *r = ListFirst(RegListGet()); r; r = ListNext(RegListGet(), r))
            if (!best || r->maximum > best->maximum)
                best = r;
        return best;
    }

    // Numbers in list order; names() below collects names in the same order.
    static std::vector<int> numbers() {
        std::vector<int> n;
        for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
            n.push_back(DhSpecGetNumber(s));
        return n;
    }
    static std::vector<std::string> names() {
        std::vector<std::string> n;
        for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
            n.push_back(DhSpecGetName(s));
        return n;
    }
    static std::vector<int> peakNumbers(const DhSpec *spec) {
        std::vector<int> n;
        for (DhPeak *p = ListFirst(spec->peaks.get()); p; p = ListNext(spec->peaks.get(), p))
            n.push_back(DhPeakGetNumber(p));
        return n;
    }

    TempDir dir;
};

PropRef ref(const char *name) { return PropGetRef(name, 1); }

TEST_F(DhTest, NewSpectrumHasItsInitialFields) {
    DhSpec *spec = open("a");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(DhSpecGetType(spec), DH_VESK);
    EXPECT_EQ(DhSpecGetDim(spec), 2);
    EXPECT_EQ(DhSpecGetSizes(spec)[0], 32);
    EXPECT_EQ(DhSpecGetSizes(spec)[1], 24);
    EXPECT_EQ(DhSpecGetRegion(spec).last[0], 31);
    EXPECT_EQ(DhSpecGetRegion(spec).last[1], 23);
    // The default resolution is 64 per dimension even where the size is smaller;
    // CellsFollowResolutionAndBox shows the cell count is the smaller of the two.
    EXPECT_EQ(DhSpecGetResol(spec)[0], 64);
    EXPECT_EQ(DhSpecGetNumber(spec), 1);
    EXPECT_FLOAT_EQ(DhSpecGetScale(spec), 1.0f);
    EXPECT_FLOAT_EQ(DhSpecGetLevel(spec), 0.000001f);
    // Flat spectra are drawn as contours.
    EXPECT_EQ(DhSpecGetAttr(spec)->specStyle, 3);
    for (const char *p : {"all", "visible", "selected", "displayed", "movable"})
        EXPECT_TRUE(DhSpecGetProp(PropGetRef(p, 0), spec)) << p;
    Mat4 ident;
    Mat4Ident(ident);
    EXPECT_EQ(DhSpecGetRotMat(spec), ident);
    EXPECT_EQ(DhSpecGetNoise(spec), nullptr);

    // A missing file gives nullptr and takes no number, so the count stays 1.
    EXPECT_EQ(DhSpecNew(dir.file("missing.param"), 1), nullptr);
    EXPECT_EQ(DhGetSpecNo(), 1);
}

TEST_F(DhTest, RemovalRenumbersAndTakesDependentsAlong) {
    DhSpec *a = open("a");
    DhSpec *b = open("b");
    DhSpec *noiseA = DhSpecNewNoise(a);
    ASSERT_NE(noiseA, nullptr);
    // Asking again returns the existing noise spectrum, and a noise spectrum gets none of its own.
    EXPECT_EQ(DhSpecNewNoise(a), noiseA);
    EXPECT_EQ(DhSpecNewNoise(noiseA), nullptr);
    EXPECT_EQ(DhSpecGetNoise(a), noiseA->noise.get());
    DhSpec *c = open("c");
    AppRegion *region = segment(a);
    ASSERT_NE(region, nullptr);
    DhSpec *regA = DhRegNew(a, region);
    ASSERT_NE(regA, nullptr);
    EXPECT_EQ(DhRegGetSpec(regA), a);
    EXPECT_EQ(DhRegGetApp(regA), region);
    EXPECT_EQ(DhSpecGetRegion(regA).first[0], region->box.first[0]);
    // A region is shown at full resolution, one cell per point.
    EXPECT_EQ(DhSpecGetResol(regA)[0], DhSpecGetSizes(regA)[0]);
    DhPeak *pa = addPeak(regA, 10.0f, 16.0f, 12.0f);
    EXPECT_EQ(DhPeakGetReg(pa), a); // a region's peak belongs to its spectrum
    EXPECT_EQ(DhPeakGetSpec(pa), a);
    addPeak(c, 5.0f, 1.0f, 1.0f);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
    // Records are listed in creation order: a 1, b 2, a's noise 3, c 4, a's region 5. Noise
    // spectra and regions have no name.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "", "c", ""}));

    // b goes alone; a takes its noise spectrum, its region, its peaks and the engine's along.
    DhSpecDestroy(b);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
    DhSpecDestroy(a);
    EXPECT_EQ(names(), (std::vector<std::string>{"c"}));
    // Once a and its dependents are gone, c is renumbered to 1.
    EXPECT_EQ(numbers(), (std::vector<int>{1}));
    // The engine's region and a's peak go as well; only c's peak is left.
    EXPECT_EQ(ListSize(RegListGet()), 0);
    ASSERT_EQ(ListSize(PeakListGet()), 1);
    EXPECT_EQ(ListFirst(PeakListGet())->owner, DhSpecGetApp(c));

    DhDestroyAll();
    EXPECT_EQ(DhGetSpecNo(), 0);
    EXPECT_EQ(ListSize(PeakListGet()), 0);
    EXPECT_EQ(DhSpecFirst(), nullptr);
}

TEST_F(DhTest, RemovingTheNoiseSpectrumUnlinksIt) {
    DhSpec *a = open("a");
    DhSpec *noise = DhSpecNewNoise(a);
    DhSpecDestroy(noise);
    EXPECT_EQ(DhSpecGetNoise(a), nullptr);
    EXPECT_NE(DhSpecNewNoise(a), nullptr);
    // The new noise spectrum takes number 2 again.
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
}

TEST_F(DhTest, PeaksAreNumberedPerSpectrumAndRenumbered) {
    DhSpec *a = open("a");
    DhSpec *b = open("b");
    std::vector<DhPeak *> peaks;
    for (int i = 0; i < 4; i++)
        peaks.push_back(addPeak(a, 1.0f, 1.0f, 1.0f));
    DhPeak *pb = addPeak(b, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(DhPeakGetNumber(pb), 1);
    EXPECT_EQ(peakNumbers(a), (std::vector<int>{1, 2, 3, 4}));
    DhPeakDestroy(peaks[1]);
    // Removing peak 2 moves the later peaks down: old peak 3 is now found as 2, and the next new
    // peak gets 4.
    EXPECT_EQ(peakNumbers(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(DhPeakFind(a, 2), peaks[2]);
    EXPECT_EQ(DhPeakFind(a, 4), nullptr);
    EXPECT_EQ(DhPeakGetNumber(addPeak(a, 1.0f, 1.0f, 1.0f)), 4);
}

TEST_F(DhTest, FindByNumberAndName) {
    open("a");
    DhSpec *b = open("b");
    DhSpecSetName(b, "noesy");
    EXPECT_EQ(DhSpecFindNumber(2), b);
    EXPECT_EQ(DhSpecFindNumber(3), nullptr);
    EXPECT_EQ(DhSpecFindName("noesy"), b);
    // Names match exactly; a prefix finds nothing.
    EXPECT_EQ(DhSpecFindName("noe"), nullptr);
}

struct InvalidLog {
    std::vector<int> numbers;
};

void logInvalid(DhSpec *spec, void *data) {
    // data is the InvalidLog given at registration.
    static_cast<InvalidLog *>(data)->numbers.push_back(DhSpecGetNumber(spec));
}

TEST_F(DhTest, InvalidSpecCallbacksSeeEveryReleasedRecord) {
    InvalidLog log, other;
    DhAddSpecInvalidCB(logInvalid, &log);
    DhAddSpecInvalidCB(logInvalid, &other);
    DhSpec *a = open("a");
    open("b");
    DhSpecNewNoise(a);
    DhSpecDestroy(a);
    // The spectrum first, then its noise spectrum, released with it.
    EXPECT_EQ(log.numbers, (std::vector<int>{1, 3}));
    DhRemoveSpecInvalidCB(logInvalid, &log);
    DhDestroyAll();
    EXPECT_EQ(log.numbers, (std::vector<int>{1, 3}));
    // The noise spectrum was reported with its old number 3, so numbers change only after the
    // callbacks. other also hears b, renumbered to 1, when DhDestroyAll releases it.
    EXPECT_EQ(other.numbers, (std::vector<int>{1, 3, 1}));
}

TEST_F(DhTest, PrimitivesGoWithTheirSpectrumAndAreRenumbered) {
    DhSpec *a = open("a");
    DhSpec *b = open("b");
    PrimStruc *p1 = PrimNew(PRIM_TEXT, a);
    PrimStruc *p2 = PrimNew(PRIM_DRAWOBJ, nullptr);
    PrimStruc *p3 = PrimNew(PRIM_TEXT, b);
    PrimStruc *p4 = PrimNew(PRIM_TEXT, a);
    // Primitives are numbered from 0 in creation order across all spectra: p1 is 0, p2 is 1, p3 is
    // 2.
    EXPECT_EQ(PrimGetNumber(p3), 2);
    PrimDestroy(p2);
    EXPECT_EQ(PrimGetNumber(p3), 1);
    // PrimFindNumber takes the number plus one: p3, numbered 1, is found by 2.
    EXPECT_EQ(PrimFindNumber(2), p3);
    // Destroying a removes p1 and p4 in one pass of the callbacks.
    DhSpecDestroy(a);
    ASSERT_EQ(ListSize(PrimListGet()), 1);
    EXPECT_EQ(ListFirst(PrimListGet()), p3);
    // Only p3 remains, and it takes number 0.
    EXPECT_EQ(PrimGetNumber(p3), 0);
    (void)p1;
    (void)p4;
    // A destroyed primitive no longer listens.
    PrimDestroy(p3);
    DhDestroyAll();
    EXPECT_EQ(ListSize(PrimListGet()), 0);
}

TEST_F(DhTest, PrimitiveFields) {
    PrimStruc *p = PrimNew(PRIM_DRAWOBJ, nullptr);
    EXPECT_EQ(PrimGetDrawobjType(p), PRIM_LINE);
    EXPECT_EQ(PrimGetDrawobjStyle(p), 1);
    EXPECT_EQ(PrimGetPointNo(p), 0);
    PrimSetPoint(p, 2, {1, 2, 3}, {4, 5, 6});
    // Setting point 2 grows the list to three points, with the first two left at zero.
    EXPECT_EQ(PrimGetPointNo(p), 3);
    Vec3 pos, vec;
    ASSERT_TRUE(PrimGetPoint(p, 2, pos, vec));
    EXPECT_EQ(pos, (Vec3{1, 2, 3}));
    EXPECT_EQ(vec, (Vec3{4, 5, 6}));
    ASSERT_TRUE(PrimGetPoint(p, 0, pos, vec));
    EXPECT_EQ(pos, (Vec3{}));
    EXPECT_FALSE(PrimGetPoint(p, 3, pos, vec));
    EXPECT_FALSE(PrimGetPoint(p, -1, pos, vec));
    // A negative index changes nothing.
    PrimSetPoint(p, -1, {1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(PrimGetPointNo(p), 3);
    PrimSetText(p, "label");
    EXPECT_EQ(PrimGetText(p), "label");
    EXPECT_TRUE(PrimGetProp(PropGetRef("visible", 0), p));
}

struct PropCBLog {
    std::vector<std::pair<int, int>> calls; // number, value
};

void logPrimProp(PrimStruc *prim, int value, void *data) {
    static_cast<PropCBLog *>(data)->calls.push_back({PrimGetNumber(prim), value});
}

TEST_F(DhTest, PrimitivePropertyCallbacksByTypeAndChange) {
    PrimStruc *text = PrimNew(PRIM_TEXT, nullptr);
    PrimStruc *obj = PrimNew(PRIM_DRAWOBJ, nullptr);
    PropCBLog any, texts;
    PropRef mark = ref("mark");
    // Type 0 registers for every primitive type; PRIM_TEXT registers only for texts.
    PrimAddPropCB(0, mark, logPrimProp, &any);
    PrimAddPropCB(PRIM_TEXT, mark, logPrimProp, &texts);
    PrimSetProp(mark, text, 1);
    PrimSetProp(mark, text, 1); // no change, no call
    PrimSetProp(mark, obj, 1);
    PrimSetProp(ref("other"), obj, 1);
    PrimSetProp(mark, obj, 0);
    // Calls come only when the value changes, and only for the registered property: text (0) set,
    // object (1) set, object cleared.
    EXPECT_EQ(any.calls, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {1, 0}}));
    EXPECT_EQ(texts.calls, (std::vector<std::pair<int, int>>{{0, 1}}));
}

TEST_F(DhTest, PropertiesOfPeaksReachTheirSpectrum) {
    DhSpec *a = open("a");
    DhSpec *b = open("b");
    DhPeak *pa = addPeak(a, 1.0f, 1.0f, 1.0f);
    DhPeak *pa2 = addPeak(a, 1.0f, 1.0f, 1.0f);
    addPeak(b, 1.0f, 1.0f, 1.0f);
    // A new peak is not visible, a new spectrum is.
    EXPECT_FALSE(DhPeakGetProp(PropGetRef("visible", 0), pa));
    // New peaks start selected but not visible.
    EXPECT_TRUE(DhPeakGetProp(PropGetRef("selected", 0), pa));
    // Peaks with equal property sets share one table.
    EXPECT_EQ(DhPeakGetPropTab(pa), DhPeakGetPropTab(pa2)); // equal sets are shared

    PropRef strong = ref("strong");
    DhPeakSetProp(strong, pa, 1);
    // Setting a property on a peak sets it on the peak's spectrum as well.
    EXPECT_TRUE(DhSpecGetProp(strong, a));
    EXPECT_FALSE(DhSpecGetProp(strong, b));
    std::vector<DhPeak *> visited;
    DhApplyPeak(
        strong, [](DhPeak *p, void *d) { static_cast<std::vector<DhPeak *> *>(d)->push_back(p); },
        &visited);
    // DhApplyPeak calls back only for peaks that have the property.
    EXPECT_EQ(visited, std::vector<DhPeak *>{pa});
    DhPeakSetProp(strong, pa, 0);
    EXPECT_FALSE(DhPeakGetProp(strong, pa));
    EXPECT_TRUE(DhSpecGetProp(strong, a)); // the spectrum keeps the bit
    EXPECT_FALSE(DhSpecGetProp(PropGetRef("undefined", 0), a));
}

TEST_F(DhTest, AttributesAreSharedAndReturned) {
    DhSpec *a = open("a");
    DhPeak *p1 = addPeak(a, 1.0f, 1.0f, 1.0f);
    DhPeak *p2 = addPeak(a, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(DhPeakGetAttr(p1), DhPeakGetAttr(p2));
    AttrStruc red = *DhPeakGetAttr(p1);
    red.red = 1.0f;
    // The peak takes over the reference from AttrGet and returns the one it held before.
    DhPeakSetAttr(p1, AttrGet(red));
    EXPECT_NE(DhPeakGetAttr(p1), DhPeakGetAttr(p2));
    EXPECT_FLOAT_EQ(DhPeakGetAttr(p2)->red, 0.0f);
    int before = AttrCount();
    DhPeakDestroy(p1);
    EXPECT_EQ(AttrCount(), before - 1); // the red record went with its last holder
    DhDestroyAll();
    // Destroying all records returns every reference they held.
    EXPECT_EQ(AttrCount(), 0);
}

TEST_F(DhTest, ApplyMayRemoveTheRecordItIsGivenWithItsDependents) {
    DhSpec *a = open("a");
    DhSpecNewNoise(a);
    open("b");
    // The numbering is a 1, a's noise 2, b 3, b's noise 4.
    DhSpecNewNoise(DhSpecFindNumber(3));
    std::vector<std::string> seen;
    DhApplySpec(
        PropGetRef("all", 0),
        [](DhSpec *s, void *d) {
            static_cast<std::vector<std::string> *>(d)->push_back(DhSpecGetName(s));
            // Spectra go with their noise spectra, which the loop would visit next.
            if (DhSpecGetType(s) != DH_NOISE)
                DhSpecDestroy(s);
        },
        &seen);
    // Each noise spectrum is removed with its parent before the loop reaches it, so only the two
    // named spectra are seen.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(DhGetSpecNo(), 0);
}

TEST_F(DhTest, BoxIsOrderedAndClampedAndDropsCaches) {
    DhSpec *a = open("a");
    struct Case {
        int first0, last0, first1, last1;
        int wantFirst0, wantLast0, wantFirst1, wantLast1;
    };
    // Out-of-range ends are clamped to the size, 0..31 and 0..23 for the 32 x 24 spectrum.
    const Case cases[] = {
        {3, 10, 2, 5, 3, 10, 2, 5},
        {10, 3, 5, 2, 3, 10, 2, 5},     // swapped
        {-4, 40, 30, -1, 0, 31, 0, 23}, // clamped
    };
    for (const Case &c : cases) {
        AppBox box;
        box.first[0] = c.first0;
        box.last[0] = c.last0;
        box.first[1] = c.first1;
        box.last[1] = c.last1;
        DhSpecSetRegion(a, box);
        const AppBox &got = DhSpecGetRegion(a);
        EXPECT_EQ(got.first[0], c.wantFirst0);
        EXPECT_EQ(got.last[0], c.wantLast0);
        EXPECT_EQ(got.first[1], c.wantFirst1);
        EXPECT_EQ(got.last[1], c.wantLast1);
    }
}

TEST_F(DhTest, CellsFollowResolutionAndBox) {
    DhSpec *a = open("a", Synth2D(100, 30));
    int cells[APP_MAX_DIM];
    const float *v = DhSpecGetVal(a, cells);
    ASSERT_NE(v, nullptr);
    // 100 points at resolution 64 give 64 cells; the 30 points along the other axis stay 30, since
    // the resolution exceeds them.
    EXPECT_EQ(cells[0], 64);
    EXPECT_EQ(cells[1], 30);
    float max = 0.0f;
    for (int i = 0; i < 64 * 30; i++)
        max = std::max(max, std::fabs(v[i]));
    // Display values are scaled so that the largest magnitude is 1, while DhSpecGetMaximum reports
    // the unscaled peak near 1000.
    EXPECT_FLOAT_EQ(max, 1.0f);
    EXPECT_GT(DhSpecGetMaximum(a), 900.0f);
    int resol[APP_MAX_DIM] = {10, 10};
    DhSpecSetResol(a, resol);
    DhSpecGetVal(a, cells);
    EXPECT_EQ(cells[0], 10);
    EXPECT_EQ(cells[1], 10);
    // Points and normals come one per cell, 10 x 10.
    EXPECT_EQ(DhSpecGetPoints(a).size(), 100u);
    EXPECT_EQ(DhSpecGetNorm(a).size(), 100u);
}

// The noise spectrum is shown relative to the spectrum's largest magnitude, here a negative
// peak's; that maximum is taken from the file when the spectrum's own display values are not
// there, and must be the one they give.
TEST_F(DhTest, NoiseValuesAreRelativeToTheLargestMagnitudeWithOrWithoutTheSpectrumValues) {
    SynthSpec s = Synth2D(100, 30);
    SynthPeak dip = s.peaks[0];
    dip.pos[0] = 20.0f;
    // A dip three times the size of the peak makes the largest magnitude a negative value.
    dip.amp = -3000.0f;
    s.peaks.push_back(dip);
    DhSpec *a = open("a", s);
    DhSpec *noise = DhSpecNewNoise(a);
    ASSERT_NE(noise, nullptr);
    int cells[APP_MAX_DIM];
    const float *v = DhSpecGetVal(noise, cells);
    ASSERT_NE(v, nullptr);
    // Taken before the spectrum's own display values exist.
    const std::vector<float> streamed(v, v + cells[0] * cells[1]);

    const float max = DhSpecGetMaximum(a); // the spectrum's display values now exist
    EXPECT_GT(max, 2900.0f);
    const int resol[APP_MAX_DIM] = {64, 64};
    // The noise spectrum is 100 x 30, so 64 x 64 gives the same 64 x 30 cells as before; only the
    // cached values are dropped and recomputed.
    DhSpecSetResol(noise, resol); // drops the noise spectrum's values
    v = DhSpecGetVal(noise, cells);
    ASSERT_EQ(std::vector<float>(v, v + cells[0] * cells[1]), streamed);

    float largest = 0.0f;
    const AppNoise *est = DhSpecGetNoise(a);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 100; x++) {
            const int p[APP_MAX_DIM] = {x, y};
            largest = std::max(largest, AppNoiseGetMagnitude(est, p));
        }
    // The comparison is exact, so the expected value is formed the same way: the largest noise
    // magnitude times the reciprocal of the spectrum's maximum.
    EXPECT_EQ(*std::max_element(streamed.begin(), streamed.end()), largest * (1.0f / max));
}

TEST_F(DhTest, ZeroSpectrumHasNoContoursAndNoDivision) {
    SynthSpec zero = Synth2D(16, 16);
    zero.peaks.clear();
    zero.noise = 0.0f;
    DhSpec *a = open("zero", zero);
    int cells[APP_MAX_DIM];
    const float *v = DhSpecGetVal(a, cells);
    // With a maximum of 0 the display values stay 0; they are never the result of dividing by that
    // maximum.
    EXPECT_EQ(DhSpecGetMaximum(a), 0.0f);
    for (int i = 0; i < 16 * 16; i++)
        ASSERT_EQ(v[i], 0.0f);
    int count = -1;
    DhSpecGetCont(a, &count);
    EXPECT_EQ(count, 0);
    DhSpec *noise = DhSpecNewNoise(a);
    ASSERT_NE(noise, nullptr);
    v = DhSpecGetVal(noise, cells);
    for (int i = 0; i < 16 * 16; i++)
        ASSERT_TRUE(std::isfinite(v[i]));
}

TEST_F(DhTest, ContoursOfSpectrumAndRegionAndTheirInvalidation) {
    DhSpec *a = open("a");
    int count = 0;
    DhSpecSetLevel(a, 0.1f);
    DhSpecGetCont(a, &count);
    EXPECT_GT(count, 0);
    // One cell along a dimension: no lines.
    int resol[APP_MAX_DIM] = {1, 64};
    DhSpecSetResol(a, resol);
    DhSpecGetCont(a, &count);
    EXPECT_EQ(count, 0);
    int full[APP_MAX_DIM] = {64, 64};
    DhSpecSetResol(a, full);

    AppRegion *region = segment(a);
    ASSERT_NE(region, nullptr);
    std::vector<float> before = region->values;
    DhSpec *reg = DhRegNew(a, region);
    DhSpecGetCont(reg, &count);
    EXPECT_GT(count, 0);
    EXPECT_EQ(region->values, before); // restored after the computation
    // The per-point states used during the computation are cleared afterwards.
    EXPECT_TRUE(region->states.empty());
    // Lines lie inside the parent's display cube.
    for (const ContourLine &line : DhSpecGetCont(reg, &count))
        for (const ContourPoint &p : line.points) {
            EXPECT_GE(p[0], -1.0f);
            EXPECT_LE(p[0], 1.0f);
        }
    // One point per region value.
    EXPECT_EQ(DhSpecGetPoints(reg).size(), region->values.size());

    AppBox box = DhSpecGetRegion(a);
    box.first[0] = 4;
    DhSpecSetRegion(a, box);
    // Changing the parent's box drops the region's contours and the parent's values.
    EXPECT_FALSE(reg->contValid);
    EXPECT_FALSE(a->valuesValid);
}

TEST_F(DhTest, PeakPointAndTransformation) {
    DhSpec *a = open("a");
    DhPeak *p = addPeak(a, DhSpecGetMaximum(a) / 2, 15.5f, 0.0f);
    Vec3 v = DhPeakGetPoint(p);
    // x maps as 2 * (15.5 + 0.5) / 32 - 1 = 0, the middle of the display cube.
    EXPECT_NEAR(v[0], 2.0f * 16.0f / 32.0f - 1.0f, 1e-6);
    // y 0 maps as 2 * 0.5 / 24 - 1, about -0.958.
    EXPECT_NEAR(v[1], 2.0f * 0.5f / 24.0f - 1.0f, 1e-6);
    EXPECT_NEAR(v[2], 0.5f, 1e-6); // on the normalised height field

    Mat4 rot{};
    // 90 degrees about z, x -> y.
    rot[1] = 1.0f;
    rot[4] = -1.0f;
    rot[10] = 1.0f;
    rot[15] = 1.0f;
    DhSpecSetRotMat(a, rot);
    DhSpecSetRotPoint(a, {1.0f, 0.0f, 0.0f});
    DhSpecSetTransVect(a, {0.0f, 0.0f, 2.0f});
    Vec3 w{2.0f, 0.0f, 0.0f};
    // (2, 0, 0) minus the rotation point gives (1, 0, 0). The rotation turns that into (0, 1, 0),
    // and the translation adds (0, 0, 2).
    DhTransfVec(w, a);
    EXPECT_NEAR(w[0], 0.0f, 1e-6);
    EXPECT_NEAR(w[1], 1.0f, 1e-6);
    EXPECT_NEAR(w[2], 2.0f, 1e-6);
    // A noise spectrum and a region start where their spectrum is placed.
    EXPECT_EQ(DhSpecGetRotMat(DhSpecNewNoise(a)), rot);
}

// Expressions on real records.

bool evalSpec(const char *text, const DhSpec *spec) {
    ExprType type;
    std::unique_ptr<Expr> e = ExprCompile(ExprKind::Spec, text, type);
    // A compile failure is reported with the compiler's message and counts as false; otherwise the
    // result's intVal gives the truth value.
    EXPECT_NE(e, nullptr) << text << ": " << ExprGetErrorMsg();
    if (!e)
        return false;
    ExprResult r;
    ExprEval(spec, *e, r);
    return r.intVal != 0;
}

std::vector<int> selectedPeaks(const char *text) {
    ExprType type;
    std::unique_ptr<Expr> e = ExprCompile(ExprKind::Peak, text, type);
    EXPECT_NE(e, nullptr) << text << ": " << ExprGetErrorMsg();
    std::vector<int> out;
    if (!e)
        return out;
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        for (DhPeak *p = ListFirst(s->peaks.get()); p; p = ListNext(s->peaks.get(), p)) {
            ExprResult r;
            ExprEval(p, *e, r);
            if (r.intVal)
                out.push_back(DhSpecGetNumber(s) * 100 + DhPeakGetNumber(p));
        }
    return out;
}

TEST_F(DhTest, ExpressionsReadPeaks) {
    DhSpec *a = open("noesy");
    DhSpec *b = open("tocsy");
    for (int i = 1; i <= 9; i++)
        addPeak(a, 100.0f * static_cast<float>(i), static_cast<float>(i), 2.0f);
    addPeak(b, 50.0f, 3.0f, 4.0f);
    AppPeak *app = DhPeakGetApp(DhPeakFind(a, 1));
    app->quality = 0.75f;
    app->asymmetry[0] = 0.2f;
    app->asymmetry[1] = 0.4f;
    app->maxDev = 0.125f;
    AppShape shape;
    shape.width = 2.5f;
    // A shape of width 2.5 sits in slot 1 of peak 1; slots without a shape read width 0 in the
    // cases below.
    AppShapeAddRef(AppAddShape(DhSpecGetApp(a), &shape), &app->shapes[1]);

    struct Case {
        const char *text;
        std::vector<int> want;
    };
    // amp > 650 picks a's peaks 7 to 9, with amplitudes 700 to 900. The exists condition holds for
    // every peak and the all condition for none, so in both of those cases only num = 9 decides.
    const Case cases[] = {
        {"num = 1..5, 8", {101, 102, 103, 104, 105, 108, 201}},
        {"num != 1..5, 8", {106, 107, 109}},
        {"spec.name = \"toc*\"", {201}},
        {"spec.num = 1 & amp > 650", {107, 108, 109}},
        {"amp = 50.0", {201}},
        {"shift0 = 3.0 & shift1 = 4.0", {201}},
        {"qual > 0.7 & symm > 0.3 & symm < 0.5 & unif = 0.125", {101}},
        {"width1 = 2.5 & width0 = 0.0 & width4 = 0.0", {101}},
        {"exists(spec: name = \"noesy\") & num = 9", {109}},
        {"all(spec: num < 2) | num = 9", {109}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectedPeaks(c.text), c.want) << c.text;
}

TEST_F(DhTest, ExpressionsReadSpectraAndAttributes) {
    DhSpec *a = open("noesy");
    DhSpec *b = open("tocsy");
    DhPeak *p = addPeak(a, 1.0f, 1.0f, 1.0f);
    DhSpecSetProp(ref("assigned"), b, 1);
    EXPECT_TRUE(evalSpec("num = 2 & name = \"tocsy\" & assigned", b));
    // An unknown property name compiles and reads as false.
    EXPECT_FALSE(evalSpec("assigned | unknownprop", a));
    // Objects with equal attributes share an index; another record gets another.
    EXPECT_TRUE(evalSpec("attr = 0", a));
    AttrStruc green = *DhSpecGetAttr(b);
    green.green = 1.0f;
    DhSpecSetAttr(b, AttrGet(green));
    // After b's attributes change, exactly one of the two records has index 0.
    EXPECT_EQ(evalSpec("attr = 0", a), !evalSpec("attr = 0", b));
    ExprType type;
    std::unique_ptr<Expr> e = ExprCompile(ExprKind::Peak, "attr", type);
    ASSERT_NE(e, nullptr);
    ExprResult r;
    ExprEval(p, *e, r);
    EXPECT_EQ(r.intVal, AttrGetIndex(DhPeakGetAttr(p)));
    EXPECT_EQ(ExprCompile(ExprKind::Spec, "amp > 1", type), nullptr);
    // Fields defined only for peaks are refused for spectra at compile time, with this message.
    EXPECT_STREQ(ExprGetErrorMsg(), "amp only defined for peak");
}

TEST_F(DhTest, StandardPropertiesFromPropDef) {
    DhSpec *a = open("a");
    DhSpecSetName(a, dir.file("x_noesy.param"));
    DhSpec *b = open("b");
    DhSpecSetName(b, dir.file("x_cosy.param"));
    ParReset();
    DirsReset();
    ProgDirSet("PELTRIX_NO_SUCH_VARIABLE", PELTRIX_SOURCE_DIR "/share");
    SetupSetDir("setup");
    // The expected properties follow the names: a's name containing noesy gets noesy and vesk, and
    // b's name containing cosy gets cosy.
    DhSpecSetPropStand(a);
    DhSpecSetPropStand(b);
    EXPECT_TRUE(DhSpecGetProp(PropGetRef("noesy", 0), a));
    EXPECT_TRUE(DhSpecGetProp(PropGetRef("vesk", 0), a));
    EXPECT_FALSE(DhSpecGetProp(PropGetRef("cosy", 0), a));
    EXPECT_TRUE(DhSpecGetProp(PropGetRef("cosy", 0), b));
    EXPECT_FALSE(DhSpecGetProp(PropGetRef("halvik", 0), b));
    // Resetting the directories again keeps later cases from using this setup.
    DirsReset();
}

TEST_F(DhTest, BrokenPropDefEntriesAreIgnored) {
    std::filesystem::create_directories(dir.file("prog/setup"));
    std::ofstream(dir.file("prog/setup/PropDef"))
        << "spec bad 'name ='\n"
           "spec notbool 'num'\n"
           "spec peaky 'amp > 1'\n"
           "spec good 'name = \"a*\"'\n"
           "spec tail 'num = 1\n"; // unterminated: the reading stops here
    ParReset();
    DirsReset();
    ProgDirSet("PELTRIX_NO_SUCH_VARIABLE", dir.file("prog").c_str());
    SetupSetDir("setup");
    DhSpec *a = open("abc");
    DhSpecSetPropStand(a);
    for (const char *name : {"bad", "notbool", "peaky", "tail"})
        EXPECT_FALSE(DhSpecGetProp(PropGetRef(name, 0), a)) << name;
    EXPECT_TRUE(DhSpecGetProp(PropGetRef("good", 0), a));
    DirsReset();
}

// Selection.

struct SelLog {
    std::vector<std::string> calls;
};
// The selection callbacks take no user data, so the log is reached through this global.
SelLog *CurrSelLog = nullptr;

void logSel(int kind, DhSpec *spec, DhPeak *peak, int mode) {
    int n = kind == SEL_SPEC ? DhSpecGetNumber(spec) : DhPeakGetNumber(peak);
    CurrSelLog->calls.push_back(std::to_string(kind) + ":" + std::to_string(n) + ":" +
                                std::to_string(mode));
}

void logPrimSel(PrimStruc *prim, int mode) {
    // Primitive numbers are zero-based; adding 1 makes these entries one-based like spectrum and
    // peak numbers.
    CurrSelLog->calls.push_back("3:" + std::to_string(PrimGetNumber(prim) + 1) + ":" +
                                std::to_string(mode));
}

TEST_F(DhTest, SelectionModesListenersAndArrays) {
    SelLog log;
    CurrSelLog = &log;
    SelAddCB(logSel);
    // Registering the same callback twice still gives one call per change.
    SelAddCB(logSel); // once only
    PrimSelAddCB(logPrimSel);
    DhSpec *a = open("a");
    DhSpec *b = open("b");
    std::vector<DhPeak *> peaks;
    for (DhSpec *s : {a, b})
        for (int i = 0; i < 3; i++)
            peaks.push_back(addPeak(s, 1.0f, 1.0f, 1.0f));
    PrimStruc *prim1 = PrimNew(PRIM_TEXT, nullptr);
    PrimStruc *prim2 = PrimNew(PRIM_TEXT, nullptr);

    // Everything starts selected; clearing tells nobody.
    EXPECT_EQ(SelSpecGet(nullptr, 0), 2);
    EXPECT_EQ(SelPeakGet(nullptr, 0), 6);
    DeselAllSpec();
    DeselAllPeak();
    PrimDeselAll();
    EXPECT_EQ(SelSpecGet(nullptr, 0), 0);
    EXPECT_EQ(SelPeakGet(nullptr, 0), 0);
    EXPECT_EQ(PrimSelGet(nullptr, 0), 0);
    EXPECT_TRUE(log.calls.empty());

    SelPeak(peaks[1], SEL_ADD);
    SelPeak(peaks[4], SEL_ADD);
    SelPeak(peaks[5], SEL_ADD);
    DhPeak *two[2] = {};
    // SelPeakGet returns the full count, 3, but fills only as many slots as given, in list order:
    // a's peak 2, then b's peak 2.
    EXPECT_EQ(SelPeakGet(two, 2), 3);
    EXPECT_EQ(two[0], peaks[1]);
    EXPECT_EQ(two[1], peaks[4]);
    SelPeak(peaks[4], SEL_REMOVE);
    // Replacing deselects the others without a call for each; only the new selection is logged.
    SelPeak(peaks[2], SEL_REPLACE);
    DhPeak *all[6] = {};
    EXPECT_EQ(SelPeakGet(all, 6), 1);
    EXPECT_EQ(all[0], peaks[2]);

    SelSpec(b, SEL_REPLACE);
    DhSpec *specs[2] = {};
    EXPECT_EQ(SelSpecGet(specs, 2), 1);
    EXPECT_EQ(specs[0], b);
    PrimSel(prim2, SEL_ADD);
    PrimSel(prim1, SEL_REPLACE);
    PrimStruc *prims[2] = {};
    EXPECT_EQ(PrimSelGet(prims, 2), 1);
    EXPECT_EQ(prims[0], prim1);
    // Each entry reads kind:number:mode. SelPeak(peaks[1], SEL_ADD) gives 2:2:0, so peaks log kind
    // 2 and spectra kind 1, and SEL_ADD, SEL_REMOVE and SEL_REPLACE appear as 0, 1 and 2.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2:2:0", "2:2:0", "2:3:0", "2:2:1", "2:3:2",
                                                   "1:2:2", "3:2:0", "3:1:2"}));
    // Cleared so the global does not outlive log.
    CurrSelLog = nullptr;
}

} // namespace
