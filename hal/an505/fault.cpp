// Processor fault handlers: the fault's causes from the fault status registers on the log, then
// the crash. A task's stack overflow (PSPLIM) arrives as a usage fault.
#include <core/check.h>
#include <core/log.h>

#include <stdint.h>

namespace {

// Turns a processor fault into readable lines on the log and then a crash named after the fault.
// The memory, bus and usage handlers each take one snapshot of the same fault status register,
// print a line for each cause bit of their own that is set, and add the failing address when the
// register marks it valid. A hard fault crashes without a report of causes. The three detailed
// handlers are reached once an505_faults_enable has run, so it belongs early in start-up.
volatile uint32_t* const cfsr = reinterpret_cast<volatile uint32_t*>(0xE000ED28u);
volatile uint32_t* const mmfar = reinterpret_cast<volatile uint32_t*>(0xE000ED34u);
volatile uint32_t* const bfar = reinterpret_cast<volatile uint32_t*>(0xE000ED38u);

// One 32-bit register holds three groups of causes: bits 0-7 for memory faults, 8-15 for bus
// faults, 16 and up for usage faults. That is why the handlers share one address but test
// different masks.
constexpr uint32_t kIAccViol = 1u << 0, kDAccViol = 1u << 1, kMUnstkErr = 1u << 3, kMStkErr = 1u << 4,
                   kMLspErr = 1u << 5, kMmarValid = 1u << 7;
constexpr uint32_t kIBusErr = 1u << 8, kPreciseErr = 1u << 9, kImpreciseErr = 1u << 10, kUnstkErr = 1u << 11,
                   kStkErr = 1u << 12, kLspErr = 1u << 13, kBfarValid = 1u << 15;
constexpr uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19,
                   kStkOf = 1u << 20, kUnaligned = 1u << 24, kDivByZero = 1u << 25;

// A null pointer is seldom accessed at exactly 0: reading a field at offset 0x10 through one
// faults at 0x10, which still falls below this limit.
constexpr uint32_t kNullRegionEnd = 0x100000;
constexpr const char* kLazyStacking = " - lazy stacking for exception entry\r\n";
constexpr const char* kStacking = " - stacking for exception entry\r\n";
constexpr const char* kUnstacking = " - unstacking for exception return\r\n";

// Several cause bits can be set at once, so each is tested on its own and may add its line.
void put_cause(uint32_t status, uint32_t bit, const char* text) {
    if (status & bit) kova_log_puts(text);
}

void put_address(uint32_t address) {
    kova_log_puts(" -- at 0x");
    kova_log_puthex32(address);
    kova_log_puts("\r\n");
}

}  // namespace

extern "C" {

void HardFault_Handler(void) {
    kova_crash("HardFault");
}

void MemManage_Handler(void) {
    const uint32_t status = *cfsr;
    kova_log_puts("\r\n\e[0;31mMem fault:\r\n");
    put_cause(status, kMLspErr, kLazyStacking);
    put_cause(status, kMStkErr, kStacking);
    put_cause(status, kMUnstkErr, kUnstacking);
    put_cause(status, kDAccViol, " - data access violation\r\n");
    put_cause(status, kIAccViol, " - instruction access violation\r\n");
    // The address register means something only while its valid bit is set. A status of 0x82, for
    // example, is a data access violation (bit 1) with a valid address (bit 7), so both the cause
    // and the address are printed.
    if (status & kMmarValid) {
        const uint32_t address = *mmfar;
        put_address(address);
        kova_log_puts(address < kNullRegionEnd ? " -- NULL pointer dereference"
                                               : " -- MPU fault, possibly stack overflow");
    }
    kova_log_puts("\e[0m\r\n");
    kova_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t status = *cfsr;
    kova_log_puts("\r\n\e[0;31mBus fault:\r\n");
    put_cause(status, kLspErr, kLazyStacking);
    put_cause(status, kStkErr, kStacking);
    put_cause(status, kUnstkErr, kUnstacking);
    // An imprecise error is reported after the failing instruction has passed, so the stacked
    // program counter may point beyond it and no address is given.
    put_cause(status, kImpreciseErr, " - imprecise data access\r\n");
    put_cause(status, kPreciseErr, " - precise data access\r\n");
    put_cause(status, kIBusErr, " - instruction\r\n");
    if (status & kBfarValid) {
        const uint32_t address = *bfar;
        put_address(address);
        // Unlike the memory fault, only address 0 itself is called a null dereference here.
        if (address == 0) kova_log_puts(" -- NULL pointer dereference");
    }
    kova_log_puts("\e[0m\r\n");
    kova_crash("BusFault");
}

void UsageFault_Handler(void) {
    const uint32_t status = *cfsr;
    kova_log_puts("\r\n\e[0;31mUsage fault\r\n");
    put_cause(status, kDivByZero, " - division by zero\r\n");
    put_cause(status, kUnaligned, " - unaligned access\r\n");
    put_cause(status, kStkOf, " - stack overflow\r\n");
    put_cause(status, kNoCp, " - no coprocessor\r\n");
    put_cause(status, kInvPc, " - invalid PC\r\n");
    put_cause(status, kInvState, " - invalid state\r\n");
    put_cause(status, kUndefInstr, " - undefined instruction\r\n");
    kova_log_puts("\e[0m");
    kova_crash("UsageFault");
}

}  // extern "C"

// The separate fault exceptions on (otherwise every fault escalates to a hard fault), divide by
// zero trapped.
void an505_faults_enable(void) {
    // SHCSR bits 16, 17 and 18 enable the memory, bus and usage faults; CCR bit 4 traps division
    // by zero, which would otherwise give 0. The barriers make the settings hold before the next
    // instruction runs.
    volatile uint32_t* const shcsr = reinterpret_cast<volatile uint32_t*>(0xE000ED24u);
    volatile uint32_t* const ccr = reinterpret_cast<volatile uint32_t*>(0xE000ED14u);
    *ccr |= 1u << 4;
    *shcsr |= (1u << 16) | (1u << 17) | (1u << 18);
    asm volatile("dsb\n isb" ::: "memory");
}
