// The kernel's hooks for images that run the kernel port without the core runtime: the idle and
// timer tasks' memory, and a kernel assertion as a failed run.
#include "target_kernel.h"
#include "target_test.h"

namespace {

TaskMemory<256> idle_memory, timer_memory;

}  // namespace

extern "C" {

void kern_get_idle_task_memory(StaticTask_t** tcb, uint32_t** stack, uint32_t* stack_words) {
    *tcb = &idle_memory.tcb;
    *stack = idle_memory.stack;
    *stack_words = 256;
}

void kern_get_timer_task_memory(StaticTask_t** tcb, uint32_t** stack, uint32_t* stack_words) {
    *tcb = &timer_memory.tcb;
    *stack = timer_memory.stack;
    *stack_words = 256;
}

void kern_assert_failed(void) {
    target_check(false, "kernel assert");
    target_test_end("kernel assert");
}

}  // extern "C"
