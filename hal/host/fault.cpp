// Processor fault handlers: a description of the fault on the log, then the crash.
#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>
#include <kernel/sim.h>

#include "board_state.h"

namespace {

namespace cfsr = board::cfsr;

constexpr uint32_t kHardFaultException = 3;
constexpr uint32_t kMemManageException = 4;
constexpr uint32_t kBusFaultException = 5;
constexpr uint32_t kUsageFaultException = 6;
constexpr uint32_t kFpuException = 16 + 95;  // floating-point unit interrupt line

// Addresses below this are taken as a null pointer with an offset.
constexpr uint32_t kNullRegionEnd = 0x100000;

constexpr const char* kLazyStacking = " - lazy stacking for exception entry\r\n";
constexpr const char* kStacking = " - stacking for exception entry\r\n";
constexpr const char* kUnstacking = " - unstacking for exception return\r\n";

// Status bits are independent: a handler calls this once for each bit it knows, and a fault with
// several bits set logs several causes.
void put_cause(uint32_t status, uint32_t bit, const char* text) {
    if (status & bit) kova_log_puts(text);
}

void put_address(uint32_t address) {
    kova_log_puts(" -- at 0x");
    kova_log_puthex32(address);
    kova_log_puts("\r\n");
}

[[noreturn]] void hard_fault_handler() {
    kova_crash("HardFault");
}

// The address is logged only when the status marks it valid, since otherwise it says nothing about
// this fault. A valid address of 0x10 is below kNullRegionEnd and is reported as a null pointer
// with an offset; 0x20000000 is reported as an MPU fault.
[[noreturn]] void mem_manage_handler(uint32_t status, uint32_t address) {
    kova_log_puts("\r\n\e[0;31mMem fault:\r\n");
    put_cause(status, cfsr::kMLspErr, kLazyStacking);
    put_cause(status, cfsr::kMStkErr, kStacking);
    put_cause(status, cfsr::kMUnstkErr, kUnstacking);
    put_cause(status, cfsr::kDAccViol, " - data access violation\r\n");
    put_cause(status, cfsr::kIAccViol, " - instruction access violation\r\n");
    if (status & cfsr::kMmarValid) {
        put_address(address);
        kova_log_puts(address < kNullRegionEnd ? " -- NULL pointer dereference"
                                               : " -- MPU fault, possibly stack overflow");
    }
    // Ends the red text opened by the first line, before the crash message is written.
    kova_log_puts("\e[0m\r\n");
    kova_crash("MemManage");
}

[[noreturn]] void bus_fault_handler(uint32_t status, uint32_t address) {
    kova_log_puts("\r\n\e[0;31mBus fault:\r\n");
    put_cause(status, cfsr::kLspErr, kLazyStacking);
    put_cause(status, cfsr::kStkErr, kStacking);
    put_cause(status, cfsr::kUnstkErr, kUnstacking);
    put_cause(status, cfsr::kImpreciseErr, " - imprecise data access\r\n");
    put_cause(status, cfsr::kPreciseErr, " - precise data access\r\n");
    put_cause(status, cfsr::kIBusErr, " - instruction\r\n");
    if (status & cfsr::kBfarValid) {
        put_address(address);
        // Only address 0 itself counts as a null pointer here, unlike the whole low region in
        // mem_manage_handler.
        if (address == 0) kova_log_puts(" -- NULL pointer dereference");
    }
    kova_log_puts("\e[0m\r\n");
    kova_crash("BusFault");
}

[[noreturn]] void usage_fault_handler(uint32_t status) {
    kova_log_puts("\r\n\e[0;31mUsage fault\r\n");
    put_cause(status, cfsr::kDivByZero, " - division by zero\r\n");
    put_cause(status, cfsr::kUnaligned, " - unaligned access\r\n");
    put_cause(status, cfsr::kStkOf, " - stack overflow\r\n");
    put_cause(status, cfsr::kNoCp, " - no coprocessor\r\n");
    put_cause(status, cfsr::kInvPc, " - invalid PC\r\n");
    put_cause(status, cfsr::kInvState, " - invalid state\r\n");
    put_cause(status, cfsr::kUndefInstr, " - undefined instruction\r\n");
    kova_log_puts("\e[0m");
    kova_crash("UsageFault");
}

[[noreturn]] void fpu_handler() {
    kova_crash("FpuFault");
}

// A value outside the enumeration gives 0, the thread-mode number; take_fault then finds no
// handler for it and ends in host_misuse.
uint32_t exception_of(board::Fault fault) {
    switch (fault) {
        case board::Fault::Hard:
            return kHardFaultException;
        case board::Fault::MemManage:
            return kMemManageException;
        case board::Fault::Bus:
            return kBusFaultException;
        case board::Fault::Usage:
            return kUsageFaultException;
        case board::Fault::Fpu:
            return kFpuException;
    }
    return 0;
}

// The exception entry: the fault's handler runs with its exception number.
[[noreturn]] void take_fault(board::Fault fault, uint32_t status, uint32_t address) {
    // Set up before the handler is called, so that the logging and the crash inside it already run
    // under the fault's exception number.
    board::detail::ExceptionScope exception(exception_of(fault));
    sim::SystemScope system;
    // The cases need no break because the handlers do not return; only an unknown fault value gets
    // past the switch.
    switch (fault) {
        case board::Fault::Hard:
            hard_fault_handler();
        case board::Fault::MemManage:
            mem_manage_handler(status, address);
        case board::Fault::Bus:
            bus_fault_handler(status, address);
        case board::Fault::Usage:
            usage_fault_handler(status);
        case board::Fault::Fpu:
            fpu_handler();
    }
    board::detail::host_misuse("simulate_fault: unknown fault");
}

}  // namespace

// Needs a run in progress. In an interrupt or with interrupts masked the handler is entered
// directly from the caller, because a scheduled event would be held off there. In other contexts
// the fault is queued as an event and the caller waits for it.
void board::simulate_fault(Fault fault, uint32_t status, uint32_t address) {
    if (!sim::in_run()) detail::host_misuse("simulate_fault outside a run");
    // Faults are not held off by masked interrupts; otherwise the exception is taken as an
    // interrupt of its own, right away.
    if (kern_in_isr() || kern_interrupts_masked()) take_fault(fault, status, address);
    {
        sim::HostScope host;
        // Zero delay makes the event due at the current virtual time; the wait below gives it the
        // chance to run.
        sim::schedule_in(0, [=] { take_fault(fault, status, address); });
    }
    sim::busy_wait_us(1);
    // Reached only if the wait returns without the event having ended the run; the fault is then
    // taken from here, so the caller never carries on past it.
    take_fault(fault, status, address);
}
