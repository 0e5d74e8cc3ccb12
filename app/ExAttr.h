// Commands that change how the selected spectra, peaks and primitives look (style, colour,
// material, texture, markers, lines, shading, text size) and list their attributes. Each handler
// serving several commands tells the object kind from the end of the command name.
#pragma once

#include <string>

int ExStyleSpec(const std::string &cmdName);
// AxisSpec: ppm axes on or off for the selected spectra.
int ExAxisSpec(const std::string &cmdName);
int ExStylePeak(const std::string &cmdName);
int ExLabelPeak(const std::string &cmdName);
// ColorSpec, ColorPeak, ColorPrim.
int ExColor(const std::string &cmdName);
// MaterialSpec, MaterialPeak, MaterialPrim.
int ExMaterial(const std::string &cmdName);
// TextureSpec, TexturePeak, TexturePrim.
int ExTexture(const std::string &cmdName);
int ExRadius(const std::string &cmdName);
int ExAngle(const std::string &cmdName);
int ExLength(const std::string &cmdName);
// LineSpec, LinePeak, LinePrim.
int ExLine(const std::string &cmdName);
// ShadeSpec, ShadePeak, ShadePrim.
int ExShade(const std::string &cmdName);
// SizeText.
int ExFontSize(const std::string &cmdName);
// AttrSpec, AttrPeak, AttrPrim.
int ExAttr(const std::string &cmdName);

// Forgets the values the dialogs remember (tests).
void ExAttrReset();
