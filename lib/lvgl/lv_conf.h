/* Build configuration of the graphics library for this system. */
#ifndef LV_CONF_H
#define LV_CONF_H

#define LV_COLOR_DEPTH 24
#define LV_DPI_DEF 130
#define LV_DEF_REFR_PERIOD 16
#define LV_INV_BUF_SIZE 32

/* Threads and locking come from the system's OS layer. */
#define LV_OS_NONE 0
#define LV_OS_CUSTOM 255
#define LV_USE_OS LV_OS_CUSTOM
#define LV_OS_CUSTOM_INCLUDE "lv_os_custom.h"
#define LV_DRAW_SW_DRAW_UNIT_CNT 1
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH

/* Log threshold: warnings and errors reach the registered print callback. */
#define LV_USE_LOG 1
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN

/* File system: plain paths go to drive 'C'. */
#define LV_FS_DEFAULT_DRIVER_LETTER 'C'

#define LV_CACHE_DEF_SIZE 0
#define LV_IMAGE_HEADER_CACHE_DEF_CNT 0
#define LV_BIN_DECODER_RAM_LOAD 0
#ifndef LV_USE_LIBPNG /* the device build has no libpng */
#define LV_USE_LIBPNG 1
#endif

/* The system's fonts (compiled from lib/lvgl_addons/fonts). */
#define LV_FONT_CUSTOM_DECLARE                       \
    LV_FONT_DECLARE(lv_font_ark_numerals_regular_10) \
    LV_FONT_DECLARE(lv_font_ark_regular_10)          \
    LV_FONT_DECLARE(lv_font_ark_regular_20)          \
    LV_FONT_DECLARE(lv_font_tiny5_8)                 \
    LV_FONT_DECLARE(lv_font_tiny_6)
#define LV_FONT_DEFAULT &lv_font_tiny5_8
#define LV_FONT_DEFAULT_NAME lv_font_tiny5_8
#define LV_USE_FONT_PLACEHOLDER 0

#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#define LV_TXT_LINE_BREAK_LONG_LEN 0
#define LV_LABEL_DEFAULT_TEXT "Text"
#define LV_LABEL_WAIT_CHAR_COUNT 3
#define LV_WIDGETS_HAS_DEFAULT_VALUE 1

#define LV_USE_THEME_DEFAULT 0
#define LV_DRAW_BUF_STRIDE_ALIGN 1
#define LV_DRAW_BUF_ALIGN 4

#endif
