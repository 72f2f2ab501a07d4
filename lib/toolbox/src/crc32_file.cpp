#include <toolbox/crc32.h>
#include <toolbox/crc32_file.h>

#include <core/check.h>

#include <stdlib.h>

namespace {
constexpr size_t kChunkSize = 512;
}  // namespace

extern "C" uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    uint32_t crc = 0;
    uint32_t unused;
    crc32_calc_file_prefix(file, progress_cb, context, 0, &crc, &unused);
    return crc;
}

extern "C" bool crc32_calc_file_prefix(File* file, FileCrcProgressCb progress_cb, void* context,
                                       uint64_t prefix_size, uint32_t* crc_out, uint32_t* prefix_crc) {
    kova_check(storage_file_is_open(file));
    kova_check(crc_out && prefix_crc);
    *crc_out = 0;
    *prefix_crc = 0;
    // A file that cannot be rewound (a card that went away) is a failed read, not a broken invariant.
    if (!storage_file_seek(file, 0, true)) return false;

    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, kChunkSize));
    const uint64_t size = storage_file_size(file);
    uint64_t position = 0;
    uint32_t crc = 0;
    while (position < size) {
        const size_t count = storage_file_read(file, buffer, kChunkSize);
        if (count == 0) break;
        const uint32_t before = crc;
        crc = crc32_calc_buffer(crc, buffer, count);
        if (position < prefix_size) {
            *prefix_crc =
                position + count <= prefix_size
                    ? crc
                    : crc32_calc_buffer(before, buffer, static_cast<size_t>(prefix_size - position));
        }
        position += count;
        if (progress_cb && position % kChunkSize == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
    }
    free(buffer);
    *crc_out = crc;
    return position >= size;
}
