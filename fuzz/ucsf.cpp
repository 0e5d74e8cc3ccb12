// Sparky UCSF spectra: the input is the file, opened and read box by box.
#include "spectrum/Ucsf.h"
#include "fuzz/FuzzSpec.h"
#include "fuzz/FuzzUtil.h"
#include "spectrum/Ndio.h"
#include "spectrum/SpecSynth.h"

#include <fstream>
#include <sstream>

namespace {

// Writes the synthetic spectrum as a UCSF file in the temporary directory and copies its bytes
// into a seed of that name. If SynthWrite fails, no seed is added.
void seed(const char *name, const SynthSpec &spec) {
    std::string path = (fuzz::TempDir() / "seed.ucsf").string();
    std::string error;
    if (SynthWrite(spec, SYNTH_UCSF, path, true, &error) != 0)
        return;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    fuzz::Seed(name, out.str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    NdioErrorSetFunc(fuzz::QuietNdio);
    NdioInit();
    NdioSetMemLimit(1 << 14);
    SynthSpec two;
    two.dim = 2;
    two.sizes[0] = 10, two.sizes[1] = 7;
    // Sizes 10 and 7 in tiles of 4 leave edge tiles of 2 and 3 points.
    two.smx[0] = 4, two.smx[1] = 4; // partial edge tiles
    two.shift0[0] = two.shift0[1] = 10.0f;
    two.sweep[0] = two.sweep[1] = 10.0f;
    two.peaks.push_back({{3.0f, 2.0f}, {2.0f, 2.0f}, 1000.0f, 0.5f});
    two.noise = 10.0f;
    seed("2d", two);
    // Copies the 2D settings (peak, noise, shifts) and adds a third dimension of 3 points in tiles
    // of 2, which gives tiles of 2 and 1.
    SynthSpec three = two;
    three.dim = 3;
    three.sizes[2] = 3;
    three.smx[2] = 2;
    seed("3d", three);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path =
        fuzz::WriteFile("s.ucsf", std::string_view(reinterpret_cast<const char *>(data), size));
    // Only a spectrum that opened is read and closed. ReadBoxes reads it with the format's
    // compressed-read function.
    if (AppSpec *spec = SpecIOUcsfOpen(path)) {
        fuzz::ReadBoxes(spec, SpecIOUcsfGetCompressed);
        SpecIOUcsfClose(spec);
    }
    return 0;
}
