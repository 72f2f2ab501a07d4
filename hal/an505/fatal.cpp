// The crash path on the Cortex-M33: registers of the failing code, the halt.
#include <hal/fatal.h>

#include "an505.h"

#include <stdint.h>

extern "C" {

bool kova_hal_fatal_can_report(void) {
    return true;
}

// The registers as they are on entry here: the crash entry has not touched r4-r11 yet.
void kova_hal_fatal_capture_registers(uint32_t registers[13]) {
    asm volatile(
        "str r0, [%0, #0]\n"
        "str r1, [%0, #4]\n"
        "str r2, [%0, #8]\n"
        "str r3, [%0, #12]\n"
        "str r4, [%0, #16]\n"
        "str r5, [%0, #20]\n"
        "str r6, [%0, #24]\n"
        "str r7, [%0, #28]\n"
        "str r8, [%0, #32]\n"
        "str r9, [%0, #36]\n"
        "str r10, [%0, #40]\n"
        "str r11, [%0, #44]\n"
        "str lr, [%0, #48]\n"
        :
        : "r"(registers)
        : "memory");
}

// With a debugger attached the core stops at a breakpoint; otherwise QEMU ends with the crash
// as the run's outcome.
void kova_hal_fatal_halt(const char* message, bool debugger) {
    asm volatile("cpsid i" ::: "memory");
    if (debugger) {
        for (;;) asm volatile("bkpt #0");
    }
    an505_outcome_write("crash", message ? message : "Fatal Error");
    an505_stats_write();
    an505_host_exit(AN505_EXIT_CRASH);
}

bool kova_hal_fatal_in_system(void) {
    return true;
}

void kova_hal_fatal_foreign_assert(const char* file, int line, const char* func, const char* expr) {
    (void)file;
    (void)line;
    (void)func;
    (void)expr;
    kova_hal_fatal_halt(nullptr, false);
}

void kova_hal_fatal_foreign_abort(void) {
    kova_hal_fatal_halt(nullptr, false);
}

}  // extern "C"
