#pragma once
// DfuSe image: one target holding one element per input, a DFU suffix with the device identity.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkg {

struct DfuElement {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct DfuIdentity {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
};

inline constexpr uint16_t kDfuSeVersion = 0x011A;
inline constexpr size_t kDfuPrefixSize = 11;
inline constexpr size_t kDfuTargetPrefixSize = 274;
inline constexpr size_t kDfuElementHeaderSize = 8;
inline constexpr size_t kDfuSuffixSize = 16;

// The whole file. Fails (pkg::Failure) when it would not fit the format's 32-bit sizes.
std::vector<uint8_t> dfu_build(const std::vector<DfuElement>& elements, const DfuIdentity& identity);

}  // namespace pkg
