// Pseudo-random numbers: the minimal standard multiplicative congruential generator and normal
// deviates drawn from it. One generator for the whole program.
#pragma once

// Next integer in 1 .. 2^31 - 2.
int RandInt32();
// Seeds that the generator cannot leave (multiples of 2^31 - 1) are replaced by 1.
void RandSetSeed(int seed);
// RandInt32() * 2^-31, in (0, 1).
float RandFloat();
// A standard normal deviate (polar method).
float RandGauss();
// Restores the start-up state, spare deviate included (tests).
void RandReset();
