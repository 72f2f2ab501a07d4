/* The graphics library: the LVGL 9 API subset this system uses. */
#ifndef LVGL_H
#define LVGL_H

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

/* Fonts, files and image decoding. */
#if __has_include("src/font/lv_font.h")
#include "src/font/lv_font.h"
#endif
#if __has_include("src/misc/lv_fs.h")
#include "src/misc/lv_fs.h"
#endif
#if __has_include("src/draw/lv_image_dsc.h")
#include "src/draw/lv_image_dsc.h"
#endif
#if __has_include("src/draw/lv_image_decoder.h")
#include "src/draw/lv_image_decoder.h"
#endif

#endif
