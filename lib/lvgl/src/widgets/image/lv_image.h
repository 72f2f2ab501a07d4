/* Image widget: shows an image source (a descriptor or a file path). */
#ifndef LV_IMAGE_H
#define LV_IMAGE_H

#include "../../core/lv_obj.h"
#include "../../draw/lv_image_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the image widget's public interface, in which sources and placement are set on a plain
   lv_obj_t pointer that has to come from lv_image_create or a class derived from it, because the
   functions cast it without a check. */
typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,
    LV_IMAGE_ALIGN_STRETCH,
    LV_IMAGE_ALIGN_TILE,
    LV_IMAGE_ALIGN_CONTAIN,
    LV_IMAGE_ALIGN_COVER,
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/* Strings are copied, descriptors are borrowed; NULL removes the picture. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
void lv_image_set_offset_x(lv_obj_t* obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t* obj, int32_t y);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
void lv_image_set_blend_mode(lv_obj_t* obj, lv_blend_mode_t blend_mode);
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
const void* lv_image_get_src(lv_obj_t* obj);
int32_t lv_image_get_offset_x(lv_obj_t* obj);
int32_t lv_image_get_offset_y(lv_obj_t* obj);
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj);
lv_blend_mode_t lv_image_get_blend_mode(lv_obj_t* obj);
/* Width of the picture itself in pixels, not of the widget; 0 while no source is set. */
int32_t lv_image_get_src_width(lv_obj_t* obj);
int32_t lv_image_get_src_height(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
