// The OpenGL devices "OpenGL" and "OpenGLD" (the same with display objects as display lists):
// 3D devices that draw with OpenGL and GLU into the rendering context that the caller made
// current. View, matrices, lighting and fog are OpenGL's own; this library opens no window.
#pragma once

#include "sg/Sg.h"

extern SgDev SgOGLDev;
extern SgDev SgOGLDDev;
