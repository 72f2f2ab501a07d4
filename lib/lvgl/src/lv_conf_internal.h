/* Configuration with the defaults of every option the library reads. */
#ifndef LV_CONF_INTERNAL_H
#define LV_CONF_INTERNAL_H

#include "../lv_conf.h"

#ifndef LV_COLOR_DEPTH
/* Gives an option its default only when lv_conf.h, included first, has not defined it, so the
   project's own values win. */
#define LV_COLOR_DEPTH 24
#endif
#ifndef LV_DPI_DEF
#define LV_DPI_DEF 130
#endif
#ifndef LV_DEF_REFR_PERIOD
/* In milliseconds. lv_anim.c uses it as the period of its timer, which gives about 30 animation
   steps per second. */
#define LV_DEF_REFR_PERIOD 33
#endif
#ifndef LV_INV_BUF_SIZE
#define LV_INV_BUF_SIZE 32
#endif
#ifndef LV_FS_DEFAULT_DRIVER_LETTER
#define LV_FS_DEFAULT_DRIVER_LETTER '\0'
#endif
#ifndef LV_DRAW_BUF_STRIDE_ALIGN
#define LV_DRAW_BUF_STRIDE_ALIGN 1
#endif
#ifndef LV_DRAW_BUF_ALIGN
#define LV_DRAW_BUF_ALIGN 4
#endif
#ifndef LV_LABEL_DEFAULT_TEXT
#define LV_LABEL_DEFAULT_TEXT "Text"
#endif
#ifndef LV_LABEL_WAIT_CHAR_COUNT
#define LV_LABEL_WAIT_CHAR_COUNT 3
#endif
#ifndef LV_TXT_BREAK_CHARS
#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#endif
#ifndef LV_LOG_LEVEL
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#endif

#endif
