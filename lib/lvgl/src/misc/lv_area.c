/*
 * Does the arithmetic on rectangles that are stored as two corners, both of which belong to the
 * area. That is why a width is x2 - x1 + 1 and a single pixel has equal corners. Sizing, moving to
 * a position and aligning go through the width and height helpers, which keep the +1 and -1
 * corrections in one place. Aligning measures both areas, picks an offset from the base's corner
 * and lets lv_area_set_pos write the result. There is no shared state: results go to the caller's
 * area or the return value.
 */
#include "lv_area.h"

void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}

void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }

/* From x1 = 10 to x2 = 19 the width is 10. An x2 one below x1 gives 0, and anything lower gives a
   negative width. */
int32_t lv_area_get_width(const lv_area_t* a) { return a->x2 - a->x1 + 1; }

int32_t lv_area_get_height(const lv_area_t* a) { return a->y2 - a->y1 + 1; }

/* Keeps x1 and moves x2. A width of 0 puts x2 one left of x1, which the getter reads back as 0. */
void lv_area_set_width(lv_area_t* a, int32_t w) { a->x2 = a->x1 + w - 1; }

void lv_area_set_height(lv_area_t* a, int32_t h) { a->y2 = a->y1 + h - 1; }

uint32_t lv_area_get_size(const lv_area_t* a) {
    int32_t w = lv_area_get_width(a);
    int32_t h = lv_area_get_height(a);
    /* Checked before the casts to unsigned, because two negative sides would otherwise multiply to
       a positive size, such as -2 by -3 giving 6. */
    if(w <= 0 || h <= 0) return 0;
    return (uint32_t)w * (uint32_t)h;
}

/* The extra goes on both sides, so the width grows by twice w_extra. Negative values shrink the
   area and can turn its corners around. */
void lv_area_increase(lv_area_t* a, int32_t w_extra, int32_t h_extra) {
    a->x1 -= w_extra;
    a->x2 += w_extra;
    a->y1 -= h_extra;
    a->y2 += h_extra;
}

void lv_area_move(lv_area_t* a, int32_t x_ofs, int32_t y_ofs) {
    a->x1 += x_ofs;
    a->x2 += x_ofs;
    a->y1 += y_ofs;
    a->y2 += y_ofs;
}

void lv_area_set_pos(lv_area_t* a, int32_t x, int32_t y) {
    /* The size must be read before x1 and y1 change, since it is derived from them. */
    int32_t w = lv_area_get_width(a);
    int32_t h = lv_area_get_height(a);
    a->x1 = x;
    a->y1 = y;
    lv_area_set_width(a, w);
    lv_area_set_height(a, h);
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    /* Built in a local so that res may be the same area as a1 or a2. */
    lv_area_t r;
    r.x1 = LV_MAX(a1->x1, a2->x1);
    r.y1 = LV_MAX(a1->y1, a2->y1);
    r.x2 = LV_MIN(a1->x2, a2->x2);
    r.y2 = LV_MIN(a1->y2, a2->y2);
    *res = r;
    /* Shared edge pixels count: 0..9 with 9..20 overlaps in 9..9, while 0..9 with 10..20 yields
       10..9 and false. The result has been written in both cases, so check the return value before
       using it. */
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

/* Gives the bounding box, which also covers any gap between the two areas. */
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = LV_MIN(a1->x1, a2->x1);
    r.y1 = LV_MIN(a1->y1, a2->y1);
    r.x2 = LV_MAX(a1->x2, a2->x2);
    r.y2 = LV_MAX(a1->y2, a2->y2);
    *res = r;
}

bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius) {
    /* Corners are tested as square whatever radius is passed. */
    LV_UNUSED(radius);
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}

bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

/* An area with the same corners as its holder counts as inside. */
bool lv_area_is_in(const lv_area_t* in, const lv_area_t* holder, int32_t radius) {
    LV_UNUSED(radius);
    return in->x1 >= holder->x1 && in->y1 >= holder->y1 && in->x2 <= holder->x2 && in->y2 <= holder->y2;
}

bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b) {
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y) {
    int32_t bw = lv_area_get_width(base), bh = lv_area_get_height(base);
    int32_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    /* Zero offsets already mean the top left corner, so each case sets just the axis that differs,
       and LV_ALIGN_DEFAULT and LV_ALIGN_TOP_LEFT can use the default branch. */
    int32_t x = 0, y = 0;
    switch(align) {
        /* Each size is halved on its own, which decides the rounding: widths 4 and 1 give 2 - 0 =
           2, where halving the difference would give 1. */
        case LV_ALIGN_TOP_MID: x = bw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
        case LV_ALIGN_LEFT_MID: y = bh / 2 - h / 2; break;
        case LV_ALIGN_CENTER: x = bw / 2 - w / 2; y = bh / 2 - h / 2; break;
        case LV_ALIGN_RIGHT_MID: x = bw - w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
        case LV_ALIGN_BOTTOM_MID: x = bw / 2 - w / 2; y = bh - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
        /* Moving up by the full height puts the last row at base y1 - 1, directly above the base
           without overlap. */
        case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
        /* An offset of the base height starts at base y2 + 1, the first row below it. */
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
        default: break;
    }
    /* Up to here x and y are relative to the base's corner; this makes them absolute. */
    x += ofs_x + base->x1;
    y += ofs_y + base->y1;
    lv_area_set_pos(to_align, x, y);
}

int32_t lv_pct(int32_t x) { return LV_PCT(x); }

int32_t lv_pct_to_px(int32_t v, int32_t base) {
    /* Multiplies before dividing to keep precision: 50 percent of 201 is 10050 / 100 = 100. The
       product must fit in an int32_t. Plain pixels and LV_SIZE_CONTENT fail the test and come back
       unchanged. */
    if(LV_COORD_IS_PCT(v)) return (LV_COORD_GET_PCT(v) * base) / 100;
    return v;
}
