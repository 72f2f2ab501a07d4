/*
 * Exercises the Kermit sender against a receiver played by the test. Peer supplies the file and
 * records each packet the sender emits, while reply and params build the answers that feed and
 * ack_last hand back. with_sender wraps a test body in a fresh sender and checks the heap
 * afterwards; the tests then compare the recorded packets, the sender's state and the console
 * text. Replies are answered from within the feed call, so after an accepted one the next packet
 * is already the last entry in sent.
 */
#include "kermit.h"

#include <core/memmgr.h>
#include <gtest/gtest.h>
#include <system_run.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time with optional spaces between pairs, so "01 30" gives the bytes 0x01
// and 0x30. The digits must come in whole pairs.
Bytes hex(const char* text) {
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A normal reply packet as a receiver sends it; the block check is computed here independently.
Bytes reply(uint8_t seq, char type, const Bytes& data = {}) {
    // Sized first and filled in: GCC 12 at -O3 warns falsely about inserting behind a
    // four-byte initializer list.
    Bytes p(4 + data.size());
    p[0] = 0x01;
    // The length counts sequence, type and block check besides the data, and is made printable by
    // adding 32: an empty reply has length 3, sent as 35.
    p[1] = static_cast<uint8_t>(data.size() + 3 + 32);
    p[2] = static_cast<uint8_t>(seq + 32);
    p[3] = static_cast<uint8_t>(type);
    std::copy(data.begin(), data.end(), p.begin() + 4);
    unsigned sum = 0;
    for (size_t i = 1; i < p.size(); i++) sum += p[i];
    // Folds bits 6 and 7 of the sum into the low six, leaving out the mark. For an empty 'Y' with
    // sequence 0 the sum is 35 + 32 + 89 = 156; 156 >> 6 is 2, 158 & 63 is 30, and the check is
    // 62.
    p.push_back(static_cast<uint8_t>(((sum + ((sum >> 6) & 3)) & 63) + 32));
    p.push_back(0x0D);
    return p;
}

// Receiver parameters: normal length 94, extended length `maxlx`.
Bytes params(unsigned maxlx = 9024, uint8_t maxl = 94) {
    Bytes p = text("~% @-#N1 \" ");
    p[0] = static_cast<uint8_t>(maxl + 32);
    // The extended length travels as two base-95 digits: 9024 is 94 * 95 + 94, both sent as '~',
    // and 1000 is 10 * 95 + 50. The largest value two digits can hold is thus 9024.
    p.push_back(static_cast<uint8_t>(maxlx / 95 + 32));
    p.push_back(static_cast<uint8_t>(maxlx % 95 + 32));
    return p;
}

// The sender's line and file, on the host side of the run.
struct Peer {
    // One entry per call of the send callback, which is one whole packet.
    std::vector<Bytes> sent;
    Bytes file;
    size_t position = 0;
    // Subtracted from the count that send reports, to play a line that takes fewer bytes; the
    // packet is still recorded in full.
    int32_t send_shortfall = 0;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        // The sender calls this from system code; the test's own containers belong to the host
        // side.
        sim::HostScope host;
        auto* self = static_cast<Peer*>(context);
        // At the end of the file this is 0, which tells the sender that there is no more data.
        const size_t n = std::min(length, self->file.size() - self->position);
        if (n) memcpy(buffer, self->file.data() + self->position, n);
        self->position += n;
        return static_cast<int32_t>(n);
    }
    static int32_t send(void* context, const uint8_t* data, size_t length) {
        sim::HostScope host;
        auto* self = static_cast<Peer*>(context);
        self->sent.emplace_back(data, data + length);
        return static_cast<int32_t>(length) - self->send_shortfall;
    }
    static constexpr kermit_io_t io = {read, send};

    // The type is the fourth byte in both the normal and the extended format.
    char last_type() const { return sent.empty() ? 0 : static_cast<char>(sent.back()[3]); }
    // Needs at least one recorded packet.
    uint8_t last_seq() const { return sent.back()[2] - 32; }
};

// Runs `body` as system code with a fresh sender on `peer`; the sender is released afterwards and
// the heap must be back where it started.
test::RunResult with_sender(Peer& peer, const std::function<void(kermit_t*)>& body) {
    return test::run_in_system([&] {
        sim::SystemScope system;
        // Taken before the allocation, so anything the sender still holds after kermit_free shows
        // up as a difference.
        const size_t free_before = xPortGetFreeHeapSize();
        kermit_t* kermit = kermit_alloc(&Peer::io, &peer);
        // A failed ASSERT in the body returns only from the body, so the sender is still freed and
        // the heap still checked.
        body(kermit);
        kermit_free(kermit);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before) << "sender leaked";
    });
}

bool feed(kermit_t* kermit, const Bytes& bytes) {
    sim::SystemScope system;
    return kermit_feed_serial_data(kermit, bytes.data(), bytes.size());
}

// Acknowledges whatever the sender sent last, with receiver parameters for the Send-Init.
bool ack_last(kermit_t* kermit, Peer& peer, unsigned maxlx = 9024) {
    // Only the Send-Init needs parameters in its acknowledgement; the other packets get an empty
    // one.
    const Bytes data = peer.last_type() == 'S' ? params(maxlx) : Bytes{};
    return feed(kermit, reply(peer.last_seq(), 'Y', data));
}

using test::expect_finished;

TEST(KermitSender, SendInitAndFileHeaderOnTheWire) {
    Peer peer;
    const auto result = with_sender(peer, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        ASSERT_TRUE(ack_last(kermit, peer));
    });
    expect_finished(result);
    ASSERT_EQ(peer.sent.size(), 2u);
    // Length 0x30 is 16: 13 parameter bytes plus sequence, type and check. The two 7E near the end
    // are the extended length 9024.
    EXPECT_EQ(peer.sent[0], hex("01 30 20 53 7E 22 20 40 2D 23 4E 31 20 22 20 7E 7E 33 0D"));
    // Sequence 1, type 'F', and the ten characters of the name FIRMWA.RPS.
    EXPECT_EQ(peer.sent[1], hex("01 2D 21 46 46 49 52 4D 57 41 2E 52 50 53 5E 0D"));
    EXPECT_NE(result.console.find("[Kermit] \033[0mEstablished max len: 94, max ext len: 9024"),
              std::string::npos)
        << result.console;
}

TEST(KermitSender, DataEncodingAndExtendedFormat) {
    Peer peer;
    // One byte for each encoding rule: control characters from both halves, the prefix itself, and
    // bytes that pass unchanged.
    peer.file = hex("0D 23 7F 9B FF 41 00 80 9F 60 20");
    const auto result = with_sender(peer, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        ASSERT_TRUE(ack_last(kermit, peer));
        ASSERT_TRUE(ack_last(kermit, peer));
    });
    expect_finished(result);
    ASSERT_EQ(peer.sent.size(), 3u);
    // Control bytes become '#' and the byte with bit 6 flipped: 0D gives 23 4D and 80 gives 23 C0.
    // '#' is doubled, while FF, 41, 60 and 20 go out as they are.
    const Bytes encoded = hex("23 4D 23 23 23 3F 23 DB FF 41 23 40 23 C0 23 DF 60 20");
    const auto n = static_cast<uint8_t>(encoded.size() + 1);  // below 95
    // A length byte of 0x20, zero, marks the extended format. The real length is 18 encoded bytes
    // plus the check, 19, sent as the digits 0 and 19.
    Bytes expected = {0x01, 0x20, 0x22, 'D', 32, static_cast<uint8_t>(32 + n)};
    // The header has a check of its own over the five bytes after the mark; the final check then
    // covers that one as well.
    expected.push_back(kermit_checksum(expected.data() + 1, 5));
    expected.insert(expected.end(), encoded.begin(), encoded.end());
    expected.push_back(kermit_checksum(expected.data() + 1, expected.size() - 1));
    expected.push_back(0x0D);
    EXPECT_EQ(peer.sent[2], expected);
}

TEST(KermitSender, BlockCheckOfLongSums) {
    // (s + ((s >> 6) & 3)) & 63, printable.
    const Bytes all_ff(100, 0xFF);  // s = 25500
    // 25500 >> 6 is 398, whose low two bits are 2; 25502 & 63 is 30, so the check is 62.
    EXPECT_EQ(kermit_checksum(all_ff.data(), all_ff.size()), ((25500 + ((25500 >> 6) & 3)) & 63) + 32);
    EXPECT_EQ(kermit_checksum(nullptr, 0), 32);
}

// Packet sequence of whole transfers, with the receiver's extended length deciding the chunk size.
TEST(KermitSender, WholeTransfers) {
    struct Case {
        size_t size;
        unsigned maxlx;
        size_t data_packets;
        uint8_t step = 7;  // file byte i is i * step: 0 gives zeros, each needing a prefix
    };
    // The long length field counts data and block check up to 9024: 4511 file bytes per packet.
    const Case cases[] = {
        {0, 9024, 0},     {1, 9024, 1},      {4511, 9024, 1}, {4512, 9024, 2},
        {9022, 9024, 2, 0}, {40000, 1000, 80}, {3, 2, 3},
    };
    // A chunk is sized for the worst case of a prefix on each byte. An extended length of 1000
    // allows 500 file bytes, so 40000 bytes take 80 packets; a length of 2 allows one byte per
    // packet.
    for (const auto& c : cases) {
        Peer peer;
        for (size_t i = 0; i < c.size; i++) peer.file.push_back(static_cast<uint8_t>(i * c.step));
        bool done = false;
        const auto result = with_sender(peer, [&](kermit_t* kermit) {
            ASSERT_TRUE(kermit_start(kermit, 2));
            // The guard turns a sender that never finishes into a failed test instead of an
            // endless loop.
            for (int guard = 0; guard < 1000 && kermit_is_active(kermit); guard++) {
                ASSERT_TRUE(ack_last(kermit, peer, c.maxlx)) << "after " << peer.last_type();
            }
            done = !kermit_is_active(kermit);
            EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_DONE);
        });
        expect_finished(result);
        ASSERT_TRUE(done) << c.size;
        std::string types;
        size_t file_bytes = 0;
        for (size_t i = 0; i < peer.sent.size(); i++) {
            const Bytes& p = peer.sent[i];
            types += static_cast<char>(p[3]);
            // Sequence numbers wrap at 64. The 40000-byte case sends 84 packets and so passes the
            // wrap.
            EXPECT_EQ(p[2] - 32, static_cast<int>(i % 64)) << "sequence of packet " << i;
            if (p[3] != 'D') continue;
            ASSERT_EQ(p[1], 0x20);
            ASSERT_LE(p[4], '~');
            ASSERT_LE(p[5], '~');
            // The last 1 removed is the block check, which the length field counts along with the
            // data.
            const size_t length = (p[4] - 32) * 95 + (p[5] - 32) - 1;
            // The nine other bytes are mark, length, sequence, type, two length digits, header
            // check, block check and carriage return.
            ASSERT_EQ(length + 9, p.size());
            ASSERT_LE(length, c.maxlx);
            size_t decoded = 0;
            // Counts file bytes: a '#' and the byte behind it are one, so the index skips an extra
            // place.
            for (size_t j = 7; j < 7 + length; j++, decoded++) j += p[j] == '#';
            EXPECT_LE(decoded, std::min(c.maxlx, 9023u) / 2);
            file_bytes += decoded;
        }
        EXPECT_EQ(types, "SF" + std::string(c.data_packets, 'D') + "ZB") << c.size;
        EXPECT_EQ(file_bytes, c.size);
        size_t wire = 0;
        for (const auto& p : peer.sent) wire += p.size();
        // The size predicted from file length, prefixed bytes and extended length must equal the
        // bytes really sent.
        EXPECT_EQ(wire, kermit_wire_size(c.size, kermit_prefixed_bytes(peer.file.data(), c.size), c.maxlx));
        EXPECT_NE(result.console.find("EOF packet"), std::string::npos);
        EXPECT_NE(result.console.find("File transfer done"), std::string::npos);
    }
}

// Every refusal leaves one error line and the transfer where it was.
TEST(KermitSender, RefusedReplies) {
    struct Case {
        const char* name;
        int acks_before;  // acknowledgements given before the bad reply
        std::function<Bytes(uint8_t last_seq)> bad;
        const char* log;
    };
    // Some replies are cut off on purpose: a bad length or type has to be refused as soon as that
    // byte arrives, without waiting for the rest of the packet.
    const Case cases[] = {
        {"ack of another packet", 1, [](uint8_t s) { return reply(s + 1, 'Y'); }, "Broken sequencing"},
        {"nak of another packet", 1, [](uint8_t s) { return reply(s - 1, 'N'); }, "Broken sequencing"},
        {"nak", 2, [](uint8_t s) { return reply(s, 'N'); }, "NAK received"},
        {"error packet", 1, [](uint8_t s) { return reply(s, 'E', text("stop")); },
         "Unsupported packet type: 'E' (45h)"},
        {"length 1", 0, [](uint8_t) { return hex("01 21 20 59 39 0D"); }, "Invalid packet length: 1 < 3"},
        {"long format", 0, [](uint8_t) { return hex("01 20 20 59"); }, "Invalid packet length: 0 < 3"},
        {"type outside the characters", 0, [](uint8_t) { return hex("01 23 20 A8"); }, "Invalid packet type: a8h"},
        {"too long", 0, [](uint8_t) { return hex("01 7F"); }, "Invalid packet length: 95 > 94"},
        {"bad end", 1,
         [](uint8_t s) {
             Bytes p = reply(s, 'Y');
             p.back() = 0x0A;
             return p;
         },
         "Invalid end of packet"},
        {"damaged block check", 1,
         [](uint8_t s) {
             Bytes p = reply(s, 'Y');
             // Flipping one bit always changes the check, whatever its value was.
             p[p.size() - 2] ^= 1;
             return p;
         },
         "Invalid block check"},
        {"damaged sequence", 1,
         [](uint8_t s) {
             Bytes p = reply(s, 'Y');
             // The sequence is wrong as well, yet the block check is the error expected, so a
             // damaged packet is refused before its number is looked at.
             p[2] = static_cast<uint8_t>(((s + 2) % 64) + 32);  // the block check no longer fits
             return p;
         },
         "Invalid block check"},
        {"short init ack", 0, [](uint8_t s) { return reply(s, 'Y'); }, "Invalid ACK packet size: 0"},
        {"unusable lengths", 0, [](uint8_t s) { return reply(s, 'Y', params(1)); },
         "Unusable receiver lengths: 94, 1"},
        {"extended length beyond the length field", 0, [](uint8_t s) { return reply(s, 'Y', params(9025)); },
         "Unusable receiver lengths: 94, 9025"},
        {"header too short", 0, [](uint8_t s) { return reply(s, 'Y', params(9024, 9)); },
         "Unusable receiver lengths: 9, 9024"},
    };
    for (const auto& c : cases) {
        Peer peer;
        peer.file = Bytes(10000, 'x');
        kermit_file_transfer_state_t before{};
        kermit_file_transfer_state_t after{};
        bool accepted = true;
        const auto result = with_sender(peer, [&](kermit_t* kermit) {
            ASSERT_TRUE(kermit_start(kermit, 2));
            for (int i = 0; i < c.acks_before; i++) ASSERT_TRUE(ack_last(kermit, peer));
            before = kermit->file_transfer_state;
            accepted = feed(kermit, c.bad(peer.last_seq()));
            after = kermit->file_transfer_state;
        });
        expect_finished(result);
        EXPECT_FALSE(accepted) << c.name;
        const std::string line = std::string("[Kermit] \033[0m") + c.log;
        EXPECT_NE(result.console.find(line), std::string::npos) << c.name << "\n" << result.console;
        // Left out while the Send-Init is still unanswered, because an acknowledgement with bad
        // parameters does move the transfer on, as a later test shows.
        if (c.acks_before > 0) {
            EXPECT_EQ(after, before) << c.name;
        }
    }
}

// The receiver's answer to the Send-Init: the offered fields at least; real receivers add more.
TEST(KermitSender, ReceiverParameters) {
    struct Case {
        const char* name;
        Bytes fields;
        long maxl;  // 0: refused
        long maxlx;
    };
    // The capability mask goes on while its lowest bit is set, and the lengths follow the window
    // field after it. In "#\"!J)" the mask is 3 then 2, '!' is the window, and J and ) are 42 and
    // 9: 42 * 95 + 9 = 3999. With a two-byte mask the answer must be one byte longer.
    const Case cases[] = {
        {"offered fields only", params(9024), 94, 9024},
        {"smaller lengths", params(1000, 40), 40, 1000},
        {"as C-Kermit answers", text("~/ @-#Y1~^>J)0___F\"U1A"), 94, 3999},
        {"as G-Kermit answers", text("~' @-#Y1~*!J*0+++J\"U1A"), 94, 4000},
        {"capability mask over two bytes", text("~% @-#N1 #\"!J)"), 94, 3999},
        {"one field short", text("~% @-#N1 \" ~"), 0, 0},
        {"mask continues past the end", text("~% @-#N1 #\" ~"), 0, 0},
    };
    for (const auto& c : cases) {
        Peer peer;
        uint32_t maxl = 0, maxlx = 0;
        bool accepted = false;
        const auto result = with_sender(peer, [&](kermit_t* kermit) {
            ASSERT_TRUE(kermit_start(kermit, 2));
            accepted = feed(kermit, reply(0, 'Y', c.fields));
            maxl = kermit->max_packet_length;
            maxlx = kermit->max_ext_packet_length;
        });
        expect_finished(result);
        // The file header goes out even when the parameters are refused.
        EXPECT_EQ(peer.last_type(), 'F') << c.name;
        if (c.maxl == 0) {
            EXPECT_FALSE(accepted) << c.name;
            EXPECT_NE(result.console.find("Invalid ACK packet size: " + std::to_string(c.fields.size())),
                      std::string::npos)
                << c.name << "\n"
                << result.console;
            continue;
        }
        EXPECT_TRUE(accepted) << c.name << "\n" << result.console;
        EXPECT_EQ(maxl, c.maxl) << c.name;
        EXPECT_EQ(maxlx, c.maxlx) << c.name;
    }
}

TEST(KermitSender, InitAckWithBadParametersStillSendsTheHeader) {
    Peer peer;
    const auto result = with_sender(peer, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        EXPECT_FALSE(feed(kermit, reply(0, 'Y', text("~%"))));
        EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
        // The refused reply leaves the extended length at the value the sender itself offered.
        EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
    });
    expect_finished(result);
    EXPECT_EQ(peer.last_type(), 'F');
}

TEST(KermitSender, FramingAcrossFeedsAndAfterErrors) {
    Peer peer;
    const auto result = with_sender(peer, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        // Noise before the mark is skipped; a reply split into single bytes is assembled.
        const Bytes noise = text("U\r\nxx");
        ASSERT_TRUE(feed(kermit, noise));
        Bytes ack = reply(0, 'Y', params());
        // Each byte is accepted alone; the packet takes effect with the last one.
        for (uint8_t b : ack) ASSERT_TRUE(feed(kermit, {b}));
        EXPECT_EQ(peer.last_type(), 'F');

        // A carriage return before the last data byte breaks the frame; the next byte is refused
        // and the sender stays broken until reset.
        Bytes broken = reply(1, 'Y', text("a\rb"));
        // The first six bytes are mark, length, sequence, type, 'a' and the carriage return. The
        // feed itself still succeeds; only the state shows the error.
        EXPECT_TRUE(feed(kermit, Bytes(broken.begin(), broken.begin() + 6)));
        EXPECT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_ERROR);
        EXPECT_FALSE(feed(kermit, reply(1, 'Y')));
        EXPECT_FALSE(feed(kermit, reply(1, 'Y')));

        // Reset brings the sender back to its starting point, including the sequence number and
        // the receive buffer, so the same object can start again.
        kermit_reset_state(kermit);
        EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_IDLE);
        EXPECT_EQ(kermit->seq_counter, 0);
        EXPECT_EQ(kermit->rx.contents, nullptr);
        ASSERT_TRUE(kermit_start(kermit, 2));
        EXPECT_TRUE(feed(kermit, reply(0, 'Y', params())));
    });
    expect_finished(result);
    EXPECT_NE(result.console.find("Error state"), std::string::npos);
    EXPECT_NE(result.console.find("Invalid state: 0"), std::string::npos);
}

TEST(KermitSender, ShortSendIsRefused) {
    Peer peer;
    peer.file = Bytes(100, 'a');
    const auto result = with_sender(peer, [&](kermit_t* kermit) {
        peer.send_shortfall = 1;
        EXPECT_FALSE(kermit_start(kermit, 2));
        // The short Send-Init was recorded by the peer, so it can be acknowledged and the transfer
        // continues.
        peer.send_shortfall = 0;
        EXPECT_TRUE(ack_last(kermit, peer));
        peer.send_shortfall = 1;
        EXPECT_FALSE(ack_last(kermit, peer));  // the data packet went out short
    });
    expect_finished(result);
}

TEST(KermitSender, ReleasesAHalfReceivedReply) {
    Peer peer;
    const auto result = with_sender(peer, [&](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        const Bytes ack = reply(0, 'Y', params());
        // Eight of the 19 bytes, enough for the sender to have allocated its receive buffer.
        ASSERT_TRUE(feed(kermit, Bytes(ack.begin(), ack.begin() + 8)));
        EXPECT_NE(kermit->rx.contents, nullptr);
    });
    expect_finished(result);  // with_sender checks the heap after kermit_free
}

TEST(KermitSender, MisuseIsFatal) {
    // Static, so that the lambdas below can use it without capturing anything.
    static Peer peer;
    const std::function<void()> cases[] = {
        [] { kermit_alloc(nullptr, nullptr); },
        [] {
            kermit_t* k = kermit_alloc(&Peer::io, &peer);
            kermit_start(k, 2);
            // A second start without a reset in between is a caller error.
            kermit_start(k, 2);
        },
        [] { kermit_start(nullptr, 2); },
        [] {
            const uint8_t b = 0;
            kermit_feed_serial_data(nullptr, &b, 1);
        },
        [] { kermit_feed_serial_data(kermit_alloc(&Peer::io, &peer), nullptr, 1); },
        [] {
            const uint8_t b = 0;
            kermit_feed_serial_data(kermit_alloc(&Peer::io, &peer), &b, 0);
        },
        [] {
            // One byte more than a normal packet's length field can express, even before sequence,
            // type and check are counted.
            const Bytes data(95, 'a');
            kermit_create_packet(kermit_alloc(&Peer::io, &peer), KERMIT_PACKET_TYPE_DATA, data.data(),
                                 data.size());
        },
        [] { kermit_create_packet(kermit_alloc(&Peer::io, &peer), KERMIT_PACKET_TYPE_DATA, nullptr, 1); },
        [] { kermit_create_ext_packet(kermit_alloc(&Peer::io, &peer), KERMIT_PACKET_TYPE_DATA, nullptr, 0); },
        [] {
            // One byte over the limit of 9024 set by the two length digits.
            const Bytes data(9025, 'a');
            kermit_create_ext_packet(kermit_alloc(&Peer::io, &peer), KERMIT_PACKET_TYPE_DATA, data.data(),
                                     data.size());
        },
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        // Each case has its own run, since the failed check ends the run in which it happens.
        const auto result = test::run_in_system([&] {
            sim::SystemScope system;
            cases[i]();
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed"))
            << "case " << i << ": " << result.outcome.message;
    }
}

TEST(KermitSender, WireFigure) {
    // 1 MiB of random bytes: 233 data packets, about 66 of 256 bytes prefixed.
    const double per_byte = kermit_wire_bytes_per_file_byte(1u << 20);
    // The 66 are the 32 low controls, 0x7F, the 32 from 0x80 to 0x9F, and '#'. At 4511 file bytes
    // per packet, 1048576 bytes need 233 packets with nine extra bytes each.
    EXPECT_NEAR(per_byte, 1.0 + 66.0 / 256.0 + 233.0 * 9 / (1u << 20), 1e-3);
    // An empty file gives 0 instead of dividing by its size.
    EXPECT_EQ(kermit_wire_bytes_per_file_byte(0), 0.0);
    // An empty file costs only the Send-Init of 19 bytes, the file header of 16, and the
    // end-of-file and break packets of 6 each.
    EXPECT_EQ(kermit_wire_size(0, 0, 9024), 19u + 16 + 6 + 6);
}

}  // namespace
