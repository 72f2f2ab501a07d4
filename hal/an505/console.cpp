// The board's CMSDK APB UARTs (secure aliases), written by polling; UART0 is the console.
#include "an505.h"

namespace {

An505Uart* const uart0 = reinterpret_cast<An505Uart*>(0x50200000u);

constexpr uint32_t kSystemClockHz = 25000000;

}  // namespace

void an505_uart_write(An505Uart* uart, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        while (uart->state & 1u) {
        }
        uart->data = data[i];
    }
}

void an505_console_init(uint32_t baud_rate) {
    uart0->ctrl = 0;
    uart0->bauddiv = kSystemClockHz / baud_rate;
    uart0->ctrl = 1u;
}

void an505_console_write(const uint8_t* data, size_t size) {
    an505_uart_write(uart0, data, size);
}
