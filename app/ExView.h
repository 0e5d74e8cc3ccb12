// The view commands: window size, stereo, drawing delay and precision, zoom, rotation and
// translation of the movable spectra, background colour, clipping slab, view angle, light, fog,
// projection, rendering features, the height scale, contour level, displayed region and
// resolution of the selected spectra, and the animation and rock driven by UI time-outs.
#pragma once

#include <string>

int ExFullscreen(const std::string &cmdName);
int ExDrawSize(const std::string &cmdName);
int ExStereo(const std::string &cmdName);
int ExDrawDelay(const std::string &cmdName);
int ExDrawPrec(const std::string &cmdName);
// ZoomAbs and ZoomRel.
int ExZoom(const std::string &cmdName);
// RotateX, RotateY and RotateZ.
int ExRotate(const std::string &cmdName);
int ExRotateInit(const std::string &cmdName);
// MoveX, MoveY and MoveZ.
int ExMove(const std::string &cmdName);
int ExBackColor(const std::string &cmdName);
// ClipPos and ClipSize.
int ExClip(const std::string &cmdName);
int ExViewAngle(const std::string &cmdName);
int ExLight(const std::string &cmdName);
int ExFog(const std::string &cmdName);
int ExProjection(const std::string &cmdName);
int ExRendering(const std::string &cmdName);
int ExScale(const std::string &cmdName);
int ExLevel(const std::string &cmdName);
int ExExpand(const std::string &cmdName);
int ExResolution(const std::string &cmdName);
int ExStartAnim(const std::string &cmdName);
int ExStopAnim(const std::string &cmdName);
int ExStartRock(const std::string &cmdName);
int ExStopRock(const std::string &cmdName);

// Forgets the remembered values and any running animation or rock (tests).
void ExViewReset();
