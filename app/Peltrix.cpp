#include "app/Peltrix.h"

#include "app/Break.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "files/Dirs.h"
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "graph/GraphDobj.h"
#include "graph/GraphDraw.h"
#include "graph/GraphText.h"
#include "sg/Sg.h"
#include "ui/IO.h"
#include "ui/Pu.h"
#include "ui/PuInput.h"
#include "ui/UiMenu.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char *const AppName = "PELTRIX";
constexpr int MajorVersion = 1;
constexpr int MinorVersion = 1;
const char *const DefaultDev = "Motif/X11";

// Default rendering features per graphics device, indexed by feature number.
constexpr int X11Features[SG_FEATURE_COUNT] = {0, 0, 1, 1, 0, 0, 0, 0};
constexpr int XGLFeatures[SG_FEATURE_COUNT] = {0, 0, 0, 1, 1, 1, 0, 1};
constexpr int GLFeatures[SG_FEATURE_COUNT] = {0, 0, 0, 0, 1, 0, 0, 1};

void handleIOError(const char *message) { CipSetError(message); }

void handleFileError(const char *fileName, const char *message) {
    CipSetError(std::string(fileName) + ": " + message);
}

// The new "par" is written beside the old one and only replaces it once it is complete, so
// a failed write (full disk, size limit) never leaves the user without parameters.
void quitCB(void *) {
    std::string tmpName = "par." + std::to_string(getpid()) + ".tmp";
    GFileP file = UserFileOpenWrite(tmpName, GF_TEXT);
    if (!file)
        return;
    int failed = ParDump(file.get()) != 0;
    failed |= GFileClose(std::move(file)) != 0;
    std::string tmpPath = UserFileGetName(tmpName);
    if (failed || std::rename(tmpPath.c_str(), UserFileGetName("par").c_str()) != 0)
        std::remove(tmpPath.c_str());
}

// Saved features count only for the graphics device they were saved with.
void setRendering(const std::string &graphDev) {
    bool saved = ParDefined("GraphDev") && ParDefined("Rendering") &&
                 ParGetArrSize("Rendering") == SG_FEATURE_COUNT &&
                 ParGetStrVal("GraphDev") == graphDev;
    if (saved) {
        for (int i = 0; i < SG_FEATURE_COUNT; i++)
            SgSetFeature(i, ParGetIntArrVal("Rendering", i));
    } else {
        const int *table = graphDev == "X11"   ? X11Features
                           : graphDev == "XGL" ? XGLFeatures
                                               : GLFeatures;
        // A longer array left from elsewhere would never match the size again.
        ParUndefine("Rendering");
        for (int i = 0; i < SG_FEATURE_COUNT; i++) {
            ParSetIntArrVal("Rendering", i, table[i]);
            SgSetFeature(i, table[i]);
        }
    }
    ParSetStrVal("GraphDev", graphDev);
}

} // namespace

int PeltrixMain(int argc, char **argv) {
    const char *env = std::getenv("PELTRIXDEV");
    std::printf("dev=%s\n", env ? env : "(null)");
    std::string devName = env ? env : DefaultDev;
    if (!env && !(IOHasDevice(DefaultDev) && IODisplayAvailable())) {
        devName = "TTY/NO";
        std::fprintf(stderr, "no display: using the terminal; set PELTRIXDEV to choose\n");
    }
    std::fprintf(stderr, "\n%s %d.%d (%s)\n", AppName, MajorVersion, MinorVersion, devName.c_str());

    if (IOSetDevice(devName.c_str()) != 0) {
        std::fprintf(stderr, "unknown IO device\n");
        std::exit(1);
    }
    SgSetDoubleBuffer(1);
    ProgDirSet("PELTRIXHOME", "/usr/peltrix");
    SetupSetDir("setup");
    UserFileSetDir(CurrDirGet(), "peltrix");
    GFileSetErrorHandler(handleFileError);
    if (IOInit(AppName, &argc, argv) != 0) {
        std::fprintf(stderr, "initialization of IO failed\n");
        std::exit(1);
    }
    IOSetErrorHandler(handleIOError);
    if (PuGetBreakCheck()) {
        BreakSetCheck(PuGetBreakCheck());
        BreakSetActivate(PuGetBreakActivate());
    }
    PuSetTextField(PU_FIELD_TITLE, "PELTRIX - automatic peak picking in NMR spectroscopy");

    if (GFileP par = UserFileOpenRead("par")) {
        ParUndump(par.get());
        GFileClose(std::move(par));
    }

    DhInit();
    GraphDrawInit();
    GraphSetEndFrameFunc(IOEndFrame);
    PuInputInit();
    GraphTextInit();
    GraphDrawobjInit();
    GraphRedrawEnable(0);

    size_t slash = devName.find('/');
    setRendering(slash == std::string::npos ? std::string() : devName.substr(slash + 1));

    UiMenuCreateBar();
    UiMenuCreatePopup();
    UiCmdFieldsCreate();
    UiValuatorCreate();
    UiShowSelInit();
    UiSwitch();

    CipInit(ProgDirGet() + "/help");
    PuAddQuitCB(quitCB, nullptr, nullptr);
    GraphRedrawEnable(1);

    std::string startup = UserFileGetName("startup.mac");
    std::string options = UserFileGetName("options.mac");
    CipCmdSeqBegin();
    CipExecFile(startup);
    CipExecFile(options);
    CipCmdSeqEnd();

    PuEventLoop();
    return 0;
}
