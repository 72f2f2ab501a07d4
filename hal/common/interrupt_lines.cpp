// Device interrupt lines of the sources and the names of exceptions and lines.
#include "interrupt_lines_i.h"

#include <core/check.h>

namespace hal_interrupt {

namespace {

// clang-format off
constexpr int16_t kLines[KovaHalInterruptIdMax] = {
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
constexpr const char* kExceptionNames[kFirstDeviceException] = {
    nullptr, nullptr, "NMI",   "HardFault", "MemMgmt",  "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC",       "DebugMon", nullptr,    "PendSV",     "SysTick",
};

// Device interrupt lines 0-62.
constexpr const char* kLineNames[63] = {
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

}  // namespace

// The id is the index into kLines, so the table must keep the order of the enum. A source added at
// the end of the enum without an entry here would get 0, which is a real line (WWDG), and not
// kNoLine.
int16_t device_line(KovaHalInterruptId id) {
    // Covers ids past the table; the two GPU2D sources give kNoLine from the table itself.
    return id < KovaHalInterruptIdMax ? kLines[id] : kNoLine;
}

// The top priority is compared by itself, next to the range from lowest to highest.
bool priority_valid(KovaHalInterruptPriority priority) {
    return (priority >= KovaHalInterruptPriorityLowest && priority <= KovaHalInterruptPriorityHighest) ||
           priority == KovaHalInterruptPriorityKamiSama;
}

}  // namespace hal_interrupt

// Takes the processor's exception number, not a source id; device line n is exception 16 + n.
// Callers must expect null.
extern "C" const char* kova_hal_interrupt_get_name(uint8_t exception_number) {
    using namespace hal_interrupt;
    // Reserved exceptions have null entries. Returning here also keeps the subtraction below from
    // wrapping under zero.
    if (exception_number < kFirstDeviceException) return kExceptionNames[exception_number];
    const uint32_t line = exception_number - kFirstDeviceException;
    return line < sizeof(kLineNames) / sizeof(kLineNames[0]) ? kLineNames[line] : nullptr;
}
