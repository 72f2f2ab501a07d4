/* Points, areas, coordinate encoding and alignment. */
#ifndef LV_AREA_H
#define LV_AREA_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

typedef struct {
    lv_value_precise_t x;
    lv_value_precise_t y;
} lv_point_precise_t;

/* Nothing forces x1 <= x2 or y1 <= y2. Inverted corners are how lv_area_intersect leaves a missing
   overlap, and lv_area_get_size counts them as 0. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

/* In the OUT values the first word names the side of the base and the second the position along
   that side. LV_ALIGN_OUT_TOP_LEFT sits above with left edges level, LV_ALIGN_OUT_LEFT_TOP sits to
   the left with top edges level. */
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

/* One bit per direction, so values combine with | and are tested with &: horizontal is 3, vertical
   12 and all four 15. */
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* Bits 29 and 30 of a coordinate tell its kind, and the bits below carry the payload. Plain pixel
   values need no encoding as long as they stay within LV_COORD_MIN and LV_COORD_MAX. */
#define LV_COORD_TYPE_SHIFT (29U)
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x) & LV_COORD_TYPE_MASK)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
/* Small negative numbers have both type bits set in two's complement: -5 is 0xFFFFFFFB, and
   masking leaves 0x60000000. This lets LV_COORD_IS_PX accept them as they are. */
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
/* Only sets a bit, so x must be a non-negative payload below 1 << 29. */
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* Takes the highest payload for itself; percentages stop one lower so that the two cannot collide. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)
#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* Negative percentages are stored above LV_PCT_POS_MAX, which is 268435455. So -20 becomes payload
   268435475, and LV_COORD_GET_PCT subtracts to get -20 back. Values beyond the limit are clamped
   on both sides, which keeps the payload within LV_PCT_STORED_MAX. */
#define LV_PCT(x) (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - LV_MAX((x), -LV_PCT_POS_MAX)) \
                                              : LV_MIN((x), LV_PCT_POS_MAX))))
/* The upper bound is what keeps LV_SIZE_CONTENT, also a special coordinate, from being read as a
   percentage. */
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
#define LV_COORD_GET_PCT(x) (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) \
                                                                 : LV_COORD_PLAIN(x))

#ifndef LV_MIN
/* The chosen argument is evaluated twice in these macros, so do not pass expressions with side
   effects. A prior definition of LV_MIN suppresses the whole group. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* The lower limit is applied last, so it wins if min is greater than max. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
#endif

void lv_area_set(lv_area_t* area_p, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void lv_area_copy(lv_area_t* dest, const lv_area_t* src);
int32_t lv_area_get_width(const lv_area_t* area_p);
int32_t lv_area_get_height(const lv_area_t* area_p);
void lv_area_set_width(lv_area_t* area_p, int32_t w);
void lv_area_set_height(lv_area_t* area_p, int32_t h);
uint32_t lv_area_get_size(const lv_area_t* area_p);
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
void lv_area_set_pos(lv_area_t* area_p, int32_t x, int32_t y);
/* Intersection of two areas; false when they do not overlap. */
bool lv_area_intersect(lv_area_t* res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
void lv_area_join(lv_area_t* a_res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
bool lv_area_is_point_on(const lv_area_t* a_p, const lv_point_t* p_p, int32_t radius);
bool lv_area_is_on(const lv_area_t* a1_p, const lv_area_t* a2_p);
bool lv_area_is_in(const lv_area_t* ain_p, const lv_area_t* aholder_p, int32_t radius);
bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b);
void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y);
/* Function form of LV_PCT, which evaluates its argument just once. */
int32_t lv_pct(int32_t x);
int32_t lv_pct_to_px(int32_t v, int32_t base);

#ifdef __cplusplus
}
#endif

#endif
