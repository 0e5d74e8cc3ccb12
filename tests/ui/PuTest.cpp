#include "ui/Pu.h"
#include <gtest/gtest.h>
TEST(Pu, Placeholder) {}
