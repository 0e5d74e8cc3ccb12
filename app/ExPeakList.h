// The peak list of one spectrum in the formats other programs read: NMRPipe tables (".tab"),
// Sparky peak lists (".list") and comma-separated values (".csv").
#pragma once

#include <string>

// WritePeakList FORMAT [file]: FORMAT is "tab", "list" or "csv".
int ExWritePeakList(const std::string &cmdName);
