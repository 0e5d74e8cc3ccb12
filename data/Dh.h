// The data model of spectra, noise spectra, regions and peaks as commands and the display see
// them: each record wraps an engine object and adds a number, a name, properties, attributes, a
// placement in the scene and lazily built display caches. Owns SpecList and the peak lists.
#pragma once

#include "contour/ContourLine.h"
#include "contour/IsoSurface.h"
#include "data/Attr.h"
#include "data/Prop.h"
#include "engine/AppSpec.h"
#include "engine/Noise.h"
#include "engine/Segment.h"
#include "lib/List.h"
#include "lib/Mat.h"

#include <memory>
#include <string>
#include <vector>

struct AppPeak;
// The display's record of a spectrum; only the display knows what is in it.
struct SpecAttr;

enum DhKind { DH_HALVIK = 0, DH_VESK = 1, DH_NOISE = 2, DH_REGION = 3, DH_PIPE = 4, DH_UCSF = 5 };

struct DhSpec;

struct DhPeak {
    AppPeak *app = nullptr;
    DhSpec *spec = nullptr; // always a spectrum of kind 0 or 1
    int number = 0;
    const PropTab *props = nullptr;
    const AttrStruc *attr = nullptr;
};

struct DhSpec {
    int kind = DH_VESK;
    int dim = 0;
    int sizes[APP_MAX_DIM] = {};
    AppBox box; // shown part; a region's own box
    int resol[APP_MAX_DIM] = {};
    float scale = 1.0f;
    float level = 0.000001f;
    bool axes = false; // ppm axes with the picture; spectra of files start with them
    // Links by kind: spectra have the file name and the AppSpec, noise spectra the AppNoise and
    // the spectrum, regions the parent spectrum and the AppRegion.
    std::string fileName;
    std::unique_ptr<AppNoise> noise;
    DhSpec *parent = nullptr;
    AppSpec *app = nullptr;
    AppRegion *region = nullptr;
    DhSpec *noiseSpec = nullptr;
    // Display caches, each valid until a setter drops it.
    float maximum = 0.0f;
    std::vector<float> values; // spectra and noise spectra; regions show their AppRegion's
    int cells[APP_MAX_DIM] = {};
    bool valuesValid = false;
    std::vector<Vec3> points;
    std::vector<Vec3> normals;
    bool pointsValid = false;
    std::vector<ContourLine> contLines;
    int contCount = 0;
    bool contValid = false;
    std::vector<IsoSurface> surfaces;
    int surfCount = 0;
    bool surfValid = false;
    std::string name;
    int number = 0;
    std::unique_ptr<List<DhPeak>> peaks;
    Mat4 rotMat{};
    Vec3 rotPoint{};
    Vec3 transVect{};
    const PropTab *props = nullptr;
    const AttrStruc *attr = nullptr;
    SpecAttr *specAttr = nullptr;
};

using DhSpecInvalidCB = void (*)(DhSpec *spec, void *data);
using DhSpecApplyFunc = void (*)(DhSpec *spec, void *data);
using DhPeakApplyFunc = void (*)(DhPeak *peak, void *data);

// Installs the records' slots of the expression evaluator (and the properties' and
// primitives'); start-up calls it before any command runs.
void DhInit();

// Opens the file through its format module (format 1 Vesk, 0 Halvik, DH_PIPE NMRPipe, DH_UCSF
// UCSF); none when that fails.
DhSpec *DhSpecNew(const std::string &fileName, int format);
// For a spectrum the caller opened with SpecIOVeskOpen (format 1), SpecIOHalvikOpen (0),
// SpecIOPipeOpen (DH_PIPE) or SpecIOUcsfOpen (DH_UCSF): the record takes it over and closes it
// through the same module when it is released.
DhSpec *DhSpecNewApp(AppSpec *app, const std::string &fileName, int format);
// The spectrum's noise spectrum, made over its current box if it has none yet; none for noise
// spectra, regions and when the box holds no point.
DhSpec *DhSpecNewNoise(DhSpec *spec);
// The region must be in RegList; the record removes it from there when released.
DhSpec *DhRegNew(DhSpec *parent, AppRegion *region);
// Attached to the spectrum, or to the parent of a region.
DhPeak *DhPeakNew(DhSpec *spec, AppPeak *app);
// Releasing a spectrum also releases its noise spectrum, its regions, the records of its peaks,
// and the engine's peaks, regions and lineshapes of it, whose AppSpec goes with it.
void DhSpecDestroy(DhSpec *spec);
// Leaves the engine peak alone.
void DhPeakDestroy(DhPeak *peak);
void DhDestroyAll();

int DhSpecGetType(const DhSpec *spec);
int DhSpecGetDim(const DhSpec *spec);
const int *DhSpecGetSizes(const DhSpec *spec);
const AppBox &DhSpecGetRegion(const DhSpec *spec);
AppSpec *DhSpecGetApp(const DhSpec *spec);
AppNoise *DhSpecGetNoise(const DhSpec *spec);
AppRegion *DhRegGetApp(const DhSpec *spec);
DhSpec *DhRegGetSpec(const DhSpec *spec);
AppPeak *DhPeakGetApp(const DhPeak *peak);
DhSpec *DhPeakGetReg(const DhPeak *peak);
DhSpec *DhPeakGetSpec(const DhPeak *peak);
const std::string &DhSpecGetName(const DhSpec *spec);
void DhSpecSetName(DhSpec *spec, const std::string &name);
int DhSpecGetNumber(const DhSpec *spec);
int DhPeakGetNumber(const DhPeak *peak);
// The Set functions take a reference of their own to an interned record and give back the old.
const AttrStruc *DhSpecGetAttr(const DhSpec *spec);
void DhSpecSetAttr(DhSpec *spec, const AttrStruc *attr);
const AttrStruc *DhPeakGetAttr(const DhPeak *peak);
void DhPeakSetAttr(DhPeak *peak, const AttrStruc *attr);
SpecAttr *DhSpecGetSpecAttr(const DhSpec *spec);
void DhSpecSetSpecAttr(DhSpec *spec, SpecAttr *specAttr);
const PropTab *DhSpecGetPropTab(const DhSpec *spec);
const PropTab *DhPeakGetPropTab(const DhPeak *peak);
bool DhSpecGetProp(PropRef ref, const DhSpec *spec);
bool DhPeakGetProp(PropRef ref, const DhPeak *peak);
void DhSpecSetProp(PropRef ref, DhSpec *spec, int value);
// Setting also sets the property on the peak's spectrum; clearing leaves the spectrum's bit.
void DhPeakSetProp(PropRef ref, DhPeak *peak, int value);
const Mat4 &DhSpecGetRotMat(const DhSpec *spec);
void DhSpecSetRotMat(DhSpec *spec, const Mat4 &mat);
const Vec3 &DhSpecGetRotPoint(const DhSpec *spec);
void DhSpecSetRotPoint(DhSpec *spec, const Vec3 &point);
const Vec3 &DhSpecGetTransVect(const DhSpec *spec);
void DhSpecSetTransVect(DhSpec *spec, const Vec3 &vect);
int DhGetSpecNo();
// The standard properties of "PropDef" for a newly opened spectrum.
void DhSpecSetPropStand(DhSpec *spec);

// The first record in list order, and the one after spec (none after the last).
DhSpec *DhSpecFirst();
DhSpec *DhSpecNext(const DhSpec *spec);
DhSpec *DhSpecFindNumber(int number);
DhSpec *DhSpecFindName(const std::string &name);
DhPeak *DhPeakFind(const DhSpec *spec, int number);
// fn may remove the record it is given (with what goes with it) but no other record.
void DhApplySpec(PropRef ref, DhSpecApplyFunc fn, void *data);
void DhApplyPeak(PropRef ref, DhPeakApplyFunc fn, void *data);
// fn may remove the peak it is given.
void DhSpecApplyPeak(DhSpec *spec, PropRef ref, DhPeakApplyFunc fn, void *data);
// Called with every record about to be released.
void DhAddSpecInvalidCB(DhSpecInvalidCB fn, void *data);
void DhRemoveSpecInvalidCB(DhSpecInvalidCB fn, void *data);

// The display creates and gives back its record of each spectrum through these.
void DhSetSpecAttrFuncs(SpecAttr *(*get)(), void (*ret)(SpecAttr *specAttr));

// Display settings; each drops the caches that depend on it.
void DhSpecSetLevel(DhSpec *spec, float level);
float DhSpecGetLevel(const DhSpec *spec);
void DhSpecSetScale(DhSpec *spec, float scale);
float DhSpecGetScale(const DhSpec *spec);
// Not for regions.
void DhSpecSetResol(DhSpec *spec, const int resol[]);
const int *DhSpecGetResol(const DhSpec *spec);
// ppm axes: only spectra of files have them; noise spectra and regions are drawn in the frame of
// their spectrum (DhSpecGetFrameSpec).
void DhSpecSetAxes(DhSpec *spec, bool on);
bool DhSpecGetAxes(const DhSpec *spec);
// The spectrum whose axes frame a record: the record itself, or the spectrum of a noise spectrum
// or region.
const DhSpec *DhSpecGetFrameSpec(const DhSpec *spec);
// The name of a dimension: the axis label of the file where the format has one ("1H", "15N"),
// else a letter (X, Y, Z, A, B, C); one word.
std::string DhSpecGetAxisName(const DhSpec *spec, int dim);
// Not for regions. Pairs are put in order and clamped to the spectrum.
void DhSpecSetRegion(DhSpec *spec, const AppBox &box);

// Display data, computed on first request. Values are normalised to [-1, 1] (a region's are its
// raw values); cells receives the number of display cells per dimension.
const float *DhSpecGetVal(DhSpec *spec, int cells[]);
float DhSpecGetMaximum(DhSpec *spec);
// Height field of a 2-dimensional record: one vertex and normal per cell.
const std::vector<Vec3> &DhSpecGetPoints(DhSpec *spec);
const std::vector<Vec3> &DhSpecGetNorm(DhSpec *spec);
const std::vector<ContourLine> &DhSpecGetCont(DhSpec *spec, int *count);
const std::vector<IsoSurface> &DhSpecGetSurf(DhSpec *spec, int *count);
Vec3 DhPeakGetPoint(const DhPeak *peak);
// v' = R (v - rotation point) + translation.
void DhTransfVec(Vec3 &v, const DhSpec *spec);

// The list, for iteration by modules that keep records of their own (tests, the display).
List<DhSpec> *DhSpecListGet();
// Releases everything and forgets the callbacks (tests).
void DhReset();
