/* The image object structure (for widget code). */
#ifndef LV_IMAGE_PRIVATE_H
#define LV_IMAGE_PRIVATE_H

#include "lv_image.h"
#include "../../core/lv_obj_private.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds the state that the image setters write and the event handler reads when measuring and
   drawing. */
struct _lv_image_t {
    /* Must stay first, as lv_obj_t pointers are cast to this struct. */
    lv_obj_t obj;
    const void* src;
    const void* bitmap_mask_src;
    lv_point_t offset;
    int32_t w;
    int32_t h;
    uint32_t rotation;
    uint32_t scale_x;
    uint32_t scale_y;
    lv_point_t pivot;
    uint32_t src_type : 2;
    uint32_t cf : 5;
    uint32_t antialias : 1;
    /* Four bits hold 0 to 15; the largest alignment value is 14. */
    uint32_t align : 4;
    uint32_t blend_mode : 4;
};

#ifdef __cplusplus
}
#endif

#endif
