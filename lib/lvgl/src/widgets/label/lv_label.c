/* Label widget. */
#include "lv_label_private.h"
#include "../../core/lv_obj_private.h"
#include "../../core/lv_obj_draw.h"
#include "../../font/lv_font.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"
#include "../../stdlib/lv_sprintf.h"

#include <stdarg.h>

/* Keeps a string, measures it with the object's style and draws it, with long modes that wrap,
   clip, scroll or end in dots. Changes to text, mode, style or size all lead to
   lv_label_refr_text, which drops the cached size, measures again and then starts scroll
   animations or writes dots. Dots are written into the label's own buffer and the overwritten
   bytes are saved, so code that edits or measures the whole text has to call revert_dots first.
   Scrolling merely changes an offset, which draw_main applies when the invalidated object is
   redrawn. */
#define MY_CLASS (&lv_label_class)
/* Value of dot_end meaning that no dots are in the text, so there is nothing to restore. */
#define LV_LABEL_DOT_END_INV 0xFFFFFFFF
/* About 40 px per second, limited to between 300 and 10000 ms: 200 px of travel take 5000 ms. */
#define LV_LABEL_DEF_SCROLL_SPEED lv_anim_speed_clamped(40, 300, 10000)

static void lv_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e);
static void lv_label_refr_text(lv_obj_t* obj);
static void revert_dots(lv_obj_t* obj);

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_label_constructor,
    .destructor_cb = lv_label_destructor,
    .event_cb = lv_label_event,
    .name = "lv_label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_label_t),
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

/* Collects the flags for measuring and drawing, so that both break lines in the same way. */
static lv_text_flag_t get_label_flags(lv_label_t* label) {
    lv_text_flag_t flag = LV_TEXT_FLAG_NONE;
    lv_obj_t* obj = &label->obj;
    if(label->recolor) flag = (lv_text_flag_t)(flag | LV_TEXT_FLAG_RECOLOR);
    if(label->expand) flag = (lv_text_flag_t)(flag | LV_TEXT_FLAG_EXPAND);
    int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    /* FIT says that no width limit applies: the width follows the content, there is no maximum
       width and no layout dictates the width. */
    if(w == LV_SIZE_CONTENT && lv_obj_get_style_max_width(obj, LV_PART_MAIN) == LV_COORD_MAX && !obj->w_layout)
        flag = (lv_text_flag_t)(flag | LV_TEXT_FLAG_FIT);
    return flag;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = (lv_label_t*)obj;
    lv_obj_invalidate(obj);
    /* NULL means refresh with the current text. */
    if(text == NULL) text = label->text;
    if(text == NULL) return;
    /* Restores the full string first; otherwise the length taken below would stop at the dots and
       the rest would be lost. */
    revert_dots(obj);
    /* The caller may have edited the label's own buffer in place, so it is resized to the present
       string length. */
    if(label->text == text && !label->static_txt) {
        char* t = (char*)lv_realloc(label->text, lv_strlen(label->text) + 1);
        if(t == NULL) return;
        label->text = t;
    } else if(label->text != text) {
        if(label->text && !label->static_txt) lv_free(label->text);
        label->text = lv_strdup(text);
        label->static_txt = 0;
    }
    lv_label_refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    lv_label_t* label = (lv_label_t*)obj;
    lv_obj_invalidate(obj);
    revert_dots(obj);
    if(label->text && !label->static_txt) lv_free(label->text);
    label->text = NULL;
    va_list args;
    va_start(args, fmt);
    /* First pass measures, second pass writes. The argument list is used up by a pass, so it is
       started again for the second. Example: "%d%%" with 42 gives len 3, and 4 bytes are allocated
       for "42%" and its terminator. */
    int len = lv_vsnprintf(NULL, 0, fmt, args);
    va_end(args);
    /* A formatting error is treated as length 0, which leaves room for the terminator alone. */
    if(len < 0) len = 0;
    label->text = (char*)lv_malloc((size_t)len + 1);
    if(label->text == NULL) return;
    va_start(args, fmt);
    lv_vsnprintf(label->text, (size_t)len + 1, fmt, args);
    va_end(args);
    label->static_txt = 0;
    lv_label_refr_text(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = (lv_label_t*)obj;
    revert_dots(obj);
    if(!label->static_txt && label->text) lv_free(label->text);
    if(text) {
        /* Marks the buffer as borrowed: the label won't free it, won't write dots into it and
           refuses to insert or cut. The caller must keep it alive while the label uses it. */
        label->static_txt = 1;
        label->text = (char*)text;
    }
    lv_label_refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = (lv_label_t*)obj;
    /* A NULL callback matches any, so every animation whose variable is this label stops,
       including ones started elsewhere. */
    lv_anim_delete(obj, NULL);
    label->offset.x = 0;
    label->offset.y = 0;
    /* These modes keep a line in one piece instead of wrapping it at the label's width. */
    label->expand = (long_mode == LV_LABEL_LONG_MODE_SCROLL || long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR ||
                     long_mode == LV_LABEL_LONG_MODE_CLIP)
                        ? 1
                        : 0;
    /* Has to come before long_mode changes, because revert_dots does nothing unless the mode is
       still DOTS. */
    revert_dots(obj);
    label->long_mode = long_mode;
    lv_label_refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    lv_label_t* label = (lv_label_t*)obj;
    if(label->recolor == en) return;
    label->recolor = en ? 1 : 0;
    lv_label_refr_text(obj);
}

/* Returns the label's own buffer, not a copy. While dots are shown it reads as the shortened
   string, and replacing the text can free it. */
char* lv_label_get_text(const lv_obj_t* obj) { return ((const lv_label_t*)obj)->text; }

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) { return ((const lv_label_t*)obj)->long_mode; }

bool lv_label_get_recolor(const lv_obj_t* obj) { return ((const lv_label_t*)obj)->recolor; }

/* Inserts txt before character pos; pos counts characters, not bytes, and LV_LABEL_POS_LAST
   appends. Static text is left alone, as the label doesn't own its buffer. */
void lv_label_ins_text(lv_obj_t* obj, uint32_t pos, const char* txt) {
    lv_label_t* label = (lv_label_t*)obj;
    if(label->static_txt || label->text == NULL || txt == NULL) return;
    revert_dots(obj);
    size_t old_len = lv_strlen(label->text), ins_len = lv_strlen(txt);
    uint32_t byte = pos == LV_LABEL_POS_LAST ? (uint32_t)old_len : lv_text_encoded_get_byte_id(label->text, pos);
    char* t = (char*)lv_realloc(label->text, old_len + ins_len + 1);
    if(t == NULL) return;
    /* The + 1 moves the terminator too. Inserting "XY" at 1 in "abc" moves the 3 bytes "bc" and
       terminator from 1 to 3, then fills 1 and 2, giving "aXYbc". The ranges may overlap, hence
       memmove. */
    lv_memmove(t + byte + ins_len, t + byte, old_len - byte + 1);
    lv_memcpy(t + byte, txt, ins_len);
    label->text = t;
    lv_label_refr_text(obj);
}

void lv_label_cut_text(lv_obj_t* obj, uint32_t pos, uint32_t cnt) {
    lv_label_t* label = (lv_label_t*)obj;
    if(label->static_txt || label->text == NULL) return;
    revert_dots(obj);
    uint32_t b0 = lv_text_encoded_get_byte_id(label->text, pos);
    uint32_t b1 = lv_text_encoded_get_byte_id(label->text, pos + cnt);
    size_t len = lv_strlen(label->text);
    /* Closes the gap by moving the tail and its terminator down. Cutting 3 characters at 2 from
       "abcdef" gives b0 = 2, b1 = 5 and moves 2 bytes, leaving "abf". The buffer keeps its size. */
    lv_memmove(label->text + b0, label->text + b1, len - b1 + 1);
    lv_label_refr_text(obj);
}

/* Index of the character under pos (content-relative); the end of the line when pos is past it. */
uint32_t lv_label_get_letter_on(const lv_obj_t* obj, lv_point_t* pos_in, bool bidi) {
    LV_UNUSED(bidi);
    lv_label_t* label = (lv_label_t*)obj;
    const char* txt = label->text;
    if(txt == NULL || txt[0] == '\0') return 0;
    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    int32_t max_w = lv_area_get_width(&txt_coords);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t letter_height = lv_font_get_line_height(font);
    lv_text_flag_t flag = get_label_flags(label);
    if(label->expand) flag = (lv_text_flag_t)(flag | LV_TEXT_FLAG_FIT);
    uint32_t line_start = 0, new_line_start = 0;
    int32_t y = 0;
    while(txt[line_start] != '\0') {
        new_line_start += lv_text_get_next_line(&txt[line_start], LV_TEXT_LEN_MAX, font, letter_space, max_w, NULL,
                                                flag);
        /* A point in the gap between two lines belongs to the lower one. With height 16 and
           spacing 4, y = 16 is still line one, while y = 17 goes on to the line starting at 20. */
        if(pos_in->y <= y + letter_height) break;
        y += letter_height + line_space;
        line_start = new_line_start;
    }
    /* The point is below the last line, so the result is the number of characters in the text. */
    if(txt[line_start] == '\0') return lv_text_encoded_get_char_id(txt, line_start);
    int32_t x = 0;
    lv_text_align_t align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    if(align == LV_TEXT_ALIGN_CENTER || align == LV_TEXT_ALIGN_RIGHT) {
        int32_t line_w = lv_text_get_width(&txt[line_start], new_line_start - line_start, font, letter_space);
        /* Starts where the aligned line starts: a 60 px line in 100 px begins at 20 when centred
           and at 40 when right aligned. */
        x += align == LV_TEXT_ALIGN_CENTER ? (max_w - line_w) / 2 : max_w - line_w;
    }
    uint32_t i = line_start;
    while(i < new_line_start) {
        uint32_t cur = i;
        uint32_t letter = lv_text_encoded_next(txt, &i);
        /* A line break ends the visible line, so a point beyond the last letter gets the index of
           the break itself. */
        if(letter == '\n' || letter == '\r') return lv_text_encoded_get_char_id(txt, cur);
        uint32_t j = i;
        /* The next letter is needed for kerning. At the end of the line it is 0, so the first
           letter of the next line has no influence. */
        uint32_t letter_next = i < new_line_start ? lv_text_encoded_next(txt, &j) : 0;
        int32_t gw = lv_font_get_glyph_width(font, letter, letter_next);
        /* Letter spacing is added after this test, so a point between two letters counts for the
           one on the right. */
        if(pos_in->x < x + gw) return lv_text_encoded_get_char_id(txt, cur);
        x += gw + letter_space;
    }
    return lv_text_encoded_get_char_id(txt, new_line_start);
}

/* Finds the line holding char_id and measures the text before it on that line. Without text the
   position is 0, 0. */
void lv_label_get_letter_pos(const lv_obj_t* obj, uint32_t char_id, lv_point_t* pos) {
    lv_label_t* label = (lv_label_t*)obj;
    pos->x = 0;
    pos->y = 0;
    const char* txt = label->text;
    if(txt == NULL) return;
    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    int32_t max_w = lv_area_get_width(&txt_coords);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t letter_height = lv_font_get_line_height(font);
    lv_text_flag_t flag = get_label_flags(label);
    uint32_t byte_id = lv_text_encoded_get_byte_id(txt, char_id);
    uint32_t line_start = 0, new_line_start = 0;
    while(txt[new_line_start] != '\0') {
        new_line_start += lv_text_get_next_line(&txt[line_start], LV_TEXT_LEN_MAX, font, letter_space, max_w, NULL,
                                                flag);
        /* Stopping at the end of the text before line_start moves keeps an index past the last
           letter on the last line. */
        if(byte_id < new_line_start || txt[new_line_start] == '\0') break;
        pos->y += letter_height + line_space;
        line_start = new_line_start;
    }
    pos->x = lv_text_get_width(&txt[line_start], byte_id - line_start, font, letter_space);
    /* lv_text_get_width leaves out the spacing after the last letter, but the next letter starts
       after it. Three 8 px letters with spacing 2 measure 28, and the fourth starts at 30. */
    if(byte_id > line_start) pos->x += letter_space;
}

/* ---- dots ---- */

static void revert_dots(lv_obj_t* obj) {
    lv_label_t* label = (lv_label_t*)obj;
    if(label->long_mode != LV_LABEL_LONG_MODE_DOTS || label->dot_end == LV_LABEL_DOT_END_INV) return;
    if(label->text == NULL) return;
    /* dot_end is the character index just after the dots. The text before them is unchanged, so
       the byte position of the first dot can still be looked up in it. */
    uint32_t letter_i = label->dot_end - LV_LABEL_DOT_NUM;
    uint32_t byte_i = lv_text_encoded_get_byte_id(label->text, letter_i);
    /* the saved characters cover the dots and the terminator written after them */
    const char* saved = label->dot_tmp_alloc ? label->dot.tmp_ptr : label->dot.tmp;
    size_t n = lv_strlen(saved);
    for(size_t i = 0; i < n; i++) label->text[byte_i + i] = saved[i];
    if(label->dot_tmp_alloc) lv_free(label->dot.tmp_ptr);
    label->dot_tmp_alloc = 0;
    label->dot.tmp_ptr = NULL;
    lv_memzero(label->dot.tmp, sizeof(label->dot.tmp));
    label->dot_end = LV_LABEL_DOT_END_INV;
}

/* Saves len bytes that the dots will overwrite, in the inline array if they fit with a terminator,
   else on the heap; dot_tmp_alloc tells revert_dots which one to read. On false nothing was saved
   and the text must not be overwritten. */
static bool set_dot_tmp(lv_label_t* label, const char* data, uint32_t len) {
    if(len > sizeof(label->dot.tmp) - 1) {
        label->dot.tmp_ptr = (char*)lv_malloc(len + 1);
        if(label->dot.tmp_ptr == NULL) return false;
        lv_memcpy(label->dot.tmp_ptr, data, len);
        label->dot.tmp_ptr[len] = '\0';
        label->dot_tmp_alloc = 1;
    } else {
        lv_memcpy(label->dot.tmp, data, len);
        label->dot.tmp[len] = '\0';
        label->dot_tmp_alloc = 0;
    }
    return true;
}

/* ---- scrolling ---- */

static void set_ofs_x_anim(void* obj, int32_t v) {
    lv_label_t* label = (lv_label_t*)obj;
    label->offset.x = v;
    lv_obj_invalidate((lv_obj_t*)obj);
}

static void set_ofs_y_anim(void* obj, int32_t v) {
    lv_label_t* label = (lv_label_t*)obj;
    label->offset.y = v;
    lv_obj_invalidate((lv_obj_t*)obj);
}

/* Starts (or keeps going) an offset animation; the running one's time is kept so that the text doesn't jump. */
static void start_scroll_anim(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t end, uint32_t duration, bool reverse) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_values(&a, 0, end);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_duration(&a, duration);
    /* Back and forth scrolling rests 300 ms at both ends so that the text can be read there. */
    if(reverse) {
        lv_anim_set_reverse_delay(&a, 300);
        lv_anim_set_repeat_delay(&a, 300);
        lv_anim_set_reverse_duration(&a, duration);
    }
    /* The running state is copied out before lv_anim_start, which removes an animation having the
       same variable and callback. */
    lv_anim_t* cur = lv_anim_get(obj, exec);
    int32_t act_time = cur ? cur->act_time : 0;
    bool in_reverse = cur ? cur->reverse_play_in_progress : false;
    int32_t cur_duration = cur ? cur->duration : 0;
    if(cur && act_time < cur_duration) {
        /* A refresh 500 ms into a 2000 ms run goes on from 500 ms instead of starting over. */
        a.act_time = act_time;
        a.early_apply = 0;
        if(in_reverse) {
            a.reverse_play_in_progress = 1;
            /* On the way back an animation runs from its end to its start, so the two values have
               to be swapped to match the direction flag. */
            a.start_value = end;
            a.end_value = 0;
        }
    }
    lv_anim_start(&a);
}

/* Brings everything derived from the text up to date. It works with the coordinates of the last
   layout; if the layout later changes the size, LV_EVENT_SIZE_CHANGED leads back here. */
static void lv_label_refr_text(lv_obj_t* obj) {
    lv_label_t* label = (lv_label_t*)obj;
    /* The sole place after construction where the cache is dropped, so any change that affects the
       measured size has to pass through here. */
    label->invalid_size_cache = 1;
    if(label->text == NULL) return;
    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    int32_t max_w = lv_area_get_width(&txt_coords);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    lv_text_flag_t flag = get_label_flags(label);
    /* Measures the whole text, not the version shortened by an earlier refresh. */
    revert_dots(obj);
    lv_point_t size;
    lv_text_get_size(&size, label->text, font, letter_space, line_space, max_w, flag);
    label->text_size = size;
    lv_obj_refresh_self_size(obj);
    uint32_t anim_duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL) {
        uint32_t d = anim_duration ? anim_duration : LV_LABEL_DEF_SCROLL_SPEED;
        bool hor_anim = false;
        if(size.x > lv_area_get_width(&txt_coords)) {
            /* The end value brings the right edge of the text to the right edge of the label: 100
               px of space and 250 px of text scroll to -150. */
            start_scroll_anim(obj, set_ofs_x_anim, lv_area_get_width(&txt_coords) - size.x, d, true);
            hor_anim = true;
        } else {
            lv_anim_delete(obj, set_ofs_x_anim);
            label->offset.x = 0;
        }
        /* Vertical scrolling is used when the width fits; text that is too wide scrolls sideways
           alone. */
        if(size.y > lv_area_get_height(&txt_coords) && !hor_anim) {
            start_scroll_anim(obj, set_ofs_y_anim,
                              lv_area_get_height(&txt_coords) - size.y - lv_font_get_line_height(font), d, true);
        } else {
            lv_anim_delete(obj, set_ofs_y_anim);
            label->offset.y = 0;
        }
    } else if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        uint32_t d = anim_duration ? anim_duration : LV_LABEL_DEF_SCROLL_SPEED;
        bool hor_anim = false;
        if(size.x > lv_area_get_width(&txt_coords)) {
            /* Travels one text width plus a gap of some spaces. draw_main paints a second copy
               that far to the right, so when the animation restarts at 0 the copy is exactly where
               the first text appears. With 250 px of text and a 15 px gap the end is -265. */
            int32_t end = -(size.x + lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT);
            start_scroll_anim(obj, set_ofs_x_anim, end, d, false);
            hor_anim = true;
        } else {
            lv_anim_delete(obj, set_ofs_x_anim);
            label->offset.x = 0;
        }
        if(size.y > lv_area_get_height(&txt_coords) && !hor_anim) {
            start_scroll_anim(obj, set_ofs_y_anim, -(size.y + lv_font_get_line_height(font)), d, false);
        } else {
            lv_anim_delete(obj, set_ofs_y_anim);
            label->offset.y = 0;
        }
    } else if(label->long_mode == LV_LABEL_LONG_MODE_DOTS) {
        /* No dots if the text fits, is a single line high, has too few characters to give up, or
           is static and must not be written to. */
        if(size.y <= lv_area_get_height(&txt_coords) || size.y <= lv_font_get_line_height(font) ||
           lv_text_get_encoded_length(label->text) <= LV_LABEL_DOT_NUM || label->static_txt) {
            label->dot_end = LV_LABEL_DOT_END_INV;
        } else {
            lv_point_t p;
            int32_t lh = lv_font_get_line_height(font);
            /* Leaves room for the dots at the right end of the line. */
            p.x = lv_area_get_width(&txt_coords) - (lv_font_get_glyph_width(font, '.', '.') + letter_space) * LV_LABEL_DOT_NUM;
            p.y = lv_area_get_height(&txt_coords);
            /* Moves p.y to the bottom of the last line that is fully visible. With line height 20
               and spacing 4, a height of 70 leaves 22, so line three fits and p.y = 68. A height
               of 60 leaves 12, so line three is cut off and p.y = 44, the bottom of line two. */
            int32_t y_overed = p.y % (lh + line_space);
            if(y_overed >= lh) {
                p.y -= y_overed;
                p.y += lh;
            } else {
                p.y -= y_overed;
                p.y -= line_space;
            }
            uint32_t letter_id = lv_label_get_letter_on(obj, &p, false);
            size_t txt_len = lv_strlen(label->text);
            uint32_t byte_id = lv_text_encoded_get_byte_id(label->text, letter_id);
            /* Steps back by whole characters until the dots fit inside the existing string, so the
               buffer never has to grow. With 10 bytes, 3 dots and a start at 9, it ends at 7.
               letter_id moves along to stay in step. */
            while(byte_id + LV_LABEL_DOT_NUM > txt_len && byte_id > 0) {
                uint32_t b = byte_id;
                lv_text_encoded_prev(label->text, &b);
                byte_id = b;
                letter_id--;
            }
            uint32_t byte_id_ori = byte_id;
            uint32_t len = 0;
            /* Collects whole characters until they cover the dots and the terminator. With 3 dots,
               four ASCII letters make 4 bytes, while two 3-byte characters make 6, as a character
               is not split. */
            for(uint32_t i = 0; i <= LV_LABEL_DOT_NUM; i++) {
                len += lv_text_encoded_size(&label->text[byte_id]);
                lv_text_encoded_next(label->text, &byte_id);
                if(len > LV_LABEL_DOT_NUM || byte_id > txt_len) break;
            }
            /* Near the end of the text the loop may count the terminator, which isn't part of the
               saved characters. */
            if(byte_id_ori + len > txt_len) len = (uint32_t)(txt_len - byte_id_ori);
            /* If saving fails the text stays complete, and dot_end still says that there are no
               dots. */
            if(set_dot_tmp(label, &label->text[byte_id_ori], len)) {
                for(uint32_t i = 0; i < LV_LABEL_DOT_NUM; i++) label->text[byte_id_ori + i] = '.';
                label->text[byte_id_ori + LV_LABEL_DOT_NUM] = '\0';
                label->dot_end = letter_id + LV_LABEL_DOT_NUM;
            }
        }
    }
    lv_obj_invalidate(obj);
}

/* ---- class ---- */

static void lv_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_label_t* label = (lv_label_t*)obj;
    label->text = NULL;
    label->recolor = 0;
    label->static_txt = 0;
    /* These fields have to be set before lv_label_set_long_mode and lv_label_set_text below, since
       both read them through revert_dots and the refresh. */
    label->dot_end = LV_LABEL_DOT_END_INV;
    label->long_mode = LV_LABEL_LONG_MODE_WRAP;
    label->offset.x = 0;
    label->offset.y = 0;
    label->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    label->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    label->invalid_size_cache = 1;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_long_mode(obj, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_text(obj, LV_LABEL_DEFAULT_TEXT);
}

static void lv_label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_label_t* label = (lv_label_t*)obj;
    /* Needed here because it also frees the saved characters if they are on the heap. */
    revert_dots(obj);
    if(!label->static_txt) lv_free(label->text);
    label->text = NULL;
}

static void draw_main(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = (lv_label_t*)obj;
    lv_layer_t* layer = lv_event_get_layer(e);
    if(label->text == NULL) return;
    lv_area_t txt_coords;
    lv_obj_get_content_coords(obj, &txt_coords);
    lv_text_flag_t flag = get_label_flags(label);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    dsc.flag = flag;
    dsc.text = label->text;
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    if(dsc.opa <= LV_OPA_MIN) return;
    bool clip = label->long_mode == LV_LABEL_LONG_MODE_SCROLL ||
                label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR || label->long_mode == LV_LABEL_LONG_MODE_CLIP;
    if((label->long_mode == LV_LABEL_LONG_MODE_SCROLL || label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) &&
       (dsc.align == LV_TEXT_ALIGN_CENTER || dsc.align == LV_TEXT_ALIGN_RIGHT)) {
        lv_point_t size;
        lv_text_get_size(&size, label->text, dsc.font, dsc.letter_space, dsc.line_space, LV_COORD_MAX, flag);
        /* Scroll offsets count from the left edge, so text that is too wide is drawn left aligned
           whatever the style says. */
        if(size.x > lv_area_get_width(&txt_coords)) dsc.align = LV_TEXT_ALIGN_LEFT;
    }
    lv_area_t clip_ori = layer->_clip_area;
    if(clip) {
        lv_area_t txt_clip;
        /* Leaving here needs no restore, as the layer's clip area hasn't been changed yet. */
        if(!lv_area_intersect(&txt_clip, &txt_coords, &layer->_clip_area)) return;
        layer->_clip_area = txt_clip;
    }
    lv_draw_label(layer, &dsc, &txt_coords);
    if(label->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        lv_point_t size;
        lv_text_get_size(&size, label->text, dsc.font, dsc.letter_space, dsc.line_space, LV_COORD_MAX, flag);
        if(size.x > lv_area_get_width(&txt_coords)) {
            /* The second copy follows the first at the same distance that lv_label_refr_text uses
               as travel; the two must stay equal or the text jumps at the restart. */
            dsc.ofs_x = label->offset.x + size.x +
                        lv_font_get_glyph_width(dsc.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
            dsc.ofs_y = label->offset.y;
            lv_draw_label(layer, &dsc, &txt_coords);
        }
        if(size.y > lv_area_get_height(&txt_coords)) {
            dsc.ofs_x = label->offset.x;
            /* The vertical copy follows after a gap of one line, again equal to the animated
               distance. */
            dsc.ofs_y = label->offset.y + size.y + lv_font_get_line_height(dsc.font);
            lv_draw_label(layer, &dsc, &txt_coords);
        }
    }
    /* Restores the clip area for whatever is drawn next on this layer. */
    layer->_clip_area = clip_ori;
}

static void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    /* The base class goes first, so its background is already drawn when the text is added. */
    if(lv_obj_event_base(MY_CLASS, e) != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = (lv_label_t*)obj;
    if(code == LV_EVENT_STYLE_CHANGED) {
        lv_label_refr_text(obj);
    } else if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        /* Lets glyphs reach a little outside the object without being cut: 5 px for a line height
           of 20. */
        lv_event_set_ext_draw_size(e, lv_font_get_line_height(font) / 4);
    } else if(code == LV_EVENT_SIZE_CHANGED) {
        lv_label_refr_text(obj);
    } else if(code == LV_EVENT_GET_SELF_SIZE) {
        /* The layout may ask for the size repeatedly, so the text is measured again just after a
           refresh. */
        if(label->invalid_size_cache) {
            const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
            int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
            int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
            lv_text_flag_t flag = get_label_flags(label);
            int32_t w;
            /* A width that follows the content has no limit to wrap at; otherwise the text wraps
               at the present content width. */
            if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) w = LV_COORD_MAX;
            else w = lv_obj_get_content_width(obj);
            int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
            if(LV_COORD_IS_PCT(max_w) && obj->parent)
                max_w = (lv_obj_get_content_width(obj->parent) * LV_COORD_GET_PCT(max_w)) / 100;
            if(max_w != LV_COORD_MAX) {
                /* The maximum applies to the whole object, so the space on both sides is taken off
                   before it limits the text. */
                max_w -= lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0);
                w = LV_MIN(w, max_w);
            }
            lv_point_t size;
            lv_text_get_size(&size, label->text, font, letter_space, line_space, w, flag);
            label->size_cache = size;
            label->invalid_size_cache = 0;
        }
        lv_point_t* self_size = (lv_point_t*)lv_event_get_param(e);
        self_size->x = LV_MAX(self_size->x, label->size_cache.x);
        self_size->y = LV_MAX(self_size->y, label->size_cache.y);
    } else if(code == LV_EVENT_DRAW_MAIN) {
        draw_main(e);
    }
}
