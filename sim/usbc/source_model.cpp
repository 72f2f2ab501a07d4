// USB-C power source model: Type-C attachment, VBUS, Power Delivery source policy and the checks
// of everything the sink sends.
#include "source_model.h"

#include <kernel/sim.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace usbc {

// Simulates the source end of a USB-C cable as a state machine driven by simulated time. run_start
// schedules the timeline, plug presents the CC levels and raises VBUS, and send_caps opens the
// negotiation. The sink's packets then enter through received, and handle_request carries an
// accepted Request through Accept, voltage change and PS_RDY to contract_ready. Outgoing messages
// other than GoodCRC and Hard Reset share the single pending_ slot with its ack timer and retries.
// Delayed steps go through later(), so cancel_timers invalidates them all at once. Configured
// faults bend this flow, and sink errors are collected as violations.
VbusObserver vbus_observer;

namespace {

using board::ucpd::OrderedSet;
using board::ucpd::Packet;

// Message types (control and data) as far as the source uses them.
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPing = 5, kPsRdy = 6, kGetSinkCap = 8, kWait = 12,
                  kSoftReset = 13, kNotSupported = 16;
// Data types reuse the control numbers: 1 is GoodCRC without objects but Source_Capabilities with
// them. A type is therefore tested together with the object count.
constexpr uint8_t kSourceCaps = 1, kRequest = 2, kSinkCaps = 4;
constexpr uint8_t kUnknownControl = 25;
constexpr uint8_t kExtStatus = 2;

// Maps the advertised Type-C current to a CC level from 1 to 3: 900 mA gives 1, 1500 mA gives 2,
// 3000 mA gives 3. Level 0 is left for a line with nothing on it.
uint8_t level_of(uint32_t ma) {
    return ma >= 3000 ? 3 : ma >= 1500 ? 2 : 1;
}

// The format attribute lets the compiler check the arguments against the format string, which a
// plain variadic function would not get.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // vsnprintf cuts longer texts to 255 characters plus the terminator.
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

}  // namespace

// Packs the offer into the 32-bit object sent in Source_Capabilities, with the kind in the top two
// bits. Divisions round down, so values between two steps are offered as the lower one.
uint32_t Pdo::encode() const {
    switch (kind) {
        case PdoKind::Fixed:
            // The voltage of a fixed supply is min_mv, in 50 mV steps, and the current is in 10 mA
            // steps: 5000 mV and 3000 mA give 100 << 10 and 300, together with bit 26 0x0401912C.
            return (1u << 26) | (((min_mv / 50) & 0x3FF) << 10) | ((ma / 10) & 0x3FF);
        case PdoKind::Variable:
            return (2u << 30) | (((max_mv / 50) & 0x3FF) << 20) | (((min_mv / 50) & 0x3FF) << 10) |
                   ((ma / 10) & 0x3FF);
        case PdoKind::Battery:
            return (1u << 30) | (((max_mv / 50) & 0x3FF) << 20) | (((min_mv / 50) & 0x3FF) << 10) |
                   ((mw / 250) & 0x3FF);
        case PdoKind::Pps:
            // PPS limits use coarser steps, 100 mV and 50 mA: 3300 to 11000 mV at 3000 mA becomes
            // 33, 110 and 60. The Request for such an object counts voltage in 20 mV steps
            // instead.
            return (3u << 30) | (((max_mv / 100) & 0xFF) << 17) | (((min_mv / 100) & 0xFF) << 8) |
                   ((ma / 50) & 0x7F);
    }
    return 0;
}

// Parses name@argument. "hard-reset@2-4" hits occurrences 2 to 4, while "ping@1500" fires 1500 ms
// after plug-in. `fault` is written only on success; on failure `error` holds the reason.
bool SourceConfig::parse_fault(const std::string& text, Fault& fault, std::string& error) {
    struct Name {
        const char* name;
        Fault::Kind kind;
        bool counted;
    };
    // `counted` decides how the argument is read: as an occurrence number or range starting at 1,
    // or as a single time in milliseconds, where 0 is allowed and a range is not.
    static const Name kNames[] = {
        {"reject", Fault::Kind::Reject, true},          {"wait", Fault::Kind::Wait, true},
        {"hard-reset", Fault::Kind::HardReset, true},   {"no-goodcrc", Fault::Kind::NoGoodCrc, true},
        {"collide", Fault::Kind::Collide, true},
        {"bad-crc", Fault::Kind::BadCrc, true},         {"soft-reset", Fault::Kind::SoftReset, false},
        {"get-sink-cap", Fault::Kind::GetSinkCap, false}, {"ping", Fault::Kind::Ping, false},
        {"extended", Fault::Kind::Extended, false},     {"unknown", Fault::Kind::Unknown, false},
    };
    // Without an @, `at` is npos and substr returns the whole text, so a known name lacking its
    // argument gets its own message below.
    const size_t at = text.find('@');
    const std::string name = text.substr(0, at);
    for (const Name& n : kNames) {
        if (name != n.name) continue;
        if (at == std::string::npos) {
            error = "\"" + text + "\" needs @" + (n.counted ? "N" : "MILLISECONDS");
            return false;
        }
        // Plain decimal digits only: no sign, no white space.
        const std::string arg = text.substr(at + 1);
        const char* end = arg.c_str();
        // Advances the shared `end`, so a second call continues where the first stopped. Returns
        // false when there is no digit at all.
        auto number = [&end](uint64_t& value) {
            const char* start = end;
            value = 0;
            // Stopping once the value passes 32 bits keeps the 64-bit sum from wrapping. Digits
            // left over then fail the end-of-text test, and a value just past the limit fails the
            // range test.
            for (; *end >= '0' && *end <= '9' && value <= 0xFFFFFFFFull; end++)
                value = value * 10 + uint64_t(*end - '0');
            return end != start;
        };
        uint64_t first = 0;
        bool ok = number(first);
        // A single number is a range of one: "reject@2" gives first = last = 2.
        uint64_t last = first;
        if (ok && n.counted && *end == '-') {
            end++;
            ok = number(last);
        }
        if (!ok || *end != '\0' || (n.counted && (first == 0 || last < first)) || last > 0xFFFFFFFFull) {
            error = "\"" + text + "\" has a bad " + (n.counted ? "count" : "time");
            return false;
        }
        fault = {n.kind, uint32_t(first), uint32_t(last)};
        return true;
    }
    error = "unknown fault \"" + text + "\"";
    return false;
}

SourceModel::SourceModel(std::vector<Step> timeline) : timeline_(std::move(timeline)) {}

SourceModel::~SourceModel() {
    detach();
}

void SourceModel::attach() {
    board::ucpd::attach_partner(this);
}

void SourceModel::detach() {
    board::ucpd::attach_partner(nullptr);
}

// Starts from a clean record: results of the previous run stay readable until here. The new
// generation disables callbacks left from before, and each scheduled step holds its own copy of
// its data.
void SourceModel::run_start() {
    generation_++;
    attach_id_++;
    state_ = State::Detached;
    vbus_mv_ = 0;
    awaiting_ack_ = false;
    violations_.clear();
    contracts_.clear();
    requests_.clear();
    sink_messages_.clear();
    hard_resets_sent_ = hard_resets_received_ = caps_sent_ = 0;
    for (const Step& s : timeline_) {
        sim::schedule_at(s.at_us, [this, s] { step(s); });
    }
}

// Schedules `fn` so that it runs only if cancel_timers has not been called meanwhile. This also
// covers steps whose id nobody stores, such as the chain after a Request. The returned id allows
// cancelling one timer alone.
uint64_t SourceModel::later(uint64_t delay_us, std::function<void()> fn) {
    return sim::schedule_in(delay_us, [this, gen = generation_, fn = std::move(fn)] {
        if (gen == generation_) fn();
    });
}

// An id of 0 means no timer is armed. Callbacks zero their own id when they fire, so a finished
// event is not cancelled later.
void SourceModel::cancel(uint64_t& id) {
    if (id) sim::cancel(id);
    id = 0;
}

// Drops everything in progress, including unstored later() callbacks, through the new generation.
// Call it before arming new timers, because anything armed earlier dies with it.
void SourceModel::cancel_timers() {
    generation_++;
    cancel(ack_timer_);
    cancel(response_timer_);
    cancel(pps_timer_);
    cancel(caps_timer_);
    awaiting_ack_ = false;
    soft_reset_pending_ = sink_cap_pending_ = false;
}

// Records the error and lets the simulation continue; callers decide whether to reject, reset or
// ignore.
void SourceModel::violation(const std::string& text) {
    std::fprintf(stderr, "usbc: violation: %s (at %.3f s)\n", text.c_str(), double(sim::now_us()) / 1e6);
    violations_.push_back(text);
}

void SourceModel::set_vbus(uint32_t mv) {
    vbus_mv_ = mv;
    if (vbus_observer) vbus_observer(mv);
}

void SourceModel::step(const Step& s) {
    if (s.plug) {
        plug(s);
    } else {
        unplug();
    }
}

// Begins a fresh attachment with its own configuration, message ids and fault counters, so
// "reject@1" applies again after each plug-in.
void SourceModel::plug(const Step& s) {
    if (state_ != State::Detached) unplug();
    cfg_ = s.source;
    const uint8_t level = level_of(s.typec_ma);
    line_ = s.attach == Attach::Cc2 ? 2 : 1;
    board::ucpd::set_cc(s.attach != Attach::Cc2 ? level : 0, s.attach != Attach::Cc1 ? level : 0, line_);
    cancel_timers();
    state_ = State::Debounce;
    request_count_ = sink_msg_count_ = src_msg_count_ = acked_count_ = 0;
    tx_id_ = 0;
    last_rx_id_ = -1;
    contract_pos_ = 0;
    // Shared by both paths below: 5 V comes first, and the capabilities follow after
    // kFirstSourceCapUs.
    auto vbus_on = [this] {
        set_vbus(5000);
        contract_mv_ = 5000;
        state_ = State::SendCaps;
        caps_tries_ = 0;
        caps_timer_ = later(kFirstSourceCapUs, [this] { send_caps(); });
    };
    // Plugged in at power-up: the source has long seen the sink's pull-down.
    if (sim::now_us() == 0) {
        vbus_on();
    } else {
        later(kCcDebounceUs, vbus_on);
    }
    // Timed faults are bound to this number instead of the generation, since a hard reset changes
    // the generation but must not drop faults timed from plug-in. Unplugging changes the number
    // and so disables them.
    const uint64_t attached = ++attach_id_;
    for (const Fault& f : cfg_.faults) {
        switch (f.kind) {
            case Fault::Kind::SoftReset:
            case Fault::Kind::GetSinkCap:
            case Fault::Kind::Ping:
            case Fault::Kind::Extended:
            case Fault::Kind::Unknown:
                // Timed from plug-in, whatever the state then.
                sim::schedule_in(uint64_t(f.first) * 1000, [this, f, attached] {
                    if (attached == attach_id_) timed_fault(f);
                });
                break;
            default: break;
        }
    }
}

// The state and generation change before VBUS falls, so an observer called from set_vbus already
// sees the source detached.
void SourceModel::unplug() {
    cancel_timers();
    attach_id_++;
    state_ = State::Detached;
    board::ucpd::set_cc(0, 0, line_);
    set_vbus(0);
}

// Builds the 16-bit header with the source and DFP role bits set. Revision 2 is coded as 1,
// anything else as 2. Source_Capabilities with two objects, id 0 and revision 3 gives 0x21A1. The
// object count has three bits, so at most 7 fit.
uint16_t SourceModel::header(uint8_t type, uint8_t objects, uint8_t id, bool extended) const {
    const uint16_t revision = cfg_.revision == 2 ? 1 : 2;
    return uint16_t((type & 0x1F) | (1u << 5) | (revision << 6) | (1u << 8) | ((id & 7u) << 9) |
                    ((objects & 7u) << 12) | (extended ? 1u << 15 : 0));
}

// Both ends of the range count. Callers increment their counter before asking, so the first
// occurrence is 1.
bool SourceModel::counted(Fault::Kind kind, uint32_t n) const {
    for (const Fault& f : cfg_.faults) {
        if (f.kind == kind && n >= f.first && n <= f.last) return true;
    }
    return false;
}

// Builds the message under the current tx_id_ and starts its first transmission. `on_ack` runs
// after the matching GoodCRC, `on_fail` once all retries are used up; without an `on_fail`, that
// failure leads to a hard reset.
void SourceModel::send_message(uint8_t type, const std::vector<uint32_t>& objects, std::function<void()> on_ack,
                               std::function<void()> on_fail, bool extended) {
    // The previous message's timer must go before pending_ is replaced, or it would retry the new
    // message on the old schedule.
    cancel(ack_timer_);
    const uint16_t h = header(type, uint8_t(objects.size()), tx_id_, extended);
    pending_ = {};
    pending_.payload = {uint8_t(h), uint8_t(h >> 8)};
    for (uint32_t o : objects) {
        // Objects go out least significant byte first, as the header does.
        for (int i = 0; i < 4; i++) pending_.payload.push_back(uint8_t(o >> (8 * i)));
    }
    pending_.id = tx_id_;
    pending_.on_ack = std::move(on_ack);
    pending_.on_fail = std::move(on_fail);
    transmit_pending();
}

// Sends pending_ and arms the wait for its GoodCRC. Retries reuse payload and id, which lets the
// receiver recognise a repeat.
void SourceModel::transmit_pending() {
    Packet packet = board::ucpd::make_packet(OrderedSet::Sop, pending_.payload);
    // Each transmission counts, retries included. At revision 3, "bad-crc@1-3" spoils the first
    // message and both its retries, so it fails. The packet is rebuilt each time, so the damage
    // does not carry over.
    if (counted(Fault::Kind::BadCrc, ++src_msg_count_)) packet.crc ^= 0x00010000u;
    const uint64_t end = board::ucpd::send(packet);
    awaiting_ack_ = true;
    // The wait runs from the time send() returned, not from now, so longer packets do not shorten
    // it.
    ack_timer_ = later(end - sim::now_us() + kReceiveUs, [this] {
        ack_timer_ = 0;
        const unsigned retries = cfg_.revision == 2 ? 3 : 2;
        if (pending_.retries < retries) {
            pending_.retries++;
            transmit_pending();
            return;
        }
        awaiting_ack_ = false;
        if (pending_.on_fail) {
            // Runs in place inside pending_, so a handler must not call send_message directly,
            // which would overwrite the function being executed. send_caps therefore schedules its
            // next attempt.
            pending_.on_fail();
        } else {
            hard_reset();
        }
    });
}

// Echoes the sink's id and bypasses pending_, so acknowledging leaves a message of the source's
// own and its id untouched.
void SourceModel::send_goodcrc(uint8_t id) {
    const uint16_t h = header(kGoodCrc, 0, id, false);
    board::ucpd::send(board::ucpd::make_packet(OrderedSet::Sop, {uint8_t(h), uint8_t(h >> 8)}));
}

void SourceModel::send_caps() {
    caps_timer_ = 0;
    // After a hard reset this leaves State::HardReset, and from here on received() handles
    // messages again.
    state_ = State::SendCaps;
    caps_tries_++;
    caps_sent_++;
    std::vector<uint32_t> objects;
    for (const Pdo& p : cfg_.pdos) objects.push_back(p.encode());
    send_message(
        kSourceCaps, objects,
        [this] {
            // The sink's time to answer starts at its GoodCRC, not when the capabilities were
            // sent. handle_request cancels this timer.
            state_ = State::WaitRequest;
            response_timer_ = later(kSenderResponseUs, [this] {
                response_timer_ = 0;
                hard_reset();
            });
        },
        [this] {
            // No sink that speaks Power Delivery: try again for a while, then stay at 5 V.
            if (caps_tries_ < kCapsCount) {
                caps_timer_ = later(kSendSourceCapUs, [this] { send_caps(); });
            } else {
                // Ready still accepts a Request, so a sink that starts talking late can negotiate.
                state_ = State::Ready;
            }
        });
}

void SourceModel::hard_reset() {
    hard_resets_sent_++;
    // Cancelling must precede after_hard_reset, whose own steps would otherwise be dropped too.
    cancel_timers();
    board::ucpd::send(Packet{OrderedSet::HardReset, {}, 0});
    after_hard_reset();
}

// Common to resets from either side; callers cancel the timers first. VBUS drops after
// kPsHardResetUs, returns at 5 V after kSrcRecoverUs, and the capabilities start over. Ids restart
// on both sides, and -1 accepts any first id from the sink.
void SourceModel::after_hard_reset() {
    state_ = State::HardReset;
    tx_id_ = 0;
    last_rx_id_ = -1;
    contract_pos_ = 0;
    later(kPsHardResetUs, [this] {
        set_vbus(0);
        later(kSrcRecoverUs, [this] {
            set_vbus(5000);
            contract_mv_ = 5000;
            caps_tries_ = 0;
            caps_timer_ = later(kFirstSourceCapUs, [this] { send_caps(); });
        });
    });
}

// Filters and checks each packet from the sink, then dispatches it. A Hard Reset is handled before
// the state check, so a second one during recovery restarts the sequence. Header errors are
// recorded but do not stop the message from being handled.
void SourceModel::received(const Packet& packet) {
    if (state_ == State::Detached || state_ == State::Debounce) return;
    if (packet.ordered_set == OrderedSet::HardReset) {
        hard_resets_received_++;
        cancel_timers();
        after_hard_reset();
        return;
    }
    if (state_ == State::HardReset) return;
    if (packet.ordered_set != OrderedSet::Sop) {
        violation("message on an ordered set other than SOP");
        return;
    }
    const std::vector<uint8_t>& p = packet.payload;
    // Returning before send_goodcrc leaves a damaged message unacknowledged. The size test comes
    // first because the header needs two bytes.
    if (p.size() < 2 || board::ucpd::crc32(p.data(), p.size()) != packet.crc) {
        violation("message with a bad CRC");
        return;
    }
    // For example, 0x1082 reads as type 2, one object, id 0 and revision field 2: a Request from a
    // revision 3 sink.
    const uint16_t h = uint16_t(p[0] | (p[1] << 8));
    const uint8_t type = h & 0x1F;
    const uint8_t objects = (h >> 12) & 7;
    const uint8_t id = (h >> 9) & 7;
    const bool extended = h >> 15;
    const uint8_t revision = (h >> 6) & 3;
    const uint8_t expected_revision = cfg_.revision == 2 ? 1 : 2;
    const bool is_data = objects > 0;
    const std::string name = fmt("%s message %u", is_data ? "data" : "control", type);

    if (p.size() != 2u + 4u * objects) violation(fmt("%s: %zu bytes for %u objects", name.c_str(), p.size(), objects));
    if ((h >> 8) & 1) violation(fmt("%s: power role source in a sink's header", name.c_str()));
    if ((h >> 5) & 1) violation(fmt("%s: data role DFP in a UFP's header", name.c_str()));
    if (revision != expected_revision) {
        violation(fmt("%s: revision field %u, the source speaks %u", name.c_str(), revision, expected_revision));
    }
    if (extended) violation(fmt("%s: extended message from the sink", name.c_str()));

    if (!is_data && type == kGoodCrc) {
        if (!awaiting_ack_) {
            violation(fmt("GoodCRC with message id %u when nothing awaits one", id));
            return;
        }
        if (id != pending_.id) {
            violation(fmt("GoodCRC with message id %u for message %u", id, pending_.id));
            return;
        }
        awaiting_ack_ = false;
        cancel(ack_timer_);
        tx_id_ = uint8_t((tx_id_ + 1) & 7);
        // The callback is moved out first because it may call send_message, which replaces
        // pending_ while it runs. The id has advanced by then, so such a message gets the next
        // one.
        auto on_ack = std::move(pending_.on_ack);
        if (on_ack) on_ack();
        // The count covers acknowledged messages, and the Ping leaves directly after the chosen
        // one, just when the sink may begin its reply.
        if (counted(Fault::Kind::Collide, ++acked_count_)) send_message(kPing, {});
        return;
    }

    // Leaves before last_rx_id_ is updated, so the sink's retry is taken as new. Retries count
    // too, so a range can suppress several attempts.
    if (counted(Fault::Kind::NoGoodCrc, ++sink_msg_count_)) return;
    send_goodcrc(id);
    // The repeat was acknowledged above, since the sink evidently missed the first GoodCRC, but
    // acting on it twice would count a Request twice.
    if (last_rx_id_ == id) return;  // a retry of the last message
    // Ids wrap after 7, so 0 follows 7. A wrong id is reported but the message is still processed.
    if (last_rx_id_ >= 0 && id != ((last_rx_id_ + 1) & 7)) {
        violation(fmt("%s: message id %u after %d", name.c_str(), id, last_rx_id_));
    }
    last_rx_id_ = id;
    // Bit 8 marks data messages, keeping numbers apart: a Request is stored as 0x102, a control
    // Accept as 3.
    sink_messages_.push_back(is_data ? 0x100u | type : type);

    if (is_data && type == kRequest && objects == 1) {
        handle_request(uint32_t(p[2]) | (uint32_t(p[3]) << 8) | (uint32_t(p[4]) << 16) | (uint32_t(p[5]) << 24));
        return;
    }
    if (is_data && type == kSinkCaps) {
        if (!sink_cap_pending_) violation("Sink_Capabilities that were not asked for");
        sink_cap_pending_ = false;
        cancel(response_timer_);
        const uint32_t first = uint32_t(p[2]) | (uint32_t(p[3]) << 8) | (uint32_t(p[4]) << 16) | (uint32_t(p[5]) << 24);
        // Top bits 00 mean a fixed supply; a voltage field of 100 times 50 mV is the required 5000
        // mV.
        if ((first >> 30) != 0 || ((first >> 10) & 0x3FF) * 50 != 5000) {
            violation(fmt("Sink_Capabilities: first object 0x%08X is not fixed 5 V", first));
        }
        return;
    }
    if (!is_data && (type == kNotSupported || type == kReject || type == kAccept)) {
        if (type == kNotSupported && cfg_.revision == 2) violation("Not_Supported sent to a revision 2.0 source");
        if (soft_reset_pending_) {
            soft_reset_pending_ = false;
            cancel(response_timer_);
            // Accept completes the soft reset: ids restart on both sides and the capabilities are
            // offered again, while VBUS stays as it is.
            if (type == kAccept) {
                tx_id_ = 0;
                last_rx_id_ = -1;
                caps_tries_ = 0;
                send_caps();
            } else {
                violation(fmt("Soft_Reset answered with control message %u instead of Accept", type));
                hard_reset();
            }
            return;
        }
        if (type == kAccept) violation("Accept that answers nothing");
        return;
    }
    violation(fmt("unexpected %s", name.c_str()));
}

// Checks a Request against the offered object, applies the counted faults, and otherwise starts
// the move to the new contract. Invalid requests are rejected before faults are considered.
void SourceModel::handle_request(uint32_t rdo) {
    if (state_ != State::WaitRequest && state_ != State::Ready) {
        violation(fmt("Request 0x%08X during a transition", rdo));
        return;
    }
    cancel(response_timer_);
    requests_.push_back(rdo);
    // Invalid requests count as well: after one bad Request, the next is number 2 for "reject@2".
    const uint32_t n = ++request_count_;
    // Object positions start at 1, so 0 is invalid and position 1 selects pdos[0].
    const unsigned position = rdo >> 28;
    auto reject = [this] { send_message(kReject, {}); state_ = State::Ready; };
    if (position == 0 || position > cfg_.pdos.size()) {
        violation(fmt("Request for object %u of %zu offered", position, cfg_.pdos.size()));
        reject();
        return;
    }
    const Pdo& pdo = cfg_.pdos[position - 1];
    uint32_t mv = pdo.min_mv;
    uint32_t ma = 0;
    bool valid = true;
    switch (pdo.kind) {
        case PdoKind::Fixed:
        case PdoKind::Variable: {
            ma = ((rdo >> 10) & 0x3FF) * 10;
            const uint32_t max_ma = (rdo & 0x3FF) * 10;
            if (ma > pdo.ma) {
                violation(fmt("Request for object %u: operating current %u mA above the %u mA offered", position, ma,
                              pdo.ma));
                valid = false;
            }
            // Bit 26 is the capability mismatch flag, with which a sink may state a higher maximum
            // than offered. The operating current gets no such exception.
            if (max_ma > pdo.ma && !((rdo >> 26) & 1)) {
                violation(fmt("Request for object %u: maximum current %u mA above the %u mA offered", position,
                              max_ma, pdo.ma));
                valid = false;
            }
            // The model supplies a variable object at its highest voltage; a battery object keeps
            // min_mv.
            if (pdo.kind == PdoKind::Variable) mv = pdo.max_mv;
            break;
        }
        case PdoKind::Pps: {
            // A PPS Request names its own voltage: 450 means 9000 mV, and a current field of 60
            // means 3000 mA.
            mv = ((rdo >> 9) & 0xFFF) * 20;
            ma = (rdo & 0x7F) * 50;
            if (mv < pdo.min_mv || mv > pdo.max_mv) {
                violation(fmt("Request for object %u: %u mV outside the %u-%u mV offered", position, mv, pdo.min_mv,
                              pdo.max_mv));
                valid = false;
            }
            if (ma > pdo.ma) {
                violation(fmt("Request for object %u: %u mA above the %u mA offered", position, ma, pdo.ma));
                valid = false;
            }
            break;
        }
        case PdoKind::Battery: {
            const uint32_t mw = ((rdo >> 10) & 0x3FF) * 250;
            if (mw > pdo.mw) {
                violation(fmt("Request for object %u: %u mW above the %u mW offered", position, mw, pdo.mw));
                valid = false;
            }
            // Derives the current at the lowest voltage: 15000 mW at 5000 mV gives 3000 mA. The
            // test avoids a division by zero.
            ma = mv ? mw * 1000 / mv : 0;
            break;
        }
    }
    if (!valid) {
        reject();
        return;
    }
    if (counted(Fault::Kind::Reject, n)) {
        reject();
        return;
    }
    if (counted(Fault::Kind::Wait, n)) {
        send_message(kWait, {});
        state_ = State::Ready;
        return;
    }
    if (counted(Fault::Kind::HardReset, n)) {
        hard_reset();
        return;
    }
    // contract_pos_ is 0 before the first contract and after a hard reset, which would index
    // before the list.
    const bool was_pps = contract_pos_ && cfg_.pdos[contract_pos_ - 1].kind == PdoKind::Pps;
    // Renewing the same PPS object keeps the old deadline running until contract_ready restarts
    // it. Any other change drops it now, so it cannot expire during the transition.
    if (!was_pps || position != contract_pos_) cancel(pps_timer_);
    // Each step waits for the previous one: Accept must be acknowledged before VBUS moves, and
    // PS_RDY before the contract counts. A hard reset or unplug in between ends the chain through
    // the generation.
    later(kReceiverResponseUs, [this, position, mv, ma] {
        send_message(kAccept, {}, [this, position, mv, ma] {
            state_ = State::Transition;
            // The settling time is added only when the voltage changes, so a renewal at the same
            // voltage takes kSrcTransitionUs alone.
            const uint64_t settle = mv != vbus_mv_ ? uint64_t(cfg_.settle_ms) * 1000 : 0;
            later(kSrcTransitionUs + settle, [this, position, mv, ma] {
                set_vbus(mv);
                send_message(kPsRdy, {}, [this, position, mv, ma] {
                    contract_pos_ = uint8_t(position);
                    contract_mv_ = mv;
                    contract_ma_ = ma;
                    contract_ready();
                });
            });
        });
    });
}

// Records each completed negotiation, renewals included, and for PPS restarts the time within
// which the sink must ask again.
void SourceModel::contract_ready() {
    state_ = State::Ready;
    contracts_.push_back({sim::now_us(), contract_pos_, contract_mv_, contract_ma_});
    cancel(pps_timer_);
    if (cfg_.pdos[contract_pos_ - 1].kind == PdoKind::Pps) {
        pps_timer_ = later(kPpsTimeoutUs, [this] {
            pps_timer_ = 0;
            violation("PPS contract not renewed within 15 s");
            hard_reset();
        });
    }
}

// Runs a fault at its time after plug-in. It is skipped, not postponed, while VBUS is off or a
// hard reset is in progress.
void SourceModel::timed_fault(const Fault& f) {
    if (vbus_mv_ == 0 || state_ == State::HardReset) return;
    switch (f.kind) {
        case Fault::Kind::SoftReset:
            // Set before sending so that received() takes the next Accept, Reject or Not_Supported
            // as the answer to this Soft_Reset.
            soft_reset_pending_ = true;
            send_message(kSoftReset, {}, [this] {
                response_timer_ = later(kSenderResponseUs, [this] {
                    response_timer_ = 0;
                    soft_reset_pending_ = false;
                    violation("no answer to Soft_Reset");
                    hard_reset();
                });
            });
            break;
        case Fault::Kind::GetSinkCap:
            sink_cap_pending_ = true;
            send_message(kGetSinkCap, {}, [this] {
                response_timer_ = later(kSenderResponseUs, [this] {
                    response_timer_ = 0;
                    sink_cap_pending_ = false;
                    // A missing answer is recorded without a hard reset, so an existing contract
                    // continues.
                    violation("no Sink_Capabilities within 27 ms of Get_Sink_Cap");
                });
            });
            break;
        case Fault::Kind::Ping:
            send_message(kPing, {});
            break;
        case Fault::Kind::Extended: {
            // Status, one chunk of 6 bytes: extended header (size 6, chunked), data, padding.
            const uint32_t first = 0x8006u | (0x00u << 16);
            // The empty on_fail matters: without it, a sink that does not acknowledge this message
            // would trigger a hard reset.
            send_message(kExtStatus, {first, 0}, {}, [] {}, true);
            break;
        }
        case Fault::Kind::Unknown:
            send_message(kUnknownControl, {}, {}, [] {});
            break;
        default: break;
    }
}

}  // namespace usbc
