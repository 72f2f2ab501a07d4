#pragma once
// The mps2-an505 board port's own interfaces (below the hardware abstraction).
#include <hal/interrupt.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// UART0, the console: polled transmit.
void an505_console_init(uint32_t baud_rate);
void an505_console_write(const uint8_t* data, size_t size);

// UART1's receive interrupt (USART2's bytes from the wireless module's model).
void an505_link_rx_isr(void);
constexpr uint32_t kAn505LinkRxLine = 34;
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

// Exit statuses of QEMU as orvanta-sim's: the update failed, the system crashed.
#define AN505_EXIT_FAILED 1u
#define AN505_EXIT_CRASH 2u
// The run's figures for the runner (`--stats FILE`): lines "heap PEAK TOTAL", "static BYTES
// MAIN_STACK" and "task USED SIZE NAME" (bytes), "ended USED SIZE NAME" for a task deleted before.
void an505_stats_write(void);
