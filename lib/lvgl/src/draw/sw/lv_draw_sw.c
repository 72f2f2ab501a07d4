/* The software renderer: rectangles with radius and gradients, borders, text and images, blended into
 * L8 (luminance) or RGB888 (bytes B, G, R) pixels. */
#include "lv_draw_sw.h"
#include "../lv_draw_rect.h"
#include "../lv_draw_label.h"
#include "../lv_draw_image.h"
#include "../lv_draw_buf.h"
#include "../lv_image_decoder_private.h"
#include "../../font/lv_font.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"
#include "../../misc/lv_log.h"

/* ---- pixels ---- */

typedef struct {
    lv_layer_t* layer;
    uint8_t px_size;
    bool l8;
} target_t;

/* Works out the pixel layout once per task, so the pixel loops need not look at the colour format
   again. Formats other than L8 and RGB888 count as 4 bytes per pixel, of which the blend functions
   write the first three. */
static target_t target_of(lv_layer_t* layer) {
    target_t t;
    t.layer = layer;
    t.l8 = layer->color_format == LV_COLOR_FORMAT_L8;
    t.px_size = t.l8 ? 1 : (layer->color_format == LV_COLOR_FORMAT_RGB888 ? 3 : 4);
    return t;
}

/* Takes absolute coordinates and checks no bounds, so callers clip first: a point left of or above
   buf_area would wrap to a huge unsigned offset. With buf_area starting at (10, 20), a stride of
   300 and 3-byte pixels, (12, 21) lies at 300 + 2 * 3 = 306. */
static inline uint8_t* px_at(const target_t* t, int32_t x, int32_t y) {
    lv_layer_t* l = t->layer;
    return l->buf + (uint32_t)(y - l->buf_area.y1) * l->buf_stride + (uint32_t)(x - l->buf_area.x1) * t->px_size;
}

/* Weights src by mix and dst by the rest, shifting by 8 instead of dividing by 255. Source 200
   over 100 at mix 128 gives 38300 >> 8 = 149. The shift rounds down, so even mix 255 turns 255
   into 254; callers handle near-full opacity separately for that reason. */
static inline uint8_t mix_ch(uint8_t src, uint8_t dst, uint8_t mix) {
    return (uint8_t)(((uint32_t)src * mix + (uint32_t)dst * (255u - mix)) >> 8);
}

/* Normal blend of a colour with opacity `mix` into one pixel. */
static inline void blend_px(const target_t* t, uint8_t* p, lv_color_t c, uint8_t mix) {
    /* Not just a shortcut: at mix 0 the shift in mix_ch would still darken the pixel, 100 becoming
       25500 >> 8 = 99. */
    if(mix == 0) return;
    if(t->l8) {
        uint8_t lum = lv_color_luminance(c);
        p[0] = mix >= LV_OPA_MAX ? lum : mix_ch(lum, p[0], mix);
        return;
    }
    if(mix >= LV_OPA_MAX) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    } else {
        p[0] = mix_ch(c.blue, p[0], mix);
        p[1] = mix_ch(c.green, p[1], mix);
        p[2] = mix_ch(c.red, p[2], mix);
    }
}

/* Combines one source and one destination channel, without opacity. Sums and differences are
   clamped to the byte range instead of wrapping, and a mode without a case of its own yields the
   source value. */
static inline uint8_t blend_mode_ch(lv_blend_mode_t mode, uint8_t s, uint8_t d) {
    int32_t r;
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: r = (int32_t)d + s; return (uint8_t)(r > 255 ? 255 : r);
        case LV_BLEND_MODE_SUBTRACTIVE: r = (int32_t)d - s; return (uint8_t)(r < 0 ? 0 : r);
        /* The shift stands in for a division by 255: 200 times 128 gives 100, and 255 times 255
           gives 254. */
        case LV_BLEND_MODE_MULTIPLY: return (uint8_t)(((uint32_t)d * s) >> 8);
        case LV_BLEND_MODE_DIFFERENCE: return (uint8_t)(d > s ? d - s : s - d);
        default: return s;
    }
}

/* Blend with a blend mode: the mode's result is mixed in with `mix`. */
static inline void blend_px_mode(const target_t* t, uint8_t* p, lv_color_t c, uint8_t mix, lv_blend_mode_t mode) {
    if(mode == LV_BLEND_MODE_NORMAL) {
        blend_px(t, p, c, mix);
        return;
    }
    if(mix == 0) return;
    if(t->l8) {
        /* On L8 the mode works on the colour's luminance and the stored byte, not on separate
           channels. */
        uint8_t r = blend_mode_ch(mode, lv_color_luminance(c), p[0]);
        p[0] = mix >= LV_OPA_MAX ? r : mix_ch(r, p[0], mix);
        return;
    }
    lv_color_t r;
    r.blue = blend_mode_ch(mode, c.blue, p[0]);
    r.green = blend_mode_ch(mode, c.green, p[1]);
    r.red = blend_mode_ch(mode, c.red, p[2]);
    /* The mode's result is now an ordinary colour to mix in. Adding 50 to 100 gives 150, which at
       mix 128 over the old 100 ends as 31900 >> 8 = 124. */
    blend_px(t, p, r, mix);
}

/* ---- rounded corners ---- */

static const uint8_t corner_tables[8][8][8] = {
    {{180}},
    {{80, 224}, {224, 255}},
    {{0, 128, 240}, {128, 255, 255}, {240, 255, 255}},
    {{0, 0, 160, 255}, {0, 240, 255, 255}, {160, 255, 255, 255}, {255, 255, 255, 255}},
    {{0, 0, 64, 176, 255}, {0, 128, 255, 255, 255}, {64, 255, 255, 255, 255}, {176, 255, 255, 255, 255},
     {255, 255, 255, 255, 255}},
    {{0, 0, 0, 96, 192, 255}, {0, 16, 208, 255, 255, 255}, {0, 208, 255, 255, 255, 255},
     {96, 255, 255, 255, 255, 255}, {192, 255, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 255}},
    {{0, 0, 0, 16, 128, 208, 255}, {0, 0, 64, 240, 255, 255, 255}, {0, 64, 240, 255, 255, 255, 255},
     {16, 240, 255, 255, 255, 255, 255}, {128, 255, 255, 255, 255, 255, 255}, {208, 255, 255, 255, 255, 255, 255},
     {255, 255, 255, 255, 255, 255, 255}},
    {{0, 0, 0, 0, 32, 144, 208, 255}, {0, 0, 0, 128, 255, 255, 255, 255}, {0, 0, 192, 255, 255, 255, 255, 255},
     {0, 128, 255, 255, 255, 255, 255, 255}, {32, 255, 255, 255, 255, 255, 255, 255},
     {144, 255, 255, 255, 255, 255, 255, 255}, {208, 255, 255, 255, 255, 255, 255, 255},
     {255, 255, 255, 255, 255, 255, 255, 255}},
};

/* Coverage of pixel (x, y) of the top-left r x r corner square. */
static uint8_t corner_px(int32_t x, int32_t y, int32_t r) {
    /* Needs r of at least 1, with x and y below r. Radii up to 8 are looked up by row y and column
       x; larger ones are sampled below. */
    if(r <= 8) return corner_tables[r - 1][y][x];
    /* 4 x 4 samples of the circle of radius r around (r, r) */
    int32_t inside = 0;
    /* Lengths are in eighths of a pixel, so the sample centres at 1, 3, 5 and 7 eighths are whole
       numbers and no floating point is needed. */
    int32_t r2 = (r * 8) * (r * 8);
    for(int32_t sy = 0; sy < 4; sy++) {
        for(int32_t sx = 0; sx < 4; sx++) {
            /* For r = 10 and x = 0 the four samples lie at -79, -77, -75 and -73 from the centre,
               against a radius of 80. */
            int32_t dx = (x * 8 + sx * 2 + 1) - r * 8;
            int32_t dy = (y * 8 + sy * 2 + 1) - r * 8;
            if(dx * dx + dy * dy <= r2) inside++;
        }
    }
    /* Sixteen hits would give 256, which wraps to 0 in a byte, hence the explicit 255. Eight hits
       give 128. */
    return (uint8_t)(inside >= 16 ? 255 : inside * 16);
}

uint8_t lv_draw_sw_corner_coverage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) {
    if(r <= 0) return 255;
    if(x < 0 || y < 0 || x >= w || y >= h) return 0;
    /* Mirrors the right and bottom corners onto the top-left one. With w = 100 and r = 10, x = 95
       becomes 4, while x = 50 becomes -1 for the straight part. Callers limit r to half the
       shorter side, so opposite corners do not overlap. */
    int32_t cx = x < r ? x : (x >= w - r ? w - 1 - x : -1);
    int32_t cy = y < r ? y : (y >= h - r ? h - 1 - y : -1);
    /* A pixel outside the corner squares in either direction is fully covered. */
    if(cx < 0 || cy < 0) return 255;
    return corner_px(cx, cy, r);
}

/* Scales an opacity by a coverage. Nearly full coverage returns the opacity unchanged and nearly
   none returns 0; in between, 128 by 128 gives 16384 / 255 = 64. */
static inline uint8_t combine_mask(uint8_t opa, uint8_t cov) {
    if(cov >= LV_OPA_MAX) return opa;
    if(cov <= LV_OPA_MIN) return 0;
    return (uint8_t)LV_UDIV255((uint32_t)opa * cov);
}

/* ---- gradient ---- */

static lv_color_t grad_color(const lv_grad_dsc_t* g, int32_t i, int32_t size, lv_opa_t* opa) {
    /* Stop positions are fractions of 256 along the gradient: with size 100, frac 255 lands on
       pixel 25500 >> 8 = 99. The first two stops are the ones used. */
    int32_t lo = (g->stops[0].frac * size) >> 8;
    int32_t hi = (g->stops[1].frac * size) >> 8;
    if(i <= lo) {
        *opa = g->stops[0].opa;
        return g->stops[0].color;
    }
    if(i >= hi) {
        *opa = g->stops[1].opa;
        return g->stops[1].color;
    }
    /* Here lo < i < hi, so the divisor is at least 1, even when both stops fall on the same pixel.
       With lo = 0, hi = 99 and i = 50 the mix is 12750 / 99 = 128, about half of each colour. */
    int32_t mix = ((i - lo) * 255) / (hi - lo);
    lv_color_t c0 = g->stops[0].color, c1 = g->stops[1].color, r;
    r.red = (uint8_t)LV_UDIV255((uint32_t)c1.red * mix + (uint32_t)c0.red * (255 - mix));
    r.green = (uint8_t)LV_UDIV255((uint32_t)c1.green * mix + (uint32_t)c0.green * (255 - mix));
    r.blue = (uint8_t)LV_UDIV255((uint32_t)c1.blue * mix + (uint32_t)c0.blue * (255 - mix));
    *opa = (lv_opa_t)LV_UDIV255((uint32_t)g->stops[1].opa * mix + (uint32_t)g->stops[0].opa * (255 - mix));
    return r;
}

/* ---- fill ---- */

static void sw_fill(lv_layer_t* layer, lv_draw_task_t* task, const lv_draw_fill_dsc_t* dsc) {
    target_t t = target_of(layer);
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &task->area, &task->clip_area)) return;
    /* Corners are measured from the unclipped area, so a partly visible rectangle keeps its shape. */
    const lv_area_t* a = &task->area;
    int32_t w = lv_area_get_width(a), h = lv_area_get_height(a);
    /* A radius beyond half the shorter side is cut down: 50 on a 40 x 20 rectangle becomes 10 and
       gives rounded ends. */
    int32_t r = LV_MIN(dsc->radius, LV_MIN(w, h) >> 1);
    if(r < 0) r = 0;
    lv_opa_t opa = dsc->opa;
    /* Other gradient directions are drawn as a flat fill in dsc->color. */
    bool grad = dsc->grad.dir == LV_GRAD_DIR_HOR || dsc->grad.dir == LV_GRAD_DIR_VER;
    lv_blend_mode_t mode = task->blend_mode;
    /* A plain rectangle needs neither corner coverage nor gradient colours per pixel. */
    if(r == 0 && !grad) {
        /* Opaque L8 pixels are one equal byte each, so a row can be set in one go. */
        if(t.l8 && opa >= LV_OPA_MAX && mode == LV_BLEND_MODE_NORMAL) {
            uint8_t lum = lv_color_luminance(dsc->color);
            for(int32_t y = clip.y1; y <= clip.y2; y++) lv_memset(px_at(&t, clip.x1, y), lum, lv_area_get_width(&clip));
            return;
        }
        for(int32_t y = clip.y1; y <= clip.y2; y++) {
            uint8_t* p = px_at(&t, clip.x1, y);
            for(int32_t x = clip.x1; x <= clip.x2; x++, p += t.px_size) blend_px_mode(&t, p, dsc->color, opa, mode);
        }
        return;
    }
    if(opa >= LV_OPA_MAX) opa = LV_OPA_COVER;
    /* The gradient may run over a different area than the one filled, so that several tasks can
       share one continuous run of colour; without a positive size it follows the task's own area. */
    lv_area_t ga = lv_area_get_size(&dsc->grad_area) > 0 ? dsc->grad_area : *a;
    int32_t gsize = dsc->grad.dir == LV_GRAD_DIR_HOR ? lv_area_get_width(&ga) : lv_area_get_height(&ga);
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        uint8_t* p = px_at(&t, clip.x1, y);
        for(int32_t x = clip.x1; x <= clip.x2; x++, p += t.px_size) {
            uint8_t m = combine_mask(opa, lv_draw_sw_corner_coverage(x - a->x1, y - a->y1, w, h, r));
            lv_color_t c = dsc->color;
            if(grad) {
                lv_opa_t gopa;
                int32_t i = dsc->grad.dir == LV_GRAD_DIR_HOR ? x - ga.x1 : y - ga.y1;
                c = grad_color(&dsc->grad, i, gsize, &gopa);
                /* A stop's opacity thins the mask already computed from fill opacity and corner
                   coverage, so the gradient can fade as well as change colour. */
                if(gopa < LV_OPA_MAX) m = (uint8_t)LV_OPA_MIX2(m, gopa);
            }
            blend_px_mode(&t, p, c, m, mode);
        }
    }
}

/* ---- border ---- */

static void sw_border(lv_layer_t* layer, lv_draw_task_t* task, const lv_draw_border_dsc_t* dsc) {
    target_t t = target_of(layer);
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &task->area, &task->clip_area)) return;
    const lv_area_t* a = &task->area;
    int32_t w = lv_area_get_width(a), h = lv_area_get_height(a);
    int32_t r = LV_MAX(0, LV_MIN(dsc->radius, LV_MIN(w, h) >> 1));
    /* The inner rectangle moves in by the border width on the selected sides; on the others it
       keeps the outer edge. */
    lv_area_t in = *a;
    if(dsc->side & LV_BORDER_SIDE_LEFT) in.x1 += dsc->width;
    if(dsc->side & LV_BORDER_SIDE_RIGHT) in.x2 -= dsc->width;
    if(dsc->side & LV_BORDER_SIDE_TOP) in.y1 += dsc->width;
    if(dsc->side & LV_BORDER_SIDE_BOTTOM) in.y2 -= dsc->width;
    int32_t iw = lv_area_get_width(&in), ih = lv_area_get_height(&in);
    /* The inner radius shrinks by the border width, which keeps both curves around the same
       centre: radius 12 with width 3 gives 9. */
    int32_t ir = LV_MAX(0, LV_MIN(r - dsc->width, LV_MIN(iw, ih) >> 1));
    lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? LV_OPA_COVER : dsc->opa;
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        uint8_t* p = px_at(&t, clip.x1, y);
        for(int32_t x = clip.x1; x <= clip.x2; x++, p += t.px_size) {
            uint32_t outer = lv_draw_sw_corner_coverage(x - a->x1, y - a->y1, w, h, r);
            uint32_t inner = (iw > 0 && ih > 0) ? lv_draw_sw_corner_coverage(x - in.x1, y - in.y1, iw, ih, ir) : 0;
            uint32_t cov = (outer * (255 - inner)) / 255;
            blend_px_mode(&t, p, dsc->color, combine_mask(opa, (uint8_t)cov), task->blend_mode);
        }
    }
}

/* ---- text ---- */

static void draw_glyph(const target_t* t, const lv_area_t* clip, int32_t x1, int32_t y1, const uint8_t* a8,
                       int32_t bw, int32_t bh, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode) {
    lv_area_t box = {x1, y1, x1 + bw - 1, y1 + bh - 1};
    lv_area_t c;
    if(!lv_area_intersect(&c, &box, clip)) return;
    for(int32_t y = c.y1; y <= c.y2; y++) {
        /* Mask rows are bw bytes apart without padding. The offset skips the rows and columns that
           the clip cuts off at the top and left. */
        const uint8_t* m = a8 + (y - y1) * bw + (c.x1 - x1);
        uint8_t* p = px_at(t, c.x1, y);
        for(int32_t x = c.x1; x <= c.x2; x++, m++, p += t->px_size) {
            /* The mask value acts as the opacity of the glyph's pixel and is scaled by the text's:
               200 at opacity 128 gives 100. */
            uint8_t mix = opa >= LV_OPA_MAX ? *m : (uint8_t)(((uint32_t)*m * opa) >> 8);
            blend_px_mode(t, p, color, mix, mode);
        }
    }
}

/* Breaks the text into lines and draws it glyph by glyph. line_start and line_end are byte offsets
   into the text, which ends at its terminator or at text_length, whichever comes first. */
static void sw_label(lv_layer_t* layer, lv_draw_task_t* task, const lv_draw_label_dsc_t* dsc) {
    target_t t = target_of(layer);
    const lv_font_t* font = dsc->font;
    const char* text = dsc->text;
    if(font == NULL || text == NULL) return;
    const lv_area_t* coords = &task->area;
    /* text may run below its area (wrapped labels); only the clip area limits it */
    lv_area_t clip = task->clip_area;
    int32_t w;
    /* Expanding text is measured with no practical width limit, so its own width becomes the
       wrapping width; other text wraps at the width of its area. */
    if(dsc->flag & LV_TEXT_FLAG_EXPAND) {
        lv_point_t p;
        lv_text_get_size(&p, text, font, dsc->letter_space, dsc->line_space, LV_COORD_MAX, dsc->flag);
        w = p.x;
    } else {
        w = lv_area_get_width(coords);
    }
    int32_t line_height_font = lv_font_get_line_height(font);
    int32_t line_height = line_height_font + dsc->line_space;
    int32_t pos_y = coords->y1 + dsc->ofs_y;
    uint32_t line_start = 0;
    uint32_t len = dsc->text_length;
    uint32_t line_end = lv_text_get_next_line(text, len, font, dsc->letter_space, w, NULL, dsc->flag);
    /* Lines wholly above the clip are still broken, since the start of a line is known only from
       the end of the one before, but their glyphs are not fetched. */
    while(pos_y + line_height_font < clip.y1) {
        line_start = line_end;
        if(text[line_start] == '\0' || line_start >= len) return;
        /* The call returns a length counted from line_start, and line_end equals line_start here,
           so adding it gives the new end. */
        line_end += lv_text_get_next_line(&text[line_start], len - line_start, font, dsc->letter_space, w, NULL,
                                          dsc->flag);
        pos_y += line_height;
    }
    /* One mask buffer serves the whole label and grows when a glyph needs more room. */
    uint8_t* a8 = NULL;
    uint32_t a8_size = 0;
    lv_draw_buf_t glyph_buf;
    while(text[line_start] != '\0' && line_start < len) {
        int32_t pos_x = coords->x1 + dsc->ofs_x;
        if(dsc->align == LV_TEXT_ALIGN_CENTER || dsc->align == LV_TEXT_ALIGN_RIGHT) {
            int32_t line_w = lv_text_get_width(&text[line_start], line_end - line_start, font, dsc->letter_space);
            /* In an area 100 wide, a line of 60 starts 20 in when centred and 40 in when
               right-aligned. */
            if(dsc->align == LV_TEXT_ALIGN_CENTER) pos_x += (lv_area_get_width(coords) - line_w) / 2;
            else pos_x += lv_area_get_width(coords) - line_w;
        }
        uint32_t i = line_start;
        while(i < line_end) {
            uint32_t letter = lv_text_encoded_next(text, &i);
            /* The following letter is read through a copy of the offset, so the font can take the
               pair into account without i moving past it. */
            uint32_t j = i;
            uint32_t letter_next = i < line_end ? lv_text_encoded_next(text, &j) : 0;
            if(letter == '\n' || letter == '\r') continue;
            lv_font_glyph_dsc_t g;
            bool found = lv_font_get_glyph_dsc(font, &g, letter, letter_next);
            if(!found) continue;
            /* A glyph without a box, or starting right of the clip, is not rendered but still
               advances pos_x below. */
            if(g.box_w > 0 && g.box_h > 0 && pos_x <= clip.x2) {
                uint32_t need = (uint32_t)g.box_w * g.box_h;
                if(need > a8_size) {
                    /* The old mask is not needed any more, so it is freed rather than resized. If
                       the allocation fails, size 0 makes the next glyph try again, and this one is
                       left out. */
                    lv_free(a8);
                    a8 = (uint8_t*)lv_malloc(need);
                    a8_size = a8 ? need : 0;
                }
                if(a8) {
                    lv_draw_buf_init(&glyph_buf, g.box_w, g.box_h, LV_COLOR_FORMAT_A8, g.box_w, a8, a8_size);
                    if(lv_font_get_glyph_bitmap(&g, &glyph_buf) != NULL) {
                        /* The glyph may come from another font than the label's, and its baseline
                           has to be computed from that font's metrics. */
                        const lv_font_t* rf = g.resolved_font ? g.resolved_font : font;
                        int32_t gx = pos_x + g.ofs_x;
                        int32_t gy = pos_y + (rf->line_height - rf->base_line) - g.box_h - g.ofs_y;
                        /* The object's blend mode takes precedence here; the descriptor's counts
                           when the object's is normal. */
                        draw_glyph(&t, &clip, gx, gy, a8, g.box_w, g.box_h, dsc->color, dsc->opa,
                                   task->blend_mode != LV_BLEND_MODE_NORMAL ? task->blend_mode : dsc->blend_mode);
                    }
                }
            }
            /* Letter spacing follows glyphs that advance, so a zero-width one leaves the position
               alone. */
            if(g.adv_w > 0) pos_x += g.adv_w + dsc->letter_space;
        }
        if(dsc->decor & LV_TEXT_DECOR_UNDERLINE) {
            int32_t line_w = lv_text_get_width(&text[line_start], line_end - line_start, font, dsc->letter_space);
            int32_t ux1 = coords->x1 + dsc->ofs_x;
            if(dsc->align == LV_TEXT_ALIGN_CENTER) ux1 += (lv_area_get_width(coords) - line_w) / 2;
            else if(dsc->align == LV_TEXT_ALIGN_RIGHT) ux1 += lv_area_get_width(coords) - line_w;
            /* Measured up from the bottom of the line to the baseline; a negative
               underline_position puts the stroke below it. */
            int32_t uy = pos_y + line_height_font - font->base_line - font->underline_position;
            /* At least one pixel, so a font with thickness 0 still gets a visible line. */
            int32_t th = LV_MAX(1, font->underline_thickness);
            lv_area_t u = {ux1, uy, ux1 + line_w - 1, uy + th - 1}, uc;
            if(lv_area_intersect(&uc, &u, &clip)) {
                for(int32_t y = uc.y1; y <= uc.y2; y++) {
                    uint8_t* p = px_at(&t, uc.x1, y);
                    for(int32_t x = uc.x1; x <= uc.x2; x++, p += t.px_size) blend_px(&t, p, dsc->color, dsc->opa);
                }
            }
        }
        pos_y += line_height;
        /* Once the next line starts below the clip, the rest of the text is not laid out. */
        if(pos_y > clip.y2) break;
        line_start = line_end;
        if(text[line_start] == '\0' || line_start >= len) break;
        line_end += lv_text_get_next_line(&text[line_start], len - line_start, font, dsc->letter_space, w, NULL,
                                          dsc->flag);
    }
    lv_free(a8);
}

/* ---- images ---- */

static inline lv_color32_t read_px(const uint8_t* row, int32_t x, lv_color_format_t cf) {
    lv_color32_t c;
    c.alpha = 255;
    switch(cf) {
        case LV_COLOR_FORMAT_L8: c.red = c.green = c.blue = row[x]; break;
        case LV_COLOR_FORMAT_A8:
            /* An A8 source has no colour of its own; image_row puts in the recolour value. */
            c.red = c.green = c.blue = 0;
            c.alpha = row[x];
            break;
        case LV_COLOR_FORMAT_RGB888:
            c.blue = row[x * 3];
            c.green = row[x * 3 + 1];
            c.red = row[x * 3 + 2];
            break;
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
            c.blue = row[x * 4];
            c.green = row[x * 4 + 1];
            c.red = row[x * 4 + 2];
            c.alpha = cf == LV_COLOR_FORMAT_ARGB8888 ? row[x * 4 + 3] : 255;
            break;
        case LV_COLOR_FORMAT_RGB565: {
            /* The two bytes are stored low byte first. */
            uint16_t v = (uint16_t)(row[x * 2] | (row[x * 2 + 1] << 8));
            uint8_t r5 = (v >> 11) & 0x1F, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
            /* The top bits are repeated at the bottom so that the full range is reached: 31
               becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. */
            c.red = (uint8_t)((r5 << 3) | (r5 >> 2));
            c.green = (uint8_t)((g6 << 2) | (g6 >> 4));
            c.blue = (uint8_t)((b5 << 3) | (b5 >> 2));
            /* keep the exact luminance of 5/6-bit sources for L8 targets */
            c.alpha = 255;
            break;
        }
        default:
            c.red = c.green = c.blue = 0;
            /* Alpha 0 makes an unsupported format draw nothing. */
            c.alpha = 0;
            break;
    }
    return c;
}

/* Blends the pixels dst_x1..dst_x2 of row y from `row`, whose pixel 0 lands at x = row_x. */
static void image_row(target_t* t, const lv_draw_image_dsc_t* dsc, lv_blend_mode_t mode, const uint8_t* row,
                      lv_color_format_t cf, int32_t row_x, int32_t dst_x1, int32_t dst_x2, int32_t y) {
    uint8_t ro = dsc->recolor_opa;
    lv_color_t rc = dsc->recolor;
    uint8_t* p = px_at(t, dst_x1, y);
    for(int32_t x = dst_x1; x <= dst_x2; x++, p += t->px_size) {
        lv_color32_t s = read_px(row, x - row_x, cf);
        lv_color_t col = lv_color_make(s.red, s.green, s.blue);
        /* A8 takes the recolour value whatever recolor_opa says, as the mask carries just the
           shape. */
        if(cf == LV_COLOR_FORMAT_A8) col = rc;
        else if(ro > LV_OPA_MIN) {
            if(ro >= LV_OPA_MAX) col = rc;
            else {
                col.red = mix_ch(rc.red, col.red, ro);
                col.green = mix_ch(rc.green, col.green, ro);
                col.blue = mix_ch(rc.blue, col.blue, ro);
            }
        }
        /* The pixel's alpha is scaled by the image's opacity: 200 at 128 gives 100. */
        uint8_t mix = dsc->opa >= LV_OPA_MAX ? s.alpha : (uint8_t)(((uint32_t)s.alpha * dsc->opa) >> 8);
        if(t->l8 && cf == LV_COLOR_FORMAT_L8 && ro <= LV_OPA_MIN) {
            /* luminance sources keep their exact value */
            lv_color_t g = lv_color_make(s.red, s.red, s.red);
            blend_px_mode(t, p, g, mix, mode);
        } else {
            blend_px_mode(t, p, col, mix, mode);
        }
    }
}

/* An image decoded whole at open is blended from memory; otherwise the decoder delivers the
 * visible part row by row. */
static void sw_image(lv_layer_t* layer, lv_draw_task_t* task, const lv_draw_image_dsc_t* dsc) {
    target_t t = target_of(layer);
    lv_area_t clip;
    /* Tested before the open, so an image outside the clip costs no decoding. */
    if(!lv_area_intersect(&clip, &task->area, &task->clip_area)) return;
    lv_image_decoder_dsc_t dd;
    lv_memzero(&dd, sizeof(dd));
    /* A failed open has already let the decoder clean up, so returning without a close leaks
       nothing. */
    if(lv_image_decoder_open(&dd, dsc->src, NULL) != LV_RESULT_OK) {
        LV_LOG_WARN("Failed to open the image");
        return;
    }
    int32_t iw = dd.header.w, ih = dd.header.h;
    const lv_area_t* ia = &dsc->image_area;
    /* The size comes from the decoded header, and just the top-left corner comes from the
       descriptor: the image is neither scaled nor repeated to fill its area. */
    lv_area_t img_area = {ia->x1, ia->y1, ia->x1 + iw - 1, ia->y1 + ih - 1};
    lv_area_t c;
    /* The descriptor's blend mode wins over the object's here, the reverse of the order used for
       glyphs. */
    lv_blend_mode_t mode = dsc->blend_mode != LV_BLEND_MODE_NORMAL ? dsc->blend_mode : task->blend_mode;
    const lv_image_dsc_t* img = dd.decoded;
    if(!lv_area_intersect(&c, &img_area, &clip)) {
        /* nothing visible */
    } else if(img != NULL) {
        lv_color_format_t cf = (lv_color_format_t)img->header.cf;
        /* A stride of 0 in the header means it is derived from the width and format. */
        uint32_t stride = img->header.stride ? img->header.stride : lv_draw_buf_width_to_stride(iw, cf);
        /* The pixels are used if their size agrees with the header and the data holds every row;
           otherwise nothing is drawn. The product is taken in 64 bits so that it cannot wrap and
           pass the test. */
        if(img->data != NULL && img->header.w == (uint32_t)iw && img->header.h == (uint32_t)ih &&
           (uint64_t)stride * ih <= img->data_size) {
            for(int32_t y = c.y1; y <= c.y2; y++) {
                const uint8_t* row = img->data + (uint32_t)(y - img_area.y1) * stride;
                image_row(&t, dsc, mode, row, cf, img_area.x1, c.x1, c.x2, y);
            }
        }
    } else {
        /* The decoder counts from the image's own corner: with the image at x = 100, a visible
           part starting at 110 is asked for from 10. */
        lv_area_t full = {c.x1 - img_area.x1, c.y1 - img_area.y1, c.x2 - img_area.x1, c.y2 - img_area.y1};
        /* The minimum coordinate tells the decoder that this is the first call; afterwards part
           carries the progress from call to call and must not be changed in the loop. */
        lv_area_t part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
        while(lv_image_decoder_get_area(&dd, &full, &part) == LV_RESULT_OK) {
            /* Fetched again on each pass, because the row is valid just until the next
               lv_image_decoder_get_area. */
            const lv_image_dsc_t* rows = dd.decoded;
            if(rows == NULL || rows->data == NULL) break;
            lv_color_format_t cf = (lv_color_format_t)rows->header.cf;
            /* The delivered row begins at part.x1, not at the image's left edge, so x1 serves both
               as the position of its pixel 0 and as the first pixel drawn. */
            int32_t x1 = img_area.x1 + part.x1, x2 = img_area.x1 + part.x2;
            for(int32_t y = part.y1; y <= part.y2; y++) {
                const uint8_t* row = rows->data + (uint32_t)(y - part.y1) * rows->header.stride;
                image_row(&t, dsc, mode, row, cf, x1, x1, x2, img_area.y1 + y);
            }
        }
    }
    /* Reached on all paths after a successful open, including when nothing was visible. */
    lv_image_decoder_close(&dd);
}

/* Called on the render thread for each task of a layer. The descriptor is cast by task type alone,
   so lv_draw_add_task must be given a type that matches its descriptor; types without a case draw
   nothing. */
void lv_draw_sw_execute(lv_layer_t* layer, lv_draw_task_t* t) {
    switch(t->type) {
        case LV_DRAW_TASK_TYPE_FILL: sw_fill(layer, t, (const lv_draw_fill_dsc_t*)t->draw_dsc); break;
        case LV_DRAW_TASK_TYPE_BORDER: sw_border(layer, t, (const lv_draw_border_dsc_t*)t->draw_dsc); break;
        case LV_DRAW_TASK_TYPE_LABEL: sw_label(layer, t, (const lv_draw_label_dsc_t*)t->draw_dsc); break;
        case LV_DRAW_TASK_TYPE_IMAGE: sw_image(layer, t, (const lv_draw_image_dsc_t*)t->draw_dsc); break;
        default: break;
    }
}

/* Frees what the descriptor owns, while the task itself is freed by lv_draw_layer_clear_tasks. */
void lv_draw_sw_release(lv_draw_task_t* t) {
    if(t->type == LV_DRAW_TASK_TYPE_LABEL) {
        lv_draw_label_dsc_t* d = (lv_draw_label_dsc_t*)t->draw_dsc;
        /* With text_local set, the text is a heap copy belonging to the task; otherwise it stays
           with whoever supplied it. */
        if(d->text_local) lv_free((void*)d->text);
    }
}
