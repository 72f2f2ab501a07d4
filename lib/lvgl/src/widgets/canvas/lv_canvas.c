/* Canvas widget. */
#include "lv_canvas_private.h"
#include "../../core/lv_obj_private.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"

/* Lets a program write pixels into memory that an image widget shows. The two buffer setters
   choose the draw buffer and hand the same descriptor to the image code, which takes size and
   format from it. Pixel, palette and fill calls then work on draw_buf in the buffer's own format
   and invalidate the widget so that the change appears. A buffer must be set first, as these calls
   return without effect while draw_buf is NULL. */
#define MY_CLASS (&lv_canvas_class)

static void lv_canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);

const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = lv_canvas_constructor,
    .name = "lv_canvas",
    .instance_size = sizeof(lv_canvas_t),
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void lv_canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    canvas->draw_buf = NULL;
}

/* The memory stays the caller's and needs room for stride * h bytes plus the palette. If an I1 row
   of 10 pixels has a stride of 2, four rows take 8 bytes and the two 4-byte palette colours 8
   more, 16 in all. A NULL buf or a size below 1 leaves the present buffer in place. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    if(buf == NULL || w <= 0 || h <= 0) return;
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t palette = LV_COLOR_INDEXED_PALETTE_SIZE(cf) * sizeof(lv_color32_t);
    lv_draw_buf_init(&canvas->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, stride * (uint32_t)h + palette);
    canvas->draw_buf = &canvas->static_buf;
    /* the same descriptor again: make the image widget read the header anew */
    ((lv_image_t*)obj)->src = NULL;
    ((lv_image_t*)obj)->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_image_set_src(obj, canvas->draw_buf);
}

/* Uses the caller's descriptor directly, so it must stay alive as long as the canvas shows it;
   NULL empties the widget through the image code. */
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    canvas->draw_buf = draw_buf;
    ((lv_image_t*)obj)->src = NULL;
    ((lv_image_t*)obj)->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return ((lv_canvas_t*)obj)->draw_buf; }

const void* lv_canvas_get_buf(lv_obj_t* obj) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    return canvas->draw_buf ? canvas->draw_buf->data : NULL;
}

/* Returns the byte in which pixel x, y starts, and in bit how many bits into that byte it begins.
   For I1 with a stride of 2, pixel 10, 2 lies 8 palette bytes, 4 row bytes and 1 byte in, at
   offset 13 with bit 2. It checks no bounds, so callers must do that first. */
static uint8_t* px_addr(lv_draw_buf_t* b, int32_t x, int32_t y, uint32_t* bit) {
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    uint32_t bpp = lv_color_format_get_bpp(cf);
    uint32_t pal = LV_COLOR_INDEXED_PALETTE_SIZE(cf) * sizeof(lv_color32_t);
    uint32_t bits = (uint32_t)x * bpp;
    *bit = bits & 7;
    return b->data + pal + b->header.stride * (uint32_t)y + (bits >> 3);
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_draw_buf_t* b = canvas->draw_buf;
    if(b == NULL || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    uint32_t bit;
    uint8_t* p = px_addr(b, x, y, &bit);
    /* Indexed formats take the low bits of color.blue as the palette index; the other channels and
       opa play no part. */
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t mask = (1u << bpp) - 1;
        /* The leftmost pixel sits in the highest bits: for I4, pixel 1 has bit 4 and so shift 0,
           the low half of the byte. The mask leaves the neighbours in that byte alone. */
        uint32_t shift = 8 - bpp - bit;
        *p = (uint8_t)((*p & ~(mask << shift)) | ((color.blue & mask) << shift));
    } else if(cf == LV_COLOR_FORMAT_L8) {
        *p = lv_color_luminance(color);
    } else if(cf == LV_COLOR_FORMAT_A8) {
        *p = opa;
    } else if(cf == LV_COLOR_FORMAT_RGB888) {
        p[0] = color.blue;
        p[1] = color.green;
        p[2] = color.red;
    } else if(cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888) {
        p[0] = color.blue;
        p[1] = color.green;
        p[2] = color.red;
        p[3] = cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
    } else if(cf == LV_COLOR_FORMAT_RGB565) {
        /* Packs 5, 6 and 5 bits and stores the low byte first: pure red gives 0xF800, written as
           0x00 and then 0xF8. */
        uint16_t v = (uint16_t)(((color.red >> 3) << 11) | ((color.green >> 2) << 5) | (color.blue >> 3));
        p[0] = (uint8_t)(v & 0xFF);
        p[1] = (uint8_t)(v >> 8);
    }
    lv_obj_invalidate(obj);
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_color32_t c = {0, 0, 0, 0};
    lv_draw_buf_t* b = canvas->draw_buf;
    if(b == NULL || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return c;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    uint32_t bit;
    uint8_t* p = px_addr(b, x, y, &bit);
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t idx = (*p >> (8 - bpp - bit)) & ((1u << bpp) - 1);
        const lv_color32_t* pal = (const lv_color32_t*)b->data;
        return pal[idx];
    }
    if(cf == LV_COLOR_FORMAT_L8) return lv_color32_make(*p, *p, *p, 255);
    if(cf == LV_COLOR_FORMAT_RGB888) return lv_color32_make(p[2], p[1], p[0], 255);
    if(cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888) return lv_color32_make(p[2], p[1], p[0], p[3]);
    return c;
}

void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_draw_buf_t* b = canvas->draw_buf;
    if(b == NULL) return;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    /* The palette has as many entries as the format can index, two for I1, so index 2 is refused
       there rather than written over the pixels. */
    if(!LV_COLOR_FORMAT_IS_INDEXED(cf) || index >= LV_COLOR_INDEXED_PALETTE_SIZE(cf)) return;
    ((lv_color32_t*)b->data)[index] = color;
    lv_obj_invalidate(obj);
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_draw_buf_t* b = canvas->draw_buf;
    if(b == NULL) return;
    /* Goes through px_addr for each pixel, so neither the palette nor the padding at the end of a
       row is touched. */
    for(int32_t y = 0; y < (int32_t)b->header.h; y++) {
        for(int32_t x = 0; x < (int32_t)b->header.w; x++) {
            uint32_t bit;
            uint8_t* p = px_addr(b, x, y, &bit);
            lv_color_format_t cf = (lv_color_format_t)b->header.cf;
            if(cf == LV_COLOR_FORMAT_L8) *p = lv_color_luminance(color);
            else if(cf == LV_COLOR_FORMAT_RGB888) {
                p[0] = color.blue;
                p[1] = color.green;
                p[2] = color.red;
            } else if(cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888) {
                p[0] = color.blue;
                p[1] = color.green;
                p[2] = color.red;
                p[3] = cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
            } else {
                uint32_t bpp = lv_color_format_get_bpp(cf);
                uint32_t mask = (1u << bpp) - 1;
                uint32_t shift = 8 - bpp - bit;
                if(LV_COLOR_FORMAT_IS_INDEXED(cf))
                    *p = (uint8_t)((*p & ~(mask << shift)) | ((color.blue & mask) << shift));
            }
        }
    }
    lv_obj_invalidate(obj);
}
