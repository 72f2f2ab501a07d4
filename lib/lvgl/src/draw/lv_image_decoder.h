/* Image decoders: turn an image source (a descriptor in memory or a file path) into pixels the
 * renderer can blend. */
#ifndef LV_IMAGE_DECODER_H
#define LV_IMAGE_DECODER_H

#include "../misc/lv_color.h"
#include "../misc/lv_area.h"
#include "../misc/lv_fs.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE = 0, /* an lv_image_dsc_t */
    LV_IMAGE_SRC_FILE = 1,     /* a path */
    LV_IMAGE_SRC_SYMBOL = 2,   /* a symbol text */
    LV_IMAGE_SRC_UNKNOWN = 3,
} lv_image_src_t;

typedef struct {
    bool stride_align;
    bool premultiply;
    bool no_cache;
    bool use_indexed;
    bool flush_cache;
} lv_image_decoder_args_t;

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
/* Decodes the next part of `full_area` (image coordinates) into dsc->decoded and stores where it
 * lies in `decoded_area`; the caller starts with decoded_area->y1 = LV_COORD_MIN. LV_RESULT_INVALID
 * when nothing is left or the source cannot be read. */
typedef lv_result_t (*lv_image_decoder_get_area_cb_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                      const lv_area_t* full_area, lv_area_t* decoded_area);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

lv_image_src_t lv_image_src_get_type(const void* src);

/* The header of the image, from the first decoder that accepts it (most recently registered
 * first); LV_RESULT_INVALID when none does: missing file, damaged or unknown data. */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args);
/* Images that are not decoded whole at open (files of the binary format) are read piece by piece:
 * one row of full_area per call. */
lv_result_t lv_image_decoder_get_area(lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                      lv_area_t* decoded_area);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);

lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* decoder, lv_image_decoder_get_area_cb_t get_area_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb);

#ifdef __cplusplus
}
#endif

#include "../libs/bin_decoder/lv_bin_decoder.h"
#include "../libs/libpng/lv_libpng.h"

#endif
