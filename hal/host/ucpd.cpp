// UCPD1 of the board model: CC levels and Type-C events, the physical layer's receiver and
// transmitter with their DMA channels, and the CC wire to the port partner in virtual time.
#include <hal/bus.h>
#include <hal/interrupt.h>
#include <hal/ucpd.h>
#include <hal_host/board.h>
#include <hal_host/ucpd.h>

#include <kernel/sim.h>
#include <trace/trace.h>

#include "board_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace board::ucpd {

// Models a USB Power Delivery controller and the CC wire it shares with a simulated partner. The
// HAL functions change one global Controller, while the board::ucpd functions set the Wire's
// levels and send the partner's packets. Both directions reserve the wire through occupy, report
// the packet to the trace and the observer in advance, and take effect in events at the packet's
// virtual times. Results appear as status flags, which raise the interrupt if enabled and last
// until cleared or the controller is disabled. A payload moves only when its DMA direction is
// configured, enabled and started.
WireObserver wire_observer;

Partner::~Partner() = default;

namespace {

constexpr uint64_t kPreambleBits = 64;
// Four symbols of 5 bits each.
constexpr uint64_t kOrderedSetBits = 20;
constexpr uint64_t kEopBits = 5;
// Filter of the Type-C detectors before a new voltage state is flagged.
constexpr uint64_t kDetectorFilterUs = 200;

struct Channel {
    bool configured = false;
    uint32_t number = 0;
};

struct Controller {
    bool configured = false;
    bool enabled = false;
    bool dead_battery = true;
    bool cc_enabled[2] = {};
    bool sink_role = false;
    bool detector[2] = {};
    uint8_t flagged[2] = {};  // voltage state each detector last flagged
    uint8_t phy_line = 1;
    bool rx_enabled = false;
    uint32_t rx_ordsets = 0;
    uint32_t status = 0;
    uint32_t interrupts = 0;
    uint8_t rx_ordset = 0;
    size_t rx_size = 0;
    uint32_t tx_ordset = 0;
    size_t tx_size = 0;
    bool dma_rx = false;
    bool dma_tx = false;
    Channel rx_channel, tx_channel;
    // Pointer and capacity advance with each payload, so successive messages lie one behind the
    // other until the DMA is started again.
    uint8_t* rx_buffer = nullptr;
    size_t rx_capacity = 0;
    bool rx_armed = false;
    const uint8_t* tx_buffer = nullptr;
    size_t tx_length = 0;
    // Packet the controller is receiving (from its ordered set to its end).
    bool receiving = false;
    uint64_t receive_end_us = 0;
    bool transmitting = false;
};

struct Wire {
    Partner* partner = nullptr;
    uint8_t cc[2] = {};
    uint8_t message_line = 1;
    uint64_t free_at_us = 0;        // end of the last packet plus the gap
    uint64_t partner_until_us = 0;  // end of the partner's last packet
};

Controller ctl;
Wire wire;

// The attached partner is kept. It is told last, so it can set levels or send on a wire that is
// already reset.
void run_start() {
    sim::HostScope host;
    ctl = Controller{};
    wire.cc[0] = wire.cc[1] = 0;
    wire.message_line = 1;
    wire.free_at_us = 0;
    wire.partner_until_us = 0;
    // The CC lines are in a trace from the start, traffic or not.
    sim::trace::signal("cc1");
    sim::trace::signal("cc2");
    if (wire.partner) wire.partner->run_start();
}

void track() {
    static std::once_flag once;
    // The entry points call this freely; the hook is added just once.
    std::call_once(once, [] {
        sim::HostScope host;
        sim::add_run_start_hook(run_start);
    });
}

// The line must be 1 or 2, since line - 1 is the index.
bool line_on(uint8_t line) {
    return ctl.enabled && ctl.cc_enabled[line - 1];
}

uint8_t vstate(uint8_t line) {
    // The conditional applies last: a line that is off, or a controller without the sink role,
    // reads 0 whatever the wire carries.
    return line_on(line) && ctl.sink_role ? wire.cc[line - 1] : 0;
}

void raise() {
    if (ctl.status & ctl.interrupts) board::raise_interrupt(KovaHalInterruptIdUCPD1);
}

void set_flags(uint32_t flags) {
    ctl.status |= flags;
    raise();
}

// A detector flags a voltage state that differs from the one it flagged last.
void detect(uint8_t line) {
    // A detector or line switched off during the filter time flags nothing.
    if (!ctl.detector[line - 1] || !line_on(line)) return;
    const uint8_t state = vstate(line);
    if (state == ctl.flagged[line - 1]) return;
    ctl.flagged[line - 1] = state;
    set_flags(line == 1 ? KovaHalUcpdFlagTypeCEvt1 : KovaHalUcpdFlagTypeCEvt2);
}

void detect_later(uint8_t line) {
    // The level is read when the filter time is over, so a change that is undone within 200 us
    // goes unnoticed. Extra calls add no flags, because detect compares with the state flagged
    // last.
    sim::schedule_in(kDetectorFilterUs, [line] { detect(line); });
}

// Rounds up to whole microseconds: at 300000 bits per second, 84 bits take 280 us and 85 take 284.
uint64_t bit_us(uint64_t bits) {
    return (bits * 1000000 + kBitRate - 1) / kBitRate;
}

uint32_t enable_bit(OrderedSet set) {
    switch (set) {
        case OrderedSet::Sop: return KovaHalUcpdRxOrdSetEnSop;
        case OrderedSet::SopPrime: return KovaHalUcpdRxOrdSetEnSop1;
        case OrderedSet::SopDoublePrime: return KovaHalUcpdRxOrdSetEnSop2;
        case OrderedSet::HardReset: return KovaHalUcpdRxOrdSetEnHardReset;
        case OrderedSet::CableReset: return KovaHalUcpdRxOrdSetEnCableReset;
    }
    return 0;
}

uint8_t rx_code(OrderedSet set) {
    switch (set) {
        case OrderedSet::Sop: return KovaHalUcpdRxOrdSetSop;
        case OrderedSet::SopPrime: return KovaHalUcpdRxOrdSetSop1;
        case OrderedSet::SopDoublePrime: return KovaHalUcpdRxOrdSetSop2;
        case OrderedSet::CableReset: return KovaHalUcpdRxOrdSetCableReset;
        // A hard reset has no code here; it is reported by its own flag in receive_end.
        case OrderedSet::HardReset: break;
    }
    return 0;
}

// The receiver hears a packet only if it is set to the line that carries messages and the packet's
// ordered set is among those enabled.
bool listening(const Packet& packet) {
    return ctl.enabled && ctl.rx_enabled && ctl.phy_line == wire.message_line && line_on(ctl.phy_line) &&
           (ctl.rx_ordsets & enable_bit(packet.ordered_set));
}

// Reserves the wire for a packet from now (or after what is on it); returns its start.
uint64_t occupy(const Packet& packet) {
    const uint64_t start = std::max(sim::now_us(), wire.free_at_us);
    // The gap is included, so the next packet in either direction starts at least that long after
    // this one ends.
    wire.free_at_us = start + packet_duration_us(packet) + kInterFrameGapUs;
    return start;
}

// 4b5b symbols of the data nibbles and the K-codes, as 5-bit values sent from bit 0.
constexpr uint8_t kSymbols[16] = {0x1E, 0x09, 0x14, 0x15, 0x0A, 0x0B, 0x0E, 0x0F,
                                  0x12, 0x13, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x1D};
constexpr uint8_t kSync1 = 0x18, kSync2 = 0x11, kSync3 = 0x06, kRst1 = 0x07, kRst2 = 0x19, kEop = 0x0D;

// The packet in BMC on the trace's line: a transition at every bit boundary and one more in the
// middle of a 1; the line idles low.
void trace_packet(const Packet& packet, uint64_t start_us, uint8_t line) {
    const int id = sim::trace::signal(line == 2 ? "cc2" : "cc1");
    if (id < 0) return;
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < kPreambleBits; i++) bits.push_back(i & 1);
    auto symbol = [&bits](uint8_t s) {
        for (int b = 0; b < 5; b++) bits.push_back((s >> b) & 1);
    };
    // The low nibble goes first: 0x1F sends the symbol of F, then that of 1.
    auto byte = [&symbol](uint8_t v) {
        symbol(kSymbols[v & 0xF]);
        symbol(kSymbols[v >> 4]);
    };
    switch (packet.ordered_set) {
        case OrderedSet::Sop: for (uint8_t k : {kSync1, kSync1, kSync1, kSync2}) symbol(k); break;
        case OrderedSet::SopPrime: for (uint8_t k : {kSync1, kSync1, kSync3, kSync3}) symbol(k); break;
        case OrderedSet::SopDoublePrime: for (uint8_t k : {kSync1, kSync3, kSync1, kSync3}) symbol(k); break;
        case OrderedSet::HardReset: for (uint8_t k : {kRst1, kRst1, kRst1, kRst2}) symbol(k); break;
        case OrderedSet::CableReset: for (uint8_t k : {kRst1, kSync1, kRst1, kSync3}) symbol(k); break;
    }
    // The two resets end with their ordered set. The list must come to the same length as
    // packet_bits, or the trace would disagree with the packet's events.
    if (packet.ordered_set != OrderedSet::HardReset && packet.ordered_set != OrderedSet::CableReset) {
        for (uint8_t v : packet.payload) byte(v);
        for (int i = 0; i < 4; i++) byte(uint8_t(packet.crc >> (8 * i)));
        symbol(kEop);
    }
    // Bit k starts at start + k * 10^9 / 300000 ns.
    const uint64_t t0 = start_us * 1000;
    // Multiplies before dividing, so the rounding does not add up along the packet: 2 half bits
    // give 3333 ns and 6 give exactly 10000.
    auto at = [t0](uint64_t half_bits) { return t0 + half_bits * 5000 / 3; };
    int level = 0;
    for (size_t k = 0; k < bits.size(); k++) {
        level ^= 1;
        sim::trace::change_at(id, uint64_t(level), at(2 * k));
        if (bits[k]) {
            level ^= 1;
            sim::trace::change_at(id, uint64_t(level), at(2 * k + 1));
        }
    }
    // The last bit ends with an edge; a line left high then returns to idle low half a bit later.
    level ^= 1;
    sim::trace::change_at(id, uint64_t(level), at(2 * bits.size()));
    if (level) sim::trace::change_at(id, 0, at(2 * bits.size() + 1));
}

// Called when the wire is reserved, so the start may still lie ahead of the present time.
void observe(const Packet& packet, uint64_t start, uint8_t line, bool from_sink) {
    if (sim::trace::enabled()) trace_packet(packet, start, line);
    if (wire_observer) wire_observer(packet, start, line, from_sink);
}

void receive_end(const Packet& packet) {
    ctl.receiving = false;
    if (packet.ordered_set == OrderedSet::HardReset) {
        set_flags(KovaHalUcpdFlagRxHrstDet);
        return;
    }
    uint32_t flags = KovaHalUcpdFlagRxMsgEnd;
    // The full length is reported even if the buffer took less: a payload of 6 with room for 4
    // stores 4 bytes, leaves no room, reports 6 and flags an overrun.
    ctl.rx_size = packet.payload.size();
    if (ctl.dma_rx && ctl.rx_armed) {
        const size_t n = std::min(packet.payload.size(), ctl.rx_capacity);
        std::memcpy(ctl.rx_buffer, packet.payload.data(), n);
        ctl.rx_buffer += n;
        ctl.rx_capacity -= n;
        if (n < packet.payload.size()) flags |= KovaHalUcpdFlagRxOvr;
    } else if (!packet.payload.empty()) {
        flags |= KovaHalUcpdFlagRxOvr;
    }
    // A message begins with a header of two bytes, so a shorter payload is an error even with a
    // matching CRC. The end flag is set as well, so the driver has to look at both.
    if (packet.payload.size() < 2 || crc32(packet.payload.data(), packet.payload.size()) != packet.crc) {
        flags |= KovaHalUcpdFlagRxErr;
    }
    // All flags are set together, so a single interrupt shows the whole result.
    set_flags(flags);
}

void transmit(Packet packet, uint32_t done_flag) {
    // The line is not idle: the partner's packet has started (or starts within the gap).
    if (ctl.receiving || ctl.transmitting || wire.partner_until_us > sim::now_us()) {
        // The flag comes from an event of its own, so it is not set before the call that asked for
        // the transmission has returned.
        sim::schedule_in(0, [] { set_flags(KovaHalUcpdFlagTxMsgDisc); });
        return;
    }
    ctl.transmitting = true;
    const uint8_t line = ctl.phy_line;
    const uint64_t start = occupy(packet);
    observe(packet, start, line, true);
    sim::schedule_at(start + packet_duration_us(packet), [packet = std::move(packet), line, done_flag] {
        ctl.transmitting = false;
        // The partner hears the packet only on the line that carries messages and with a level
        // present on either CC line. It is called before the sent flag is set, and an answer it
        // sends at once still starts after the gap that occupy reserved.
        if (wire.partner && line == wire.message_line && (wire.cc[0] || wire.cc[1])) {
            wire.partner->received(packet);
        }
        set_flags(done_flag);
    });
}

}  // namespace

// The common reflected CRC-32, starting from all ones and inverted at the end: the ASCII digits 1
// to 9 give 0xCBF43926, and empty input gives 0.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        // The subtraction yields all ones when the lowest bit is set and 0 otherwise, which
        // applies the polynomial without a branch.
        for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

Packet make_packet(OrderedSet ordered_set, std::vector<uint8_t> payload) {
    Packet packet{ordered_set, std::move(payload), 0};
    // Computed from the packet's own copy, because the parameter has been moved from. The ordered
    // set is not covered.
    packet.crc = crc32(packet.payload.data(), packet.payload.size());
    return packet;
}

size_t packet_bits(const Packet& packet) {
    if (packet.ordered_set == OrderedSet::HardReset || packet.ordered_set == OrderedSet::CableReset) {
        return kPreambleBits + kOrderedSetBits;
    }
    // Each byte takes two 5-bit symbols, and the 4 extra bytes are the CRC. A payload of 2 bytes
    // gives 64 + 20 + 60 + 5 = 149 bits, or 497 us at 300000 bits per second.
    return kPreambleBits + kOrderedSetBits + (packet.payload.size() + 4) * 10 + kEopBits;
}

uint64_t packet_duration_us(const Packet& packet) {
    return bit_us(packet_bits(packet));
}

// The pointer is kept but not owned: the partner must be replaced, or detached with a null
// pointer, before it is destroyed.
void attach_partner(Partner* partner) {
    track();
    wire.partner = partner;
}

void set_cc(uint8_t cc1, uint8_t cc2, uint8_t message_line) {
    sim::HostScope host;
    track();
    // A voltage state has two bits; higher bits are cut off.
    wire.cc[0] = cc1 & 3;
    wire.cc[1] = cc2 & 3;
    wire.message_line = message_line == 2 ? 2 : 1;
    // Levels set outside a run are wiped by run_start, so there is nothing to detect later.
    if (!sim::in_run()) return;
    detect_later(1);
    detect_later(2);
}

uint64_t send(const Packet& packet) {
    sim::HostScope host;
    track();
    const uint64_t start = occupy(packet);
    const uint64_t end = start + packet_duration_us(packet);
    // Set even if the packet has yet to start, so a transmission the controller tries before this
    // end is discarded.
    wire.partner_until_us = end;
    const uint8_t line = wire.message_line;
    observe(packet, start, line, false);
    const uint64_t ordset_end = start + bit_us(kPreambleBits + kOrderedSetBits);
    sim::schedule_at(ordset_end, [packet, line, end] {
        // Whether the controller listens is decided at the end of the ordered set, 84 bits in. A
        // receiver enabled during the preamble still gets the packet; one enabled later misses it.
        if (line != wire.message_line || !listening(packet)) return;
        ctl.receiving = true;
        ctl.receive_end_us = end;
        // The packet is already over here, and the event scheduled further down reports it.
        if (packet.ordered_set == OrderedSet::HardReset) return;
        ctl.rx_ordset = rx_code(packet.ordered_set);
        set_flags(KovaHalUcpdFlagRxOrdDet);
        sim::schedule_at(end, [packet] {
            // Disabling the receiver or the controller clears this, so an abandoned packet does
            // not report an end.
            if (ctl.receiving) receive_end(packet);
        });
    });
    if (packet.ordered_set == OrderedSet::HardReset) {
        // Due at the same time as the event above and dependent on the receiving state set there,
        // so events of equal time must run in the order they were scheduled.
        sim::schedule_at(ordset_end, [packet] {
            if (ctl.receiving) receive_end(packet);
        });
    }
    return end;
}

uint64_t wire_free_at_us() {
    return wire.free_at_us;
}

bool sink_terminated(uint8_t line) {
    // The range test has to come first, because line_on uses the number as an index.
    return (line == 1 || line == 2) && line_on(line) && ctl.sink_role;
}

}  // namespace board::ucpd

namespace {

void clocked() {
    if (!kova_hal_bus_is_enabled(KovaHalBusUCPD1)) {
        board::detail::host_misuse("ucpd: register access with the UCPD1 clock off");
    }
}

}  // namespace

using namespace board::ucpd;

extern "C" {

void kova_hal_ucpd_configure(const KovaHalUcpdConfig* config) {
    sim::HostScope host;
    track();
    clocked();
    if (!config) board::detail::host_misuse("ucpd: configuration without values");
    if (ctl.enabled) board::detail::host_misuse("ucpd: configuration written while the controller is enabled");
    // Only the fact is recorded; kova_hal_ucpd_enable insists on it.
    ctl.configured = true;
}

void kova_hal_ucpd_enable(bool enable) {
    sim::HostScope host;
    track();
    clocked();
    if (enable && !ctl.configured) board::detail::host_misuse("ucpd: enabled before it was configured");
    ctl.enabled = enable;
    // Disabling forgets all flags and any packet under way, while the configuration stays valid
    // for the next enable.
    if (!enable) {
        ctl.status = 0;
        ctl.receiving = ctl.transmitting = false;
    }
}

void kova_hal_ucpd_frs_detection(bool) {}

void kova_hal_ucpd_dead_battery_disable(void) {
    sim::HostScope host;
    ctl.dead_battery = false;
}

void kova_hal_ucpd_cc_enable(bool cc1, bool cc2) {
    sim::HostScope host;
    track();
    const bool was_on = ctl.cc_enabled[0] || ctl.cc_enabled[1];
    ctl.cc_enabled[0] = cc1;
    ctl.cc_enabled[1] = cc2;
    // The detectors measure the lines at once: the first voltage states are flagged.
    if (ctl.enabled && !was_on && (cc1 || cc2)) {
        ctl.detector[0] = ctl.detector[1] = true;
        ctl.flagged[0] = ctl.flagged[1] = 0;
        // Written directly, without set_flags, so the flag becomes visible but raises no interrupt
        // by itself.
        ctl.status |= KovaHalUcpdFlagTypeCEvt1;
        if (sim::in_run()) {
            detect_later(1);
            detect_later(2);
        }
    }
}

void kova_hal_ucpd_set_sink_role(void) {
    sim::HostScope host;
    ctl.sink_role = true;
    // Levels read 0 before the sink role was set. Starting again from 0 gets a voltage already on
    // the wire flagged after the filter time.
    ctl.flagged[0] = ctl.flagged[1] = 0;
    if (sim::in_run()) {
        detect_later(1);
        detect_later(2);
    }
}

void kova_hal_ucpd_typec_detector_enable(bool cc1, bool cc2) {
    sim::HostScope host;
    const bool on[2] = {cc1, cc2};
    for (uint8_t line = 1; line <= 2; line++) {
        const bool was = ctl.detector[line - 1];
        ctl.detector[line - 1] = on[line - 1];
        // Only a detector that was off measures again; one that stays on keeps its last flagged
        // state.
        if (on[line - 1] && !was && sim::in_run()) detect_later(line);
    }
}

KovaHalUcpdCcVstate kova_hal_ucpd_cc_vstate(uint8_t line) {
    if (line != 1 && line != 2) board::detail::host_misuse("ucpd: no such CC line");
    return KovaHalUcpdCcVstate(vstate(line));
}

void kova_hal_ucpd_phy_select_cc(uint8_t line) {
    sim::HostScope host;
    if (line != 1 && line != 2) board::detail::host_misuse("ucpd: no such CC line");
    ctl.phy_line = line;
}

void kova_hal_ucpd_rx_enable(bool enable) {
    sim::HostScope host;
    ctl.rx_enabled = enable;
    // Gives up the packet in progress; the event at its end then does nothing.
    if (!enable) ctl.receiving = false;
}

void kova_hal_ucpd_rx_ordset_enable(uint32_t ordsets) {
    sim::HostScope host;
    ctl.rx_ordsets = ordsets;
}

uint32_t kova_hal_ucpd_get_status(void) {
    return ctl.status;
}

void kova_hal_ucpd_clear(uint32_t flags) {
    sim::HostScope host;
    // Only the named flags go, so one that was set after the driver read the status is kept.
    ctl.status &= ~flags;
}

void kova_hal_ucpd_set_interrupts(uint32_t flags) {
    sim::HostScope host;
    ctl.interrupts = flags;
}

uint32_t kova_hal_ucpd_get_interrupts(void) {
    return ctl.interrupts;
}

KovaHalUcpdRxOrdSet kova_hal_ucpd_rx_ordset(void) {
    return KovaHalUcpdRxOrdSet(ctl.rx_ordset);
}

size_t kova_hal_ucpd_rx_payload_size(void) {
    return ctl.rx_size;
}

void kova_hal_ucpd_tx_ordset(uint32_t ordset) {
    sim::HostScope host;
    ctl.tx_ordset = ordset;
}

void kova_hal_ucpd_tx_payload_size(size_t size) {
    sim::HostScope host;
    ctl.tx_size = size;
}

void kova_hal_ucpd_tx_send(void) {
    sim::HostScope host;
    track();
    if (!ctl.enabled) board::detail::host_misuse("ucpd: transmission while the controller is disabled");
    OrderedSet set;
    // Only the three message kinds are accepted; a hard reset goes through
    // kova_hal_ucpd_tx_hard_reset.
    switch (ctl.tx_ordset) {
        case KOVA_HAL_UCPD_ORDSET_SOP: set = OrderedSet::Sop; break;
        case KOVA_HAL_UCPD_ORDSET_SOP1: set = OrderedSet::SopPrime; break;
        case KOVA_HAL_UCPD_ORDSET_SOP2: set = OrderedSet::SopDoublePrime; break;
        default: board::detail::host_misuse("ucpd: unknown transmit ordered set");
    }
    if (!ctl.dma_tx || !ctl.tx_buffer || ctl.tx_length < ctl.tx_size) {
        // The payload does not arrive in time: the transmitter underruns and drops the message.
        sim::schedule_in(0, [] { set_flags(KovaHalUcpdFlagTxUnd | KovaHalUcpdFlagTxMsgAbt); });
        return;
    }
    // Copied at once, so the driver may reuse its buffer as soon as the call returns. The length
    // is the payload size set before, not that of the DMA transfer.
    std::vector<uint8_t> payload(ctl.tx_buffer, ctl.tx_buffer + ctl.tx_size);
    transmit(make_packet(set, std::move(payload)), KovaHalUcpdFlagTxMsgSent);
}

void kova_hal_ucpd_tx_hard_reset(void) {
    sim::HostScope host;
    track();
    if (!ctl.enabled) board::detail::host_misuse("ucpd: hard reset while the controller is disabled");
    // A message being sent or received must not make transmit refuse the reset. The wire stays
    // reserved, though, so the reset starts only after the packet that is on it.
    ctl.receiving = false;
    ctl.transmitting = false;
    transmit(Packet{OrderedSet::HardReset, {}, 0}, KovaHalUcpdFlagHrstSent);
}

void kova_hal_ucpd_dma_enable(bool rx, bool tx) {
    sim::HostScope host;
    ctl.dma_rx = rx;
    ctl.dma_tx = tx;
}

void kova_hal_ucpd_dma_config_rx(uint32_t channel) {
    sim::HostScope host;
    ctl.rx_channel = {true, channel};
}

void kova_hal_ucpd_dma_config_tx(uint32_t channel) {
    sim::HostScope host;
    ctl.tx_channel = {true, channel};
}

void kova_hal_ucpd_dma_rx_start(uint8_t* buffer, size_t size) {
    sim::HostScope host;
    if (!ctl.rx_channel.configured) board::detail::host_misuse("ucpd: receive DMA channel not configured");
    ctl.rx_buffer = buffer;
    ctl.rx_capacity = size;
    // A null buffer or a size of 0 leaves the DMA unarmed.
    ctl.rx_armed = buffer && size;
}

void kova_hal_ucpd_dma_rx_stop(void) {
    sim::HostScope host;
    ctl.rx_armed = false;
}

void kova_hal_ucpd_dma_tx_start(const uint8_t* buffer, size_t size) {
    sim::HostScope host;
    if (!ctl.tx_channel.configured) board::detail::host_misuse("ucpd: transmit DMA channel not configured");
    // Only the pointer is kept, so the buffer must stay valid and unchanged until
    // kova_hal_ucpd_tx_send copies it.
    ctl.tx_buffer = buffer;
    ctl.tx_length = size;
}

}  // extern "C"
