// The preview's own random numbers, with the C library's ranges (0 to EFFECT_RAND_MAX) and its
// linear congruence, seeded from the program clock so that a preview is the same under the
// virtual clock every time. The state is the calling thread's own: each thread starts at seed 1 and a
// seed given in one thread does not move another's sequence.
#pragma once

#include <cstdint>

constexpr int EFFECT_RAND_MAX = 0x7FFF;

void effect_srand(uint32_t seed);
int effect_rand();
// Seeds with the tick count (GetTickCount) or with the time in seconds.
void effect_seed_tick();
void effect_seed_time();
