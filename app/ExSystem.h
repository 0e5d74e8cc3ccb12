// Commands that manage the program as a whole: help, memory, macros, quitting, the shell.
#pragma once

#include <string>

// Ends the program: the IO cleanup runs the quit callbacks, which save the parameters.
int ExQuit(const std::string &cmdName);
