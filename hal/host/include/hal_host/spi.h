#pragma once
// The device on the SPI1 bus of the board model. Bytes reach it as the controller shifts them out;
// chip select and data/command are pins (board::observe_pin). Host code, called inside a run.
#include <cstdint>

namespace board {

class SpiDevice {
  public:
    virtual ~SpiDevice();
    // A byte shifted out; `end_us` is the virtual time its last bit is on the wire.
    virtual void receive(uint8_t byte, uint64_t end_us) = 0;
};

// Wires `device` to SPI1 (null removes it). Kept across runs. Host context.
void attach_spi1_device(SpiDevice* device);

struct SpiStatus {
    bool enabled = false;
    uint32_t clock_hz = 0;  // SCK frequency of the applied preset
    uint8_t cpol = 0;
    uint8_t cpha = 0;
    bool lsb_first = false;
    uint32_t presets_applied = 0;  // since the run started
    uint64_t bytes = 0;
};
SpiStatus spi1_status();

}  // namespace board
