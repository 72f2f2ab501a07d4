#pragma once
// The mps2-an505 board port's own interfaces (below the hardware abstraction).
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/interrupt.h>

#include "../common/front_record_i.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// A CMSDK APB UART's registers.
struct An505Uart {
    volatile uint32_t data;
    volatile uint32_t state;      // bit 0: transmit buffer full, bit 1: receive buffer full
    volatile uint32_t ctrl;       // bit 0/1: transmitter/receiver enabled, bit 3: receive interrupt
    volatile uint32_t intstatus;  // bit 1: receive interrupt (write 1 to clear)
    volatile uint32_t bauddiv;
};
// The divider of the lines to the host's models (QEMU does not time them).
constexpr uint32_t kAn505UartBaudDiv = 16;
// Polled transmit.
void an505_uart_write(An505Uart* uart, const uint8_t* data, size_t size);

// UART0, the console: polled transmit.
void an505_console_init(uint32_t baud_rate);
void an505_console_write(const uint8_t* data, size_t size);

// UART1's receive interrupt (USART2's bytes from the wireless module's model).
void an505_link_rx_isr(void);
constexpr uint32_t kAn505LinkRxLine = 34;
// One I2C1 segment (a start, restart or neither; bytes out or in; a stop or none) with the
// charger's model on the host, when the runner connected it (`--charger`); false when not
// acknowledged, when nothing answers within `timeout_ms`, or without the model.
bool an505_charger_segment(uint16_t address, KovaHalI2cBegin begin, KovaHalI2cEnd end, bool read, uint8_t* data,
                           size_t size, uint32_t timeout_ms);
// UART3's receive interrupt: the charger's model's answers and INT line (I2C1's far end).
void an505_charger_rx_isr(void);
constexpr uint32_t kAn505ChargerRxLine = 38;
// Drives an input pin from outside (its EXTI line sees the edge). Interrupt context.
void an505_gpio_drive(const GpioPin* gpio, bool level);
// A text line for the wireless module's model on UART2 (its control lines, USART2's speed).
void an505_wireless_line(const char* text, size_t size);

// Semihosting (QEMU's -semihosting-config enable=on,target=native): files on the host.
// Handles are non-negative; -1 is a failed call.
int an505_host_open(const char* path, bool create);
void an505_host_close(int handle);
// Whole transfers only: true when every byte moved.
bool an505_host_read_at(int handle, uint32_t offset, void* data, size_t size);
bool an505_host_write_at(int handle, uint32_t offset, const void* data, size_t size);
// The file's length (below 4 GiB: semihosting lengths and offsets are 32-bit).
bool an505_host_length(int handle, uint32_t* length);
// Seconds since 1970 on the host.
uint32_t an505_host_time(void);
// Ends QEMU with `status`.
[[noreturn]] void an505_host_exit(uint32_t status);
// The value of `--name VALUE` on the command line the runner gives the image (QEMU's -append),
// or null.
const char* an505_option(const char* name);
bool an505_flag(const char* name);

// A source's interrupt line taken as raised by its peripheral (NVIC pending bit).
void an505_interrupt_raise(KovaHalInterruptId id);
// The board timer (CMSDK TIMER0, 1 kHz) stands in for the peripherals QEMU lacks: each tick runs
// the panels' frame-ready edge and the row scan's passes.
void an505_board_timer_start(void);
void an505_gpio_board_tick(uint32_t ms);
void an505_gpdma_board_tick(void);
// The EXTI line of a pin, as the pin's peripheral raises it (interrupt context).
void an505_gpio_edge(uint16_t pin, bool rising);
// Memory-management, bus and usage faults reported by their own handlers.
void an505_faults_enable(void);
// The run's outcome for the runner (`--outcome FILE`): kind, then the text on the next lines.
void an505_outcome_write(const char* kind, const char* text);

// The frames for the host (`--screens FILE`, over semihosting): each SPI1 transfer to the back
// display appended as a record of 8 bytes and the transfer's bytes. The record: the panel
// (kAn505ScreensBack), the lines (bit 0: data/command high, i.e. display data; bit 1: the panel
// supply on), two zero bytes and the byte count, little-endian 32-bit.
constexpr uint8_t kAn505ScreensBack = 'B';
void an505_screens_back(const uint8_t* data, size_t size);
// The front display's peripheral calls go into the same file (front_record_i.h). The values of a
// record: `v(x)` adds one; `front_record::values(v, settings)` adds a settings struct.
struct An505FrontValues {
    uint32_t words[16];
    size_t count = 0;
    template <class T> void operator()(const T& value) {
        if (count < sizeof(words) / sizeof(words[0])) words[count++] = uint32_t(value);
    }
};
bool an505_screens_on(void);
void an505_screens_front(front_record::Call call, const An505FrontValues& values, const void* bytes = nullptr,
                         size_t size = 0);
// As an505_screens_front, without first recording the circular blocks' changed sources (which
// an505_gpdma_front_sources does through it). Interrupts held off.
void an505_screens_front_raw(front_record::Call call, const An505FrontValues& values, const void* bytes,
                             size_t size);
void an505_gpdma_front_sources(void);
// The context of a call: 0 in a thread, else 1 + the interrupt id whose handler runs.
uint8_t an505_interrupt_context(void);
// Records the state of `id`'s handler (installed or not, its priority) for the front display.
void an505_interrupt_front_record(KovaHalInterruptId id);
// True when `channel` carries the front display's bytes (set up towards OCTOSPI1 or SPI2).
bool an505_gpdma_is_front(uint32_t channel);

// Exit statuses of QEMU as orvanta-sim's: the update failed, the system crashed.
#define AN505_EXIT_FAILED 1u
#define AN505_EXIT_CRASH 2u
// The run's figures for the runner (`--stats FILE`): lines "heap PEAK TOTAL", "static BYTES
// MAIN_STACK" and "task USED SIZE NAME" (bytes), "ended USED SIZE NAME" for a task deleted before.
void an505_stats_write(void);
