#pragma once
// Inside the kernel's Cortex-M33 port.
#include <kernel/kernel.h>
#include <stdint.h>

namespace kern_port {

// Interrupts at this priority value and above (numerically) are held off by critical sections;
// the kernel's interrupt-safe calls may be made only from them.
constexpr uint32_t kMaxSyscallPriority = 5u << 4;

void mark_scheduler_started();
bool scheduler_suspended();

// Waiting on objects, with interrupts masked: the calling task blocks on `key` (one side of an
// object) for at most `ticks`; the switch happens when the mask is lifted. A waker readies the
// highest-priority waiter (or all) and tells whether one outranks the running task.
void block_on(const void* key, uint32_t ticks);
bool wake_one(const void* key);
bool wake_all(const void* key);
bool deadline_passed(uint32_t deadline);

// The timer task "TimersSrv", created when the scheduler starts.
void start_timer_task();
KernTask timer_task();

// Mutex ownership and priority inheritance.
void mutex_taken(KernTask owner);
void inherit_priority(KernTask owner);
void mutex_given(KernTask owner);

// Event-group waits: the waiter records its condition; a setter readies the waiters whose
// condition its bits meet, hands them the bits, and returns the bits left after their clears.
void event_wait(const void* key, uint32_t bits, bool wait_all, bool clear, uint32_t ticks);
bool event_result(uint32_t* result);
uint32_t event_wake(const void* key, uint32_t bits, bool* higher);

}  // namespace kern_port

extern "C" {
// A switch asked for while the scheduler was suspended happens now.
void kern_port_resumed(void);
// For the switch code: the next task's saved stack pointer, the running task's stack limit.
uint32_t* kern_port_switch_context(uint32_t* stack_pointer);
uint32_t* kern_port_first_stack_pointer(void);
uint32_t* kern_port_current_stack_base(void);
// The task in table slot `slot` (0 to 31; 32 on, the first tasks deleted): its name, stack size
// and the stack it never used, in words (stack painting); false for an empty slot.
bool kern_port_task_stack(uint32_t slot, const char** name, uint32_t* stack_words, uint32_t* free_words);
}
