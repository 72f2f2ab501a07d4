/* Rectangles: background with radius and gradient, and border. */
#ifndef LV_DRAW_RECT_H
#define LV_DRAW_RECT_H

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The renderer reads stops[0] and stops[1] directly, whatever stops_count says. */
#define LV_GRADIENT_MAX_STOPS 2

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    /* Position along the gradient in 1/256 of its length: on 100 pixels, 128 gives pixel 50 and
       255 gives pixel 99. */
    uint8_t frac;
} lv_grad_stop_t;

typedef struct {
    lv_grad_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    /* lv_draw_rect turns anything but horizontal or vertical into LV_GRAD_DIR_NONE, which fills
       with the plain colour. */
    lv_grad_dir_t dir : 4;
} lv_grad_dsc_t;

/* Fill it through lv_draw_rect_dsc_init first. A part is skipped when its opacity is not above
   LV_OPA_MIN, and the border also when its width is not positive. */
typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    const void* bg_image_src;
    const void* bg_image_symbol_font;
    lv_color_t bg_image_recolor;
    lv_opa_t bg_image_opa;
    lv_opa_t bg_image_recolor_opa;
    uint8_t bg_image_tiled;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    /* Bit flags, one per side, that can be combined. */
    lv_border_side_t border_side : 5;
    uint8_t border_post : 1;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
    lv_color_t shadow_color;
    int32_t shadow_width;
    int32_t shadow_offset_x;
    int32_t shadow_offset_y;
    int32_t shadow_spread;
    lv_opa_t shadow_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    /* May exceed half the shorter side; the renderer caps it there. */
    int32_t radius;
    lv_opa_t opa;
    lv_color_t color;
    lv_grad_dsc_t grad;
    /* Area the gradient spans (empty: the filled area itself). */
    lv_area_t grad_area;
} lv_draw_fill_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t color;
    /* Measured inwards from the edges of the area, so a border does not enlarge the rectangle. */
    int32_t width;
    lv_opa_t opa;
    lv_border_side_t side : 5;
} lv_draw_border_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_fill_dsc_init(lv_draw_fill_dsc_t* dsc);
void lv_draw_border_dsc_init(lv_draw_border_dsc_t* dsc);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_fill(lv_layer_t* layer, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_border(lv_layer_t* layer, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif

#endif
