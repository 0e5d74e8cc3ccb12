// Command arguments: the interpreter hands each command its name and argument string, and a
// handler reads its arguments from there through argument descriptors.
//
// Interim version: it parses plain numbers and quoted strings only, has no dialogs and
// records nothing for the history.
#pragma once

#include <string>
#include <string_view>

enum ArgType {
    ARG_INT = 0,
    ARG_REAL = 1,
    ARG_STR = 2,
    ARG_CHOICE = 3,
    ARG_FLAGS = 4,
    ARG_CHOICE_LIST = 5,
    ARG_FLAGS_LIST = 6
};

struct ArgDescr {
    int type = ARG_STR;
    std::string label;
    int optional = 0;
    int intValue = 0;
    double realValue = 0.0;
    std::string text;
};

void ArgSetCmd(std::string_view name);
void ArgSet(std::string_view argString);
void ArgInit(ArgDescr *descr, int n);
// 0, or 2 with the error text set.
int ArgGet(ArgDescr *descr, int n);
void ArgCleanup(ArgDescr *descr, int n);

// The command and argument string last handed over by the interpreter.
const std::string &ArgCurrCmd();
const std::string &ArgCurrArg();
