/* The canvas object structure (for widget code). */
#ifndef LV_CANVAS_PRIVATE_H
#define LV_CANVAS_PRIVATE_H

#include "lv_canvas.h"
#include "../../core/lv_obj_private.h"
#include "../image/lv_image_private.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_canvas_t {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf;
};

#ifdef __cplusplus
}
#endif

#endif
