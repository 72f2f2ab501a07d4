#pragma once
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) computed through a 16-entry nibble table.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds `size` bytes to the checksum `crc`: 0 starts a new checksum, a previous result continues it.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
