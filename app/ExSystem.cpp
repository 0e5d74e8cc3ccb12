/*
 * Implements system-level commands: the block cache size, the path parameters, running macro
 * files, help, resetting all data, quitting and running a shell command. Each prompting command
 * brackets its argument descriptors with ArgInit and ArgCleanup and acts only when ArgGet returns
 * 0. Otherwise that result is passed back unchanged.
 */
#include "app/ExSystem.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "files/Dirs.h"
#include "files/ParHandler.h"
#include "graph/GraphDraw.h"
#include "spectrum/Ndio.h"
#include "ui/IO.h"
#include "ui/Pu.h"

#include <cstdlib>

namespace {

// Megabytes of the block cache; 0 until the cache's default is first asked for.
int MemoryLimit = 0;

// The cache needs room for at least one block.
int checkMemory(ArgDescr &descr) { return descr.intValue >= 1; }

} // namespace

int ExMemory(const std::string &) {
    ArgDescr arg;
    arg.type = ARG_INT;
    ArgInit(&arg, 1);
    arg.label = "Memory (MBytes)";
    // The default is fetched only once, after NdioInit, and converted from bytes to megabytes:
    // 67108864 bytes shows as 64.
    if (MemoryLimit == 0) {
        NdioInit();
        MemoryLimit = static_cast<int>(NdioGetMemLimit() >> 20);
    }
    arg.intValue = MemoryLimit;
    // Values below 1 are refused by the check.
    arg.checkFunc = checkMemory;
    int res = ArgGet(&arg, 1);
    if (res == 0) {
        MemoryLimit = arg.intValue;
        // The value is widened to size_t before the shift, so 2048 MB or more does not overflow an
        // int.
        NdioSetMemLimit(static_cast<size_t>(MemoryLimit) << 20);
    }
    ArgCleanup(&arg, 1);
    return res;
}

int ExPathNames(const std::string &) {
    const char *const names[] = {"PropDef", "MenuDir", "ColorList"};
    ArgDescr args[3];
    ArgInit(args, 3);
    for (int i = 0; i < 3; i++) {
        args[i].label = names[i];
        // Only defined parameters prefill their fields; the rest start empty.
        if (ParDefined(names[i]))
            args[i].text = ParGetStrVal(names[i]);
    }
    int res = ArgGet(args, 3);
    if (res == 0) {
        for (int i = 0; i < 3; i++) {
            // An emptied field undefines the parameter instead of storing an empty string.
            if (args[i].text.empty())
                ParUndefine(names[i]);
            else
                ParSetStrVal(names[i], args[i].text);
        }
    }
    ArgCleanup(args, 3);
    return res;
}

int ExXMac(const std::string &cmdName) {
    // "XMacStand" looks among the program's own macros; every other name uses the current
    // directory.
    std::string dir = cmdName == "XMacStand" ? ProgDirGet() + "/macros" : CurrDirGet();
    std::string name;
    int res = ArgGetFilename(name, dir, "*.mac");
    // No name chosen (the terminal's empty choice): nothing to run.
    if (res != 0 || name.empty())
        return res;
    // Absolute names are used as given and relative ones are joined to the searched directory; the
    // macro's result becomes the command's result.
    return CipExecFile(name[0] == '/' ? name : dir + "/" + name);
}

int ExHelpApropos(const std::string &) {
    // A single unquoted word is what people type first; it is the keyword as it stands.
    std::string given = ArgCurrArg();
    // Example: peak becomes 'peak'. Text already quoted, or containing a blank, tab, comma, quote
    // or backslash, is left as typed.
    if (!given.empty() && given[0] != '\'' && given[0] != '"' &&
        given.find_first_of(" \t,'\\") == std::string::npos)
        ArgSet("'" + given + "'");
    ArgDescr arg;
    ArgInit(&arg, 1);
    arg.label = "Search String";
    int res = ArgGet(&arg, 1);
    if (res == 0)
        CipHelpApropos(arg.text);
    ArgCleanup(&arg, 1);
    return res;
}

int ExInitAll(const std::string &) {
    ArgDescr arg;
    arg.type = ARG_CHOICE;
    ArgInit(&arg, 1);
    arg.label = "Delete Everything?";
    arg.items = {{"yes", 1}, {"no", 0}};
    arg.intValue = 0;
    int res = ArgGet(&arg, 1);
    if (res == 0 && arg.intValue == 0) {
        // Removes every spectrum record and every primitive, then requests a redraw.
        DhDestroyAll();
        PrimDestroyAll();
        GraphRedrawNeeded();
    }
    ArgCleanup(&arg, 1);
    return res;
}

int ExHelpMouse(const std::string &) {
    CipShowHelpFile(nullptr, "Mouse");
    return 0;
}

int ExHelpButton(const std::string &) {
    PuShowHelp(nullptr, "Buttons", SetupGetName("MenuDir", "Buttons", true).c_str());
    return 0;
}

int ExHelpProp(const std::string &) {
    PuShowHelp(nullptr, "Properties", SetupGetName("PropDef", "PropDef", false).c_str());
    return 0;
}

// A script that quits after a failed command must still see the failure.
int ExQuit(const std::string &) {
    // IO cleanup has to happen here, because std::exit never returns to the caller.
    IOCleanup();
    std::exit(CipExitStatus());
}

int ExSystem(const std::string &) {
    ArgDescr arg;
    ArgInit(&arg, 1);
    arg.label = "System Command";
    int res = ArgGet(&arg, 1);
    // A false result from OsSystem becomes error 2; the command text is passed on exactly as
    // entered.
    if (res == 0 && !OsSystem(arg.text.c_str())) {
        CipSetError("error in system command");
        res = 2;
    }
    ArgCleanup(&arg, 1);
    return res;
}
