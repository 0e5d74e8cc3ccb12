// Argument strings: the first byte picks a table of argument descriptors (between them every
// type, sliders, optional arguments, checks and kept expressions), the rest is the string.
#include "fuzz/FuzzApp.h"

#include <cstring>
#include <vector>

namespace {

// Each label becomes an item with value 0, in the order given.
std::vector<ArgItem> items(std::initializer_list<const char *> labels) {
    std::vector<ArgItem> out;
    for (const char *l : labels)
        out.push_back({l, 0});
    return out;
}

// Check for the optional last slider argument. It reads intValue for ARG_INT and realValue for
// every other type, so in table 2, whose third descriptor is ARG_INT, only intValue counts.
int positive(ArgDescr &d) { return d.type == ARG_INT ? d.intValue > 0 : d.realValue > 0.0; }

std::vector<ArgDescr> table(int which) {
    std::vector<int> types;
    // which is data[0] % 5, so it runs from 0 to 4. The default case is table 4, which holds all
    // seven types.
    switch (which) {
    case 0:
        types = {ARG_INT, ARG_REAL, ARG_STR};
        break;
    case 1:
        types = {ARG_CHOICE, ARG_FLAGS, ARG_CHOICE_LIST, ARG_FLAGS_LIST};
        break;
    case 2:
        types = {ARG_INT, ARG_REAL, ARG_INT};
        break;
    case 3:
        types = {ARG_INT, ARG_REAL};
        break;
    default:
        types = {ARG_STR,  ARG_FLAGS,      ARG_INT,        ARG_CHOICE,
                 ARG_REAL, ARG_FLAGS_LIST, ARG_CHOICE_LIST};
    }
    std::vector<ArgDescr> d(types.size());
    for (size_t i = 0; i < d.size(); i++)
        d[i].type = types[i];
    // The types are filled in before ArgInit, and labels and items are set only after it.
    ArgInit(d.data(), static_cast<int>(d.size()));
    for (ArgDescr &a : d) {
        a.label = "Value";
        if (a.type == ARG_CHOICE || a.type == ARG_CHOICE_LIST)
            a.items = items({"one", "two", "Three"});
        if (a.type == ARG_FLAGS || a.type == ARG_FLAGS_LIST)
            a.items = items({"a", "b", "c"});
    }
    if (which == 2) {
        // Sliders evaluate while the string is scanned; the last one is optional and checked.
        d[0].slider = d[1].slider = 1;
        d[0].minimum = -5.0f, d[0].maximum = 5.0f;
        d[1].minimum = 0.0f, d[1].maximum = 1.0f, d[1].decimals = 2;
        d[2].optional = 1;
        d[2].checkFunc = positive;
    } else if (which == 3) {
        d[0].exprKind = ExprKind::Spec;
        d[1].exprKind = ExprKind::Peak;
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Adjacent literals keep the selector byte apart from the text, so "\0" followed by "12" does
    // not become the single octal escape "\012".
    const char *const seeds[] = {
        "\0"
        "12 (3.5 * 2) 'a \\' quote'",
        "\0"
        "-(7 / 2),1.5e3 \"text\"",
        "\1"
        "two 1 0 1 Three 0 0 1",
        "\2"
        "(2 + 3), 0.25, 4",
        "\3"
        "(name = \"noesy*\" & num = 1..3) (amp > 1e5 | spec.selected)",
        "\4"
        "'x' 1 0 1 (1 + 2) one 2.5 0 1 1 two",
    };
    int k = 0;
    for (const char *s : seeds)
        fuzz::Seed(std::to_string(k++), std::string_view(s, std::strlen(s + 1) + 1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::ResetApp();
    // The descriptors are rebuilt for each input, and ArgCleanup releases them at the end.
    std::vector<ArgDescr> d = table(data[0] % 5);
    CipSetError("");
    ArgSetCmd("Cmd");
    ArgSet(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
    int res = ArgGet(d.data(), static_cast<int>(d.size()));
    HistoryEndCmd("Cmd", res == 0);
    ArgCleanup(d.data(), static_cast<int>(d.size()));
    return 0;
}
