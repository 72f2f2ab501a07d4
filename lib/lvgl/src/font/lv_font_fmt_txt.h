/* The built-in bitmap-font format: glyph bitmaps, glyph descriptors and character maps. */
#ifndef LV_FONT_FMT_TXT_H
#define LV_FONT_FMT_TXT_H

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t bitmap_index : 20; /* byte offset of the glyph's bitmap */
    uint32_t adv_w : 12;        /* advance in 1/16 px */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y; /* from the base line up to the bottom of the box */
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL = 0,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL = 1,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY = 2,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY = 3,
} lv_font_fmt_txt_cmap_type_t;

/* Code points range_start .. range_start + range_length - 1. Contiguous maps give glyph
 * glyph_id_start + offset (FULL: + glyph_id_ofs_list[offset] as bytes); sparse maps list the
 * offsets present in unicode_list (ascending) and give glyph_id_start + index (FULL: + the 16-bit
 * glyph_id_ofs_list[index]). */
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    const void* glyph_ids;
    const int8_t* values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2;
} lv_font_fmt_txt_kern_pair_t;

typedef struct {
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc; /* index 0 is reserved: "no glyph" */
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
    uint8_t stride;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);

#ifdef __cplusplus
}
#endif

#endif
