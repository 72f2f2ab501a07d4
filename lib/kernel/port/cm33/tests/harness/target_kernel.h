#pragma once
// Static memory of a task in the kernel port's test images; images that link harness/kernel_hooks.cpp
// get the idle and timer tasks' memory and a kernel assertion as a failed run from there.
#include <kernel/kernel.h>

template <uint32_t Words>
struct TaskMemory {
    StaticTask_t tcb;
    uint32_t stack[Words];
};
