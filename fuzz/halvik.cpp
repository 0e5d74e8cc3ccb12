// Halvik spectra: a count of parameter files, the files "procs", "proc2s", ... and the data
// file, opened and read box by box. A count of 7 leaves a file beyond the six dimensions.
#include "spectrum/Halvik.h"
#include "fuzz/FuzzSpec.h"
#include "fuzz/FuzzUtil.h"
#include "spectrum/Ndio.h"
#include "spectrum/SpecSynth.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr int MaxParFiles = 7;

// k = 0 gives "procs", k = 1 gives "proc2s", and so on up to "proc7s" for k = 6.
std::string parName(int k) {
    return k == 0 ? std::string("procs") : "proc" + std::to_string(k + 1) + "s";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds an input in the layout the target reads: a count byte equal to the dimension, then each
// parameter file with its length before it, then the data file as the rest.
void seed(const char *name, const SynthSpec &spec, bool bigEndian) {
    std::filesystem::path dir = fuzz::TempDir() / "seed";
    // Cleared first so that no file of an earlier seed ends up in this one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string error;
    if (SynthWrite(spec, SYNTH_HALVIK, (dir / "2rr").string(), bigEndian, &error) != 0)
        return;
    std::string input(1, static_cast<char>(spec.dim));
    for (int k = 0; k < spec.dim; k++)
        input += fuzz::Pack({slurp((dir / parName(k)).string()), ""});
    input += slurp((dir / "2rr").string());
    fuzz::Seed(name, input);
    std::filesystem::remove_all(dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    NdioErrorSetFunc(fuzz::QuietNdio);
    NdioInit();
    NdioSetMemLimit(1 << 14);
    SynthSpec two;
    two.dim = 2;
    two.sizes[0] = 16, two.sizes[1] = 8;
    two.smx[0] = 8, two.smx[1] = 4;
    two.shift0[0] = two.shift0[1] = 10.0f;
    two.sweep[0] = two.sweep[1] = 10.0f;
    two.peaks.push_back({{5.0f, 3.0f}, {2.0f, 2.0f}, 1000.0f, 0.5f});
    two.noise = 10.0f;
    seed("2d-little", two, false);
    seed("2d-big", two, true);
    SynthSpec three = two;
    three.dim = 3;
    three.sizes[2] = 4;
    three.smx[2] = 2;
    seed("3d", three, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Parts parts(data, size);
    // Byte() % 8 gives 0 to 7, and an empty input gives 0.
    int count = parts.Byte() % (MaxParFiles + 1);
    for (int k = 0; k < MaxParFiles; k++) {
        // Files past the count are removed, since the scratch directory keeps the files of the
        // previous input.
        if (k < count)
            fuzz::WriteFile(parName(k), parts.Next());
        else
            fuzz::RemoveFile(parName(k));
    }
    // Everything after the parameter files is the data file.
    std::string path = fuzz::WriteFile("2rr", parts.Rest());
    if (AppSpec *spec = SpecIOHalvikOpen(path)) {
        fuzz::ReadBoxes(spec, SpecIOHalvikGetCompressed);
        SpecIOHalvikClose(spec);
    }
    return 0;
}
