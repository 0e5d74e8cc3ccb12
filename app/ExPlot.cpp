/*
 * Renders the current scene to files and edits the parameters that govern this. ExPlot draws
 * through a graphics-library plot device, with the picture placed on the paper. ExPlotDump renders
 * a pixel image through IO. ExPlotPar and ExPlotUnit edit the stored parameters that the other two
 * read. Sizes are stored in inches and converted to the chosen unit only for the dialog. ExPlot
 * changes the precision, stereo and rendering features for the drawing and restores each
 * afterwards, so the screen draws as before; ExPlotDump changes and restores only the precision.
 */
#include "app/ExPlot.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "sg/Sg.h"
#include "ui/IO.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct PlotFormat {
    const char *cmd;
    const char *device; // graphics device or image format
    const char *pattern;
};

// The command name selects the row. The device names the graphics device or image format, and the
// pattern filters the file dialog.
constexpr PlotFormat PlotTab[] = {
    {"PlotPs", "PS", "*.ps"},      {"PlotCps", "CPS", "*.ps"},    {"PlotPov", "POV", "*.pov"},
    {"PlotVrml", "VRML", "*.wrl"}, {"PlotFm3", "FM3", "*.fm"},    {"PlotFm4", "FM4", "*.fm"},
    {"PlotTiff", "TIFF", "*.tif"}, {"PlotJpeg", "JPEG", "*.jpg"}, {"PlotPng", "PNG", "*.png"},
};

struct Unit {
    const char *name;
    double perInch;
};

// perInch turns stored inches into the unit: 7 inches show as 17.78 cm. inchUnit relies on "inch"
// being at index 2.
constexpr Unit UnitTab[] = {{"cm", 2.54}, {"mm", 25.4}, {"inch", 1.0}};
constexpr int UnitCount = sizeof(UnitTab) / sizeof(UnitTab[0]);

// The default picture width: 7 inches for letter paper, 18 cm otherwise.
constexpr double MetricWidth = 7.086614;

// Features the plot settings change, restored from "Rendering" afterwards.
constexpr int FastSpheres = 2, Backface = 3, Shading = 4, TwoSided = 5, DepthSort = 6, Hidden = 7;
// These are the features setPlotFeatures may change and restoreFeatures puts back; TwoSided is
// only read.
constexpr int PlotFeatures[] = {FastSpheres, Backface, DepthSort, Hidden, Shading};

const PlotFormat *findFormat(const std::string &cmdName) {
    for (const PlotFormat &f : PlotTab)
        if (cmdName == f.cmd)
            return &f;
    return nullptr;
}

// Gives the stored parameter when it is defined, else the default.
int intPar(const char *name, int def) { return ParDefined(name) ? ParGetIntVal(name) : def; }

double doublePar(const char *name, double def) {
    return ParDefined(name) ? ParGetDoubleVal(name) : def;
}

// An unknown stored unit counts as the default "cm".
int unitIndex() {
    std::string name = ParDefined("PlotUnit") ? ParGetStrVal("PlotUnit") : "cm";
    for (int i = 0; i < UnitCount; i++)
        if (name == UnitTab[i].name)
            return i;
    return 0;
}

bool inchUnit() { return unitIndex() == 2; }

// Every default here is in inches, whatever the unit. A plot height of 0 leaves that side open for
// pictureSize.
double paperWidth() { return doublePar("PaperWidth", inchUnit() ? 8.5 : 8.267716); }
double paperHeight() { return doublePar("PaperHeight", inchUnit() ? 11.0 : 11.692913); }
double plotWidth() { return doublePar("PlotWidth", inchUnit() ? 7.0 : MetricWidth); }
double plotHeight() { return doublePar("PlotHeight", 0.0); }

// The screen viewport's size; a degenerate one counts as the library's default 4 by 3.
void screenSize(double *vw, double *vh) {
    float x, y, w, h;
    SgGetViewport(&x, &y, &w, &h);
    // The negated comparisons also catch NaN.
    if (!(w > 0.0f) || !(h > 0.0f)) {
        w = 4.0f;
        h = 3.0f;
    }
    *vw = w;
    *vh = h;
}

// The picture takes the screen's aspect where a side is left open, and is never taller.
void pictureSize(double *w, double *h) {
    // On a 4 by 3 screen, a width of 7 and no height gives a height of 5.25. A width of 7 with a
    // height of 7 is cut to 5.25, because 4·7 > 7·3. Negative sizes count as open.
    double vw, vh;
    screenSize(&vw, &vh);
    double pw = std::fmax(plotWidth(), 0.0), ph = std::fmax(plotHeight(), 0.0);
    if (pw != 0.0 && ph != 0.0) {
        if (vw * ph > pw * vh)
            ph = pw * vh / vw;
    } else if (pw != 0.0) {
        ph = pw * vh / vw;
    } else if (ph != 0.0) {
        pw = vw * ph / vh;
    } else {
        pw = MetricWidth;
        ph = vh * MetricWidth / vw;
    }
    *w = pw;
    *h = ph;
}

struct SavedPrec {
    bool applied = false;
    bool drawPrecDefined = false;
    int drawPrec = 0;
    int precision = 0;
};

// Only when PlotPrec is defined, this saves DrawPrec, whether it existed, and the library's
// precision, then sets both to PlotPrec. restorePlotPrec undoes this, undefining DrawPrec again if
// it did not exist before.
SavedPrec applyPlotPrec() {
    SavedPrec s;
    if (!ParDefined("PlotPrec"))
        return s;
    s.applied = true;
    s.drawPrecDefined = ParDefined("DrawPrec") != 0;
    if (s.drawPrecDefined)
        s.drawPrec = ParGetIntVal("DrawPrec");
    s.precision = SgGetPrecision();
    int prec = ParGetIntVal("PlotPrec");
    ParSetIntVal("DrawPrec", prec);
    SgSetPrecision(prec);
    return s;
}

void restorePlotPrec(const SavedPrec &s) {
    if (!s.applied)
        return;
    if (s.drawPrecDefined) {
        ParSetIntVal("DrawPrec", s.drawPrec);
        SgSetPrecision(s.drawPrec);
    } else {
        ParUndefine("DrawPrec");
        SgSetPrecision(s.precision);
    }
}

bool renderingDefined() {
    // Rendering counts only with one entry per feature, so reading it by feature index stays
    // inside it.
    return ParDefined("Rendering") && ParGetArrSize("Rendering") == SG_FEATURE_COUNT;
}

void setPlotFeatures() {
    // With shading, which is on by default, two-sided lighting turns backface culling off.
    // Hidden-surface removal applies only when PlotHidden is exactly 1. Without shading,
    // FastSpheres is left as it is.
    if (intPar("PlotShade", 1) != 0) {
        bool twoSided = renderingDefined() ? ParGetIntArrVal("Rendering", TwoSided) != 0
                                           : SgGetFeature(TwoSided) != 0;
        SgSetFeature(FastSpheres, 0);
        SgSetFeature(Backface, twoSided ? 0 : 1);
        SgSetFeature(DepthSort, 1);
        SgSetFeature(Hidden, ParDefined("PlotHidden") && ParGetIntVal("PlotHidden") == 1);
        SgSetFeature(Shading, 1);
    } else {
        SgSetFeature(Backface, 1);
        SgSetFeature(DepthSort, 0);
        SgSetFeature(Hidden, 0);
        SgSetFeature(Shading, 0);
    }
}

// Features come back from the "Rendering" parameter; without it, as they were.
void restoreFeatures(const int saved[SG_FEATURE_COUNT]) {
    bool rendering = renderingDefined();
    for (int f : PlotFeatures)
        SgSetFeature(f, rendering ? ParGetIntArrVal("Rendering", f) : saved[f]);
}

int getPlotFile(const PlotFormat &format, std::string &fileName) {
    return ArgGetFilename(fileName, CurrDirGet(), format.pattern);
}

} // namespace

int ExPlot(const std::string &cmdName) {
    const PlotFormat *format = findFormat(cmdName);
    // A device that this build of the graphics library lacks.
    if (!format || !SgHasDevice(format->device)) {
        CipSetError("not implemented yet");
        return 2;
    }
    std::string fileName;
    int res = getPlotFile(*format, fileName);
    if (res != 0)
        return res;

    double w, h;
    pictureSize(&w, &h);
    double pw = paperWidth(), ph = paperHeight();
    int orient = intPar("PlotOrient", 0);
    float gamma = static_cast<float>(doublePar("PlotGamma", 1.0));
    // errno is cleared first, so a nonzero value afterwards comes from this attempt to start the
    // plot.
    errno = 0;
    // The picture is centred on the paper: 8.5 inch paper and a 7 inch picture leave an offset of
    // 0.75 on each side.
    if (SgStartPlot(format->device, fileName.c_str(), orient, gamma,
                    static_cast<float>((pw - w) / 2.0), static_cast<float>((ph - h) / 2.0),
                    static_cast<float>(w), static_cast<float>(h)) != 0) {
        std::string reason = fileName.empty() ? std::string("no file name")
                             : errno != 0     ? fileName + ": " + std::strerror(errno)
                                              : fileName;
        CipSetError("could not open file: " + reason);
        return 2;
    }

    SavedPrec prec = applyPlotPrec();
    bool stereoModeDefined = ParDefined("StereoMode") != 0;
    int stereoMode = stereoModeDefined ? ParGetIntVal("StereoMode") : 0;
    int stereo = SgGetStereo();
    // Stereo mode 5 holds only for the plot; the previous StereoMode and the library's stereo flag
    // were saved just before and are put back after SgEndPlot.
    if (intPar("PlotStereo", 0) != 0) {
        ParSetIntVal("StereoMode", 5);
        SgSetStereo(1);
    }
    // Every feature is saved, as restoreFeatures falls back on these values when Rendering is not
    // usable.
    int features[SG_FEATURE_COUNT];
    for (int i = 0; i < SG_FEATURE_COUNT; i++)
        features[i] = SgGetFeature(i);
    setPlotFeatures();

    GraphDraw();
    SgEndPlot();

    restorePlotPrec(prec);
    if (stereoModeDefined)
        ParSetIntVal("StereoMode", stereoMode);
    else
        ParUndefine("StereoMode");
    SgSetStereo(stereo);
    restoreFeatures(features);
    PuSetTextField(PU_FIELD_STATUS, ("wrote " + fileName).c_str());
    return 0;
}

int ExPlotDump(const std::string &cmdName) {
    const PlotFormat *format = findFormat(cmdName);
    if (!format) {
        CipSetError("not implemented yet");
        return 2;
    }
    std::string fileName;
    int res = getPlotFile(*format, fileName);
    if (res != 0)
        return res;

    double vw, vh;
    screenSize(&vw, &vh);
    int width = intPar("PlotResol", 1000);
    // Rounded: 1000 pixels on a 4 : 3 screen are 750 high, not 749.
    int height = static_cast<int>(std::lround(width * vh / vw));
    // A failed start returns before the precision is touched, so there is nothing to restore.
    if (IOStartDump(format->device, fileName.c_str(), intPar("PlotOrient", 0), width, height,
                    intPar("PlotQuality", 75),
                    static_cast<float>(doublePar("PlotGamma", 1.0))) != 0)
        return 2;

    // Only the precision changes for the dump, and it is restored whether or not IOEndDump
    // succeeds.
    SavedPrec prec = applyPlotPrec();
    GraphDraw();
    res = IOEndDump() != 0 ? 2 : 0;
    restorePlotPrec(prec);
    if (res == 0)
        PuSetTextField(PU_FIELD_STATUS, ("wrote " + fileName).c_str());
    return res;
}

int ExPlotPar(const std::string &) {
    // Sizes are shown in the current unit and divided back into inches on saving: 18 cm becomes
    // 7.087 inches.
    const Unit &unit = UnitTab[unitIndex()];
    auto label = [&unit](const char *format) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, unit.name);
        return std::string(buf);
    };
    // The names index args; every entry gets its type before ArgInit.
    enum { PAPER_W, PAPER_H, PLOT_W, PLOT_H, RESOL, OPTIONS, PREC, GAMMA, QUALITY, COUNT };
    ArgDescr args[COUNT];
    for (int i : {PAPER_W, PAPER_H, PLOT_W, PLOT_H, GAMMA})
        args[i].type = ARG_REAL;
    for (int i : {RESOL, PREC, QUALITY})
        args[i].type = ARG_INT;
    args[OPTIONS].type = ARG_FLAGS;
    ArgInit(args, COUNT);

    args[PAPER_W].label = label("Paper Width (%s)");
    args[PAPER_W].realValue = paperWidth() * unit.perInch;
    args[PAPER_H].label = label("Paper Height (%s)");
    args[PAPER_H].realValue = paperHeight() * unit.perInch;
    args[PLOT_W].label = label("Plot Width (%s)");
    args[PLOT_W].realValue = plotWidth() * unit.perInch;
    args[PLOT_H].label = label("Plot Height (%s)");
    args[PLOT_H].realValue = plotHeight() * unit.perInch;
    args[RESOL].label = "Resolution";
    args[RESOL].intValue = intPar("PlotResol", 1000);
    args[OPTIONS].label = "Options";
    args[OPTIONS].items = {{"Stereo", intPar("PlotStereo", 0) != 0},
                           {"Shading", intPar("PlotShade", 1) != 0},
                           {"Hidden Surface Elimination", intPar("PlotHidden", 1) != 0},
                           {"Rotate 90", intPar("PlotOrient", 0) == 1}};
    args[PREC].label = "Precision";
    // Shows PlotPrec if defined, else DrawPrec, else 3.
    args[PREC].intValue = ParDefined("PlotPrec") ? ParGetIntVal("PlotPrec") : intPar("DrawPrec", 3);
    args[GAMMA].label = "Gamma";
    args[GAMMA].realValue = doublePar("PlotGamma", 1.0);
    args[QUALITY].label = "JPEG Quality";
    args[QUALITY].intValue = intPar("PlotQuality", 75);

    int res = ArgGet(args, COUNT);
    if (res == 0) {
        ParSetDoubleVal("PaperWidth", args[PAPER_W].realValue / unit.perInch);
        ParSetDoubleVal("PaperHeight", args[PAPER_H].realValue / unit.perInch);
        // A negative plot size is stored as 0, which leaves that side to follow the screen's
        // aspect.
        ParSetDoubleVal("PlotWidth", std::fmax(args[PLOT_W].realValue, 0.0) / unit.perInch);
        ParSetDoubleVal("PlotHeight", std::fmax(args[PLOT_H].realValue, 0.0) / unit.perInch);
        ParSetIntVal("PlotResol", args[RESOL].intValue);
        ParSetIntVal("PlotPrec", args[PREC].intValue);
        ParSetDoubleVal("PlotGamma", args[GAMMA].realValue);
        ParSetIntVal("PlotQuality", args[QUALITY].intValue);
        // The items are read by position, in the order they were listed for the dialog.
        const std::vector<ArgItem> &opt = args[OPTIONS].items;
        ParSetIntVal("PlotStereo", opt[0].state);
        ParSetIntVal("PlotShade", opt[1].state);
        ParSetIntVal("PlotHidden", opt[2].state);
        ParSetIntVal("PlotOrient", opt[3].state ? 1 : 0);
    }
    ArgCleanup(args, COUNT);
    return res;
}

int ExPlotUnit(const std::string &) {
    int curr = unitIndex();
    ArgDescr arg;
    arg.type = ARG_CHOICE;
    ArgInit(&arg, 1);
    arg.label = "Unit";
    for (int i = 0; i < UnitCount; i++)
        arg.items.push_back({UnitTab[i].name, i == curr ? 1 : 0});
    arg.intValue = curr;
    int res = ArgGet(&arg, 1);
    // The unit is changed only for a different choice within the table, so choosing the current
    // unit again keeps the paper size.
    if (res == 0 && arg.intValue != curr && arg.intValue >= 0 && arg.intValue < UnitCount) {
        ParSetStrVal("PlotUnit", UnitTab[arg.intValue].name);
        // The paper falls back to the new unit's standard size.
        ParUndefine("PaperWidth");
        ParUndefine("PaperHeight");
    }
    ArgCleanup(&arg, 1);
    return res;
}
