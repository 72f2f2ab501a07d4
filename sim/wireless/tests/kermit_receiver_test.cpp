/*
 * Tests a KermitReceiver in two ways: with packets built by hand, and against the sender from
 * kermit.h inside a simulated run. Module owns the receiver and records what its handlers report,
 * along with the replies it sends. Loop joins the sender to a Module without threads or a serial
 * line: the sender's send callback feeds the receiver at once and queues the reply bytes, and the
 * run loop hands that queue back to the sender. The check character is computed here as well, so
 * replies are judged by code independent of the receiver.
 */
#include "kermit_receiver.h"

#include <kermit.h>

#include <gtest/gtest.h>
#include <system_run.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using wireless::KermitFault;
using wireless::KermitReceiver;

// Folds bits 6 and 7 of the sum into the low six bits, then adds 32 to make the result printable.
// For an empty 'B' packet with sequence 5 the bytes are 35, 37 and 66: the sum is 138, 138 >> 6 is
// 2, (138 + 2) & 63 is 12, and the check is 44.
uint8_t check1(const Bytes& covered) {
    unsigned sum = 0;
    for (uint8_t b : covered) sum += b;
    return static_cast<uint8_t>(((sum + ((sum >> 6) & 3)) & 63) + 32);
}

// A packet as a sender puts it on the line: normal format up to 91 data bytes, else extended.
Bytes packet(uint8_t seq, char type, const std::string& data) {
    Bytes p = {0x01};
    // The length character counts sequence, type, data and check. With 91 data bytes it is 94 + 32
    // = 126, the last printable character; one more byte would give 127, so longer data needs the
    // extended form.
    if (data.size() <= 91) {
        p.insert(p.end(), {static_cast<uint8_t>(data.size() + 3 + 32), static_cast<uint8_t>(seq + 32),
                           static_cast<uint8_t>(type)});
    } else {
        // The extended length counts the data and the final check, split in base 95. For 200 data
        // bytes n is 201, giving digits 2 and 11, sent as 34 and 43. The 0x20 in the length
        // position encodes zero and marks the format.
        const size_t n = data.size() + 1;
        p.insert(p.end(), {0x20, static_cast<uint8_t>(seq + 32), static_cast<uint8_t>(type),
                           static_cast<uint8_t>(n / 95 + 32), static_cast<uint8_t>(n % 95 + 32)});
        // The header check must be computed before the data is appended, since it covers just the
        // five header characters after the mark.
        p.push_back(check1(Bytes(p.begin() + 1, p.end())));
    }
    p.insert(p.end(), data.begin(), data.end());
    // Covers everything after the mark, including the header check of an extended packet, so the
    // order of these appends matters.
    p.push_back(check1(Bytes(p.begin() + 1, p.end())));
    p.push_back(0x0D);
    return p;
}

struct Reply {
    char type;
    uint8_t seq;
    // False when the check character in the reply does not match its other bytes.
    bool intact;
};

// The receiver with its handlers recording what it did.
struct Module {
    std::vector<Reply> replies;
    std::string name;
    Bytes data;
    int ends = 0;
    bool done = false;
    // Optional; while it is empty the receiver is told KermitFault::None. Tests may set it after
    // construction because the handler looks it up at each call.
    std::function<KermitFault(const wireless::KermitPacketInfo&)> fault;
    Bytes line;  // every reply byte
    // Declared last so that the members its handlers write to are constructed before it and
    // destroyed after it.
    KermitReceiver receiver;

    // The handlers capture this, so a Module has to stay at the address where it was built; a copy
    // or move would leave them writing to the old object.
    explicit Module(KermitReceiver::Options options = {})
        : receiver({
                       .send =
                           [this](const uint8_t* p, size_t n) {
                               line.insert(line.end(), p, p + n);
                               // Expects one whole normal-format reply per call. The mark at the
                               // front and the check and terminator at the end are left out of the
                               // covered bytes.
                               const Bytes covered(p + 1, p + n - 2);
                               replies.push_back({static_cast<char>(p[3]), static_cast<uint8_t>(p[2] - 32),
                                                  p[n - 2] == check1(covered)});
                           },
                       .file = [this](const std::string& n) { name = n; },
                       .data = [this](const uint8_t* p, size_t n) { data.insert(data.end(), p, p + n); },
                       .end_of_file = [this] { ends++; },
                       .done = [this] { done = true; },
                       .fault =
                           [this](const wireless::KermitPacketInfo& info) {
                               return fault ? fault(info) : KermitFault::None;
                           },
                   },
                   options) {}

    void feed(const Bytes& bytes) { receiver.feed(bytes); }
    std::string reply_types() const {
        std::string s;
        for (const auto& r : replies) s += r.type;
        return s;
    }
};

// Thirteen characters of Send-Init data. The receiver's own parameters come out as the same text
// when long packets are accepted.
const std::string kInit = "~% @-#N1 \" ~~";

// Our sender against this receiver, both ways through the handlers, inside a simulated run.
struct Loop {
    Module module;
    Bytes file;
    size_t position = 0;
    size_t wire = 0;
    Bytes pending;  // replies not yet fed to the sender
    // Set when the sender rejects the bytes fed to it, as opposed to running out of replies.
    bool refused = false;
    kermit_file_transfer_state_t final_state{};
    std::string console;

    explicit Loop(Bytes f, KermitReceiver::Options options = {}) : module(options), file(std::move(f)) {}

    // Called from system code, so it switches to host scope before touching host containers. It
    // returns 0 once the file is used up.
    static int32_t read(void* c, uint8_t* buffer, size_t length) {
        sim::HostScope host;
        auto* self = static_cast<Loop*>(c);
        const size_t n = std::min(length, self->file.size() - self->position);
        std::copy_n(self->file.data() + self->position, n, buffer);
        self->position += n;
        return static_cast<int32_t>(n);
    }
    static int32_t send(void* c, const uint8_t* data, size_t length) {
        sim::HostScope host;
        auto* self = static_cast<Loop*>(c);
        self->wire += length;
        // Remembers where the reply log ended, so that just the bytes caused by this write are
        // queued. They are not fed to the sender here, because this callback runs inside a sender
        // call.
        const size_t before = self->module.line.size();
        self->module.feed(Bytes(data, data + length));
        self->pending.insert(self->pending.end(), self->module.line.begin() + static_cast<long>(before),
                             self->module.line.end());
        return static_cast<int32_t>(length);
    }

    void run() {
        static constexpr kermit_io_t io = {read, send};
        const auto result = test::run_in_system([&] {
            sim::SystemScope system;
            kermit_t* kermit = kermit_alloc(&io, this);
            kermit_start(kermit, 2);
            // kermit_start has to send the first packet for there to be a reply to begin with. An
            // empty queue ends the loop, which is how a silent receiver is noticed without a
            // time-out.
            while (kermit_is_active(kermit) && !pending.empty()) {
                Bytes in;
                {
                    sim::HostScope host;
                    // Empties the queue before feeding, since the sender's next packet adds new
                    // replies to it during that call.
                    in.swap(pending);
                }
                if (!kermit_feed_serial_data(kermit, in.data(), in.size())) {
                    refused = true;
                    break;
                }
            }
            // Copied out while the sender still exists; the tests look at it after the free.
            final_state = kermit->file_transfer_state;
            kermit_free(kermit);
        });
        console = result.console;
        EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    }
};

// The fixed seed makes the contents repeatable, and the cast keeps the low byte of each generated
// number.
Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

TEST(KermitReceiver, TakesFilesFromOurSender) {
    struct Case {
        size_t size;
        uint32_t max_ext;
    };
    // 4513 is one byte more than half of 9024, so it takes two data packets. The smaller limits
    // show that the sender follows the receiver's length.
    const Case cases[] = {{0, 9024}, {1, 9024}, {4513, 9024}, {70000, 9024}, {20000, 1000}, {300, 95}};
    for (const auto& c : cases) {
        KermitReceiver::Options options;
        options.max_ext_packet_length = c.max_ext;
        Loop loop(random_bytes(c.size, static_cast<unsigned>(c.size)), options);
        loop.run();
        EXPECT_EQ(loop.final_state, KERMIT_FILE_TRANSFER_STATE_DONE) << c.size << "\n" << loop.console;
        EXPECT_FALSE(loop.refused);
        EXPECT_EQ(loop.module.name, "FIRMWA.RPS");
        EXPECT_TRUE(loop.module.data == loop.file) << c.size;
        EXPECT_EQ(loop.module.ends, 1);
        EXPECT_TRUE(loop.module.done);
        EXPECT_EQ(loop.module.receiver.state(), KermitReceiver::State::Done);
        EXPECT_EQ(loop.module.receiver.naks_sent(), 0u);
        // A data packet carries at most half the limit in file bytes, because prefixing can double
        // a byte on the line.
        const uint64_t chunk = c.max_ext / 2;
        // The 4 are Send-Init, file header, end of file and end of transmission; the rest is a
        // division rounded up. For 70000 bytes and chunks of 4512 that is 16 data packets, 20 in
        // all. An empty file has no data packet.
        EXPECT_EQ(loop.module.receiver.packets_accepted(), 4 + (c.size + chunk - 1) / chunk);
        EXPECT_EQ(loop.wire,
                  kermit_wire_size(c.size, kermit_prefixed_bytes(loop.file.data(), c.size), c.max_ext));
        EXPECT_EQ(loop.module.receiver.sender_params().qctl, '#');
        // The sender's own offer, which stays 9024 even where the receiver's limit is lower.
        EXPECT_EQ(loop.module.receiver.sender_params().maxlx, 9024u);
    }
}

// The model's faults, by packet index (0 the Send-Init, 1 the file header, 2 the first data packet).
TEST(KermitReceiver, FaultsStopOurSender) {
    struct Case {
        KermitFault fault;
        uint64_t index;
        const char* log;  // the sender's refusal, or null when it waits in silence
    };
    const Case cases[] = {
        {KermitFault::Nak, 0, "NAK received"},
        {KermitFault::Nak, 3, "NAK received"},
        {KermitFault::CorruptReply, 0, "Invalid block check"},
        {KermitFault::CorruptReply, 2, "Invalid block check"},
        {KermitFault::Hangup, 1, nullptr},
        {KermitFault::Hangup, 4, nullptr},
    };
    for (const auto& c : cases) {
        Loop loop(random_bytes(20000, 1));
        uint64_t asked_last = 0;
        loop.module.fault = [&](const wireless::KermitPacketInfo& info) {
            asked_last = info.index;
            return info.index == c.index ? c.fault : KermitFault::None;
        };
        loop.run();
        // Holds only if no later packet reached the fault handler, so the sender did not go on
        // after the faulty reply.
        EXPECT_EQ(asked_last, c.index);
        EXPECT_NE(loop.final_state, KERMIT_FILE_TRANSFER_STATE_DONE);
        if (c.log) {
            EXPECT_TRUE(loop.refused);
            EXPECT_NE(loop.console.find(c.log), std::string::npos) << loop.console;
        } else {
            EXPECT_FALSE(loop.refused);
            EXPECT_EQ(loop.module.receiver.state(), KermitReceiver::State::Silent);
            // Silent for good: a repeated packet gets no answer either.
            const size_t replies = loop.module.replies.size();
            loop.module.feed(packet(0, 'S', kInit));
            EXPECT_EQ(loop.module.replies.size(), replies);
        }
    }
}

TEST(KermitReceiver, DamagedRepeatedAndOutOfOrderPackets) {
    Module module;
    module.feed(packet(0, 'S', kInit));
    module.feed(packet(1, 'F', "NAME.BIN"));
    Bytes damaged = packet(2, 'D', "abc");
    // Byte 5 is the 'b' of "abc", after mark, length, sequence, type and 'a'. The check character
    // is left as it was and no longer fits.
    damaged[5] ^= 0x01;
    module.feed(damaged);                // NAK 2
    module.feed(packet(2, 'D', "abc"));  // ACK 2
    module.feed(packet(2, 'D', "abc"));  // our ACK was lost: ACK 2 again, data kept once
    // Intact but ahead of the expected sequence 3, so the NAK names the packet still wanted.
    module.feed(packet(5, 'D', "xyz"));  // NAK 3
    Bytes ext = packet(3, 'D', std::string(200, 'e'));
    ext[6] ^= 0x01;                                      // header check of an extended packet
    module.feed(ext);                                    // NAK 3
    module.feed(packet(3, 'D', std::string(200, 'e')));  // ACK 3
    // A mark inside a packet abandons it: the truncated packet before it is not answered.
    Bytes truncated = packet(4, 'D', "zz");
    // Keeps the mark, three header characters and one data byte; the next packet's mark then
    // arrives where data was due.
    truncated.resize(5);
    module.feed(truncated);
    module.feed(packet(4, 'Z', ""));
    module.feed(packet(5, 'B', ""));

    EXPECT_EQ(module.reply_types(), "YYNYYNNYYY");
    std::vector<uint8_t> seqs;
    for (const auto& r : module.replies) seqs.push_back(r.seq);
    EXPECT_EQ(seqs, (std::vector<uint8_t>{0, 1, 2, 2, 2, 3, 3, 3, 4, 5}));
    const std::string expected = "abc" + std::string(200, 'e');
    EXPECT_EQ(module.data, Bytes(expected.begin(), expected.end()));
    EXPECT_EQ(module.name, "NAME.BIN");
    EXPECT_TRUE(module.done);
    EXPECT_EQ(module.receiver.packets_accepted(), 6u);
    EXPECT_EQ(module.receiver.naks_sent(), 3u);
    // Counts the two packets with a bad check. The out-of-order packet was answered with a NAK but
    // is not damaged, and the truncated one is in neither count.
    EXPECT_EQ(module.receiver.damaged_packets(), 2u);
}

TEST(KermitReceiver, DecodesControlPrefixes) {
    Module module;
    module.feed(packet(0, 'S', kInit));
    module.feed(packet(1, 'F', "A"));
    // Controls, DEL, the prefix itself, eighth-bit controls and 0xFF, as C-Kermit and our sender write them.
    const std::string wire =
        std::string("#@#M#?##") + "\xC3\x81" + "#\xC1" + "#\xDB" + "\xFF" + "#\xBF" + "x";
    module.feed(packet(2, 'D', wire));
    // A '#' flips bit 6 of the next byte: '@' 0x40 becomes 0x00, '?' 0x3F becomes 0x7F and 0xC1
    // becomes 0x81. "##" stands for '#' itself. Bytes such as 0x81 and 0xFF are also taken when
    // they arrive without a prefix.
    EXPECT_EQ(module.data, (Bytes{0x00, 0x0D, 0x7F, '#', 0xC3, 0x81, 0x81, 0x9B, 0xFF, 0xFF, 'x'}));
}

TEST(KermitReceiver, AcknowledgesSendInitWithItsOwnParameters) {
    struct Case {
        std::string init;  // the sender's fields
        bool long_packets;
        std::string reply;
    };
    const Case cases[] = {
        {kInit, true, "~% @-#N1 \" ~~"},
        // C-Kermit offers windows, attributes and more; only long packets are accepted.
        {"~/ @-#Y3~^>~}0___F\"U1A", true, "~% @-#N1 \" ~~"},
        {kInit, false, "~% @-#N1     "},
        {"~% @-#N1 ", true, "~% @-#N1     "},  // long packets not offered
    };
    for (const auto& c : cases) {
        KermitReceiver::Options options;
        options.long_packets = c.long_packets;
        Module module(options);
        module.feed(packet(0, 'S', c.init));
        // Thirteen parameter characters plus mark, length, sequence, type, check and terminator.
        // Declining long packets blanks the trailing fields but keeps the length.
        ASSERT_EQ(module.line.size(), 19u);
        EXPECT_EQ(std::string(module.line.begin() + 4, module.line.end() - 2), c.reply) << c.init;
        EXPECT_TRUE(module.replies.at(0).intact);
    }
}

TEST(KermitReceiver, ErrorPacketsAbortAndSendInitStartsAgain) {
    Module module;
    module.feed(packet(0, 'S', kInit));
    module.feed(packet(1, 'E', "disk full"));
    EXPECT_EQ(module.receiver.state(), KermitReceiver::State::Aborted);
    EXPECT_EQ(module.receiver.error(), "disk full");
    module.feed(packet(2, 'F', "X"));  // ignored once aborted
    EXPECT_EQ(module.reply_types(), "Y");

    // A Send-Init is what brings an aborted receiver back; the replies from before stay in the
    // log, so the next expectation starts with the same 'Y'.
    module.feed(packet(0, 'S', kInit));
    module.feed(packet(1, 'D', "early"));  // data before a file header: the transfer ends with an error
    EXPECT_EQ(module.reply_types(), "YYE");
    EXPECT_EQ(module.receiver.state(), KermitReceiver::State::Aborted);
    EXPECT_TRUE(module.data.empty());
}

TEST(KermitReceiver, CorruptReplyIsRepairedOnRepeat) {
    Module module;
    module.fault = [](const wireless::KermitPacketInfo& info) {
        return info.index == 1 ? KermitFault::CorruptReply : KermitFault::None;
    };
    module.feed(packet(0, 'S', kInit));
    module.feed(packet(1, 'F', "A"));
    module.feed(packet(1, 'F', "A"));
    ASSERT_EQ(module.replies.size(), 3u);
    EXPECT_TRUE(module.replies[0].intact);
    EXPECT_FALSE(module.replies[1].intact);
    EXPECT_TRUE(module.replies[2].intact);
    // The repeat is acknowledged but not counted, so the header was already accepted when its
    // reply was corrupted.
    EXPECT_EQ(module.receiver.packets_accepted(), 2u);
}

TEST(KermitReceiver, RefusesPacketsLongerThanItsLimit) {
    KermitReceiver::Options options;
    options.max_ext_packet_length = 500;
    Module module(options);
    module.feed(packet(0, 'S', kInit));
    module.feed(packet(1, 'F', "A"));
    // The limit applies to the data bytes without the check: 501 is refused and 500, sent under
    // the same sequence number, is taken.
    module.feed(packet(2, 'D', std::string(501, 'a')));
    module.feed(packet(2, 'D', std::string(500, 'a')));
    EXPECT_EQ(module.reply_types(), "YYNY");
    EXPECT_EQ(module.data.size(), 500u);
}

}  // namespace
