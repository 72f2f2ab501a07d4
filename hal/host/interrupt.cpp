// Interrupt handler table and entry dispatch.
#include <hal/cortex.h>
#include <hal/interrupt.h>

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>
#include <kernel/kernel.h>
#include <kernel/sim.h>

#include "../common/interrupt_lines_i.h"
#include "board_state.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct Entry {
    KovaHalInterruptISR isr;
    void* context;
};

std::array<Entry, KovaHalInterruptIdMax> isr_table{};
uint32_t exception_number = 0;

// Entry handler of a source: the installed handler with its context.
void dispatch(KovaHalInterruptId id) {
    const Entry& entry = isr_table[id];
    kova_check(entry.isr);
    entry.isr(entry.context);
}

}  // namespace

extern "C" {

void kova_hal_interrupt_init(void) {
    // Tamper, context-switch and floating-point interrupts and the separate fault exceptions are
    // the simulated kernel's and the board model's business.
    KOVA_LOG_I("KovaHalInterrupt", "Init OK");
}

void kova_hal_interrupt_set_isr_ex(KovaHalInterruptId index, KovaHalInterruptPriority priority,
                                   KovaHalInterruptISR isr, void* context) {
    kova_check(index < KovaHalInterruptIdMax);
    kova_check(hal_interrupt::priority_valid(priority));
    kova_check(hal_interrupt::device_line(index) != hal_interrupt::kNoLine);
    board::detail::track_run_state();

    // The board raises a source only while it has a handler: the entry stands for the line's
    // enable bit, and the priority for interrupt masking is the kernel's.
    Entry& entry = isr_table[index];
    if (isr) {
        kova_check(entry.isr == nullptr);
        entry.context = context;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        entry.isr = isr;
    } else {
        entry.isr = nullptr;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        entry.context = nullptr;
    }
}

void kova_hal_interrupt_set_isr(KovaHalInterruptId index, KovaHalInterruptISR isr, void* context) {
    const KovaHalInterruptPriority priority =
        kova_kernel_is_running() ? KovaHalInterruptPriorityNormal : KovaHalInterruptPriorityKamiSama;
    kova_hal_interrupt_set_isr_ex(index, priority, isr, context);
}

uint32_t kova_hal_cortex_exception_number(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return exception_number;
}

}  // extern "C"

namespace board {

namespace detail {

ExceptionScope::ExceptionScope(uint32_t number) : saved_(exception_number) {
    track_run_state();
    exception_number = number;
}

ExceptionScope::~ExceptionScope() {
    exception_number = saved_;
}

void host_misuse(const char* what) {
    if (sim::in_run()) {
        sim::HostScope host;
        sim::end_run(sim::OutcomeKind::Crash, what);
    }
    std::fprintf(stderr, "board: %s\n", what);
    std::abort();
}

void interrupt_run_start() {
    isr_table = {};
    exception_number = 0;
}

}  // namespace detail

void raise_interrupt(KovaHalInterruptId id) {
    if (hal_interrupt::device_line(id) == hal_interrupt::kNoLine) {
        detail::host_misuse("raise_interrupt: the source has no interrupt line");
    }
    if (!sim::in_run() || !kern_in_isr()) detail::host_misuse("raise_interrupt outside a device event");
    detail::ExceptionScope exception(hal_interrupt::kFirstDeviceException + uint32_t(hal_interrupt::device_line(id)));
    sim::SystemScope system;
    dispatch(id);
}

}  // namespace board
