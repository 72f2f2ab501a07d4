// Image decoders of the graphics library: the input is written to the card as a ".bin" file
// (IMAGE_FUZZ_PNG: a ".png" file), decoded through the storage file-system driver, and also decoded
// from memory as an image descriptor. Every pixel of a decoded image is read, so that a decoded
// image smaller than its header claims shows up as an overread (a ".bin" file row by row, as the
// renderer reads it).
#include "fuzz_system.h"

#include <lv_fs_storage.h>
#include <lvgl.h>
#include <lvgl_private.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#ifdef IMAGE_FUZZ_PNG
constexpr const char* kCardFile = "ext/img/input.png";
constexpr const char* kPath = "C:/ext/img/input.png";
#else
constexpr const char* kCardFile = "ext/img/input.bin";
constexpr const char* kPath = "/ext/img/input.bin";
#endif

volatile uint32_t g_sink;

// Reads every byte of `rows` rows of img (a whole image, or one piece read through get_area).
void check_image(const lv_image_dsc_t* img, uint32_t rows) {
    const lv_image_header_t& h = img->header;
    switch (h.cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_RGB565:
            break;
        default:
            fprintf(stderr, "image: decoded to colour format %u\n", unsigned(h.cf));
            abort();
    }
    uint32_t row = (h.w * lv_color_format_get_bpp(lv_color_format_t(h.cf)) + 7) / 8;
    if (h.w == 0 || rows == 0 || h.stride < row || uint64_t(h.stride) * rows > img->data_size) {
        fprintf(stderr, "image: %ux%u stride %u in %u bytes\n", unsigned(h.w), unsigned(rows),
                unsigned(h.stride), unsigned(img->data_size));
        abort();
    }
    uint32_t sum = 0;
    for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = 0; x < row; x++) sum += img->data[y * h.stride + x];
    g_sink = sum;
}

// A file of the binary format is not decoded at open: its rows come through get_area.
void check_decoded(lv_image_decoder_dsc_t& dsc) {
    if (dsc.decoded) {
        check_image(dsc.decoded, dsc.decoded->header.h);
        return;
    }
    const lv_area_t full = {0, 0, int32_t(dsc.header.w) - 1, int32_t(dsc.header.h) - 1};
    lv_area_t part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
    while (lv_image_decoder_get_area(&dsc, &full, &part) == LV_RESULT_OK) {
        if (!dsc.decoded || dsc.decoded->header.w != uint32_t(part.x2 - part.x1 + 1)) {
            fprintf(stderr, "image: a piece without its pixels\n");
            abort();
        }
        check_image(dsc.decoded, uint32_t(part.y2 - part.y1 + 1));
    }
}

void decode(const void* src) {
    lv_image_header_t header;
    bool info = lv_image_decoder_get_info(src, &header) == LV_RESULT_OK;
    lv_image_decoder_dsc_t dsc;
    if (lv_image_decoder_open(&dsc, src, nullptr) == LV_RESULT_OK) {
        if (!info) {
            fprintf(stderr, "image: opened without a header\n");
            abort();
        }
        check_decoded(dsc);
        lv_image_decoder_close(&dsc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_card_file(kCardFile, data, size);
    std::vector<uint8_t> copy(data, data + size);
    fuzz::run([&] {
        static bool ready = false;
        if (!ready) {
            lv_fs_init();
            lv_storage_driver_init();
            lv_image_decoder_init(0, 0);
            ready = true;
        }
        decode(kPath);
        // The same bytes as a descriptor in memory.
        lv_image_dsc_t dsc{};
#ifdef IMAGE_FUZZ_PNG
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_RAW_ALPHA;
        dsc.data = copy.data();
        dsc.data_size = uint32_t(copy.size());
#else
        if (copy.size() < 12) return;
        std::memcpy(&dsc.header, copy.data(), 12);
        if (dsc.header.magic != LV_IMAGE_HEADER_MAGIC) return;  // not a descriptor's first byte
        dsc.data = copy.data() + 12;
        dsc.data_size = uint32_t(copy.size() - 12);
#endif
        decode(&dsc);
    });
    return 0;
}
