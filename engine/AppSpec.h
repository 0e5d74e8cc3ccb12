// Engine spectrum: the shape, chemical-shift scale and read callback through which every
// engine algorithm reads a spectrum, the point/ppm unit conversion and float views of values.
// The engine never sees files or formats; a format module supplies the read callback.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

inline constexpr int APP_MAX_DIM = 6;

// First and last point index per dimension, both inclusive, 0-based. Values of a box are laid
// out with dimension 0 fastest.
struct AppBox {
    int first[APP_MAX_DIM] = {};
    int last[APP_MAX_DIM] = {};
};

// Fills dst with the values of the box (floats for value type 1, 32-bit integers otherwise).
// Returns 0 on success; on failure the callback leaves dst filled with zeros.
using AppReadFunc = int (*)(void *readData, const AppBox &box, void *dst);

struct AppSpec {
    int dim = 0;
    int sizes[APP_MAX_DIM] = {};
    float shift0[APP_MAX_DIM] = {}; // ppm of the centre of point 0
    float sweep[APP_MAX_DIM] = {};  // ppm covered by sizes[i] points
    int valueType = 1;              // 1: floats; anything else: 32-bit integers
    int sign = 1;                   // anything but 1 negates every value read
    AppReadFunc readFunc = nullptr;
    void *readData = nullptr;
    // Points per stored block along each dimension, so that sweeps can read whole blocks at a
    // time; 0 where the format does not say.
    int blockSizes[APP_MAX_DIM] = {};
};

// The format module owns the result and gives it back with AppCloseSpectrum.
std::unique_ptr<AppSpec> AppOpenSpectrum(int n, const int sizes[], const float shift0[],
                                         const float sweep[], int valueType, AppReadFunc readFunc,
                                         void *readData);
void AppCloseSpectrum(std::unique_ptr<AppSpec> spec);

void AppGetSpectrumInfo(const AppSpec *spec, int *n, int sizes[]);

// dst must hold the product of the box lengths values. Returns the read callback's result;
// after a failed read dst holds zeros.
int AppReadSpectrum(const AppSpec *spec, const AppBox &box, void *dst);
void AppSetSpectrumSign(AppSpec *spec, int sign);

// Units are "point" (fractional point index) and "ppm"; equal names copy the values.
void AppConvertSpectrumUnit(const AppSpec *spec, const float src[], std::string_view from,
                            float dst[], std::string_view to);

// Float view of count values: the array itself for value type 1, otherwise a converted copy in
// one shared buffer that the next call overwrites.
const float *ConvGetFloat(const void *values, size_t count, int valueType);

// Number of values of a box of n dimensions.
size_t AppBoxSize(int n, const AppBox &box);

// Threads the engine's stages may use for independent rows, slabs and blocks; results are the
// same whatever the number. 0 (the default) takes the machine's cores, at most 8.
void AppSetThreads(int threads);
int AppGetThreads();
