// What the targets of the session tables share: seeds written by the table's own dump function,
// and every input read back from a data file.
#pragma once

#include "files/GFile.h"
#include "fuzz/FuzzUtil.h"

#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

// The bytes that write leaves in a new data file of the given kind.
inline std::string DumpBytes(int kind, int (*write)(GFile *file)) {
    const std::string path = (TempDir() / "seed").string();
    GFileP out = GFileOpenNew(path, kind);
    if (out)
        write(out.get());
    GFileClose(std::move(out));
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the input to the named file and hands it to read, opened for reading.
template <class Read>
void ReadBack(const std::string &name, const uint8_t *data, size_t size, Read read) {
    const std::string path =
        WriteFile(name, std::string_view(reinterpret_cast<const char *>(data), size));
    GFileP in = GFileOpenRead(path);
    if (in)
        read(in.get());
    GFileClose(std::move(in));
}

} // namespace fuzz
