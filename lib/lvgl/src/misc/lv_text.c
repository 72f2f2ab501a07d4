/*
 * Walks UTF-8 text, converts between byte and character positions, and measures and wraps text for
 * a font. The decoder moves a byte offset forward one character at a time, and the counting, width
 * and line functions are built on it. lv_text_get_next_line finds how many bytes fit on a line,
 * and lv_text_get_size calls it repeatedly to add up the height and find the widest line. Offsets
 * and lengths are in bytes unless a function converts them, and no state is kept between calls.
 */
#include "lv_text.h"
#include "../font/lv_font.h"
#include "../stdlib/lv_string.h"

/* Judges by the lead byte alone: 0xC3 gives 2. Continuation bytes and invalid lead bytes count as
   1, so a caller still moves forward. */
uint8_t lv_text_encoded_size(const char* txt) {
    uint8_t c = (uint8_t)txt[0];
    if((c & 0x80) == 0) return 1;
    if((c & 0xE0) == 0xC0) return 2;
    if((c & 0xF0) == 0xE0) return 3;
    if((c & 0xF8) == 0xF0) return 4;
    return 1;
}

/* Decodes the character at txt[*i] and advances *i; a broken sequence yields its first byte. */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    uint32_t tmp = 0;
    /* Without an offset the first character is decoded and the advance is discarded. */
    if(i == NULL) i = &tmp;
    const uint8_t* s = (const uint8_t*)txt;
    uint32_t c = s[*i];
    /* The terminator takes this path too: it returns 0 and still advances, so loops have to test
       for the end before they call. */
    if((c & 0x80) == 0) {
        (*i)++;
        return c;
    }
    uint32_t n, res;
    /* n is the number of continuation bytes to follow, res the payload bits of the lead byte. */
    if((c & 0xE0) == 0xC0) {
        n = 1;
        res = c & 0x1F;
    } else if((c & 0xF0) == 0xE0) {
        n = 2;
        res = c & 0x0F;
    } else if((c & 0xF8) == 0xF0) {
        n = 3;
        res = c & 0x07;
    } else {
        (*i)++;
        return c;
    }
    for(uint32_t k = 1; k <= n; k++) {
        uint8_t b = s[*i + k];
        /* A terminator inside a sequence also fails this test, so decoding doesn't read beyond the
           end of the string. */
        if((b & 0xC0) != 0x80) {
            (*i)++;
            return c;
        }
        /* Each continuation byte adds six bits. For 0xC3 0xA9, res goes from 3 to 3 * 64 + 41 =
           233, which is U+00E9. */
        res = (res << 6) | (b & 0x3F);
    }
    *i += n + 1;
    return res;
}

/* Moves *i_start back to the start of the preceding character and returns it; at offset 0 it
   returns 0 and moves nothing. */
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i_start) {
    uint32_t i = *i_start;
    if(i == 0) return 0;
    uint32_t k = 0;
    do {
        i--;
        k++;
    } while(i > 0 && k < 4 && (((uint8_t)txt[i]) & 0xC0) == 0x80);
    /* Decoding advances its offset, so it works on a copy and i keeps the start. */
    uint32_t j = i;
    uint32_t letter = lv_text_encoded_next(txt, &j);
    *i_start = i;
    return letter;
}

/* In "aéb" character 2 starts at byte 3. An id past the end stops at the terminator. */
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t utf8_id) {
    uint32_t byte_cnt = 0;
    for(uint32_t i = 0; i < utf8_id && txt[byte_cnt]; i++) byte_cnt += lv_text_encoded_size(&txt[byte_cnt]);
    return byte_cnt;
}

/* Counts the characters that start before byte_id, so an offset inside a character includes it: in
   "aéb" both byte 2 and byte 3 give 2. */
uint32_t lv_text_encoded_get_char_id(const char* txt, uint32_t byte_id) {
    uint32_t i = 0, char_cnt = 0;
    while(i < byte_id && txt[i]) {
        lv_text_encoded_next(txt, &i);
        char_cnt++;
    }
    return char_cnt;
}

uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t len = 0, i = 0;
    while(txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        len++;
    }
    return len;
}

bool lv_text_is_break_char(uint32_t letter) {
    /* Compared byte by byte, so only single-byte characters in the list can match. Letter 0 never
       does. */
    for(const char* p = LV_TXT_BREAK_CHARS; *p; p++) {
        if(letter == (uint32_t)(uint8_t)*p) return true;
    }
    return false;
}

/* Ideographs, CJK punctuation and full-width forms: text made of these has no spaces, so a line
   may break before or after them. */
static bool is_cjk(uint32_t letter) {
    return (letter >= 0x4E00 && letter <= 0x9FFF) || (letter >= 0x3000 && letter <= 0x303F) ||
           (letter >= 0xFF00 && letter <= 0xFFEF);
}

/* Width of txt[0..len) without the trailing letter space. */
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    /* The loop below ends on length alone, so length must not reach past the text. */
    if(txt == NULL || font == NULL || txt[0] == '\0') return 0;
    uint32_t i = 0;
    int32_t width = 0;
    while(i < length) {
        uint32_t letter = lv_text_encoded_next(txt, &i);
        uint32_t j = i;
        /* The following letter is passed along for kerning; the last one gets 0. */
        uint32_t letter_next = i < length ? lv_text_encoded_next(txt, &j) : 0;
        int32_t w = lv_font_get_glyph_width(font, letter, letter_next);
        /* Glyphs without width add no spacing either. Three glyphs of 10 with a spacing of 2 make
           36, less the final 2, so 34. */
        if(w > 0) width += w + letter_space;
    }
    if(width > 0) width -= letter_space;
    return width;
}

/* Returns the number of bytes that belong to the line, including its newline and trailing break
   character. Null or empty text and a null font give 0; otherwise at least one character is
   consumed, so a loop over the lines makes progress. */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag) {
    if(used_width) *used_width = 0;
    if(txt == NULL || txt[0] == '\0' || font == NULL) return 0;
    /* Without a width limit only newlines end a line. */
    if(flag & (LV_TEXT_FLAG_EXPAND | LV_TEXT_FLAG_FIT)) max_width = LV_COORD_MAX;
    uint32_t i = 0;
    int32_t cur_w = 0;
    /* Lines break at '\n' and '\r' (a "\r\n" pair counts once); otherwise words are added while they fit. */
    while(i < len && txt[i] != '\0') {
        uint32_t c = (uint8_t)txt[i];
        if(c == '\n' || c == '\r') {
            i++;
            if(c == '\r' && txt[i] == '\n' && i < len) i++;
            break;
        }
        /* find the word starting at i */
        uint32_t j = i;
        int32_t word_w = 0;
        int32_t first_overflow = -1;
        while(j < len && txt[j] != '\0') {
            uint32_t k = j;
            uint32_t letter = lv_text_encoded_next(txt, &k);
            /* The newline is left for the outer loop, which consumes it and ends the line. */
            if(letter == '\n' || letter == '\r') break;
            uint32_t kk = k;
            uint32_t letter_next = (k < len) ? lv_text_encoded_next(txt, &kk) : 0;
            int32_t lw = lv_font_get_glyph_width(font, letter, letter_next);
            int32_t w_after = word_w + lw;
            /* Remembers where the word would have to be cut. The letter space after this glyph
               isn't counted yet, because it wouldn't be visible at the line's end. */
            if(first_overflow < 0 && cur_w + w_after > max_width && !(lv_text_is_break_char(letter))) {
                first_overflow = (int32_t)j;
            }
            word_w = w_after + (lw > 0 ? letter_space : 0);
            j = k;
            if(lv_text_is_break_char(letter) || is_cjk(letter)) break;
            uint32_t n = j;
            /* Peeks ahead so that a word also ends just before a CJK character. */
            if(j < len && txt[j] && is_cjk(lv_text_encoded_next(txt, &n))) break;
        }
        /* word occupies [i, j); its width without the trailing letter space must fit */
        int32_t word_fit_w = word_w;
        {
            /* the break character that ends a word stays on the line and never causes a break */
            uint32_t last = j;
            uint32_t lc = lv_text_encoded_prev(txt, &last);
            if(lv_text_is_break_char(lc) && last > i) {
                uint32_t q = last;
                uint32_t qq = q;
                uint32_t letter = lv_text_encoded_next(txt, &qq);
                uint32_t letter_next = qq < len ? lv_text_encoded_next(txt, &qq) : 0;
                int32_t lw = lv_font_get_glyph_width(font, letter, letter_next);
                /* With glyphs of 10, no letter space and a limit of 50, "hello " measures 60 but
                   is tested as 50 and stays on the line. */
                word_fit_w -= lw + (lw > 0 ? letter_space : 0);
            }
        }
        /* word_w counts a letter space after its last glyph, which must not push the word off the
           line. */
        int32_t need = cur_w + word_fit_w - (word_fit_w > 0 ? letter_space : 0);
        if(word_fit_w > 0 && need > max_width) {
            /* Only a word that opens the line is cut; a later one moves whole to the next line.
               With glyphs of 10 and a limit of 50, "abcdefgh" is cut at byte 5. */
            if(i == 0) {
                /* first word of the line: cut it at the first character that overflows */
                uint32_t cut = first_overflow >= 0 ? (uint32_t)first_overflow : j;
                /* Not even the first glyph fits, so it is taken anyway to avoid a line of zero
                   bytes. */
                if(cut == 0) lv_text_encoded_next(txt, &cut);
                i = cut;
            }
            break;
        }
        cur_w += word_w;
        i = j;
    }
    if(i == 0 && txt[0] != '\0') lv_text_encoded_next(txt, &i);
    if(used_width) {
        /* Measured anew, because cur_w includes a trailing letter space and isn't updated when a
           word is cut. */
        int32_t w = lv_text_get_width(txt, i, font, letter_space);
        *used_width = w;
    }
    return i;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    /* Cleared before the check, so null text or a null font yields 0 by 0. */
    size_res->x = 0;
    size_res->y = 0;
    if(text == NULL || font == NULL) return;
    if(flag & (LV_TEXT_FLAG_EXPAND | LV_TEXT_FLAG_FIT)) max_width = LV_COORD_MAX;
    int32_t letter_height = lv_font_get_line_height(font);
    uint32_t line_start = 0;
    while(text[line_start] != '\0') {
        uint32_t n = lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, letter_space, max_width, NULL,
                                           flag);
        size_res->y += letter_height + line_space;
        int32_t w = lv_text_get_width(&text[line_start], n, font, letter_space);
        /* a line's trailing newline adds no width */
        if(n > 0) {
            char last = text[line_start + n - 1];
            if(last == '\n' || last == '\r') {
                uint32_t m = n - 1;
                /* A "\r\n" pair is stripped as a whole, so neither character is measured. */
                if(m > 0 && last == '\n' && text[line_start + m - 1] == '\r') m--;
                w = lv_text_get_width(&text[line_start], m, font, letter_space);
            }
        }
        if(w > size_res->x) size_res->x = w;
        line_start += n;
    }
    /* A final newline opens one more, empty line. With a line height of 20 and a spacing of 4,
       "a\n" gives 24 + 24 - 4 = 44. */
    if(line_start > 0 && (text[line_start - 1] == '\n' || text[line_start - 1] == '\r')) {
        size_res->y += letter_height + line_space;
    }
    /* Empty text still takes the height of one line. Otherwise the spacing added after the last
       line is removed, since it belongs only between lines. */
    if(size_res->y == 0) size_res->y = letter_height;
    else size_res->y -= line_space;
}
