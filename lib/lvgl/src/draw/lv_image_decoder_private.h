/* Decoder and opened-image structures (for decoders and the renderer). */
#ifndef LV_IMAGE_DECODER_PRIVATE_H
#define LV_IMAGE_DECODER_PRIVATE_H

#include "lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest decoded image, in bytes; a bigger one is refused rather than exhaust the heap. */
#define LV_IMAGE_DECODER_MAX_BYTES (64u * 1024u)

struct _lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_get_area_cb_t get_area_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
    lv_image_decoder_t* next;
};

/* An opened image. `decoded`, when set by open, is the whole image in one of the formats L8, RGB888,
 * XRGB8888, ARGB8888 or RGB565 (indexed and PNG images arrive as ARGB8888), rows
 * `decoded->header.stride` bytes apart, valid until lv_image_decoder_close. Files of the binary
 * format leave it NULL at open: each lv_image_decoder_get_area then points it at the row it read
 * (indexed rows as ARGB8888), valid until the next call. */
struct _lv_image_decoder_dsc_t {
    lv_image_decoder_t* decoder;
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    lv_fs_file_t file;
    lv_image_header_t header; /* of the source */
    const lv_image_dsc_t* decoded;
    const lv_color32_t* palette;
    uint32_t palette_size;
    const char* error_msg;
    void* user_data;
};

/* Registers the built-in decoders (called by lv_init). */
void lv_image_decoder_init(uint32_t image_cache_size, uint32_t image_header_count);
void lv_image_decoder_deinit(void);

/* Helpers for decoders: bytes of a whole image of w x h in `cf` with rows `stride` apart (0 when
 * it overflows or exceeds LV_IMAGE_DECODER_MAX_BYTES), and the smallest row of w pixels. */
uint32_t lv_image_decoder_image_bytes(uint32_t w, uint32_t h, uint32_t stride);
uint32_t lv_image_decoder_min_stride(uint32_t w, lv_color_format_t cf);

#ifdef __cplusplus
}
#endif

#endif
