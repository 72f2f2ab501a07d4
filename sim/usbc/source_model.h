#pragma once
// A USB-C power source on the far end of the board's Type-C port: it presents its Type-C current
// on one CC line (or, broken, on both), turns VBUS on, offers its power data objects, answers
// requests as a Power Delivery source does and checks everything the sink sends. Each protocol
// slip of the sink is printed on standard error as "usbc: violation: ..." and kept for tests.
#include <hal_host/ucpd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace usbc {

enum class PdoKind { Fixed, Pps, Battery, Variable };

struct Pdo {
    PdoKind kind = PdoKind::Fixed;
    uint32_t min_mv = 0;  // Fixed: the voltage
    uint32_t max_mv = 0;
    uint32_t ma = 0;  // Fixed, Pps, Variable: maximum current
    uint32_t mw = 0;  // Battery: maximum power

    static Pdo fixed(uint32_t mv, uint32_t ma) { return {PdoKind::Fixed, mv, mv, ma, 0}; }
    static Pdo pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma) { return {PdoKind::Pps, min_mv, max_mv, ma, 0}; }
    static Pdo battery(uint32_t min_mv, uint32_t max_mv, uint32_t mw) {
        return {PdoKind::Battery, min_mv, max_mv, 0, mw};
    }
    static Pdo variable(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
        return {PdoKind::Variable, min_mv, max_mv, ma, 0};
    }
    // The 32-bit object as sent.
    uint32_t encode() const;
};

// Scripted misbehaviour. Counted faults name the sink's requests (`reject@2`: the second request
// of an attachment is rejected) or messages; timed ones fire that many milliseconds after plug-in.
struct Fault {
    enum class Kind {
        Reject,      // answer request N with Reject
        Wait,        // answer request N with Wait
        HardReset,   // answer request N with a Hard Reset
        NoGoodCrc,   // ignore the sink's message N (no GoodCRC)
        Collide,     // send a Ping as soon as the source's message N is acknowledged
        BadCrc,      // send the source's message N with a damaged CRC
        SoftReset,   // send Soft_Reset at a time
        GetSinkCap,  // send Get_Sink_Cap at a time
        Ping,        // send Ping at a time
        Extended,    // send an extended message at a time
        Unknown,     // send a control message of an unknown type at a time
    };
    Kind kind;
    uint32_t first = 0;  // count (1-based) or milliseconds
    uint32_t last = 0;   // counted faults: last count of the range
};

struct SourceConfig {
    std::vector<Pdo> pdos = {Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)};
    int revision = 3;         // 3: Power Delivery 3.0, 2: 2.0
    uint32_t settle_ms = 100;  // supply settling between Accept and PS_RDY on a voltage change
    std::vector<Fault> faults;

    // Parses a fault list item such as "reject@2", "hard-reset@1-3", "soft-reset@1500".
    static bool parse_fault(const std::string& text, Fault& fault, std::string& error);
};

enum class Attach { Cc1, Cc2, Both };

// One step of the port's timeline.
struct Step {
    uint64_t at_us = 0;
    bool plug = true;  // false: unplug
    Attach attach = Attach::Cc1;
    uint32_t typec_ma = 3000;  // 500 (default USB), 1500 or 3000
    SourceConfig source;
};

// VBUS as the source drives it (millivolts), for the charger's model. Called in device events.
using VbusObserver = std::function<void(uint32_t millivolts)>;
extern VbusObserver vbus_observer;

// Timing the source keeps (microseconds), named as in Power Delivery.
inline constexpr uint64_t kCcDebounceUs = 150000;       // plug-in to VBUS on
inline constexpr uint64_t kFirstSourceCapUs = 150000;   // VBUS on to the first capabilities
inline constexpr uint64_t kSendSourceCapUs = 150000;    // between unanswered capabilities
inline constexpr unsigned kCapsCount = 50;
inline constexpr uint64_t kReceiveUs = 1000;            // GoodCRC time-out
inline constexpr uint64_t kSenderResponseUs = 27000;    // answer time-out
inline constexpr uint64_t kReceiverResponseUs = 2000;   // own answer delay
inline constexpr uint64_t kSrcTransitionUs = 30000;     // Accept to the start of a transition
inline constexpr uint64_t kPsHardResetUs = 30000;       // Hard Reset to VBUS off
inline constexpr uint64_t kSrcRecoverUs = 800000;       // VBUS off to on again
inline constexpr uint64_t kPpsTimeoutUs = 15000000;     // PPS contract without a request

class SourceModel : public board::ucpd::Partner {
  public:
    explicit SourceModel(std::vector<Step> timeline = {});
    ~SourceModel() override;

    // Wires the model to the port (replacing what was there).
    void attach();
    void detach();
    void set_timeline(std::vector<Step> timeline) { timeline_ = std::move(timeline); }

    // What the source saw in the current run.
    const std::vector<std::string>& violations() const { return violations_; }
    struct Contract {
        uint64_t at_us;  // PS_RDY sent
        uint8_t position;
        uint32_t mv;
        uint32_t ma;
    };
    const std::vector<Contract>& contracts() const { return contracts_; }
    // Requests received (raw data objects) and how many hard resets each side sent.
    const std::vector<uint32_t>& requests() const { return requests_; }
    unsigned hard_resets_sent() const { return hard_resets_sent_; }
    unsigned hard_resets_received() const { return hard_resets_received_; }
    unsigned caps_sent() const { return caps_sent_; }
    // Messages of the sink by type: control (bit 8 clear) or data (bit 8 set) type numbers.
    const std::vector<unsigned>& sink_messages() const { return sink_messages_; }
    uint32_t vbus_mv() const { return vbus_mv_; }

    void received(const board::ucpd::Packet& packet) override;
    void run_start() override;

  private:
    enum class State { Detached, Debounce, SendCaps, WaitRequest, Transition, Ready, HardReset };
    struct Pending {
        std::vector<uint8_t> payload;
        uint8_t id = 0;
        unsigned retries = 0;
        std::function<void()> on_ack;
        std::function<void()> on_fail;
    };

    void step(const Step& s);
    void plug(const Step& s);
    void unplug();
    void set_vbus(uint32_t mv);
    void send_caps();
    void send_message(uint8_t type, const std::vector<uint32_t>& objects, std::function<void()> on_ack = {},
                      std::function<void()> on_fail = {}, bool extended = false);
    void transmit_pending();
    void send_goodcrc(uint8_t id);
    void hard_reset();
    void after_hard_reset();
    void handle_request(uint32_t rdo);
    void contract_ready();
    void timed_fault(const Fault& f);
    bool counted(Fault::Kind kind, uint32_t n) const;
    void violation(const std::string& text);
    void cancel_timers();
    uint64_t later(uint64_t delay_us, std::function<void()> fn);
    void cancel(uint64_t& id);
    uint16_t header(uint8_t type, uint8_t objects, uint8_t id, bool extended) const;

    std::vector<Step> timeline_;
    SourceConfig cfg_;
    State state_ = State::Detached;
    uint64_t generation_ = 0;  // events of an earlier attachment or state are stale
    uint64_t attach_id_ = 0;   // timed faults belong to one attachment
    uint8_t line_ = 1;
    uint32_t vbus_mv_ = 0;
    uint8_t tx_id_ = 0;
    int last_rx_id_ = -1;  // last message id received from the sink; -1 none since reset
    bool awaiting_ack_ = false;
    Pending pending_;
    uint64_t ack_timer_ = 0;
    uint64_t response_timer_ = 0;
    uint64_t pps_timer_ = 0;
    uint64_t caps_timer_ = 0;
    unsigned caps_tries_ = 0;
    unsigned request_count_ = 0;
    unsigned sink_msg_count_ = 0;
    unsigned src_msg_count_ = 0;
    unsigned acked_count_ = 0;
    bool soft_reset_pending_ = false;
    bool sink_cap_pending_ = false;
    uint8_t contract_pos_ = 0;
    uint32_t contract_mv_ = 0;
    uint32_t contract_ma_ = 0;

    std::vector<std::string> violations_;
    std::vector<Contract> contracts_;
    std::vector<uint32_t> requests_;
    std::vector<unsigned> sink_messages_;
    unsigned hard_resets_sent_ = 0;
    unsigned hard_resets_received_ = 0;
    unsigned caps_sent_ = 0;
};

}  // namespace usbc
