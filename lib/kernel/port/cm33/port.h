#pragma once
// Inside the kernel's Cortex-M33 port.
#include <stdint.h>

namespace kern_port {

// Interrupts at this priority value and above (numerically) are held off by critical sections;
// the kernel's interrupt-safe calls may be made only from them.
constexpr uint32_t kMaxSyscallPriority = 5u << 4;

void mark_scheduler_started();
bool scheduler_suspended();

}  // namespace kern_port

extern "C" {
// A switch asked for while the scheduler was suspended happens now.
void kern_port_resumed(void);
// For the switch code: the next task's saved stack pointer, the running task's stack limit.
uint32_t* kern_port_switch_context(uint32_t* stack_pointer);
uint32_t* kern_port_first_stack_pointer(void);
uint32_t* kern_port_current_stack_base(void);
}
