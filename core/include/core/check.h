#pragma once
// Fatal checks and the crash report.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message values 0, 1 and 2 are codes ("Fatal Error", "kova_assert failed", "kova_check failed").
[[noreturn]] void __kova_crash_implementation(const char* message);
void kova_crash_handler(void);

extern volatile const char* __kova_check_message;
extern uint32_t __kova_check_registers[13];

// Forgets a finished crash so that a later one reports afresh (host build: each run starts clean).
// Called by kova_log_init.
void __kova_check_reset(void);

#define kova_crash(message) __kova_crash_implementation((message) ? (const char*)(message) : (const char*)0)
#define kova_check(condition)                                   \
    do {                                                        \
        if(!(condition)) __kova_crash_implementation((const char*)2); \
    } while(0)
#define kova_assert(condition)                                  \
    do {                                                        \
        if(!(condition)) __kova_crash_implementation((const char*)1); \
    } while(0)

#ifdef __cplusplus
}
#endif
