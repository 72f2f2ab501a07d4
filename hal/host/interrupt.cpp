// Interrupt handler table, entry dispatch and exception names.
#include <hal/cortex.h>
#include <hal/interrupt.h>

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>
#include <kernel/kernel.h>
#include <kernel/sim.h>

#include "board_state.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kFirstDeviceException = 16;
constexpr int16_t kNoLine = -1;

// Device interrupt line driven by each source.
// clang-format off
constexpr std::array<int16_t, KovaHalInterruptIdMax> kLines = {
    78,                              // SdMmc1
    29, 30, 31, 32, 33, 34, 35, 36,  // GPDMA1 channels 0-7
    80, 81, 82, 83, 84, 85, 86, 87,  // GPDMA1 channels 8-15
    114, 115, 116, 117,              // LPDMA1 channels 0-3
    118,                             // DMA2D
    kNoLine, kNoLine,                // GPU2D, GPU2DError
    61, 62, 63, 126, 64, 65,         // USART1, USART2, USART3, USART6, UART4, UART5
    9,                               // RCC
    66,                              // LPUART1
    67, 68, 98, 110,                 // LPTIM1-4
    106,                             // UCPD1
    73,                              // USB HS
    48,                              // TIM5
};
// clang-format on

// Processor exceptions 0-15.
constexpr std::array<const char*, kFirstDeviceException> kExceptionNames = {
    nullptr, nullptr, "NMI",   "HardFault", "MemMgmt",  "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC",       "DebugMon", nullptr,    "PendSV",     "SysTick",
};

// Device interrupt lines 0-62.
constexpr std::array<const char*, 63> kLineNames = {
    "WWDG",       "PVD_PVM",      "RTC",        "RTC_S",      "TAMP",         "RAMCFG",     "FLASH",
    "FLASH_S",    "GTZC",         "RCC",        "RCC_S",      "EXTI0",        "EXTI1",      "EXTI2",
    "EXTI3",      "EXTI4",        "EXTI5",      "EXTI6",      "EXTI7",        "EXTI8",      "EXTI9",
    "EXTI10",     "EXTI11",       "EXTI12",     "EXTI13",     "EXTI14",       "EXTI15",     "IWDG",
    "SAES",       "GPDMA1_CH0",   "GPDMA1_CH1", "GPDMA1_CH2", "GPDMA1_CH3",   "GPDMA1_CH4", "GPDMA1_CH5",
    "GPDMA1_CH6", "GPDMA1_CH7",   "ADC1",       "DAC1",       "FDCAN1_IT0",   "FDCAN1_IT1", "TIM1_BRK",
    "TIM1_UP",    "TIM1_TRG_COM", "TIM1_CC",    "TIM2",       "TIM3",         "TIM4",       "TIM5",
    "TIM6",       "TIM7",         "TIM8_BRK",   "TIM8_UP",    "TIM8_TRG_COM", "TIM8_CC",    "I2C1_EV",
    "I2C1_ER",    "I2C2_EV",      "I2C2_ER",    "SPI1",       "SPI2",         "USART1",     "USART2",
};

struct Entry {
    KovaHalInterruptISR isr;
    void* context;
};

std::array<Entry, KovaHalInterruptIdMax> isr_table{};
uint32_t exception_number = 0;

bool priority_valid(KovaHalInterruptPriority priority) {
    return (priority >= KovaHalInterruptPriorityLowest && priority <= KovaHalInterruptPriorityHighest) ||
           priority == KovaHalInterruptPriorityKamiSama;
}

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
    kova_check(priority_valid(priority));
    kova_check(kLines[index] != kNoLine);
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

const char* kova_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number < kFirstDeviceException) return kExceptionNames[exception_number];
    const size_t line = exception_number - kFirstDeviceException;
    return line < kLineNames.size() ? kLineNames[line] : nullptr;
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
    if (id >= KovaHalInterruptIdMax || kLines[id] == kNoLine) {
        detail::host_misuse("raise_interrupt: the source has no interrupt line");
    }
    if (!sim::in_run() || !kern_in_isr()) detail::host_misuse("raise_interrupt outside a device event");
    detail::ExceptionScope exception(kFirstDeviceException + uint32_t(kLines[id]));
    sim::SystemScope system;
    dispatch(id);
}

}  // namespace board
