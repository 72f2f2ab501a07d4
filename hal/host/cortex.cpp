// Cycle counter, busy delays, resets and jumps of the processor core, over virtual time.
#include <hal/cortex.h>

#include <core/check.h>
#include <core/log.h>
#include <kernel/sim.h>

#include "../common/cortex_jump_i.h"
#include "board_state.h"

#include <cstdint>
#include <string>

namespace {

constexpr uint32_t kCoreClockHz = 160000000;
constexpr uint32_t kCyclesPerUs = kCoreClockHz / 1000000;

void check_timeout(uint32_t timeout_us) {
    kova_check(uint64_t(timeout_us) * kCyclesPerUs <= UINT32_MAX);
}

}  // namespace

extern "C" {

void kova_hal_cortex_init_early(void) {
    // Trace, the cycle counter, prefetch and the instruction cache need no model: the counter
    // follows virtual time from the start of the run.
}

uint32_t kova_hal_cortex_instructions_per_microsecond(void) {
    return kCyclesPerUs;
}

uint32_t kova_hal_cortex_get_cycle_count(void) {
    return uint32_t(board::detail::now_us() * kCyclesPerUs);
}

KovaHalCortexTimer kova_hal_cortex_timer_get(uint32_t timeout_us) {
    check_timeout(timeout_us);
    return {kova_hal_cortex_get_cycle_count(), timeout_us * kCyclesPerUs};
}

bool kova_hal_cortex_timer_is_expired(KovaHalCortexTimer cortex_timer) {
    return kova_hal_cortex_get_cycle_count() - cortex_timer.start >= cortex_timer.value;
}

void kova_hal_cortex_timer_wait(KovaHalCortexTimer cortex_timer) {
    while (!kova_hal_cortex_timer_is_expired(cortex_timer)) {
        const uint32_t left = cortex_timer.value - (kova_hal_cortex_get_cycle_count() - cortex_timer.start);
        sim::busy_wait_us((left + kCyclesPerUs - 1) / kCyclesPerUs);
    }
}

void kova_hal_cortex_delay_us(uint32_t microseconds) {
    check_timeout(microseconds);
    sim::busy_wait_us(microseconds);
}

void kova_hal_cortex_system_reset(void) {
    sim::end_run(sim::OutcomeKind::Reset);
}

void kova_hal_cortex_jump(KovaHalCortexJumpType type) {
    const char* target = hal_cortex::jump_target_logged(type);
    sim::HostScope host;
    sim::end_run(sim::OutcomeKind::Reset, std::string("jump to the ") + target);
}

}  // extern "C"
