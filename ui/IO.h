// IO devices: the pairing of a UI device with a graphics device, chosen once by name at
// start-up, and the error handler through which the UI layer reports.
#pragma once

#include "ui/Pu.h"

struct IODev {
    int (*init)(const char *appName, int *argc, char **argv);
    void (*cleanup)();
    void (*setWindow)(PuWindow window);
    void (*endFrame)();
    int (*startDump)(const char *format, const char *fileName, int orientation, int width,
                     int height, int quality, float gamma);
    int (*endDump)();
    const char *uiDevName;
    const char *sgDevName;
};

extern const IODev IOTTYNODev;
// Only in builds with the window system (PELTRIX_MOTIF).
extern const IODev IOMotifX11Dev;
int IOMotifX11DisplayAvailable();

// Image dumps drawn off-screen, whatever the screen is: every IO device can use these two for
// its startDump and endDump. Failures are reported through the error handler.
int IODumpStart(const char *format, const char *fileName, int orientation, int width, int height,
                int quality, float gamma);
int IODumpEnd();

using IOErrorHandler = void (*)(const char *message);

int IOSetDevice(const char *name);
int IOInit(const char *appName, int *argc, char **argv);
void IOCleanup();
void IOSetWindow(PuWindow window);
void IOEndFrame();
int IOStartDump(const char *format, const char *fileName, int orientation, int width, int height,
                int quality, float gamma);
int IOEndDump();
// nullptr restores the default, which prints "IO ERROR : %s\n" on standard error.
void IOSetErrorHandler(IOErrorHandler handler);
void IORaiseError(const char *message);

// 1 when the build has an IO device of that name.
int IOHasDevice(const char *name);
// 1 when the build has the window-system device and its display can be opened.
int IODisplayAvailable();

// Forgets the device and the handler (tests).
void IOReset();
