/*
 * Turns a stream of line bytes into checked packets and runs a stop-and-wait file transfer on
 * them. Two state machines work one above the other: rx_ tracks the place inside a packet, state_
 * the place in the transfer. A packet with a good check goes from byte() through packet_complete()
 * to handle(), which sorts out repeats and wrong numbers, asks the fault hook, passes content to
 * the owner's callbacks and answers through reply(). expected_seq_ and last_reply_ link one packet
 * to the next; a NAK changes neither.
 */
#include "kermit_receiver.h"

#include <utility>

namespace wireless {
namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kCapasLongPackets = 0x02;

// Printable for 0-94 (32-126); a larger value leaves that range.
uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}
// Wraps below a space (0x1F gives 255), so the LEN and SEQ tests in byte() compare the raw
// character as well.
uint8_t unchar(uint8_t x) {
    return static_cast<uint8_t>(x - 32);
}
uint8_t ctl(uint8_t x) {
    return x ^ 0x40;
}

// Block check type 1 of a sum of the covered bytes.
uint8_t check1(uint32_t sum) {
    // Folds bits 6-7 of the sum into the low six: 197 has 3 there, (197 + 3) & 63 is 8, sent as
    // '('.
    return tochar((sum + ((sum >> 6) & 3)) & 63);
}

}  // namespace

KermitReceiver::KermitReceiver(Handlers handlers, Options options)
    : handlers_(std::move(handlers)), options_(options) {}

// naks_ and damaged_ are left alone, so they count across transfers. Clearing last_reply_ keeps
// handle() from answering a new transfer with an old acknowledgement.
void KermitReceiver::reset() {
    state_ = State::WaitInit;
    sender_ = {};
    rx_ = Rx::Mark;
    data_.clear();
    expected_seq_ = 0;
    last_reply_.clear();
    accepted_ = 0;
    error_.clear();
}

std::vector<uint8_t> KermitReceiver::init_reply_fields() const {
    const bool long_packets = options_.long_packets && (sender_.capas & kCapasLongPackets);
    // Sent as two base-95 digits: 9024 is 94 * 95 + 94, the largest value two printable digits
    // hold. It stays 0 unless both sides want long packets, so parse_init() has to run first.
    const uint32_t maxlx = long_packets ? options_.max_ext_packet_length : 0;
    return {
        tochar(94),                                    // MAXL
        tochar(options_.timeout_seconds),              // TIME
        tochar(0),                                     // NPAD
        ctl(0),                                        // PADC
        tochar(0x0D),                                  // EOL
        '#',                                           // QCTL
        'N',                                           // QBIN: no eighth-bit prefixing
        '1',                                           // CHKT
        ' ',                                           // REPT: no repeat counts
        tochar(long_packets ? kCapasLongPackets : 0),  // CAPAS
        tochar(0),                                     // WINDO: stop-and-wait
        tochar(maxlx / 95),                            // MAXLX1
        tochar(maxlx % 95),                            // MAXLX2
    };
}

// The place in a packet survives between calls, so packets may be split or joined in any way.
void KermitReceiver::feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; i++) byte(data[i]);
}

void KermitReceiver::byte(uint8_t c) {
    if (c == kMark) {  // a mark always starts a packet, abandoning a partial one
        rx_ = Rx::Len;
        return;
    }
    switch (rx_) {
        case Rx::Mark:
            return;
        case Rx::Len:
            len_ = c;
            extended_ = unchar(c) == 0;
            // LEN counts SEQ, TYPE and the check, so 3 is the least; '+' (11) means 8 data bytes.
            // A LEN of 0, a space, announces the extended header instead.
            if (!extended_ && (c < 0x20 || unchar(c) < 3)) return packet_damaged();
            expected_data_ = extended_ ? 0 : unchar(c) - 3u;
            rx_ = Rx::Seq;
            return;
        case Rx::Seq:
            seq_ = c;
            if (c < 0x20 || unchar(c) > 63) return packet_damaged();
            rx_ = Rx::Type;
            return;
        case Rx::Type:
            type_ = c;
            data_.clear();
            // An empty packet must skip Data: that state compares sizes after adding a byte, so a
            // count of 0 would never match.
            rx_ = extended_ ? Rx::LenX1 : (expected_data_ > 0 ? Rx::Data : Rx::Check);
            return;
        case Rx::LenX1:
            lenx1_ = c;
            rx_ = Rx::LenX2;
            return;
        case Rx::LenX2:
            lenx2_ = c;
            rx_ = Rx::HCheck;
            return;
        case Rx::HCheck: {
            // Checked before the length is used; a damaged length could otherwise swallow the
            // packets that follow as data.
            if (c != check1(len_ + seq_ + type_ + lenx1_ + lenx2_)) return packet_damaged();
            // The extended length covers the data and the block check: digits 2 and 10 give 200,
            // so 199 data bytes.
            const uint32_t total = unchar(lenx1_) * 95u + unchar(lenx2_);
            if (total < 1 || total - 1 > options_.max_ext_packet_length) return packet_damaged();
            expected_data_ = total - 1;
            rx_ = expected_data_ > 0 ? Rx::Data : Rx::Check;
            return;
        }
        case Rx::Data:
            data_.push_back(c);
            if (data_.size() == expected_data_) rx_ = Rx::Check;
            return;
        case Rx::Check: {
            uint32_t sum = len_ + seq_ + type_;
            // The header check is part of the sum. HCheck has already found the received byte
            // equal to this value, so it is computed again and not stored.
            if (extended_) sum += lenx1_ + lenx2_ + check1(len_ + seq_ + type_ + lenx1_ + lenx2_);
            for (uint8_t b : data_) sum += b;
            rx_ = Rx::Mark;
            if (c != check1(sum)) return packet_damaged();
            return packet_complete();
        }
    }
}

// A damaged packet's own number can't be relied on, so the NAK names the one expected. Damage is
// counted even in the states that give no answer.
void KermitReceiver::packet_damaged() {
    rx_ = Rx::Mark;
    damaged_++;
    if (state_ == State::Silent || state_ == State::Done || state_ == State::Aborted) return;
    nak(expected_seq_);
}

void KermitReceiver::packet_complete() {
    const std::vector<uint8_t> data = std::move(data_);  // handle() may reset the receive buffer
    data_.clear();
    handle(unchar(seq_), static_cast<char>(type_), data);
}

void KermitReceiver::handle(uint8_t seq, char type, const std::vector<uint8_t>& data) {
    if (state_ == State::Silent) return;
    const bool idle = state_ == State::WaitInit || state_ == State::Done || state_ == State::Aborted;
    // Only an idle receiver restarts on 'S' and takes over its number. During a transfer a
    // repeated Send-Init falls through to the repeat test and gets the old reply.
    if (type == 'S' && idle) {
        reset();
        expected_seq_ = seq;
    }
    // Adding 63 steps back by one modulo 64: with 0 expected, 63 is the repeat. It comes before
    // the Done test so that a repeated 'B' is still answered, and its data is not delivered twice.
    if (!last_reply_.empty() && seq == (expected_seq_ + 63) % 64) {
        if (handlers_.send) handlers_.send(last_reply_.data(), last_reply_.size());  // our reply was lost
        return;
    }
    if (state_ == State::Done || state_ == State::Aborted) return;
    if (seq != expected_seq_) return nak(expected_seq_);

    KermitFault fault = KermitFault::None;
    // A NAK leaves accepted_ and expected_seq_ as they are, so the packet sent again reaches the
    // hook with the same index.
    if (handlers_.fault) fault = handlers_.fault({accepted_, seq, type, data.size()});
    switch (fault) {
        case KermitFault::None:
        case KermitFault::CorruptReply:
            break;
        case KermitFault::Nak:
            return nak(seq);
        case KermitFault::Hangup:
            // Even a new Send-Init is ignored from here on; only reset() leaves this state.
            state_ = State::Silent;
            return;
    }
    const bool corrupt = fault == KermitFault::CorruptReply;

    if (type == 'E') {
        const auto text = decode(data);
        error_.assign(text.begin(), text.end());
        state_ = State::Aborted;
        return;
    }
    switch (state_) {
        case State::WaitInit:
            if (type != 'S') return abort_with(seq, "Send-Init expected");
            // Comes before the reply, which depends on the offered capabilities and end-of-line
            // character.
            parse_init(data);
            state_ = State::WaitFile;
            reply(seq, 'Y', init_reply_fields(), corrupt);
            break;
        case State::WaitFile:
            if (type == 'F') {
                const auto name = decode(data);
                state_ = State::WaitData;
                if (handlers_.file) handlers_.file(std::string(name.begin(), name.end()));
            } else if (type == 'B') {
                state_ = State::Done;
            } else {
                return abort_with(seq, "File header expected");
            }
            reply(seq, 'Y', {}, corrupt);
            // Runs after the acknowledgement has gone to the send handler, whereas the file, data
            // and end_of_file callbacks run before theirs.
            if (state_ == State::Done && handlers_.done) handlers_.done();
            break;
        case State::WaitData:
            if (type == 'D') {
                const auto bytes = decode(data);
                if (handlers_.data && !bytes.empty()) handlers_.data(bytes.data(), bytes.size());
            } else if (type == 'Z') {
                state_ = State::WaitFile;
                if (handlers_.end_of_file) handlers_.end_of_file();
            } else if (type != 'A') {
                return abort_with(seq, "Data expected");
            }
            reply(seq, 'Y', {}, corrupt);
            break;
        default:
            return;
    }
    accepted_++;
    expected_seq_ = (seq + 1) % 64;
}

void KermitReceiver::parse_init(const std::vector<uint8_t>& data) {
    sender_ = {};
    sender_.fields = data.size();
    // Missing and blank fields take the fallback, which is given in its line form because the
    // callers decode the result.
    auto field = [&](size_t i, uint8_t fallback) {
        return i < data.size() && data[i] != ' ' ? data[i] : fallback;
    };
    sender_.maxl = unchar(field(0, tochar(80)));
    sender_.timeout = unchar(field(1, tochar(0)));
    sender_.eol = unchar(field(4, tochar(0x0D)));
    sender_.qctl = field(5, '#');
    sender_.qbin = field(6, 'N');
    sender_.chkt = field(7, '1');
    sender_.rept = field(8, ' ');
    // CAPAS: one or more bytes, each with bit 0 set when another follows.
    size_t i = 9;
    // Leaves i at the window field. With a single CAPAS byte at 9 that is 10, and the long length
    // is at 11 and 12; each continuation byte shifts them by one.
    if (i < data.size()) {
        sender_.capas = unchar(data[i]);
        while (i < data.size() && (unchar(data[i]) & 1)) i++;
        i++;
    }
    sender_.window = unchar(field(i, tochar(0)));
    if (i + 2 < data.size() && (sender_.capas & kCapasLongPackets)) {
        sender_.maxlx = unchar(data[i + 1]) * 95u + unchar(data[i + 2]);
    }
}

// Undoes control prefixing (no eighth-bit prefixing, no repeat counts: this receiver declines both).
std::vector<uint8_t> KermitReceiver::decode(const std::vector<uint8_t>& data) const {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); i++) {
        uint8_t c = data[i];
        if (c == sender_.qctl && i + 1 < data.size()) {
            c = data[++i];
            const uint8_t low = c & 0x7F;
            // Only 0x3F-0x5F, eighth bit aside, stands for a control character: "#M" gives 0x0D,
            // "#?" gives 0x7F, while "##" stays a plain '#'.
            if (low >= 0x3F && low <= 0x5F) c = ctl(c);
        }
        out.push_back(c);
    }
    return out;
}

void KermitReceiver::reply(uint8_t seq, char type, const std::vector<uint8_t>& data, bool corrupt) {
    // Replies use the short form, so data may be at most 91 bytes; the 13 Send-Init fields give a
    // LEN of 16.
    std::vector<uint8_t> packet = {kMark, tochar(static_cast<uint32_t>(data.size()) + 3), tochar(seq),
                                   static_cast<uint8_t>(type)};
    packet.insert(packet.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (size_t i = 1; i < packet.size(); i++) sum += packet[i];
    packet.push_back(check1(sum));
    packet.push_back(sender_.eol ? sender_.eol : 0x0D);
    if (type == 'Y') last_reply_ = packet;  // what a repeated packet gets again
    if (corrupt) {
        uint8_t& check = packet[packet.size() - 2];
        // The check sits just before the end-of-line byte. Adding 1 modulo 64 makes it wrong for
        // any value, and last_reply_ already holds the good copy for a repeat.
        check = tochar((unchar(check) + 1) & 63);
    }
    if (handlers_.send) handlers_.send(packet.data(), packet.size());
}

void KermitReceiver::nak(uint8_t seq) {
    naks_++;
    reply(seq, 'N', {});
}

// error_ stays unset here, as it holds only text received from the sender.
void KermitReceiver::abort_with(uint8_t seq, const std::string& message) {
    state_ = State::Aborted;
    reply(seq, 'E', std::vector<uint8_t>(message.begin(), message.end()));
}

}  // namespace wireless
