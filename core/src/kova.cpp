// Runtime start-up: initialisation before the scheduler, scheduler start, the reaper loop, and
// the memory the kernel's own tasks run on.
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"

extern "C" {

void kova_init(void) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(!kova_kernel_is_running());
    kova_thread_init();
    kova_log_init();
    kova_record_init();
}

void kova_run(void) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(!kova_kernel_is_running());
    kern_start_scheduler();
}

void kova_background(void) { kova_thread_scrub(); }

void kern_get_idle_task_memory(StaticTask_t** tcb, uint32_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<uint32_t*>(memmgr_alloc_from_pool(512));
    *stack_words = 128;
}

void kern_get_timer_task_memory(StaticTask_t** tcb, uint32_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<uint32_t*>(memmgr_alloc_from_pool(1024));
    *stack_words = 256;
}

}  // extern "C"
