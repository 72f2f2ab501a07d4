#pragma once
// Serial ports of the board model as their registers show them to the driver.
#include <hal/serial.h>

#include <cstddef>
#include <cstdint>
#include <deque>

namespace board::detail {

inline constexpr uint32_t kUartKernelClockHz = 160000000;
inline constexpr size_t kUartFifoDepth = 8;

enum class AutoBaud { Off, Armed, Measuring, Done, Failed };

struct UartRegisters {
    bool enabled = false;  // port on: transmitter and receiver work
    bool tx_enabled = false;
    bool rx_enabled = false;
    uint32_t prescaler = 1;
    bool over8 = false;
    uint32_t divider = 0;
    bool rx_interrupt = false;     // a received byte raises the interrupt
    bool error_interrupt = false;  // a line error raises it too

    std::deque<uint8_t> rx_fifo;
    bool frame_error = false;
    bool noise_error = false;
    bool parity_error = false;
    bool overrun = false;

    AutoBaud auto_baud = AutoBaud::Off;
    KovaHalSerialAutoBaudRateMode auto_baud_mode = KovaHalSerialAutoBaudRateMode0x55Frame;
};

UartRegisters& uart_registers(KovaHalSerialId id);

// Speed of the registers in bits per second (0 without a divider) and as bit time in picoseconds.
uint32_t uart_baud(const UartRegisters& regs);

// Takes changes of enabled / tx_enabled / rx_enabled / speed / interrupt enables into account.
void uart_update(KovaHalSerialId id);

// Transmit FIFO: bytes written but not yet on the line.
size_t uart_tx_waiting(KovaHalSerialId id);
// Virtual time (µs) at which the FIFO will have room again (now when it has).
uint64_t uart_tx_room_at_us(KovaHalSerialId id);
void uart_tx_write(KovaHalSerialId id, uint8_t byte);
void uart_tx_flush(KovaHalSerialId id);

}  // namespace board::detail
