/* The bar object structure (for widget code). */
#ifndef LV_BAR_PRIVATE_H
#define LV_BAR_PRIVATE_H

#include "lv_bar.h"
#include "../../core/lv_obj_private.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t* bar;
    int32_t anim_start;
    int32_t anim_end;
    int32_t anim_state;
} lv_bar_anim_t;

struct _lv_bar_t {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area;
    bool val_reversed;
    lv_bar_anim_t cur_value_anim;
    lv_bar_anim_t start_value_anim;
    lv_bar_mode_t mode : 2;
    lv_bar_orientation_t orientation : 2;
};

#ifdef __cplusplus
}
#endif

#endif
