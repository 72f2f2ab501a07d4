/* Structures and start-up calls for code that implements widget classes, themes, decoders or
 * drives displays. */
#ifndef LVGL_PRIVATE_H
#define LVGL_PRIVATE_H

#include "lvgl.h"
#include "src/core/lv_obj_private.h"
#include "src/display/lv_display_private.h"
#include "src/themes/lv_theme_private.h"
#include "src/misc/lv_timer_private.h"
#include "src/misc/lv_event_private.h"
#include "src/misc/lv_fs_private.h"
#include "src/draw/lv_image_decoder_private.h"
#include "src/draw/sw/lv_draw_sw.h"
#include "src/widgets/label/lv_label_private.h"
#include "src/widgets/image/lv_image_private.h"
#include "src/widgets/canvas/lv_canvas_private.h"
#include "src/widgets/bar/lv_bar_private.h"

#endif
