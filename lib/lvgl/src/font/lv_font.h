/* Fonts: the font descriptor, glyph descriptors and the generic glyph queries. */
#ifndef LV_FONT_H
#define LV_FONT_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A3 = 0x03,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
    LV_FONT_GLYPH_FORMAT_IMAGE = 0x19,
    LV_FONT_GLYPH_FORMAT_VECTOR = 0x1A,
    LV_FONT_GLYPH_FORMAT_SVG = 0x1B,
    LV_FONT_GLYPH_FORMAT_CUSTOM = 0xFF,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE = 0,
    LV_FONT_SUBPX_HOR = 1,
    LV_FONT_SUBPX_VER = 2,
    LV_FONT_SUBPX_BOTH = 3,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL = 0,
    LV_FONT_KERNING_NONE = 1,
} lv_font_kerning_t;

/* One glyph as the renderer sees it: advance and box in whole pixels; ofs_y is the distance from
 * the base line up to the bottom of the box. */
struct _lv_font_glyph_dsc_t {
    const lv_font_t* resolved_font;
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint16_t stride;
    lv_font_glyph_format_t format : 8;
    uint8_t is_placeholder : 1;
    uint8_t req_raw_bitmap : 1;
    int32_t outline_stroke_width;
    union {
        uint32_t index;
        const void* src;
    } gid;
    lv_cache_entry_t* entry;
};

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t*, lv_font_glyph_dsc_t*, uint32_t letter, uint32_t letter_next);
    /* Writes the glyph's coverage as A8 (stride box_w) into the draw buffer's data and returns the
     * buffer; null when the glyph has no pixels or the buffer is too small. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t*, lv_draw_buf_t*);
    void (*release_glyph)(const lv_font_t*, lv_font_glyph_dsc_t*);
    int32_t line_height;
    int32_t base_line; /* from the bottom of the line box up to the base line */
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    uint8_t static_bitmap : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    const lv_font_t* fallback;
    void* user_data;
};

/* The descriptor of `letter` from `font` or its fallbacks; false (and an empty descriptor with
 * resolved_font null) when none has it. */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                           uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);
void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t* g_dsc);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning);
const lv_font_t* lv_font_get_default(void);

#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

/* Fonts of the build, declared by lv_conf.h. */
#ifdef LV_FONT_CUSTOM_DECLARE
LV_FONT_CUSTOM_DECLARE
#endif

#ifdef __cplusplus
}
#endif

#include "lv_font_fmt_txt.h"

#endif
