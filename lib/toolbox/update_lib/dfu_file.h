#pragma once
// DfuSe firmware image: whole-file checksum, prefix and suffix checks against the expected device,
// and a walk over its targets and image elements that hands each element on page by page.
//
// Layout: prefix (11 bytes), per target a target prefix (274 bytes) and its elements (8-byte
// header and data each), suffix (16 bytes) at the end. Little-endian, packed.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __attribute__((packed)) {
    char szSignature[5];    // "DfuSe"
    uint8_t bVersion;       // 1
    uint32_t DFUImageSize;  // file size without the suffix
    uint8_t bTargets;       // at least 1
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;  // image elements that follow
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;  // flash address of the first byte
    uint32_t dwElementSize;     // data bytes after the header
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;  // 0x011A
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;  // 16
    uint32_t dwCRC;   // CRC register of all bytes before it, not inverted
} DfuSuffix;

// The identity a file's suffix must carry.
typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// One page-sized block of an element, with the flash page index of its first byte; false stops.
typedef bool (*DfuPageTaskCb)(uint8_t page_index, const uint8_t* block, uint16_t block_len);
// Progress within the current element, 0 to 100.
typedef void (*DfuPageTaskProgressCb)(uint8_t percent, void* context);
// Whether an element may be written; asked for its first address and for the address after it.
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;  // may be null: every element is taken
    void* context;                      // passed to progress_cb
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// True when the checksum over the whole file, suffix included, comes out as 0xFFFFFFFF (the suffix
// then holds the checksum of everything before it). `progress_cb` (optional) follows the bytes read.
bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context);

// The same check; `image_crc` (optional) receives the checksum (as crc32_calc_buffer) of the image,
// the bytes before the suffix, as this pass read them. A file shorter than its suffix gives 0.
bool dfu_file_validate_crc_image(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context,
                                 uint32_t* image_crc);

// Checks prefix and suffix (signature, version, image size; length, DFU version, vendor, product,
// device). Returns the number of targets, 0 when the file is invalid.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);

// Walks `n_targets` targets and hands every element on through `task`. First checks the layout:
// every target prefix and element header present, every element's data inside the image, its
// address page-aligned and, unless the address callback refuses it, its pages within 0 to 255;
// nothing is handed on when that fails, and an error line names the cause. An element the address
// callback refuses is skipped (progress 100, a warning). A block refused by task_cb or a short
// read fails the walk. True when every element was handed on or skipped.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets);

// The same walk, reading the whole image from its first byte to the suffix (a skipped element's
// data too) in order; `image_crc` receives the checksum of what it read, to hold against the one
// the check pass read, so that bytes handed on are bytes that were checked.
bool dfu_file_process_targets_image(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets,
                                    uint32_t* image_crc);

#ifdef __cplusplus
}
#endif
