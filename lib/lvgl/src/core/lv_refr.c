/* Refreshing a display: invalidated areas are joined, redrawn in place in the frame buffer (direct
 * mode) by the render thread, and flushed one by one. */
#include "lv_obj_private.h"
#include "../display/lv_display_private.h"
#include "../draw/lv_draw.h"
#include "../tick/lv_tick.h"
#include "../misc/lv_log.h"

/* Collects dirty areas per display and redraws them in one pass. lv_inv_area clips and stores
   areas in inv_areas, where inv_p is their count, and asks for a refresh. lv_display_refr_timer
   then updates the layouts, joins overlapping areas, and for each remaining one lets refr_area
   draw the screens and layers from bottom to top and flush the result. The list must stay
   unchanged while areas are drawn, so rendering_in_progress blocks new entries during that time.
   disp_refr names the display being refreshed and is NULL between refreshes. */
static lv_display_t* disp_refr;

lv_display_t* lv_refr_get_disp_refreshing(void) { return disp_refr; }

/* A NULL display means the default one, and a NULL area discards everything collected so far.
   Areas completely off screen are dropped. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if(disp == NULL) disp = lv_display_get_default();
    if(disp == NULL || !lv_display_is_invalidation_enabled(disp)) return;
    if(disp->rendering_in_progress) {
        LV_LOG_ERROR("detected modifying dirty areas in render");
        return;
    }
    if(area_p == NULL) {
        disp->inv_p = 0;
        return;
    }
    /* Area coordinates are inclusive, hence the -1: a width of 320 spans 0 to 319. */
    lv_area_t scr_area = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t com_area;
    if(!lv_area_intersect(&com_area, area_p, &scr_area)) return;
    if(disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
        /* In full mode the list is reduced to a single entry, the whole screen. */
        disp->inv_p = 0;
        com_area = scr_area;
    }
    /* Sent before the area is compared and stored, so a handler that adjusts it through the
       pointer affects what gets redrawn. */
    lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &com_area);
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        /* Already covered by a stored area, whose own request is still outstanding, so no new one
           is sent. */
        if(lv_area_is_in(&com_area, &disp->inv_areas[i], 0)) return;
    }
    if(disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p] = com_area;
    } else {
        /* With the list full, all entries are replaced by one for the whole screen; this costs
           more drawing but loses no area. */
        disp->inv_p = 0;
        disp->inv_areas[disp->inv_p] = scr_area;
    }
    disp->inv_p++;
    lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, NULL);
}

/* Merges overlapping areas when their bounding box has fewer pixels than both together. Two 100x10
   strips overlapping by 5 rows give 100x15, 1500 against 2000, and are joined; two 10x10 squares
   sharing one corner pixel would give 19x19, 361 against 200, and stay apart. */
static void join_areas(lv_display_t* disp) {
    for(uint32_t in = 0; in < disp->inv_p; in++) {
        if(disp->inv_area_joined[in]) continue;
        /* Starts from 0 again because areas grow as they are joined and may now overlap one that
           was passed over earlier. */
        for(uint32_t from = 0; from < disp->inv_p; from++) {
            if(disp->inv_area_joined[from] || in == from) continue;
            if(!lv_area_is_on(&disp->inv_areas[in], &disp->inv_areas[from])) continue;
            lv_area_t joined;
            lv_area_join(&joined, &disp->inv_areas[in], &disp->inv_areas[from]);
            if(lv_area_get_size(&joined) <
               lv_area_get_size(&disp->inv_areas[in]) + lv_area_get_size(&disp->inv_areas[from])) {
                disp->inv_areas[in] = joined;
                /* Absorbed areas are only flagged, so the indexes stay stable; the drawing loop
                   skips them. */
                disp->inv_area_joined[from] = 1;
            }
        }
    }
}

/* Finds the topmost object that covers the whole area opaquely, so that whatever lies beneath it
   need not be drawn. It descends only through visible, fully opaque objects that contain the area;
   NULL means there is no such object. */
static lv_obj_t* get_top_obj(const lv_area_t* area_p, lv_obj_t* obj) {
    if(!lv_area_is_in(area_p, &obj->coords, 0)) return NULL;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return NULL;
    if(lv_obj_get_layer_type(obj) != LV_LAYER_TYPE_NONE) return NULL;
    if(lv_obj_get_style_opa(obj, LV_PART_MAIN) < LV_OPA_MAX) return NULL;
    lv_cover_check_info_t info;
    info.res = LV_COVER_RES_COVER;
    info.area = area_p;
    lv_obj_send_event(obj, LV_EVENT_COVER_CHECK, &info);
    /* A masked object also affects its children, so none of them can count as covering either. */
    if(info.res == LV_COVER_RES_MASKED) return NULL;
    lv_obj_t* found = NULL;
    /* Later children are drawn on top, so the search runs from last to first. */
    for(int32_t i = (int32_t)lv_obj_get_child_count(obj) - 1; i >= 0; i--) {
        found = get_top_obj(area_p, obj->spec_attr->children[i]);
        if(found) break;
    }
    if(found == NULL && info.res == LV_COVER_RES_COVER) found = obj;
    return found;
}

/* Draws the object, its children and then its post-draw content. Clip area, opacity and blend mode
   are passed down in the layer and restored at the end; the early returns all come before the
   first change to the layer. */
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    lv_area_t clip_area_ori = layer->_clip_area;
    lv_area_t clip_coords_for_obj;
    lv_area_t obj_coords_ext = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    /* Shadows and outlines reach beyond the coordinates, so the object is clipped to the enlarged
       area, while children are normally clipped to the plain coordinates. */
    lv_area_increase(&obj_coords_ext, ext, ext);
    if(!lv_area_intersect(&clip_coords_for_obj, &clip_area_ori, &obj_coords_ext)) return;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_opa_t opa = lv_obj_get_style_opa(obj, LV_PART_MAIN);
    if(opa <= LV_OPA_MIN) return;
    lv_opa_t layer_opa_ori = layer->opa;
    lv_blend_mode_t blend_ori = layer->blend_mode;
    /* Objects that would get a layer of their own (blend mode, layered opacity) are drawn directly
     * with that mode and opacity. */
    lv_opa_t opa_layered = lv_obj_get_style_opa_layered(obj, LV_PART_MAIN);
    if(opa_layered <= LV_OPA_MIN) return;
    if(opa_layered < LV_OPA_MAX) opa = (lv_opa_t)LV_OPA_MIX2(opa, opa_layered);
    /* Mixed into the layer's value, so descendants inherit it: a parent at 127 and a child at 127
       draw the child at about a quarter. */
    if(opa < LV_OPA_MAX) layer->opa = (lv_opa_t)LV_OPA_MIX2(layer->opa, opa);
    lv_blend_mode_t mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    /* A normal mode leaves the layer's mode alone, so children keep drawing with the mode set by
       an ancestor. */
    if(mode != LV_BLEND_MODE_NORMAL) layer->blend_mode = mode;
    layer->_clip_area = clip_coords_for_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    lv_area_t clip_coords_for_children;
    bool refr_children = true;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        clip_coords_for_children = clip_area_ori;
    } else if(!lv_area_intersect(&clip_coords_for_children, &clip_area_ori, &obj->coords)) {
        refr_children = false;
    }
    if(refr_children) {
        uint32_t cnt = lv_obj_get_child_count(obj);
        for(uint32_t i = 0; i < cnt; i++) {
            layer->_clip_area = clip_coords_for_children;
            lv_obj_redraw(layer, obj->spec_attr->children[i]);
        }
    }
    /* The children changed the clip area; post drawing goes over them but belongs to this object. */
    layer->_clip_area = clip_coords_for_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    layer->_clip_area = clip_area_ori;
    layer->opa = layer_opa_ori;
    layer->blend_mode = blend_ori;
}

/* Draws top_obj and then whatever lies above it: at each level up, the later siblings followed by
   the parent's post drawing. The parent's main drawing is left out because top_obj covers it.
   Siblings need no extra clip or opacity from the parent, as get_top_obj passes only through
   opaque parents that contain the area. */
static void refr_obj_and_children(lv_layer_t* layer, lv_obj_t* top_obj) {
    if(top_obj == NULL) return;
    lv_obj_redraw(layer, top_obj);
    lv_obj_t* parent = lv_obj_get_parent(top_obj);
    lv_obj_t* border_p = top_obj;
    while(parent != NULL) {
        bool go = false;
        uint32_t cnt = lv_obj_get_child_count(parent);
        for(uint32_t i = 0; i < cnt; i++) {
            lv_obj_t* child = parent->spec_attr->children[i];
            if(!go) {
                if(child == border_p) go = true;
            } else {
                lv_obj_redraw(layer, child);
            }
        }
        lv_obj_send_event(parent, LV_EVENT_DRAW_POST_BEGIN, layer);
        lv_obj_send_event(parent, LV_EVENT_DRAW_POST, layer);
        lv_obj_send_event(parent, LV_EVENT_DRAW_POST_END, layer);
        border_p = parent;
        parent = lv_obj_get_parent(parent);
    }
}

/* Blocks until the previous flush is done. With flush_wait_cb the callback does the waiting and
   the flag is cleared here; otherwise the flag is polled until it is cleared elsewhere. */
static void wait_for_flushing(lv_display_t* disp) {
    if(disp->flush_wait_cb) {
        if(disp->flushing) disp->flush_wait_cb(disp);
        disp->flushing = 0;
        return;
    }
    while(disp->flushing) lv_delay_ms(1);
}

static void refr_area(lv_display_t* disp, const lv_area_t* area, bool last) {
    lv_layer_t* layer = &disp->layer;
    layer->buf = disp->buf_act;
    layer->buf_stride = disp->stride;
    layer->color_format = disp->color_format;
    /* The layer spans the whole frame buffer, so objects draw at their screen coordinates and only
       the clip area limits them to the dirty part. */
    lv_area_set(&layer->buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    layer->_clip_area = *area;
    layer->phy_clip_area = *area;
    layer->opa = LV_OPA_COVER;
    layer->blend_mode = LV_BLEND_MODE_NORMAL;
    /* Drawing goes straight into the frame buffer, so a flush that is still reading it has to
       finish first. */
    wait_for_flushing(disp);

    lv_obj_t* top_act = disp->act_scr ? get_top_obj(area, disp->act_scr) : NULL;
    lv_obj_t* top_prev = disp->prev_scr ? get_top_obj(area, disp->prev_scr) : NULL;
    /* The bottom layer shows only if neither screen covers the area. */
    if(top_act == NULL && top_prev == NULL) refr_obj_and_children(layer, disp->bottom_layer);
    if(top_act == NULL) top_act = disp->act_scr;
    /* The previous screen goes beneath the active one, and the top and system layers above both.
       Without a covering object a screen is drawn from its root. */
    if(disp->prev_scr) refr_obj_and_children(layer, top_prev ? top_prev : disp->prev_scr);
    refr_obj_and_children(layer, top_act);
    refr_obj_and_children(layer, disp->top_layer);
    refr_obj_and_children(layer, disp->sys_layer);
    lv_draw_layer_render(layer);

    /* Set before flush_cb, which may complete at once and clear it; setting it afterwards would
       leave the next wait hanging. */
    disp->flushing = 1;
    disp->flushing_last = last ? 1 : 0;
    lv_display_send_event(disp, LV_EVENT_FLUSH_START, (void*)area);
    if(disp->flush_cb) {
        /* The panel offset applies to the flush only, not to drawing. flush_area is a local copy,
           so a driver must not keep its pointer after the callback returns. */
        lv_area_t flush_area = *area;
        lv_area_move(&flush_area, disp->offset_x, disp->offset_y);
        disp->flush_cb(disp, &flush_area, disp->buf_act);
    } else {
        /* Nothing will report completion without a callback, so the flag is cleared here. */
        disp->flushing = 0;
    }
    lv_display_send_event(disp, LV_EVENT_FLUSH_FINISH, (void*)area);
}

/* Refreshes immediately instead of waiting for the timer, for one display or, with NULL, for each
   that has a refresh timer. */
void lv_refr_now(lv_display_t* disp) {
    if(disp) {
        if(disp->refr_timer) lv_display_refr_timer(disp->refr_timer);
        return;
    }
    for(lv_display_t* d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        if(d->refr_timer) lv_display_refr_timer(d->refr_timer);
    }
}

void lv_display_refr_timer(lv_timer_t* timer) {
    lv_display_t* disp = (lv_display_t*)lv_timer_get_user_data(timer);
    disp_refr = disp;
    /* Paused before the work starts, so that a resume triggered during it isn't undone. */
    lv_timer_pause(timer);
    if(disp->buf_act == NULL) {
        LV_LOG_WARN("No draw buffer");
        disp_refr = NULL;
        return;
    }
    lv_display_send_event(disp, LV_EVENT_REFR_START, NULL);
    /* Layouts come first because they can move objects and so add dirty areas, which then belong
       to this refresh. */
    if(disp->act_scr) lv_obj_update_layout(disp->act_scr);
    if(disp->prev_scr) lv_obj_update_layout(disp->prev_scr);
    if(disp->bottom_layer) lv_obj_update_layout(disp->bottom_layer);
    if(disp->top_layer) lv_obj_update_layout(disp->top_layer);
    if(disp->sys_layer) lv_obj_update_layout(disp->sys_layer);
    if(disp->act_scr == NULL) {
        disp->inv_p = 0;
    } else if(disp->inv_p > 0) {
        join_areas(disp);
        lv_display_send_event(disp, LV_EVENT_RENDER_START, NULL);
        int32_t last_i = -1;
        for(uint32_t i = 0; i < disp->inv_p; i++) {
            /* Finds the last area that will be drawn, for flushing_last. With four areas and index
               3 absorbed by another, it is 2. */
            if(!disp->inv_area_joined[i]) last_i = (int32_t)i;
        }
        for(uint32_t i = 0; i < disp->inv_p; i++) {
            if(disp->inv_area_joined[i]) continue;
            disp->rendering_in_progress = 1;
            lv_area_t area = disp->inv_areas[i];
            refr_area(disp, &area, (int32_t)i == last_i);
            disp->rendering_in_progress = 0;
        }
        lv_display_send_event(disp, LV_EVENT_RENDER_READY, NULL);
    }
    /* The flags are cleared for the whole buffer; a leftover one would make the next refresh skip
       a new area stored at that index. */
    for(uint32_t i = 0; i < LV_INV_BUF_SIZE; i++) disp->inv_area_joined[i] = 0;
    disp->inv_p = 0;
    /* Sent after the list is reset, so areas invalidated by a handler are kept for the next
       refresh. */
    lv_display_send_event(disp, LV_EVENT_REFR_READY, NULL);
    disp_refr = NULL;
}
