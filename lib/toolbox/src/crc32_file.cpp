#include <toolbox/crc32.h>
#include <toolbox/crc32_file.h>

#include <core/check.h>

#include <stdlib.h>

namespace {
constexpr size_t kChunkSize = 512;
}  // namespace

extern "C" uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    kova_check(storage_file_is_open(file));
    kova_check(storage_file_seek(file, 0, true));

    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, kChunkSize));
    const uint64_t size = storage_file_size(file);
    uint64_t position = 0;
    uint32_t crc = 0;
    while (position < size) {
        const size_t count = storage_file_read(file, buffer, kChunkSize);
        if (count == 0) break;
        position += count;
        if (progress_cb && position % kChunkSize == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
        crc = crc32_calc_buffer(crc, buffer, count);
    }
    free(buffer);
    return crc;
}
