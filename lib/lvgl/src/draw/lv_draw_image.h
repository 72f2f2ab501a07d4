/* Image drawing. */
#ifndef LV_DRAW_IMAGE_H
#define LV_DRAW_IMAGE_H

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* base must come first, since lv_draw_add_task writes the layer through it. */
typedef struct {
    lv_draw_dsc_base_t base;
    /* Not copied with the task, so the source must stay valid until the layer is rendered. */
    const void* src;
    /* In tenths of a degree: 900 is a quarter turn. */
    int32_t rotation;
    /* LV_SCALE_NONE (256) is the original size, so 512 doubles it. */
    int32_t scale_x;
    int32_t scale_y;
    int32_t skew_x;
    int32_t skew_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode : 4;
    uint16_t antialias : 1;
    uint16_t tile : 1;
    int32_t clip_radius;
    lv_area_t image_area;
} lv_draw_image_dsc_t;

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* Draws the image source with its top-left pixel at coords' top-left corner. */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif

#endif
