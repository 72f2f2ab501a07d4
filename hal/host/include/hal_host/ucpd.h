#pragma once
// The USB Type-C port's CC wire as UCPD1 sees it: a device model on the far end of the cable (the
// port partner) presents levels on CC1/CC2 and exchanges Power Delivery packets with the
// controller. Packets carry what the wire carries: an ordered set, the payload and its CRC-32; on
// the wire each is coded as preamble, 4b5b symbols and EOP in BMC at 300 kbit/s.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace board::ucpd {

enum class OrderedSet { Sop, SopPrime, SopDoublePrime, HardReset, CableReset };

struct Packet {
    OrderedSet ordered_set = OrderedSet::Sop;
    std::vector<uint8_t> payload;  // header and data objects
    uint32_t crc = 0;              // as sent; a packet is damaged when it does not match the payload
};

// CRC-32 of a payload as Power Delivery sends it (reflected 0x04C11DB7, initial and final inversion).
uint32_t crc32(const uint8_t* data, size_t size);
Packet make_packet(OrderedSet ordered_set, std::vector<uint8_t> payload);

inline constexpr uint32_t kBitRate = 300000;
// Bits of a packet on the wire: preamble, ordered set, payload and CRC in 4b5b symbols, EOP.
size_t packet_bits(const Packet& packet);
// Its duration in whole microseconds.
uint64_t packet_duration_us(const Packet& packet);
// Gap a transmitter leaves after the end of the last packet on the wire.
inline constexpr uint64_t kInterFrameGapUs = 25;

// The far end of the cable.
class Partner {
  public:
    virtual ~Partner();
    // A packet that the controller sent on the partner's line, at its end (in a device event).
    virtual void received(const Packet& packet) = 0;
    // A run starts (host context inside the run, before its entry): schedule what happens from
    // time 0 on.
    virtual void run_start() {}
};

// Wires `partner` to the port (null: nothing on the far end). Host context.
void attach_partner(Partner* partner);

// Levels the partner presents on the controller's CC1 and CC2 (0 nothing, 1 default USB, 2 1.5 A,
// 3 3.0 A), and the line that carries its packets (1 or 2). Device events or run start.
void set_cc(uint8_t cc1, uint8_t cc2, uint8_t message_line);

// The partner transmits: the packet starts after what is on the wire and the gap; the controller
// receives it at its end. Returns the virtual time (µs) of the packet's end.
uint64_t send(const Packet& packet);

// Virtual time at which the wire is free (now or earlier when it is).
uint64_t wire_free_at_us();

// The controller's termination: Rd applied on `line` (enabled, line on, sink role).
bool sink_terminated(uint8_t line);

// Every packet on the wire with its start time, its line and whether the controller sent it (for
// the logic trace and tests). Host context.
using WireObserver = std::function<void(const Packet& packet, uint64_t start_us, uint8_t line, bool from_sink)>;
extern WireObserver wire_observer;

}  // namespace board::ucpd
