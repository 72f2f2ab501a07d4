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
