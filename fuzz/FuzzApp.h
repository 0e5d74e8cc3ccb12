// The command layer as the app targets need it: the terminal device reading nothing, a help
// directory of its own, and builtins that would end the process, run shell commands, run macro
// files by name or write files replaced by ones that only read their arguments.
#pragma once

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "app/History.h"
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "fuzz/FuzzUtil.h"
#include "graph/GraphDraw.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include <cstdio>

namespace fuzz {

inline int ReadArgOnly(const std::string &) {
    ArgDescr arg;
    ArgInit(&arg, 1);
    arg.label = "Argument";
    int res = ArgGet(&arg, 1);
    ArgCleanup(&arg, 1);
    return res;
}

inline void RouteFileError(const char *path, const char *message) {
    CipSetError(std::string(path) + ": " + message);
}

// Everything the previous input may have left: definitions, history, arguments, parameters.
inline void ResetApp() {
    static std::FILE *nothing = std::fopen("/dev/null", "r");
    PuReset();
    PuTTYReset();
    PuTTYSetInput(nothing);
    PuSetDevice("TTY");
    PuInit("PELTRIX", nullptr, nullptr);
    HistoryReset();
    CipReset();
    ArgReset();
    BreakResetAll();
    GraphDrawReset();
    ParReset();
    GFileResetMemFiles();
    GFileSetErrorHandler(RouteFileError);
    std::filesystem::create_directories(TempDir() / "help");
    CipInit((TempDir() / "help").string());
    // Commands that write files go too: a random argument may be an absolute path.
    for (const char *name :
         {"Quit", "System", "XMacUser", "XMacStand", "WritePeak", "WriteRotation", "PlotPs",
          "PlotCps", "PlotPov", "PlotVrml", "PlotFm3", "PlotFm4", "PlotPng", "PlotJpeg",
          "PlotTiff", "RecordMac"})
        CipSetHandler(name, ReadArgOnly);
}

} // namespace fuzz
