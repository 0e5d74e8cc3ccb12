// Interactive editing of texts placed in the scene.
#pragma once

void GraphTextInit();
