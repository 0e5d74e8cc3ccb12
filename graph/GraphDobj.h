// Interactive editing of drawing objects placed in the scene.
#pragma once

void GraphDrawobjInit();
