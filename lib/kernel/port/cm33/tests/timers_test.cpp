// The kernel port's timers and task control on QEMU's mps2-an505: an auto-reload timer fires once
// per period until stopped, a one-shot timer once, a new period starts a timer; functions pended
// from an interrupt and event bits set from one arrive through the timer task "TimersSrv"; a
// suspended task stands still until resumed, a deleted one for good.
#include <kernel/kernel.h>

#include "target_kernel.h"
#include "target_test.h"

#include <string.h>

namespace {

TaskMemory<512> main_memory, worker_memory;
KernTask worker_task;

StaticTimer_t periodic_storage, once_storage;
KernTimer periodic, once;
volatile uint32_t periodic_count = 0, once_count = 0;
int timer_tag = 0;

// Both timers share this callback, which runs on the timer task and picks the counter by handle,
// so a one-shot firing can't pass for a periodic one.
void count(KernTimer timer) {
    volatile uint32_t& counter = timer == periodic ? periodic_count : once_count;
    counter = counter + 1;
}

StaticEventGroup_t group_storage;
KernEventGroup group;
volatile bool pended_on_timer_task = false;
volatile uint32_t pended_value = 0;

void pended(void* parameter, uint32_t value) {
    // A null handle names the current task, so both the handle and the name must point to the
    // timer task, and the parameter must have come through the queue unchanged.
    pended_on_timer_task = kern_task_current() == kern_task_timer_handle() &&
                           strcmp(kern_task_name(nullptr), "TimersSrv") == 0 && parameter == &timer_tag;
    pended_value = value;
}

volatile uint32_t worker_rounds = 0;
void worker(void*) {
    for (;;) {
        worker_rounds = worker_rounds + 1;
        kern_task_delay(1);
    }
}

void raise_interrupt() {
    volatile uint32_t* const nvic_iser0 = reinterpret_cast<volatile uint32_t*>(0xE000E100u);
    volatile uint32_t* const nvic_ispr0 = reinterpret_cast<volatile uint32_t*>(0xE000E200u);
    *nvic_iser0 = 1u;
    *nvic_ispr0 = 1u;
    // The barriers complete the store to the pending register and refetch what follows, so the
    // interrupt is taken here and not some instructions later.
    asm volatile("dsb\n isb" ::: "memory");
}

void main_body(void*) {
    // Starts are only queued here: this task has priority 3 and TimersSrv 2, so both are applied
    // once the delay below blocks it.
    kern_timer_start(periodic, KERN_WAIT_FOREVER);
    kern_timer_start(once, KERN_WAIT_FOREVER);
    // With period 5, expiries fall 5, 10 and so on up to 50 ticks after the start, ten in 52
    // ticks; the stop comes before the next one at 55.
    kern_task_delay(52);
    const uint32_t fired = periodic_count;
    kern_timer_stop(periodic, KERN_WAIT_FOREVER);
    kern_task_delay(20);
    target_check(fired >= 9 && fired <= 10 && periodic_count == fired && !kern_timer_is_active(periodic),
                 "auto-reload timer");
    target_check(once_count == 1 && !kern_timer_is_active(once), "one-shot timer");
    // The one-shot timer is inactive by now; the new period alone must start it, to fire 2 ticks
    // later, inside the 5-tick delay.
    kern_timer_change_period(once, 2, KERN_WAIT_FOREVER);
    kern_task_delay(5);
    target_check(once_count == 2 && kern_timer_get_id(once) == &timer_tag, "new period starts a timer");

    raise_interrupt();
    const uint32_t bits = kern_event_group_wait(group, 0x4, true, false, 50);
    kern_task_delay(2);
    target_check(pended_on_timer_task && pended_value == 7, "function pended from an interrupt");
    target_check(bits & 0x4, "event bits set from an interrupt");

    // Priority 4 is above this task's 3, so the worker preempts it whenever its one-tick delay
    // ends.
    worker_task =
        kern_task_create_static(worker, "worker", 512, nullptr, 4, worker_memory.stack, &worker_memory.tcb);
    kern_task_delay(5);
    kern_task_suspend(worker_task);
    // Read after the suspend, so a round that ran just before it is not taken for movement.
    const uint32_t at_suspend = worker_rounds;
    kern_task_delay(10);
    const bool stood_still = worker_rounds == at_suspend && kern_task_state(worker_task) == KernTaskSuspended;
    kern_task_resume(worker_task);
    kern_task_delay(5);
    const bool ran_again = worker_rounds > at_suspend;
    kern_task_delete(worker_task);
    const uint32_t at_delete = worker_rounds;
    kern_task_delay(5);
    target_check(at_suspend > 0 && stood_still && ran_again && worker_rounds == at_delete &&
                     kern_task_state(worker_task) == KernTaskDeleted,
                 "suspend, resume, delete");

    target_test_end("timers");
}

}  // namespace

extern "C" {

void Irq_Handler(void) {
    bool woken = false;
    // Posted ahead of the event bit: the queue keeps order, so pended has run by the time the bit
    // wakes main_body.
    kern_timer_pend_function_call_from_isr(pended, &timer_tag, 7, &woken);
    kern_event_group_set_from_isr(group, 0x4, &woken);
    kern_yield_from_isr(woken);
}

}  // extern "C"

int main(void) {
    target_test_start();
    periodic = kern_timer_create_static("periodic", 5, true, nullptr, count, &periodic_storage);
    once = kern_timer_create_static("once", 3, false, &timer_tag, count, &once_storage);
    group = kern_event_group_create_static(&group_storage);
    kern_task_create_static(main_body, "main", 512, nullptr, 3, main_memory.stack, &main_memory.tcb);
    kern_start_scheduler();
    target_check(false, "scheduler start");
    target_test_end("timers");
}
