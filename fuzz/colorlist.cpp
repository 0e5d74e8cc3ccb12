// The colour list "ColorList", read through the setup file lookup as the colour window reads it.
// Every entry must be one that the window can put into a command line as it stands.
#include "files/ColorList.h"
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "fuzz/FuzzUtil.h"

#include <cstdlib>
#include <string_view>

using namespace std::literals;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::Seed("colors", "1.0 0.0 0.0 red\n"
                         "0.0   0.5   1.0   sky blue  \n"
                         "# a comment\n"
                         ".25 1 0 lime\r\n");
    // The sv suffix keeps the zero byte inside the last line; a plain literal would end the seed
    // there.
    fuzz::Seed("broken", "1.0 0.0 red\n"
                         "2.0 0.0 0.0 too bright\n"
                         "0.000001 0 0 too long\n"
                         "nan 0 0 not a number\n"
                         "1e0 0x1 0 hex\n"
                         "0 0 0\n"
                         "0 0 0 \0zero\n"sv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path =
        fuzz::WriteFile("ColorList", std::string_view(reinterpret_cast<const char *>(data), size));
    ParReset();
    // The parameter points the lookup at the file just written, so ColorListRead reads the input
    // and nothing else.
    ParSetStrVal("ColorList", path);
    std::vector<ColorListEntry> list = ColorListRead();
    for (const ColorListEntry &e : list) {
        // The set is a string_view literal so that the zero byte is searched for too. Names must
        // also have no leading or trailing space.
        if (e.name.empty() || e.name.find_first_of("\n\0"sv) != std::string::npos ||
            e.name.front() == ' ' || e.name.back() == ' ')
            std::abort();
        for (int i = 0; i < 3; i++) {
            const std::string &t = e.valText[i];
            if (t.empty() || t.size() > ColorListValueMax ||
                t.find_first_of(" \t\n\r;'\"(") != std::string::npos)
                std::abort();
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // caught.
            if (!(e.value[i] >= 0.0f && e.value[i] <= 1.0f))
                std::abort();
        }
        // Every entry must be found again both by its name and by its three values.
        if (ColorListFind(list, e.name) == nullptr || ColorListMatch(list, e.value) == nullptr)
            std::abort();
    }
    ParReset();
    return 0;
}
