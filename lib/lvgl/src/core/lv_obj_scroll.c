/* Scrolling: offsets, bounded scrolling, readjusting after size changes, scrollbar areas. */
#include "lv_obj_private.h"
#include "../display/lv_display_private.h"

/* Moves an object's children by a scroll offset, limits how far they go and computes where the
   scrollbars lie. The offset is stored negated: scrolling 30 pixels down is stored as -30 and read
   back as 30, while the deltas passed around are movements of the content, so negative ones go
   towards the end. Immediate and animated scrolling both end in lv_obj_scroll_by_raw, which keeps
   the offset and the children's coordinates in step. The limits come from those coordinates, so
   they need an up-to-date layout. */
#define SCROLL_ANIM_TIME_MIN 200
#define SCROLL_ANIM_TIME_MAX 400

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    lv_obj_allocate_spec_attr(obj);
    if(obj->spec_attr->scrollbar_mode == mode) return;
    obj->spec_attr->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_dir = dir;
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_x = align;
}

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_y = align;
}

/* Objects without an attribute block report a fixed default, as the three getters below do. A
   newly allocated block has to start with the same values, or merely allocating it would change
   the answers. */
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return obj->spec_attr ? (lv_scrollbar_mode_t)obj->spec_attr->scrollbar_mode : LV_SCROLLBAR_MODE_AUTO;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return obj->spec_attr ? (lv_dir_t)obj->spec_attr->scroll_dir : LV_DIR_ALL;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return obj->spec_attr ? (lv_scroll_snap_t)obj->spec_attr->scroll_snap_x : LV_SCROLL_SNAP_NONE;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return obj->spec_attr ? (lv_scroll_snap_t)obj->spec_attr->scroll_snap_y : LV_SCROLL_SNAP_NONE;
}

/* Flips the sign of the stored offset, so a positive result means scrolled towards the end. */
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->spec_attr ? -obj->spec_attr->scroll.x : 0; }

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->spec_attr ? -obj->spec_attr->scroll.y : 0; }

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return lv_obj_get_scroll_y(obj); }

int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return lv_obj_get_scroll_x(obj); }

/* Tells how many pixels can still be scrolled until the content's end meets the bottom of the
   content box; negative if the content ends above it. The larger of the children's extent and the
   object's own content decides. */
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    int32_t child_res = 0;
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.y2 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN));
    }
    int32_t pad_top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    int32_t pad_bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    /* With the lowest child edge at 300, y2 239 and 10 of bottom space, 300 - 229 leaves 71.
       Without children, LV_COORD_MIN lets the self size decide. */
    if(cnt) child_res -= (obj->coords.y2 - pad_bottom);
    else child_res = LV_COORD_MIN;
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h = self_h - (lv_obj_get_height(obj) - pad_top - pad_bottom);
    /* Children's coords already include the scroll, but the self size does not, so it is
       subtracted here: own height 300, box 200 and scroll 40 leave 60. */
    self_h -= lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self_h);
}

/* Horizontal counterpart of lv_obj_get_scroll_bottom, with the same sign rules. */
int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    int32_t child_res = 0;
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.x2 + lv_obj_get_style_margin_right(child, LV_PART_MAIN));
    }
    int32_t pad_left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    int32_t pad_right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    if(cnt) child_res -= (obj->coords.x2 - pad_right);
    else child_res = LV_COORD_MIN;
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w = self_w - (lv_obj_get_width(obj) - pad_left - pad_right);
    self_w -= lv_obj_get_scroll_x(obj);
    return LV_MAX(child_res, self_w);
}

/* Reports the current offset, even while an animation is still on its way to another one. */
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end) {
    end->x = lv_obj_get_scroll_x(obj);
    end->y = lv_obj_get_scroll_y(obj);
}

/* The step through which all scrolling passes. Positive values move the content right and down,
   and no limits are applied. */
lv_result_t lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y) {
    if(x == 0 && y == 0) return LV_RESULT_OK;
    lv_obj_allocate_spec_attr(obj);
    /* The offset and the children's coordinates must change by the same amount, or later positions
       computed from the offset would be wrong. Floating direct children stay in place. */
    obj->spec_attr->scroll.x += x;
    obj->spec_attr->scroll.y += y;
    lv_obj_move_children_by(obj, x, y, true);
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL, NULL);
    /* A handler may have deleted the object, so it is not touched again after a result other than
       OK. */
    if(res != LV_RESULT_OK) return res;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

/* The animated value is an absolute stored offset, turned into a step here: with -30 stored and v
   -50, the step is -20. Skipped frames therefore add no error. */
static void scroll_x_anim(void* obj, int32_t v) {
    lv_obj_scroll_by_raw((lv_obj_t*)obj, v + lv_obj_get_scroll_x((lv_obj_t*)obj), 0);
}

static void scroll_y_anim(void* obj, int32_t v) {
    lv_obj_scroll_by_raw((lv_obj_t*)obj, 0, v + lv_obj_get_scroll_y((lv_obj_t*)obj));
}

static void scroll_end_cb(lv_anim_t* a) { lv_obj_send_event((lv_obj_t*)a->var, LV_EVENT_SCROLL_END, NULL); }

/* Scrolls by a content movement without checking limits; lv_obj_scroll_by_bounded does that first.
   When animated, each axis gets its own animation and its own begin and end events. */
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        lv_display_t* d = lv_obj_get_display(obj);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_completed_cb(&a, scroll_end_cb);
        if(dx) {
            /* The duration derives from a speed of half the resolution and is kept within the two
               limits defined at the top. */
            uint32_t t = lv_anim_speed_clamped((uint32_t)lv_display_get_horizontal_resolution(d) / 2,
                                               SCROLL_ANIM_TIME_MIN, SCROLL_ANIM_TIME_MAX);
            lv_anim_set_duration(&a, t);
            int32_t sx = lv_obj_get_scroll_x(obj);
            /* The range is in stored, negated form: a scroll of 30 and dx -20 animate from -30 to
               -50. */
            lv_anim_set_values(&a, -sx, -sx + dx);
            lv_anim_set_exec_cb(&a, scroll_x_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            /* The animation is passed along before it starts, so a handler can still adjust it.
               Any result other than OK cancels the scroll. */
            if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
            lv_anim_start(&a);
        }
        if(dy) {
            uint32_t t = lv_anim_speed_clamped((uint32_t)lv_display_get_vertical_resolution(d) / 2,
                                               SCROLL_ANIM_TIME_MIN, SCROLL_ANIM_TIME_MAX);
            lv_anim_set_duration(&a, t);
            int32_t sy = lv_obj_get_scroll_y(obj);
            lv_anim_set_values(&a, -sy, -sy + dy);
            lv_anim_set_exec_cb(&a, scroll_y_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
            lv_anim_start(&a);
        }
    } else {
        /* A running animation holds absolute values and would pull the content back on its next
           step, so both are removed first. */
        lv_anim_delete(obj, scroll_y_anim);
        lv_anim_delete(obj, scroll_x_anim);
        if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, NULL) != LV_RESULT_OK) return;
        if(lv_obj_scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
    }
}

/* Shortens the movement so the content stays within its range, then passes on what is left. If
   nothing remains, no scroll and no events occur. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    lv_obj_update_layout(obj);
    int32_t x_current = -lv_obj_get_scroll_x(obj);
    int32_t x_bounded = x_current + dx;
    if(lv_obj_get_style_base_dir(obj, LV_PART_MAIN) != LV_BASE_DIR_RTL) {
        if(x_bounded > 0) x_bounded = 0;
        /* The end limit is checked only when moving towards the end, so content already beyond it
           can still be brought back in steps. */
        if(x_bounded < x_current) {
            /* Scrolled distance plus remaining distance is the full range. With 40 scrolled and 60
               left it is 100; dx -90 would reach -130, is held at -100 and becomes -60. */
            int32_t scroll_max = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
            /* Content smaller than the box gives a negative sum, which means no range at all. */
            if(scroll_max < 0) scroll_max = 0;
            if(x_bounded < -scroll_max) x_bounded = -scroll_max;
        }
    }
    int32_t y_current = -lv_obj_get_scroll_y(obj);
    int32_t y_bounded = y_current + dy;
    if(y_bounded > 0) y_bounded = 0;
    if(y_bounded < y_current) {
        int32_t scroll_max = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
        if(scroll_max < 0) scroll_max = 0;
        if(y_bounded < -scroll_max) y_bounded = -scroll_max;
    }
    dx = x_bounded - x_current;
    dy = y_bounded - y_current;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

/* Targets are offsets as the getters report them and are not limited to the content. */
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    /* Stops the old animation so that the current offset is a steady starting point for the
       difference below: from 30 to 50 gives -20. */
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by(obj, lv_obj_get_scroll_x(obj) - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by(obj, 0, lv_obj_get_scroll_y(obj) - y, anim_en);
}

/* Scrolls the direct parent vertically until the object fits its content box; horizontal position
   and higher ancestors are left alone. */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_t* parent = obj->parent;
    if(parent == NULL) return;
    lv_obj_update_layout(obj);
    int32_t top = lv_obj_get_style_space_top(parent, 0), bottom = lv_obj_get_style_space_bottom(parent, 0);
    int32_t dy = 0;
    lv_scroll_snap_t snap = lv_obj_get_scroll_snap_y(parent);
    int32_t ptop = parent->coords.y1 + top, pbot = parent->coords.y2 - bottom;
    if(snap == LV_SCROLL_SNAP_CENTER) {
        /* Aligns the middles: a box from 0 to 199 has its middle at 99, and an object at 300 with
           height 40 at 320, so dy is -221. */
        dy = (ptop + (pbot - ptop) / 2) - (obj->coords.y1 + lv_obj_get_height(obj) / 2);
    } else if(snap == LV_SCROLL_SNAP_START || obj->coords.y1 < ptop) {
        /* Tested before the bottom edge, so an object sticking out at both ends is aligned by its
           top. */
        dy = ptop - obj->coords.y1;
    } else if(snap == LV_SCROLL_SNAP_END || obj->coords.y2 > pbot) {
        dy = pbot - obj->coords.y2;
    }
    lv_obj_scroll_by_bounded(parent, 0, dy, anim_en);
}

/* Only animated scrolling counts; an immediate scroll is finished when its call returns. */
bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    return lv_anim_get((void*)obj, scroll_y_anim) != NULL || lv_anim_get((void*)obj, scroll_x_anim) != NULL;
}

void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    LV_UNUSED(obj);
    LV_UNUSED(anim_en);
}

/* Computes both bars in absolute coordinates. A bar that is not drawn keeps the empty area set
   first, whose size of 0 lets callers skip it. */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor_area, lv_area_t* ver_area) {
    lv_area_set(hor_area, 0, 0, -1, -1);
    lv_area_set(ver_area, 0, 0, -1, -1);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_scrollbar_mode_t sm = lv_obj_get_scrollbar_mode(obj);
    if(sm == LV_SCROLLBAR_MODE_OFF || sm == LV_SCROLLBAR_MODE_ACTIVE) return;
    lv_dir_t sd = lv_obj_get_scroll_dir(obj);
    int32_t st = lv_obj_get_scroll_top(obj);
    int32_t sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj);
    int32_t sr = lv_obj_get_scroll_right(obj);
    /* In ON mode a bar is wanted even if nothing can be scrolled; otherwise there must be distance
       left on at least one side. */
    bool ver_draw = (sd & LV_DIR_VER) && (sm == LV_SCROLLBAR_MODE_ON || (st > 0 || sb > 0));
    bool hor_draw = (sd & LV_DIR_HOR) && (sm == LV_SCROLLBAR_MODE_ON || (sl > 0 || sr > 0));
    if(!hor_draw && !ver_draw) return;
    int32_t end_space = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t side_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t top_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t tickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    int32_t obj_h = lv_obj_get_height(obj);
    int32_t obj_w = lv_obj_get_width(obj);
    /* When both bars show, each track is shortened by the other's thickness to keep the corner
       free. */
    int32_t ver_reg_space = ver_draw ? tickness : 0;
    int32_t hor_req_space = hor_draw ? tickness : 0;
    int32_t rem;
    int32_t sb_min_len = LV_DPX(10);
    if(ver_draw && tickness > 0) {
        ver_area->y1 = obj->coords.y1;
        ver_area->y2 = obj->coords.y2;
        ver_area->x2 = obj->coords.x2 - side_space;
        ver_area->x1 = ver_area->x2 - tickness + 1;
        /* The bar takes the same share of the track as the visible part takes of the content:
           height 200 with 50 above and 150 below, without padding, gives 200 * 200 / 400 = 100. */
        int32_t sb_h = ((obj_h - top_space - end_space - hor_req_space) * obj_h) / (obj_h + st + sb);
        sb_h = LV_MAX(sb_h, sb_min_len);
        /* The free travel is computed after the minimum length is applied, so an enlarged bar
           still stops at the end of its track. */
        rem = (obj_h - top_space - end_space - hor_req_space) - sb_h;
        int32_t scroll_h = obj_h + st + sb - obj_h;
        if(scroll_h <= 0) {
            ver_area->y1 = obj->coords.y1 + top_space;
            ver_area->y2 = obj->coords.y2 - end_space - hor_req_space - 1;
        } else {
            /* Measured from the end, so that nothing left below puts the bar exactly at the
               bottom. In the example, 100 * 150 / 200 = 75 and 100 - 75 = 25, so the bar covers
               offsets 25 to 124. */
            int32_t sb_y = (rem * sb) / scroll_h;
            sb_y = rem - sb_y;
            ver_area->y1 = obj->coords.y1 + sb_y + top_space;
            ver_area->y2 = ver_area->y1 + sb_h - 1;
            /* Scrolled past the start, the bar is pinned to the top and gets shorter, down to
               about the minimum length. The test below does the same at the bottom. */
            if(ver_area->y1 < obj->coords.y1 + top_space) {
                ver_area->y1 = obj->coords.y1 + top_space;
                if(ver_area->y1 + sb_min_len > ver_area->y2) ver_area->y2 = ver_area->y1 + sb_min_len;
            }
            if(ver_area->y2 > obj->coords.y2 - hor_req_space - end_space) {
                ver_area->y2 = obj->coords.y2 - hor_req_space - end_space;
                if(ver_area->y2 - sb_min_len < ver_area->y1) ver_area->y1 = ver_area->y2 - sb_min_len;
            }
        }
    }
    if(hor_draw && tickness > 0) {
        hor_area->y2 = obj->coords.y2 - end_space;
        hor_area->y1 = hor_area->y2 - tickness + 1;
        hor_area->x1 = obj->coords.x1;
        hor_area->x2 = obj->coords.x2;
        /* Horizontal counterpart of the height calculation; the right padding is used at both ends
           of this track. */
        int32_t sb_w = ((obj_w - side_space * 2 - ver_reg_space) * obj_w) / (obj_w + sl + sr);
        sb_w = LV_MAX(sb_w, sb_min_len);
        rem = (obj_w - side_space * 2 - ver_reg_space) - sb_w;
        int32_t scroll_w = obj_w + sl + sr - obj_w;
        if(scroll_w <= 0) {
            hor_area->x1 = obj->coords.x1 + side_space;
            hor_area->x2 = obj->coords.x2 - side_space - ver_reg_space - 1;
        } else {
            int32_t sb_x = (rem * sr) / scroll_w;
            sb_x = rem - sb_x;
            hor_area->x1 = obj->coords.x1 + sb_x + side_space;
            hor_area->x2 = hor_area->x1 + sb_w - 1;
        }
    }
}

/* Redraws just the bars, for changes that move them without altering the object itself. */
void lv_obj_scrollbar_invalidate(lv_obj_t* obj) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if(lv_area_get_size(&hor) > 0) lv_obj_invalidate_area(obj, &hor);
    if(lv_area_get_size(&ver) > 0) lv_obj_invalidate_area(obj, &ver);
}

/* Closes a gap after the end of the content, for instance once children have shrunk. An axis with
   snapping enabled is left alone. */
void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) {
        int32_t st = lv_obj_get_scroll_top(obj);
        int32_t sb = lv_obj_get_scroll_bottom(obj);
        if(sb < 0 && st > 0) {
            /* Moves back by the gap but never past the start: a gap of 30 with 50 scrolled moves
               by 30, with 20 scrolled only by 20. */
            sb = LV_MIN(st, -sb);
            lv_obj_scroll_by(obj, 0, sb, anim_en);
        }
    }
    if(lv_obj_get_scroll_snap_x(obj) == LV_SCROLL_SNAP_NONE) {
        int32_t sl = lv_obj_get_scroll_left(obj);
        int32_t sr = lv_obj_get_scroll_right(obj);
        if(sr < 0 && sl > 0) {
            sr = LV_MIN(sl, -sr);
            lv_obj_scroll_by(obj, sr, 0, anim_en);
        }
    }
}
