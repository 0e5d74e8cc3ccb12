/*
 * Turns a command's argument string into filled argument descriptors. The interpreter stores the
 * command name and the argument string in the file-level state S. ArgGet then scans the string one
 * descriptor at a time, through parseArgs and the scan functions. When a required argument is
 * missing, it opens a modal dialog built by createDialog. It then evaluates numeric texts with the
 * expression compiler and writes every value to the history. Dialog callbacks write straight into
 * the caller's descriptors, so those must stay in place until ArgGet returns. ArgGetFilename takes
 * the whole string as a file name, or asks with a file selection box whose directory and pattern
 * it remembers for each command.
 */
#include "app/Arg.h"

#include "app/Cip.h"
#include "app/History.h"
#include "lib/FileName.h"
#include "ui/Pu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Parentheses around a numeric argument nest at most this deep: the outer pair plus the
// expression compiler's own 100 levels, so every expression it accepts can be written here.
// Deeper nesting is a syntax error.
constexpr int ArgMaxNesting = 101;

// Per-command memory for ArgGetFilename: the directory and name pattern the next file selection
// box for cmd opens with.
struct DialEntry {
    std::string cmd;
    std::string dir;
    std::string pattern;
};

// State shared by every function here: the command and argument string last handed over, and the
// file selection memory; ArgReset replaces all of it.
struct ArgState {
    std::string CurrCmd;
    std::string CurrArg;
    std::vector<DialEntry> DialList;
};

ArgState S;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSeparator(char c) { return isBlank(c) || c == ','; }
// Bytes from '!' to '~', so a choice word ends at a blank, a tab or any control or non-ASCII byte.
bool isPrintable(char c) { return c > ' ' && c < 127; }
bool isNumeric(const ArgDescr &d) { return d.type == ARG_INT || d.type == ARG_REAL; }
int itemCount(const ArgDescr &d) { return static_cast<int>(d.items.size()); }

// Every scan and evaluation error goes through here, so the caller gets 2 with the error text
// already set for the interpreter's message.
int fail(const char *text) {
    CipSetError(text);
    return 2;
}

std::string arg2Str(const ArgDescr &d) {
    char buf[64];
    if (d.type == ARG_INT)
        std::snprintf(buf, sizeof buf, "%d", d.intValue);
    else if (d.type == ARG_REAL)
        std::snprintf(buf, sizeof buf, "%.5g", d.realValue);
    else
        return d.text;
    return buf;
}

// Compiles d.text as an expression of d.exprKind. The result must have integer type, or float type
// when the descriptor is real; an integer result for a real argument is converted. With exprKind
// None, the value is computed, stored, the expression freed and checkFunc consulted, where 0 means
// rejection. With any other kind, the compiled expression is moved into d.expr for the handler,
// and neither the value nor checkFunc is touched.
int evalArg(ArgDescr &d) {
    ExprType type;
    std::unique_ptr<Expr> expr = ExprCompile(d.exprKind, d.text, type);
    if (!expr)
        return fail(ExprGetErrorMsg());
    if (type != ExprType::Int && !(d.type == ARG_REAL && type == ExprType::Float))
        return fail("wrong argument type");
    if (d.exprKind != ExprKind::None) {
        d.expr = std::move(expr);
        return 0;
    }
    ExprResult res;
    ExprEval(*expr, res);
    if (d.type == ARG_INT)
        d.intValue = res.intVal;
    else
        d.realValue = res.type == ExprType::Int ? res.intVal : res.floatVal;
    ExprFree(std::move(expr));
    if (d.checkFunc && d.checkFunc(d) == 0)
        return fail("invalid command argument");
    return 0;
}

// A numeric argument in parentheses runs to the matching ")". Double-quoted texts inside are
// skipped, so that a name pattern in an expression may hold parentheses.
int scanParenthesised(const std::string &s, size_t &pos, std::string &out) {
    // pos points at the opening parenthesis; the text between the outer pair is returned. For
    // "(1+(2))" depth goes 1, 2, 1, 0, and out becomes "1+(2)" with pos just past the last ')'.
    size_t start = ++pos;
    int depth = 1;
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '"') {
            size_t close = s.find('"', pos + 1);
            // A quote without its partner ends the scan, which is then reported as unbalanced.
            if (close == std::string::npos)
                break;
            pos = close + 1;
            continue;
        }
        pos++;
        if (c == '(') {
            if (++depth > ArgMaxNesting)
                return fail("syntax error in command arguments");
        } else if (c == ')' && --depth == 0) {
            out = s.substr(start, pos - 1 - start);
            return 0;
        }
    }
    return fail("unbalanced parantheses");
}

// Called only with pos inside the string, so s[pos] exists; an argument starting with ',' yields
// an empty text.
int scanNumber(const std::string &s, size_t &pos, std::string &out) {
    if (s[pos] == '(')
        return scanParenthesised(s, pos, out);
    size_t start = pos;
    // A comma ends it as well, so that "1,2" are two arguments.
    while (pos < s.size() && !isSeparator(s[pos]))
        pos++;
    out = s.substr(start, pos - start);
    return 0;
}

// Only a quoted text is taken; a backslash directly before the closing quote character stands
// for it. An unquoted argument takes nothing and keeps the current text.
int scanString(const std::string &s, size_t &pos, std::string &out) {
    // Leaving pos on an unquoted character makes parseArgs report a syntax error unless that
    // character is a separator. An argument string ", 5" for a string and an integer therefore
    // keeps the string's preset text, counts it as given, and gives the integer "5".
    char quote = s[pos];
    if (quote != '"' && quote != '\'')
        return 0;
    std::string text;
    for (pos++; pos < s.size(); pos++) {
        char c = s[pos];
        // Only the active quote character can be escaped; a backslash before anything else is kept
        // as it is.
        if (c == '\\' && pos + 1 < s.size() && s[pos + 1] == quote) {
            text.push_back(quote);
            pos++;
        } else if (c == quote) {
            pos++;
            out = std::move(text);
            return 0;
        } else {
            text.push_back(c);
        }
    }
    return fail("unterminated string");
}

// The word must equal a label exactly, including case. Every item's state is cleared before the
// match, so exactly one item ends up on, and intValue becomes its index; with duplicate labels the
// first one wins.
int scanChoice(const std::string &s, size_t &pos, ArgDescr &d) {
    size_t start = pos;
    while (pos < s.size() && isPrintable(s[pos]))
        pos++;
    std::string_view word(s.data() + start, pos - start);
    int found = -1;
    for (int i = 0; i < itemCount(d); i++) {
        d.items[i].state = 0;
        if (found < 0 && d.items[i].label == word)
            found = i;
    }
    if (found < 0)
        return fail("unknown enumeration");
    d.items[found].state = 1;
    d.intValue = found;
    return 0;
}

// Expects one '0' or '1' per item, separated by single spaces, so three items read "1 0 1";
// running out of characters before the last item fails with "0 or 1 expected".
int scanFlags(const std::string &s, size_t &pos, ArgDescr &d) {
    for (int i = 0; i < itemCount(d); i++) {
        if (i > 0 && pos < s.size()) {
            if (s[pos] != ' ')
                return fail("space expected");
            pos++;
        }
        if (pos >= s.size() || (s[pos] != '0' && s[pos] != '1'))
            return fail("0 or 1 expected");
        d.items[i].state = s[pos++] - '0';
    }
    return 0;
}

// Fills descriptors in order from the argument string; given[i] tells which were there.
int parseArgs(ArgDescr *descr, int n, std::vector<bool> &given) {
    // Each argument must be followed by the end of the string or by blanks and at most one comma,
    // so "1 2", "1,2" and "1 , 2" all yield two arguments.
    const std::string &s = S.CurrArg;
    size_t pos = 0;
    int i = 0;
    while (pos < s.size()) {
        // Checked before indexing, so both descr and given are never written past n.
        if (i == n)
            return fail("too many arguments");
        ArgDescr &d = descr[i];
        int res = 0;
        switch (d.type) {
        case ARG_INT:
        case ARG_REAL:
            res = scanNumber(s, pos, d.text);
            // Slider values are evaluated now, because the dialog shows them as a slider position;
            // other numbers keep their text and are evaluated only after the dialog in ArgGet.
            if (res == 0 && d.slider)
                res = evalArg(d);
            break;
        case ARG_STR:
            res = scanString(s, pos, d.text);
            break;
        case ARG_CHOICE:
        case ARG_CHOICE_LIST:
            res = scanChoice(s, pos, d);
            break;
        case ARG_FLAGS:
        case ARG_FLAGS_LIST:
            res = scanFlags(s, pos, d);
            break;
        default:
            res = fail("syntax error in command arguments");
            break;
        }
        if (res != 0)
            return res;
        given[i++] = true;
        if (pos < s.size() && !isSeparator(s[pos]))
            return fail("syntax error in command arguments");
        while (pos < s.size() && isBlank(s[pos]))
            pos++;
        if (pos < s.size() && s[pos] == ',')
            pos++;
        while (pos < s.size() && isBlank(s[pos]))
            pos++;
    }
    return 0;
}

// Modal waits: the dialog's buttons end the wait. Call data of the value callbacks: the new
// text (const char *) for text fields, the new value (float *) for sliders.
enum WaitState { WAITING, ACCEPTED, CANCELLED };

// One modal wait. cmd titles the dialog and selects the help file. state is changed only by the
// callbacks while waitForArg runs its event loop.
struct Dialog {
    PuGizmo gizmo = nullptr;
    WaitState state = WAITING;
    std::string cmd;
    std::string fileName; // file selection boxes
};

// Call data, when present, is taken as the chosen file's name; this is how file selection boxes
// deliver their result.
void okCB(PuGizmo, const char *, void *clientData, void *callData) {
    auto *dial = static_cast<Dialog *>(clientData);
    dial->state = ACCEPTED;
    if (callData)
        dial->fileName = static_cast<const char *>(callData);
}

void cancelCB(PuGizmo, const char *, void *clientData, void *) {
    static_cast<Dialog *>(clientData)->state = CANCELLED;
}

void helpCB(PuGizmo, const char *, void *clientData, void *) {
    auto *dial = static_cast<Dialog *>(clientData);
    CipShowHelpFile(dial->gizmo, dial->cmd);
}

// Only stores the typed text; numeric texts are compiled and checked after the dialog closes.
void textCB(PuGizmo, const char *, void *clientData, void *callData) {
    if (callData)
        static_cast<ArgDescr *>(clientData)->text = static_cast<const char *>(callData);
}

// Pressing Return in a text field accepts the whole dialog, like the OK button.
void textActivateCB(PuGizmo, const char *, void *clientData, void *) {
    static_cast<Dialog *>(clientData)->state = ACCEPTED;
}

// Integer sliders round to the nearest value, half away from zero, so 2.5 gives 3 and 2.4 gives 2.
// The text is rewritten so that it matches the new value.
void sliderCB(PuGizmo, const char *, void *clientData, void *callData) {
    if (!callData)
        return;
    auto *d = static_cast<ArgDescr *>(clientData);
    float v = *static_cast<const float *>(callData);
    if (d->type == ARG_INT)
        d->intValue = static_cast<int>(std::lround(v));
    else
        d->realValue = v;
    d->text = arg2Str(*d);
    if (d->checkFunc)
        d->checkFunc(*d);
}

// Changes only the first item whose label equals the toggled name. Switching an item off leaves
// intValue alone, which is why ArgChosen can still report the offered item.
void itemCB(PuGizmo, const char *name, void *clientData, void *callData) {
    auto *d = static_cast<ArgDescr *>(clientData);
    if (!name || !callData)
        return;
    int state = static_cast<const PuSelectStruc *>(callData)->state ? 1 : 0;
    for (int i = 0; i < itemCount(*d); i++) {
        if (d->items[i].label != name)
            continue;
        d->items[i].state = state;
        if (state)
            d->intValue = i;
        break;
    }
}

// Grid rows a descriptor takes, counting its label row. A radio box takes rows + 1, a check box
// takes one row per item plus one, and a list shows at most 7 entries, so a 12-item list takes 8
// rows; the other types take a single row.
int rowsOf(const ArgDescr &d) {
    switch (d.type) {
    case ARG_CHOICE:
        return d.rows + 1;
    case ARG_FLAGS:
        return itemCount(d) + 1;
    case ARG_CHOICE_LIST:
    case ARG_FLAGS_LIST:
        return std::min(itemCount(d), 7) + 1;
    default:
        return 1;
    }
}

// Builds a three-column grid. Value fields sit beside their label, in column 0 with the field
// spanning columns 1 and 2. Item boxes get a full-width label row with the box below it. The rows
// add up to the total computed first. If the device cannot create the dialog, gizmo stays null.
void createDialog(Dialog &dial, ArgDescr *descr, int n) {
    int rows = 0;
    for (int i = 0; i < n; i++)
        rows += rowsOf(descr[i]);
    dial.gizmo = PuCreateDialog(dial.cmd.c_str(), 3, rows);
    if (!dial.gizmo)
        return;
    int row = 0;
    for (int i = 0; i < n; i++) {
        ArgDescr &d = descr[i];
        PuGizmo label = PuCreateLabel(dial.gizmo, d.label.c_str());
        if (d.type == ARG_INT || d.type == ARG_REAL || d.type == ARG_STR) {
            PuSetConstraints(label, 0, row, 1, 1);
            PuGizmo field;
            if (d.type != ARG_STR && d.slider) {
                float value = d.type == ARG_INT ? static_cast<float>(d.intValue)
                                                : static_cast<float>(d.realValue);
                field = PuCreateSlider(dial.gizmo, d.label.c_str(), d.minimum, d.maximum,
                                       d.decimals, value);
                // The callbacks keep pointers to the caller's descriptors and to dial, so both
                // must outlive the wait in waitForArg.
                PuAddGizmoCB(field, PU_CB_VALUE, sliderCB, &d, nullptr);
            } else {
                field = PuCreateTextField(dial.gizmo, d.label.c_str(), d.text.c_str());
                PuAddGizmoCB(field, PU_CB_VALUE, textCB, &d, nullptr);
                PuAddGizmoCB(field, PU_CB_ACTIVATE, textActivateCB, &dial, nullptr);
            }
            PuSetConstraints(field, 1, row, 2, 1);
            row++;
            continue;
        }
        PuSetConstraints(label, 0, row, 3, 1);
        int boxRows = rowsOf(d) - 1;
        PuGizmo box;
        if (d.type == ARG_CHOICE_LIST || d.type == ARG_FLAGS_LIST) {
            box = PuCreateList(dial.gizmo, d.label.c_str());
            PuSetBool(box, 1, d.type == ARG_FLAGS_LIST);
            PuSetInt(box, 2, boxRows);
            for (const ArgItem &item : d.items)
                PuAddListEntry(box, item.label.c_str(), item.state);
        } else {
            if (d.type == ARG_CHOICE) {
                box = PuCreateRadioBox(dial.gizmo, d.label.c_str());
                PuSetInt(box, 3, d.rows);
            } else {
                box = PuCreateCheckBox(dial.gizmo, d.label.c_str());
            }
            for (const ArgItem &item : d.items)
                PuAddToggle(box, item.label.c_str(), item.state);
        }
        PuAddGizmoCB(box, PU_CB_SELECT, itemCB, &d, nullptr);
        // The box starts below its own label row, and row then skips both.
        PuSetConstraints(box, 0, row + 1, 3, boxRows);
        row += boxRows + 1;
    }
}

// A device that cannot make the dialog accepts it as it stands, like the terminal does.
int waitForArg(Dialog &dial) {
    // Returns 3 when the dialog was cancelled and 0 otherwise. The busy cursor is switched off
    // while the user answers and back on afterwards, because the command that asked keeps running.
    // The dialog is destroyed before returning, so no callback can reach the now-finished Dialog.
    if (!dial.gizmo)
        return 0;
    PuAddGizmoCB(dial.gizmo, PU_CB_OK, okCB, &dial, nullptr);
    PuAddGizmoCB(dial.gizmo, PU_CB_CANCEL, cancelCB, &dial, nullptr);
    PuAddGizmoCB(dial.gizmo, PU_CB_HELP, helpCB, &dial, nullptr);
    PuSwitchGizmo(dial.gizmo, 1);
    PuSetBusyCursor(0);
    while (dial.state == WAITING)
        PuProcessEvent();
    PuSetBusyCursor(1);
    PuDestroyGizmo(dial.gizmo);
    dial.gizmo = nullptr;
    return dial.state == CANCELLED ? 3 : 0;
}

// Records what each argument became. Slider numbers are written as their formatted values and
// typed numbers as their expression text. Choices are written by label, and nothing at all when
// the index is out of range. Flags are written as one 0 or 1 per item.
void writeHistory(const ArgDescr *descr, int n) {
    for (int i = 0; i < n; i++) {
        const ArgDescr &d = descr[i];
        switch (d.type) {
        case ARG_INT:
        case ARG_REAL:
            if (d.slider)
                HistoryArgIdent(arg2Str(d));
            else
                HistoryArgExpr(d.text);
            break;
        case ARG_STR:
            HistoryArgStr(d.text);
            break;
        case ARG_CHOICE:
        case ARG_CHOICE_LIST:
            if (d.intValue >= 0 && d.intValue < itemCount(d))
                HistoryArgIdent(d.items[d.intValue].label);
            break;
        default:
            for (const ArgItem &item : d.items)
                HistoryArgIdent(item.state ? "1" : "0");
            break;
        }
    }
}

} // namespace

// The interpreter calls both before every command, so they always describe the command now
// running.
void ArgSetCmd(std::string_view name) { S.CurrCmd = name; }
void ArgSet(std::string_view argString) { S.CurrArg = argString; }

const std::string &ArgCurrCmd() { return S.CurrCmd; }
const std::string &ArgCurrArg() { return S.CurrArg; }

void ArgReset() { S = ArgState{}; }

// Resets every field except type and checkFunc. rows returns to 1, the single row a radio box
// needs.
void ArgInit(ArgDescr *descr, int n) {
    for (int i = 0; i < n; i++) {
        ArgDescr &d = descr[i];
        d.label.clear();
        d.slider = 0;
        d.optional = 0;
        d.exprKind = ExprKind::None;
        d.expr.reset();
        d.minimum = d.maximum = 0.0f;
        d.decimals = 0;
        d.rows = 1;
        d.items.clear();
        d.intValue = 0;
        d.realValue = 0.0;
        d.text.clear();
    }
}

// Parses first, so that values given in the argument string appear in the dialog. Missing numbers
// get their current value as text to show. Only a missing argument that is not optional opens the
// dialog, and the dialog then shows every descriptor. Non-slider numbers are evaluated only at the
// end, whether they were typed in the string or in the dialog, and the history is written only
// when everything succeeded. Returns 0, 2 or 3; after an error the descriptors may be partly
// filled, so ArgCleanup is still needed.
int ArgGet(ArgDescr *descr, int n) {
    // A negative n is treated as zero, so any argument string at all is then too many.
    std::vector<bool> given(static_cast<size_t>(std::max(n, 0)), false);
    int res = parseArgs(descr, n, given);
    if (res != 0)
        return res;

    bool dialogNeeded = false;
    for (int i = 0; i < n; i++) {
        if (given[i])
            continue;
        if (isNumeric(descr[i]) && descr[i].text.empty())
            descr[i].text = arg2Str(descr[i]);
        if (!descr[i].optional)
            dialogNeeded = true;
    }
    if (dialogNeeded) {
        Dialog dial;
        dial.cmd = S.CurrCmd;
        createDialog(dial, descr, n);
        if (waitForArg(dial) == 3)
            return 3;
    }

    for (int i = 0; i < n; i++) {
        if (isNumeric(descr[i]) && !descr[i].slider) {
            res = evalArg(descr[i]);
            if (res != 0)
                return res;
        }
    }
    writeHistory(descr, n);
    return 0;
}

// Clears texts and gives kept expressions back to the expression module; calling it twice is
// harmless because both end up empty.
void ArgCleanup(ArgDescr *descr, int n) {
    for (int i = 0; i < n; i++) {
        descr[i].text.clear();
        if (descr[i].expr)
            ExprFree(std::move(descr[i].expr));
    }
}

// A non-empty argument string is the file name as it stands, with no quote handling. The directory
// and pattern passed in only seed the first entry for a command; later boxes start from the
// remembered ones. Returns 3, with nothing recorded, when the box is cancelled.
int ArgGetFilename(std::string &result, const std::string &directory, const std::string &pattern) {
    if (!S.CurrArg.empty()) {
        result = S.CurrArg;
        HistoryArgIdent(result);
        return 0;
    }
    // Commands run while the box waits replace the current command and may add entries.
    std::string cmd = S.CurrCmd;
    // Searched afresh on each use, because a push_back by a nested command can move the list's
    // elements and invalidate any iterator kept from before.
    auto entryOf = [&cmd]() {
        return std::find_if(S.DialList.begin(), S.DialList.end(),
                            [&cmd](const DialEntry &e) { return e.cmd == cmd; });
    };
    if (entryOf() == S.DialList.end())
        S.DialList.push_back({cmd, directory, pattern});
    Dialog dial;
    dial.cmd = cmd;
    dial.gizmo =
        PuCreateFileSelectionBox(cmd.c_str(), entryOf()->dir.c_str(), entryOf()->pattern.c_str());
    if (waitForArg(dial) == 3)
        return 3;
    result = dial.fileName;
    HistoryArgIdent(result);
    // An empty choice (the terminal's) would leave the next box nowhere.
    if (!result.empty()) {
        // The directory becomes the path part of the chosen name, and the pattern becomes "*."
        // plus its extension, so choosing a file ending in ".ucsf" makes the next box list
        // "*.ucsf".
        auto entry = entryOf();
        DStr part;
        DStrAssignStr(&part, result);
        FileNamePath(&part);
        entry->dir = DStrToStr(&part);
        DStrAssignStr(&part, result);
        FileNameExt(&part);
        entry->pattern = std::string("*.") + DStrToStr(&part);
    }
    return 0;
}

// descr must hold at least as many descriptors as there are types; only those get a type and
// ArgInit.
void ArgInitTypes(ArgDescr *descr, std::initializer_list<int> types) {
    int n = 0;
    for (int t : types)
        descr[n++].type = t;
    ArgInit(descr, n);
}

// Appends one item per name, so it relies on the descriptor's items being empty, as ArgInit leaves
// them. Asking for item 5 of three names turns item 0 on instead.
void ArgSetChoice(ArgDescr &descr, const char *label, const std::vector<const char *> &names,
                  int chosen) {
    if (chosen < 0 || chosen >= static_cast<int>(names.size()))
        chosen = 0;
    descr.label = label;
    for (size_t i = 0; i < names.size(); i++)
        descr.items.push_back({names[i], static_cast<int>(i) == chosen ? 1 : 0});
    descr.intValue = chosen;
}

// Falls back to item 0 whenever intValue is not a valid index.
int ArgChosen(const ArgDescr &descr) {
    return descr.intValue >= 0 && descr.intValue < static_cast<int>(descr.items.size())
               ? descr.intValue
               : 0;
}
