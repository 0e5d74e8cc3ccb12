/*
 * Picks one IO device by name from a fixed table and routes start-up, cleanup, window, frame and
 * image-dump calls through that device's function table. IOSetDevice must succeed before IOInit,
 * because it also selects the matching UI and graphics devices through PuSetDevice and
 * SgSetDevice. Until a device is set, IOInit and IOEndDump return 1, IOStartDump also reports an
 * error, and the other calls only do the device-independent part. Failures of the shared dump pair
 * are reported through a replaceable error handler.
 */
#include "ui/IO.h"

#include "sg/Sg.h"
#include "sg/SgImage.h"

#include <cstdio>
#include <cstring>

namespace {

struct DevEntry {
    const char *name;
    const IODev *dev;
};

// IOSetDevice and IOHasDevice compare names against this table exactly, with strcmp. The Motif
// entry exists only when PELTRIX_MOTIF is defined.
const DevEntry DevList[] = {
    {"TTY/NO", &IOTTYNODev},
#ifdef PELTRIX_MOTIF
    {"Motif/X11", &IOMotifX11Dev},
#endif
};

const IODev *CurrDev = nullptr;
PuWindow CurrWindow = nullptr;

void defaultErrorHandler(const char *message) { std::fprintf(stderr, "IO ERROR : %s\n", message); }

IOErrorHandler ErrorHandler = defaultErrorHandler;

// SgInit is not attempted once PuInit fails. Either failure gives 1.
int ttyNoInit(const char *appName, int *argc, char **argv) {
    if (PuInit(appName, argc, argv) != 0)
        return 1;
    return SgInit(argc, argv) != 0 ? 1 : 0;
}

// Shuts down in the reverse order of ttyNoInit. PuCleanup also runs the quit callbacks.
void ttyNoCleanup() {
    SgCleanup();
    PuCleanup();
}

// The terminal has no window to attach, so window changes only reach the UI layer.
void ttyNoSetWindow(PuWindow) {}
void ttyNoEndFrame() {}

} // namespace

const IODev IOTTYNODev = {
    ttyNoInit, ttyNoCleanup, ttyNoSetWindow, ttyNoEndFrame, IODumpStart, IODumpEnd, "TTY", "NO",
};

int IODumpStart(const char *format, const char *fileName, int orientation, int width, int height,
                int quality, float gamma) {
    // Takes the error text from SgImageDumpError after the failed call and passes it to the
    // handler.
    if (SgImageStartDump(format, fileName, orientation, width, height, quality, gamma) != 0) {
        IORaiseError(SgImageDumpError());
        return 1;
    }
    return 0;
}

int IODumpEnd() {
    if (SgImageEndDump() != 0) {
        IORaiseError(SgImageDumpError());
        return 1;
    }
    return 0;
}

int IOSetDevice(const char *name) {
    for (const DevEntry &e : DevList) {
        // A null name matches no entry, so the call falls through and returns 1.
        if (name && std::strcmp(e.name, name) == 0) {
            // CurrDev changes only when both layers accept their device names. After a failure it
            // keeps its previous value.
            if (PuSetDevice(e.dev->uiDevName) != 0 || SgSetDevice(e.dev->sgDevName) != 0)
                return 1;
            CurrDev = e.dev;
            return 0;
        }
    }
    return 1;
}

int IOInit(const char *appName, int *argc, char **argv) {
    if (!CurrDev || !CurrDev->init)
        return 1;
    return CurrDev->init(appName, argc, argv);
}

void IOCleanup() {
    if (CurrDev && CurrDev->cleanup)
        CurrDev->cleanup();
}

void IOSetWindow(PuWindow window) {
    // The UI layer learns the window before the device does. Callbacks added afterwards through
    // the Pu layer are bound to this window.
    CurrWindow = window;
    PuSetWindow(window);
    if (CurrDev && CurrDev->setWindow)
        CurrDev->setWindow(window);
}

void IOEndFrame() {
    if (CurrDev && CurrDev->endFrame)
        CurrDev->endFrame();
}

int IOStartDump(const char *format, const char *fileName, int orientation, int width, int height,
                int quality, float gamma) {
    // Unlike IOEndDump, a missing device or slot is also reported through the handler.
    if (!CurrDev || !CurrDev->startDump) {
        IORaiseError("dumping of image not supported by IO device");
        return 1;
    }
    return CurrDev->startDump(format, fileName, orientation, width, height, quality, gamma);
}

int IOEndDump() {
    if (!CurrDev || !CurrDev->endDump)
        return 1;
    return CurrDev->endDump();
}

void IOSetErrorHandler(IOErrorHandler handler) {
    // A null handler restores the default rather than being stored.
    ErrorHandler = handler ? handler : defaultErrorHandler;
}

// A null message is passed on as an empty string, so handlers never receive null.
void IORaiseError(const char *message) { ErrorHandler(message ? message : ""); }

int IOHasDevice(const char *name) {
    for (const DevEntry &e : DevList)
        if (name && std::strcmp(e.name, name) == 0)
            return 1;
    return 0;
}

int IODisplayAvailable() {
#ifdef PELTRIX_MOTIF
    return IOMotifX11DisplayAvailable();
#else
    return 0;
#endif
}

// Only the state of this file is reset. The Pu and Sg layers keep their devices.
void IOReset() {
    CurrDev = nullptr;
    CurrWindow = nullptr;
    ErrorHandler = defaultErrorHandler;
}
