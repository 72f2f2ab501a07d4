/* Draw descriptors initialised from an object's styles. */
#ifndef LV_OBJ_DRAW_H
#define LV_OBJ_DRAW_H

#include "lv_obj.h"
#include "../draw/lv_draw_rect.h"
#include "../draw/lv_draw_label.h"
#include "../draw/lv_draw_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a separate initialiser for the rectangle, label and image descriptors, each taking an
   object, one of its parts and a descriptor supplied by the caller, with C linkage under C++. */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc);

#ifdef __cplusplus
}
#endif

#endif
