// The kernel's Cortex-M33 port, first part: execution context, interrupt masking by BASEPRI with
// nesting critical sections, scheduler suspension and the kernel's started flag.
#include <kernel/kernel.h>

#include "port.h"

namespace {

// Keeps two independent nesting counts. Critical sections raise BASEPRI and only the outermost
// exit lowers it; scheduler suspension leaves interrupts running and calls kern_port_resumed at
// the last resume. Interrupt handlers carry the old mask in a variable instead of using the count.
// An exit or resume without its partner asserts.
uint32_t critical_nesting = 0;
uint32_t suspend_nesting = 0;
bool scheduler_started = false;

inline uint32_t read_ipsr() {
    uint32_t value;
    asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

inline uint32_t read_basepri() {
    uint32_t value;
    asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

inline uint32_t read_primask() {
    uint32_t value;
    asm volatile("mrs %0, primask" : "=r"(value));
    return value;
}

inline void write_basepri(uint32_t value) {
    // The isb makes the new mask hold before the next instruction runs; the memory clobber keeps
    // the compiler from moving shared accesses across it.
    asm volatile("msr basepri, %0\n isb" ::"r"(value) : "memory");
}

}  // namespace

namespace kern_port {

void mark_scheduler_started() {
    scheduler_started = true;
}

bool scheduler_suspended() {
    return suspend_nesting != 0;
}

}  // namespace kern_port

extern "C" {

bool kern_scheduler_started(void) {
    return scheduler_started;
}

bool kern_in_isr(void) {
    return read_ipsr() != 0;
}

bool kern_interrupts_masked(void) {
    return read_basepri() != 0 || (read_primask() & 1u) != 0;
}

void kern_enter_critical(void) {
    write_basepri(kern_port::kMaxSyscallPriority);
    // Counted only after masking, so a maskable handler cannot interrupt the update.
    critical_nesting++;
}

void kern_exit_critical(void) {
    if (critical_nesting == 0) kern_assert_failed();
    if (--critical_nesting == 0) write_basepri(0);
}

uint32_t kern_mask_interrupts_from_isr(void) {
    // The previous mask lets calls nest: an inner unmask restores the outer mask, not zero.
    const uint32_t previous = read_basepri();
    write_basepri(kern_port::kMaxSyscallPriority);
    return previous;
}

void kern_unmask_interrupts_from_isr(uint32_t previous) {
    write_basepri(previous);
}

void kern_disable_interrupts(void) {
    write_basepri(kern_port::kMaxSyscallPriority);
}

void kern_enable_interrupts(void) {
    write_basepri(0);
}

void kern_suspend_all(void) {
    suspend_nesting++;
}

void kern_resume_all(void) {
    if (suspend_nesting == 0) kern_assert_failed();
    if (--suspend_nesting == 0) kern_port_resumed();
}

}  // extern "C"
