/* Sizes, positions, the layout pass and invalidation of objects. */
#include "lv_obj_private.h"
#include "../display/lv_display_private.h"
#include "../layouts/flex/lv_flex.h"

/* Turns size and position styles into absolute, inclusive pixel rectangles and marks changed
   screen areas for redraw. The setters only store local style values; coords change later, when
   lv_obj_update_layout walks the screen's tree and calls lv_obj_refr_size and lv_obj_refr_pos on
   dirty objects. Getters that read coords therefore report the last finished pass, so code that
   has just changed a style must run the layout before measuring. The flag below is shared by all
   screens and keeps a pass from starting inside another one. */
static bool layout_update_running;

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

/* Writes the property for selector 0 only if no local value exists yet or the stored one differs,
   so repeating a setter with the same value has no effect. */
static void set_local_if_differs(lv_obj_t* obj, lv_style_prop_t prop, int32_t v) {
    lv_style_value_t cur;
    if(lv_obj_get_local_style_prop(obj, prop, &cur, 0) == LV_STYLE_RES_FOUND && cur.num == v) return;
    lv_style_value_t nv;
    /* The value type is a union, so clearing the pointer first leaves no undefined bytes where a
       pointer is wider than num. */
    nv.ptr = NULL;
    nv.num = v;
    lv_obj_set_local_style_prop(obj, prop, nv, 0);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) { set_local_if_differs(obj, LV_STYLE_X, x); }

void lv_obj_set_y(lv_obj_t* obj, int32_t y) { set_local_if_differs(obj, LV_STYLE_Y, y); }

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) { set_local_if_differs(obj, LV_STYLE_WIDTH, w); }

void lv_obj_set_height(lv_obj_t* obj, int32_t h) { set_local_if_differs(obj, LV_STYLE_HEIGHT, h); }

/* Adds the left and right space so that the content box, not the outer box, gets the given width:
   100 with 10 on both sides sets 120. It expects plain pixels, because the addition would alter an
   encoded percentage or LV_SIZE_CONTENT. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0));
}

void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0));
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { set_local_if_differs(obj, LV_STYLE_LAYOUT, (int32_t)layout); }

/* True when the parent's layout decides the position, in which case lv_obj_refr_pos leaves the
   object alone. Hidden, floating and layout-ignoring objects are exempt, and so is a screen, which
   has no parent. */
bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) return false;
    lv_obj_t* parent = obj->parent;
    if(parent == NULL) return false;
    return lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

/* Sets two bits that work together: the one on the screen makes lv_obj_update_layout start a pass,
   and the one on the object tells that pass which object to recompute. With either missing, the
   object would not be updated. */
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
    lv_display_t* disp = lv_obj_get_display(scr);
    lv_display_send_event(disp, LV_EVENT_REFR_REQUEST, NULL);
}

static void layout_update_core(lv_obj_t* obj) {
    uint32_t cnt = lv_obj_get_child_count(obj);
    /* Children go first, so a parent sized by its content measures children that have already been
       refreshed. A leaf has a count of 0, which keeps spec_attr from being read when it is null. */
    for(uint32_t i = 0; i < cnt; i++) layout_update_core(obj->spec_attr->children[i]);
    if(obj->layout_inv) {
        /* Cleared before the work, so that a mark set by an event handler during the refresh
           survives for the next pass. */
        obj->layout_inv = 0;
        lv_obj_refr_size(obj);
        /* Position follows size because centre, right and bottom alignment need the final width
           and height. */
        lv_obj_refr_pos(obj);
        if(lv_obj_get_child_count(obj) > 0) {
            uint32_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
            if(layout == LV_LAYOUT_FLEX) lv_flex_layout_update(obj);
        }
    }
    /* Tested outside the dirty branch and after the children have been placed, since the scroll
       limits depend on where the children end. lv_obj_refr_size sets this bit when a size changes. */
    if(obj->readjust_scroll_after_layout) {
        obj->readjust_scroll_after_layout = 0;
        lv_obj_readjust_scroll(obj, LV_ANIM_OFF);
    }
}

/* Brings coords up to date for the whole screen that holds the object, not just for the object
   itself. A call made from an event handler during a pass returns at once, so such a handler can
   still see unfinished coordinates. */
void lv_obj_update_layout(const lv_obj_t* obj) {
    if(layout_update_running) return;
    layout_update_running = true;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    /* Repeats until a full pass leaves the screen unmarked. For example, a size handler that marks
       another object dirty causes one more pass, so handlers must stop marking once the sizes have
       settled. */
    while(scr->scr_layout_inv) {
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
    }
    layout_update_running = false;
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { set_local_if_differs(obj, LV_STYLE_ALIGN, align); }

/* The offsets are added to the anchor chosen by align when lv_obj_refr_pos runs; they are not
   distances from the top left unless that anchor is used. */
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

/* Places the object relative to base once. The result is stored as an ordinary top-left position,
   so the object does not follow base if that moves later. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    /* The calculation below reads the coords of the object, base and parent, which must be
       current. */
    lv_obj_update_layout(obj);
    if(base == NULL) base = lv_obj_get_parent(obj);
    if(base == NULL) return;
    lv_obj_t* parent = obj->parent;
    int32_t pleft = lv_obj_get_style_space_left(parent, 0), ptop = lv_obj_get_style_space_top(parent, 0);
    /* Works on a copy, so the real move is left to the layout pass with its invalidation and
       events. */
    lv_area_t a = obj->coords;
    lv_area_align(&base->coords, &a, align, x_ofs, y_ofs);
    /* Converts the absolute position into one relative to the parent's content, the reverse of
       what lv_obj_move_to does for objects that scroll. With a.x1 60, parent x1 10, left space 5
       and scroll 20, x is 65, and 65 + 5 + 10 - 20 gives 60 again. */
    int32_t x = a.x1 - parent->coords.x1 - pleft + lv_obj_get_scroll_x(parent);
    int32_t y = a.y1 - parent->coords.y1 - ptop + lv_obj_get_scroll_y(parent);
    /* The computed position already contains the alignment, so the anchor must be the top left or
       an offset would be added a second time. */
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

/* Gives the position relative to the parent's content area with the scroll offset taken out, so
   scrolling the parent does not change the result. A screen reports its absolute coordinate. */
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent == NULL) return obj->coords.x1;
    return obj->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_x(parent) -
           lv_obj_get_style_space_left(parent, LV_PART_MAIN);
}

/* This is one past the last pixel: x 10 and width 20 give 30, whereas the inclusive right edge is
   at 29. */
int32_t lv_obj_get_x2(const lv_obj_t* obj) { return lv_obj_get_x(obj) + lv_obj_get_width(obj); }

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent == NULL) return obj->coords.y1;
    return obj->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_y(parent) -
           lv_obj_get_style_space_top(parent, LV_PART_MAIN);
}

int32_t lv_obj_get_y2(const lv_obj_t* obj) { return lv_obj_get_y(obj) + lv_obj_get_height(obj); }

/* Returns the raw style value, which can be an encoded percentage and leaves out alignment and
   translation; lv_obj_get_x gives the resolved position. */
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }

int32_t lv_obj_get_y_aligned(const lv_obj_t* obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }

/* Both edges belong to the area, so x1 10 and x2 59 make a width of 50. */
int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }

int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }

/* Goes negative when the left and right space together exceed the width; nothing here limits it to
   zero. */
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

/* Shrinks the outer rectangle to the content box in absolute coordinates. If the spaces are larger
   than the object, the edges cross and the area is inverted. */
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

/* Asks the object's event handlers for its intrinsic width, without children or surrounding space.
   The result is 0 if no handler writes p.x; the y field starts at LV_COORD_MIN and is discarded. */
int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p = {0, LV_COORD_MIN};
    lv_obj_send_event((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p = {LV_COORD_MIN, 0};
    lv_obj_send_event((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

/* To be used when an object's own content has changed. Only a dimension set to LV_SIZE_CONTENT
   depends on that, so otherwise nothing is marked. True means a layout was requested, not that the
   size has changed already. */
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    int32_t w_set = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(w_set != LV_SIZE_CONTENT && h_set != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

/* Resolves percentage limits against ref_width before clamping: with a reference of 400, a maximum
   of 50% becomes 200 and a width of 300 is cut to 200. If the limits cross, the minimum wins. */
int32_t lv_clamp_width(int32_t width, int32_t min_width, int32_t max_width, int32_t ref_width) {
    if(LV_COORD_IS_PCT(min_width)) min_width = (ref_width * LV_COORD_GET_PCT(min_width)) / 100;
    if(LV_COORD_IS_PCT(max_width)) max_width = (ref_width * LV_COORD_GET_PCT(max_width)) / 100;
    return LV_CLAMP(min_width, width, max_width);
}

int32_t lv_clamp_height(int32_t height, int32_t min_height, int32_t max_height, int32_t ref_height) {
    return lv_clamp_width(height, min_height, max_height, ref_height);
}

/* Finds the width that encloses the object's own content and its children, as an outer width
   including the space on both sides. It reads the children's current coords, hence the child-first
   order of the layout pass. */
static int32_t calc_content_width(lv_obj_t* obj) {
    int32_t scroll_x_tmp = lv_obj_get_scroll_x(obj);
    /* Anything called during the measurement, such as a self-size handler, sees a scroll of zero.
       The old value is put back near the end, so a return added in between would lose the scroll
       position. */
    if(obj->spec_attr) obj->spec_attr->scroll.x = 0;
    int32_t space_right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    int32_t space_left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    int32_t self_w = lv_obj_get_self_width(obj) + space_left + space_right;
    /* LV_COORD_MIN stands for "no child counted", which differs from a child that reaches only to
       0. */
    int32_t child_res = LV_COORD_MIN;
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t tmp = LV_COORD_MIN;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, 0);
            /* Only left-anchored children have a right edge that does not depend on the width
               being computed. For the other anchors, using the current edge would feed the old
               width back into the result. */
            switch(align) {
                case LV_ALIGN_DEFAULT:
                case LV_ALIGN_TOP_LEFT:
                case LV_ALIGN_BOTTOM_LEFT:
                /* Distance from the object's left edge to the child's right edge, plus 1 because
                   both pixels count: x1 10 and x2 59 give 50. The left space is already part of
                   it. */
                case LV_ALIGN_LEFT_MID: tmp = child->coords.x2 - obj->coords.x1 + 1; break;
                default:
                    /* Centred or right-aligned children without an offset need at least their own
                       width plus the left space and margin. With a non-zero offset, tmp stays
                       unset and the child is skipped. */
                    if(lv_obj_get_style_x(child, 0) == 0)
                        tmp = lv_obj_get_width(child) + space_left + lv_obj_get_style_margin_left(child, 0);
                    break;
            }
        } else {
            tmp = child->coords.x2 - obj->coords.x1 + 1;
        }
        if(tmp == LV_COORD_MIN) continue;
        tmp += lv_obj_get_style_margin_right(child, 0);
        child_res = LV_MAX(child_res, tmp);
    }
    /* The getter returned the negated offset, so it is negated again: a stored -30 was read as 30
       and goes back as -30. */
    if(obj->spec_attr) obj->spec_attr->scroll.x = -scroll_x_tmp;
    if(child_res == LV_COORD_MIN) return self_w;
    /* Only the right space is missing from the child extent. An extent of 50 with 10 on each side
       gives 60, against 20 for an empty self size, so 60 is returned. */
    return LV_MAX(child_res + space_right, self_w);
}

/* Vertical counterpart of calc_content_width, with the same temporary zeroing of the scroll
   offset. All three top anchors count here, because their y position does not depend on the
   parent's height. */
static int32_t calc_content_height(lv_obj_t* obj) {
    int32_t scroll_y_tmp = lv_obj_get_scroll_y(obj);
    if(obj->spec_attr) obj->spec_attr->scroll.y = 0;
    int32_t space_top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    int32_t space_bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    int32_t self_h = lv_obj_get_self_height(obj) + space_top + space_bottom;
    int32_t child_res = LV_COORD_MIN;
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t tmp = LV_COORD_MIN;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, 0);
            switch(align) {
                case LV_ALIGN_DEFAULT:
                case LV_ALIGN_TOP_LEFT:
                case LV_ALIGN_TOP_MID:
                case LV_ALIGN_TOP_RIGHT: tmp = child->coords.y2 - obj->coords.y1 + 1; break;
                default:
                    if(lv_obj_get_style_y(child, 0) == 0)
                        tmp = lv_obj_get_height(child) + space_top + lv_obj_get_style_margin_top(child, 0);
                    break;
            }
        } else {
            tmp = child->coords.y2 - obj->coords.y1 + 1;
        }
        if(tmp == LV_COORD_MIN) continue;
        tmp += lv_obj_get_style_margin_bottom(child, 0);
        child_res = LV_MAX(child_res, tmp);
    }
    if(obj->spec_attr) obj->spec_attr->scroll.y = -scroll_y_tmp;
    if(child_res == LV_COORD_MIN) return self_h;
    return LV_MAX(child_res + space_bottom, self_h);
}

/* Resolves the width and height styles into pixels and applies them, returning true only if the
   size changed. Screens are not resized here, and neither is an object whose width and height are
   both set by a layout. */
bool lv_obj_refr_size(lv_obj_t* obj) {
    if(obj->parent == NULL) return false;
    if(obj->w_layout && obj->h_layout) return false;
    lv_obj_t* parent = obj->parent;
    int32_t w;
    /* A dimension owned by the layout keeps its current value, so the style cannot overwrite what
       the layout assigned. */
    if(obj->w_layout) {
        w = lv_obj_get_width(obj);
    } else {
        w = lv_obj_get_style_width(obj, LV_PART_MAIN);
        int32_t minw = lv_obj_get_style_min_width(obj, LV_PART_MAIN);
        int32_t maxw = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
        int32_t parent_w = lv_obj_get_content_width(parent);
        if(w == LV_SIZE_CONTENT) {
            w = calc_content_width(obj);
        } else if(LV_COORD_IS_PCT(w)) {
            /* A percentage of a parent that itself fits its content would be circular, so the
               object shrinks to its own left and right space. If a layout has fixed the parent's
               width, the percentage can be resolved normally. */
            if(lv_obj_get_style_width(parent, 0) == LV_SIZE_CONTENT && !parent->w_layout) {
                w = lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0);
            } else {
                /* Margins are taken out of percentage widths: 50% of 200 is 100, and margins of 5
                   on both sides leave 90. Fixed pixel widths do not lose their margins. */
                w = (LV_COORD_GET_PCT(w) * parent_w) / 100;
                w -= lv_obj_get_style_margin_left(obj, LV_PART_MAIN) + lv_obj_get_style_margin_right(obj, LV_PART_MAIN);
            }
        }
        /* The limits apply to fixed, percentage and content widths alike, but not to a width given
           by the layout. */
        w = lv_clamp_width(w, minw, maxw, parent_w);
    }
    int32_t h;
    if(obj->h_layout) {
        h = lv_obj_get_height(obj);
    } else {
        h = lv_obj_get_style_height(obj, LV_PART_MAIN);
        int32_t minh = lv_obj_get_style_min_height(obj, LV_PART_MAIN);
        int32_t maxh = lv_obj_get_style_max_height(obj, LV_PART_MAIN);
        int32_t parent_h = lv_obj_get_content_height(parent);
        if(h == LV_SIZE_CONTENT) {
            h = calc_content_height(obj);
        } else if(LV_COORD_IS_PCT(h)) {
            if(lv_obj_get_style_height(parent, 0) == LV_SIZE_CONTENT && !parent->h_layout) {
                h = lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0);
            } else {
                h = (LV_COORD_GET_PCT(h) * parent_h) / 100;
                h -= lv_obj_get_style_margin_top(obj, LV_PART_MAIN) + lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN);
            }
        }
        h = lv_clamp_height(h, minh, maxh, parent_h);
    }
    /* Stopping here when nothing changed avoids needless redraws and events on repeated passes. */
    if(lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return false;
    /* Must come before coords change, so the old area is redrawn; the second call below covers the
       new one. */
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    /* The top-left corner stays put and only the far edges move. They are inclusive, hence the -1:
       x1 20 and width 50 give x2 69. */
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    /* Handlers receive the old rectangle while coords already hold the new one, so they can
       compare the two. */
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &ori);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    /* The new size can leave the object scrolled too far; layout_update_core corrects that after
       the children are laid out. */
    obj->readjust_scroll_after_layout = 1;
    lv_obj_scrollbar_invalidate(parent);
    lv_obj_refresh_ext_draw_size(obj);
    return true;
}

/* Resolves the position styles to an offset inside the parent's content area and hands it to
   lv_obj_move_to. Percentage, translation and alignment contributions add up in that order. */
void lv_obj_refr_pos(lv_obj_t* obj) {
    if(lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t* parent = lv_obj_get_parent(obj);
    int32_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    int32_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    if(parent == NULL) {
        lv_obj_move_to(obj, x, y);
        return;
    }
    int32_t pw = lv_obj_get_content_width(parent);
    int32_t ph = lv_obj_get_content_height(parent);
    if(LV_COORD_IS_PCT(x)) {
        /* As with sizes, a percentage of a parent that fits its content has no usable base, so it
           counts as 0. */
        if(lv_obj_get_style_width(parent, 0) == LV_SIZE_CONTENT) x = 0;
        else x = (pw * LV_COORD_GET_PCT(x)) / 100;
    }
    if(LV_COORD_IS_PCT(y)) {
        if(lv_obj_get_style_height(parent, 0) == LV_SIZE_CONTENT) y = 0;
        else y = (ph * LV_COORD_GET_PCT(y)) / 100;
    }
    int32_t tr_x = lv_obj_get_style_translate_x(obj, LV_PART_MAIN);
    int32_t tr_y = lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
    /* Translation percentages refer to the object's own size, not the parent's: 50% of an 80 pixel
       wide object moves it by 40. */
    if(LV_COORD_IS_PCT(tr_x)) tr_x = (lv_obj_get_width(obj) * LV_COORD_GET_PCT(tr_x)) / 100;
    if(LV_COORD_IS_PCT(tr_y)) tr_y = (lv_obj_get_height(obj) * LV_COORD_GET_PCT(tr_y)) / 100;
    x += tr_x;
    y += tr_y;
    lv_align_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
    /* The default anchor follows the parent's base direction: top right for right-to-left, top
       left otherwise. */
    if(align == LV_ALIGN_DEFAULT) {
        align = lv_obj_get_style_base_dir(parent, LV_PART_MAIN) == LV_BASE_DIR_RTL ? LV_ALIGN_TOP_RIGHT
                                                                                  : LV_ALIGN_TOP_LEFT;
    }
    int32_t w = lv_obj_get_width(obj);
    int32_t h = lv_obj_get_height(obj);
    /* Adds the anchor to the offset. With parent content 200 wide, object width 50 and x 10,
       CENTER gives 10 + 100 - 25 = 85 and TOP_RIGHT gives 160, so a negative x moves right-aligned
       objects inwards. TOP_LEFT reaches the default case and adds nothing. */
    switch(align) {
        case LV_ALIGN_TOP_MID: x += pw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x += pw - w; break;
        case LV_ALIGN_LEFT_MID: y += ph / 2 - h / 2; break;
        case LV_ALIGN_BOTTOM_LEFT: y += ph - h; break;
        case LV_ALIGN_BOTTOM_MID:
            x += pw / 2 - w / 2;
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x += pw - w;
            y += ph - h;
            break;
        case LV_ALIGN_RIGHT_MID:
            x += pw - w;
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_CENTER:
            x += pw / 2 - w / 2;
            y += ph / 2 - h / 2;
            break;
        default: break;
    }
    lv_obj_move_to(obj, x, y);
}

/* Takes a position relative to the parent's content area, or an absolute one for a screen, and
   moves the object together with its whole subtree. */
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_t* parent = obj->parent;
    if(parent) {
        int32_t pad_left = lv_obj_get_style_space_left(parent, LV_PART_MAIN);
        int32_t pad_top = lv_obj_get_style_space_top(parent, LV_PART_MAIN);
        /* Floating objects ignore the parent's scroll offset, matching lv_obj_scroll_by_raw, which
           does not move them either. */
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x += pad_left + parent->coords.x1;
            y += pad_top + parent->coords.y1;
        } else {
            x += pad_left + parent->coords.x1 - lv_obj_get_scroll_x(parent);
            y += pad_top + parent->coords.y1 - lv_obj_get_scroll_y(parent);
        }
    }
    int32_t diff_x = x - obj->coords.x1;
    int32_t diff_y = y - obj->coords.y1;
    /* An object already in place triggers no redraw and no event. */
    if(diff_x == 0 && diff_y == 0) return;
    lv_obj_invalidate(obj);
    lv_area_move(&obj->coords, diff_x, diff_y);
    /* Descendants store absolute coordinates and must shift by the same amount. Floating children
       come along too, because here the parent itself moves. */
    lv_obj_move_children_by(obj, diff_x, diff_y, false);
    if(parent) {
        lv_obj_scrollbar_invalidate(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    }
    lv_obj_invalidate(obj);
}

/* Shifts stored coordinates only; redraws and events are left to the caller. */
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating) {
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&child->coords, x_diff, y_diff);
        /* Passes false below the first level: a floating grandchild is fixed to its own parent,
           which has just moved. */
        lv_obj_move_children_by(child, x_diff, y_diff, false);
    }
}

/* Clips area in place to the part that can be seen and returns false if nothing is left. Callers
   that need the original must pass a copy, since a failed call can leave it partly clipped. */
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    lv_display_t* disp = lv_obj_get_display(scr);
    if(disp == NULL) return false;
    /* The previous screen counts as displayed along with the active one and the layers; objects on
       other screens are never visible. */
    if(scr != disp->act_scr && scr != disp->prev_scr && scr != disp->sys_layer && scr != disp->top_layer &&
       scr != disp->bottom_layer)
        return false;
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        lv_area_t oc = obj->coords;
        int32_t ext = lv_obj_get_ext_draw_size(obj);
        /* Drawing can extend beyond coords by this margin, so it is included in the object's own
           clip area. */
        lv_area_increase(&oc, ext, ext);
        if(!lv_area_intersect(area, area, &oc)) return false;
    }
    /* Each ancestor without the overflow flag cuts the area to its own coords, without an extra
       margin: an area ending at 99 in a parent ending at 79 is cut to 79. One hidden ancestor
       hides everything below it. */
    for(lv_obj_t* p = obj->parent; p; p = p->parent) {
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        if(!lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
            if(!lv_area_intersect(area, area, &p->coords)) return false;
        }
    }
    return true;
}

/* Tests only the object's rectangle, so an object with nothing but its extra drawing margin on
   screen counts as not visible. */
bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if(disp == NULL || !lv_display_is_invalidation_enabled(disp)) return;
    /* The visibility test clips its argument, so it gets a copy; only the clipped part is then
       passed on for redraw. */
    lv_area_t tmp = *area;
    if(!lv_obj_area_is_visible(obj, &tmp)) return;
    lv_inv_area(disp, &tmp);
}

/* Includes the extra drawing margin, otherwise anything drawn outside coords would leave traces
   after a move. */
void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&a, ext, ext);
    lv_obj_invalidate_area(obj, &a);
}

void lv_obj_set_ext_click_area(lv_obj_t* obj, int32_t size) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->ext_click_pad = size;
}

/* The padding extends the rectangle equally on all four sides. Without an attribute block it is
   just coords. */
void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    if(obj->spec_attr) lv_area_increase(area, obj->spec_attr->ext_click_pad, obj->spec_attr->ext_click_pad);
}

/* A purely geometric test on the extended rectangle with square corners; flags, parents and
   clipping are not consulted. */
bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point) {
    lv_area_t a;
    lv_obj_get_click_area(obj, &a);
    return lv_area_is_point_on(&a, point, 0);
}
