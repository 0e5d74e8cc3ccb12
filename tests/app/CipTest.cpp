#include "app/Cip.h"
#include <gtest/gtest.h>
TEST(Cip, Placeholder) {}
