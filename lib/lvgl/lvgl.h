/* The graphics library: the LVGL 9 API subset this system uses. */
#ifndef LVGL_H
#define LVGL_H

/* Gives users of the library its public interface through a single include and states its version
   as 9.3.0. The configuration header comes ahead of the other includes, so whatever it defines is
   already visible to them, and the basic types, areas and colours precede the objects and widgets.
   Code that needs the internal structures includes lvgl_private.h instead, which pulls in this
   header first. */
#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 3
#define LVGL_VERSION_PATCH 0
#define LVGL_VERSION_INFO ""

#include "src/lv_conf_internal.h"
#include "src/misc/lv_types.h"
#include "src/misc/lv_area.h"
#include "src/misc/lv_color.h"
#include "src/misc/lv_log.h"
#include "src/misc/lv_assert.h"
#include "src/stdlib/lv_mem.h"
#include "src/stdlib/lv_string.h"
#include "src/stdlib/lv_sprintf.h"
#include "src/tick/lv_tick.h"
#include "src/osal/lv_os.h"
#include "src/lv_init.h"
#include "src/misc/lv_timer.h"
#include "src/misc/lv_anim.h"
#include "src/misc/lv_style.h"
#include "src/misc/lv_event.h"
#include "src/misc/lv_text.h"
#include "src/core/lv_obj.h"
#include "src/core/lv_obj_draw.h"
#include "src/display/lv_display.h"
#include "src/themes/lv_theme.h"
#include "src/layouts/flex/lv_flex.h"
#include "src/draw/lv_draw.h"
#include "src/draw/lv_draw_buf.h"
#include "src/draw/lv_draw_rect.h"
#include "src/draw/lv_draw_label.h"
#include "src/draw/lv_draw_image.h"

/* Fonts, files and image decoding. */
#include "src/font/lv_font.h"
#include "src/misc/lv_fs.h"
#include "src/draw/lv_image_dsc.h"
#include "src/draw/lv_image_decoder.h"

#include "src/widgets/label/lv_label.h"
#include "src/widgets/image/lv_image.h"
#include "src/widgets/canvas/lv_canvas.h"
#include "src/widgets/bar/lv_bar.h"

#endif
