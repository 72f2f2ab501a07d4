/*
 * Checks crc32_calc_buffer against fixed values and by continuing from an earlier result. When
 * zlib is available, seeded random buffers are also compared with its crc32, both in one call and
 * in random chunks. The first argument is 0 for a new checksum and the previous result for a
 * continued one.
 */
#include <gtest/gtest.h>
#include <toolbox/crc32.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef TOOLBOX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

uint32_t crc_of(const std::string& text) {
    return crc32_calc_buffer(0, text.data(), text.size());
}

TEST(Crc32, KnownValues) {
    struct Case {
        std::string data;
        uint32_t crc;
    };
    // The string length is passed on, so the 32 zero bytes are all hashed. Their checksum is not
    // 0, although that of the empty string is.
    const Case cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"a", 0xE8B7BE43},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
        {std::string(32, '\xFF'), 0xFF6CAB0B},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(crc_of(c.data), c.crc) << "length " << c.data.size();
    }
}

TEST(Crc32, ContinuesFromAPreviousResult) {
    const uint32_t first = crc32_calc_buffer(0, "1234", 4);
    // Splitting "123456789" after the fourth byte must give the checksum of the whole, with no
    // extra step between the calls.
    EXPECT_EQ(crc32_calc_buffer(first, "56789", 5), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(first, "", 0), first) << "an empty chunk changes nothing";
}

#ifdef TOOLBOX_HAVE_ZLIB
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t size) {
    std::vector<uint8_t> bytes(size);
    for(auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

uint32_t zlib_crc(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, MatchesZlibOnRandomBuffers) {
    // The fixed seed produces the same buffers in each run, so the size in a failure message is
    // enough to find the case again.
    std::mt19937 rng(0x5EED);
    std::vector<size_t> sizes;
    // Lengths 0 to 64 cover the short tails, and the list below adds lengths on both sides of 256
    // and 512 and one above 65536.
    for(size_t size = 0; size <= 64; size++) sizes.push_back(size);
    for(size_t size : {255, 256, 257, 511, 512, 513, 1000, 4096, 65537}) sizes.push_back(size);
    for(size_t size : sizes) {
        const auto bytes = random_bytes(rng, size);
        EXPECT_EQ(crc32_calc_buffer(0, bytes.data(), bytes.size()), zlib_crc(bytes)) << "size " << size;
    }
}

TEST(Crc32, ChunkedUpdatesMatchZlibOnTheWhole) {
    std::mt19937 rng(1234);
    for(int round = 0; round < 200; round++) {
        const auto bytes = random_bytes(rng, rng() % 3000);
        uint32_t crc = 0;
        size_t position = 0;
        // Chunks are 0 to 599 bytes, cut to what is left. A chunk of 0 leaves `position` unchanged
        // and the loop draws again. An empty buffer skips the loop, so the checksum stays 0.
        while(position < bytes.size()) {
            // Zero-length chunks included.
            const size_t chunk = std::min<size_t>(rng() % 600, bytes.size() - position);
            crc = crc32_calc_buffer(crc, bytes.data() + position, chunk);
            position += chunk;
        }
        EXPECT_EQ(crc, zlib_crc(bytes)) << "round " << round << ", size " << bytes.size();
    }
}
#endif

}  // namespace
