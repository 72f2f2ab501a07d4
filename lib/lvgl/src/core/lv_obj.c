/* Objects: classes, creation and deletion, the tree, flags, states and events. */
#include "lv_obj_private.h"
#include "../display/lv_display_private.h"
#include "../draw/lv_draw_rect.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../themes/lv_theme.h"
#include "../misc/lv_assert.h"
#include "../misc/lv_event_private.h"
#include "../misc/lv_timer_private.h"

#define MY_CLASS (&lv_obj_class)

static void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e);

/* Root of every class chain: base_class is NULL, which is where the loops that climb base_class
   stop. Its editable and group_def hold definite values rather than INHERIT, so a lookup that
   climbs this far ends in false. */
const lv_obj_class_t lv_obj_class = {
    .base_class = NULL,
    .constructor_cb = lv_obj_constructor,
    .destructor_cb = lv_obj_destructor,
    .event_cb = lv_obj_event,
    .user_data = NULL,
    .name = "lv_obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

/* Drawing and scrollbars of plain objects live in lv_obj_draw.c. */
void lv_obj_draw_main(lv_event_t* e);
void lv_obj_draw_scrollbar(lv_event_t* e);
lv_cover_res_t lv_obj_cover_check(lv_obj_t* obj, const lv_area_t* area);

/* ---- classes ---- */

static uint32_t get_instance_size(const lv_obj_class_t* class_p) {
    /* A class may leave instance_size at 0 to share its base's layout. The loop climbs to the
       nearest class that names a size, and a chain with none falls back to the plain object's
       size. */
    const lv_obj_class_t* base = class_p;
    while(base && base->instance_size == 0) base = base->base_class;
    return base ? base->instance_size : sizeof(lv_obj_t);
}

/* Allocates the object and links it into the tree, but runs no constructor; lv_obj_class_init_obj
   must follow. The memory starts zeroed, so constructors see empty flags, state and pointers.
   Returns NULL when memory runs out or when a screen is requested before a display exists, and the
   new block is freed first in those cases. */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    uint32_t s = get_instance_size(class_p);
    lv_obj_t* obj = (lv_obj_t*)lv_malloc_zeroed(s);
    if(obj == NULL) return NULL;
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent == NULL) {
        lv_display_t* disp = lv_display_get_default();
        if(disp == NULL) {
            LV_LOG_WARN("No display created yet. No place to assign the new screen");
            lv_free(obj);
            return NULL;
        }
        /* The result goes through a local variable because a failed realloc leaves the old array
           allocated. Writing it straight to disp->screens would lose the existing list. */
        lv_obj_t** screens = (lv_obj_t**)lv_realloc(disp->screens, sizeof(lv_obj_t*) * (disp->screen_cnt + 1));
        if(screens == NULL) {
            lv_free(obj);
            return NULL;
        }
        disp->screens = screens;
        disp->screens[disp->screen_cnt] = obj;
        disp->screen_cnt++;
        obj->coords.x1 = 0;
        obj->coords.y1 = 0;
        /* Areas include both corners, hence the minus one: on a display 200 pixels wide, x runs
           from 0 to 199. */
        obj->coords.x2 = lv_display_get_horizontal_resolution(disp) - 1;
        obj->coords.y2 = lv_display_get_vertical_resolution(disp) - 1;
    } else {
        /* The child array lives in the optional attribute block, so a parent gets that block with
           its first child at the latest. */
        if(parent->spec_attr == NULL) lv_obj_allocate_spec_attr(parent);
        lv_obj_t** children = (lv_obj_t**)lv_realloc(parent->spec_attr->children,
                                                     sizeof(lv_obj_t*) * (parent->spec_attr->child_cnt + 1));
        if(children == NULL) {
            lv_free(obj);
            return NULL;
        }
        parent->spec_attr->children = children;
        parent->spec_attr->children[parent->spec_attr->child_cnt] = obj;
        parent->spec_attr->child_cnt++;
    }
    return obj;
}

/* Base classes first; each runs while class_p names it and is told the class being created. */
static void call_constructor(const lv_obj_class_t* final_class, lv_obj_t* obj) {
    if(obj->class_p->base_class) {
        const lv_obj_class_t* original = obj->class_p;
        obj->class_p = obj->class_p->base_class;
        call_constructor(final_class, obj);
        /* Puts the derived class back after its base has run, so when the recursion has unwound
           the object carries its final class again. */
        obj->class_p = original;
    }
    if(obj->class_p->constructor_cb) obj->class_p->constructor_cb(final_class, obj);
}

/* Second half of creation. NULL is accepted so that the result of lv_obj_class_create_obj can be
   passed on unchecked. Style refresh is switched off while the theme and the constructors set
   styles, and a single refresh over all parts and properties then makes up for it. */
void lv_obj_class_init_obj(lv_obj_t* obj) {
    if(obj == NULL) return;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    call_constructor(obj->class_p, obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    /* The parent hears of the child only now, when constructors and styles are done, so its
       handlers meet a finished object. A screen has no parent and skips this step. */
    lv_obj_t* parent = lv_obj_get_parent(obj);
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

/* Climbs past classes marked INHERIT to the first one with a definite answer. A chain that ends
   without one counts as not editable. */
bool lv_obj_is_editable(lv_obj_t* obj) {
    const lv_obj_class_t* c = obj->class_p;
    while(c && c->editable == LV_OBJ_CLASS_EDITABLE_INHERIT) c = c->base_class;
    return c ? c->editable == LV_OBJ_CLASS_EDITABLE_TRUE : false;
}

bool lv_obj_is_group_def(lv_obj_t* obj) {
    const lv_obj_class_t* c = obj->class_p;
    while(c && c->group_def == LV_OBJ_CLASS_GROUP_DEF_INHERIT) c = c->base_class;
    return c ? c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE : false;
}

/* Matches the exact class only; an object of a derived class fails here but passes
   lv_obj_has_class for the same class_p. */
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if(obj == NULL) return false;
    return obj->class_p == class_p;
}

/* Compares the object's class and all its ancestors, so asking for lv_obj_class succeeds for any
   class built on it. Unlike lv_obj_check_type, it needs a non-null obj. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

/* Depth-first search that compares addresses and does not read through obj. That lets the caller
   ask about a pointer whose object may already have been deleted. */
static bool obj_valid_child(const lv_obj_t* parent, const lv_obj_t* obj) {
    if(parent == obj) return true;
    uint32_t cnt = lv_obj_get_child_count(parent);
    for(uint32_t i = 0; i < cnt; i++) {
        if(obj_valid_child(parent->spec_attr->children[i], obj)) return true;
    }
    return false;
}

/* Starts from the screens of all displays, so the cost grows with the total number of objects. */
bool lv_obj_is_valid(const lv_obj_t* obj) {
    for(lv_display_t* d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(obj_valid_child(d->screens[i], obj)) return true;
        }
    }
    return false;
}

/* ---- plain object ---- */

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_obj_t* parent = obj->parent;
    if(parent) {
        int32_t sl = lv_obj_get_scroll_left(parent);
        int32_t st = lv_obj_get_scroll_top(parent);
        /* A new child starts at the parent's content corner, moved by the current scroll. The end
           lies one before the start, which means size zero with inclusive corners: parent y1 10,
           top padding 4 and scroll 0 give y1 = 14 and y2 = 13. */
        obj->coords.y1 = parent->coords.y1 + lv_obj_get_style_pad_top(parent, LV_PART_MAIN) - st;
        obj->coords.y2 = obj->coords.y1 - 1;
        obj->coords.x1 = parent->coords.x1 + lv_obj_get_style_pad_left(parent, LV_PART_MAIN) - sl;
        obj->coords.x2 = obj->coords.x1 - 1;
    }
    obj->flags |= LV_OBJ_FLAG_CLICKABLE;
    obj->flags |= LV_OBJ_FLAG_SNAPPABLE;
    /* Press lock, scroll chaining and gesture bubbling are given to children only; a screen has no
       parent to which a scroll or gesture could be handed on. */
    if(parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK;
    if(parent) obj->flags |= LV_OBJ_FLAG_SCROLL_CHAIN;
    obj->flags |= LV_OBJ_FLAG_CLICK_FOCUSABLE;
    obj->flags |= LV_OBJ_FLAG_SCROLLABLE;
    obj->flags |= LV_OBJ_FLAG_SCROLL_ELASTIC;
    obj->flags |= LV_OBJ_FLAG_SCROLL_MOMENTUM;
    obj->flags |= LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if(parent) obj->flags |= LV_OBJ_FLAG_GESTURE_BUBBLE;
}

void lv_obj_remove_style_all_no_refresh(lv_obj_t* obj);

/* Runs last in the destructor chain, since this is the root class. The children are already gone
   when it is reached through obj_delete_core. */
static void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_obj_remove_style_all_no_refresh(obj);
    /* A NULL callback matches all animations of this object. They have to go before the memory
       does, or a later animation step would write to a freed object. */
    lv_anim_delete(obj, NULL);
    if(obj->spec_attr) {
        lv_free(obj->spec_attr->children);
        obj->spec_attr->children = NULL;
        /* The list is embedded in the attribute block, so its entries are released before the
           block itself. */
        lv_event_remove_all(&obj->spec_attr->event_list);
        lv_free(obj->spec_attr);
        obj->spec_attr = NULL;
    }
}

/* Default reaction of all objects to events. Derived class handlers reach it by passing their own
   class to lv_obj_event_base. */
static void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if(code == LV_EVENT_DRAW_MAIN || code == LV_EVENT_DRAW_MAIN_BEGIN || code == LV_EVENT_DRAW_MAIN_END) {
        if(code == LV_EVENT_DRAW_MAIN) lv_obj_draw_main(e);
    } else if(code == LV_EVENT_DRAW_POST) {
        lv_obj_draw_scrollbar(e);
    } else if(code == LV_EVENT_COVER_CHECK) {
        lv_cover_check_info_t* info = (lv_cover_check_info_t*)lv_event_get_param(e);
        /* MASKED is the strongest answer and cannot be changed any more, so the check is skipped.
           COVER need not be reported, because lv_event_set_cover_res ignores it. */
        if(info->res != LV_COVER_RES_MASKED) {
            lv_cover_res_t r = lv_obj_cover_check(obj, info->area);
            if(r != LV_COVER_RES_COVER) lv_event_set_cover_res(e, r);
        }
    } else if(code == LV_EVENT_CHILD_CHANGED) {
        int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
        int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
        int32_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
        uint16_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
        /* A child's change matters here only if this object has a layout, an alignment or a size
           taken from its content. With a fixed size and neither of the others, the layout pass is
           spared. */
        if(layout || align || w == LV_SIZE_CONTENT || h == LV_SIZE_CONTENT) lv_obj_mark_layout_as_dirty(obj);
    } else if(code == LV_EVENT_CHILD_DELETED) {
        /* Less content may leave the scroll position beyond its new end. The correction is
           postponed by this flag, because the new extent is known only after the layout has run. */
        obj->readjust_scroll_after_layout = 1;
        lv_obj_mark_layout_as_dirty(obj);
    } else if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        int32_t d = lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN);
        lv_event_set_ext_draw_size(e, d);
    } else if(code == LV_EVENT_SIZE_CHANGED) {
        int32_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
        uint16_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
        if(layout || align) lv_obj_mark_layout_as_dirty(obj);
        uint32_t cnt = lv_obj_get_child_count(obj);
        /* Children may be aligned to this object or sized as a percentage of it, so their layout
           is marked as well when its size changes. */
        for(uint32_t i = 0; i < cnt; i++) lv_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
        lv_obj_scrollbar_invalidate(obj);
    } else if(code == LV_EVENT_STYLE_CHANGED) {
        uint32_t cnt = lv_obj_get_child_count(obj);
        for(uint32_t i = 0; i < cnt; i++) lv_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
        /* Shadows, outlines and similar styles can reach beyond the object, so the extra drawing
           margin is worked out again after a style change. */
        lv_obj_refresh_ext_draw_size(obj);
    }
}

/* ---- deletion ---- */

static void obj_delete_core(lv_obj_t* obj);

/* Closes the gap by shifting later screens down, which keeps their order: taking B out of A, B, C
   leaves A, C with a count of 2. An unlisted object changes nothing. The array is freed with its
   last entry, and the NULL lets the next realloc start afresh. */
static void screen_remove(lv_display_t* disp, lv_obj_t* obj) {
    uint32_t i;
    for(i = 0; i < disp->screen_cnt; i++) {
        if(disp->screens[i] == obj) break;
    }
    if(i == disp->screen_cnt) return;
    for(; i + 1 < disp->screen_cnt; i++) disp->screens[i] = disp->screens[i + 1];
    disp->screen_cnt--;
    if(disp->screen_cnt == 0) {
        lv_free(disp->screens);
        disp->screens = NULL;
    }
}

/* Same scheme as screen_remove, for a parent's child array. The attribute block itself stays, as
   it also holds events and scroll data. */
static void child_remove(lv_obj_t* parent, lv_obj_t* obj) {
    lv_obj_spec_attr_t* sa = parent->spec_attr;
    if(sa == NULL) return;
    uint32_t i;
    for(i = 0; i < sa->child_cnt; i++) {
        if(sa->children[i] == obj) break;
    }
    if(i == sa->child_cnt) return;
    for(; i + 1 < sa->child_cnt; i++) sa->children[i] = sa->children[i + 1];
    sa->child_cnt--;
    if(sa->child_cnt == 0) {
        lv_free(sa->children);
        sa->children = NULL;
    }
}

/* Destructors run from the derived class down to the root, the reverse of construction, so a
   derived destructor can still use what its bases set up. class_p is lowered along the way and not
   restored, because the object is about to be freed. */
static void obj_destruct(lv_obj_t* obj) {
    if(obj->class_p->destructor_cb) obj->class_p->destructor_cb(obj->class_p, obj);
    if(obj->class_p->base_class) {
        obj->class_p = obj->class_p->base_class;
        obj_destruct(obj);
    }
}

/* Deletes one object with its whole subtree, without invalidating areas or telling the parent;
   lv_obj_delete and lv_obj_clean do that once for the complete operation. The is_deleting bit
   stops a second entry, for instance when a DELETE handler deletes the same object again. */
static void obj_delete_core(lv_obj_t* obj) {
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_DELETE, NULL);
    if(res == LV_RESULT_INVALID) {
        obj->is_deleting = 0;
        return;
    }
    /* The DELETE event was the last one for the callbacks registered so far. Dropping them here
       keeps them from running on a half-dismantled object while its children go. */
    if(obj->spec_attr) lv_event_remove_all(&obj->spec_attr->event_list);
    lv_obj_t* child = lv_obj_get_child(obj, 0);
    /* Index 0 is fetched anew in each round because child_remove shifts the siblings down.
       Stepping an index forward would skip every second child. */
    while(child) {
        obj_delete_core(child);
        child = lv_obj_get_child(obj, 0);
    }
    /* Flags events still in progress for this object. The senders further up the call stack then
       see e->deleted and return LV_RESULT_INVALID instead of touching freed memory. */
    lv_event_mark_deleted(obj);
    /* Needed for screens only, and looked up while the screen is still listed; after screen_remove
       the search would fall back to the default display. */
    lv_display_t* disp = obj->parent ? NULL : lv_obj_get_display(obj);
    obj_destruct(obj);
    if(obj->parent) child_remove(obj->parent, obj);
    else if(disp) {
        /* Clears whichever of the display's own pointers named this screen, so that none is left
           pointing at freed memory. */
        if(disp->act_scr == obj) disp->act_scr = NULL;
        if(disp->prev_scr == obj) disp->prev_scr = NULL;
        if(disp->top_layer == obj) disp->top_layer = NULL;
        if(disp->sys_layer == obj) disp->sys_layer = NULL;
        if(disp->bottom_layer == obj) disp->bottom_layer = NULL;
        screen_remove(disp, obj);
    }
    lv_free(obj);
}

void lv_obj_delete(lv_obj_t* obj) {
    if(obj == NULL || obj->is_deleting) return;
    /* Must come first: the area to redraw is taken from coordinates that vanish with the object.
       The parent is fetched beforehand for the same reason. */
    lv_obj_invalidate(obj);
    lv_obj_t* par = lv_obj_get_parent(obj);
    obj_delete_core(obj);
    /* A parent that is being deleted itself needs no update. The events carry NULL because the
       child no longer exists, and they are sent once however large the deleted subtree was. */
    if(par && !par->is_deleting) {
        lv_obj_scrollbar_invalidate(par);
        lv_obj_send_event(par, LV_EVENT_CHILD_CHANGED, NULL);
        lv_obj_send_event(par, LV_EVENT_CHILD_DELETED, NULL);
    }
}

/* Empties the object but keeps it, along with its own styles and callbacks. The parent-side events
   are sent once, after the last child has gone. */
void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    lv_obj_t* child = lv_obj_get_child(obj, 0);
    while(child) {
        obj_delete_core(child);
        child = lv_obj_get_child(obj, 0);
    }
    /* With no content left there is nothing to be scrolled, so the offset returns to the origin. */
    if(obj->spec_attr) obj->spec_attr->scroll.x = obj->spec_attr->scroll.y = 0;
    lv_obj_send_event(obj, LV_EVENT_CHILD_CHANGED, NULL);
    lv_obj_send_event(obj, LV_EVENT_CHILD_DELETED, NULL);
    lv_obj_invalidate(obj);
}

static void delete_timer_cb(lv_timer_t* t) { lv_obj_delete((lv_obj_t*)t->user_data); }

/* The timer keeps the bare pointer as user data, so the object must not be deleted by other means
   before the delay ends. A repeat count of 1 makes the timer fire once and then remove itself. */
void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms) {
    lv_timer_t* t = lv_timer_create(delete_timer_cb, delay_ms, obj);
    lv_timer_set_repeat_count(t, 1);
}

/* Zero delay still means a later timer run, not this call. An event handler can therefore ask for
   its own object's deletion and finish using it first. */
void lv_obj_delete_async(lv_obj_t* obj) { lv_obj_delete_delayed(obj, 0); }

/* ---- tree ---- */

void lv_obj_allocate_spec_attr(lv_obj_t* obj) {
    /* Repeated calls keep the existing block, so callers may ask for it whenever they need it. */
    if(obj->spec_attr) return;
    obj->spec_attr = (lv_obj_spec_attr_t*)lv_malloc_zeroed(sizeof(lv_obj_spec_attr_t));
    /* Zeroed memory would mean no scroll direction and scrollbars off, so these two defaults are
       set explicitly. */
    obj->spec_attr->scroll_dir = LV_DIR_ALL;
    obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

/* Moves an object with its subtree to the end of the new parent's children. Screens are refused,
   and a child cannot become a screen. The new parent must not be the object itself or one of its
   descendants, or the tree would become a loop. */
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    if(obj->parent == NULL || parent == NULL || obj->parent == parent) return;
    /* Marks the old place for redrawing; the call at the end does so for the new one. */
    lv_obj_invalidate(obj);
    lv_obj_allocate_spec_attr(parent);
    lv_obj_t* old_parent = obj->parent;
    child_remove(old_parent, obj);
    lv_obj_t** children =
        (lv_obj_t**)lv_realloc(parent->spec_attr->children, sizeof(lv_obj_t*) * (parent->spec_attr->child_cnt + 1));
    parent->spec_attr->children = children;
    children[parent->spec_attr->child_cnt++] = obj;
    obj->parent = parent;
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_DELETED, NULL);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

/* Negative indexes count from the end, and anything still out of range becomes the last place.
   With 4 children, -1 gives 3, 9 gives 3, and -6 becomes -2 and then also 3. Screens are ignored. */
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(parent == NULL) return;
    int32_t cnt = (int32_t)lv_obj_get_child_count(parent);
    if(index < 0) index += cnt;
    if(index < 0 || index >= cnt) index = cnt - 1;
    int32_t old = lv_obj_get_index(obj);
    if(old == index) return;
    lv_obj_t** ch = parent->spec_attr->children;
    /* Only the entries between the old and new places move by one. Moving A to index 2 in A, B, C,
       D gives B, C, A, D. */
    if(old < index) {
        for(int32_t i = old; i < index; i++) ch[i] = ch[i + 1];
    } else {
        for(int32_t i = old; i > index; i--) ch[i] = ch[i - 1];
    }
    ch[index] = obj;
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, NULL);
    lv_obj_invalidate(parent);
}

/* Later children are drawn over earlier ones, so the last index is the front. */
void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }

void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while(obj && obj->parent) obj = obj->parent;
    return (lv_obj_t*)obj;
}

/* Finds the display by searching for the object's screen, as objects store no display pointer. An
   unlisted screen, or a NULL object, yields the default display. */
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    const lv_obj_t* scr = lv_obj_get_screen(obj);
    for(lv_display_t* d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(d->screens[i] == scr) return d;
        }
    }
    return lv_display_get_default();
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : NULL; }

/* Negative indexes count from the end, so -1 is the last child. An index outside the range, a NULL
   object or one without attributes gives NULL, which also ends the deletion loops above. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    if(obj == NULL || obj->spec_attr == NULL) return NULL;
    int32_t cnt = obj->spec_attr->child_cnt;
    if(idx < 0) idx += cnt;
    if(idx < 0 || idx >= cnt) return NULL;
    return obj->spec_attr->children[idx];
}

lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx) {
    return lv_obj_get_child(obj->parent, lv_obj_get_index(obj) + idx);
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    if(obj == NULL || obj->spec_attr == NULL) return 0;
    return obj->spec_attr->child_cnt;
}

/* Linear search in the parent's array; -1 is returned for screens. */
int32_t lv_obj_get_index(const lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent == NULL) return -1;
    for(uint32_t i = 0; i < lv_obj_get_child_count(parent); i++) {
        if(parent->spec_attr->children[i] == obj) return (int32_t)i;
    }
    return -1;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }

void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

/* ---- flags and states ---- */

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    /* Remembered before the flags change, so that the comparison below notices an object entering
       or leaving its parent's layout. */
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    /* Has to happen while the object still counts as visible, because invalidating a hidden object
       has no effect. */
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    /* A hidden child leaves its parent's layout (if it has one): the layout is redone below. */
    if(was_on_layout != lv_obj_is_layout_positioned(obj) || (f & (LV_OBJ_FLAG_LAYOUT_1 | LV_OBJ_FLAG_LAYOUT_2))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) {
        lv_area_t hor, ver;
        lv_obj_get_scrollbar_area(obj, &hor, &ver);
        lv_obj_invalidate_area(obj, &hor);
        lv_obj_invalidate_area(obj, &ver);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    /* Mirror image of lv_obj_add_flag: the scrollbar areas are taken before the flag is cleared,
       while they can still be computed, whereas a hidden object is invalidated after it has become
       visible. */
    if(f & LV_OBJ_FLAG_SCROLLABLE) {
        lv_area_t hor, ver;
        lv_obj_get_scrollbar_area(obj, &hor, &ver);
        lv_obj_invalidate_area(obj, &hor);
        lv_obj_invalidate_area(obj, &ver);
    }
    obj->flags &= ~f;
    if(f & LV_OBJ_FLAG_HIDDEN) {
        lv_obj_invalidate(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(was_on_layout != lv_obj_is_layout_positioned(obj) || (f & (LV_OBJ_FLAG_LAYOUT_1 | LV_OBJ_FLAG_LAYOUT_2))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}

/* Requires all the given bits. An object with only horizontal chaining fails for
   LV_OBJ_FLAG_SCROLL_CHAIN here but passes lv_obj_has_flag_any. */
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

void lv_obj_refresh_state_styles(lv_obj_t* obj, lv_state_t prev_state);

void lv_obj_set_state(lv_obj_t* obj, lv_state_t new_state, bool v) {
    lv_state_t s = v ? (lv_state_t)(obj->state | new_state) : (lv_state_t)(obj->state & ~new_state);
    /* An unchanged state returns early and saves the style comparison. Otherwise the old state is
       passed along, so that styles can be compared before and after. */
    if(s == obj->state) return;
    lv_state_t prev = obj->state;
    obj->state = s;
    lv_obj_refresh_state_styles(obj, prev);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, true); }

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, false); }

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }

/* All requested bits must be set; asking for 0 is therefore true for any object. */
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->spec_attr ? obj->spec_attr->group_p : NULL; }

/* ---- events ---- */

static bool event_is_bubbled(lv_event_t* e) {
    /* A handler's request to stop outranks everything below. After that the code decides: child
       creation and deletion go up without the bubble flag, the listed drawing, geometry and
       lifetime events stay with their object, and the remaining ones need the flag and a parent. */
    if(e->stop_bubbling) return false;
    switch(e->code) {
        case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED: return true;
        case LV_EVENT_HIT_TEST:
        case LV_EVENT_COVER_CHECK:
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_TASK_ADDED:
        case LV_EVENT_REFRESH:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_GET_SELF_SIZE: return false;
        default: break;
    }
    lv_obj_t* target = (lv_obj_t*)e->current_target;
    return lv_obj_has_flag(target, LV_OBJ_FLAG_EVENT_BUBBLE) && target->parent != NULL;
}

/* Order at one object: callbacks registered for preprocessing, then the class handlers, then the
   ordinary callbacks, and finally the parent through recursion. A result other than OK or a set
   stop_processing ends the chain at once, bubbling included. */
static lv_result_t event_send_core(lv_event_t* e) {
    lv_obj_t* target = (lv_obj_t*)e->current_target;
    lv_event_list_t* list = target->spec_attr ? &target->spec_attr->event_list : NULL;
    lv_result_t res = lv_event_send(list, e, true);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_obj_event_base(NULL, e);
    if(res != LV_RESULT_OK || e->deleted || e->stop_processing) return e->deleted ? LV_RESULT_INVALID : res;
    /* Fetched again because the class handler may have created the attribute block by adding a
       callback. */
    list = target->spec_attr ? &target->spec_attr->event_list : NULL;
    res = lv_event_send(list, e, false);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    if(event_is_bubbled(e) || ((e->code == LV_EVENT_CHILD_CREATED || e->code == LV_EVENT_CHILD_DELETED) &&
                               target->parent && !e->stop_bubbling)) {
        /* Child creation and deletion pass the test even on a screen, so this is where their climb
           ends. */
        if(target->parent == NULL) return res;
        /* Only current_target moves up; original_target keeps naming the object where the event
           began. */
        e->current_target = target->parent;
        res = event_send_core(e);
    }
    return res;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(obj == NULL) return LV_RESULT_OK;
    lv_event_t e;
    lv_memzero(&e, sizeof(e));
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    /* The event lives on this stack frame. Linking it into the list of running events lets
       lv_event_mark_deleted reach it, and it must be unlinked before the function returns. */
    lv_event_push(&e);
    lv_result_t res = event_send_core(&e);
    lv_event_pop(&e);
    return e.deleted ? LV_RESULT_INVALID : res;
}

/* With NULL, dispatch starts at the object's own class; with a class, it starts at that class's
   base. A handler passes its own class to continue upwards, and without such a call the classes
   above it do not see the event. */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base;
    if(class_p == NULL) base = ((lv_obj_t*)e->current_target)->class_p;
    else base = class_p->base_class;
    while(base && base->event_cb == NULL) base = base->base_class;
    if(base == NULL) return LV_RESULT_OK;
    /* Class handlers have no registered user data, so a value left by an earlier callback is
       cleared. */
    e->user_data = NULL;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    lv_obj_allocate_spec_attr(obj);
    return lv_event_add(&obj->spec_attr->event_list, event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return obj->spec_attr ? lv_event_get_count(&obj->spec_attr->event_list) : 0;
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    return obj->spec_attr ? lv_event_get_dsc(&obj->spec_attr->event_list, index) : NULL;
}

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) {
    return obj->spec_attr ? lv_event_remove(&obj->spec_attr->event_list, index) : false;
}

/* Removes the first matching entry only; a callback registered twice needs two calls. */
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    uint32_t cnt = lv_obj_get_event_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        if(obj->spec_attr->event_list.array[i]->cb == event_cb) return lv_obj_remove_event(obj, i);
    }
    return false;
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    return obj->spec_attr ? lv_event_remove_dsc(&obj->spec_attr->event_list, dsc) : false;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    uint32_t removed = 0;
    /* Runs backwards so that removing an entry shifts only those already checked. A NULL event_cb
       matches any callback with the given user data. */
    for(int32_t i = (int32_t)lv_obj_get_event_count(obj) - 1; i >= 0; i--) {
        lv_event_dsc_t* d = obj->spec_attr->event_list.array[i];
        if((event_cb == NULL || d->cb == event_cb) && d->user_data == user_data) {
            lv_obj_remove_event(obj, (uint32_t)i);
            removed++;
        }
    }
    return removed;
}

lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return (lv_obj_t*)e->current_target; }

lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return (lv_obj_t*)e->original_target; }

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    /* The range test relies on the drawing codes from DRAW_MAIN_BEGIN to DRAW_POST_END being
       consecutive; an unrelated code placed between them would have its parameter read as a layer. */
    if(e->code >= LV_EVENT_DRAW_MAIN_BEGIN && e->code <= LV_EVENT_DRAW_POST_END) return (lv_layer_t*)e->param;
    return NULL;
}

void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size) {
    if(e->code != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    int32_t* cur = (int32_t*)e->param;
    /* Keeps the largest request: with 5 stored, 3 changes nothing and 8 replaces it. Several
       handlers can thus report in any order. */
    if(size > *cur) *cur = size;
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? (lv_point_t*)e->param : NULL;
}

void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res) {
    if(e->code != LV_EVENT_COVER_CHECK) return;
    lv_cover_check_info_t* info = (lv_cover_check_info_t*)e->param;
    /* Answers can only get stricter. MASKED replaces anything, NOT_COVER replaces COVER alone, and
       COVER itself changes nothing. */
    if(res == LV_COVER_RES_MASKED) info->res = res;
    else if(res == LV_COVER_RES_NOT_COVER && info->res == LV_COVER_RES_COVER) info->res = res;
}

const lv_area_t* lv_event_get_old_size(lv_event_t* e) {
    return e->code == LV_EVENT_SIZE_CHANGED ? (const lv_area_t*)e->param : NULL;
}
