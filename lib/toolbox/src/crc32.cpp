/*
 * Folds each byte into the checksum as two table lookups, low nibble first. The table is built at
 * compile time, so no initialisation call is needed.
 */
#include <toolbox/crc32.h>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

struct NibbleTable {
    uint32_t entry[16];
};

constexpr NibbleTable make_nibble_table() {
    NibbleTable table{};
    for(uint32_t i = 0; i < 16; i++) {
        uint32_t crc = i;
        // For i = 1 the steps give 0xEDB88320, 0x76DC4190, 0x3B6E20C8 and finally 0x1DB71064.
        for(int bit = 0; bit < 4; bit++) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
        table.entry[i] = crc;
    }
    return table;
}

constexpr NibbleTable kTable = make_nibble_table();
static_assert(sizeof(kTable) == 64);
static_assert(kTable.entry[1] == 0x1DB71064 && kTable.entry[2] == 0x3B6E20C8 && kTable.entry[3] == 0x26D930AC);

}  // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the inversion of the previous result, so chunks chain; size 0 returns `crc`
    // unchanged.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ kTable.entry[crc & 0x0F];
        crc = (crc >> 4) ^ kTable.entry[crc & 0x0F];
    }
    return ~crc;
}
