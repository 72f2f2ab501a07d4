#pragma once
// Runs with a card, the storage service, the library's file-system layer with the storage driver
// on drive 'C', and the image decoders.
#include <lvgl.h>
#include <lvgl_private.h>
#include <lv_fs_storage.h>

#include "storage_test_util.h"

#include <functional>
#include <string>
#include <vector>

namespace lvgl_x {

using storage_test::TempCard;

inline test::RunResult run_with_images(const TempCard& card, const std::function<void(Storage*)>& body) {
    return storage_test::run_with_storage(card, [&](Storage* storage) {
        S((lv_fs_init(), lv_storage_driver_init(), lv_image_decoder_init(0, 0), 0));
        body(storage);
        S((lv_image_decoder_deinit(), lv_fs_deinit(), 0));
    });
}

// What the decoders make of a source, copied out on the host side.
struct Decoded {
    bool info_ok = false;
    bool open_ok = false;
    bool whole = false;  // decoded at open; otherwise read row by row
    uint32_t info_cf = 0, info_w = 0, info_h = 0;
    uint32_t cf = 0, w = 0, h = 0, stride = 0;
    std::vector<uint8_t> pixels;  // rows without padding
};

inline void append_rows(Decoded& d, const lv_image_dsc_t* img, uint32_t rows) {
    const lv_image_header_t& h = img->header;
    d.cf = h.cf, d.stride = h.stride;
    uint32_t row = (h.w * S(lv_color_format_get_bpp(lv_color_format_t(h.cf))) + 7) / 8;
    for (uint32_t y = 0; y < rows; y++)
        d.pixels.insert(d.pixels.end(), img->data + y * h.stride, img->data + y * h.stride + row);
}

inline Decoded decode(const void* src) {
    Decoded d;
    lv_image_header_t header;
    d.info_ok = S(lv_image_decoder_get_info(src, &header)) == LV_RESULT_OK;
    d.info_cf = header.cf, d.info_w = header.w, d.info_h = header.h;
    lv_image_decoder_dsc_t dsc;
    d.open_ok = S(lv_image_decoder_open(&dsc, src, nullptr)) == LV_RESULT_OK;
    if (!d.open_ok) return d;
    d.whole = dsc.decoded != nullptr;
    d.w = dsc.header.w, d.h = dsc.header.h;
    if (d.whole) {
        append_rows(d, dsc.decoded, dsc.decoded->header.h);
    } else {
        const lv_area_t full = {0, 0, int32_t(d.w) - 1, int32_t(d.h) - 1};
        lv_area_t part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
        int32_t next_y = 0;
        while (S(lv_image_decoder_get_area(&dsc, &full, &part)) == LV_RESULT_OK) {
            EXPECT_EQ(part.y1, next_y);
            EXPECT_EQ(part.x1, 0);
            EXPECT_EQ(part.x2, full.x2);
            append_rows(d, dsc.decoded, uint32_t(part.y2 - part.y1 + 1));
            next_y = part.y2 + 1;
        }
        EXPECT_EQ(next_y, int32_t(d.h));  // every row, then the end
        d.stride = (d.w * S(lv_color_format_get_bpp(lv_color_format_t(d.cf))) + 7) / 8;
    }
    S((lv_image_decoder_close(&dsc), 0));
    return d;
}

}  // namespace lvgl_x
