// Synthetic spectra for tests, benchmarks and examples: peaks of Lorentz/Gauss lineshapes,
// Gaussian noise, noisy rows and a diagonal, written in the Vesk or the Halvik format block by
// block, together with the list of the true peaks.
#pragma once

#include "engine/AppSpec.h"

#include <cstdint>
#include <string>
#include <vector>

struct SynthPeak {
    float pos[APP_MAX_DIM] = {};   // points
    float width[APP_MAX_DIM] = {}; // full width at half height, points
    float amp = 1.0f;
    float gauss = 0.0f; // 0 pure Lorentz ... 1 pure Gauss
};

struct SynthSpec {
    int dim = 2;
    int sizes[APP_MAX_DIM] = {};
    int smx[APP_MAX_DIM] = {};
    float shift0[APP_MAX_DIM] = {}; // ppm of the centre of point 0
    float sweep[APP_MAX_DIM] = {};  // ppm covered by the size
    float sf[APP_MAX_DIM] = {600.0f, 600.0f, 600.0f, 600.0f, 600.0f, 600.0f}; // MHz
    std::vector<SynthPeak> peaks;
    float noise = 0.0f; // standard deviation
    uint64_t seed = 1;
    std::vector<int> noisyRows; // coordinates along dimension 0 with extra noise
    float noisyRowFactor = 10.0f;
    float diagonal = 0.0f;      // height of a ridge where dimensions 0 and 1 meet in ppm
    float diagonalWidth = 2.0f; // points along dimension 0
};

enum SynthFormat {
    SYNTH_VESK16 = 0,
    SYNTH_VESK8 = 1,
    SYNTH_HALVIK = 2,
    SYNTH_PIPE = 3,        // NMRPipe, one file (2D, or 3D as a stream)
    SYNTH_PIPE_PLANES = 4, // NMRPipe 3D as plane files named by a printf pattern
    SYNTH_UCSF = 5         // Sparky UCSF, tiles of the submatrix sizes
};

// The value before storage at a point (n coordinates); noise depends on the point alone, so
// this agrees with the written file whatever the order of writing.
float SynthValue(const SynthSpec &spec, const int point[]);
// The value a reader gets back after storing v in the format.
float SynthQuantize(float v, SynthFormat format);

// Nearest packed codes: 16-bit as mantissa byte | exponent byte << 8, 8-bit as the byte.
uint16_t SynthEncode16(float v);
uint8_t SynthEncode8(float v);
int32_t SynthEncodeInt(float v);

// Vesk: path is the parameter file, the data file gets ".16" or ".8" in place of its
// extension. Halvik: path is the data file; "procs", "proc2s", ... go beside it. NMRPipe:
// path is the file, or for plane files a pattern such as "spec%03d.ft3"; bigEndian gives
// big-endian words, else little-endian. UCSF: path is the file, always big-endian.
// Returns 0, or 1 with a message in error.
int SynthWrite(const SynthSpec &spec, SynthFormat format, const std::string &path, bool bigEndian,
               std::string *error);
// One line per peak: positions (points), positions (ppm), widths, amplitude, Gauss fraction.
int SynthWritePeaks(const SynthSpec &spec, const std::string &path, std::string *error);
