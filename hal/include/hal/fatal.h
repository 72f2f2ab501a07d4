#pragma once
// Where a crash and a failed assertion meet the platform: the failing code's registers, the halt,
// and the split between the system's own code and code of the platform that shares the image.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True when a crash report can be written and the processor halted. False only where the system
// was called outside its run (host code calling system code directly): the caller traps at once.
bool kova_hal_fatal_can_report(void);

// The twelve general-purpose registers and the link register of the failing code, or zeros where
// the platform cannot capture them.
void kova_hal_fatal_capture_registers(uint32_t registers[13]);

// Halts for good after the report: with a debugger, breakpoints between waits for interrupt;
// without, waits for interrupt. The host ends the run with `message` as its crash outcome.
[[noreturn]] void kova_hal_fatal_halt(const char* message, bool debugger);

// True when the running code is the system's own (on the device always). The host shares its
// process with code of its own (board models, the test harness), which answers false.
bool kova_hal_fatal_in_system(void);

// For code that is not the system's own: the platform's usual report of a failed assertion or an
// abort, and the process stop.
[[noreturn]] void kova_hal_fatal_foreign_assert(const char* file, int line, const char* func,
                                                const char* expr);
[[noreturn]] void kova_hal_fatal_foreign_abort(void);

#ifdef __cplusplus
}
#endif
