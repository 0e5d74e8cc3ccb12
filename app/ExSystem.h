// Commands that manage the program as a whole: help, memory, macros, quitting, the shell.
#pragma once

#include <string>

int ExMemory(const std::string &cmdName);
int ExPathNames(const std::string &cmdName);
// XMacUser and XMacStand.
int ExXMac(const std::string &cmdName);
int ExHelpApropos(const std::string &cmdName);
// Destroys every spectrum, region, peak and primitive once the user confirms.
int ExInitAll(const std::string &cmdName);
int ExHelpMouse(const std::string &cmdName);
int ExHelpButton(const std::string &cmdName);
int ExHelpProp(const std::string &cmdName);
// Ends the program: the IO cleanup runs the quit callbacks, which save the parameters.
int ExQuit(const std::string &cmdName);
int ExSystem(const std::string &cmdName);
