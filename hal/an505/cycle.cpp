// The processor core on the board: the cycle counter (CMSDK TIMER1 running free at the 25 MHz
// system clock; QEMU has no DWT cycle counter), busy delays and jumps.
#include <hal/cortex.h>

#include <core/check.h>
#include <core/log.h>

#include "../common/cortex_jump_i.h"
#include "an505.h"

#include <stdint.h>

namespace {

constexpr uint32_t kCoreClockHz = 25000000;
constexpr uint32_t kCyclesPerUs = kCoreClockHz / 1000000;

struct CmsdkTimer {
    volatile uint32_t ctrl;
    volatile uint32_t value;
    volatile uint32_t reload;
    volatile uint32_t intstatus;
};
CmsdkTimer* const cycle_timer = reinterpret_cast<CmsdkTimer*>(0x50001000u);

void check_timeout(uint32_t timeout_us) {
    kova_check(uint64_t(timeout_us) * kCyclesPerUs <= UINT32_MAX);
}

}  // namespace

extern "C" {

void kova_hal_cortex_init_early(void) {
    an505_faults_enable();
    cycle_timer->ctrl = 0;
    cycle_timer->reload = 0xFFFFFFFFu;
    cycle_timer->value = 0xFFFFFFFFu;
    cycle_timer->ctrl = 1u;
}

uint32_t kova_hal_cortex_instructions_per_microsecond(void) {
    return kCyclesPerUs;
}

// The timer counts down: cycles since it started.
uint32_t kova_hal_cortex_get_cycle_count(void) {
    return 0xFFFFFFFFu - cycle_timer->value;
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
    }
}

void kova_hal_cortex_delay_us(uint32_t microseconds) {
    kova_hal_cortex_timer_wait(kova_hal_cortex_timer_get(microseconds));
}

void kova_hal_cortex_jump(KovaHalCortexJumpType type) {
    hal_cortex::jump_target_logged(type);
    kova_hal_cortex_system_reset();
}

}  // extern "C"
