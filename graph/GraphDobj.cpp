#include "graph/GraphDobj.h"

void GraphDrawobjInit() {}
