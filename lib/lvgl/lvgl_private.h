/* Structures for code that implements widget classes or drives displays. */
#ifndef LVGL_PRIVATE_H
#define LVGL_PRIVATE_H

#include "lvgl.h"
#include "src/core/lv_obj_private.h"
#include "src/display/lv_display_private.h"
#include "src/draw/sw/lv_draw_sw.h"

#endif
