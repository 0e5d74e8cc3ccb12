// Commands that write the scene to files: vector and scene files through the graphics library's
// file devices, raster images through the IO device, and the plot parameters.
#pragma once

#include <string>

// PlotPs, PlotCps, PlotPov, PlotVrml, PlotFm3, PlotFm4.
int ExPlot(const std::string &cmdName);
// PlotTiff, PlotJpeg, PlotPng.
int ExPlotDump(const std::string &cmdName);
int ExPlotPar(const std::string &cmdName);
int ExPlotUnit(const std::string &cmdName);
