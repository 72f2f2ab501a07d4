/*
 * Builds, converts, compares and blends colours of 8 bits per channel, and answers questions about
 * pixel formats. The format queries are plain switches in which an unlisted format falls to the
 * default answer. Colours are passed and returned by value and no state is kept, so calls can come
 * in any order. Lightening and darkening are both blends, towards white or black, and share the
 * rounding of lv_color_mix.
 */
#include "lv_color.h"

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_RGB565_SWAPPED:
        /* Counts the 16 colour bits only. The 8 alpha bits of this format are left out, so a
           buffer size worked out from this value does not include them. */
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_AL88: return 16;
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return 32;
        /* The raw formats also end here, so check for 0 before dividing by the result. */
        default: return 0;
    }
}

/* Adding 7 before the shift rounds up: 1 bit gives 1 byte, 24 give 3 and 0 stays 0. For formats
   under 8 bits, work out row lengths from the bits instead. */
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3); }

bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        /* Indexed formats count as having alpha even though their pixels are palette indices. */
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return true;
        default: return false;
    }
}

/* Reads 0xRRGGBB and ignores the top byte, so the output of lv_color_to_u32 converts back to the
   same colour. */
lv_color_t lv_color_hex(uint32_t c) {
    lv_color_t r;
    r.red = (uint8_t)((c >> 16) & 0xff);
    r.green = (uint8_t)((c >> 8) & 0xff);
    r.blue = (uint8_t)(c & 0xff);
    return r;
}

lv_color_t lv_color_hex3(uint32_t c) {
    /* Each hex digit is doubled to fill its channel: 0xF80 becomes red 0xFF, green 0x88 and blue
       0x00. Doubling maps F to the full 255, which a shift alone would not. */
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    lv_color32_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    c.alpha = a;
    return c;
}

lv_color_t lv_color_white(void) { return lv_color_make(0xff, 0xff, 0xff); }

lv_color_t lv_color_black(void) { return lv_color_make(0, 0, 0); }

uint32_t lv_color_to_u32(lv_color_t c) {
    /* The top byte is fixed at 0xff, so the result reads as a fully opaque ARGB value. */
    return 0xff000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}

lv_color32_t lv_color_to_32(lv_color_t c, lv_opa_t opa) { return lv_color32_make(c.red, c.green, c.blue, opa); }

bool lv_color_eq(lv_color_t a, lv_color_t b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

bool lv_color32_eq(lv_color32_t a, lv_color32_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

uint8_t lv_color_luminance(lv_color_t c) {
    /* The weights add up to 256, so the shift by 8 divides by their sum: white gives 65280 >> 8 =
       255. Green weighs most because the eye is most sensitive to it. */
    return (uint8_t)(((uint16_t)c.red * 77 + (uint16_t)c.green * 151 + (uint16_t)c.blue * 28) >> 8);
}

/* Alpha has no influence on the result. */
uint8_t lv_color32_luminance(lv_color32_t c) {
    return (uint8_t)(((uint16_t)c.red * 77 + (uint16_t)c.green * 151 + (uint16_t)c.blue * 28) >> 8);
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t r;
    /* The two weights add up to 255, so a mix of 255 returns exactly c1 and 0 exactly c2. The sum
       is at most 65025, well inside the range of LV_UDIV255. Channels 200 and 100 with mix 128
       give 38300 / 255 = 150. */
    r.red = (uint8_t)LV_UDIV255((uint32_t)c1.red * mix + (uint32_t)c2.red * (255 - mix));
    r.green = (uint8_t)LV_UDIV255((uint32_t)c1.green * mix + (uint32_t)c2.green * (255 - mix));
    r.blue = (uint8_t)LV_UDIV255((uint32_t)c1.blue * mix + (uint32_t)c2.blue * (255 - mix));
    return r;
}

/* The level is the share of white: 0 leaves the colour as it is and 255 gives pure white. */
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }

/* A channel of 100 at level 51 becomes 100 * 204 / 255 = 80. */
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }
