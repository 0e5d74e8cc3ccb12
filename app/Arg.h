// Command arguments: a handler describes what it expects in argument descriptors, and ArgGet
// fills them from the argument string the interpreter handed over, asks for missing ones in a
// dialog, evaluates numeric arguments as expressions and records them for the history.
#pragma once

#include "data/Expr.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum ArgType {
    ARG_INT = 0,
    ARG_REAL = 1,
    ARG_STR = 2,
    ARG_CHOICE = 3,
    ARG_FLAGS = 4,
    ARG_CHOICE_LIST = 5,
    ARG_FLAGS_LIST = 6
};

struct ArgItem {
    std::string label;
    int state = 0; // 0 or 1
};

struct ArgDescr;
// Called after a numeric value was set (and on every slider movement); 0 rejects the value.
using ArgCheckFunc = int (*)(ArgDescr &descr);

// The handler sets type, calls ArgInit, then fills what it needs. The item count of types 3-6
// is items.size().
struct ArgDescr {
    int type = ARG_STR;
    std::string label;
    int slider = 0;
    int optional = 0;
    ExprKind exprKind = ExprKind::None;
    float minimum = 0.0f; // slider
    float maximum = 0.0f; // slider
    int decimals = 0;     // slider
    int rows = 1;         // type 3: rows of toggles
    std::vector<ArgItem> items;
    // Kept compiled for the handler when exprKind is not None.
    std::unique_ptr<Expr> expr;
    int intValue = 0; // type 0; types 3 and 5: index of the chosen item
    double realValue = 0.0;
    std::string text; // types 0-2 as typed (for 0 and 1 the expression text)
    ArgCheckFunc checkFunc = nullptr;
};

// The interpreter hands over every command's name and argument string.
void ArgSetCmd(std::string_view name);
void ArgSet(std::string_view argString);

// Clears everything but the type and the check function.
void ArgInit(ArgDescr *descr, int n);
// 0, 2 (error text set) or 3 (the user cancelled the dialog).
int ArgGet(ArgDescr *descr, int n);
// Frees texts and kept expressions; every handler calls it on every path after ArgGet.
void ArgCleanup(ArgDescr *descr, int n);
// ArgGet, then the handler's work (only on success; it gives the result), then ArgCleanup.
template <class Work> int ArgRun(ArgDescr *descr, int n, Work work) {
    int res = ArgGet(descr, n);
    if (res == 0)
        res = work();
    ArgCleanup(descr, n);
    return res;
}

// Handlers' shorthands: the first descriptors get these types and ArgInit.
void ArgInitTypes(ArgDescr *descr, std::initializer_list<int> types);
// A choice among the names offering item chosen (the first one when chosen is out of range).
void ArgSetChoice(ArgDescr &descr, const char *label, const std::vector<const char *> &names,
                  int chosen);
// The chosen item; a dialog that left every toggle off keeps the offered one.
int ArgChosen(const ArgDescr &descr);
// The whole argument string is the file name; without one a file selection box asks, starting
// where the last choice for this command was made. 0, 2 or 3.
int ArgGetFilename(std::string &result, const std::string &directory, const std::string &pattern);

// The command and argument string last handed over by the interpreter.
const std::string &ArgCurrCmd();
const std::string &ArgCurrArg();
// Forgets the file selection memory (tests).
void ArgReset();
