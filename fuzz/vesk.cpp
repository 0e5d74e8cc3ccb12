// Vesk spectra: the parameter text, then the data file, opened and read box by box.
#include "spectrum/Vesk.h"
#include "fuzz/FuzzSpec.h"
#include "fuzz/FuzzUtil.h"
#include "spectrum/Ndio.h"
#include "spectrum/SpecSynth.h"

#include <fstream>
#include <sstream>

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the parameter file, which puts its data file beside it, and packs both files as the two
// parts of a seed. This matches how LLVMFuzzerTestOneInput splits an input. If SynthWrite fails,
// no seed is made.
void seed(const char *name, const SynthSpec &spec, SynthFormat format) {
    std::string param = (fuzz::TempDir() / "seed.param").string();
    std::string error;
    if (SynthWrite(spec, format, param, false, &error) != 0)
        return;
    // The data file's name follows the format: "seed.16" for SYNTH_VESK16 and "seed.8" for every
    // other format.
    std::string data = (fuzz::TempDir() / (format == SYNTH_VESK16 ? "seed.16" : "seed.8")).string();
    fuzz::Seed(name, fuzz::Pack({slurp(param), slurp(data)}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    NdioErrorSetFunc(fuzz::QuietNdio);
    NdioInit();
    NdioSetMemLimit(1 << 14);
    SynthSpec two;
    two.dim = 2;
    two.sizes[0] = 16, two.sizes[1] = 12;
    two.smx[0] = 8, two.smx[1] = 4;
    two.shift0[0] = two.shift0[1] = 10.0f;
    two.sweep[0] = two.sweep[1] = 10.0f;
    two.peaks.push_back({{5.0f, 6.0f}, {2.0f, 2.0f}, 100.0f, 0.5f});
    two.noise = 1.0f;
    seed("2d16", two, SYNTH_VESK16);
    seed("2d8", two, SYNTH_VESK8);
    SynthSpec three = two;
    three.dim = 3;
    three.sizes[2] = 6;
    three.smx[2] = 4;
    seed("3d16", three, SYNTH_VESK16);
    // The 1D seed keeps the 2D settings but has dim 1, and it is written only in the 8-bit form.
    SynthSpec one = two;
    one.dim = 1;
    seed("1d8", one, SYNTH_VESK8);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first part of the input becomes the parameter text and the rest becomes the data. The
    // same data bytes are written under both data names, ".16" and ".8", which are the two names
    // the seeds use.
    fuzz::Parts parts(data, size);
    std::string param = fuzz::WriteFile("s.param", parts.Next());
    std::string_view values = parts.Rest();
    fuzz::WriteFile("s.16", values);
    fuzz::WriteFile("s.8", values);
    if (AppSpec *spec = SpecIOVeskOpen(param)) {
        fuzz::ReadBoxes(spec, SpecIOVeskGetCompressed);
        SpecIOVeskClose(spec);
    }
    return 0;
}
