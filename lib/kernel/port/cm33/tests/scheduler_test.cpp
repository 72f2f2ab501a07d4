// The kernel port's scheduler on QEMU's mps2-an505: a notified higher-priority task preempts its
// notifier at once, delays and notification time-outs wait their ticks, equal priorities take turns
// at tick boundaries, and every task's FPU registers survive the switches.
#include <kernel/kernel.h>

#include "target_kernel.h"
#include "target_test.h"

#include <string.h>

namespace {

TaskMemory<512> high_memory, low_memory, spin_a_memory, spin_b_memory;
KernTask high, low;

// What happened, in order: the high task's receipts interleaved with the low task's sends.
char order[32];
volatile uint32_t order_length = 0;
void note(char c) {
    const uint32_t at = order_length;
    if (at < sizeof(order) - 1) {
        order[at] = c;
        order_length = at + 1;
    }
}

volatile bool delay_ok = false, timeout_ok = false;

// Twenty-four float accumulators live across preemption; with one register clobbered by another
// task's use the sums come out wrong.
volatile uint32_t spin_rounds[2];
volatile bool spin_fpu_ok[2] = {true, true};
void spin(void* parameter) {
    const uint32_t id = reinterpret_cast<uint32_t>(parameter);
    const float step = id == 0 ? 1.0f : 3.0f;
    for (;;) {
        float f[24];
        for (int i = 0; i < 24; i++) f[i] = static_cast<float>(i) * step;
        for (int round = 0; round < 1000; round++)
            for (int i = 0; i < 24; i++) f[i] += step;
        for (int i = 0; i < 24; i++)
            if (f[i] != (static_cast<float>(i) + 1000.0f) * step) spin_fpu_ok[id] = false;
        spin_rounds[id] = spin_rounds[id] + 1;
    }
}

void high_task(void*) {
    for (int i = 0; i < 3; i++) {
        uint32_t value = 0;
        if (kern_notify_wait(0, 0, 0xFFFFFFFFu, &value, KERN_WAIT_FOREVER))
            note(static_cast<char>('a' + value));
    }
    uint32_t start = kern_tick_count();
    kern_task_delay(20);
    delay_ok = kern_tick_count() - start >= 20;
    start = kern_tick_count();
    timeout_ok = !kern_notify_wait(0, 0, 0, nullptr, 5) && kern_tick_count() - start >= 5;
    for (;;) kern_task_delay(1000);
}

void low_task(void*) {
    for (uint32_t i = 0; i < 3; i++) {
        note(static_cast<char>('0' + i));
        kern_notify(high, 0, i, KernNotifySetValueWithOverwrite, nullptr);
    }
    kern_task_delay(100);  // the spinners share the processor meanwhile
    target_check(strcmp(order, "0a1b2c") == 0, "preemption on notify");
    target_check(delay_ok, "delay");
    target_check(timeout_ok, "notification time-out");
    target_check(spin_rounds[0] > 0 && spin_rounds[1] > 0, "equal priorities take turns");
    target_check(spin_fpu_ok[0] && spin_fpu_ok[1], "fpu registers kept");
    target_check(strcmp(kern_task_name(high), "high") == 0 && kern_task_priority(high) == 3,
                 "task attributes");
    target_test_end("scheduler");
}

}  // namespace

int main(void) {
    target_test_start();
    high = kern_task_create_static(high_task, "high", 512, nullptr, 3, high_memory.stack, &high_memory.tcb);
    low = kern_task_create_static(low_task, "low", 512, nullptr, 2, low_memory.stack, &low_memory.tcb);
    kern_task_create_static(spin, "spin a", 512, reinterpret_cast<void*>(0), 1, spin_a_memory.stack,
                            &spin_a_memory.tcb);
    kern_task_create_static(spin, "spin b", 512, reinterpret_cast<void*>(1), 1, spin_b_memory.stack,
                            &spin_b_memory.tcb);
    kern_start_scheduler();
    target_check(false, "scheduler start");
    target_test_end("scheduler");
}
