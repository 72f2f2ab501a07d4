/* Draw buffers: an image header followed by the pixel data (same head as lv_image_dsc_t). */
#ifndef LV_DRAW_BUF_H
#define LV_DRAW_BUF_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header has to stay the first member, so that code can read it before knowing which of the
   two image structs it has. */
struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    /* The address to hand back to the allocator, whereas data is where the pixels start. */
    void* unaligned_data;
    const void* handlers;
};

/* Rounds up to whole bytes only and ignores LV_DRAW_BUF_STRIDE_ALIGN: 10 pixels of 1 bit take (10
   + 7) >> 3 = 2 bytes. */
#define LV_DRAW_BUF_STRIDE(w, cf) ((((w) * lv_color_format_get_bpp(cf) + 7) >> 3))
#define LV_DRAW_BUF_SIZE(w, h, cf) (LV_DRAW_BUF_STRIDE(w, cf) * (h))

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);

#ifdef __cplusplus
}
#endif

#endif
