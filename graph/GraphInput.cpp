#include "graph/GraphInput.h"

void GraphInputInit() {}
