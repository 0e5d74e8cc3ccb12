// Data files item by item: the first part is a list of reads (each byte picks the reader and a
// size limit), the rest is the file. The lowest bit of the first read chooses a memory file
// instead of a file on disk, whose first bytes then decide between text and binary.
#include "files/GFile.h"
#include "fuzz/FuzzUtil.h"

#include <cstring>
#include <string>

namespace {

std::string binary(std::string_view body) {
    std::string out(4, '\0');
    uint32_t magic = GFMagic;
    std::memcpy(out.data(), &magic, 4);
    return out + std::string(body);
}

void readItems(GFile *file, std::string_view ops) {
    std::string text;
    int32_t i32;
    int16_t i16;
    float f32;
    double f64;
    char c;
    // Enough rounds for every byte of the largest input; a reader that stops making progress
    // ends the loop earlier through its failures.
    int failures = 0;
    for (size_t k = 0; k < 20000 && failures < 64 && !GFileEOF(file); k++) {
        uint8_t op = static_cast<uint8_t>(ops[k % ops.size()]) >> 1;
        size_t limit = (op >> 3) == 15 ? 4097 : op >> 3;
        int res = 0;
        switch (op & 7) {
        case 0:
            res = GFileReadLine(file, text, limit);
            break;
        case 1:
            res = GFileReadStr(file, text, limit);
            break;
        case 2:
            res = GFileReadQuotedStr(file, text, limit);
            break;
        case 3:
            res = GFileReadINT32(file, &i32);
            break;
        case 4:
            res = GFileReadINT16(file, &i16);
            break;
        case 5:
            res = GFileReadFLOAT32(file, &f32);
            break;
        case 6:
            res = GFileReadFLOAT64(file, &f64);
            break;
        default:
            res = GFileReadChar(file, &c);
        }
        failures += res != 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    GFileSetErrorHandler(fuzz::QuietGFile);
    fuzz::Seed("text", fuzz::Pack({std::string_view("\x00\x06\x08\x0a\x0c\x1e\xfe", 7),
                                   "12 -7 3.5e2 word 'quoted \" text' \"other\"\nline two\n"}));
    int32_t v32 = -123456;
    double v64 = 2.5;
    std::string body = "name";
    body.push_back('\0');
    body.append(reinterpret_cast<const char *>(&v32), 4);
    body.append(reinterpret_cast<const char *>(&v64), 8);
    fuzz::Seed("binary", fuzz::Pack({"\xf2\x06\x02\x0c", binary(body)}));
    fuzz::Seed("memory", fuzz::Pack({"\x03\x06\x0c\x0a", body}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Parts parts(data, size);
    std::string_view ops = parts.Next();
    std::string_view body = parts.Rest();
    if (ops.empty())
        return 0;
    GFileP file;
    if (ops[0] & 1) {
        GFileP out = GFileOpenNew("fuzz-memory", GF_MEMORY);
        for (char c : body)
            GFileWriteChar(out.get(), c);
        GFileClose(std::move(out));
        file = GFileOpenRead("fuzz-memory");
    } else {
        file = GFileOpenRead(fuzz::WriteFile("data", body));
    }
    if (file)
        readItems(file.get(), ops);
    GFileClose(std::move(file));
    GFileResetMemFiles();
    return 0;
}
