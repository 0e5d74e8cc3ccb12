// Selection expressions: the first byte picks the object kind, the rest is the text. What
// compiles is evaluated on constants and on a stand-in object of its kind.
#include "data/Expr.h"
#include "fuzz/FuzzData.h"
#include "fuzz/FuzzUtil.h"

#include <cstring>
#include <string_view>

using namespace std::literals;

namespace {

ExprPropRef propGetRef(const char *name) {
    const char *const names[] = {"all", "selected", "visible", "noe", "hsqc"};
    for (uint32_t i = 0; i < 5; i++)
        if (std::strcmp(names[i], name) == 0)
            return {0, 1u << i};
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ExprSetAccess(fuzz::FakeAccess(propGetRef));
    // The last one held a zero byte inside a string, which once misaligned the compiled code.
    const std::string_view seeds[] = {
        "\0(2 + 3) * 4 - 7 % 3 / -2"sv,
        "\0sqrt(2.25) * 2 > log 1 & !(1 = 2) | 3 = 1..5, 8"sv,
        "\0(-2147483647 - 1) / -1 + 1.5e3 <> 2.5"sv,
        "\1name = \"noesy*\" & num = 1, 3 | exists(spec: num = 2 & attr > 1)"sv,
        "\1not visible | noe && all(spec: selected | name != \"h?qc\")"sv,
        "\2amp = 1.0e5..1.6e5, 270000 & symm < 0.3 & spec.num = 1"sv,
        "\2shift0 >= 80.0 | width1 + width4 = 0.5 & spec.name = \"*800\" & peak.selected"sv,
        "\2exists(peak: qual < unif & spec.hsqc)"sv,
        "\3prim.selected & visible & num = 3 & attr = 1"sv,
        "\1all(spec: name != \"h?c\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0?\" & selected)"sv,
    };
    int k = 0;
    for (std::string_view s : seeds)
        fuzz::Seed(std::to_string(k++), s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    ExprKind kind = static_cast<ExprKind>(data[0] % 4);
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    ExprType type;
    std::unique_ptr<Expr> expr = ExprCompile(kind, text, type);
    if (!expr)
        return 0;
    ExprResult result;
    ExprEval(*expr, result);
    switch (kind) {
    case ExprKind::Spec:
        ExprEval(fuzz::SpecHandle(1), *expr, result);
        break;
    case ExprKind::Peak:
        ExprEval(fuzz::PeakHandle(), *expr, result);
        break;
    case ExprKind::Prim:
        ExprEval(fuzz::PrimHandle(), *expr, result);
        break;
    default:
        break;
    }
    ExprFree(std::move(expr));
    return 0;
}
