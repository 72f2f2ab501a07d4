#pragma once
// Kermit file receiver of the wireless module's model: a byte-in/byte-out state machine. Received
// line bytes go in through feed(); reply packets come out through a callback; the file name, its
// data and the end of the transfer are handed to the owner. Long packets, control prefixing, block
// check type 1 (verified on every packet); damaged or out-of-order packets are answered with a NAK,
// a repeated packet with the previous reply. Fault hooks let a model NAK a packet, damage a reply
// or fall silent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace wireless {

// What to do with a packet that arrived intact and in sequence.
enum class KermitFault {
    None,          // answer normally
    Nak,           // answer with a NAK for it, as if it had arrived damaged (not processed)
    CorruptReply,  // process it, but damage the block check of the reply on the line
    Hangup,        // no reply, and stay silent until reset()
};

struct KermitPacketInfo {
    uint64_t index;  // packets accepted before this one: 0 the Send-Init, 1 the file header, ...;
                     // a packet sent again after a NAK keeps its index
    uint8_t seq;     // sequence number, 0-63
    char type;       // 'S', 'F', 'A', 'D', 'Z', 'B', ...
    size_t length;   // data field length as on the line (prefixes included)
};

// Parameters the sender offered in its Send-Init.
struct KermitSenderParams {
    uint32_t maxl = 80;
    uint8_t timeout = 0;
    uint8_t eol = 0x0D;
    uint8_t qctl = '#';
    uint8_t qbin = 'N';
    uint8_t chkt = '1';
    uint8_t rept = ' ';
    uint8_t capas = 0;
    uint8_t window = 0;
    uint32_t maxlx = 0;  // extended length, 0 when not offered
    size_t fields = 0;   // number of fields received
};

class KermitReceiver {
  public:
    struct Options {
        bool long_packets = true;               // offer extended-length packets
        uint32_t max_ext_packet_length = 9024;  // longest extended packet accepted
        uint8_t timeout_seconds = 5;            // time-out asked of the sender
    };
    struct Handlers {
        std::function<void(const uint8_t* data, size_t length)> send;  // reply bytes for the line
        std::function<void(const std::string& name)> file;             // a file header arrived
        std::function<void(const uint8_t* data, size_t length)> data;  // decoded file bytes
        std::function<void()> end_of_file;                             // 'Z' acknowledged
        std::function<void()> done;                                    // 'B' acknowledged
        std::function<KermitFault(const KermitPacketInfo&)> fault;     // asked for every new packet
    };
    enum class State {
        WaitInit,  // waiting for the Send-Init
        WaitFile,  // waiting for a file header or the break
        WaitData,  // receiving a file
        Done,      // break acknowledged; a new Send-Init starts again
        Aborted,   // error packet received or sent; a new Send-Init starts again
        Silent,    // hung up by the fault hook
    };

    KermitReceiver(Handlers handlers, Options options);
    explicit KermitReceiver(Handlers handlers) : KermitReceiver(std::move(handlers), Options{}) {}

    void feed(const uint8_t* data, size_t length);
    void feed(std::span<const uint8_t> bytes) { feed(bytes.data(), bytes.size()); }
    // Forgets the transfer (the module was reset).
    void reset();

    State state() const { return state_; }
    const KermitSenderParams& sender_params() const { return sender_; }
    uint64_t packets_accepted() const { return accepted_; }
    uint64_t naks_sent() const { return naks_; }
    uint64_t damaged_packets() const { return damaged_; }  // framing or block-check failures
    const std::string& error() const { return error_; }    // text of an error packet received

    // The acknowledgement this receiver gives a Send-Init (13 fields), for tests and figures.
    std::vector<uint8_t> init_reply_fields() const;

  private:
    enum class Rx { Mark, Len, Seq, Type, LenX1, LenX2, HCheck, Data, Check };

    void byte(uint8_t c);
    void packet_damaged();
    void packet_complete();
    void handle(uint8_t seq, char type, const std::vector<uint8_t>& data);
    std::vector<uint8_t> decode(const std::vector<uint8_t>& data) const;
    void reply(uint8_t seq, char type, const std::vector<uint8_t>& data, bool corrupt = false);
    void nak(uint8_t seq);
    void abort_with(uint8_t seq, const std::string& message);
    void parse_init(const std::vector<uint8_t>& data);

    Handlers handlers_;
    Options options_;
    State state_ = State::WaitInit;
    KermitSenderParams sender_;

    Rx rx_ = Rx::Mark;
    bool extended_ = false;
    uint8_t len_ = 0, seq_ = 0, type_ = 0, lenx1_ = 0, lenx2_ = 0;
    size_t expected_data_ = 0;
    std::vector<uint8_t> data_;

    uint8_t expected_seq_ = 0;
    std::vector<uint8_t> last_reply_;
    uint64_t accepted_ = 0;
    uint64_t naks_ = 0;
    uint64_t damaged_ = 0;
    std::string error_;
};

}  // namespace wireless
