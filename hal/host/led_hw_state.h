#pragma once
// State of the front display's peripherals on the board model, shared by their host files
// (octospi.cpp, spi2.cpp, timers.cpp, gpdma.cpp). Time in nanoseconds of virtual time.
#include <hal/dma.h>
#include <hal/gpdma.h>
#include <hal/octospi.h>
#include <hal/spi.h>
#include <hal/timers.h>
#include <hal_host/led_bus.h>
#include <kernel/sim.h>

#include <array>
#include <cstdint>

namespace board::detail::led {

inline constexpr uint64_t kTimerClockHz = 160000000;
inline constexpr uint64_t kSystemClockHz = 160000000;
inline constexpr uint64_t kOctospiKernelClockHz = 160000000;

inline uint64_t now_ns() {
    return sim::now_us() * 1000;
}
inline uint64_t ceil_us(uint64_t ns) {
    return (ns + 999) / 1000;
}

struct Timer {
    bool configured = false;
    KovaHalTimConfig config{};
    std::array<KovaHalTimChannelConfig, 4> channels{};
    std::array<bool, 4> channel_set{};
    bool enabled = false;   // counter enable (or armed for its trigger)
    uint64_t start_ns = 0;  // TIM5: when it started counting
    std::array<uint64_t, 4> flag_cleared_ns{};
    std::array<uint64_t, 4> served_ns{};  // the interrupt ran for matches up to here
    std::array<bool, 4> compare_interrupt{};
    sim::EventId compare_event = 0;
    bool compare_event_pending = false;
};

struct Spi2 {
    bool configured = false;
    KovaHalSpiPreset preset{};
    bool tx_dma = false;
    bool started = false;
    uint8_t last_byte = 0;
    volatile uint8_t tx_register = 0;
};

struct Octospi {
    bool configured = false;
    KovaHalOctospiConfig config{};
    bool io_manager = false;
    uint64_t busy_until_ns = 0;
    volatile uint8_t data_register = 0;
};

struct Channel {
    bool configured = false;
    KovaHalGpdmaTransfer transfer{};
    bool enabled = false;
    bool tc = false;            // blocks without repetition
    uint64_t tc_cleared_ns = 0;  // the scan channel's flag: set by a pass end after this
    bool tc_interrupt = false;
    sim::EventId event = 0;
    bool event_pending = false;
    uint64_t enabled_ns = 0;
};

extern std::array<Timer, 2> timers;
extern Spi2 spi2;
extern Octospi octospi;
extern std::array<Channel, KOVA_HAL_GPDMA_CHANNELS> channels;
extern LedChainDevice* device;

// The period of TIM5 in ns, and its start; 0 when not counting.
uint64_t tim5_line_ns();
// Updates of TIM5 in (from_ns, to_ns].
uint64_t tim5_updates_between(uint64_t from_ns, uint64_t to_ns);
// Time of the first TIM5 update after `after_ns` (TIM5 counting).
uint64_t tim5_next_update(uint64_t after_ns);

// Sends `size` bytes on OCTOSPI1 from now (after what is still going out); returns the end time.
uint64_t octospi_send(const uint8_t* data, size_t size);

// The channel moving the scan table into SPI2 on TIM5's lines, or -1.
int scan_channel();
// The scan channel's or TIM5's settings changed: re-plan their interrupts and tell the device.
void scan_changed();
void reschedule_scan_channel(uint32_t channel);
void reschedule_timers();

}  // namespace board::detail::led
