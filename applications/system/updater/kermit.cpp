/*
 * Drives a transfer as a state machine that moves on replies. kermit_start sends the first packet;
 * after that nothing goes out until kermit_feed_serial_data has passed a whole reply through
 * rx_byte, which verifies it and hands it to kermit_process_packet. An accepted acknowledgement
 * there sends the next packet or, after the break, ends the transfer. The receive state, the
 * sequence counter and the agreed lengths share one kermit_t, which is used without locking here.
 * Another kermit_start needs kermit_reset_state first.
 */
#include "kermit.h"

#include <core/check.h>
#include <core/log.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#define TAG "Kermit"

// The sizes serve as wire sizes in the allocations and in kermit_wire_size, and the init struct is
// sent byte for byte as packet data, so padding would corrupt both.
static_assert(sizeof(kermit_packet_header_t) == 4);
static_assert(sizeof(kermit_packet_ext_header_t) == 7);
static_assert(sizeof(kermit_packet_footer_t) == 2);
static_assert(sizeof(kermit_init_packet_t) == 13);

namespace {

// The low bit is clear, which tells the reader of the mask that no further mask byte follows.
constexpr uint8_t kCapasLongPackets = 2;
// Leaves out the terminating null: 10 characters go on the wire.
constexpr size_t kFileNameLength = sizeof(KERMIT_FILE_NAME) - 1;
// The two length characters of a long packet count its data and block check up to 94 * 95 + 94.
constexpr uint32_t kMaxLongLength = 94 * 95 + 94;

// File bytes per data packet: encoded (at most twice as long) they must fit both the receiver's
// extended length and the long length field.
size_t data_chunk(uint32_t max_ext_packet_length) {
    // The length field also counts the block check, hence one byte less at the limit: 9024 gives
    // 9023 / 2 = 4511 file bytes, at most 9022 encoded, and 9023 with the check is written as 94 *
    // 95 + 93. A chunk of 4512 could need 9025, whose high digit 95 would become DEL.
    return (max_ext_packet_length < kMaxLongLength ? max_ext_packet_length : kMaxLongLength - 1) / 2;
}

bool needs_prefix(uint8_t b) {
    // True for 66 of the 256 values: the mask ignores the top bit, so it catches 0x00 to 0x1F and
    // also 0x80 to 0x9F. 0xFF goes out as it is.
    return (b & 0x60) == 0 || b == 0x7F || b == KERMIT_QCTL;
}

// Returns a zeroed packet with sz set to the buffer size; for size 0 data stays null. The caller
// owns it and releases it with kermit_packet_free.
kermit_packet_t* packet_alloc(size_t size) {
    auto* packet = static_cast<kermit_packet_t*>(calloc(1, sizeof(kermit_packet_t)));
    if (size > 0) packet->data = static_cast<uint8_t*>(calloc(1, size));
    packet->sz = static_cast<int32_t>(size);
    return packet;
}

// Both packet builders call this once, so a packet that is built but not sent would break the
// sequence match in kermit_process_packet.
uint8_t next_seq(kermit_t* kermit) {
    const uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = (kermit->seq_counter + 1) % 64;
    return seq;
}

// Sends the packet and releases it; true when every byte went out.
bool send_packet(kermit_t* kermit, kermit_packet_t* packet) {
    const int32_t sent =
        kermit->io->comms_send(kermit->io_context, packet->data, static_cast<size_t>(packet->sz));
    // A partial send counts as a failure. The comparison must come before the release, which
    // happens in either case.
    const bool ok = sent == packet->sz;
    kermit_packet_free(packet);
    return ok;
}

// The pointer must be cleared, because rx_byte refuses a new packet while contents is set.
void rx_release(kermit_t* kermit) {
    kermit_packet_free(kermit->rx.contents);
    kermit->rx.contents = nullptr;
}

// Applies the receiver's answer to the Send-Init: at least the fields this sender offered; a
// receiver may add more, and its capability mask may continue over several bytes.
bool read_receiver_params(kermit_t* kermit, const kermit_packet_t* ack) {
    const int32_t size = ack ? ack->sz : 0;
    // Stops at the last byte of the mask, the first one with its low bit clear. With a one-byte
    // mask at index 9 the window size is at 10 and the length pair at 11 and 12, so 13 bytes are
    // enough; a second mask byte moves the pair to 12 and 13 and requires 14.
    size_t capas_end = offsetof(kermit_init_packet_t, capas);
    while (static_cast<int32_t>(capas_end) < size && (kermit_fromchar(ack->data[capas_end]) & 1)) capas_end++;
    const size_t maxlx1 = capas_end + 2;  // after the window size
    if (size < static_cast<int32_t>(sizeof(kermit_init_packet_t)) ||
        static_cast<int32_t>(maxlx1 + 1) >= size) {
        KOVA_LOG_E(TAG, "Invalid ACK packet size: %ld", static_cast<long>(size));
        return false;
    }
    const uint32_t maxl = kermit_fromchar(ack->data[offsetof(kermit_init_packet_t, maxl)]);
    // Two base-95 digits: '~' and '~' decode to 94 and 94, which gives 94 * 95 + 94 = 9024.
    const uint32_t maxlx = kermit_fromchar(ack->data[maxlx1]) * 95u + kermit_fromchar(ack->data[maxlx1 + 1]);
    // Below these the file header or a data packet could not be built.
    if (maxl < kFileNameLength || maxlx < 2 || maxlx > kMaxLongLength) {
        KOVA_LOG_E(TAG, "Unusable receiver lengths: %ld, %ld", static_cast<long>(maxl),
                   static_cast<long>(maxlx));
        return false;
    }
    // Stored only once both values have passed, so a refused answer leaves the previous lengths in
    // force.
    kermit->max_packet_length = maxl;
    kermit->max_ext_packet_length = maxlx;
    KOVA_LOG_I(TAG, "Established max len: %ld, max ext len: %ld",
               static_cast<long>(kermit->max_packet_length),
               static_cast<long>(kermit->max_ext_packet_length));
    return true;
}

// Builds the next data packet, or the end-of-file packet when the file is exhausted.
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    kova_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    kova_check(kermit->max_ext_packet_length >= 2);
    const size_t chunk = data_chunk(kermit->max_ext_packet_length);
    auto* raw = static_cast<uint8_t*>(calloc(1, chunk));
    // Even if every byte of the chunk needs a prefix, the result fits, since 2 * chunk does not
    // exceed the extended length.
    auto* encoded = static_cast<uint8_t*>(calloc(1, kermit->max_ext_packet_length));

    // A short read only makes a shorter packet; a count of 0 leaves length at 0, which selects the
    // end-of-file packet below.
    const int32_t count = kermit->io->src_file_read(kermit->io_context, raw, chunk);
    size_t length = 0;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t b = raw[i];
        if (b == KERMIT_QCTL) {
            encoded[length++] = KERMIT_QCTL;
            encoded[length++] = KERMIT_QCTL;
        } else if (needs_prefix(b)) {
            // Flipping bit 6 moves the byte out of the control range: 0x0D goes out as '#' and 'M'
            // (0x4D), DEL as '#' and '?'.
            encoded[length++] = KERMIT_QCTL;
            encoded[length++] = kermit_ctl(b);
        } else {
            encoded[length++] = b;
        }
    }

    kermit_packet_t* packet;
    if (length == 0) {
        KOVA_LOG_I(TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
        // Set here because the end of the file is only noticed while encoding; the next
        // acknowledgement then leads to the break packet.
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else {
        packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, length);
    }
    free(raw);
    free(encoded);
    return packet;
}

bool kermit_process_packet(kermit_t* kermit) {
    kermit_rx_t& rx = kermit->rx;
    // The counter already points past the packet just sent, so the reply has to carry the number
    // before it: after packet 63 the counter is 0, and (63 + 1) % 64 matches.
    if ((rx.seq + 1) % 64 != kermit->seq_counter) {
        KOVA_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    if (rx.type == KERMIT_PACKET_TYPE_NAK) {
        KOVA_LOG_E(TAG, "NAK received");
        return false;
    }
    if (rx.type != KERMIT_PACKET_TYPE_ACK) {
        KOVA_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx.type, rx.type);
        return false;
    }
    switch (kermit->file_transfer_state) {
        case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS: {
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
            // Must precede the file header, because kermit_create_packet checks the name against
            // max_packet_length.
            const bool params_ok = read_receiver_params(kermit, rx.contents);
            kermit_packet_t* packet =
                kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE,
                                     reinterpret_cast<const uint8_t*>(KERMIT_FILE_NAME), kFileNameLength);
            const bool sent = send_packet(kermit, packet);
            return params_ok && sent;
        }
        // Reached by the acknowledgement of the file header and of each data packet; the state
        // stays the same until the encoder finds the end of the file.
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
            return send_packet(kermit, kermit_encode_file_data_packet(kermit));
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
            return send_packet(kermit, kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0));
        case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
            KOVA_LOG_I(TAG, "File transfer done");
            return true;
        default:
            KOVA_LOG_E(TAG, "Invalid state for ACK packet: %d", kermit->file_transfer_state);
            return false;
    }
}

// The block check of the packet held in `rx`, computed as the sender of that packet did.
uint8_t rx_expected_check(const kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    const size_t data_length = rx.contents ? static_cast<size_t>(rx.contents->sz) : 0;
    // The receive states keep these fields decoded, so the characters are rebuilt as they were on
    // the line; the length again includes sequence number, type and check.
    const uint8_t head[3] = {kermit_tochar(static_cast<uint8_t>(data_length + 3)), kermit_tochar(rx.seq),
                             static_cast<uint8_t>(rx.type)};
    uint32_t sum = 0;
    for (uint8_t b : head) sum += b;
    for (size_t i = 0; i < data_length; i++) sum += rx.contents->data[i];
    // Left as a number, because rx.checksum is decoded too. An empty acknowledgement of packet 0
    // sums '#', ' ' and 'Y' to 35 + 32 + 89 = 156; 156 >> 6 is 2, and 158 & 63 gives 30, received
    // as '>'.
    return static_cast<uint8_t>((sum + ((sum >> 6) & 3)) & 63);
}

// Keeps all progress in kermit->rx, so a reply may arrive split over several feeds. The error
// state has no exit here; kermit_reset_state leaves it.
bool rx_byte(kermit_t* kermit, uint8_t c) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
        case KERMIT_PACKET_STATE_WAIT_MARK:
            // Bytes before the mark are skipped without an error.
            if (c == KERMIT_MARK) rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
            return true;
        case KERMIT_PACKET_STATE_WAIT_LEN: {
            const uint8_t length = kermit_fromchar(c);
            // Characters below 32 wrap to large values: a carriage return becomes 237, which the
            // default limit of 94 refuses.
            if (length > kermit->max_packet_length) {
                KOVA_LOG_E(TAG, "Invalid packet length: %u > %lu", length,
                           static_cast<unsigned long>(kermit->max_packet_length));
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return false;
            }
            if (rx.contents) {
                KOVA_LOG_E(TAG, "Packet already allocated but not processed");
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return false;
            }
            if (length < 3) {
                KOVA_LOG_E(TAG, "Invalid packet length: %u < 3", length);
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return false;
            }
            // The length also counts sequence number, type and block check, so a reply without
            // data has length 3 and len 0.
            rx.len = length - 3;
            rx.contents = packet_alloc(rx.len);
            // packet_alloc set sz to the capacity; from here on it counts the bytes received and
            // serves as the write index.
            rx.contents->sz = 0;
            rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_SEQ:
            rx.seq = kermit_fromchar(c);
            rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
            return true;
        case KERMIT_PACKET_STATE_WAIT_TYPE:
            // Packet types are printable characters; others are no value of the type.
            if (c < 32 || c > 126) {
                KOVA_LOG_E(TAG, "Invalid packet type: %02xh", c);
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return false;
            }
            rx.type = static_cast<kermit_packet_type_t>(c);
            // A packet without data has to skip the contents state, which would write through a
            // null buffer and decrement len below 0.
            rx.state = rx.len > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CONTENTS:
            rx.contents->data[rx.contents->sz++] = c;
            rx.len--;
            if (rx.len == 0) {
                rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            } else if (c == KERMIT_END) {
                rx.state = KERMIT_PACKET_STATE_ERROR;
            }
            return true;
        case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
            rx.checksum = kermit_fromchar(c);
            rx.state = KERMIT_PACKET_STATE_WAIT_END;
            return true;
        case KERMIT_PACKET_STATE_WAIT_END: {
            if (c != KERMIT_END) {
                KOVA_LOG_E(TAG, "Invalid end of packet");
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return false;
            }
            // A damaged reply must not move the transfer on.
            const uint8_t expected = rx_expected_check(kermit);
            bool ok;
            if (rx.checksum != expected) {
                KOVA_LOG_E(TAG, "Invalid block check: %02x, expected %02x", rx.checksum, expected);
                ok = false;
            } else {
                ok = kermit_process_packet(kermit);
            }
            // Comes after processing, which reads the receiver's parameters from contents, and
            // also runs for a refused packet, so that the next reply can start at its mark.
            rx_release(kermit);
            rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
            return ok;
        }
        case KERMIT_PACKET_STATE_ERROR:
            KOVA_LOG_E(TAG, "Error state");
            [[fallthrough]];
        default:
            KOVA_LOG_E(TAG, "Invalid state: %d", rx.state);
            return false;
    }
}

}  // namespace

extern "C" {

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i++) sum += data[i];
    // Adds bits 6 and 7 of the sum to its low six bits, so higher bits also count, and yields one
    // character from 32 to 95.
    return kermit_tochar(static_cast<uint8_t>((sum + ((sum >> 6) & 3)) & 63));
}

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    kova_check(io);
    // Zeroed memory is needed because kermit_reset_state frees rx.contents. The io table is kept
    // by pointer and must outlive the sender.
    auto* kermit = static_cast<kermit_t*>(calloc(1, sizeof(kermit_t)));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    kova_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    kova_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    // Must run before rx is overwritten, or a partly received packet would leak.
    rx_release(kermit);
    kermit->rx = {};
    // Has to be set explicitly, since the zero value is the error state.
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

// Only an idle sender may start; even a failed send leaves the idle state, so a retry needs a
// reset.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    kova_check(kermit);
    kova_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const kermit_init_packet_t init = {
        .maxl = kermit_tochar(static_cast<uint8_t>(kermit->max_packet_length)),
        .timo = kermit_tochar(timeout_seconds),
        .npad = kermit_tochar(0),
        .padc = kermit_ctl(0),
        .eol = kermit_tochar(KERMIT_END),
        .qctl = KERMIT_QCTL,
        .ebq = 'N',
        .bct = '1',
        .rpt = kermit_tochar(0),
        .capas = kermit_tochar(kCapasLongPackets),
        .wslots = kermit_tochar(0),
        .maxlx1 = kermit_tochar(static_cast<uint8_t>(kermit->max_ext_packet_length / 95)),
        .maxlx2 = kermit_tochar(static_cast<uint8_t>(kermit->max_ext_packet_length % 95)),
    };
    kermit_packet_t* packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT,
                                                   reinterpret_cast<const uint8_t*>(&init), sizeof(init));
    return send_packet(kermit, packet);
}

// Stops at the first refused byte and drops the rest of the buffer. Replies completed earlier in
// the same call have already taken effect.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    kova_check(kermit && data && length > 0);
    for (size_t i = 0; i < length; i++) {
        if (!rx_byte(kermit, data[i])) return false;
    }
    return true;
}

bool kermit_is_active(kermit_t* kermit) {
    kova_check(kermit);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                      size_t length) {
    kova_check(kermit);
    // The null test is tied to length because the end-of-file and break packets pass no data.
    kova_check(length == 0 || (data && length <= kermit->max_packet_length));
    kermit_packet_t* packet =
        packet_alloc(length + sizeof(kermit_packet_header_t) + sizeof(kermit_packet_footer_t));
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    p[1] = kermit_tochar(static_cast<uint8_t>(length + 3));
    p[2] = kermit_tochar(next_seq(kermit));
    p[3] = static_cast<uint8_t>(type);
    if (length > 0) memcpy(p + 4, data, length);
    // Covers length, sequence number, type and data, but not the mark.
    p[4 + length] = kermit_checksum(p + 1, 3 + length);
    p[5 + length] = KERMIT_END;
    return packet;
}

kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                          size_t length) {
    kova_check(kermit);
    kova_check(data && length <= kermit->max_ext_packet_length);
    kermit_packet_t* packet =
        packet_alloc(length + sizeof(kermit_packet_ext_header_t) + sizeof(kermit_packet_footer_t));
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    // A length of zero marks a long packet; the real length follows in the two characters after
    // the type.
    p[1] = kermit_tochar(0);
    p[2] = kermit_tochar(next_seq(kermit));
    p[3] = static_cast<uint8_t>(type);
    // Counts the data and its block check: 100 data bytes give 101 = 1 * 95 + 6, sent as '!' and
    // '&'.
    p[4] = kermit_tochar(static_cast<uint8_t>((length + 1) / 95));
    p[5] = kermit_tochar(static_cast<uint8_t>((length + 1) % 95));
    p[6] = kermit_checksum(p + 1, 5);
    memcpy(p + 7, data, length);
    // Covers everything after the mark, including the header check just written, so that one must
    // be filled in first.
    p[7 + length] = kermit_checksum(p + 1, 6 + length);
    p[8 + length] = KERMIT_END;
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    // Null is accepted because rx_release also runs when no packet is held.
    if (!packet) return;
    free(packet->data);
    free(packet);
}

uint64_t kermit_prefixed_bytes(const uint8_t* data, size_t length) {
    kova_check(data || length == 0);
    uint64_t count = 0;
    for (size_t i = 0; i < length; i++) count += needs_prefix(data[i]) ? 1 : 0;
    return count;
}

uint64_t kermit_wire_size(uint64_t file_size, uint64_t prefixed_bytes, uint32_t max_ext_packet_length) {
    kova_check(max_ext_packet_length >= 2 && prefixed_bytes <= file_size);
    constexpr uint64_t kShort = sizeof(kermit_packet_header_t) + sizeof(kermit_packet_footer_t);
    constexpr uint64_t kLong = sizeof(kermit_packet_ext_header_t) + sizeof(kermit_packet_footer_t);
    const uint64_t chunk = data_chunk(max_ext_packet_length);
    // Rounds up, so an empty file has no data packet. For 10000 bytes without prefixes and a
    // length of 9024, the chunk is 4511 and 3 packets result: 19 + 16 + 3 * 9 + 10000 + 12 =
    // 10074. This assumes that reads fill each chunk except the last.
    const uint64_t data_packets = (file_size + chunk - 1) / chunk;
    const uint64_t init = kShort + sizeof(kermit_init_packet_t);
    const uint64_t header = kShort + kFileNameLength;
    const uint64_t eof_and_break = 2 * kShort;
    return init + header + data_packets * kLong + file_size + prefixed_bytes + eof_and_break;
}

double kermit_wire_bytes_per_file_byte(uint64_t file_size) {
    if (file_size == 0) return 0.0;
    // 64 control values, DEL and the prefix character itself out of 256.
    const double prefixed = static_cast<double>(file_size) * 66.0 / 256.0;
    // Called with no prefixed bytes so that their expected number can be added as a fraction. For
    // 256 bytes: 312 + 66 = 378, or about 1.48 per file byte.
    const double fixed =
        static_cast<double>(kermit_wire_size(file_size, 0, KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH));
    return (fixed + prefixed) / static_cast<double>(file_size);
}

}  // extern "C"
