// Hardware random number generator: a deterministic generator seeded from the board's
// configuration, restarted at every run.
#include <hal/random.h>

#include <core/check.h>
#include <core/sync.h>

#include "board_state.h"

#include <cstdlib>

namespace {

KovaMutex* rng_mutex = nullptr;
bool seeded = false;
uint64_t state = 0;

uint32_t next_word() {
    if (!seeded) {
        state = board::config().seed;
        seeded = true;
    }
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

}  // namespace

extern "C" void kova_hal_random_init(void) {
    board::detail::track_run_state();
    rng_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    std::srand(kova_hal_random_get());
}

extern "C" uint32_t kova_hal_random_get(void) {
    kova_check(rng_mutex);
    kova_check(kova_mutex_acquire(rng_mutex, KovaWaitForever) == KovaStatusOk);
    const uint32_t word = next_word();
    kova_check(kova_mutex_release(rng_mutex) == KovaStatusOk);
    return word;
}

void board::detail::random_run_start() {
    // The mutex lived in the previous run's heap.
    rng_mutex = nullptr;
    seeded = false;
}
