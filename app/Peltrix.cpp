#include "app/Peltrix.h"

#include "app/Break.h"
#include "app/Cip.h"
#include "app/UiMenu.h"
#include "data/Dh.h"
#include "files/Dirs.h"
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "graph/GraphDobj.h"
#include "graph/GraphDraw.h"
#include "graph/GraphText.h"
#include "sg/Sg.h"
#include "spectrum/Ndio.h"
#include "ui/IO.h"
#include "ui/Pu.h"
#include "ui/PuInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const AppName = "PELTRIX";
constexpr int MajorVersion = 1;
constexpr int MinorVersion = 1;
const char *const DefaultDev = "Motif/X11";
const char *const TerminalDev = "TTY/NO";
const char *const LastProgDir = "/usr/peltrix";

const char *const Usage =
    "usage: peltrix [FILE.mac ...]\n"
    "       peltrix --help | --version\n"
    "\n"
    "Without files, commands come from the window or, on the terminal, from standard input.\n"
    "With files, each runs as a macro after the start-up macros (a file stops at its first\n"
    "failing command), then the program quits.\n"
    "\n"
    "Environment: PELTRIXDEV  IO device, \"Motif/X11\" or \"TTY/NO\" (the terminal; the default\n"
    "                         for files and where no display opens)\n"
    "             PELTRIXHOME program directory with help/, setup/ and macros/\n"
    "Exit status: 0 all went well, 1 the last command warned, 2 a command failed.\n";

// Default rendering features per graphics device, indexed by feature number.
constexpr int X11Features[SG_FEATURE_COUNT] = {0, 0, 1, 1, 0, 0, 0, 0};
constexpr int XGLFeatures[SG_FEATURE_COUNT] = {0, 0, 0, 1, 1, 1, 0, 1};
constexpr int GLFeatures[SG_FEATURE_COUNT] = {0, 0, 0, 0, 1, 0, 0, 1};

// With PELTRIX_DRAWLOG naming a file, every frame drawn appends a line to it, so that the window
// tests can count redraws.
FILE *DrawLog = nullptr;

void endFrameLogged() {
    IOEndFrame();
    std::fprintf(DrawLog, "frame %d\n", GraphRedrawCount());
    std::fflush(DrawLog);
}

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

bool isDir(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string exeDir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return std::string();
    std::string path(buf.data(), static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// The program directory when PELTRIXHOME does not name one: the repository's share/ for a
// program in its build tree, the installed one beside an installed program (also when the
// installation was moved), the one recorded at installation, and only then the old default.
std::string defaultProgDir() {
    std::string exe = exeDir();
    std::vector<std::string> candidates;
    if (exe == PELTRIX_BINARY_DIR)
        candidates.push_back(PELTRIX_SOURCE_SHARE);
    if (!exe.empty())
        candidates.push_back(exe + "/../share/peltrix");
    candidates.push_back(PELTRIX_INSTALL_SHARE);
    candidates.push_back(PELTRIX_SOURCE_SHARE);
    for (const std::string &dir : candidates)
        if (isDir(dir + "/help"))
            return dir;
    return LastProgDir;
}

// The window where it can start, else the terminal; files run on the terminal unless told.
std::string chooseDevice(bool batch, bool &noDisplay) {
    noDisplay = false;
    if (const char *env = std::getenv("PELTRIXDEV"))
        return env;
    if (batch)
        return TerminalDev;
    if (IOHasDevice(DefaultDev) && IODisplayAvailable())
        return DefaultDev;
    noDisplay = true;
    return TerminalDev;
}

// Runs the files given on the command line, each as one command sequence, and gives the
// status of the run.
int runFiles(const std::vector<std::string> &files) {
    for (const std::string &file : files) {
        CipSetError("");
        CipCmdSeqBegin();
        int result = CipExecFile(file);
        CipCmdSeqEnd();
        std::string where = CipTakeFailedAt();
        if (!where.empty())
            std::fprintf(stderr, "stopped at %s\n", where.c_str());
        else if (result == 2)
            std::fprintf(stderr, "ERROR: %s\n", CipGetError().c_str());
        CipNoteFileResult(result);
    }
    return CipExitStatus();
}

} // namespace

int PeltrixMain(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %d.%d\n", AppName, MajorVersion, MinorVersion);
            return 0;
        }
        if (argv[i][0] != '-')
            files.emplace_back(argv[i]);
    }

    const char *env = std::getenv("PELTRIXDEV");
    std::printf("dev=%s\n", env ? env : "(null)");
    std::fflush(stdout);
    bool noDisplay = false;
    std::string devName = chooseDevice(!files.empty(), noDisplay);
    std::fprintf(stderr, "\n%s %d.%d (%s)\n", AppName, MajorVersion, MinorVersion, devName.c_str());
    if (noDisplay)
        std::fprintf(stderr, "no display: using the terminal; set PELTRIXDEV to choose\n");

    if (IOSetDevice(devName.c_str()) != 0) {
        std::fprintf(stderr, "unknown IO device\n");
        std::exit(1);
    }
    NdioInit();
    std::fprintf(stderr, "block cache %zu MB\n", NdioGetMemLimit() >> 20);
    SgSetDoubleBuffer(1);
    ProgDirSet("PELTRIXHOME", defaultProgDir().c_str());
    if (!isDir(ProgDirGet() + "/help"))
        std::fprintf(stderr,
                     "WARNING: no help files in %s/help; set PELTRIXHOME to the program "
                     "directory\n",
                     ProgDirGet().c_str());
    SetupSetDir("setup");
    UserFileSetDir(CurrDirGet(), "peltrix");
    GFileSetErrorHandler(handleFileError);
    if (IOInit(AppName, &argc, argv) != 0) {
        std::fprintf(stderr, "initialization of IO failed\n");
        std::exit(1);
    }
    // What the device did not take as its own options must be files.
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "unknown option %s\n%s", argv[i], Usage);
            std::exit(2);
        }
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
    if (const char *log = std::getenv("PELTRIX_DRAWLOG"))
        DrawLog = std::fopen(log, "w");
    GraphSetEndFrameFunc(DrawLog ? endFrameLogged : IOEndFrame);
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
    CipResetExitStatus();

    if (!files.empty()) {
        int status = runFiles(files);
        IOCleanup();
        return status;
    }
    PuEventLoop();
    return CipExitStatus();
}
