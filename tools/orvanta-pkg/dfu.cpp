/*
 * Serialises memory blocks into one DfuSe file, byte by byte and little-endian, so the result does
 * not depend on the host's byte order. dfu_build first adds up the sizes, since the headers that
 * carry them come before the data, then appends prefix, target prefix, elements and suffix in file
 * order, and computes the checksum last over everything before it.
 */
#include "dfu.h"

#include "common.h"

#include <toolbox/crc32.h>

#include <cstring>

namespace pkg {
namespace {

void put8(std::vector<uint8_t>& out, uint8_t value) {
    out.push_back(value);
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(value & 0xFF);
    out.push_back(value >> 8);
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for(int shift = 0; shift < 32; shift += 8) out.push_back((value >> shift) & 0xFF);
}

void put_text(std::vector<uint8_t>& out, const char* text, size_t width) {
    size_t length = std::strlen(text);
    out.insert(out.end(), text, text + length);
    // Pads with zeros to the fixed width; text must not be longer than width, or the unsigned
    // difference wraps. A text that fills its field, such as "Target" in 6 bytes, gets no
    // terminator.
    out.insert(out.end(), width - length, 0);
}

constexpr char kTargetName[] = "Internal Flash";

}  // namespace

std::vector<uint8_t> dfu_build(const std::vector<DfuElement>& elements, const DfuIdentity& identity) {
    uint64_t target_size = 0;
    for(const DfuElement& element : elements) {
        // An element may end exactly at 4 GiB; the 64-bit sum keeps an address near the top from
        // wrapping.
        if(element.address + uint64_t{element.data.size()} > 0x100000000ull) {
            char text[128];
            std::snprintf(text, sizeof(text), "element at 0x%08X with %zu bytes passes the 4 GiB limit",
                          static_cast<unsigned>(element.address), element.data.size());
            usage_error(text);
        }
        target_size += kDfuElementHeaderSize + element.data.size();
    }
    // The suffix is not counted in this size. One element of 1024 bytes gives target_size 1032 and
    // image_size 11 + 274 + 1032 = 1317, in a file of 1333 bytes.
    uint64_t image_size = kDfuPrefixSize + kDfuTargetPrefixSize + target_size;
    if(image_size > 0xFFFFFFFFull) usage_error("the DFU image would be larger than 4 GiB");

    std::vector<uint8_t> out;
    out.reserve(image_size + kDfuSuffixSize);

    put_text(out, "DfuSe", 5);
    put8(out, 1);  // format version
    put32(out, static_cast<uint32_t>(image_size));
    put8(out, 1);  // targets

    put_text(out, "Target", 6);
    put8(out, 0);  // alternate setting
    put8(out, 1);  // named
    put_text(out, "", 3);
    put_text(out, kTargetName, 255);
    put32(out, static_cast<uint32_t>(target_size));
    put32(out, static_cast<uint32_t>(elements.size()));

    for(const DfuElement& element : elements) {
        put32(out, element.address);
        put32(out, static_cast<uint32_t>(element.data.size()));
        out.insert(out.end(), element.data.begin(), element.data.end());
    }

    put16(out, identity.device);
    put16(out, identity.product);
    put16(out, identity.vendor);
    put16(out, kDfuSeVersion);
    put_text(out, "UFD", 3);
    put8(out, kDfuSuffixSize);
    // The suffix carries the CRC register without its final inversion, so that the CRC over the
    // whole file, suffix included, comes out as 0xFFFFFFFF.
    put32(out, ~crc32_calc_buffer(0, out.data(), out.size()));
    return out;
}

}  // namespace pkg
