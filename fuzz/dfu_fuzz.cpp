// DFU file: checksum, prefix and suffix checks for the device's identity, then the walk over targets
// and elements with the device's address check. An input whose checksum field is zero gets the
// right checksum, so that the walk is reached; any other value is checked as it stands.
#include "fuzz_system.h"

#include <dfu_file.h>
#include <toolbox/crc32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr DfuValidationParams kDevice = {.vendor = 0x0483, .product = 0xDF11, .device = 0xFFFF};
constexpr size_t kFlashBase = 0x08000000;
constexpr size_t kFlashEnd = kFlashBase + (4u << 20);
constexpr uint16_t kPageSize = 8192;

size_t g_blocks = 0;

bool take_block(uint8_t, const uint8_t* block, uint16_t block_len) {
    if (!block || block_len == 0 || block_len > kPageSize) {
        fprintf(stderr, "dfu: a block of %u bytes handed on\n", block_len);
        abort();
    }
    g_blocks++;
    return true;
}

bool inside_flash(size_t address) {
    return address >= kFlashBase && address < kFlashEnd;
}

void progress(uint8_t percent, void*) {
    if (percent > 100) {
        fprintf(stderr, "dfu: progress %u%%\n", percent);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (size >= sizeof(DfuSuffix) && !memcmp(&file[size - 4], "\0\0\0\0", 4)) {
        const uint32_t crc = ~crc32_calc_buffer(0, file.data(), size - 4);
        memcpy(&file[size - 4], &crc, 4);
    }
    fuzz::write_card_file("ext/update/firmware.dfu", file.data(), file.size());
    fuzz::run([&] {
        File* dfu = storage_file_alloc(fuzz::storage());
        if (storage_file_open(dfu, "/ext/update/firmware.dfu", FSAM_READ, FSOM_OPEN_EXISTING) &&
            dfu_file_validate_crc(dfu, progress, nullptr)) {
            const uint8_t targets = dfu_file_validate_headers(dfu, &kDevice);
            if (targets > 0) {
                const DfuUpdateTask task = {
                    .task_cb = take_block, .progress_cb = progress, .address_cb = inside_flash, .context = nullptr};
                g_blocks = 0;
                dfu_file_process_targets(&task, dfu, targets);
                // Each block is at most one page and at least one byte of the file.
                if (g_blocks > size) abort();
            }
        }
        storage_file_close(dfu);
        storage_file_free(dfu);
    });
    return 0;
}
