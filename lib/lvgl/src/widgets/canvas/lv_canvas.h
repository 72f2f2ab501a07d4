/* Canvas: an image widget showing a caller-owned pixel buffer. */
#ifndef LV_CANVAS_H
#define LV_CANVAS_H

#include "../image/lv_image.h"
#include "../../draw/lv_draw_buf.h"
#include "../../draw/lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_CANVAS_BUF_SIZE(w, h, bpp, stride) ((((((w) * (bpp) + 7) >> 3) + (stride) - 1) & ~((stride) - 1)) * (h))

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* Shows buf (w x h pixels of cf; indexed formats start with their palette). */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
const void* lv_canvas_get_buf(lv_obj_t* obj);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);

#ifdef __cplusplus
}
#endif

#endif
