/*
 * Hashes a byte stream with MD5 by collecting input into 64-byte blocks and mixing each full block
 * into four state words. Bytes that do not fill a block wait in the buffer, so the split of the
 * input into update calls does not affect the result. finish sends its padding through update as
 * well, which changes the state and the length, so it can be called once per object.
 */
#include "md5.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace resource_pack {
namespace {

constexpr uint8_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// Round constants: the integer part of |sin(i + 1)| * 2^32.
struct Constants {
    uint32_t k[64];
    Constants() {
        for(int i = 0; i < 64; i++) {
            k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
        }
    }
};

const Constants& constants() {
    // Built on the first call and shared by all later ones; C++ makes this initialisation
    // thread-safe.
    static const Constants table;
    return table;
}

// bits must be from 1 to 31, since a shift by 32 is undefined. The table holds 4 to 23.
uint32_t rotate_left(uint32_t value, unsigned bits) {
    return (value << bits) | (value >> (32 - bits));
}

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::block(const uint8_t* data) {
    uint32_t m[16];
    for(int i = 0; i < 16; i++) {
        m[i] = static_cast<uint32_t>(data[i * 4]) | static_cast<uint32_t>(data[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(data[i * 4 + 2]) << 16 | static_cast<uint32_t>(data[i * 4 + 3]) << 24;
    }
    const uint32_t* k = constants().k;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for(int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if(i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if(i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if(i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Unsigned sums wrap at 2^32, as MD5 requires. This must precede the moves below, which
        // overwrite a.
        f += a + k[i] + m[g];
        a = d;
        d = c;
        c = b;
        b += rotate_left(f, kShift[i]);
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    length_ += size;
    while(size > 0) {
        const size_t take = std::min(size, sizeof(buffer_) - buffered_);
        std::memcpy(buffer_ + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        size -= take;
        if(buffered_ == sizeof(buffer_)) {
            block(buffer_);
            buffered_ = 0;
        }
    }
}

Md5::Digest Md5::finish() {
    // Taken before padding, because update adds the padding bytes to length_ too.
    const uint64_t bits = length_ * 8;
    const uint8_t pad_start = 0x80;
    // Zeros follow until eight bytes of the block remain for the length. A 55-byte message fits
    // one block; with 56 bytes the padding spills over and fills a second.
    update(&pad_start, 1);
    const uint8_t zero = 0;
    while(buffered_ != 56) update(&zero, 1);
    uint8_t length_bytes[8];
    for(int i = 0; i < 8; i++) length_bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length_bytes, sizeof(length_bytes));

    Digest digest;
    for(int i = 0; i < 4; i++) {
        for(int j = 0; j < 4; j++) digest[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    }
    return digest;
}

Md5::Digest Md5::of(const void* data, size_t size) {
    Md5 md5;
    md5.update(data, size);
    return md5.finish();
}

std::string Md5::hex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for(uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace resource_pack
