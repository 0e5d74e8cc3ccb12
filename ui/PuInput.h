// Feeds the drawing area's events of the UI layer to the display's pointer input: exposure,
// resize, and press, drag and release of the button combinations 0 (left), 1 (middle) and
// 2 (left and middle).
#pragma once

// Registers the callbacks for the current window and initialises the pointer input.
void PuInputInit();
