/*
 * Fills image descriptors with defaults and turns a draw request into a queued task, dropping
 * requests that would show nothing.
 */
#include "lv_draw_image.h"
#include "../stdlib/lv_string.h"

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->recolor = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->antialias = 1;
    dsc->base.dsc_size = sizeof(lv_draw_image_dsc_t);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->src == NULL) return;
    lv_draw_image_dsc_t d = *dsc;
    /* Combines both opacities on a copy, as the caller's descriptor is const; 128 with 128 gives
       about 64. */
    if(layer->opa < LV_OPA_MAX) d.opa = (lv_opa_t)LV_OPA_MIX2(d.opa, layer->opa);
    if(d.opa <= LV_OPA_MIN) return;
    lv_area_t clipped;
    /* Only tests for overlap. The task keeps the full coords, because their corner positions the
       image. */
    if(!lv_area_intersect(&clipped, coords, &layer->_clip_area)) return;
    if(lv_area_get_size(&d.image_area) == 0) d.image_area = *coords;
    lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_IMAGE, &d, sizeof(d));
}
