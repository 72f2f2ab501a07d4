// Kermit sender's handling of the receiver's replies. The first byte picks the file size and the
// mode: raw bytes fed as they come, or replies framed with a valid block check (type, sequence,
// contents and damage chosen by the input), which lets a transfer get through its states. Every
// packet the sender puts on the line must be well formed whatever the receiver answered.
#include "fuzz_system.h"

#include <kermit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFileSizes[] = {0, 1, 94, 300, 5000, 12000};

struct Transfer {
    std::vector<uint8_t> file;
    size_t offset = 0;
    uint8_t last_seq = 0;  // of the packet sent last
};

[[noreturn]] void bad_packet(const char* what, const uint8_t* p, size_t size) {
    fprintf(stderr, "kermit: sent a bad packet (%s), %zu bytes:", what, size);
    for (size_t i = 0; i < size && i < 16; i++) fprintf(stderr, " %02x", p[i]);
    fprintf(stderr, "\n");
    abort();
}

bool printable_field(uint8_t c) {
    return c >= 32 && c <= 126;
}

// Framing, lengths, block checks and data characters of one packet.
void check_packet(const uint8_t* p, size_t size) {
    if (size < 6 || p[0] != KERMIT_MARK || p[size - 1] != KERMIT_END) bad_packet("framing", p, size);
    if (!printable_field(p[1]) || !printable_field(p[2]) || !printable_field(p[3])) bad_packet("header", p, size);
    size_t data_start, data_length;
    if (p[1] == kermit_tochar(0)) {
        if (size < 9 || !printable_field(p[4]) || !printable_field(p[5])) bad_packet("long header", p, size);
        if (p[6] != kermit_checksum(p + 1, 5)) bad_packet("header check", p, size);
        const size_t length = kermit_fromchar(p[4]) * 95u + kermit_fromchar(p[5]);
        if (length + 8 != size) bad_packet("long length", p, size);
        data_start = 7;
        data_length = length - 1;
    } else {
        const size_t length = kermit_fromchar(p[1]);
        if (length < 3 || length + 3 != size) bad_packet("length", p, size);
        data_start = 4;
        data_length = length - 3;
    }
    if (p[size - 2] != kermit_checksum(p + 1, size - 3)) bad_packet("block check", p, size);
    for (size_t i = 0; i < data_length; i++) {
        const uint8_t b = p[data_start + i];
        if ((b & 0x60) == 0 || b == 0x7F) bad_packet("control character in data", p, size);
    }
}

int32_t file_read(void* context, uint8_t* buffer, size_t length) {
    Transfer* t = static_cast<Transfer*>(context);
    const size_t n = t->file.size() - t->offset < length ? t->file.size() - t->offset : length;
    if (n > 0) memcpy(buffer, t->file.data() + t->offset, n);
    t->offset += n;
    return static_cast<int32_t>(n);
}

int32_t send(void* context, const uint8_t* data, size_t length) {
    check_packet(data, length);
    static_cast<Transfer*>(context)->last_seq = kermit_fromchar(data[2]);
    return static_cast<int32_t>(length);
}

const kermit_io_t kIo = {file_read, send};

// One reply framed from the input: op (type, sequence choice, damage), length, contents.
size_t framed_reply(const uint8_t* data, size_t size, const Transfer& transfer, std::vector<uint8_t>& out) {
    static const uint8_t kTypes[] = {'Y', 'Y', 'Y', 'Y', 'N', 'E', 'S', 'Z'};
    if (size < 2) return size;
    const uint8_t op = data[0];
    size_t length = data[1] % 92;  // data bytes; the length field stays printable
    size_t used = 2;
    if (length > size - used) length = size - used;
    uint8_t seq = transfer.last_seq;
    if ((op >> 3 & 3) == 1) seq = (seq + 1) % 64;
    if ((op >> 3 & 3) == 2) seq = op % 64;
    out = {KERMIT_MARK, kermit_tochar(static_cast<uint8_t>(length + 3)), kermit_tochar(seq), kTypes[op & 7]};
    out.insert(out.end(), data + used, data + used + length);
    used += length;
    uint8_t check = kermit_checksum(out.data() + 1, out.size() - 1);
    if (op & 0x20) check ^= 1;
    out.push_back(check);
    out.push_back((op & 0x40) ? 'x' : KERMIT_END);
    return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    Transfer transfer;
    transfer.file.resize(kFileSizes[(mode & 0x7F) % 6]);
    // A run of zeros as firmware images have, where every byte needs a prefix, then a pattern.
    for (size_t i = 4600; i < transfer.file.size(); i++) transfer.file[i] = static_cast<uint8_t>(i * 31 + i / 7);
    data++;
    size--;
    fuzz::run([&] {
        kermit_t* kermit = kermit_alloc(&kIo, &transfer);
        kermit_start(kermit, 2);
        size_t offset = 0;
        if (mode & 0x80) {
            std::vector<uint8_t> reply;
            while (offset < size && kermit_is_active(kermit)) {
                offset += framed_reply(data + offset, size - offset, transfer, reply);
                if (reply.empty()) break;
                if (!kermit_feed_serial_data(kermit, reply.data(), reply.size())) break;
                reply.clear();
            }
        } else {
            const size_t piece = 1 + (mode >> 3 & 7) * 5;
            while (offset < size) {
                const size_t n = size - offset < piece ? size - offset : piece;
                if (!kermit_feed_serial_data(kermit, data + offset, n)) break;
                offset += n;
            }
        }
        kermit_free(kermit);
    });
    return 0;
}
