// Virtual track ball: turns a pointer drag in normalized viewport units, where the unit circle is
// the ball's outline, into a rotation matrix.
#pragma once

#include "lib/Mat.h"

// m = rotation that carries the ball point under (x1, y1) to the one under (x2, y2).
void TrackBallCalcMat(float x1, float y1, float x2, float y2, Mat4 &m);
