// The attribute table of a saved session, read back from a text or binary data file: every
// record is interned once per position and given back by AttrUndumpEnd.
#include "data/Attr.h"
#include "fuzz/FuzzUndump.h"

#include <cstdlib>
#include <cstring>

namespace {

// A dump of a few records in the given form.
std::string dump(int kind) {
    AttrReset();
    AttrStruc r = AttrInitS;
    const AttrStruc *held[3] = {AttrGetInit(), nullptr, nullptr};
    r.red = 0.25f;
    std::strcpy(r.texName, "marble");
    held[1] = AttrGet(r);
    r.peakStyle = 2;
    std::strcpy(r.labelFormat, "N: A");
    held[2] = AttrGet(r);
    std::string bytes = fuzz::DumpBytes(kind, AttrDump);
    for (const AttrStruc *p : held)
        AttrReturn(p);
    AttrReset();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    GFileSetErrorHandler(fuzz::QuietGFile);
    fuzz::Seed("text", dump(GF_TEXT));
    fuzz::Seed("binary", dump(GF_BINARY));
    fuzz::Seed("short", "2\n\n0.5 0.5 0.5\n1 1 1\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    AttrReset();
    fuzz::ReadBack("attrs", data, size, [](GFile *file) {
        AttrUndumpStart(file);
        for (int i = 0; const AttrStruc *record = AttrFindIndex(i); i++)
            if (AttrGetIndex(record) < 0)
                std::abort(); // every record read is interned
        AttrUndumpEnd();
        // Nothing else holds a record: giving them back empties the table.
        if (AttrCount() != 0)
            std::abort();
    });
    AttrReset();
    return 0;
}
