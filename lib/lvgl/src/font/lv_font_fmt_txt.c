/* Reader of the built-in bitmap-font format. */
#include "lv_font_fmt_txt.h"

#include "../draw/lv_draw_buf.h"
#include "../misc/lv_color.h"

/* Turns a letter into pixels in two steps that share the font's descriptor tables. The descriptor
   query finds a glyph id through the character maps, adjusts the advance by the kerning with the
   next letter and stores the id in the glyph descriptor. The bitmap query later takes that id and
   unpacks the glyph to one coverage byte per pixel. Glyph id 0 means "no glyph" throughout, so
   both queries give up on it. */
static uint32_t glyph_id_of(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    if(letter == 0) return 0;
    for(uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t* cmap = &fdsc->cmaps[i];
        uint32_t rcp = letter - cmap->range_start; /* letters below the range wrap to large values */
        if(rcp >= cmap->range_length) continue;
        switch(cmap->type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                return cmap->glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                uint8_t ofs = ((const uint8_t*)cmap->glyph_id_ofs_list)[rcp];
                /* Offset 0 is genuine only for the first letter of the range, whose glyph is
                   glyph_id_start itself. */
                if(ofs == 0 && letter != cmap->range_start) continue; /* a hole: try the next map */
                return cmap->glyph_id_start + ofs;
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                uint32_t lo = 0, hi = cmap->list_length;
                /* Binary search over the half-open span [lo, hi), which relies on unicode_list
                   being ascending. An empty list skips the loop. */
                while(lo < hi) {
                    uint32_t mid = lo + (hi - lo) / 2;
                    uint16_t v = cmap->unicode_list[mid];
                    if(v == (uint16_t)rcp) {
                        if(cmap->type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cmap->glyph_id_start + mid;
                        return cmap->glyph_id_start + ((const uint16_t*)cmap->glyph_id_ofs_list)[mid];
                    }
                    if(v < (uint16_t)rcp) lo = mid + 1;
                    else hi = mid;
                }
                /* Unlike a hole in a full map, a miss here ends the whole search; later maps
                   covering the same letter are not tried. */
                return 0;
            }
            default:
                return 0;
        }
    }
    return 0;
}

/* Looks up the unscaled kerning value of two glyph ids, either by scanning a pair list, where the
   first match wins, or through a table of glyph classes. Pairs that aren't listed give 0. */
static int8_t kerning_of(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t left, uint32_t right) {
    if(fdsc->kern_classes == 0) {
        const lv_font_fmt_txt_kern_pair_t* kdsc = (const lv_font_fmt_txt_kern_pair_t*)fdsc->kern_dsc;
        for(uint32_t i = 0; i < kdsc->pair_cnt; i++) {
            uint32_t l, r;
            /* Size 0 means the id pairs are stored as bytes, anything else as 16-bit values. */
            if(kdsc->glyph_ids_size == 0) {
                const uint8_t* ids = (const uint8_t*)kdsc->glyph_ids;
                l = ids[2 * i], r = ids[2 * i + 1];
            } else {
                const uint16_t* ids = (const uint16_t*)kdsc->glyph_ids;
                l = ids[2 * i], r = ids[2 * i + 1];
            }
            if(l == left && r == right) return kdsc->values[i];
        }
        return 0;
    }
    const lv_font_fmt_txt_kern_classes_t* kdsc = (const lv_font_fmt_txt_kern_classes_t*)fdsc->kern_dsc;
    uint8_t lc = kdsc->left_class_mapping[left];
    uint8_t rc = kdsc->right_class_mapping[right];
    /* Class 0 means the glyph takes no part in kerning. Classes count from 1, so the table index
       subtracts 1 from both: with 5 right classes, left 2 and right 3 read entry 1 * 5 + 2 = 7. */
    if(lc == 0 || rc == 0) return 0;
    return kdsc->class_pair_values[(lc - 1) * kdsc->right_class_cnt + (rc - 1)];
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next) {
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)font->dsc;
    bool is_tab = unicode_letter == '\t';
    if(is_tab) unicode_letter = ' ';
    uint32_t gid = glyph_id_of(fdsc, unicode_letter);
    /* Nothing has been written to dsc_out yet at this point. */
    if(gid == 0) return false;

    int32_t kv = 0;
    if(fdsc->kern_dsc) {
        uint32_t gid_next = glyph_id_of(fdsc, unicode_letter_next);
        /* kern_scale is in sixteenths, so 16 leaves the value unchanged. The result has the unit
           of adv_w, 1/16 px. */
        if(gid_next) kv = ((int32_t)kerning_of(fdsc, gid, gid_next) * fdsc->kern_scale) >> 4;
    }
    const lv_font_fmt_txt_glyph_dsc_t* gdsc = &fdsc->glyph_dsc[gid];
    uint32_t adv = gdsc->adv_w;
    if(is_tab) adv *= 2;
    /* Adding 8 rounds to the nearest pixel: 100 - 8 + 8 = 100, and 100 >> 4 gives 6 for 5.75 px. A
       negative sum is clamped below, as the unsigned cast would wrap it. */
    int32_t adv_px = ((int32_t)adv + kv + 8) >> 4;
    dsc_out->adv_w = (uint16_t)(adv_px < 0 ? 0 : adv_px);
    dsc_out->box_w = gdsc->box_w;
    dsc_out->box_h = gdsc->box_h;
    dsc_out->ofs_x = gdsc->ofs_x;
    dsc_out->ofs_y = gdsc->ofs_y;
    if(is_tab) dsc_out->box_w = (uint16_t)(dsc_out->box_w * 2);
    dsc_out->stride = 0;
    /* Rounds up to a multiple of the font's stride: width 10 with stride 4 gives 12. */
    if(fdsc->stride) dsc_out->stride = (uint16_t)((dsc_out->box_w + fdsc->stride - 1) / fdsc->stride * fdsc->stride);
    dsc_out->format = (lv_font_glyph_format_t)fdsc->bpp;
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    return true;
}

const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    /* The descriptor query above doesn't set resolved_font, so the caller must have filled it in. */
    const lv_font_t* font = g_dsc->resolved_font;
    if(!font || !draw_buf) return NULL;
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)font->dsc;
    uint32_t gid = g_dsc->gid.index;
    if(gid == 0 || fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN) return NULL;
    const lv_font_fmt_txt_glyph_dsc_t* gdsc = &fdsc->glyph_dsc[gid];
    uint32_t w = gdsc->box_w, h = gdsc->box_h;
    if(w == 0 || h == 0) return NULL;

    lv_draw_buf_t* out = draw_buf;
    /* One output byte per pixel is needed, whatever the source depth. */
    if(!out->data || out->data_size < w * h) return NULL;
    uint8_t* dst = (uint8_t*)out->data;
    const uint8_t* src = &fdsc->glyph_bitmap[gdsc->bitmap_index];
    uint32_t bpp = fdsc->bpp;
    static const uint8_t a2[4] = {0, 85, 170, 255};
    /* These depths divide 8, so a pixel never straddles two bytes and the shift below can't go
       negative. */
    if(bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return NULL;

    /* A8 rows box_w bytes apart go into the buffer's data; its header is the caller's. Source rows
     * are packed back to back, most significant bits first; with a font stride each row starts on
     * a byte boundary instead. */
    uint32_t bit = 0;
    for(uint32_t y = 0; y < h; y++) {
        if(fdsc->stride) bit = (bit + 7) & ~7u;
        for(uint32_t x = 0; x < w; x++, bit += bpp) {
            /* With 4 bits per pixel, bit 12 lies in byte 1 and is shifted by 8 - 4 - 4 = 0, which
               selects the low half. */
            uint32_t v = (src[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
            uint8_t a;
            switch(bpp) {
                case 1: a = v ? 255 : 0; break;
                case 2: a = a2[v]; break;
                /* Spreads 0..15 over the full range, as 15 * 17 = 255. */
                case 4: a = (uint8_t)(v * 17); break;
                default: a = (uint8_t)v; break;
            }
            dst[y * w + x] = a;
        }
    }
    return draw_buf;
}
