#include "app/ExSpec.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Sel.h"
#include "engine/Peak.h"
#include "files/Dirs.h"
#include "files/GFile.h"
#include "graph/GraphDraw.h"
#include "lib/Mat.h"
#include "spectrum/Halvik.h"
#include "spectrum/Ndio.h"
#include "spectrum/Pipe.h"
#include "spectrum/Ucsf.h"
#include "spectrum/Vesk.h"
#include "ui/Pu.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace {

PropRef selectedRef() { return PropGetRef("selected", 0); }

// Some selected record of the kinds the peak list covers (spectra and noise spectra).
bool anyListed() {
    for (DhSpec *s = DhSpecFirst(); s; s = DhSpecNext(s))
        if (DhSpecGetProp(selectedRef(), s) && DhSpecGetType(s) != DH_REGION)
            return true;
    return false;
}

std::string strf(const char *fmt, auto... args) {
    char buf[128];
    int len = std::snprintf(buf, sizeof(buf), fmt, args...);
    if (len < 0)
        return {};
    if (static_cast<size_t>(len) < sizeof(buf))
        return std::string(buf, static_cast<size_t>(len));
    std::string text(static_cast<size_t>(len) + 1, '\0');
    std::snprintf(text.data(), text.size(), fmt, args...);
    text.resize(static_cast<size_t>(len));
    return text;
}

// One lineshape shared by written peaks: the counter values of those peaks in writing order.
struct Shared {
    const AppShape *shape = nullptr;
    std::vector<int> counters;
};

struct PeakWriter {
    GFile *file = nullptr;
    int counter = 1;
    bool ok = true;
    // Per spectrum block.
    const AppSpec *app = nullptr;
    int dim = 0;
    std::vector<Shared> shared;
    std::unordered_map<const AppShape *, size_t> index;

    // A failed write spoils the file, but the rest is still written so that the user sees how far
    // it got; the result tells.
    bool line(const std::string &text) {
        bool good = GFileWriteStr(file, text) == 0;
        good = GFileWriteNL(file) == 0 && good;
        ok = ok && good;
        return good;
    }

    void note(const AppShape *shape, int number) {
        auto [it, fresh] = index.try_emplace(shape, shared.size());
        if (fresh)
            shared.push_back({shape, {}});
        shared[it->second].counters.push_back(number);
    }
};

std::string peakLine(int number, const AppSpec *app, int n, AppPeak *peak) {
    std::string text = strf("%6d", number);
    float ppm[APP_MAX_DIM] = {};
    AppConvertSpectrumUnit(app, peak->position, "point", ppm, "ppm");
    for (int d = n - 1; d >= 0; d--)
        text += strf(" %7.3f", static_cast<double>(ppm[d]));
    float integral = 0.0f, error = 0.0f;
    AppPeakGetIntegral(peak, &integral, &error);
    // A zero integral has no relative error to speak of.
    // (+ 0.0 turns the -0 of a negative integral without error into 0.)
    double relErr = (integral != 0.0f ? 100.0 * error / integral : 0.0) + 0.0;
    text += strf(" %1d %-9s %10.3e %9.2e %c 0", ExPeakColor(peak->quality), "N",
                 static_cast<double>(integral), relErr, 'a');
    for (int d = 0; d < n; d++)
        text += strf(" %5d", 0);
    text += strf(" #QU %5.3f", static_cast<double>(peak->quality));
    return text;
}

void writePeak(DhPeak *peak, void *data) {
    auto &w = *static_cast<PeakWriter *>(data);
    AppPeak *app = DhPeakGetApp(peak);
    if (!app)
        return;
    if (!w.line(peakLine(w.counter, w.app, w.dim, app)))
        return;
    for (int d = 0; d < w.dim && d < app->dim; d++)
        if (app->shapes[d])
            w.note(app->shapes[d], w.counter);
    w.counter++;
}

// At most 9 counter values per line; the rest continue on lines that start with seven blanks.
void writeCorrelation(PeakWriter &w, const Shared &s) {
    float spread = s.shape->clusterSpread, separation = s.shape->clusterSeparation;
    // Unclustered shapes have neither; they are reported as not separated.
    double sep = separation + spread > 0.0f ? separation / (separation + spread) : 0.0;
    std::string text = strf("%1d", w.dim - s.shape->dim) + strf("%6.3f", sep);
    for (size_t k = 0; k < s.counters.size(); k++) {
        if (k > 0 && k % 9 == 0) {
            w.line(text);
            text = "       ";
        }
        text += strf("%7d", s.counters[k]);
    }
    w.line(text);
}

void writeBlock(DhSpec *spec, void *data) {
    auto &w = *static_cast<PeakWriter *>(data);
    if (DhSpecGetType(spec) == DH_REGION)
        return;
    w.app = DhSpecGetApp(spec);
    w.dim = DhSpecGetDim(spec);
    w.shared.clear();
    w.index.clear();
    w.line(strf("# Number of dimensions %d", w.dim));
    w.line(strf("#FORMAT vesk%dD_QU", w.dim));
    if (w.app)
        DhSpecApplyPeak(spec, selectedRef(), writePeak, &w);
    w.line("#CORRELATIONS");
    for (const Shared &s : w.shared)
        if (s.counters.size() >= 2)
            writeCorrelation(w, s);
}

// The spectra's files and cached blocks belong to module state that goes when the program ends, in
// no set order; closing them at quit, while everything still exists, keeps the end orderly.
bool QuitHooked = false;

void releaseAtQuit(void *) { DhDestroyAll(); }

// What the spectrum readers report while a spectrum opens: the reason of a failed open, or a
// warning about one that opened.
std::string OpenReport;

void collectReport(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (!OpenReport.empty())
        OpenReport += "; ";
    OpenReport += text;
}

AppSpec *openReporting(AppSpec *(*open)(const std::string &path), const std::string &name) {
    OpenReport.clear();
    NdioErrorFunc old = NdioErrorGetFunc();
    NdioErrorSetFunc(collectReport);
    AppSpec *app = open(name);
    NdioErrorSetFunc(old);
    return app;
}

void closeSpec(AppSpec *app, int format) {
    if (format == DH_HALVIK)
        SpecIOHalvikClose(app);
    else if (format == DH_PIPE)
        SpecIOPipeClose(app);
    else if (format == DH_UCSF)
        SpecIOUcsfClose(app);
    else
        SpecIOVeskClose(app);
}

struct OpenFormat {
    const char *cmd;
    int format;
    const char *pattern;
    AppSpec *(*open)(const std::string &path);
};
// Any other command name opens a Vesk spectrum.
constexpr OpenFormat OpenFormats[] = {{"OpenHalvik", DH_HALVIK, "*rr", SpecIOHalvikOpen},
                                      {"OpenPipe", DH_PIPE, "*.ft*", SpecIOPipeOpen},
                                      {"OpenUcsf", DH_UCSF, "*.ucsf", SpecIOUcsfOpen},
                                      {"OpenVesk", DH_VESK, "*.param", SpecIOVeskOpen}};

} // namespace

int ExPeakColor(float q) {
    if (q > 0.9f)
        return 1;
    if (q > 0.7f)
        return 2;
    if (q > 0.5f)
        return 3;
    if (q > 0.3f)
        return 4;
    if (q > 0.1f)
        return 5;
    return 6;
}

int ExOpen(const std::string &cmdName) {
    const OpenFormat *of = &OpenFormats[std::size(OpenFormats) - 1];
    for (const OpenFormat &f : OpenFormats)
        if (cmdName == f.cmd)
            of = &f;
    const int format = of->format;
    std::string name;
    int res = ArgGetFilename(name, CurrDirGet(), of->pattern);
    // No name chosen (the terminal's empty choice): nothing to open.
    if (res != 0 || name.empty())
        return res;
    AppSpec *app = openReporting(of->open, name);
    if (!app) {
        CipSetError(OpenReport.empty() ? "could not open spec"
                                       : "could not open spec: " + OpenReport);
        return 2;
    }
    // Checked before a record exists, so a refused spectrum takes no number and calls nobody.
    int n = 0, sizes[APP_MAX_DIM] = {};
    AppGetSpectrumInfo(app, &n, sizes);
    if (n != 2 && n != 3) {
        closeSpec(app, format);
        CipSetError("only 2D and 3D supported");
        return 2;
    }
    DhSpec *spec = DhSpecNewApp(app, name, format);
    if (!spec) {
        CipSetError("could not open spec");
        return 2;
    }
    if (!QuitHooked) {
        PuAddQuitCB(releaseAtQuit, nullptr, nullptr);
        QuitHooked = true;
    }
    DhSpecSetName(spec, name);
    DhSpecSetPropStand(spec);
    GraphSpecAdd(spec);
    GraphRedrawNeeded();
    std::string status = "opened " + name + strf(" (%d", sizes[0]);
    for (int i = 1; i < n; i++)
        status += strf(" x %d", sizes[i]);
    PuSetTextField(PU_FIELD_STATUS, (status + " points)").c_str());
    if (!OpenReport.empty()) {
        CipSetError(OpenReport);
        return 1;
    }
    return 0;
}

int ExRemoveSpec(const std::string &) {
    // Removing a spectrum takes its noise spectrum and regions along, which a walk over the list
    // could be standing on; so look for the next selected record afresh each time.
    for (;;) {
        DhSpec *spec = DhSpecFirst();
        while (spec && !DhSpecGetProp(selectedRef(), spec))
            spec = DhSpecNext(spec);
        if (!spec)
            break;
        DhSpecDestroy(spec);
    }
    GraphRedrawNeeded();
    return 0;
}

int ExWritePeak(const std::string &) {
    std::string name;
    int res = ArgGetFilename(name, CurrDirGet(), "*.peaks");
    if (res != 0 || name.empty())
        return res;
    if (!anyListed()) {
        CipSetError("at least 1 spectrum must be selected");
        return 2;
    }
    GFileP file = GFileOpenNew(name, GF_TEXT);
    if (!file)
        return 2;
    PeakWriter w;
    w.file = file.get();
    DhApplySpec(selectedRef(), writeBlock, &w);
    // Data still buffered is lost when the close fails (full disk): that is a failed write too.
    bool ok = GFileClose(std::move(file)) == 0 && w.ok;
    if (ok)
        PuSetTextField(PU_FIELD_STATUS,
                       strf("wrote %s (%d peaks)", name.c_str(), w.counter - 1).c_str());
    return ok ? 0 : 2;
}

int ExWriteRotation(const std::string &) {
    std::string name;
    int res = ArgGetFilename(name, CurrDirGet(), "*.mac");
    if (res != 0 || name.empty())
        return res;
    DhSpec *spec = nullptr;
    if (SelSpecGet(&spec, 1) < 1 || !spec) {
        CipSetError("at least 1 spectrum must be selected");
        return 2;
    }
    GFileP file = GFileOpenNew(name, GF_TEXT);
    if (!file)
        return 2;
    float ang[3] = {};
    Mat4GetAng(DhSpecGetRotMat(spec), &ang[0], &ang[1], &ang[2]);
    const char *const cmds[] = {"RotateX", "RotateY", "RotateZ"};
    bool ok = GFileWriteStr(file.get(), "RotateInit") == 0;
    ok = GFileWriteNL(file.get()) == 0 && ok;
    for (int i = 0; i < 3; i++) {
        // RotateY turns the opposite way of the y angle found here, so its angle is negated.
        float rad = i == 1 ? -ang[i] : ang[i];
        // A -0 angle is written as 0.
        float deg = static_cast<float>(rad * 180.0 / M_PI) + 0.0f;
        ok = GFileWriteStr(file.get(), cmds[i]) == 0 && ok;
        ok = GFileWriteFLOAT32(file.get(), deg) == 0 && ok;
        ok = GFileWriteNL(file.get()) == 0 && ok;
    }
    ok = GFileClose(std::move(file)) == 0 && ok;
    return ok ? 0 : 2;
}
