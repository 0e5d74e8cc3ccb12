// NMRPipe spectra: a byte that chooses one file or a series of 1 ... 4 plane files, then the
// files (for a series every plane but the last with its length before it), opened and read box
// by box.
#include "spectrum/Pipe.h"
#include "fuzz/FuzzSpec.h"
#include "fuzz/FuzzUtil.h"
#include "spectrum/Ndio.h"
#include "spectrum/SpecSynth.h"

#include <fstream>
#include <sstream>

namespace {

constexpr int MaxPlanes = 4;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Plane z is named "p1.ft3" for z = 1, and so on; the series path below names them with %d.
std::string planeFile(int z) { return "p" + std::to_string(z) + ".ft3"; }

void seed(const char *name, const SynthSpec &spec, SynthFormat format, bool bigEndian) {
    std::string path =
        (fuzz::TempDir() / (format == SYNTH_PIPE ? "seed.ft" : "seed%d.ft3")).string();
    std::string error;
    if (SynthWrite(spec, format, path, bigEndian, &error) != 0)
        return;
    if (format == SYNTH_PIPE) {
        // Selector 0 marks a single file, given whole as the rest.
        fuzz::Seed(name, std::string(1, '\0') + slurp(path));
        return;
    }
    std::string first = slurp(SpecIOPipePlaneName(path, 1));
    std::string second = slurp(SpecIOPipePlaneName(path, 2));
    // Selector 2 matches two planes: the first with its length before it, the second as the rest.
    fuzz::Seed(name, std::string(1, '\2') + fuzz::Pack({first, second}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    NdioErrorSetFunc(fuzz::QuietNdio);
    NdioInit();
    NdioSetMemLimit(1 << 14);
    SynthSpec two;
    two.dim = 2;
    two.sizes[0] = 8, two.sizes[1] = 6;
    two.smx[0] = 8, two.smx[1] = 6;
    two.shift0[0] = two.shift0[1] = 10.0f;
    two.sweep[0] = two.sweep[1] = 10.0f;
    two.peaks.push_back({{3.0f, 2.0f}, {2.0f, 2.0f}, 1000.0f, 0.5f});
    two.noise = 10.0f;
    seed("2d-little", two, SYNTH_PIPE, false);
    seed("2d-big", two, SYNTH_PIPE, true);
    SynthSpec three = two;
    three.dim = 3;
    three.sizes[1] = 3;
    three.sizes[2] = 2;
    three.smx[1] = 3;
    three.smx[2] = 2;
    seed("3d-stream", three, SYNTH_PIPE, false);
    seed("3d-planes", three, SYNTH_PIPE_PLANES, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Parts parts(data, size);
    // Byte() % 5 gives 0 to 4 planes, with 0 meaning one single file.
    int planes = parts.Byte() % (MaxPlanes + 1);
    std::string path;
    if (planes == 0) {
        path = fuzz::WriteFile("s.ft", parts.Rest());
    } else {
        // With planes = 3, p1 and p2 take the next two parts, p3 takes the rest and p4 is removed,
        // so no plane of an earlier input joins the series.
        for (int z = 1; z <= MaxPlanes; z++) {
            if (z < planes)
                fuzz::WriteFile(planeFile(z), parts.Next());
            else if (z == planes)
                fuzz::WriteFile(planeFile(z), parts.Rest());
            else
                fuzz::RemoveFile(planeFile(z));
        }
        // The open call gets the %d template, which matches the names written above.
        path = (fuzz::TempDir() / "p%d.ft3").string();
    }
    if (AppSpec *spec = SpecIOPipeOpen(path)) {
        // The format's own compressed reader is passed so that ReadBoxes can call it on the whole
        // spectrum.
        fuzz::ReadBoxes(spec, SpecIOPipeGetCompressed);
        SpecIOPipeClose(spec);
    }
    return 0;
}
