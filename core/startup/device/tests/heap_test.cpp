// On QEMU's mps2-an505: the C and C++ libraries allocate from the system heap (malloc, calloc,
// realloc, newlib's strdup, operator new), blocks are zero-filled and come back on free, a zero-size
// request is fatal; the kernel port's critical sections nest on BASEPRI and it tells an exception
// from thread mode.
#include <core/check.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <hal/cortex.h>
#include <hal/memory.h>
#include <kernel/kernel.h>

#include "target_test.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" size_t xPortGetFreeHeapSize(void);

namespace {

bool in_heap(const void* p) {
    const KovaHalMemoryRegion* region = kova_hal_memory_get_region(KovaHalMemoryRegionIdHeap);
    const auto* start = static_cast<const uint8_t*>(region->start);
    const auto* address = static_cast<const uint8_t*>(p);
    return address >= start && address < start + region->size_bytes;
}

bool all_zero(const void* p, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != 0) return false;
    return true;
}

volatile bool isr_seen_as_isr = false;
volatile bool isr_ran = false;

uint32_t basepri() {
    uint32_t value;
    asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

}  // namespace

extern "C" {

// This image has no runtime around the heap (no log transport, no threads): its hooks are here, and
// a crash is a console line and the reset.
[[noreturn]] void __kova_crash_implementation(const char* message) {
    target_say("crash: ");
    target_say(reinterpret_cast<uintptr_t>(message) < 3 ? "(code)" : message);
    target_say("\r\n");
    kova_hal_cortex_system_reset();
}

void kern_assert_failed(void) {
    kova_crash("FreeRTOS Assert");
}

KovaThreadId kova_thread_get_current_id(void) {
    return nullptr;
}

// No scheduler runs here.
void kern_get_idle_task_memory(StaticTask_t**, uint32_t**, uint32_t*) {
    kova_crash("no scheduler");
}

void kern_get_timer_task_memory(StaticTask_t**, uint32_t**, uint32_t*) {
    kova_crash("no scheduler");
}

// Every interrupt line of the vector table.
void Irq_Handler(void) {
    isr_seen_as_isr = kern_in_isr();
    isr_ran = true;
}

}  // extern "C"

int main(void) {
    target_test_start();
    const size_t free_at_start = [] {
        free(malloc(16));  // the heap initialises at its first use
        return xPortGetFreeHeapSize();
    }();

    auto* block = static_cast<uint8_t*>(malloc(100));
    target_check(in_heap(block) && all_zero(block, 100), "malloc");
    memset(block, 0xA5, 100);
    block = static_cast<uint8_t*>(realloc(block, 5000));
    target_check(in_heap(block) && block[99] == 0xA5 && all_zero(block + 100, 4900), "realloc");
    free(block);
    auto* zeroed = static_cast<uint32_t*>(calloc(10, sizeof(uint32_t)));
    target_check(in_heap(zeroed) && all_zero(zeroed, 40), "calloc");
    free(zeroed);
    char* copy = strdup("orvanta");
    target_check(in_heap(copy) && strcmp(copy, "orvanta") == 0, "strdup");
    free(copy);
    {
        std::vector<int> numbers;
        for (int i = 0; i < 1000; i++) numbers.push_back(i);
        target_check(in_heap(numbers.data()) && numbers[999] == 999, "operator new");
    }
    target_check(xPortGetFreeHeapSize() == free_at_start, "free");

    kern_enter_critical();
    kern_enter_critical();
    const bool masked_inside = kern_interrupts_masked() && basepri() != 0;
    kern_exit_critical();
    const bool still_masked = basepri() != 0;
    kern_exit_critical();
    target_check(masked_inside && still_masked && basepri() == 0 && !kern_interrupts_masked(),
                 "critical nesting");

    // Interrupt line 0, enabled and set pending by software.
    volatile uint32_t* const nvic_iser0 = reinterpret_cast<volatile uint32_t*>(0xE000E100u);
    volatile uint32_t* const nvic_ispr0 = reinterpret_cast<volatile uint32_t*>(0xE000E200u);
    *nvic_iser0 = 1u;
    *nvic_ispr0 = 1u;
    asm volatile("dsb\n isb" ::: "memory");
    target_check(isr_ran && isr_seen_as_isr && !kern_in_isr(), "exception context");

    void* nothing = malloc(0);
    target_say(nothing ? "malloc(0) returned WRONG\r\n" : "malloc(0) returned null WRONG\r\n");
    kova_hal_cortex_system_reset();
}
