// The kernel port's objects on QEMU's mps2-an505: a queue blocks its sender when full and its
// receiver when empty and keeps the order; a mutex lends its waiter's priority to its owner until
// given back, nests when recursive and refuses a give by another task; a counting semaphore given
// from an interrupt wakes its taker; an event group wakes a wait-for-all waiter with the bits and
// clears them; a stream buffer wakes its reader at the trigger level.
#include <kernel/kernel.h>

#include "target_kernel.h"
#include "target_test.h"

#include <string.h>

namespace {

TaskMemory<512> main_memory, helper_memory, low_memory;
KernTask main_task, helper_task, low_task;

StaticQueue_t queue_storage;
uint8_t queue_items[2 * sizeof(uint32_t)];
KernQueue queue;
StaticSemaphore_t mutex_storage, recursive_storage, counting_storage;
KernSemaphore mutex, recursive, counting;
StaticEventGroup_t group_storage;
KernEventGroup group;
StaticStreamBuffer_t stream_storage;
uint8_t stream_bytes[16 + 1];
KernStreamBuffer stream;

volatile uint32_t phase = 0;
volatile uint32_t low_priority_while_waited_on = 0;
volatile uint32_t low_priority_after_give = 0;

void wait_phase(uint32_t wanted) {
    while (phase != wanted) kern_task_delay(1);
}

// Works against the main task, phase by phase.
void helper(void*) {
    // Queue: five items through a queue of two.
    for (uint32_t i = 1; i <= 5; i++) kern_queue_send(queue, &i, KERN_WAIT_FOREVER);
    wait_phase(2);
    // Event group: the two halves of the main task's condition, one tick apart.
    kern_event_group_set(group, 0x1);
    kern_task_delay(2);
    kern_event_group_set(group, 0x2 | 0x100);
    wait_phase(3);
    // Stream buffer: two bytes (below the trigger level of four), then two more.
    kern_stream_buffer_send(stream, "ab", 2, 0);
    kern_task_delay(3);
    kern_stream_buffer_send(stream, "cd", 2, 0);
    for (;;) kern_task_delay(1000);
}

// Holds the mutex while the main task waits for it.
void low(void*) {
    kern_semaphore_take(mutex, KERN_WAIT_FOREVER);
    phase = 10;
    kern_task_delay(5);  // the main task blocks on the mutex meanwhile
    low_priority_while_waited_on = kern_task_priority(nullptr);
    kern_semaphore_give(mutex);
    low_priority_after_give = kern_task_priority(nullptr);
    for (;;) kern_task_delay(1000);
}

void main_body(void*) {
    // Queue.
    kern_task_delay(2);  // the helper fills the queue and blocks on it
    bool in_order = kern_queue_messages_waiting(queue) == 2 && kern_queue_spaces_available(queue) == 0;
    for (uint32_t i = 1; i <= 5; i++) {
        uint32_t item = 0;
        in_order &= kern_queue_receive(queue, &item, KERN_WAIT_FOREVER) && item == i;
    }
    uint32_t item;
    const uint32_t start = kern_tick_count();
    const bool timed_out = !kern_queue_receive(queue, &item, 3) && kern_tick_count() - start >= 3;
    target_check(in_order && timed_out, "queue");

    // Mutex with priority inheritance.
    low_task = kern_task_create_static(low, "low", 512, nullptr, 1, low_memory.stack, &low_memory.tcb);
    wait_phase(10);
    const bool took = kern_semaphore_take(mutex, KERN_WAIT_FOREVER);
    const bool owner = kern_mutex_owner(mutex) == main_task;
    const bool given =
        !kern_semaphore_give(recursive) && kern_semaphore_give(mutex) && kern_mutex_owner(mutex) == nullptr;
    kern_task_delay(2);  // the low task notes its priority after its give
    target_check(took && owner && low_priority_while_waited_on == 3 && low_priority_after_give == 1,
                 "mutex inheritance");
    target_check(given, "mutex give");
    const bool nested = kern_semaphore_take(recursive, 0) && kern_semaphore_take(recursive, 0) &&
                        kern_semaphore_give(recursive) && kern_mutex_owner(recursive) == main_task &&
                        kern_semaphore_give(recursive) && kern_mutex_owner(recursive) == nullptr;
    target_check(nested && kern_semaphore_is_recursive(recursive), "recursive mutex");

    // Counting semaphore given by an interrupt (line 0, set pending by software).
    volatile uint32_t* const nvic_iser0 = reinterpret_cast<volatile uint32_t*>(0xE000E100u);
    volatile uint32_t* const nvic_ispr0 = reinterpret_cast<volatile uint32_t*>(0xE000E200u);
    *nvic_iser0 = 1u;
    *nvic_ispr0 = 1u;
    target_check(kern_semaphore_take(counting, 10) && kern_semaphore_count(counting) == 0,
                 "semaphore from interrupt");

    // Event group.
    phase = 2;
    const uint32_t bits = kern_event_group_wait(group, 0x3, true, true, 100);
    target_check(bits == 0x103 && kern_event_group_get(group) == 0x100, "event group wait for all");
    target_check(kern_event_group_wait(group, 0x4, false, false, 2) == 0x100, "event group time-out");

    // Stream buffer.
    phase = 3;
    char got[8] = {};
    const size_t n = kern_stream_buffer_receive(stream, got, sizeof(got) - 1, 100);
    target_check(n == 4 && strcmp(got, "abcd") == 0, "stream buffer trigger level");

    target_test_end("objects");
}

}  // namespace

extern "C" {

void Irq_Handler(void) {
    bool woken = false;
    kern_semaphore_give_from_isr(counting, &woken);
    kern_yield_from_isr(woken);
}

}  // extern "C"

int main(void) {
    target_test_start();
    queue = kern_queue_create_static(2, sizeof(uint32_t), queue_items, &queue_storage);
    mutex = kern_mutex_create_static(false, &mutex_storage);
    recursive = kern_mutex_create_static(true, &recursive_storage);
    counting = kern_semaphore_create_counting_static(3, 0, &counting_storage);
    group = kern_event_group_create_static(&group_storage);
    stream = kern_stream_buffer_create_static(16, 4, stream_bytes, &stream_storage);
    main_task =
        kern_task_create_static(main_body, "main", 512, nullptr, 3, main_memory.stack, &main_memory.tcb);
    helper_task =
        kern_task_create_static(helper, "helper", 512, nullptr, 2, helper_memory.stack, &helper_memory.tcb);
    // Start-up code holds mutexes before any task runs (the log's, for one): a recursive mutex nests
    // there too, and comes back free.
    const bool early = kern_semaphore_take(recursive, 0) && kern_semaphore_take(recursive, 0) &&
                       kern_semaphore_give(recursive) && kern_semaphore_give(recursive) &&
                       kern_semaphore_count(recursive) == 1 && !kern_semaphore_give(recursive);
    target_check(early, "recursive mutex before the scheduler");
    kern_start_scheduler();
    target_check(false, "scheduler start");
    target_test_end("objects");
}
