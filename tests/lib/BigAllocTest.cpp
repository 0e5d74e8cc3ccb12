#include "lib/BigAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Growing from small to huge-page buffers and back keeps the values, and every buffer goes
// back the way it came (the sanitizer build reports a mismatch).
TEST(BigVector, KeepsValuesAcrossSmallAndLargeBuffers) {
    BigVector<float> v;
    for (size_t size : {size_t(10), size_t(300000), size_t(1) << 22, size_t(10), size_t(5)}) {
        const size_t old = v.size();
        v.resize(size);
        for (size_t k = 0; k < std::min(old, size); k++)
            ASSERT_EQ(v[k], float(k)) << size;
        for (size_t k = old; k < size; k++)
            v[k] = float(k);
        v.shrink_to_fit();
    }
    BigVector<double> copy(4, 2.5);
    EXPECT_EQ(copy[3], 2.5);
}

} // namespace
