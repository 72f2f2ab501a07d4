#pragma once
// Host side of the front display's peripherals (OCTOSPI1, SPI2, TIM5, TIM8 and their GPDMA
// channels): what the LED matrix model sees of them. Host code, called inside a run.
#include <cstddef>
#include <cstdint>

namespace board {

// The chain of LED driver chips on OCTOSPI1's two data lines and clock.
class LedChainDevice {
  public:
    virtual ~LedChainDevice();
    // Bytes clocked out on two lines: each byte is four clock cycles, its top bit pair first; in a
    // pair the higher bit is line 1 (LE), the lower line 0 (SDI). `start_ns`: the first cycle's
    // time. After the last byte the lines stay low until the next burst.
    virtual void octospi_bytes(const uint8_t* data, size_t size, uint64_t start_ns, uint64_t cycle_ns) = 0;
    // Something in the row scan changed (timers, SPI2, scan DMA, scan table pointer).
    virtual void scan_changed() = 0;
};

// Wires `device` to OCTOSPI1 and the row scan (null removes it). Kept across runs. Host context.
void attach_led_chain(LedChainDevice* device);

// The row scan as the hardware runs it: TIM5 paces the lines, each line start moves the next
// table byte into SPI2, TIM5 channel 2 latches it into the shift register at the end of the line.
struct RowScan {
    bool running = false;       // TIM5 counting, SPI2 started, the scan DMA circular on TIM5's lines
    uint64_t start_ns = 0;      // when TIM5 started counting
    uint64_t line_ns = 0;       // one TIM5 period
    uint64_t updates_before = 0;  // TIM5 updates before the DMA ran: update k > this moves
                                  // table[(k - updates_before - 1) % length]
    const uint8_t* table = nullptr;
    uint32_t length = 0;
    uint8_t initial_byte = 0;   // the byte SPI2 held before the first update
    bool latch = false;         // TIM5 channel 2 drives the latch pin
    bool gclk = false;          // TIM8 gives a GCLK burst on every line
    // Within each line, from its start (the TIM5 update): the latch pin's rising edge in each
    // TIM5 period (none when the compare lies outside the period), and the GCLK burst of
    // `gclk_pulses` pulses, one each `gclk_period_ns`.
    bool latch_in_line = false;
    uint64_t latch_rise_ns = 0;
    uint32_t periods_per_line = 1;  // TIM5 periods between updates (its repetition plus one)
    uint32_t gclk_pulses = 0;
    uint64_t gclk_period_ns = 0;
};
RowScan row_scan();

}  // namespace board
