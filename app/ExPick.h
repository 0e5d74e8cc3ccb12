// The peak-picking commands: noise estimation, segmentation, identification by elimination,
// deconvolution, clustering of lineshapes and symmetrization, each on the selected records. The
// parameters given stay in force for the rest of the run and are offered the next time.
#pragma once

#include <string>

int ExNoise(const std::string &cmdName);
int ExSegment(const std::string &cmdName);
int ExIdentify(const std::string &cmdName);
int ExDeconv(const std::string &cmdName);
int ExClusterShape(const std::string &cmdName);
int ExSymmetrize(const std::string &cmdName);

// Back to the initial parameters (tests).
void ExPickReset();
