/* Text drawing. */
#ifndef LV_DRAW_LABEL_H
#define LV_DRAW_LABEL_H

#include "lv_draw.h"
#include "../misc/lv_text.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stored in both sel_start and sel_end when nothing is selected. */
#define LV_DRAW_LABEL_NO_TXT_SEL (0xFFFF)

/* Starts with base so that it can be queued by lv_draw_add_task. */
typedef struct {
    lv_draw_dsc_base_t base;
    /* Unless text_local is set, the string must stay valid and unchanged until the layer is
       rendered. */
    const char* text;
    const lv_font_t* font;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    /* In tenths of a degree, as for images. */
    int32_t rotation;
    lv_opa_t opa;
    lv_base_dir_t bidi_dir;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor : 3;
    lv_blend_mode_t blend_mode : 3;
    /* Set it for text in a temporary buffer; the cost is one extra allocation per queued label. */
    uint8_t text_local : 1;
    uint8_t text_static : 1;
    uint8_t has_bided : 1;
    int32_t text_length;
} lv_draw_label_dsc_t;

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
/* Draws the text inside coords (a copy of the text is kept when text_local is set). */
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif

#endif
