#pragma once
// MD5 message digest (host tools).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace resource_pack {

class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5();
    void update(const void* data, size_t size);
    // The digest of everything given to update; the object is spent afterwards.
    Digest finish();

    static Digest of(const void* data, size_t size);
    static std::string hex(const Digest& digest);

private:
    void block(const uint8_t* data);

    uint32_t state_[4];
    uint64_t length_ = 0;  // bytes
    uint8_t buffer_[64] = {};
    size_t buffered_ = 0;
};

}  // namespace resource_pack
