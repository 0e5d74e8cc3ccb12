// The standard-property file "PropDef", read afresh for every input and applied to a stand-in
// spectrum.
#include "data/Prop.h"
#include "files/GFile.h"
#include "files/ParHandler.h"
#include "fuzz/FuzzData.h"
#include "fuzz/FuzzUtil.h"

#include <string_view>

using namespace std::literals;

// Installs the quiet error handler for the file layer before any seed is written, then seeds three
// inputs: plain property lines, quantifier expressions, and a name that holds zero bytes.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    GFileSetErrorHandler(fuzz::QuietGFile);
    // The seeds mix good expressions with a broken one ('name = ') and a line for another object
    // kind ('peak'). The corpus therefore starts with entries the reader takes and entries it
    // rejects.
    fuzz::Seed("entries", "spec noe 'name = \"noesy*\"'\n"
                          "spec count '1 + 2'\n"
                          "spec broken 'name = '\n"
                          "spec every \"name = '*'\"\n"
                          "spec twice 'noe & name = \"*800\" & num = 1..3'\n"
                          "peak x '1 = 1'\n");
    fuzz::Seed("quantor", "spec first 'exists(spec: selected & attr > 2)'\n"
                          "spec second 'all(spec: num < 3) | sqrt(num) > 1.5'\n");
    // A zero byte inside the string once misaligned the compiled expression.
    fuzz::Seed("zero-byte", "spec log 'name = \"n\0\0\0\0oesy??????????????*\"'\nspec n\n"sv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path =
        fuzz::WriteFile("PropDef", std::string_view(reinterpret_cast<const char *>(data), size));
    // Properties and parameters are cleared both before and after the run, so nothing one input
    // defines is still there for the next.
    PropReset();
    ParReset();
    // The parameter under the name "PropDef" points at the file just written, and that is where
    // the property reader finds the input.
    ParSetStrVal("PropDef", path);
    ExprObjAccess access = fuzz::FakeAccess(PropExprGetRef);
    ExprSetAccess(access);
    const PropTab *set = PropNewTab(1);
    // PropChange returns the table to keep, so the callback assigns its result back to set. Each
    // property the file gives the spectrum is switched on, and the final table is the one freed.
    PropSetStand(fuzz::SpecHandle(0),
                 [&set](const DhSpec *, PropRef ref) { set = PropChange(set, ref, 1); });
    PropFreeTab(set);
    PropReset();
    ParReset();
    return 0;
}
