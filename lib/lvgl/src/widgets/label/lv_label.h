/* Label: a text with long modes (wrap, dots, scroll, circular scroll, clip). */
#ifndef LV_LABEL_H
#define LV_LABEL_H

#include "../../core/lv_obj.h"
#include "../../misc/lv_text.h"
#include "../../draw/lv_draw_label.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The structure keeps an inline buffer of this many characters plus one, 3 + 1 = 4 bytes, so a
   change here also changes the layout of the label structure. */
#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF
#define LV_LABEL_TEXT_SELECTION_OFF LV_DRAW_LABEL_NO_TXT_SEL

/* The chosen mode is kept in a 3-bit field of the label structure; the values 0 to 4 fit in it. */
typedef enum {
    LV_LABEL_LONG_MODE_WRAP,
    LV_LABEL_LONG_MODE_DOTS,
    LV_LABEL_LONG_MODE_SCROLL,
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
    LV_LABEL_LONG_MODE_CLIP,
} lv_label_long_mode_t;

#define LV_LABEL_LONG_WRAP LV_LABEL_LONG_MODE_WRAP
#define LV_LABEL_LONG_DOT LV_LABEL_LONG_MODE_DOTS
#define LV_LABEL_LONG_SCROLL LV_LABEL_LONG_MODE_SCROLL
#define LV_LABEL_LONG_SCROLL_CIRCULAR LV_LABEL_LONG_MODE_SCROLL_CIRCULAR
#define LV_LABEL_LONG_CLIP LV_LABEL_LONG_MODE_CLIP

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) LV_FORMAT_ATTRIBUTE(2, 3);
/* Keeps the caller's pointer instead of a copy, so the text must stay valid for as long as the
   label uses it. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t* obj, bool en);
/* In dots mode this returns the text with the dots in it: "AA AA AA" in a 22-pixel label reads
   back as "AA ...". */
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);
void lv_label_get_letter_pos(const lv_obj_t* obj, uint32_t char_id, lv_point_t* pos);
uint32_t lv_label_get_letter_on(const lv_obj_t* obj, lv_point_t* pos_in, bool bidi);
void lv_label_ins_text(lv_obj_t* obj, uint32_t pos, const char* txt);
void lv_label_cut_text(lv_obj_t* obj, uint32_t pos, uint32_t cnt);

#ifdef __cplusplus
}
#endif

#endif
