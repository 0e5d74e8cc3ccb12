#include "graph/GraphText.h"

void GraphTextInit() {}
