/* Drawing of plain objects: background, border, scrollbars; draw descriptors from styles. */
#include "lv_obj_private.h"
#include "lv_obj_draw.h"
#include "../display/lv_display_private.h"

/* Fills a descriptor from the styles of one part. The descriptor must already be initialized,
   because bg_opa and border_opa are read before they are written. A caller can preset either to
   LV_OPA_TRANSP to skip that element and its style lookups. */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc) {
    lv_opa_t opa = LV_OPA_COVER;
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->radius = lv_obj_get_style_radius(obj, part);
    if(draw_dsc->bg_opa != LV_OPA_TRANSP) {
        draw_dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        /* At or below LV_OPA_MIN nothing would be visible, so color and gradient keep the values
           the descriptor came with. */
        if(draw_dsc->bg_opa > LV_OPA_MIN) {
            draw_dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
            lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
            draw_dsc->bg_grad.dir = dir;
            if(dir != LV_GRAD_DIR_NONE) {
                /* The style gradient has two ends: the first stop reuses the background color read
                   above, the second has its own color. Positions are narrowed to 8 bits, so they
                   must lie within 0 to 255. */
                draw_dsc->bg_grad.stops_count = 2;
                draw_dsc->bg_grad.stops[0].color = draw_dsc->bg_color;
                draw_dsc->bg_grad.stops[0].frac = (uint8_t)lv_obj_get_style_bg_main_stop(obj, part);
                draw_dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
                draw_dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                draw_dsc->bg_grad.stops[1].frac = (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part);
                draw_dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
            }
        }
    }
    draw_dsc->border_width = lv_obj_get_style_border_width(obj, part);
    /* With no border, border_opa is left as it was. Code that asks whether a border is visible
       must therefore check the width as well, as lv_obj_draw_scrollbar does. */
    if(draw_dsc->border_width) {
        if(draw_dsc->border_opa != LV_OPA_TRANSP) {
            draw_dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
            if(draw_dsc->border_opa > LV_OPA_MIN) {
                draw_dsc->border_side = lv_obj_get_style_border_side(obj, part);
                draw_dsc->border_color = lv_obj_get_style_border_color(obj, part);
            }
        }
    }
    draw_dsc->outline_width = 0;
    draw_dsc->shadow_width = 0;
    if(opa < LV_OPA_MAX) {
        draw_dsc->bg_opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->bg_opa, opa);
        draw_dsc->border_opa = (lv_opa_t)LV_OPA_MIX2(draw_dsc->border_opa, opa);
    }
}

/* Returns early for invisible text, leaving color, font and spacing untouched. Callers should
   check opa before relying on those fields. */
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_text_opa(obj, part);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    draw_dsc->color = lv_obj_get_style_text_color(obj, part);
    draw_dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    draw_dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    draw_dsc->decor = lv_obj_get_style_text_decor(obj, part);
    draw_dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    draw_dsc->font = lv_obj_get_style_text_font(obj, part);
    draw_dsc->align = lv_obj_get_style_text_align(obj, part);
}

/* As with labels, an invisible image returns before the remaining fields are set. The recolor
   value is looked up only when its opacity is above 0. */
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc) {
    draw_dsc->base.obj = obj;
    draw_dsc->base.part = part;
    draw_dsc->opa = lv_obj_get_style_image_opa(obj, part);
    if(draw_dsc->opa <= LV_OPA_MIN) return;
    draw_dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    if(draw_dsc->recolor_opa > 0) draw_dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    draw_dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

/* Finds how far shadow and outline reach beyond the object. Both start from the same edge, so the
   larger counts and not the sum: a visible shadow of width 20 needs 20 / 2 + 1 = 11, an outline of
   width 2 with pad 3 needs 5, and the result is 11. */
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t* obj, lv_part_t part) {
    int32_t s = 0;
    int32_t sh_width = lv_obj_get_style_shadow_width(obj, part);
    if(sh_width && lv_obj_get_style_shadow_opa(obj, part) > LV_OPA_MIN) s = LV_MAX(s, sh_width / 2 + 1);
    int32_t outline_width = lv_obj_get_style_outline_width(obj, part);
    if(outline_width && lv_obj_get_style_outline_opa(obj, part) > LV_OPA_MIN) {
        int32_t pad = lv_obj_get_style_outline_pad(obj, part);
        s = LV_MAX(s, pad + outline_width);
    }
    return s;
}

/* Asks the event handlers for the new overhang, then stores it between two invalidations. The
   first still uses the old size and the second the new one. When 11 shrinks to 0 the first clears
   the leftover shadow; when 0 grows to 11 the second covers the new margin. */
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj) {
    int32_t s_old = lv_obj_get_ext_draw_size(obj);
    int32_t s_new = 0;
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s_new);
    if(s_new != s_old) lv_obj_invalidate(obj);
    /* An object with no overhang and no spec_attr is not given one just to store 0. If the block
       exists, 0 must still be written to replace the older value. */
    if(s_new || obj->spec_attr) {
        lv_obj_allocate_spec_attr(obj);
        obj->spec_attr->ext_draw_size = s_new;
    }
    if(s_new != s_old) lv_obj_invalidate(obj);
}

/* A missing spec_attr stands for an overhang of 0, matching the allocation rule above. */
int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->ext_draw_size : 0; }

/* Tells which intermediate layer the main part needs. A scale of 256 is the neutral value, so any
   other scale, or a rotation, demands a transform layer, and this is tested first. */
lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t* obj) {
    if(lv_obj_get_style_transform_rotation(obj, 0) != 0 || lv_obj_get_style_transform_scale_x(obj, 0) != 256 ||
       lv_obj_get_style_transform_scale_y(obj, 0) != 256)
        return LV_LAYER_TYPE_TRANSFORM;
    if(lv_obj_get_style_opa_layered(obj, 0) != LV_OPA_COVER ||
       lv_obj_get_style_blend_mode(obj, 0) != LV_BLEND_MODE_NORMAL)
        return LV_LAYER_TYPE_SIMPLE;
    return LV_LAYER_TYPE_NONE;
}

/* Reports whether the object hides everything behind area. A wrong "cover" would leave stale
   pixels, because what lies behind might not be drawn, so each doubt ends in NOT_COVER. */
lv_cover_res_t lv_obj_cover_check(lv_obj_t* obj, const lv_area_t* area) {
    int32_t r = lv_obj_get_style_radius(obj, LV_PART_MAIN);
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    /* A radius cannot exceed half of the shorter side: for a 100 x 40 object a radius of 50
       becomes 20. */
    r = LV_MIN(r, LV_MIN(w, h) / 2);
    lv_area_t coords = obj->coords;
    if(!lv_area_is_in(area, &coords, r)) return LV_COVER_RES_NOT_COVER;
    if(r > 0) {
        /* the corners are not covered */
        lv_area_t inner = coords;
        /* The two strips form a cross that leaves out the corner squares. For x 0..99, y 0..39 and
           r = 10, one strip spans x 10..89 and the other y 10..29; the area must fit entirely
           within one of them. */
        inner.x1 += r;
        inner.x2 -= r;
        lv_area_t inner2 = coords;
        inner2.y1 += r;
        inner2.y2 -= r;
        if(!lv_area_is_in(area, &inner, 0) && !lv_area_is_in(area, &inner2, 0)) return LV_COVER_RES_NOT_COVER;
    }
    if(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) return LV_COVER_RES_NOT_COVER;
    /* Each gradient stop has its own opacity, so a solid bg_opa alone does not prove the
       background opaque. */
    if(lv_obj_get_style_bg_grad_dir(obj, LV_PART_MAIN) != LV_GRAD_DIR_NONE &&
       (lv_obj_get_style_bg_main_opa(obj, 0) < LV_OPA_MAX || lv_obj_get_style_bg_grad_opa(obj, 0) < LV_OPA_MAX))
        return LV_COVER_RES_NOT_COVER;
    if(lv_obj_get_style_blend_mode(obj, 0) != LV_BLEND_MODE_NORMAL) return LV_COVER_RES_NOT_COVER;
    if(lv_obj_get_style_opa(obj, 0) < LV_OPA_MAX) return LV_COVER_RES_NOT_COVER;
    return LV_COVER_RES_COVER;
}

void lv_obj_draw_main(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_layer_t* layer = lv_event_get_layer(e);
    lv_draw_rect_dsc_t draw_dsc;
    /* Must run before the style lookup, which reads opacity fields that would otherwise be
       uninitialized stack memory. */
    lv_draw_rect_dsc_init(&draw_dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &draw_dsc);
    lv_draw_rect(layer, &draw_dsc, &obj->coords);
}

void lv_obj_draw_scrollbar(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_layer_t* layer = lv_event_get_layer(e);
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    /* Leaves before any style is looked up when neither bar has an area. */
    if(lv_area_get_size(&hor) == 0 && lv_area_get_size(&ver) == 0) return;
    lv_draw_rect_dsc_t draw_dsc;
    lv_draw_rect_dsc_init(&draw_dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &draw_dsc);
    /* Skips drawing when neither background nor border would show. The width test is needed
       because a zero-width border keeps its initial opacity. */
    if(draw_dsc.bg_opa <= LV_OPA_MIN && (draw_dsc.border_opa <= LV_OPA_MIN || draw_dsc.border_width == 0)) return;
    /* Both bars share one descriptor, and each is drawn only if its own area is not empty. */
    if(lv_area_get_size(&ver) > 0) lv_draw_rect(layer, &draw_dsc, &ver);
    if(lv_area_get_size(&hor) > 0) lv_draw_rect(layer, &draw_dsc, &hor);
}
