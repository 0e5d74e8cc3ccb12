/*
 * Commands that set the display attributes of the selected spectra, peaks or primitives, and one
 * that lists them. Each handler fills argument descriptors with defaults, taken from the run-wide
 * state S or from the value all selected records share, and passes them to runArgs. Only when
 * ArgGet accepts them does changeSelected visit each selected object: it edits a copy of the
 * object's shared record and hands back the interned record for the new contents. A real argument
 * may be an expression, which valueFor evaluates once per object. showChange or GraphRedrawNeeded
 * then asks for a redraw.
 */
#include "app/ExAttr.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "graph/GraphDraw.h"
#include "ui/Pu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace {

// These values are also cast to ExprKind by setRealExpr, so a real argument's expression kind
// follows the kind of object it is evaluated for.
enum ObjKind { OBJ_SPEC = 1, OBJ_PEAK = 2, OBJ_PRIM = 3 };

// A list position is the value stored in the record; SpecStyleSurface and PeakStyleCircle below
// are positions in these lists.
const std::vector<const char *> SpecStyleNames = {"invisible", "grid", "surface", "contour"};
const std::vector<const char *> PeakStyleNames = {"invisible", "circle", "cross"};
const std::vector<const char *> LineStyleNames = {"solid", "dashed"};
// Index = shade model + 1, so that "none" is -1.
const std::vector<const char *> ShadeNames = {"none", "flat", "gouraud", "phong", "dots", "lines"};
const std::vector<const char *> SizeModeNames = {"abs", "rel"};
const std::vector<const char *> AxisNames = {"off", "on"};

// With ShadeNames offset by one, ShadeGouraud = 1 is list entry 2, "gouraud", and ShadeNone = -1
// is entry 0, "none".
constexpr int SpecStyleSurface = 2;
constexpr int PeakStyleCircle = 1;
constexpr int ShadeNone = -1;
constexpr int ShadeGouraud = 1;
constexpr float MaxAngle = 6.0f;
constexpr float MinFontSize = 0.005f;
// Offered by TextureXxx when the selected names differ; a name left as this text keeps each
// object's own name.
const char AsIs[] = "as is";

// Values the dialogs offer next time, for the program run.
struct ExAttrState {
    int PeakStyle = 0;
    int SpecStyle = 1;
    std::string LabelFormat;
    double Radius = 0.2;
    double Angle = 0.0;
    double Length = 0.0;
    int LineStyle = 0;
    double LineWidth = 0.0;
    // This is a position in ShadeNames, not a shade model, so the default is 2 ("gouraud").
    int ShadeChoice = ShadeGouraud + 1;
    int TextSizeMode = 0;
    double TextSize = 0.05;
    int Axes = 1;
};

// Lives for the program run; only ExAttrReset restores the defaults.
ExAttrState S;

// Picks the kind from the command name's suffix: "ColorPeak" gives OBJ_PEAK. Any other name,
// including "ColorPrim", gives OBJ_PRIM. The size test keeps names shorter than the suffix from
// being read out of range.
int kindOf(const std::string &cmdName) {
    auto endsWith = [&](std::string_view suffix) {
        return cmdName.size() >= suffix.size() &&
               cmdName.compare(cmdName.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith("Spec"))
        return OBJ_SPEC;
    if (endsWith("Peak"))
        return OBJ_PEAK;
    return OBJ_PRIM;
}

// The inverse of kindOf, used for the command names in the macro part of a listing.
const char *kindSuffix(int kind) {
    return kind == OBJ_SPEC ? "Spec" : kind == OBJ_PEAK ? "Peak" : "Prim";
}

// One selected object; exactly one pointer is set.
struct Obj {
    DhSpec *spec = nullptr;
    DhPeak *peak = nullptr;
    PrimStruc *prim = nullptr;
};

// An object without a record reads as AttrInitS, so callers never get nullptr.
const AttrStruc *attrOf(const Obj &o) {
    const AttrStruc *a = o.spec   ? DhSpecGetAttr(o.spec)
                         : o.peak ? DhPeakGetAttr(o.peak)
                                  : PrimGetAttr(o.prim);
    return a ? a : &AttrInitS;
}

using ObjFunc = std::function<void(const Obj &)>;

// Bridges the std::function to the C-style callbacks through void *. The lambdas capture nothing,
// so they convert to plain function pointers. The function is only called through that pointer,
// never changed.
void forSelected(int kind, const ObjFunc &fn) {
    PropRef selected = PropGetRef("selected", 0);
    void *data = const_cast<ObjFunc *>(&fn);
    if (kind == OBJ_SPEC)
        DhApplySpec(
            selected,
            [](DhSpec *s, void *d) {
                (*static_cast<ObjFunc *>(d))(Obj{s, nullptr, nullptr});
            },
            data);
    else if (kind == OBJ_PEAK)
        DhApplyPeak(
            selected,
            [](DhPeak *p, void *d) {
                (*static_cast<ObjFunc *>(d))(Obj{nullptr, p, nullptr});
            },
            data);
    else
        PrimApply(
            0, selected,
            [](PrimStruc *p, void *d) {
                (*static_cast<ObjFunc *>(d))(Obj{nullptr, nullptr, p});
            },
            data);
}

// One entry per selected object, in visit order. Objects that share contents give the same
// pointer. The list is empty when nothing of the kind is selected.
std::vector<const AttrStruc *> selectedAttrs(int kind) {
    std::vector<const AttrStruc *> out;
    forSelected(kind, [&](const Obj &o) { out.push_back(attrOf(o)); });
    return out;
}

// Records are shared, so an object never edits its own: it gets the interned record of a changed
// copy. The setters give the object's old reference back themselves.
void changeSelected(int kind, const std::function<void(const Obj &, AttrStruc &)> &change) {
    forSelected(kind, [&](const Obj &o) {
        // The copy starts from the current contents, so fields that change leaves alone keep their
        // values.
        AttrStruc a;
        AttrCopy(&a, attrOf(o));
        change(o, a);
        // Returns the shared record for these contents; equal contents get the same pointer, which
        // ExAttr relies on.
        const AttrStruc *rec = AttrGet(a);
        if (o.spec)
            DhSpecSetAttr(o.spec, rec);
        else if (o.peak)
            DhPeakSetAttr(o.peak, rec);
        else
            PrimSetAttr(o.prim, rec);
    });
}

// Marks the selected spectra as changed, then asks for a redraw.
void showChange() {
    GraphSpecChanged("selected");
    GraphRedrawNeeded();
}

// The argument evaluated for the object. A result that is no finite number (0/0, 1/0,
// sqrt(-1)) comes back as NaN, which the rules below treat as below every bound, so that the
// display never sees an infinite size.
float valueFor(const Obj &o, ArgDescr &d) {
    // Without an expression every object gets the same constant.
    float v = static_cast<float>(d.realValue);
    if (d.expr) {
        ExprResult r;
        ExprType t = o.spec   ? ExprEval(static_cast<const DhSpec *>(o.spec), *d.expr, r)
                     : o.peak ? ExprEval(static_cast<const DhPeak *>(o.peak), *d.expr, r)
                              : ExprEval(static_cast<const PrimStruc *>(o.prim), *d.expr, r);
        // An integer result is converted, so an expression like 1 and one like 1.0 give the same
        // value.
        v = t == ExprType::Int ? static_cast<float>(r.intVal) : r.floatVal;
    }
    return std::isfinite(v) ? v : NAN;
}

// Every comparison with NaN is false, so NaN lands on low. For example clampTo(1.7, 0, 1) is 1,
// and clampTo(NaN, 0, 1) is 0. nonNegative(NaN) is 0 for the same reason.
float clampTo(float v, float low, float high) { return v >= high ? high : v > low ? v : low; }
float nonNegative(float v) { return v > 0.0f ? v : 0.0f; }

void setRealExpr(ArgDescr &d, const char *label, int kind, double value) {
    d.label = label;
    d.exprKind = static_cast<ExprKind>(kind);
    d.realValue = value;
}

// Texts are cut to fit their field with the rest of it cleared.
void setText(char *field, size_t size, const std::string &text) {
    // Clearing first leaves the field terminated and makes its trailing bytes equal. A whole-field
    // copy or comparison then sees no stale text. With size 8, "abcdefghij" is stored as
    // "abcdefg".
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string textOf(const char *field, size_t size) {
    // strnlen stops at the field end even when no terminator is present.
    return std::string(field, strnlen(field, size));
}

// Runs a handler's common frame: arguments, the change when they were accepted, cleanup.
template <size_t N> int runArgs(ArgDescr (&args)[N], const std::function<void()> &apply) {
    // apply runs only on 0; any other result of ArgGet is returned unchanged.
    int res = ArgGet(args, static_cast<int>(N));
    if (res == 0)
        apply();
    // Runs whether or not apply did, so descriptors are released on cancel and error too.
    ArgCleanup(args, static_cast<int>(N));
    return res;
}

// Three parallel tables of MaterialCount entries each, in the order of the MaterialXxx macro line
// that listing writes.
constexpr float AttrStruc::*MaterialFields[] = {
    &AttrStruc::ambCoeff,   &AttrStruc::diffCoeff, &AttrStruc::specCoeff, &AttrStruc::shininess,
    &AttrStruc::reflection, &AttrStruc::alpha,     &AttrStruc::refraction};
const char *const MaterialLabels[] = {"Ambient Coeff", "Diffuse Coeff", "Specular Coeff",
                                      "Shininess",     "Reflection",    "Opacity",
                                      "Refraction"};
// Shininess and refraction of 0 make no sense, the other fields may be 0.
constexpr bool MaterialPositive[] = {false, false, false, true, false, false, true};
constexpr int MaterialCount = 7;

// The field's value when all records agree, else -1 ("leave as it is").
double commonValue(const std::vector<const AttrStruc *> &attrs, float AttrStruc::*field) {
    if (attrs.empty())
        return -1.0;
    for (const AttrStruc *a : attrs)
        if (a->*field != attrs[0]->*field)
            return -1.0;
    return attrs[0]->*field;
}

template <typename... T> void addf(std::string &out, const char *format, T... args) {
    // The first call only measures. The buffer holds n characters plus the terminator, which
    // resize then drops. A format error (negative n) or empty output adds nothing.
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return;
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), format, args...);
    buf.resize(static_cast<size_t>(n));
    out += buf;
}

// An unknown value (from a damaged file) lists as the first name.
const char *nameOf(const std::vector<const char *> &names, int index) {
    return index >= 0 && index < static_cast<int>(names.size()) ? names[index] : names[0];
}

// A quote inside a quoted macro argument needs the backslash the argument scanner expects.
std::string quoted(const std::string &text) {
    std::string out;
    // For example, it's becomes it\'s.
    for (char c : text) {
        if (c == '\'')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A readable table, then the macro lines that would set the same values with the kind's own
// commands. Only fields that apply to the kind are shown.
std::string listing(int kind, const AttrStruc &a, int index) {
    const char *k = kindSuffix(kind);
    std::string texName = textOf(a.texName, sizeof a.texName);
    std::string label = textOf(a.labelFormat, sizeof a.labelFormat);
    const char *lineStyle = nameOf(LineStyleNames, a.lineStyle);
    // Plus one because ShadeNames starts with "none" for model -1.
    const char *shade = nameOf(ShadeNames, a.shadeModel + 1);
    std::string t;
    addf(t, "Values of attr %d:\n\n", index);
    addf(t, "Color:           %5.3f %5.3f %5.3f\n", a.red, a.green, a.blue);
    addf(t, "Ambient Coeff.:  %5.3f\n", a.ambCoeff);
    addf(t, "Diffuse Coeff.:  %5.3f\n", a.diffCoeff);
    addf(t, "Specular Coeff.: %5.3f\n", a.specCoeff);
    addf(t, "Shininess:       %.1f\n", a.shininess);
    addf(t, "Reflection:      %5.3f\n", a.reflection);
    addf(t, "Opacity:         %5.3f\n", a.alpha);
    addf(t, "Refraction:      %5.3f\n", a.refraction);
    addf(t, "Texture Name:    %s\n", texName.c_str());
    addf(t, "Texture Scale:   %.2f\n", a.texScale);
    addf(t, "Bumpiness:       %5.3f\n", a.bumpiness);
    addf(t, "Bump Scale:      %.2f\n", a.bumpScale);
    if (kind == OBJ_SPEC) {
        addf(t, "Style:           %s\n", nameOf(SpecStyleNames, a.specStyle));
    } else if (kind == OBJ_PEAK) {
        addf(t, "Style:           %s\n", nameOf(PeakStyleNames, a.peakStyle));
        addf(t, "Label:           %s\n", label.c_str());
    }
    addf(t, "Radius:          %.3f\n", a.radius);
    addf(t, "Line Style:      %s\n", lineStyle);
    addf(t, "Line Width:      %.1f\n", a.lineWidth);
    addf(t, "Shading:         %s\n", shade);
    if (kind == OBJ_PRIM)
        addf(t, "Font Size:       %5.3f\n", a.fontSize);

    t += "\nMacro:\n\n";
    addf(t, "Color%s %5.3f %5.3f %5.3f\n", k, a.red, a.green, a.blue);
    addf(t, "Material%s %5.3f %5.3f %5.3f %.1f %5.3f %5.3f %5.3f\n", k, a.ambCoeff, a.diffCoeff,
         a.specCoeff, a.shininess, a.reflection, a.alpha, a.refraction);
    addf(t, "Texture%s '%s' %.2f %5.3f %.2f\n", k, quoted(texName).c_str(), a.texScale, a.bumpiness,
         a.bumpScale);
    if (kind == OBJ_SPEC) {
        addf(t, "StyleSpec %s\n", nameOf(SpecStyleNames, a.specStyle));
    } else if (kind == OBJ_PEAK) {
        addf(t, "StylePeak %s\n", nameOf(PeakStyleNames, a.peakStyle));
        addf(t, "LabelPeak '%s'\n", quoted(label).c_str());
    }
    // Only peaks have a radius command; a line naming RadiusSpec or RadiusPrim would stop the
    // macro before the lines after it.
    if (kind == OBJ_PEAK)
        addf(t, "Radius%s %.3f\n", k, a.radius);
    addf(t, "Line%s %s %.1f\n", k, lineStyle, a.lineWidth);
    addf(t, "Shade%s %s\n", k, shade);
    // SizeText takes its mode first.
    if (kind == OBJ_PRIM)
        addf(t, "SizeText abs %5.3f\n", a.fontSize);
    return t;
}

// RadiusPeak, AnglePeak and LengthPeak: one peak field from one expression; the last value set
// is offered next time.
int peakValue(const char *label, double &remembered, float AttrStruc::*field,
              float (*limit)(float)) {
    ArgDescr args[1];
    ArgInitTypes(args, {ARG_REAL});
    setRealExpr(args[0], label, OBJ_PEAK, remembered);
    return runArgs(args, [&] {
        changeSelected(OBJ_PEAK, [&](const Obj &o, AttrStruc &a) {
            // limit comes after valueFor, so a NaN value becomes 0 under both nonNegative and the
            // angle clamp.
            float v = limit(valueFor(o, args[0]));
            a.*field = v;
            // With several peaks, the value of the last one visited is remembered.
            remembered = v;
        });
        showChange();
    });
}

} // namespace

// Puts every dialog default back to its initial value.
void ExAttrReset() { S = ExAttrState{}; }

int ExStyleSpec(const std::string &) {
    ArgDescr args[1];
    ArgInitTypes(args, {ARG_CHOICE});
    ArgSetChoice(args[0], "Spec Style", SpecStyleNames, S.SpecStyle);
    return runArgs(args, [&] {
        int style = ArgChosen(args[0]);
        S.SpecStyle = style;
        PropRef visible = PropGetRef("visible", 0);
        changeSelected(OBJ_SPEC, [&](const Obj &o, AttrStruc &a) {
            a.specStyle = style;
            a.shadeModel =
                static_cast<int16_t>(style == SpecStyleSurface ? ShadeGouraud : ShadeNone);
            // Style 0 ("invisible") clears the visible property; any other style sets it. A
            // surface gets Gouraud shading and every other style none.
            DhSpecSetProp(visible, o.spec, style != 0);
        });
        showChange();
    });
}

int ExAxisSpec(const std::string &) {
    ArgDescr args[1];
    ArgInitTypes(args, {ARG_CHOICE});
    ArgSetChoice(args[0], "Axes", AxisNames, S.Axes);
    return runArgs(args, [&] {
        S.Axes = ArgChosen(args[0]);
        // The chosen flag goes to the callback through void *, as a pointer to S.Axes.
        DhApplySpec(
            PropGetRef("selected", 0),
            [](DhSpec *spec, void *on) { DhSpecSetAxes(spec, *static_cast<int *>(on) != 0); },
            &S.Axes);
        // Noise spectra and regions follow their spectrum's frame, selected or not.
        GraphSpecChanged("all");
        GraphRedrawNeeded();
    });
}

int ExStylePeak(const std::string &) {
    ArgDescr args[1];
    ArgInitTypes(args, {ARG_CHOICE});
    ArgSetChoice(args[0], "Peak Style", PeakStyleNames, S.PeakStyle);
    return runArgs(args, [&] {
        int style = ArgChosen(args[0]);
        S.PeakStyle = style;
        PropRef visible = PropGetRef("visible", 0);
        changeSelected(OBJ_PEAK, [&](const Obj &o, AttrStruc &a) {
            a.peakStyle = style;
            a.shadeModel =
                static_cast<int16_t>(style == PeakStyleCircle ? ShadeGouraud : ShadeNone);
            // Circles get Gouraud shading, other peak styles none, and style 0 hides the peak.
            DhPeakSetProp(visible, o.peak, style != 0);
        });
        showChange();
    });
}

int ExLabelPeak(const std::string &) {
    ArgDescr args[1];
    ArgInitTypes(args, {ARG_STR});
    args[0].label = "Label Format";
    args[0].text = S.LabelFormat;
    return runArgs(args, [&] {
        // Cutting through a scratch record makes the remembered format equal to what is stored,
        // even for text longer than the field.
        AttrStruc cut;
        setText(cut.labelFormat, sizeof cut.labelFormat, args[0].text);
        S.LabelFormat = textOf(cut.labelFormat, sizeof cut.labelFormat);
        changeSelected(OBJ_PEAK, [&](const Obj &, AttrStruc &a) {
            std::memcpy(a.labelFormat, cut.labelFormat, sizeof a.labelFormat);
        });
        showChange();
    });
}

int ExColor(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    ArgDescr args[3];
    ArgInitTypes(args, {ARG_REAL, ARG_REAL, ARG_REAL});
    // Colours have no remembered default; each dialog offers 0 0 0.
    setRealExpr(args[0], "Red", kind, 0.0);
    setRealExpr(args[1], "Green", kind, 0.0);
    setRealExpr(args[2], "Blue", kind, 0.0);
    return runArgs(args, [&] {
        changeSelected(kind, [&](const Obj &o, AttrStruc &a) {
            a.red = clampTo(valueFor(o, args[0]), 0.0f, 1.0f);
            a.green = clampTo(valueFor(o, args[1]), 0.0f, 1.0f);
            a.blue = clampTo(valueFor(o, args[2]), 0.0f, 1.0f);
        });
        showChange();
    });
}

int ExMaterial(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    std::vector<const AttrStruc *> attrs = selectedAttrs(kind);
    ArgDescr args[MaterialCount];
    ArgInitTypes(args, {ARG_REAL, ARG_REAL, ARG_REAL, ARG_REAL, ARG_REAL, ARG_REAL, ARG_REAL});
    for (int i = 0; i < MaterialCount; i++)
        setRealExpr(args[i], MaterialLabels[i], kind, commonValue(attrs, MaterialFields[i]));
    return runArgs(args, [&] {
        changeSelected(kind, [&](const Obj &o, AttrStruc &a) {
            for (int i = 0; i < MaterialCount; i++) {
                float v = valueFor(o, args[i]);
                // Shininess and refraction must be above 0, the rest at least 0. For example,
                // shininess 0 is ignored but opacity 0 is set. NaN passes neither test.
                if (MaterialPositive[i] ? v > 0.0f : v >= 0.0f)
                    a.*MaterialFields[i] = v;
            }
        });
        showChange();
    });
}

int ExTexture(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    std::vector<const AttrStruc *> attrs = selectedAttrs(kind);
    // The first record's name stays only if every selected record has the same one.
    std::string name = attrs.empty() ? AsIs : textOf(attrs[0]->texName, AttrTexNameSize);
    for (const AttrStruc *a : attrs)
        if (textOf(a->texName, AttrTexNameSize) != name)
            name = AsIs;
    ArgDescr args[4];
    ArgInitTypes(args, {ARG_STR, ARG_REAL, ARG_REAL, ARG_REAL});
    args[0].label = "Name";
    args[0].text = name;
    setRealExpr(args[1], "Scale", kind, commonValue(attrs, &AttrStruc::texScale));
    setRealExpr(args[2], "Bumpiness", kind, commonValue(attrs, &AttrStruc::bumpiness));
    setRealExpr(args[3], "Bump Scale", kind, commonValue(attrs, &AttrStruc::bumpScale));
    return runArgs(args, [&] {
        AttrStruc cut;
        setText(cut.texName, sizeof cut.texName, args[0].text);
        // Keeping the offered "as is" changes no name, but the numbers below still apply.
        bool setName = textOf(cut.texName, sizeof cut.texName) != AsIs;
        changeSelected(kind, [&](const Obj &o, AttrStruc &a) {
            if (setName)
                std::memcpy(a.texName, cut.texName, sizeof a.texName);
            float scale = valueFor(o, args[1]);
            float bumpiness = valueFor(o, args[2]);
            float bumpScale = valueFor(o, args[3]);
            // The -1 offered for values that differ fails all three checks, so those fields are
            // kept.
            if (scale > 0.0f)
                a.texScale = scale;
            if (bumpiness >= 0.0f)
                a.bumpiness = bumpiness;
            if (bumpScale > 0.0f)
                a.bumpScale = bumpScale;
        });
        showChange();
    });
}

int ExRadius(const std::string &) {
    // Negative radii become 0.
    return peakValue("Radius", S.Radius, &AttrStruc::radius, nonNegative);
}

int ExAngle(const std::string &) {
    // Angles outside 0 to MaxAngle are clamped.
    return peakValue("Angle", S.Angle, &AttrStruc::angle,
                     [](float v) { return clampTo(v, 0.0f, MaxAngle); });
}

int ExLength(const std::string &) {
    return peakValue("Length", S.Length, &AttrStruc::length, nonNegative);
}

int ExLine(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    ArgDescr args[2];
    ArgInitTypes(args, {ARG_CHOICE, ARG_REAL});
    ArgSetChoice(args[0], "Line Style", LineStyleNames, S.LineStyle);
    setRealExpr(args[1], "Line Width", kind, S.LineWidth);
    return runArgs(args, [&] {
        int style = ArgChosen(args[0]);
        S.LineStyle = style;
        changeSelected(kind, [&](const Obj &o, AttrStruc &a) {
            // The width is evaluated per object; the style is one choice for all.
            float width = nonNegative(valueFor(o, args[1]));
            a.lineStyle = style;
            a.lineWidth = width;
            S.LineWidth = width;
        });
        showChange();
    });
}

int ExShade(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    ArgDescr args[1];
    ArgInitTypes(args, {ARG_CHOICE});
    ArgSetChoice(args[0], "Shading", ShadeNames, S.ShadeChoice);
    return runArgs(args, [&] {
        int choice = ArgChosen(args[0]);
        S.ShadeChoice = choice;
        changeSelected(kind, [&](const Obj &, AttrStruc &a) {
            // Turns the list position back into a shade model: "none" at 0 gives -1, "flat" gives
            // 0.
            a.shadeModel = static_cast<int16_t>(choice - 1);
        });
        showChange();
    });
}

int ExFontSize(const std::string &) {
    ArgDescr args[2];
    ArgInitTypes(args, {ARG_CHOICE, ARG_REAL});
    ArgSetChoice(args[0], "Mode", SizeModeNames, S.TextSizeMode);
    args[1].label = "Size";
    args[1].realValue = S.TextSize;
    return runArgs(args, [&] {
        int mode = ArgChosen(args[0]);
        // Size is a plain number, never evaluated per object.
        float size = static_cast<float>(args[1].realValue);
        S.TextSizeMode = mode;
        S.TextSize = size;
        changeSelected(OBJ_PRIM, [&](const Obj &, AttrStruc &a) {
            // Mode "abs" sets the size and "rel" adds to it. For example, 0.05 rel -0.1 gives
            // -0.05, which becomes MinFontSize, 0.005.
            float v = mode == 0 ? size : a.fontSize + size;
            // Also catches sizes that are no finite number.
            a.fontSize = std::isfinite(v) && v >= MinFontSize ? v : MinFontSize;
        });
        // Only a redraw; no spectrum is marked changed.
        GraphRedrawNeeded();
    });
}

// Lists the attributes only when every selected object of the kind uses one record. The listing
// goes to a new text window titled with the command name.
int ExAttr(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    std::vector<const AttrStruc *> attrs = selectedAttrs(kind);
    if (attrs.empty()) {
        CipSetError("no item selected");
        return 2;
    }
    // Equal contents are one interned record, so identity is equality.
    for (const AttrStruc *a : attrs) {
        if (a != attrs[0]) {
            CipSetError("not all selected items have same attributes");
            return 2;
        }
    }
    PuGizmo win = PuCreateTextWindow(cmdName.c_str());
    PuWriteStr(win, listing(kind, *attrs[0], AttrGetIndex(attrs[0])).c_str());
    return 0;
}
