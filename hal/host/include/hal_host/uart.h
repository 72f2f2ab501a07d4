#pragma once
// Far ends of the serial ports. A port's two lines carry frames of 10 bits (start bit, 8 data bits
// LSB first, stop bit), each at the speed of the end that sends it; the receiving end decodes the
// line at its own speed, so two ends at different speeds see garbage and framing errors, as on a
// wire. Host code, used inside a run unless noted.
#include <hal/serial.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace board {

// A device model wired to a port's far end. Its receiver listens on the port's Tx line and its
// transmitter drives the port's Rx line, both at the peer's speed.
class UartPeer {
  public:
    virtual ~UartPeer();

    // A byte the peer's receiver decoded, called at the end of its frame (in a device event).
    virtual void receive(uint8_t byte) = 0;
    // A run starts: the lines are idle and the events of an earlier run are gone (host context,
    // before the run's entry).
    virtual void run_start() {}

    // Sends bytes to the device, from now or after the peer's bytes still on the line.
    void send(const uint8_t* data, size_t size);
    void send(std::string_view text);
    // Drops the bytes that have not started on the line yet.
    void cancel_send();
    // Speed of both directions from now on; bytes already sent keep theirs. Allowed outside a run.
    void set_baud(uint32_t baud);
    uint32_t baud() const { return baud_; }
    // Virtual time (µs, rounded up) at which the peer's last byte has left the line.
    uint64_t send_done_us() const;
    // The port the peer is wired to (KovaHalSerialIdMax: none).
    KovaHalSerialId port() const { return port_; }

  private:
    friend void attach_uart_peer(KovaHalSerialId id, UartPeer* peer);
    KovaHalSerialId port_ = KovaHalSerialIdMax;
    uint32_t baud_ = 115200;
};

// Wires `peer` to port `id`, replacing the one there (null: nothing on the far end). USART6's far
// end is the console (board::console_sink) unless a peer takes its place. Host context.
void attach_uart_peer(KovaHalSerialId id, UartPeer* peer);

// The port's speed registers as the driver left them, for tests.
struct UartPortStatus {
    bool enabled = false;
    uint32_t prescaler = 1;
    uint32_t oversampling = 16;
    uint32_t divider = 0;
    uint32_t baud = 0;  // what the divider gives, 0 without one
};
UartPortStatus uart_port_status(KovaHalSerialId id);

}  // namespace board
