// UART0 of the board (CMSDK APB UART, secure alias): the console, written by polling.
#include "an505.h"

namespace {

struct CmsdkUart {
    volatile uint32_t data;
    volatile uint32_t state;  // bit 0: transmit buffer full
    volatile uint32_t ctrl;   // bit 0: transmitter enabled
    volatile uint32_t intstatus;
    volatile uint32_t bauddiv;
};

CmsdkUart* const uart0 = reinterpret_cast<CmsdkUart*>(0x50200000u);

constexpr uint32_t kSystemClockHz = 25000000;

}  // namespace

void an505_console_init(uint32_t baud_rate) {
    uart0->ctrl = 0;
    uart0->bauddiv = kSystemClockHz / baud_rate;
    uart0->ctrl = 1u;
}

void an505_console_write(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        while (uart0->state & 1u) {
        }
        uart0->data = data[i];
    }
}
