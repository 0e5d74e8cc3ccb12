#include "sg/Sg.h"

#include <cstring>

namespace {

const char *const DevList[] = {"NO"};

const char *CurrDevName = nullptr;
int DoubleBuffer = 0;
int Features[SG_FEATURE_COUNT] = {};

} // namespace

int SgSetDevice(const char *name) {
    for (const char *dev : DevList) {
        if (name && std::strcmp(dev, name) == 0) {
            CurrDevName = dev;
            return 0;
        }
    }
    return 1;
}

const char *SgGetDeviceName() { return CurrDevName; }

int SgInit(int *, char **) { return CurrDevName ? 0 : 1; }

void SgCleanup() {}

void SgSetDoubleBuffer(int on) { DoubleBuffer = on; }
int SgGetDoubleBuffer() { return DoubleBuffer; }

void SgSetFeature(int i, int on) {
    if (i >= 0 && i < SG_FEATURE_COUNT)
        Features[i] = on;
}

int SgGetFeature(int i) { return (i >= 0 && i < SG_FEATURE_COUNT) ? Features[i] : 0; }

void SgReset() {
    CurrDevName = nullptr;
    DoubleBuffer = 0;
    for (int &f : Features)
        f = 0;
}
