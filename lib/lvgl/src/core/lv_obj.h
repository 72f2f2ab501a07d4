/* Objects: the class mechanism, the tree, flags and states, events, styles, position and scrolling. */
#ifndef LV_OBJ_H
#define LV_OBJ_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"
#include "../misc/lv_event.h"
#include "../misc/lv_anim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One bit per flag, so values can be combined with OR. Bit 22 is not assigned, and the highest
   value, 1L << 30, still fits a signed 32-bit long. */
typedef enum {
    /* Setting or clearing this bit directly would skip the redraw and layout work that
       lv_obj_add_flag and lv_obj_remove_flag do for it. */
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* Two bits in one name, 0x100 | 0x200 = 0x300. lv_obj_has_flag demands both, so test a single
       direction by its own flag. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    /* Lets events climb to the parent, except for the codes that event_is_bubbled keeps at their
       object. Child creation and deletion climb even without it. */
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
    /* Changing either layout flag marks the parent's layout dirty, even if the object's place in
       the layout is otherwise unaffected. */
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
} lv_obj_flag_enum_t;
/* A plain integer type, because OR-ing enumerators yields an integer that C++ would not convert
   back to the enum without a cast. */
typedef uint32_t lv_obj_flag_t;

/* INHERIT is 0, so a class that leaves the field out of its initializer takes the answer of its
   nearest base with a definite value. */
typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

/* Works like the editable setting: an omitted field is 0 and inherits. */
typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

/* Here 0 means FALSE, so a class has to ask explicitly to inherit its base's theme. */
typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

/* OFF is 0, yet objects do not start with it: lv_obj_allocate_spec_attr sets AUTO. AUTO shows bars
   when the content is large enough to scroll, ACTIVE while scrolling is going on. */
typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

/* NONE is 0 and thus the starting value in a zeroed attribute block. */
typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_LAYER_TYPE_NONE,
    LV_LAYER_TYPE_SIMPLE,
    LV_LAYER_TYPE_TRANSFORM,
} lv_layer_type_t;

/* Scales n, given for 160 DPI, and adds half of 160 to round to the nearest pixel. At 130 DPI, 2
   gives (260 + 80) / 160 = 2. Zero stays zero, while other values yield at least 1 so that thin
   lines do not vanish. The argument is evaluated more than once, so it must have no side effects. */
#define LV_DPX_CALC(dpi, n) ((n) == 0 ? 0 : LV_MAX((((dpi) * (n) + 80) / 160), 1))
/* Uses the configured default density, not that of a particular display. */
#define LV_DPX(n) LV_DPX_CALC(LV_DPI_DEF, n)

extern const lv_obj_class_t lv_obj_class;

/* Classes */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
/* Call it once, right after lv_obj_class_create_obj; lv_obj_create shows the pair. Until then the
   object is in the tree without styles or constructor defaults. */
void lv_obj_class_init_obj(lv_obj_t* obj);
bool lv_obj_is_editable(lv_obj_t* obj);
bool lv_obj_is_group_def(lv_obj_t* obj);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* Accepts derived classes too, where lv_obj_check_type wants the exact class. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
/* Walks the trees of all displays, so it suits an occasional check better than a frequently run
   path. */
bool lv_obj_is_valid(const lv_obj_t* obj);

/* Creation, deletion, tree */
lv_obj_t* lv_obj_create(lv_obj_t* parent);
/* Takes the whole subtree along. NULL and objects already being deleted are ignored. */
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);
void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms);
/* The object stays valid until the timers next run, so it can still be used for the rest of the
   current handler. */
void lv_obj_delete_async(lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
/* Changes the drawing order, because later siblings are painted on top. Indexes held by callers
   for the siblings may shift. */
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

/* Flags and states */
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);
/* Must precede direct access to spec_attr, which stays NULL until a child, a callback or another
   feature needs it. */
void lv_obj_allocate_spec_attr(lv_obj_t* obj);

/* Events */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
/* Class handlers call this with their own class to let the base classes act. Passing NULL from a
   handler would start again at the object's own class and recurse. */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
/* The filter selects which event code reaches the callback. The returned descriptor can be given
   to lv_obj_remove_event_dsc, which stays correct when other removals shift the indexes. */
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
/* Returns how many entries were removed; a NULL event_cb stands for any callback. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_layer_t* lv_event_get_layer(lv_event_t* e);
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size);
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);
/* Can only make the answer stricter, so handlers may call it in any order. */
void lv_event_set_cover_res(lv_event_t* e, lv_cover_res_t res);
const lv_area_t* lv_event_get_old_size(lv_event_t* e);

/* Styles */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
bool lv_obj_replace_style(lv_obj_t* obj, const lv_style_t* old_style, const lv_style_t* new_style,
                          lv_style_selector_t selector);
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
/* Editing a shared style does not by itself update the objects using it; this call makes them
   refresh. */
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* The switch takes no object, so it affects style refreshes in general. Each disabling call needs
   a matching enabling one, followed by a refresh of what changed meanwhile. */
void lv_obj_enable_style_refresh(bool en);
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

/* These three turn a stored style value into the property's own type. The colour variant leaves T
   unused, because a struct cannot be cast. */
#define LV_OBJ_STYLE_GET_num(T, v) ((T)(v).num)
#define LV_OBJ_STYLE_GET_color(T, v) ((v).color)
#define LV_OBJ_STYLE_GET_ptr(T, v) ((T)(v).ptr)
/* Produces a setter declaration and an inline typed getter for one property. The field argument
   picks the matching LV_OBJ_STYLE_GET_ macro by token pasting, so it has to be num, color or ptr.
   The entry for pad_top, for example, yields lv_obj_set_style_pad_top and
   lv_obj_get_style_pad_top. */
#define LV_OBJ_STYLE_DECLARE(name, id, type, field)                                          \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector);   \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {        \
        lv_style_value_t v = lv_obj_get_style_prop(obj, part, id);                           \
        return LV_OBJ_STYLE_GET_##field(type, v);                                            \
    }
/* Expands the macro for the whole property list, so a property added there gets its accessors
   without an edit here. */
LV_STYLE_PROP_LIST(LV_OBJ_STYLE_DECLARE)
#undef LV_OBJ_STYLE_DECLARE

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector);
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part);

/* Position and size */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
/* Tells whether the parent's layout places the object; the flag functions compare its answer
   before and after a change. */
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
/* Only records that a layout pass is due, which makes repeated calls cheap. Coordinates stay as
   they were until the pass has run. */
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/* Runs the pending layout at once. Call it before reading a size or position that was set just
   now, as the old values would be returned otherwise. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Computes the position once; the object does not follow if the base moves later. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
bool lv_obj_refresh_self_size(lv_obj_t* obj);
void lv_obj_refr_pos(lv_obj_t* obj);
bool lv_obj_refr_size(lv_obj_t* obj);
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);
/* The area is in absolute coordinates, like obj->coords, not relative to the object. */
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
/* Uses the current coordinates, so a move needs one call before and one after it, as
   lv_obj_set_parent does. */
void lv_obj_invalidate(const lv_obj_t* obj);
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);
void lv_obj_set_ext_click_area(lv_obj_t* obj, int32_t size);
void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* area);
bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point);
int32_t lv_clamp_width(int32_t width, int32_t min_width, int32_t max_width, int32_t ref_width);
int32_t lv_clamp_height(int32_t height, int32_t min_height, int32_t max_height, int32_t ref_height);

/* Scrolling */
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* Distance scrolled away from the top. The constructor subtracts it, so under a parent scrolled by
   20 a new child starts 20 pixels higher. */
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end);
void lv_obj_scroll_by(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
/* Sends scroll events, whose handlers may delete the object; check for LV_RESULT_INVALID before
   using it again. */
lv_result_t lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y);
bool lv_obj_is_scrolling(const lv_obj_t* obj);
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);
void lv_obj_scrollbar_invalidate(lv_obj_t* obj);
/* Brings the scroll position back into range after the content has shrunk, for example when
   children were deleted. */
void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en);

/* Drawing helpers */
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t* obj, lv_part_t part);
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);
int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj);
lv_layer_type_t lv_obj_get_layer_type(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
