// Commands that select spectra, peaks and primitives by expression and define, remove and list
// their properties. Each handler tells the object kind from the end of the command name.
#pragma once

#include <string>
#include <string_view>

// SelectSpec, SelectPeak, SelectPrim.
int ExSelect(const std::string &cmdName);
// DefPropSpec, DefPropPeak, DefPropPrim.
int ExDefProp(const std::string &cmdName);
int ExUndefProp(const std::string &cmdName);
// ListPropSpec, ListPropPeak, ListPropPrim.
int ExListProp(const std::string &cmdName);

// The "#" shorthand of selection expressions: "#1-3,7" stands for ((num = 1..3 || num = 7)),
// "#noesy" for ((name = "noesy")). Text in double quotes is left alone.
std::string ExExpandShorthand(std::string_view text);
