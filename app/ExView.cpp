/*
 * Carries out the view commands. Each command fills an argument array, taking its starting values
 * from the stored parameters or from the process state `S`, and hands it to `ArgRun` with a
 * handler. The handler stores the new values as parameters, passes them to the scene graph (`Sg*`)
 * or the graph layer, and asks for a redraw. The animation and the rock run as chains of UI
 * time-outs that reschedule themselves. Each chain carries a generation number that must match the
 * one in `S`, or the step does nothing. `ExViewReset` returns `S` to its defaults and makes any
 * pending steps stale.
 */
#include "app/ExView.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Prop.h"
#include "data/Sel.h"
#include "engine/AppSpec.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "lib/Mat.h"
#include "sg/Sg.h"
#include "ui/Pu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace {

// Index 0 is off and 1 is on; `ExFullscreen` turns on full screen only for index 1.
const std::vector<const char *> OffOnNames = {"off", "on"};
// The order must match the switch in `ExDrawSize`: 0 sets, 1 saves, and any other index restores.
const std::vector<const char *> DrawSizeNames = {"set", "save", "restore"};
// Every index is stored in the StereoMode parameter, but only the last one, `StereoHardware`,
// switches on stereo in the scene graph.
const std::vector<const char *> StereoNames = {"off",          "left",      "right",
                                               "side_by_side", "cross_eye", "hardware"};
const std::vector<const char *> LightNames = {"off", "point", "infinite"};
const std::vector<const char *> FogNames = {"off", "exp", "exp2", "linear"};
const std::vector<const char *> ProjectionNames = {"orthogonal", "perspective"};
// `ExRendering` indexes this by feature number up to `SG_FEATURE_COUNT`, so it needs at least that
// many entries.
const std::vector<const char *> FeatureNames = {
    "Anti Aliasing", "Transparency",       "Fast Spheres Drawing", "Backface Elimination",
    "Shading",       "Two-sided Lighting", "Depth Sort",           "Hidden Surface Elimination"};
// The chosen index is stored as `AnimCycle` or `RockCycle` and tested as a flag: 0 runs once and 1
// repeats.
const std::vector<const char *> CycleNames = {"once", "cycle"};

// The index of "hardware" in `StereoNames`.
constexpr int StereoHardware = 5;
// Upper bound of the clamp in `ExDrawPrec`.
constexpr int MaxPrecision = 5;
// Lower bound for both the centre and the size of the clipping slab in `ExClip`.
constexpr double MinClip = 0.1;
// Initial value of every field in `ExResolution`; it is not remembered between calls.
constexpr int DefaultResol = 64;

// One half of a rock: each step rotates by `angle` degrees about X, Y and Z, and this repeats
// `steps` times.
struct RockPhase {
    double angle[3];
    int steps;
};

// Remembered for the process; none of these is a parameter.
struct ExViewState {
    // The contour level last given to `ExLevel`, offered as the next default.
    double Level = 0.9;
    // In degrees, and shared by all three rotate commands.
    double RotAngle = 10.0;
    double MoveDist = 1.0;
    int AnimCycle = 1;
    int AnimDelay = 50;
    int RockCycle = 1;
    int RockDelay = 50;
    // By default the view turns 18 × 10 = 180 degrees about Y and then turns back the same way.
    RockPhase Phase[2] = {{{0.0, 10.0, 0.0}, 18}, {{0.0, -10.0, 0.0}, 18}};

    bool AnimRunning = false;
    // Raw pointers to the spectra being cycled; `stopAnim` displays all of them again.
    std::vector<DhSpec *> AnimList;
    // The index of the next spectrum to show; it equals the list size once the last one has been
    // shown.
    size_t AnimIndex = 0;
    bool RockRunning = false;
    // Counts steps through both phases: values below `Phase[0].steps` belong to phase 0 and the
    // rest to phase 1.
    int RockStep = 0;
    // A time-out scheduled by an earlier run carries an older number and does nothing, so that
    // stopping and starting again never leaves two chains of steps.
    intptr_t AnimGen = 0;
    intptr_t RockGen = 0;
    // The colour as it was when the dialog opened, put back if the dialog does not end with 0.
    double BackOld[3] = {1.0, 1.0, 1.0};
};

// The only instance, shared by every command and time-out in this file.
ExViewState S;

// Parameters read before the display created them fall back to the display's defaults.
int intPar(const char *name, int def) { return ParDefined(name) ? ParGetIntVal(name) : def; }

double doublePar(const char *name, double def) {
    return ParDefined(name) ? ParGetDoubleVal(name) : def;
}

// Also falls back when the stored array is too short to have index `i`.
double arrayPar(const char *name, int i, double def) {
    return ParDefined(name) && ParGetArrSize(name) > i ? ParGetDoubleArrVal(name, i) : def;
}

void setReal(ArgDescr &d, const char *label, double value) {
    d.label = label;
    d.realValue = value;
}

void setInt(ArgDescr &d, const char *label, int value) {
    d.label = label;
    d.intValue = value;
}

// The check functions return 1 for a value that passes and 0 otherwise.
int finiteCheck(ArgDescr &d) { return std::isfinite(d.realValue) ? 1 : 0; }
int positiveCheck(ArgDescr &d) { return std::isfinite(d.realValue) && d.realValue > 0.0 ? 1 : 0; }
int sizeCheck(ArgDescr &d) { return d.intValue >= 1 ? 1 : 0; }
// The tangent of half the angle must exist and be positive.
int angleCheck(ArgDescr &d) { return d.realValue > 0.0 && d.realValue < std::numbers::pi ? 1 : 0; }

// Runs ArgGet and ArgCleanup around the handler's work, which runs only on success.
PropRef propRef(const char *name) { return PropGetRef(name, 0); }

// Stores the factor so that a later `ZoomRel` multiplies the current value rather than the
// default.
void setZoom(double zoom) {
    ParSetDoubleVal("ZoomFact", zoom);
    GraphZoomSet(static_cast<float>(zoom));
}

// Selected spectra (not regions) of the given dimension.
std::vector<DhSpec *> selectedOfDim(int dim) {
    std::vector<DhSpec *> out;
    PropRef sel = propRef("selected");
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (DhSpecGetProp(sel, s) && DhSpecGetType(s) != DH_REGION && DhSpecGetDim(s) == dim)
            out.push_back(s);
    return out;
}

// Returns null when `SelSpecGet` reports no spectrum.
DhSpec *firstSelected() {
    DhSpec *spec = nullptr;
    return SelSpecGet(&spec, 1) > 0 ? spec : nullptr;
}

// `SgUpdateView` follows both plane setters so that the view is rebuilt once with the new slab.
void applyClip(double nearPlane, double farPlane) {
    ParSetDoubleVal("NearPlane", nearPlane);
    ParSetDoubleVal("FarPlane", farPlane);
    SgSetNearPlane(static_cast<float>(nearPlane), 1);
    SgSetFarPlane(static_cast<float>(farPlane), 1);
    SgUpdateView();
}

// Background colour preview

void drawNothing(void *) {}

// Each component missing from the parameter counts as 1.0, so a missing parameter gives white.
void applyBackColor() {
    SgSetBackgroundColor(static_cast<float>(arrayPar("BackColor", 0, 1.0)),
                         static_cast<float>(arrayPar("BackColor", 1, 1.0)),
                         static_cast<float>(arrayPar("BackColor", 2, 1.0)));
}

// Called on each change of the slider for component I. A non-finite value becomes 0 and others are
// clamped, so 1.3 becomes 1.0. The value is written at once and redrawn as a preview, and the
// check always accepts.
template <int I> int backCheck(ArgDescr &d) {
    double v = std::isfinite(d.realValue) ? std::clamp(d.realValue, 0.0, 1.0) : 0.0;
    ParSetDoubleArrVal("BackColor", I, v);
    applyBackColor();
    GraphRedraw();
    return 1;
}

// Animation

void animSpecGone(DhSpec *, void *);

// Does nothing unless an animation is running, so repeated stops are harmless. It makes every
// animated spectrum displayed again so that none stays hidden.
void stopAnim() {
    if (!S.AnimRunning)
        return;
    S.AnimRunning = false;
    PropRef displayed = propRef("displayed");
    for (DhSpec *s : S.AnimList)
        DhSpecSetProp(displayed, s, 1);
    S.AnimList.clear();
    DhRemoveSpecInvalidCB(animSpecGone, nullptr);
    GraphRedrawNeeded();
}

// Any spectrum becoming invalid stops the animation, because `AnimList` could otherwise hold a
// pointer to it.
void animSpecGone(DhSpec *, void *) { stopAnim(); }

// Hides every spectrum in the list and shows only the one at `AnimIndex`. With three spectra and
// "once", it shows 0, 1 and 2, and the fourth call finds index 3 and stops.
void animStep(void *gen) {
    if (!S.AnimRunning || reinterpret_cast<intptr_t>(gen) != S.AnimGen)
        return;
    if (S.AnimIndex >= S.AnimList.size()) {
        if (!S.AnimCycle) {
            stopAnim();
            return;
        }
        S.AnimIndex = 0;
    }
    PropRef displayed = propRef("displayed");
    for (DhSpec *s : S.AnimList)
        DhSpecSetProp(displayed, s, 0);
    DhSpecSetProp(displayed, S.AnimList[S.AnimIndex], 1);
    S.AnimIndex++;
    // Reschedules with the same generation, so a later start, which raises `AnimGen`, orphans this
    // chain.
    PuAddTimeOut(S.AnimDelay, animStep, gen);
    GraphRedraw();
}

// Rock

void rockStep(void *gen) {
    if (!S.RockRunning || reinterpret_cast<intptr_t>(gen) != S.RockGen)
        return;
    // With 18 and 18 steps, steps 0–17 use phase 0 and steps 18–35 use phase 1; at 36 the rock
    // wraps to 0 or ends.
    int steps1 = S.Phase[0].steps, steps2 = S.Phase[1].steps;
    if (S.RockStep >= steps1 + steps2) {
        // A rock of no steps has nothing to show, cycling or not.
        if (!S.RockCycle || steps1 + steps2 == 0) {
            S.RockRunning = false;
            return;
        }
        S.RockStep = 0;
    }
    const RockPhase &ph = S.Phase[S.RockStep < steps1 ? 0 : 1];
    // Indexed by axis, in the same order as `RockPhase::angle`.
    void (*const rotate[3])(float) = {GraphRotateX, GraphRotateY, GraphRotateZ};
    for (int i = 0; i < 3; i++)
        if (ph.angle[i] != 0.0)
            rotate[i](GraphDegToRad(static_cast<float>(ph.angle[i])));
    S.RockStep++;
    PuAddTimeOut(S.RockDelay, rockStep, gen);
    GraphRedraw();
}

// Packs a generation number into the time-out's client pointer; the step functions compare it with
// `AnimGen` or `RockGen`.
void *genData(intptr_t gen) { return reinterpret_cast<void *>(gen); }

} // namespace

int ExFullscreen(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_CHOICE});
    ArgSetChoice(d[0], "Fullscreen Mode", OffOnNames, 1);
    return ArgRun(d, 1, [&] {
        PuSwitchFullscreen(ArgChosen(d[0]) == 1 ? 1 : 0);
        GraphRedrawNeeded();
        return 0;
    });
}

// "save" only stores the sizes. "restore" applies them only when both were saved, and otherwise
// leaves the window as it is. Without current sizes the fields start at 1000 by 750.
int ExDrawSize(const std::string &) {
    ArgDescr d[3];
    ArgInitTypes(d, {ARG_CHOICE, ARG_INT, ARG_INT});
    ArgSetChoice(d[0], "Operation", DrawSizeNames, 0);
    setInt(d[1], "Width", intPar("CurrWidth", 1000));
    setInt(d[2], "Height", intPar("CurrHeight", 750));
    // A drawing area needs at least one pixel each way.
    d[1].checkFunc = d[2].checkFunc = sizeCheck;
    return ArgRun(d, 3, [&] {
        switch (ArgChosen(d[0])) {
        case 0:
            PuSetDrawSize(d[1].intValue, d[2].intValue);
            break;
        case 1:
            ParSetIntVal("SaveWidth", d[1].intValue);
            ParSetIntVal("SaveHeight", d[2].intValue);
            break;
        default:
            if (ParDefined("SaveWidth") && ParDefined("SaveHeight"))
                PuSetDrawSize(ParGetIntVal("SaveWidth"), ParGetIntVal("SaveHeight"));
            break;
        }
        GraphRedrawNeeded();
        return 0;
    });
}

int ExStereo(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_CHOICE});
    ArgSetChoice(d[0], "Stereo Display", StereoNames, intPar("StereoMode", 0));
    return ArgRun(d, 1, [&] {
        int mode = ArgChosen(d[0]);
        ParSetIntVal("StereoMode", mode);
        SgSetStereo(mode == StereoHardware ? 1 : 0);
        GraphRedrawNeeded();
        return 0;
    });
}

// A negative delay is stored as 0.
int ExDrawDelay(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_INT});
    setInt(d[0], "Drawing Delay", intPar("DrawDelay", 0));
    return ArgRun(d, 1, [&] {
        int delay = std::max(0, d[0].intValue);
        ParSetIntVal("DrawDelay", delay);
        GraphDelaySet(delay);
        return 0;
    });
}

// Values are clamped to 0..`MaxPrecision`, so 9 becomes 5.
int ExDrawPrec(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_INT});
    setInt(d[0], "Drawing Precision", intPar("DrawPrec", 3));
    return ArgRun(d, 1, [&] {
        int prec = std::clamp(d[0].intValue, 0, MaxPrecision);
        ParSetIntVal("DrawPrec", prec);
        SgSetPrecision(prec);
        GraphRedrawNeeded();
        return 0;
    });
}

// A zoom of 0 or below would leave nothing to zoom back from (and dragging divides by it).
int ExZoom(const std::string &cmdName) {
    // For ZoomRel the field starts at 1.0 and multiplies the current factor: a zoom of 2 and a
    // factor of 1.5 give 3. The product is checked again because it can overflow to infinity even
    // when the factor passes.
    bool rel = cmdName == "ZoomRel";
    double zoom = doublePar("ZoomFact", 1.0);
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], "Factor", rel ? 1.0 : zoom);
    d[0].checkFunc = positiveCheck;
    return ArgRun(d, 1, [&] {
        double z = rel ? zoom * d[0].realValue : d[0].realValue;
        if (!(std::isfinite(z) && z > 0.0)) {
            CipSetError("invalid command argument");
            return 2;
        }
        setZoom(z);
        GraphRedrawNeeded();
        return 0;
    });
}

int ExRotate(const std::string &cmdName) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], "Angle", S.RotAngle);
    d[0].checkFunc = finiteCheck;
    return ArgRun(d, 1, [&] {
        S.RotAngle = d[0].realValue;
        float a = GraphDegToRad(static_cast<float>(S.RotAngle));
        // The axis is the last character of the command name; anything other than Y or Z means X.
        char axis = cmdName.empty() ? 'X' : cmdName.back();
        if (axis == 'Y')
            GraphRotateY(a);
        else if (axis == 'Z')
            GraphRotateZ(a);
        else
            GraphRotateX(a);
        GraphRedrawNeeded();
        return 0;
    });
}

// Resets the rotation matrix of every spectrum with the "movable" property to the identity.
int ExRotateInit(const std::string &) {
    DhApplySpec(
        propRef("movable"),
        [](DhSpec *spec, void *) {
            Mat4 m;
            Mat4Ident(m);
            DhSpecSetRotMat(spec, m);
        },
        nullptr);
    GraphRedrawNeeded();
    return 0;
}

// Moves along one axis only: the other two components of the vector stay 0.
int ExMove(const std::string &cmdName) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], "Distance", S.MoveDist);
    d[0].checkFunc = finiteCheck;
    return ArgRun(d, 1, [&] {
        S.MoveDist = d[0].realValue;
        char axis = cmdName.empty() ? 'X' : cmdName.back();
        float v[3] = {0.0f, 0.0f, 0.0f};
        v[axis == 'Y' ? 1 : axis == 'Z' ? 2 : 0] = static_cast<float>(S.MoveDist);
        GraphMove(v);
        GraphRedrawNeeded();
        return 0;
    });
}

// Only the background shows while the dialog is open, so each change is seen at once.
int ExBackColor(const std::string &) {
    const char *const labels[3] = {"Red", "Green", "Blue"};
    ArgCheckFunc checks[3] = {backCheck<0>, backCheck<1>, backCheck<2>};
    ArgDescr d[3];
    ArgInitTypes(d, {ARG_REAL, ARG_REAL, ARG_REAL});
    for (int i = 0; i < 3; i++) {
        S.BackOld[i] = arrayPar("BackColor", i, 1.0);
        setReal(d[i], labels[i], S.BackOld[i]);
        d[i].slider = 1;
        d[i].minimum = 0.0f;
        d[i].maximum = 1.0f;
        d[i].decimals = 2;
        d[i].checkFunc = checks[i];
    }
    GraphShowAlt(drawNothing, nullptr);
    int res = ArgGet(d, 3);
    if (res != 0) {
        for (int i = 0; i < 3; i++)
            ParSetDoubleArrVal("BackColor", i, S.BackOld[i]);
        applyBackColor();
    }
    ArgCleanup(d, 3);
    GraphShowAlt(nullptr, nullptr);
    GraphRedrawNeeded();
    return res;
}

// Both commands work on the centre and size of the near and far planes. With near 1 and far 20,
// the centre is 10.5 and the size 19; ClipSize 4 then gives near 8.5 and far 12.5.
int ExClip(const std::string &cmdName) {
    bool pos = cmdName == "ClipPos";
    double nearPlane = doublePar("NearPlane", 1.0), farPlane = doublePar("FarPlane", 20.0);
    double centre = (nearPlane + farPlane) / 2.0, size = farPlane - nearPlane;
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], pos ? "Clip Position" : "Clip Size", pos ? centre : size);
    d[0].checkFunc = finiteCheck;
    return ArgRun(d, 1, [&] {
        double v = std::max(d[0].realValue, MinClip);
        if (pos)
            centre = v;
        else
            size = v;
        applyClip(centre - size / 2.0, centre + size / 2.0);
        GraphRedrawNeeded();
        return 0;
    });
}

// `angleCheck` accepts only values between 0 and pi, so the angle is in radians.
int ExViewAngle(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], "View Angle", doublePar("ViewAngle", 0.7));
    d[0].checkFunc = angleCheck;
    return ArgRun(d, 1, [&] {
        ParSetDoubleVal("ViewAngle", d[0].realValue);
        SgSetViewAngle(static_cast<float>(d[0].realValue));
        SgUpdateView();
        GraphRedrawNeeded();
        return 0;
    });
}

// The model defaults to index 2, "infinite", and the position to (-5, 5, 10). The position is
// stored and set even when the model is "off".
int ExLight(const std::string &) {
    const char *const labels[3] = {"Position x", "Position y", "Position z"};
    const double defPos[3] = {-5.0, 5.0, 10.0};
    ArgDescr d[4];
    ArgInitTypes(d, {ARG_CHOICE, ARG_REAL, ARG_REAL, ARG_REAL});
    ArgSetChoice(d[0], "Lighting Model", LightNames, intPar("Light", 2));
    for (int i = 0; i < 3; i++) {
        setReal(d[i + 1], labels[i], arrayPar("LightPos", i, defPos[i]));
        d[i + 1].checkFunc = finiteCheck;
    }
    return ArgRun(d, 4, [&] {
        int light = ArgChosen(d[0]);
        ParSetIntVal("Light", light);
        SgPoint3 pos;
        float *p[3] = {&pos.x, &pos.y, &pos.z};
        for (int i = 0; i < 3; i++) {
            ParSetDoubleArrVal("LightPos", i, d[i + 1].realValue);
            *p[i] = static_cast<float>(d[i + 1].realValue);
        }
        SgSetLightPosition(&pos);
        SgSetLight(light);
        GraphRedrawNeeded();
        return 0;
    });
}

// The three values are scene-graph fog parameters 0, 1 and 2, in the order of `names`.
int ExFog(const std::string &) {
    const char *const names[3] = {"FogDensity", "FogStart", "FogEnd"};
    const char *const labels[3] = {"Density", "Start", "End"};
    const double defs[3] = {0.1, 7.0, 13.0};
    ArgDescr d[4];
    ArgInitTypes(d, {ARG_CHOICE, ARG_REAL, ARG_REAL, ARG_REAL});
    ArgSetChoice(d[0], "Fog", FogNames, intPar("Fog", 0));
    // Captured before the dialog so that a rejected value falls back to it. For example, a start
    // of -1 keeps the old 7.0.
    double old[3];
    for (int i = 0; i < 3; i++) {
        old[i] = doublePar(names[i], defs[i]);
        setReal(d[i + 1], labels[i], old[i]);
    }
    return ArgRun(d, 4, [&] {
        int mode = ArgChosen(d[0]);
        ParSetIntVal("Fog", mode);
        SgSetFogMode(mode);
        for (int i = 0; i < 3; i++) {
            double v = d[i + 1].realValue;
            // Only a positive value replaces the old one.
            if (!(std::isfinite(v) && v > 0.0))
                v = old[i];
            ParSetDoubleVal(names[i], v);
            SgSetFogPar(i, static_cast<float>(v));
        }
        GraphRedrawNeeded();
        return 0;
    });
}

int ExProjection(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_CHOICE});
    ArgSetChoice(d[0], "Projection", ProjectionNames, intPar("Projection", 0));
    return ArgRun(d, 1, [&] {
        int proj = ArgChosen(d[0]);
        ParSetIntVal("Projection", proj);
        SgSetProjection(proj);
        SgUpdateView();
        GraphRedrawNeeded();
        return 0;
    });
}

// Each box starts from the Rendering parameter where it has that index, and otherwise from the
// scene graph's current setting.
int ExRendering(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_FLAGS});
    d[0].label = "Rendering Attributes";
    for (int i = 0; i < SG_FEATURE_COUNT; i++) {
        int on = ParDefined("Rendering") && ParGetArrSize("Rendering") > i
                     ? ParGetIntArrVal("Rendering", i)
                     : SgGetFeature(i);
        d[0].items.push_back({FeatureNames[static_cast<size_t>(i)], on ? 1 : 0});
    }
    return ArgRun(d, 1, [&] {
        for (int i = 0; i < SG_FEATURE_COUNT; i++) {
            int on = d[0].items[static_cast<size_t>(i)].state;
            ParSetIntArrVal("Rendering", i, on);
            SgSetFeature(i, on);
        }
        GraphRedrawNeeded();
        return 0;
    });
}

// The field starts at 1.0 each time, and the same factor is set on every selected spectrum.
int ExScale(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], "Scale Factor", 1.0);
    d[0].checkFunc = finiteCheck;
    return ArgRun(d, 1, [&] {
        float scale = static_cast<float>(d[0].realValue);
        DhApplySpec(
            propRef("selected"),
            [](DhSpec *spec, void *data) { DhSpecSetScale(spec, *static_cast<float *>(data)); },
            &scale);
        GraphSpecChanged("selected");
        GraphRedrawNeeded();
        return 0;
    });
}

int ExLevel(const std::string &) {
    ArgDescr d[1];
    ArgInitTypes(d, {ARG_REAL});
    setReal(d[0], "Contour Level", S.Level);
    return ArgRun(d, 1, [&] {
        S.Level = d[0].realValue;
        float level = static_cast<float>(S.Level);
        DhApplySpec(
            propRef("selected"),
            [](DhSpec *spec, void *data) { DhSpecSetLevel(spec, *static_cast<float *>(data)); },
            &level);
        GraphSpecChanged("selected");
        GraphRedrawNeeded();
        return 0;
    });
}

// The dimension comes from the first selected spectrum, clamped to 1..`APP_MAX_DIM`, or is 2 when
// nothing is selected. For a 512 × 256 spectrum the fields start at min 0, max 511 and min 0, max
// 255.
int ExExpand(const std::string &) {
    DhSpec *first = firstSelected();
    int dim = first ? std::clamp(DhSpecGetDim(first), 1, APP_MAX_DIM) : 2;
    // Sized for the largest dimension; only the first 2 × dim entries are initialised and passed
    // on.
    ArgDescr d[2 * APP_MAX_DIM];
    for (int i = 0; i < 2 * dim; i++)
        d[i].type = ARG_INT;
    ArgInit(d, 2 * dim);
    for (int i = 0; i < dim; i++) {
        setInt(d[2 * i], "min", 0);
        setInt(d[2 * i + 1], "max", first ? DhSpecGetSizes(first)[i] - 1 : 0);
    }
    return ArgRun(d, 2 * dim, [&] {
        AppBox box;
        for (int i = 0; i < dim; i++) {
            box.first[i] = d[2 * i].intValue;
            box.last[i] = d[2 * i + 1].intValue;
        }
        if (first) {
            // The box goes only to selected spectra with the first one's dimension, whose box
            // layout matches the fields.
            for (DhSpec *s : selectedOfDim(DhSpecGetDim(first)))
                DhSpecSetRegion(s, box);
            GraphSpecChanged("selected");
        }
        GraphRedrawNeeded();
        return 0;
    });
}

// Has one field per dimension, chosen as in `ExExpand`, and applies the values only to selected
// spectra of the first one's dimension.
int ExResolution(const std::string &) {
    DhSpec *first = firstSelected();
    int dim = first ? std::clamp(DhSpecGetDim(first), 1, APP_MAX_DIM) : 2;
    ArgDescr d[APP_MAX_DIM];
    for (int i = 0; i < dim; i++)
        d[i].type = ARG_INT;
    ArgInit(d, dim);
    for (int i = 0; i < dim; i++)
        setInt(d[i], "", DefaultResol);
    return ArgRun(d, dim, [&] {
        int resol[APP_MAX_DIM] = {};
        for (int i = 0; i < dim; i++)
            resol[i] = d[i].intValue;
        if (first) {
            for (DhSpec *s : selectedOfDim(DhSpecGetDim(first)))
                DhSpecSetResol(s, resol);
            GraphSpecChanged("selected");
        }
        GraphRedrawNeeded();
        return 0;
    });
}

// When an animation is already running, the new cycle mode and delay take effect on its next step
// and the order restarts from the first spectrum. Starting needs at least two selected spectra,
// regions included.
int ExStartAnim(const std::string &) {
    ArgDescr d[2];
    ArgInitTypes(d, {ARG_CHOICE, ARG_INT});
    ArgSetChoice(d[0], "Animation", CycleNames, S.AnimCycle);
    setInt(d[1], "delay (ms)", S.AnimDelay);
    return ArgRun(d, 2, [&] {
        S.AnimCycle = ArgChosen(d[0]);
        S.AnimDelay = std::max(0, d[1].intValue);
        S.AnimIndex = 0;
        if (S.AnimRunning)
            return 0;
        std::vector<DhSpec *> specs;
        PropRef sel = propRef("selected");
        for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
            if (DhSpecGetProp(sel, s))
                specs.push_back(s);
        if (specs.size() < 2) {
            CipSetError("at least 2 spectra must be selected");
            return 2;
        }
        S.AnimList = std::move(specs);
        S.AnimRunning = true;
        DhAddSpecInvalidCB(animSpecGone, nullptr);
        // Raising `AnimGen` makes any time-out left from an earlier run do nothing.
        PuAddTimeOut(S.AnimDelay, animStep, genData(++S.AnimGen));
        return 0;
    });
}

int ExStopAnim(const std::string &) {
    stopAnim();
    return 0;
}

// Argument layout: 0 is the cycle choice and 1 the delay; phase p uses 2 + 4p to 4 + 4p for its
// angles and 5 + 4p for its steps, so phase 2's steps are at index 9.
int ExStartRock(const std::string &) {
    const char *const labels[2][4] = {
        {"Phase 1, X rotation", "Phase 1, Y rotation", "Phase 1, Z rotation", "Phase 1, steps"},
        {"Phase 2, X rotation", "Phase 2, Y rotation", "Phase 2, Z rotation", "Phase 2, steps"}};
    ArgDescr d[10];
    ArgInitTypes(d, {ARG_CHOICE, ARG_INT, ARG_REAL, ARG_REAL, ARG_REAL, ARG_INT, ARG_REAL, ARG_REAL,
                     ARG_REAL, ARG_INT});
    ArgSetChoice(d[0], "Rock", CycleNames, S.RockCycle);
    setInt(d[1], "delay (ms)", S.RockDelay);
    for (int p = 0; p < 2; p++) {
        for (int i = 0; i < 3; i++) {
            setReal(d[2 + 4 * p + i], labels[p][i], S.Phase[p].angle[i]);
            d[2 + 4 * p + i].checkFunc = finiteCheck;
        }
        setInt(d[5 + 4 * p], labels[p][3], S.Phase[p].steps);
    }
    return ArgRun(d, 10, [&] {
        S.RockCycle = ArgChosen(d[0]);
        S.RockDelay = std::max(0, d[1].intValue);
        for (int p = 0; p < 2; p++) {
            for (int i = 0; i < 3; i++)
                S.Phase[p].angle[i] = d[2 + 4 * p + i].realValue;
            S.Phase[p].steps = std::max(0, d[5 + 4 * p].intValue);
        }
        S.RockStep = 0;
        // A running rock picks up the new phases at its next step, restarting from step 0.
        if (S.RockRunning)
            return 0;
        S.RockRunning = true;
        PuAddTimeOut(S.RockDelay, rockStep, genData(++S.RockGen));
        return 0;
    });
}

// Only clears the flag: the pending time-out returns at once when it fires, and the next start
// raises `RockGen` in any case.
int ExStopRock(const std::string &) {
    S.RockRunning = false;
    return 0;
}

// The invalidation callback is removed only while running, since it is added only when an
// animation starts.
void ExViewReset() {
    if (S.AnimRunning)
        DhRemoveSpecInvalidCB(animSpecGone, nullptr);
    intptr_t animGen = S.AnimGen, rockGen = S.RockGen;
    S = ExViewState{};
    // Time-outs still pending from before must stay stale.
    S.AnimGen = animGen + 1;
    S.RockGen = rockGen + 1;
}
