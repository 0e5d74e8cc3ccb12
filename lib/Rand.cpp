#include "lib/Rand.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int32_t InitialState = 1073741823; // 2^30 - 1
constexpr int32_t Modulus = 2147483647;      // 2^31 - 1

int32_t State = InitialState;
bool HaveSpare = false;
float Spare = 0.0f;

} // namespace

int RandInt32() {
    // Schrage's method: 16807 * State mod (2^31 - 1) without overflowing 32 bits.
    constexpr int32_t a = 16807, q = 127773, r = 2836;
    int32_t next = a * (State % q) - r * (State / q);
    if (next < 0)
        next += Modulus;
    State = next;
    return State;
}

void RandSetSeed(int seed) {
    // State 0 maps to itself forever, which would also hang RandGauss.
    State = (seed % Modulus == 0) ? 1 : seed;
}

float RandFloat() {
    // Near 2^31 the conversion to float rounds up to 1; keep the result below it.
    float f = static_cast<float>(RandInt32()) * (1.0f / 2147483648.0f);
    return f < 1.0f ? f : 0.99999994f;
}

float RandGauss() {
    if (HaveSpare) {
        HaveSpare = false;
        return Spare;
    }
    float u, v, s;
    do {
        u = 2.0f * RandFloat() - 1.0f;
        v = 2.0f * RandFloat() - 1.0f;
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f); // s = 0 would divide by zero
    float f = std::sqrt(-2.0f * std::log(s) / s);
    Spare = u * f;
    HaveSpare = true;
    return v * f;
}

void RandReset() {
    State = InitialState;
    HaveSpare = false;
    Spare = 0.0f;
}
