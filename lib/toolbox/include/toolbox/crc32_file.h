#pragma once
// CRC-32 over the contents of an open file.
#include <stdbool.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// Progress in percent of the file.
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// Checksum of the whole file (same checksum as crc32_calc_buffer), read from its start in 512-byte
// chunks. `progress_cb` (optional) is called after each full chunk, so it reaches 100 only for
// sizes that are a multiple of 512. The file is left at its end. Fatal if the file is not open.
// A file that cannot be read to its end gives the checksum of what was read (0 when it cannot be
// rewound); crc32_calc_file_prefix tells that case apart.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

// As crc32_calc_file, the checksum in `crc`, also noting in `prefix_crc` the checksum of the
// file's first `prefix_size` bytes (of the whole file when it is shorter). False when the file
// cannot be rewound or read to its end (the outputs then hold what was read).
bool crc32_calc_file_prefix(File* file, FileCrcProgressCb progress_cb, void* context, uint64_t prefix_size,
                            uint32_t* crc, uint32_t* prefix_crc);

#ifdef __cplusplus
}
#endif
