#include "app/ExView.h"

#include "app/Arg.h"
#include "data/Dh.h"
#include "data/Prop.h"
#include "graph/GraphDraw.h"

namespace {

// The dialog offers the level set last.
double CurrLevel = 0.9;

void setLevel(DhSpec *spec, void *data) { DhSpecSetLevel(spec, *static_cast<float *>(data)); }

} // namespace

int ExLevel(const std::string &) {
    ArgDescr arg;
    arg.type = ARG_REAL;
    ArgInit(&arg, 1);
    arg.label = "Contour Level";
    arg.realValue = CurrLevel;
    int res = ArgGet(&arg, 1);
    if (res == 0) {
        CurrLevel = arg.realValue;
        float level = static_cast<float>(CurrLevel);
        DhApplySpec(PropGetRef("selected", 0), setLevel, &level);
        GraphRedrawNeeded();
    }
    ArgCleanup(&arg, 1);
    return res;
}
