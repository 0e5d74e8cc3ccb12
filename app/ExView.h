// Commands that change how the selected spectra are shown.
#pragma once

#include <string>

int ExLevel(const std::string &cmdName);
