/* Colours, opacity and colour formats. */
#ifndef LV_COLOR_H
#define LV_COLOR_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t lv_opa_t;

/* Percentages of 255, rounded down: 50 percent is 127.5 and becomes 127. */
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

#define LV_OPA_MIN 2
#define LV_OPA_MAX 253
/* Shifts by 8 instead of dividing by 255, so two full opacities give 65025 >> 8 = 254. Do not
   compare a mixed value with LV_OPA_COVER for equality. */
#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)
#define LV_OPA_MIX3(a1, a2, a3) (((int32_t)(a1) * (a2) * (a3)) >> 16)
/* Division by 255 as a multiply and a shift by 23 bits, exact for x up to 65535. Much larger
   values overflow the 32-bit product. */
#define LV_UDIV255(x) (((x) * 0x8081U) >> 0x17)

/* Blue comes first in memory, so positional initialisers must list the channels in that order. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* The fields fill 16 bits: red and blue range over 0..31 and green, with one bit more, over 0..63. */
typedef struct {
    uint16_t blue : 5;
    uint16_t green : 6;
    uint16_t red : 5;
} lv_color16_t;

/* With alpha last, a little-endian machine reads the four bytes as 0xAARRGGBB. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

/* The indexed formats and the alpha-only formats must each stay consecutive, because the range
   macros below compare only against the first and last of each group. */
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED = 0x1A,
    LV_COLOR_FORMAT_RGB565_SWAPPED = 0x1B,
#if LV_COLOR_DEPTH == 8
    /* The native format is an alias with the same number as a listed format, so a switch cannot
       have a case for both. */
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_L8,
#elif LV_COLOR_DEPTH == 16
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB565,
#elif LV_COLOR_DEPTH == 32
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_XRGB8888,
#else
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888,
#endif
} lv_color_format_t;

#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
/* Counts palette entries, not bytes: two to the power of the index bits, or 0 for a format without
   a palette. */
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf) \
    ((cf) == LV_COLOR_FORMAT_I1 ? 2 : (cf) == LV_COLOR_FORMAT_I2 ? 4 : (cf) == LV_COLOR_FORMAT_I4 ? 16 : \
     (cf) == LV_COLOR_FORMAT_I8 ? 256 : 0)
/* Expands to a brace initialiser in field order, so LV_COLOR_MAKE(1, 2, 3) is {3, 2, 1}. It works
   where a declaration is initialised; in expressions use lv_color_make. */
#define LV_COLOR_MAKE(r8, g8, b8) {b8, g8, r8}

/* Bits per pixel of a format (0 for unknown ones). */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
/* Bytes per pixel, rounded up. */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);

lv_color_t lv_color_hex(uint32_t c);
lv_color_t lv_color_hex3(uint32_t c);
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint32_t lv_color_to_u32(lv_color_t color);
lv_color32_t lv_color_to_32(lv_color_t color, lv_opa_t opa);
bool lv_color_eq(lv_color_t c1, lv_color_t c2);
bool lv_color32_eq(lv_color32_t c1, lv_color32_t c2);
/* Luminance (0..255) of a colour. */
uint8_t lv_color_luminance(lv_color_t c);
uint8_t lv_color32_luminance(lv_color32_t c);
/* c1 * mix + c2 * (255 - mix), per channel. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);

#ifdef __cplusplus
}
#endif

#endif
