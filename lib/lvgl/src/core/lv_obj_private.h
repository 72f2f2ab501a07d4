/* Object and class structures (for widget implementations). */
#ifndef LV_OBJ_PRIVATE_H
#define LV_OBJ_PRIVATE_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the records that widget code reads directly: an object points to its class, parent,
   styles and a separate attribute block. That block can be null, so readers test for it and
   setters allocate it first. The child array lives in it and may be followed only when the child
   count is above zero. */
typedef struct {
    lv_obj_t** children;
    lv_group_t* group_p;
    lv_event_list_t event_list;
    lv_point_t scroll;
    int32_t ext_click_pad;
    int32_t ext_draw_size;
    uint16_t child_cnt;
    uint16_t scrollbar_mode : 2;
    uint16_t scroll_snap_x : 2;
    uint16_t scroll_snap_y : 2;
    uint16_t scroll_dir : 4;
    uint16_t layer_type : 2;
} lv_obj_spec_attr_t;

typedef struct {
    const lv_style_t* style;
    uint32_t selector : 24;
    uint32_t is_local : 1;
    uint32_t is_trans : 1;
} lv_obj_style_t;

struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_spec_attr_t* spec_attr;
    lv_obj_style_t* styles;
    void* user_data;
    /* Absolute position with inclusive edges, already including the scroll offsets of the
       ancestors. */
    lv_area_t coords;
    lv_obj_flag_t flags;
    lv_state_t state;
    uint16_t layout_inv : 1;
    uint16_t readjust_scroll_after_layout : 1;
    /* Used on the screen object to show that something below it needs a layout. */
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    uint16_t style_cnt : 6;
    /* When set, lv_obj_refr_size keeps the current height instead of reading the style. */
    uint16_t h_layout : 1;
    uint16_t w_layout : 1;
    uint16_t is_deleting : 1;
};

struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

#ifdef __cplusplus
}
#endif

#endif
