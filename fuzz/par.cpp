// The parameter file: a memory file (binary items) or, when the first byte is odd, a file on
// disk (text, or binary after the magic number). What a memory file restores must dump back to
// the same bytes.
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "fuzz/FuzzUtil.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Dumps the current parameters into a memory file of the given name and reads it back byte by
// byte. The loop ends at end of file, on a failed read, or at once when the file did not open.
std::string dumpToMemory(const char *name) {
    GFileP out = GFileOpenNew(name, GF_MEMORY);
    ParDump(out.get());
    GFileClose(std::move(out));
    GFileP in = GFileOpenRead(name);
    std::string bytes;
    char c;
    while (in && !GFileEOF(in.get()) && GFileReadChar(in.get(), &c) == 0)
        bytes.push_back(c);
    return bytes;
}

// One parameter for each setter, with a string that holds both quote characters.
void setExample() {
    ParReset();
    ParSetIntVal("DrawSize", 3);
    ParSetDoubleVal("Fog", -1.25e-3);
    ParSetStrVal("PropDef", "/tmp/with 'quotes\" inside");
    ParSetIntArrVal("Levels", 2, 7);
    ParSetDoubleArrVal("Colors", 1, 0.5);
    ParSetStrArrVal("Names", 1, "second");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    GFileSetErrorHandler(fuzz::QuietGFile);
    setExample();
    // The zero selector byte sends this seed down the memory branch.
    fuzz::Seed("memory", std::string(1, '\0') + dumpToMemory("seed"));
    std::string path = (fuzz::TempDir() / "par").string();
    for (int kind : {GF_TEXT, GF_BINARY}) {
        GFileP out = GFileOpenNew(path, kind);
        ParDump(out.get());
        GFileClose(std::move(out));
        GFileP in = GFileOpenRead(path);
        // Selector 1 is odd, so these seeds are written to disk and read from there.
        std::string bytes(1, '\1');
        char c;
        while (in && !GFileEOF(in.get()) && GFileReadChar(in.get(), &c) == 0)
            bytes.push_back(c);
        // The reader of a binary file has taken the magic number already.
        if (kind == GF_BINARY) {
            uint32_t magic = GFMagic;
            // Inserted at position 1, just after the selector byte.
            bytes.insert(1, reinterpret_cast<const char *>(&magic), 4);
        }
        fuzz::Seed(kind == GF_TEXT ? "text" : "binary", bytes);
    }
    ParReset();
    GFileResetMemFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::string_view body(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Each input starts from an empty table.
    ParReset();
    if (data[0] & 1) {
        GFileP in = GFileOpenRead(fuzz::WriteFile("par", body));
        if (in)
            ParUndump(in.get());
    } else {
        GFileP out = GFileOpenNew("par", GF_MEMORY);
        for (char c : body)
            GFileWriteChar(out.get(), c);
        GFileClose(std::move(out));
        GFileP in = GFileOpenRead("par");
        // Only a table that undumps without error is checked. It is dumped, reset, undumped from
        // that dump and dumped again, and the two dumps must be equal.
        if (ParUndump(in.get()) == 0) {
            std::string first = dumpToMemory("first");
            ParReset();
            GFileP again = GFileOpenRead("first");
            if (ParUndump(again.get()) != 0 || dumpToMemory("second") != first) {
                std::fprintf(stderr, "parameters do not survive a dump and undump\n");
                std::abort();
            }
        }
    }
    ParReset();
    // Drops the memory files "par", "first" and "second" so that none carries into the next input.
    GFileResetMemFiles();
    return 0;
}
