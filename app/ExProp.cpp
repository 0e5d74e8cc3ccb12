/*
 * Implements the commands that select spectra, peaks or primitives and define, remove or list
 * their properties; kindOf picks the object kind from the command name. setProp expands the "#"
 * shorthand, compiles the text as a boolean expression of that kind, then walks every object of
 * the kind through the Dh or Prim apply functions. The callbacks share one SetData that carries
 * the property, the expression or constant, and a count of objects set true for the status line.
 * ExListProp instead walks only the selected objects and lists properties only when all of them
 * share one property table.
 */
#include "app/ExProp.h"

#include "app/Arg.h"
#include "app/Cip.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "graph/GraphDraw.h"
#include "ui/Pu.h"

#include <cctype>
#include <memory>
#include <vector>

namespace {

// These values are cast straight to ExprKind when compiling, so they also serve as the expression
// kind.
enum ObjKind { OBJ_SPEC = 1, OBJ_PEAK = 2, OBJ_PRIM = 3 };

// Only the suffix counts: "SelectPeak" gives OBJ_PEAK, and any name ending neither in "Peak" nor
// in "Prim" gives OBJ_SPEC.
int kindOf(const std::string &cmdName) {
    auto endsWith = [&](const char *s) {
        std::string_view suffix(s);
        return cmdName.size() >= suffix.size() &&
               cmdName.compare(cmdName.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith("Peak"))
        return OBJ_PEAK;
    if (endsWith("Prim"))
        return OBJ_PRIM;
    return OBJ_SPEC;
}

const char *kindWord(int kind) {
    return kind == OBJ_PEAK ? "peak" : kind == OBJ_PRIM ? "prim" : "spec";
}

PropRef allRef() { return PropGetRef("all", 0); }
PropRef selectedRef() { return PropGetRef("selected", 0); }

// What one Select or DefProp run stores: a constant, or the expression's value per object.
struct SetData {
    PropRef ref;
    Expr *expr = nullptr;
    bool constant = false;
    // Number of objects whose property ended up true; it feeds the status line.
    int count = 0;
};

// With no compiled expression every object gets the same constant; otherwise a failed evaluation
// or a non-boolean result counts as false.
bool valueFor(SetData &d, auto *obj) {
    if (!d.expr)
        return d.constant;
    ExprResult result;
    return ExprEval(obj, *d.expr, result) == ExprType::Bool && result.intVal != 0;
}

void setSpec(DhSpec *spec, void *data) {
    auto &d = *static_cast<SetData *>(data);
    bool v = valueFor(d, static_cast<const DhSpec *>(spec));
    DhSpecSetProp(d.ref, spec, v);
    d.count += v;
}

void setPeak(DhPeak *peak, void *data) {
    auto &d = *static_cast<SetData *>(data);
    bool v = valueFor(d, static_cast<const DhPeak *>(peak));
    DhPeakSetProp(d.ref, peak, v);
    d.count += v;
}

void setPrim(PrimStruc *prim, void *data) {
    auto &d = *static_cast<SetData *>(data);
    bool v = valueFor(d, static_cast<const PrimStruc *>(prim));
    PrimSetProp(d.ref, prim, v);
    d.count += v;
}

// Sets the property on every object of the kind to the value of the expression text; 0 or 2.
int setProp(int kind, PropRef ref, const std::string &propName, const std::string &text) {
    SetData d;
    d.ref = ref;
    std::unique_ptr<Expr> expr;
    // Empty text sets the property true on every object and "0" sets it false on every object,
    // without compiling anything.
    if (text.empty() || text == "0") {
        d.constant = text.empty();
    } else {
        ExprType type = ExprType::Bool;
        // The type comes back as the compiled expression's type and is checked below, so a numeric
        // expression is refused with error 2.
        expr = ExprCompile(static_cast<ExprKind>(kind), ExExpandShorthand(text), type);
        if (!expr) {
            CipSetError(ExprGetErrorMsg());
            return 2;
        }
        if (type != ExprType::Bool) {
            CipSetError("expression must be boolean");
            return 2;
        }
        d.expr = expr.get();
    }
    // Every object of the kind is visited, not just matching ones, so objects the expression
    // rejects are set false rather than left as they were.
    if (kind == OBJ_SPEC)
        DhApplySpec(allRef(), setSpec, &d);
    else if (kind == OBJ_PEAK)
        DhApplyPeak(allRef(), setPeak, &d);
    else
        PrimApply(0, allRef(), setPrim, &d);
    // For example, 3 spectra selected gives "3 specs selected", and 1 peak gives "1 peak
    // selected".
    std::string status =
        std::to_string(d.count) + " " + kindWord(kind) + (d.count == 1 ? "" : "s") + " " + propName;
    PuSetTextField(PU_FIELD_STATUS, status.c_str());
    return 0;
}

// One "#" group starting after the "#": items up to a blank, ")" or the end.
std::string expandGroup(std::string_view text, size_t &i) {
    std::string group = "(";
    bool first = true;
    for (;;) {
        size_t start = i;
        // Items end at a comma, blank or ")"; i is left on that character so the caller can see
        // what followed.
        while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != ')')
            i++;
        std::string item(text.substr(start, i - start));
        // Empty items, as in "1,,2", are skipped; a "#" followed directly by a blank gives "()".
        if (!item.empty()) {
            if (!first)
                group += " || ";
            first = false;
            // An item starting with a digit is a number or an "a-b" range ("1-3" becomes num =
            // 1..3); anything else is matched as a quoted name.
            if (std::isdigit(static_cast<unsigned char>(item[0]))) {
                size_t dash = item.find('-');
                group += dash == std::string::npos
                             ? "num = " + item
                             : "num = " + item.substr(0, dash) + ".." + item.substr(dash + 1);
            } else {
                group += "name = \"" + item + "\"";
            }
        }
        if (i < text.size() && text[i] == ',') {
            i++;
            continue;
        }
        break;
    }
    return group + ")";
}

struct ListData {
    const PropTab *set = nullptr;
    int count = 0;
    bool differ = false;
};

// The first object's table is kept, and any later object with a different table pointer marks the
// set as mixed; tables are compared by identity.
void noteSet(ListData &d, const PropTab *set) {
    if (d.count++ == 0)
        d.set = set;
    else if (set != d.set)
        d.differ = true;
}

void noteSpec(DhSpec *spec, void *data) {
    noteSet(*static_cast<ListData *>(data), DhSpecGetPropTab(spec));
}
void notePeak(DhPeak *peak, void *data) {
    noteSet(*static_cast<ListData *>(data), DhPeakGetPropTab(peak));
}
void notePrim(PrimStruc *prim, void *data) {
    noteSet(*static_cast<ListData *>(data), PrimGetPropTab(prim));
}

void clearSpec(DhSpec *spec, void *data) { DhSpecSetProp(*static_cast<PropRef *>(data), spec, 0); }
void clearPrim(PrimStruc *prim, void *data) { PrimSetProp(*static_cast<PropRef *>(data), prim, 0); }

} // namespace

std::string ExExpandShorthand(std::string_view text) {
    std::string out;
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // The quote character itself is copied and toggles the state, so a "#" inside a quoted
        // name stays literal.
        if (c == '"')
            quoted = !quoted;
        if (quoted || c != '#') {
            out.push_back(c);
            i++;
            continue;
        }
        // A run of groups separated only by blanks.
        std::string run;
        // Groups separated only by blanks join one run with "||". Example: "#1-3,7 #noesy" becomes
        // " ((num = 1..3 || num = 7) || (name = "noesy"))".
        while (i < text.size() && text[i] == '#') {
            i++;
            if (!run.empty())
                run += " || ";
            run += expandGroup(text, i);
            size_t j = i;
            while (j < text.size() && text[j] == ' ')
                j++;
            // When no "#" follows, i stays on the character that ended the group, which the outer
            // loop then copies.
            if (j < text.size() && text[j] == '#')
                i = j;
        }
        out += " (" + run + ")";
        // A blank keeps the expansion apart from what follows, such as a ")" that ended the group.
        if (i < text.size())
            out.push_back(' ');
    }
    return out;
}

int ExSelect(const std::string &cmdName) {
    ArgDescr arg;
    ArgInit(&arg, 1);
    arg.label = "Expression";
    int res = ArgGet(&arg, 1);
    if (res == 0)
        res = setProp(kindOf(cmdName), selectedRef(), "selected", arg.text);
    ArgCleanup(&arg, 1);
    return res;
}

int ExDefProp(const std::string &cmdName) {
    ArgDescr args[2];
    ArgInit(args, 2);
    args[0].label = "Property";
    args[1].label = "Definition";
    int res = ArgGet(args, 2);
    if (res == 0) {
        PropRef ref = PropGetRef(args[0].text.c_str(), 1);
        res = setProp(kindOf(cmdName), ref, args[0].text, args[1].text);
        // A change to "displayed" alters what is drawn, so the graph is told and a redraw is
        // requested.
        if (res == 0 && args[0].text == "displayed") {
            GraphSpecChanged("displayed");
            GraphRedrawNeeded();
        }
    }
    ArgCleanup(args, 2);
    return res;
}

int ExUndefProp(const std::string &) {
    ArgDescr arg;
    ArgInit(&arg, 1);
    arg.label = "Property";
    int res = ArgGet(&arg, 1);
    if (res == 0) {
        PropRef ref = PropGetRef(arg.text.c_str(), 0);
        // Clears the property on every spectrum and every primitive; the value is set to 0 rather
        // than removed.
        DhApplySpec(allRef(), clearSpec, &ref);
        PrimApply(0, allRef(), clearPrim, &ref);
    }
    ArgCleanup(&arg, 1);
    return res;
}

int ExListProp(const std::string &cmdName) {
    int kind = kindOf(cmdName);
    ListData d;
    // Only selected objects are examined, so the listing reflects the selection.
    if (kind == OBJ_SPEC)
        DhApplySpec(selectedRef(), noteSpec, &d);
    else if (kind == OBJ_PEAK)
        DhApplyPeak(selectedRef(), notePeak, &d);
    else
        PrimApply(0, selectedRef(), notePrim, &d);
    if (d.count == 0) {
        CipSetError("no item selected");
        return 2;
    }
    if (d.differ) {
        CipSetError("not all selected items have same properties");
        return 2;
    }
    PuGizmo win = PuCreateTextWindow(cmdName.c_str());
    PropList(d.set, [win](const char *name) {
        // Names starting with "_" are left out of the listing.
        if (name[0] == '_')
            return;
        PuWriteStr(win, name);
        PuWriteStr(win, "\n");
    });
    return 0;
}
