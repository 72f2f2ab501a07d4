// Interrupts of the board: the handler table over NVIC lines, the board timer, exception numbers
// and names, and the fault handlers' reports.
#include <hal/cortex.h>
#include <hal/dma.h>
#include <hal/interrupt.h>

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include "../common/interrupt_lines_i.h"
#include "an505.h"

namespace {

using hal_interrupt::kFirstDeviceException;

// QEMU's mps2-an505 leaves NVIC lines 48 and up unused by the peripherals this port starts: each
// source of the hardware abstraction has its own line there, raised by setting its pending bit.
constexpr uint32_t kFirstSourceLine = 48;
// CMSDK TIMER0 (secure alias) and its line.
constexpr uint32_t kBoardTimerLine = 3;

volatile uint32_t* const nvic_iser = reinterpret_cast<volatile uint32_t*>(0xE000E100u);
volatile uint32_t* const nvic_icer = reinterpret_cast<volatile uint32_t*>(0xE000E180u);
volatile uint32_t* const nvic_ispr = reinterpret_cast<volatile uint32_t*>(0xE000E200u);
volatile uint8_t* const nvic_ipr = reinterpret_cast<volatile uint8_t*>(0xE000E400u);

struct CmsdkTimer {
    volatile uint32_t ctrl;  // bit 0 enable, bit 3 interrupt enable
    volatile uint32_t value;
    volatile uint32_t reload;
    volatile uint32_t intstatus;  // write 1 to clear
};
CmsdkTimer* const board_timer = reinterpret_cast<CmsdkTimer*>(0x50000000u);
constexpr uint32_t kTimerClockHz = 25000000u;
constexpr uint32_t kBoardTimerHz = 1000u;

struct Entry {
    KovaHalInterruptISR isr;
    void* context;
    KovaHalInterruptPriority priority;
};
Entry isr_table[KovaHalInterruptIdMax];
uint32_t board_ms = 0;

// Highest is the most urgent level the kernel's interrupt-safe calls allow (0x50); KamiSama runs
// above the kernel and is never held off by its critical sections.
uint8_t nvic_priority(KovaHalInterruptPriority priority) {
    if (priority == KovaHalInterruptPriorityKamiSama) return 0x20;
    return uint8_t(0x50 + (KovaHalInterruptPriorityHighest - priority) * 0x10);
}

void line_enable(uint32_t line, bool enable) {
    (enable ? nvic_iser : nvic_icer)[line / 32] = 1u << (line % 32);
    asm volatile("dsb\n isb" ::: "memory");
}

uint32_t ipsr() {
    uint32_t value;
    asm volatile("mrs %0, ipsr" : "=r"(value));
    return value & 0x1FFu;
}

void board_timer_isr() {
    board_timer->intstatus = 1;
    board_ms++;
    an505_gpdma_board_tick();
    an505_gpio_board_tick(board_ms);
}

}  // namespace

extern "C" {

// Every board line enters here; the active exception number names the source.
void Irq_Handler(void) {
    const uint32_t line = ipsr() - kFirstDeviceException;
    if (line == kBoardTimerLine) {
        board_timer_isr();
        return;
    }
    if (line == kAn505LinkRxLine) {
        an505_link_rx_isr();
        return;
    }
    if (line == kAn505ChargerRxLine) {
        an505_charger_rx_isr();
        return;
    }
    const uint32_t id = line - kFirstSourceLine;
    if (id >= KovaHalInterruptIdMax) return;
    const Entry entry = isr_table[id];
    if (entry.isr) entry.isr(entry.context);
}

void kova_hal_interrupt_init(void) {
    KOVA_LOG_I("KovaHalInterrupt", "Init OK");
}

void kova_hal_interrupt_set_isr_ex(KovaHalInterruptId index, KovaHalInterruptPriority priority,
                                   KovaHalInterruptISR isr, void* context) {
    kova_check(index < KovaHalInterruptIdMax);
    kova_check(hal_interrupt::priority_valid(priority));
    kova_check(hal_interrupt::device_line(index) != hal_interrupt::kNoLine);
    const uint32_t line = kFirstSourceLine + uint32_t(index);
    Entry& entry = isr_table[index];
    if (isr) {
        kova_check(entry.isr == nullptr);
        line_enable(line, false);
        entry.context = context;
        entry.isr = isr;
        entry.priority = priority;
        nvic_ipr[line] = nvic_priority(priority);
        line_enable(line, true);
    } else {
        line_enable(line, false);
        entry.isr = nullptr;
        entry.context = nullptr;
    }
    const bool dma_line = index >= KovaHalInterruptIdGPDMA1Channel0 &&
                          index < KovaHalInterruptIdGPDMA1Channel0 + KOVA_HAL_GPDMA_CHANNELS;
    if (index == KovaHalInterruptIdTIM5 ||
        (dma_line && an505_gpdma_is_front(uint32_t(index - KovaHalInterruptIdGPDMA1Channel0)))) {
        an505_interrupt_front_record(index);
    }
}

void kova_hal_interrupt_set_isr(KovaHalInterruptId index, KovaHalInterruptISR isr, void* context) {
    const KovaHalInterruptPriority priority =
        kern_scheduler_started() ? KovaHalInterruptPriorityNormal : KovaHalInterruptPriorityKamiSama;
    kova_hal_interrupt_set_isr_ex(index, priority, isr, context);
}

// The device's exception number: a source's own line stands for its peripheral's.
uint32_t kova_hal_cortex_exception_number(void) {
    const uint32_t number = ipsr();
    if (number < kFirstDeviceException + kFirstSourceLine) return number;
    const uint32_t id = number - kFirstDeviceException - kFirstSourceLine;
    const int16_t device = hal_interrupt::device_line(KovaHalInterruptId(id));
    if (device != hal_interrupt::kNoLine) return kFirstDeviceException + uint32_t(device);
    return number;
}

}  // extern "C"

uint8_t an505_interrupt_context(void) {
    const uint32_t number = ipsr();
    if (number < kFirstDeviceException + kFirstSourceLine) return 0;
    const uint32_t id = number - kFirstDeviceException - kFirstSourceLine;
    return id < KovaHalInterruptIdMax ? uint8_t(id + 1) : 0;
}

void an505_interrupt_front_record(KovaHalInterruptId id) {
    if (!an505_screens_on()) return;
    const Entry& entry = isr_table[id];
    An505FrontValues v;
    v(id), v(entry.priority), v(entry.isr != nullptr);
    an505_screens_front(front_record::Isr, v);
}

void an505_interrupt_raise(KovaHalInterruptId id) {
    const uint32_t line = kFirstSourceLine + uint32_t(id);
    nvic_ispr[line / 32] = 1u << (line % 32);
    asm volatile("dsb\n isb" ::: "memory");
}

void an505_board_timer_start(void) {
    board_timer->ctrl = 0;
    board_timer->reload = kTimerClockHz / kBoardTimerHz - 1;
    board_timer->value = kTimerClockHz / kBoardTimerHz - 1;
    board_timer->intstatus = 1;
    nvic_ipr[kBoardTimerLine] = nvic_priority(KovaHalInterruptPriorityNormal);
    line_enable(kBoardTimerLine, true);
    board_timer->ctrl = 1u | (1u << 3);
    const uint32_t uart_lines[] = {kAn505LinkRxLine, kAn505ChargerRxLine};
    for (const uint32_t line : uart_lines) {
        nvic_ipr[line] = nvic_priority(KovaHalInterruptPriorityNormal);
        line_enable(line, true);
    }
}
