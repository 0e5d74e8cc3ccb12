// The graphics library: one current device chosen by name, and the state every device reads.
// Only device selection and the flags needed at start-up exist yet.
#pragma once

constexpr int SG_FEATURE_COUNT = 8;

// 0 on success, 1 when the name is no known device (nothing changes).
int SgSetDevice(const char *name);
// nullptr before the first successful SgSetDevice.
const char *SgGetDeviceName();
int SgInit(int *argc, char **argv);
void SgCleanup();

void SgSetDoubleBuffer(int on);
int SgGetDoubleBuffer();
// Indices outside 0..SG_FEATURE_COUNT-1 are ignored and read as 0.
void SgSetFeature(int i, int on);
int SgGetFeature(int i);

// Back to the initial state (tests).
void SgReset();
