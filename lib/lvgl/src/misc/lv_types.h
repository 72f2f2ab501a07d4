/* Basic types and forward declarations of the library's structures. */
#ifndef LV_TYPES_H
#define LV_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "../lv_conf_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* INVALID is 0, so a result can also be tested as a plain condition. */
typedef enum {
    LV_RESULT_INVALID = 0,
    LV_RESULT_OK = 1,
} lv_result_t;

/* Integer wide enough to hold a pointer and convert it back. */
typedef uintptr_t lv_uintptr_t;
typedef intptr_t lv_intptr_t;
typedef float lv_value_precise_t;

/* Silences the unused-parameter warning where a callback signature is fixed. */
#define LV_UNUSED(x) ((void)(x))
#ifndef LV_MIN
/* These macros evaluate an argument twice, so pass nothing with side effects such as i++. If
   LV_MIN is already defined, the whole group is skipped. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* The upper limit is applied first and the lower one last: LV_CLAMP(0, 120, 100) gives 100,
   LV_CLAMP(0, -5, 100) gives 0. If min is above max, min wins. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
#endif
#define LV_ATTRIBUTE_MEM_ALIGN
#define LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_TIMER_HANDLER
#define LV_ATTRIBUTE_FLUSH_READY
/* a is the position of the format string, counted from 1, and b that of the first argument to
   check against it. */
#define LV_FORMAT_ATTRIBUTE(a, b) __attribute__((format(printf, a, b)))

/* Forward declarations (the structures are defined by their modules). */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;
typedef struct _lv_draw_task_t lv_draw_task_t;
typedef struct _lv_draw_unit_t lv_draw_unit_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_event_dsc_t lv_event_dsc_t;
typedef struct _lv_style_t lv_style_t;
typedef struct _lv_theme_t lv_theme_t;
/* The structure is in lv_timer.h; this alias lets other headers pass timer pointers without
   including it. */
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_anim_t lv_anim_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_font_glyph_dsc_t lv_font_glyph_dsc_t;
typedef struct _lv_image_dsc_t lv_image_dsc_t;
typedef struct _lv_image_decoder_t lv_image_decoder_t;
typedef struct _lv_image_decoder_dsc_t lv_image_decoder_dsc_t;
typedef struct _lv_fs_drv_t lv_fs_drv_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_indev_t lv_indev_t;
typedef struct _lv_label_t lv_label_t;
typedef struct _lv_image_t lv_image_t;
typedef struct _lv_canvas_t lv_canvas_t;
typedef struct _lv_bar_t lv_bar_t;
typedef struct _lv_cache_entry_t lv_cache_entry_t;

#ifdef __cplusplus
}
#endif

#endif
