/* Generic glyph queries: a font, then its fallbacks. */
#include "lv_font.h"

#include "../stdlib/lv_string.h"

/* Resolves a code point to the font that supplies its glyph and sends later bitmap and release
   requests back to that font. The lookup walks the fallback chain and stores the winner in
   resolved_font; the bitmap and release functions read that field, so they need a descriptor that
   a lookup has filled. A real glyph anywhere in the chain beats a placeholder found earlier. */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                           uint32_t letter_next) {
    lv_memzero(dsc_out, sizeof(*dsc_out));
    lv_font_glyph_dsc_t placeholder;
    bool have_placeholder = false;
    for(const lv_font_t* f = font; f; f = f->fallback) {
        if(!f->get_glyph_dsc) continue;
        lv_font_glyph_dsc_t dsc;
        lv_memzero(&dsc, sizeof(dsc));
        uint32_t next = f->kerning == LV_FONT_KERNING_NONE ? 0 : letter_next;
        if(f->get_glyph_dsc(f, &dsc, letter, next)) {
            dsc.resolved_font = f;
            if(!dsc.is_placeholder) {
                *dsc_out = dsc;
                return true;
            }
            /* Keeps the first placeholder, so the font nearest the head of the chain supplies it
               when no real glyph turns up. */
            if(!have_placeholder) {
                placeholder = dsc;
                have_placeholder = true;
            }
        }
    }
    if(have_placeholder) {
        *dsc_out = placeholder;
        return true;
    }
    /* Without placeholders a missing glyph takes no room and draws nothing. */
    dsc_out->format = LV_FONT_GLYPH_FORMAT_NONE;
    dsc_out->resolved_font = NULL;
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* font = g_dsc->resolved_font;
    if(!font || !font->get_glyph_bitmap) return NULL;
    return font->get_glyph_bitmap(g_dsc, draw_buf);
}

void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t* g_dsc) {
    const lv_font_t* font = g_dsc->resolved_font;
    if(font && font->release_glyph) font->release_glyph(font, g_dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    /* The result can be ignored: a failed lookup leaves the descriptor zeroed, which gives a width
       of 0. */
    lv_font_get_glyph_dsc(font, &dsc, letter, letter_next);
    return dsc.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font->line_height;
}

void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning) {
    font->kerning = kerning;
}

const lv_font_t* lv_font_get_default(void) {
    return LV_FONT_DEFAULT;
}
