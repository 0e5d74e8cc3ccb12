// Pointer input of the drawing area: picking, selection, rotation and moves with the mouse.
#pragma once

void GraphInputInit();
