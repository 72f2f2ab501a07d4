/*
 * Turns a rectangle description into at most two draw tasks, a background fill and then a border,
 * and queues them on a layer. lv_draw_rect copies the matching fields into a smaller descriptor
 * for each part and hands it to lv_draw_fill or lv_draw_border, which can also be called directly.
 * Those two scale the opacity by the layer's own and drop what would be invisible or outside the
 * clip area. An init function has to run before any field is set, because it zeroes the whole
 * struct.
 */
#include "lv_draw_rect.h"
#include "../stdlib/lv_string.h"

static lv_opa_t layer_opa(const lv_layer_t* layer, lv_opa_t opa) {
    if(layer->opa < LV_OPA_MAX) return (lv_opa_t)LV_OPA_MIX2(opa, layer->opa);
    return opa;
}

/* The stop opacities stay 0 here, so a caller that turns the gradient on has to supply them along
   with the direction. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops_count = 2;
    dsc->border_color = lv_color_black();
    dsc->shadow_color = lv_color_black();
    dsc->bg_image_opa = LV_OPA_COVER;
    dsc->bg_opa = LV_OPA_COVER;
    dsc->outline_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->shadow_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(lv_draw_rect_dsc_t);
}

void lv_draw_fill_dsc_init(lv_draw_fill_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(lv_draw_fill_dsc_t);
}

void lv_draw_border_dsc_init(lv_draw_border_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(lv_draw_border_dsc_t);
}

void lv_draw_fill(lv_layer_t* layer, const lv_draw_fill_dsc_t* dsc, const lv_area_t* coords) {
    /* Work on a copy, so the layer's opacity is not multiplied into the caller's descriptor. */
    lv_draw_fill_dsc_t d = *dsc;
    d.opa = layer_opa(layer, d.opa);
    if(d.opa <= LV_OPA_MIN) return;
    lv_area_t clipped;
    if(!lv_area_intersect(&clipped, coords, &layer->_clip_area)) return;
    /* The task gets the full area, not the clipped one: corners and gradient are laid out from the
       unclipped edges. */
    lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_FILL, &d, sizeof(d));
}

void lv_draw_border(lv_layer_t* layer, const lv_draw_border_dsc_t* dsc, const lv_area_t* coords) {
    lv_draw_border_dsc_t d = *dsc;
    d.opa = layer_opa(layer, d.opa);
    if(d.opa <= LV_OPA_MIN || d.width <= 0 || d.side == LV_BORDER_SIDE_NONE) return;
    lv_area_t clipped;
    if(!lv_area_intersect(&clipped, coords, &layer->_clip_area)) return;
    lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_BORDER, &d, sizeof(d));
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if(lv_area_get_width(coords) <= 0 || lv_area_get_height(coords) <= 0) return;
    if(dsc->bg_opa > LV_OPA_MIN) {
        lv_draw_fill_dsc_t fill;
        lv_draw_fill_dsc_init(&fill);
        fill.base = dsc->base;
        /* The copied base carries the size of the rectangle descriptor, so it must be set again. */
        fill.base.dsc_size = sizeof(fill);
        fill.radius = dsc->radius;
        fill.opa = dsc->bg_opa;
        fill.color = dsc->bg_color;
        fill.grad = dsc->bg_grad;
        if(fill.grad.dir != LV_GRAD_DIR_HOR && fill.grad.dir != LV_GRAD_DIR_VER) fill.grad.dir = LV_GRAD_DIR_NONE;
        /* From 0 to -1 is a width of 0, an empty area, which makes the gradient span the filled
           rectangle. */
        lv_area_set(&fill.grad_area, 0, 0, -1, -1);
        lv_draw_fill(layer, &fill, coords);
    }
    if(dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN) {
        lv_draw_border_dsc_t border;
        lv_draw_border_dsc_init(&border);
        border.base = dsc->base;
        border.base.dsc_size = sizeof(border);
        border.radius = dsc->radius;
        border.color = dsc->border_color;
        border.opa = dsc->border_opa;
        border.width = dsc->border_width;
        border.side = dsc->border_side;
        lv_draw_border(layer, &border, coords);
    }
}
