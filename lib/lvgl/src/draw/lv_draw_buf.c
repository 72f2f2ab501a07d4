/*
 * Sets up, allocates, addresses and clears pixel buffers described by an image header. The row
 * stride ties it together: it is computed or passed in once, stored in the header, and then used
 * for every address. Buffers from create own their pixels and are released by destroy, while those
 * from init borrow the caller's memory.
 */
#include "lv_draw_buf.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

/* Rounds the bits up to bytes, then the bytes up to the alignment. For 5 pixels of 16 bits, (80 +
   7) >> 3 = 10 bytes; an alignment of 4 would make that 12. */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format) {
    uint32_t width_byte = (w * lv_color_format_get_bpp(color_format) + 7) >> 3;
    return ((width_byte + LV_DRAW_BUF_STRIDE_ALIGN - 1) / LV_DRAW_BUF_STRIDE_ALIGN) * LV_DRAW_BUF_STRIDE_ALIGN;
}

/* A stride of 0 asks for the computed one. If the data is too small, the struct stays zeroed and
   the result is LV_RESULT_INVALID. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    if(draw_buf == NULL) return LV_RESULT_INVALID;
    lv_memzero(draw_buf, sizeof(lv_draw_buf_t));
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    if(stride * h > data_size) return LV_RESULT_INVALID;
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data = (uint8_t*)data;
    draw_buf->unaligned_data = data;
    draw_buf->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = stride * h;
    lv_draw_buf_t* buf = (lv_draw_buf_t*)lv_malloc_zeroed(sizeof(lv_draw_buf_t));
    if(buf == NULL) return NULL;
    /* Asks for at least one byte, so an empty buffer isn't mistaken for a failed allocation. */
    void* data = lv_malloc_zeroed(size ? size : 1);
    if(data == NULL) {
        lv_free(buf);
        return NULL;
    }
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if(draw_buf == NULL) return;
    /* lv_draw_buf_init leaves the flags at zero, so borrowed memory and its struct are not freed
       here. */
    if(draw_buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        lv_free(draw_buf->unaligned_data);
        lv_free(draw_buf);
    }
}

/* Returns the byte that contains the pixel: at 1 bit per pixel, x = 10 lies in byte 1 of the row.
   Coordinates are not range-checked. */
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)buf->header.cf);
    return buf->data + buf->header.stride * y + ((x * bpp) >> 3);
}

/* NULL clears every row. An area is relative to the buffer's top-left pixel, includes its end
   coordinates and must lie inside the buffer. */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a) {
    if(a == NULL) {
        lv_memzero(draw_buf->data, draw_buf->header.stride * draw_buf->header.h);
        return;
    }
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)draw_buf->header.cf);
    for(int32_t y = a->y1; y <= a->y2; y++) {
        uint8_t* p = draw_buf->data + draw_buf->header.stride * (uint32_t)y + (((uint32_t)a->x1 * bpp) >> 3);
        lv_memzero(p, ((uint32_t)lv_area_get_width(a) * bpp + 7) >> 3);
    }
}
