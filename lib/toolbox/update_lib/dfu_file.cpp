/*
 * Checks a DfuSe image and feeds its elements to a flash page callback. The intended sequence is
 * the checksum over the whole file, then the prefix and suffix checks, which yield the target
 * count, then the walk with that count. The walk makes two passes: layout_valid reads only headers
 * and refuses a malformed image before any block is handed on, then the data pass reads forward
 * and process_element cuts each element into page-sized blocks. The helpers share the file
 * position, so each step of the data pass must leave it exactly where the next one starts.
 */
#include "dfu_file.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/flash.h>
#include <toolbox/crc32.h>
#include <toolbox/crc32_file.h>

#include <stdlib.h>
#include <string.h>

#define TAG "DfuFile"

namespace {

// These structs are filled directly from file bytes, so any padding would shift the fields after
// it.
static_assert(sizeof(DfuPrefix) == 11);
static_assert(sizeof(TargetPrefix) == 274);
static_assert(sizeof(ImageElementHeader) == 8);
static_assert(sizeof(DfuSuffix) == 16);

constexpr uint8_t kDfuVersion = 1;
constexpr uint16_t kDfuSeBcd = 0x011A;
// The suffix stores the CRC register without the final inversion. Running the checksum over those
// four bytes too brings the register to 0, which the final inversion turns into 0xFFFFFFFF.
constexpr uint32_t kValidCrc = 0xFFFFFFFF;
constexpr size_t kCrcChunk = 512;  // as crc32_calc_file reads
constexpr int16_t kLastPageIndex = UINT8_MAX;  // page indices handed on are 8-bit

bool read_exact(File* file, void* buffer, size_t size) {
    return storage_file_read(file, buffer, size) == size;
}

// Bytes of the image: everything before the suffix.
uint64_t image_end(File* dfuf) {
    // A 1000-byte file gives 984. A file shorter than the suffix gives 0 instead of wrapping
    // around.
    const uint64_t size = storage_file_size(dfuf);
    return size >= sizeof(DfuSuffix) ? size - sizeof(DfuSuffix) : 0;
}

bool page_aligned(uint32_t address, size_t page_size) {
    return address % page_size == 0;
}

// Every page of the element has an index the page callback can take.
bool pages_addressable(const ImageElementHeader& header) {
    // An empty element has no last byte; the size - 1 below would point before its start.
    if (header.dwElementSize == 0) return true;
    const int16_t first = kova_hal_flash_get_page_number(header.dwElementAddress);
    // Taken from the last data byte, not the address after it, so an element that ends exactly on
    // a page boundary does not count the next page.
    const int16_t last =
        kova_hal_flash_get_page_number(size_t(header.dwElementAddress) + header.dwElementSize - 1);
    return first >= 0 && last >= 0 && last <= kLastPageIndex;
}

// The end address is asked for only when the first one is accepted.
bool address_accepted(const DfuUpdateTask* task, uint32_t address, uint32_t size) {
    return !task->address_cb || (task->address_cb(address) && task->address_cb(size_t(address) + size));
}

// The layout walk, before anything is handed on: target prefixes and element headers readable
// and inside the image, element data inside the image, element addresses page-aligned, and every
// element the address callback takes within the pages the page callback can address. Reads
// headers only; logs the cause of a failure.
bool layout_valid(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    const size_t page_size = kova_hal_flash_get_page_size();
    const uint64_t end = image_end(dfuf);
    // Seeks take 32-bit offsets. With this limit, and each position held against `end` before its
    // seek, the uint32_t casts below lose nothing.
    if (end > UINT32_MAX) {
        KOVA_LOG_E(TAG, "Image of %llu bytes is too large", (unsigned long long)end);
        return false;
    }
    uint64_t position = sizeof(DfuPrefix);
    for (uint8_t target = 0; target < n_targets; target++) {
        // Only the element count is read from the target prefix. For the first target it lies at
        // 11 + 270 = 281.
        const uint64_t count_at = position + offsetof(TargetPrefix, dwNbElements);
        uint32_t elements = 0;
        if (position + sizeof(TargetPrefix) > end || !storage_file_seek(dfuf, uint32_t(count_at), true) ||
            !read_exact(dfuf, &elements, sizeof(elements))) {
            KOVA_LOG_E(TAG, "Target %u: prefix beyond the end of the image", target);
            return false;
        }
        position += sizeof(TargetPrefix);
        // The count comes from the file and may be huge, but each pass moves `position` on by at
        // least 8 bytes, so the check against `end` stops the loop.
        for (uint32_t element = 0; element < elements; element++) {
            ImageElementHeader header;
            if (position + sizeof(header) > end || !storage_file_seek(dfuf, uint32_t(position), true) ||
                !read_exact(dfuf, &header, sizeof(header))) {
                KOVA_LOG_E(TAG, "Target %u, element %lu: header beyond the end of the image", target,
                           (unsigned long)element);
                return false;
            }
            position += sizeof(header);
            const unsigned long address = header.dwElementAddress;
            const unsigned long size = header.dwElementSize;
            if (!page_aligned(header.dwElementAddress, page_size)) {
                KOVA_LOG_E(TAG, "Element at 0x%08lX, size %lu: address not aligned to a page", address, size);
                return false;
            }
            // `position` is at most `end` here, so the subtraction cannot wrap. With `end` at
            // 1000, the first element's data starts at 11 + 274 + 8 = 293 and may take up to 707
            // bytes.
            if (header.dwElementSize > end - position) {
                KOVA_LOG_E(TAG, "Element at 0x%08lX, size %lu: data beyond the end of the image", address, size);
                return false;
            }
            // A refused element is skipped later and never reaches the page callback, so its pages
            // don't matter.
            if (address_accepted(task, header.dwElementAddress, header.dwElementSize) &&
                !pages_addressable(header)) {
                KOVA_LOG_E(TAG, "Element at 0x%08lX, size %lu: pages beyond the writable range 0-%d", address,
                           size, kLastPageIndex);
                return false;
            }
            position += header.dwElementSize;
        }
    }
    return true;
}

void report(const DfuUpdateTask* task, uint8_t percent) {
    if (task->progress_cb) task->progress_cb(percent, task->context);
}

// Reads `size` bytes into `buffer` and adds what it read to `*crc` when that is set.
size_t read_counted(File* dfuf, void* buffer, size_t size, uint32_t* crc) {
    const size_t count = storage_file_read(dfuf, buffer, size);
    // The previous value is the seed, so successive calls give the checksum of all the bytes as
    // one run. Only bytes really read are added.
    if (crc) *crc = crc32_calc_buffer(*crc, buffer, count);
    return count;
}

// Reads `size` bytes only to add them to `*crc`; false on a short read.
bool read_through(File* dfuf, uint64_t size, uint32_t* crc) {
    uint8_t chunk[kCrcChunk];
    while (size > 0) {
        // 1300 bytes are read as 512, 512 and 276.
        const size_t wanted = size < sizeof(chunk) ? size_t(size) : sizeof(chunk);
        if (read_counted(dfuf, chunk, wanted, crc) != wanted) return false;
        size -= wanted;
    }
    return true;
}

// The file stands at the element's first data byte. With `crc` set, every byte of the element is
// read (a skipped one's too) and added to it.
DfuUpdateBlockResult process_element(const DfuUpdateTask* task, File* dfuf,
                                     const ImageElementHeader* header, uint32_t* crc) {
    kova_check(task != nullptr);
    kova_check(header != nullptr);
    report(task, 0);

    const size_t page_size = kova_hal_flash_get_page_size();
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    if (!page_aligned(address, page_size)) return UpdateBlockResult_Failed;

    if (!address_accepted(task, address, size)) {
        // Both ways leave the file at the next header: by reading the data when it must be
        // counted, otherwise by a seek relative to the current position.
        if (crc ? !read_through(dfuf, size, crc) : !storage_file_seek(dfuf, size, false)) {
            return UpdateBlockResult_Failed;
        }
        report(task, 100);
        KOVA_LOG_W(TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   (unsigned long)address, (unsigned long)size);
        return UpdateBlockResult_Skipped;
    }
    // Asked again because the address callback is called anew here; an element it refused during
    // the layout check was not held to the page range.
    if (!pages_addressable(*header)) return UpdateBlockResult_Failed;

    uint8_t* block = static_cast<uint8_t*>(calloc(1, page_size));
    KOVA_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu", (unsigned long)address,
               (unsigned long)size);
    uint32_t offset = 0;
    // With 4096-byte pages, 10000 bytes go out as blocks of 4096, 4096 and 1808, with progress 40,
    // 81 and 100. An empty element skips the loop, so nothing is divided by zero and the result is
    // OK with only progress 0 reported. Failures leave by break, not return, so that the block is
    // freed.
    while (offset < size) {
        const size_t wanted = size - offset < page_size ? size - offset : page_size;
        const size_t count = read_counted(dfuf, block, wanted, crc);
        if (count == 0) break;
        const int16_t page = kova_hal_flash_get_page_number(size_t(address) + offset);
        // Checked before the cast to uint8_t, which would otherwise turn page 256 into page 0.
        if (page < 0 || page > kLastPageIndex) break;
        if (!task->task_cb(uint8_t(page), block, uint16_t(count))) break;
        // Moves on only after the callback took the block, so offset == size below means that all
        // the data was accepted.
        offset += uint32_t(count);
        // The product is 64-bit because offset * 100 would overflow 32 bits beyond about 42.9
        // million bytes.
        report(task, uint8_t(uint64_t(offset) * 100 / size));
    }
    free(block);
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

// The walk over every target and element; with `image_crc` set it reads the image from its first
// byte to the suffix and gives the checksum of what it read.
bool walk(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets, uint32_t* image_crc) {
    kova_check(task != nullptr);
    // This leaves the file position wherever its last read ended, so both branches below begin
    // with an absolute seek.
    if (!layout_valid(task, dfuf, n_targets)) return false;
    if (image_crc) {
        *image_crc = 0;
        // The prefix is read, not skipped, so that the checksum starts at byte 0.
        if (!storage_file_seek(dfuf, 0, true) || !read_through(dfuf, sizeof(DfuPrefix), image_crc)) return false;
    } else if (!storage_file_seek(dfuf, sizeof(DfuPrefix), true)) {
        return false;
    }

    for (uint8_t target = 0; target < n_targets; target++) {
        TargetPrefix prefix;
        if (read_counted(dfuf, &prefix, sizeof(prefix), image_crc) != sizeof(prefix)) return false;
        const uint32_t elements = prefix.dwNbElements;
        for (uint32_t element = 0; element < elements; element++) {
            ImageElementHeader header;
            if (read_counted(dfuf, &header, sizeof(header), image_crc) != sizeof(header)) return false;
            // A skipped element does not fail the walk.
            if (process_element(task, dfuf, &header, image_crc) == UpdateBlockResult_Failed) return false;
        }
    }
    if (image_crc) {
        // Bytes between the last element and the suffix.
        const uint64_t end = image_end(dfuf);
        const uint64_t at = storage_file_tell(dfuf);
        // The first test keeps the unsigned end - at from wrapping.
        if (at > end || !read_through(dfuf, end - at, image_crc)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context) {
    return dfu_file_validate_crc_image(dfuf, progress_cb, context, nullptr);
}

bool dfu_file_validate_crc_image(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context,
                                 uint32_t* image_crc) {
    uint32_t unused;
    // crc32_calc_file_prefix is then given a valid pointer even when the caller wants no image
    // checksum.
    if (!image_crc) image_crc = &unused;
    uint32_t crc = 0;
    return crc32_calc_file_prefix(dfuf, progress_cb, context, image_end(dfuf), &crc, image_crc) &&
           crc == kValidCrc;
}

// A closed file gives 0, while null reference_params stops on the check. The suffix's dwCRC is not
// compared here; that is left to dfu_file_validate_crc.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    kova_check(reference_params != nullptr);
    if (!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return 0;

    DfuPrefix prefix;
    if (!read_exact(dfuf, &prefix, sizeof(prefix))) return 0;
    const uint64_t size = storage_file_size(dfuf);
    if (memcmp(prefix.szSignature, "DfuSe", sizeof(prefix.szSignature)) != 0) return 0;
    if (prefix.bVersion != kDfuVersion) return 0;
    // The size test comes first so that the subtraction cannot wrap. Passing also proves that the
    // image size fits 32 bits, which the cast in the seek below relies on.
    if (size < sizeof(DfuSuffix) || prefix.DFUImageSize != size - sizeof(DfuSuffix)) return 0;

    DfuSuffix suffix;
    if (!storage_file_seek(dfuf, uint32_t(size - sizeof(suffix)), true) ||
        !read_exact(dfuf, &suffix, sizeof(suffix))) {
        return 0;
    }
    if (suffix.bLength != sizeof(DfuSuffix)) return 0;
    if (suffix.bcdDFU != kDfuSeBcd) return 0;
    if (suffix.idVendor != reference_params->vendor) return 0;
    if (suffix.idProduct != reference_params->product) return 0;
    if (suffix.bcdDevice != reference_params->device) return 0;
    // A prefix that declares 0 targets is thus indistinguishable from an invalid file.
    return prefix.bTargets;
}

// With n_targets 0 nothing is handed on, yet the result can be true, so callers must catch a 0
// from dfu_file_validate_headers first.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    return walk(task, dfuf, n_targets, nullptr);
}

bool dfu_file_process_targets_image(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets,
                                    uint32_t* image_crc) {
    // A null pointer would make walk take the branch that computes no checksum.
    kova_check(image_crc != nullptr);
    return walk(task, dfuf, n_targets, image_crc);
}

}  // extern "C"
