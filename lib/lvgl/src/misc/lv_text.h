/* Text measuring, line breaking and UTF-8. */
#ifndef LV_TEXT_H
#define LV_TEXT_H

#include "lv_types.h"
#include "lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_TXT_ENC_UTF8 1
#define LV_TEXT_LEN_MAX UINT32_MAX

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,
    LV_TEXT_FLAG_FIT = 0x02,
    LV_TEXT_FLAG_BREAK_ALL = 0x04,
    LV_TEXT_FLAG_RECOLOR = 0x08,
} lv_text_flag_t;

/* Size of the text when broken into lines of at most max_width pixels. */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
/* Bytes of the next line of txt (the break character stays on the line). */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag);
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
bool lv_text_is_break_char(uint32_t letter);

uint8_t lv_text_encoded_size(const char* txt);
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i_start);
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t utf8_id);
uint32_t lv_text_encoded_get_char_id(const char* txt, uint32_t byte_id);
uint32_t lv_text_get_encoded_length(const char* txt);

#ifdef __cplusplus
}
#endif

#endif
