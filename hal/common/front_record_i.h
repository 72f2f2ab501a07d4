// The front display's peripheral calls as a device run records them for the host, where
// panel-frames makes them again on the board model. A record is 8 bytes, then its payload:
// kPanel, the call, the context it was made in (0: a thread, else 1 + the interrupt id whose
// handler made it), a zero byte and the payload's length, little-endian 32-bit. The payload is the
// call's values, each a little-endian 32-bit word, in the order `values` gives them; a DMA
// channel's enable and a change of a running circular block add the bytes its source held.
#pragma once
#include <hal/bus.h>
#include <hal/displays.h>
#include <hal/gpdma.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>
#include <hal/octospi.h>
#include <hal/spi.h>
#include <hal/timers.h>

#include <stddef.h>
#include <stdint.h>

namespace front_record {

inline constexpr uint8_t kPanel = 'F';
inline constexpr size_t kHeader = 8;

enum Call : uint8_t {
    BusEnable = 1,        // bus
    BusDisable,           // bus
    BusReset,             // bus
    PinInit,              // pin, mode, pull, speed, alt_fn
    PinWrite,             // pin, level
    Isr,                  // interrupt id, priority, installed (a DMA channel's line: its channel)
    TimConfigure,         // tim, KovaHalTimConfig
    TimChannel,           // tim, KovaHalTimChannelConfig
    TimStart,             // tim
    TimStop,              // tim
    TimCompareInterrupt,  // tim, channel, enable
    TimClearCompare,      // tim, channel
    Spi2Configure,        // KovaHalSpiPreset, tx_dma
    Spi2Start,
    Spi2Disable,
    Spi2Write,            // byte
    OctospiConfigure,     // KovaHalOctospiConfig
    OctospiIoManager,
    OctospiDisable,
    OctospiWrite,         // byte
    DmaAllocate,          // channel
    DmaFree,              // channel
    DmaReset,             // channel
    DmaDeinit,            // channel
    DmaConfigure,         // channel, KovaHalGpdmaTransfer but its addresses, destination
    DmaEnable,            // channel; the source's bytes
    DmaSource,            // channel; the source's bytes
    DmaClearTc,           // channel
    DmaTcInterrupt,       // channel, enable
    CallEnd,
};

// Where a recorded DMA block goes.
enum Destination : uint32_t { ToOctospi = 0, ToSpi2 = 1 };

// The pins the front display drives, by their number in records.
inline const GpioPin* pin(uint32_t number) {
    static const GpioPin* const pins[] = {&gpio_front_display_power, &gpio_led_sdi,   &gpio_led_le,
                                   &gpio_led_dclk,            &gpio_led_gclk,  &gpio_row_sck,
                                   &gpio_row_mosi,            &gpio_row_latch};
    return number < sizeof(pins) / sizeof(pins[0]) ? pins[number] : nullptr;
}

// The number of `gpio` in records, or -1 for a pin of something else.
inline int pin_number(const GpioPin* gpio) {
    for (uint32_t n = 0; pin(n); n++) {
        if (pin(n)->port == gpio->port && pin(n)->pin == gpio->pin) return int(n);
    }
    return -1;
}

inline bool is_front_bus(KovaHalBus bus) {
    return bus == KovaHalBusTIM5 || bus == KovaHalBusTIM8 || bus == KovaHalBusSPI2 || bus == KovaHalBusOCTOSPI1;
}

// A settings struct's fields in record order. `io(field)` writes a field, or reads it back.
template <class Io, class C> void values(Io& io, C& c, const KovaHalTimConfig*) {
    io(c.prescaler), io(c.period), io(c.repetition), io(c.one_pulse), io(c.trigger_output_update),
        io(c.slave_trigger_input);
}
template <class Io, class C> void values(Io& io, C& c, const KovaHalTimChannelConfig*) {
    io(c.channel), io(c.mode), io(c.compare), io(c.inverted), io(c.preload), io(c.output);
}
template <class Io, class C> void values(Io& io, C& c, const KovaHalSpiPreset*) {
    io(c.mode), io(c.direction), io(c.data_size), io(c.clock_polarity), io(c.clock_phase), io(c.baud_prescaler),
        io(c.first_bit), io(c.nss);
}
template <class Io, class C> void values(Io& io, C& c, const KovaHalOctospiConfig*) {
    io(c.memory_type), io(c.device_size), io(c.clock_prescaler), io(c.data_lines), io(c.dma_requests);
}
template <class Io, class C> void values(Io& io, C& c, const KovaHalGpdmaTransfer*) {
    io(c.request), io(c.block_request), io(c.source_increment), io(c.source_burst), io(c.destination_burst),
        io(c.priority), io(c.trigger), io(c.circular), io(c.length);
}
template <class Io, class C> void values(Io& io, C& c) {
    values(io, c, static_cast<const C*>(nullptr));
}

}  // namespace front_record
