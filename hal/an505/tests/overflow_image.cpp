// A thread that overflows its stack on the board: the stack limit (PSPLIM) turns the overflow into
// a usage fault, its handler reports the cause on the console and the crash ends QEMU with the
// crash as the run's outcome.
#include <core/kova.h>
#include <core/log.h>
#include <core/thread.h>
#include <hal/cortex.h>
#include <hal/init.h>
#include <hal/serial_control.h>

namespace {

// Each call keeps its frame (the array is used after the recursive call).
int deeper(int depth) {
    volatile char frame[64];
    frame[0] = char(depth);
    const int below = depth > 1000000 ? 0 : deeper(depth + 1);
    return frame[0] + below;
}

int32_t overflow(void* context) {
    (void)context;
    KOVA_LOG_I("Overflow", "Recursing");
    return deeper(0);
}

int32_t init(void* context) {
    (void)context;
    kova_hal_init();
    kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
    KovaThread* thread = kova_thread_alloc_ex("Overflow", 1024, overflow, nullptr);
    kova_thread_start(thread);
    for (;;) kova_delay_ms(1000);
    return 0;
}

}  // namespace

int main(void) {
    kova_init();
    kova_hal_init_early();
    kova_thread_start(kova_thread_alloc_ex("Init", 4096, init, nullptr));
    kova_run();
    kova_hal_cortex_system_reset();
}
