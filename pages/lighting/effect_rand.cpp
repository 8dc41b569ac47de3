#include "pages/lighting/effect_rand.h"

#include "platform/base/clock.h"

namespace {

// Each thread draws from its own sequence: the lighting preview on the UI thread and the music
// frames on the music thread seed and draw at the same time.
thread_local uint32_t g_seed = 1;

}  // namespace

void effect_srand(uint32_t seed) { g_seed = seed; }

int effect_rand() {
    g_seed = g_seed * 214013u + 2531011u;
    return (int)((g_seed >> 16) & (uint32_t)EFFECT_RAND_MAX);
}

void effect_seed_tick() { effect_srand(base::GetTickCount()); }

void effect_seed_time() { effect_srand((uint32_t)(base::GetClock().NowUs() / 1'000'000)); }
