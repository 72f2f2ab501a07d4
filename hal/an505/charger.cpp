// I2C1's far end: the charger's model on the host (wireless-peer --charger), on UART3. Each I2C
// segment goes out as 'X' ADDRESS BEGIN END DIRECTION LENGTH (16-bit, little-endian) and the bytes
// written; its answer is 'A' STATUS (0: acknowledged) and, for a read, the bytes. Unprompted, the
// model sends 'I' LEVEL for its INT line and 'Z' when it resets the system. Started by the runner's
// `--charger`; without it no device acknowledges.
#include <hal/cortex.h>
#include <hal/resources.h>

#include <core/log.h>

#include "an505.h"

namespace {

An505Uart* const charger_uart = reinterpret_cast<An505Uart*>(0x50203000u);

enum class Rx : uint8_t { Idle, Status, Data, Level };

// The answer being received, filled by the receive interrupt.
struct Answer {
    volatile Rx rx;
    volatile bool done;
    volatile uint8_t status;
    uint8_t* volatile data;
    volatile size_t wanted;
    volatile size_t got;
};
Answer answer;

// -1: not looked at yet; 0: no model; 1: the model is there.
int link_state = -1;

bool link_on() {
    if (link_state < 0) {
        link_state = an505_flag("--charger") ? 1 : 0;
        if (link_state) {
            charger_uart->ctrl = 0;
            charger_uart->bauddiv = kAn505UartBaudDiv;
            charger_uart->intstatus = 0xFu;
            charger_uart->ctrl = 1u | 2u | 8u;
        }
    }
    return link_state == 1;
}

void received(uint8_t byte) {
    switch (answer.rx) {
    case Rx::Idle:
        if (byte == 'A') answer.rx = Rx::Status;
        if (byte == 'I') answer.rx = Rx::Level;
        if (byte == 'Z') kova_hal_cortex_system_reset();
        break;
    case Rx::Status:
        answer.status = byte;
        if (byte == 0 && answer.wanted > 0) {
            answer.rx = Rx::Data;
        } else {
            answer.rx = Rx::Idle;
            answer.done = true;
        }
        break;
    case Rx::Data:
        if (answer.data) answer.data[answer.got] = byte;
        answer.got = answer.got + 1;
        if (answer.got == answer.wanted) {
            answer.rx = Rx::Idle;
            answer.done = true;
        }
        break;
    case Rx::Level:
        an505_gpio_drive(&gpio_charger_int, byte != 0);
        answer.rx = Rx::Idle;
        break;
    }
}

}  // namespace

void an505_charger_rx_isr(void) {
    charger_uart->intstatus = 2u;
    while (charger_uart->state & 2u) received(uint8_t(charger_uart->data));
}

bool an505_charger_segment(uint16_t address, KovaHalI2cBegin begin, KovaHalI2cEnd end, bool read, uint8_t* data,
                           size_t size, uint32_t timeout_ms) {
    if (!link_on() || size > 0xFFFF) return false;
    answer.data = read ? data : nullptr;
    answer.wanted = read ? size : 0;
    answer.got = 0;
    answer.status = 1;
    answer.done = false;
    const uint8_t header[7] = {
        'X',
        uint8_t(address >> 1),
        uint8_t(begin == KovaHalI2cBeginStart ? 1 : begin == KovaHalI2cBeginRestart ? 2 : 0),
        uint8_t(end == KovaHalI2cEndStop ? 1 : 0),
        uint8_t(read ? 1 : 0),
        uint8_t(size),
        uint8_t(size >> 8),
    };
    an505_uart_write(charger_uart, header, sizeof(header));
    if (!read) an505_uart_write(charger_uart, data, size);
    const KovaHalCortexTimer deadline = kova_hal_cortex_timer_get((timeout_ms ? timeout_ms : 1) * 1000u);
    while (!answer.done) {
        if (kova_hal_cortex_timer_is_expired(deadline)) {
            // A late answer would be taken for the next segment's: the link is not used again.
            KOVA_LOG_E("KovaHalI2c", "The charger's model did not answer");
            link_state = 0;
            return false;
        }
        kova_hal_cortex_delay_us(10);
    }
    return answer.status == 0;
}
