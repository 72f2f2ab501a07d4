// Serial lines of the board model: frames in virtual time from each end's transmitter, decoded by
// the other end's receiver at its own speed. The frame format on the lines is always 8N1.
#include <hal_host/board.h>
#include <hal_host/uart.h>

#include <hal/interrupt.h>
#include <kernel/sim.h>
#include <trace/trace.h>

#include "board_state.h"
#include "uart_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <optional>

namespace board {

// Simulates the board's serial ports in virtual time, counted in picoseconds on the line and
// rounded up to microseconds for events. A written byte becomes a Frame on one of a port's two
// Lines; the Receiver at the other end finds the start bit, waits for the frame's end, then
// samples the levels and hands the byte to its Listener, which fills the receive FIFO or calls the
// peer. After a change to the registers uart_update must run: it restarts the receiver, sends held
// bytes and raises a waiting interrupt. Without a peer, USART6 output goes straight to
// console_sink.
ConsoleSink console_sink = [](const uint8_t* data, size_t size) { std::fwrite(data, 1, size, stdout); };

namespace detail {

void serial_run_start();

namespace {

constexpr uint64_t kPsPerUs = 1000000;
constexpr uint64_t kPsPerSecond = 1000000000000ull;
constexpr size_t kFrameBits = 10;
// One kernel clock period in picoseconds (160 MHz).
constexpr uint64_t kClockPs = kPsPerSecond / kUartKernelClockHz;

// Indexed by KovaHalSerialId, so the entries must stay in the order of that enumeration.
constexpr std::array<KovaHalInterruptId, KovaHalSerialIdMax> kInterrupts = {
    KovaHalInterruptIdUsart1, KovaHalInterruptIdUsart2, KovaHalInterruptIdUsart3,
    KovaHalInterruptIdUart4,  KovaHalInterruptIdUart5,  KovaHalInterruptIdUsart6,
};

uint64_t now_ps() {
    return sim::now_us() * kPsPerUs;
}

// Rounds up so that an event does not run before the moment it stands for: 86,800,001 ps gives 87
// us.
uint64_t ceil_us(uint64_t ps) {
    return (ps + kPsPerUs - 1) / kPsPerUs;
}

// Adding half the divisor rounds to the nearest picosecond: 115200 baud gives 8680556 ps. Speed 0
// gives 0, which Receiver::look takes as a receiver that is off.
uint64_t bit_ps_of(uint32_t baud) {
    return baud ? (kPsPerSecond + baud / 2) / baud : 0;
}

// Keeps the sender's bit time with the byte, so a receiver at another speed samples whatever level
// is really on the line and may read a different byte.
struct Frame {
    uint64_t start_ps;
    uint64_t bit_ps;
    uint8_t byte;

    uint64_t end_ps() const { return start_ps + kFrameBits * bit_ps; }
    // Start bit low, data bits LSB first, stop bit high.
    int bit(size_t index) const {
        if (index == 0) return 0;
        if (index == kFrameBits - 1) return 1;
        return (byte >> (index - 1)) & 1;
    }
};

// One direction of a port: the frames of one transmitter, back to back at most.
class Line {
  public:
    // Queues a frame after those still on the line; returns its start.
    uint64_t send(uint64_t bit_ps, uint8_t byte) {
        // A frame waits for the end of the one before it, so frames_ stays sorted by start without
        // overlaps; waiting and level rely on that order.
        const uint64_t start = std::max(now_ps(), free_ps_);
        frames_.push_back({start, bit_ps, byte});
        free_ps_ = frames_.back().end_ps();
        if (trace_name && sim::trace::enabled()) trace(frames_.back());
        return start;
    }

    const char* trace_name = nullptr;  // signal of the line in a trace

    // Frames that have not started yet (they wait in the transmitter's FIFO).
    size_t waiting() const {
        const uint64_t now = now_ps();
        size_t count = 0;
        // Counts from the newest frame back and stops at the first that has begun.
        for (auto it = frames_.rbegin(); it != frames_.rend() && it->start_ps > now; ++it) count++;
        return count;
    }

    // Start of the frame `back` places before the last one.
    uint64_t start_from_back(size_t back) const { return frames_[frames_.size() - 1 - back].start_ps; }

    // A frame whose start bit is already out stays and finishes. The line becomes free at that
    // frame's end, so the next byte does not wait for the dropped ones.
    void drop_waiting() {
        const uint64_t now = now_ps();
        while (!frames_.empty() && frames_.back().start_ps > now) frames_.pop_back();
        free_ps_ = frames_.empty() ? 0 : frames_.back().end_ps();
    }

    uint64_t free_ps() const { return free_ps_; }

    void forget_before(uint64_t time_ps) {
        while (!frames_.empty() && frames_.front().end_ps() <= time_ps) frames_.pop_front();
    }

    void clear() {
        frames_.clear();
        free_ps_ = 0;
    }

    // The last frame that starts at or before the time is the only one that can cover it; outside
    // frames the line idles at 1.
    int level(uint64_t time_ps) const {
        auto it = std::upper_bound(frames_.begin(), frames_.end(), time_ps,
                                   [](uint64_t t, const Frame& f) { return t < f.start_ps; });
        if (it == frames_.begin()) return 1;
        const Frame& frame = *std::prev(it);
        // Also keeps the index below at 9 or less, and keeps a frame with a bit time of 0 from
        // reaching the division.
        if (time_ps >= frame.end_ps()) return 1;
        return frame.bit((time_ps - frame.start_ps) / frame.bit_ps);
    }

    // First change from high to low at or after `from`.
    std::optional<uint64_t> falling_edge(uint64_t from) const {
        for (const Frame& frame : frames_) {
            // A frame that is partly over is still searched, because a receiver switched on in the
            // middle of it starts looking there.
            if (frame.end_ps() <= from) continue;
            for (size_t k = 0; k < kFrameBits; k++) {
                const uint64_t time = frame.start_ps + k * frame.bit_ps;
                // Idle line and stop bit are both 1, so a start bit is a falling edge even right
                // behind another frame. A 1 followed by 0 among the data bits counts too.
                const int before = k == 0 ? 1 : frame.bit(k - 1);
                if (time >= from && before == 1 && frame.bit(k) == 0) return time;
            }
        }
        return std::nullopt;
    }

    const Frame* frame_starting_at(uint64_t time_ps) const {
        for (const Frame& frame : frames_) {
            if (frame.start_ps == time_ps) return &frame;
        }
        return nullptr;
    }

  private:
    // Writes the whole frame ahead of time, one change for each step in level, with picoseconds
    // turned into nanoseconds. The stop bit leaves the line at 1, so each frame can begin from
    // that level.
    void trace(const Frame& frame) const {
        const int id = sim::trace::signal(trace_name, 1, 1);
        if (id < 0) return;
        int level = 1;
        for (size_t k = 0; k < kFrameBits; k++) {
            if (frame.bit(k) == level) continue;
            level = frame.bit(k);
            sim::trace::change_at(id, uint64_t(level), (frame.start_ps + k * frame.bit_ps) / 1000);
        }
    }

    std::deque<Frame> frames_;
    uint64_t free_ps_ = 0;
};

// The receiving end of a line.
class Listener {
  public:
    virtual ~Listener() = default;
    // Bit time the receiver works at now; 0 while it is off.
    virtual uint64_t bit_ps() = 0;
    // Bit time for the frame whose start bit begins at `edge_ps` (auto-baud measures it).
    virtual uint64_t frame_bit_ps(const Line&, uint64_t, uint64_t bit_ps) { return bit_ps; }
    // Called when the receiver is already free for the next frame but has not yet looked for it.
    virtual void decoded(uint8_t byte, bool frame_error) = 0;
};

// Start-bit detection and mid-bit sampling of a line at the listener's speed.
class Receiver {
  public:
    Receiver(Line& line, Listener& listener) : line_(line), listener_(listener) {}

    // Looks for the next start bit unless a frame is being received.
    void look() {
        // One event is outstanding at a time. Frames queued meanwhile are not lost, because
        // complete looks again when it is done.
        if (pending_) return;
        const uint64_t bit = listener_.bit_ps();
        // Nothing is scheduled while the receiver is off, so whoever switches it on has to call
        // look again.
        if (!bit) return;
        const std::optional<uint64_t> edge = line_.falling_edge(ready_ps_);
        if (!edge) return;
        const uint64_t frame_bit = listener_.frame_bit_ps(line_, *edge, bit);
        pending_ = true;
        // The start and bit time travel with the event, so a new speed set on the peer meanwhile
        // applies only from the next frame.
        event_ = sim::schedule_at(ceil_us(*edge + kFrameBits * frame_bit),
                                  [this, start = *edge, frame_bit] { complete(start, frame_bit); });
    }

    // Drops the frame in progress; the receiver looks for start bits from now on.
    void restart() {
        // The old event would otherwise still sample the line at the previous speed.
        if (pending_) sim::cancel(event_);
        pending_ = false;
        ready_ps_ = now_ps();
    }

    // A new run: nothing scheduled, the line idle since its start.
    void run_start() {
        pending_ = false;
        ready_ps_ = 0;
    }

  private:
    void complete(uint64_t start, uint64_t bit) {
        pending_ = false;
        const uint64_t half = bit / 2;
        // Happens when the sender is much faster: with sender bits of 1000 and receiver bits of
        // 3000, the sample at 1500 falls into the first data bit. A waiting frame dropped after
        // its event was scheduled also leaves the line high here.
        if (line_.level(start + half) != 0) {  // a glitch, not a start bit
            ready_ps_ = start + half + 1;
            look();
            return;
        }
        uint8_t byte = 0;
        for (size_t i = 1; i <= 8; i++) {
            // Data bit i - 1 is sampled in its middle: with a bit time of 1000 the samples lie at
            // 1500, 2500 and so on to 8500.
            if (line_.level(start + i * bit + half)) byte |= uint8_t(1u << (i - 1));
        }
        const bool frame_error = line_.level(start + (kFrameBits - 1) * bit + half) == 0;
        // Listening resumes in the middle of the stop bit, not at its end, so a slightly faster
        // sender is still followed: with receiver bits of 1000 and sender bits of 970, the next
        // start bit comes at 9700, after the 9500 set here.
        ready_ps_ = start + (kFrameBits - 1) * bit + half;
        line_.forget_before(std::min(ready_ps_, now_ps()));
        listener_.decoded(byte, frame_error);
        look();
    }

    Line& line_;
    Listener& listener_;
    bool pending_ = false;
    sim::EventId event_ = 0;
    // Start bits before this time are ignored.
    uint64_t ready_ps_ = 0;
};

struct Port;

// The microcontroller's side of a port.
class DeviceListener : public Listener {
  public:
    explicit DeviceListener(Port& port) : port_(port) {}
    uint64_t bit_ps() override;
    uint64_t frame_bit_ps(const Line& line, uint64_t edge_ps, uint64_t bit_ps) override;
    void decoded(uint8_t byte, bool frame_error) override;

  private:
    Port& port_;
    // Carries the result of frame_bit_ps to decoded for the same frame; 0 means the pattern did
    // not match.
    uint64_t measured_bit_ps_ = 0;
};

// The far end's side.
class PeerListener : public Listener {
  public:
    explicit PeerListener(Port& port) : port_(port) {}
    uint64_t bit_ps() override;
    void decoded(uint8_t byte, bool frame_error) override;

  private:
    Port& port_;
};

// The listeners and receivers hold references to this object and its lines, so a Port must stay
// where it was constructed.
struct Port {
    KovaHalSerialId id = KovaHalSerialIdMax;
    UartRegisters regs;
    Line to_peer;    // driven by the port's transmitter
    Line to_device;  // driven by the peer
    DeviceListener device_listener{*this};
    PeerListener peer_listener{*this};
    Receiver device_rx{to_device, device_listener};
    Receiver peer_rx{to_peer, peer_listener};
    UartPeer* peer = nullptr;
    std::deque<uint8_t> held;  // written while the transmitter is off
    uint64_t rx_bit_ps = 0;    // speed the port's receiver was last set up with
    bool raise_scheduled = false;

    bool tx_on() const { return regs.enabled && regs.tx_enabled; }
    bool rx_on() const { return regs.enabled && regs.rx_enabled && regs.divider != 0; }
};

std::array<Port, KovaHalSerialIdMax>& ports() {
    static std::array<Port, KovaHalSerialIdMax> all = [] {
        std::array<Port, KovaHalSerialIdMax> list;
        for (size_t i = 0; i < list.size(); i++) list[i].id = KovaHalSerialId(i);
        // A line without a trace name is left out of the trace.
        list[KovaHalSerialIdUsart2].to_peer.trace_name = "usart2_tx";
        list[KovaHalSerialIdUsart2].to_device.trace_name = "usart2_rx";
        list[KovaHalSerialIdUsart6].to_peer.trace_name = "usart6_tx";
        return list;
    }();
    return all;
}

Port& port(KovaHalSerialId id) {
    if (id >= KovaHalSerialIdMax) host_misuse("uart: no such port");
    return ports()[id];
}

uint64_t register_bit_ps(const UartRegisters& regs) {
    if (!regs.divider) return 0;
    // Widened to 64 bits before multiplying. With prescaler 1, divider 1389 and 6250 ps per clock
    // a bit lasts 8681250 ps; over8 halves that.
    return uint64_t(regs.prescaler) * regs.divider * kClockPs / (regs.over8 ? 2 : 1);
}

bool wants_interrupt(const Port& p) {
    const UartRegisters& r = p.regs;
    const bool errors = r.frame_error || r.noise_error || r.parity_error || r.overrun;
    return (r.rx_interrupt && !r.rx_fifo.empty()) || (r.error_interrupt && errors);
}

void raise_if_wanted(Port& p) {
    if (wants_interrupt(p)) raise_interrupt(kInterrupts[p.id]);
}

bool matches_auto_baud(KovaHalSerialAutoBaudRateMode mode, uint8_t byte) {
    switch (mode) {
        case KovaHalSerialAutoBaudRateModeStartBit:
            return (byte & 0x01) != 0;
        case KovaHalSerialAutoBaudRateModeFallingEdge:
            // Bit 0 set and bit 1 clear put a second falling edge exactly two bit times after that
            // of the start bit.
            return (byte & 0x03) == 0x01;
        case KovaHalSerialAutoBaudRateMode0x7FFrame:
            return byte == 0x7F;
        case KovaHalSerialAutoBaudRateMode0x55Frame:
            return byte == 0x55;
    }
    return false;
}

uint64_t DeviceListener::bit_ps() {
    return port_.rx_on() ? register_bit_ps(port_.regs) : 0;
}

uint64_t DeviceListener::frame_bit_ps(const Line& line, uint64_t edge_ps, uint64_t bit_ps) {
    UartRegisters& regs = port_.regs;
    // The state goes from Armed to Measuring here, then to Done or Failed in decoded.
    // Receiver::look asks only when bit_ps is not 0, so some divider must be set before a
    // measurement can begin.
    if (regs.auto_baud != AutoBaud::Armed) return bit_ps;
    // The first frame after arming is measured; only the expected pattern gives a speed.
    const Frame* frame = line.frame_starting_at(edge_ps);
    if (frame && matches_auto_baud(regs.auto_baud_mode, frame->byte)) {
        measured_bit_ps_ = frame->bit_ps;
        regs.auto_baud = AutoBaud::Measuring;
        return frame->bit_ps;
    }
    // A wrong pattern uses up the measurement: the frame is received at the present speed and
    // decoded reports the failure.
    measured_bit_ps_ = 0;
    regs.auto_baud = AutoBaud::Measuring;
    return bit_ps;
}

void DeviceListener::decoded(uint8_t byte, bool frame_error) {
    UartRegisters& regs = port_.regs;
    if (regs.auto_baud == AutoBaud::Measuring) {
        if (measured_bit_ps_) {
            const uint64_t unit = regs.prescaler * kClockPs / (regs.over8 ? 2 : 1);
            // Rounds to the nearest divider: 8680556 ps with a unit of 6250 gives 1389. The result
            // is kept within 16 to 65535.
            regs.divider = uint32_t(std::clamp<uint64_t>((measured_bit_ps_ + unit / 2) / unit, 16, 0xFFFF));
            regs.auto_baud = AutoBaud::Done;
            // Recorded here so that the next uart_update sees no change of speed and does not drop
            // a frame in progress.
            port_.rx_bit_ps = register_bit_ps(regs);
        } else {
            regs.auto_baud = AutoBaud::Failed;
        }
    }
    // A full FIFO keeps its old bytes and loses the new one. A byte with a bad stop bit is still
    // stored.
    if (regs.rx_fifo.size() >= kUartFifoDepth) {
        regs.overrun = true;
    } else {
        regs.rx_fifo.push_back(byte);
    }
    if (frame_error) regs.frame_error = true;
    raise_if_wanted(port_);
}

uint64_t PeerListener::bit_ps() {
    return port_.peer ? bit_ps_of(port_.peer->baud()) : 0;
}

void PeerListener::decoded(uint8_t byte, bool) {
    if (port_.peer) port_.peer->receive(byte);
}

void need_run(const char* what) {
    if (!sim::in_run()) host_misuse(what);
}

// The wired peers stay attached. Every port is reset before the first peer is told, so a peer's
// run_start finds clean registers and lines.
void run_start() {
    sim::HostScope host;
    for (Port& p : ports()) {
        p.regs = {};
        p.to_peer.clear();
        p.to_device.clear();
        p.device_rx.run_start();
        p.peer_rx.run_start();
        p.held.clear();
        p.rx_bit_ps = 0;
        p.raise_scheduled = false;
    }
    serial_run_start();
    for (Port& p : ports()) {
        if (p.peer) p.peer->run_start();
    }
}

const bool registered = [] {
    ports();
    sim::add_run_start_hook(run_start);
    return true;
}();

}  // namespace

UartRegisters& uart_registers(KovaHalSerialId id) {
    sim::HostScope host;
    return port(id).regs;
}

uint32_t uart_baud(const UartRegisters& regs) {
    if (!regs.divider) return 0;
    const uint64_t clock = uint64_t(kUartKernelClockHz) * (regs.over8 ? 2 : 1);
    // The division truncates: prescaler 1 and divider 1389 give 115190.
    return uint32_t(clock / (uint64_t(regs.prescaler) * regs.divider));
}

void uart_update(KovaHalSerialId id) {
    sim::HostScope host;
    (void)registered;
    Port& p = port(id);
    // A receiver switched on or to another speed loses the frame in progress.
    const uint64_t rx_bit = p.device_listener.bit_ps();
    if (rx_bit != p.rx_bit_ps) {
        p.rx_bit_ps = rx_bit;
        p.device_rx.restart();
        // Frames that ended while the receiver was off are lost; one still arriving stays, and the
        // search may start inside it.
        p.to_device.forget_before(now_ps());
        p.device_rx.look();
    }
    if (p.tx_on()) {
        while (!p.held.empty()) {
            // With the transmitter on, the byte goes to the line and not back into held, so the
            // loop ends.
            uart_tx_write(id, p.held.front());
            p.held.pop_front();
        }
    }
    // A level interrupt: enabling it with bytes waiting raises it at once.
    if (wants_interrupt(p) && !p.raise_scheduled) {
        p.raise_scheduled = true;
        // Raised from an event of its own, outside the register write. The condition is tested
        // again because the driver may have emptied the FIFO or switched the interrupt off by
        // then.
        sim::schedule_at(sim::now_us(), [&p] {
            p.raise_scheduled = false;
            raise_if_wanted(p);
        });
    }
}

size_t uart_tx_waiting(KovaHalSerialId id) {
    sim::HostScope host;
    const Port& p = port(id);
    return p.tx_on() ? p.to_peer.waiting() : p.held.size();
}

uint64_t uart_tx_room_at_us(KovaHalSerialId id) {
    sim::HostScope host;
    const Port& p = port(id);
    // Held bytes do not drain while the transmitter is off, so a full buffer has no time at which
    // room appears.
    if (!p.tx_on()) return p.held.size() < kUartFifoDepth ? sim::now_us() : UINT64_MAX;
    const size_t waiting = p.to_peer.waiting();
    if (waiting < kUartFifoDepth) return sim::now_us();
    // Room comes when only 7 frames still wait, which is when the frame 7 places before the last
    // one starts.
    return ceil_us(p.to_peer.start_from_back(kUartFifoDepth - 1));
}

void uart_tx_write(KovaHalSerialId id, uint8_t byte) {
    sim::HostScope host;
    Port& p = port(id);
    if (!p.tx_on()) {
        if (p.held.size() < kUartFifoDepth) p.held.push_back(byte);
        return;
    }
    p.to_peer.send(register_bit_ps(p.regs), byte);
    if (p.peer) {
        p.peer_rx.look();
    } else {
        // No receiver clears this line, so finished frames are removed here or the queue would
        // grow for the whole run.
        p.to_peer.forget_before(now_ps());
        if (id == KovaHalSerialIdUsart6 && console_sink) console_sink(&byte, 1);
    }
}

void uart_tx_flush(KovaHalSerialId id) {
    sim::HostScope host;
    Port& p = port(id);
    p.to_peer.drop_waiting();
    p.held.clear();
}

void console_run_start() {
    std::fflush(stdout);
}

}  // namespace detail

UartPeer::~UartPeer() {
    // Unwires the port so that it does not keep a pointer to a destroyed peer.
    if (port_ != KovaHalSerialIdMax && detail::port(port_).peer == this) attach_uart_peer(port_, nullptr);
}

void UartPeer::send(const uint8_t* data, size_t size) {
    detail::need_run("uart: a peer sends only inside a run");
    if (port_ == KovaHalSerialIdMax) detail::host_misuse("uart: the peer is not wired to a port");
    detail::Port& p = detail::port(port_);
    const uint64_t bit = detail::bit_ps_of(baud_);
    // All bytes are queued at once at the present speed; a later set_baud does not change them.
    for (size_t i = 0; i < size; i++) p.to_device.send(bit, data[i]);
    if (p.rx_on()) {
        p.device_rx.look();
    } else {
        p.to_device.forget_before(detail::now_ps());
    }
}

void UartPeer::send(std::string_view text) {
    send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void UartPeer::cancel_send() {
    if (port_ == KovaHalSerialIdMax || !sim::in_run()) return;
    detail::port(port_).to_device.drop_waiting();
}

void UartPeer::set_baud(uint32_t baud) {
    if (baud == 0) detail::host_misuse("uart: a peer needs a speed");
    baud_ = baud;
}

uint64_t UartPeer::send_done_us() const {
    if (port_ == KovaHalSerialIdMax) return 0;
    // An idle line became free in the past, or holds 0, so the answer is never earlier than now.
    return std::max<uint64_t>(detail::ceil_us(detail::port(port_).to_device.free_ps()), sim::now_us());
}

void attach_uart_peer(KovaHalSerialId id, UartPeer* peer) {
    detail::Port& p = detail::port(id);
    if (p.peer == peer) return;
    if (p.peer) p.peer->port_ = KovaHalSerialIdMax;
    // Port::peer and UartPeer::port_ must always agree, so the former port is released before
    // port_ is overwritten below.
    if (peer && peer->port_ != KovaHalSerialIdMax) detail::port(peer->port_).peer = nullptr;
    p.peer = peer;
    if (peer) peer->port_ = id;
}

UartPortStatus uart_port_status(KovaHalSerialId id) {
    const detail::UartRegisters& regs = detail::port(id).regs;
    UartPortStatus status;
    status.enabled = regs.enabled;
    status.prescaler = regs.prescaler;
    status.oversampling = regs.over8 ? 8 : 16;
    status.divider = regs.divider;
    status.baud = detail::uart_baud(regs);
    return status;
}

}  // namespace board
