/* The label object structure (for widget code). */
#ifndef LV_LABEL_PRIVATE_H
#define LV_LABEL_PRIVATE_H

#include "lv_label.h"
#include "../../core/lv_obj_private.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_label_t {
    /* Must stay the first member: an lv_obj_t pointer is cast to the label structure. */
    lv_obj_t obj;
    char* text;
    /* Keeps the characters that the dots replaced so they can be restored; dot_tmp_alloc tells
       which member is in use. */
    union {
        char* tmp_ptr;
        char tmp[LV_LABEL_DOT_NUM + 1];
    } dot;
    uint32_t dot_end;
    lv_point_t size_cache;
    lv_point_t offset;
    lv_area_t hint;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_point_t text_size;
    lv_label_long_mode_t long_mode : 3;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    uint8_t expand : 1;
    uint8_t dot_tmp_alloc : 1;
    uint8_t invalid_size_cache : 1;
};

#ifdef __cplusplus
}
#endif

#endif
