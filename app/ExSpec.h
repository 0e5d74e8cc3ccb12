// Commands that open and remove spectra and write results out: the peak list of the selected
// spectra in the Vesk peak-list format, and the rotation of a spectrum as a macro.
#pragma once

#include <string>

// OpenVesk, OpenHalvik, OpenPipe and OpenUcsf; the name selects the format ("OpenHalvik" Halvik,
// "OpenPipe" NMRPipe, "OpenUcsf" UCSF, any other Vesk).
int ExOpen(const std::string &cmdName);
int ExRemoveSpec(const std::string &cmdName);
int ExWritePeak(const std::string &cmdName);
int ExWriteRotation(const std::string &cmdName);

// Colour code of the peak list for a quality: 1 (best) ... 6.
int ExPeakColor(float quality);
