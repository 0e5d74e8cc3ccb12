// The property names and sets of a saved session, read back from a text or binary data file:
// the name table is rebuilt and every set is interned until PropUndumpEnd.
#include "data/Prop.h"
#include "fuzz/FuzzUndump.h"

#include <cstdlib>

namespace {

// A dump of two sets over a few names in the given form.
std::string dump(int kind) {
    PropReset();
    for (const char *name : {"unused", "noe", "hsqc"})
        PropGetRef(name, 1);
    const PropTab *a = PropChange(PropNewTab(1), PropGetRef("hsqc", 0), 1);
    const PropTab *b = PropChange(PropNewTab(0), PropGetRef("noe", 0), 1);
    std::string bytes = fuzz::DumpBytes(kind, PropDump);
    PropFreeTab(a);
    PropFreeTab(b);
    PropReset();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    GFileSetErrorHandler(fuzz::QuietGFile);
    fuzz::Seed("text", dump(GF_TEXT));
    fuzz::Seed("binary", dump(GF_BINARY));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PropReset();
    fuzz::ReadBack("props", data, size, [](GFile *file) {
        PropUndumpStart(file);
        // Every set read lists its names. (Looking them up again is no check: a name the file
        // gives with a zero byte in it is cut there when handed on.)
        for (int i = 0; const PropTab *set = PropFindTab(i); i++)
            PropList(set, [](const char *name) {
                if (name == nullptr)
                    std::abort();
            });
        PropUndumpEnd();
        // Nothing else holds a set: giving them back frees them all.
        if (PropTabCount() != 0)
            std::abort();
    });
    PropReset();
    return 0;
}
