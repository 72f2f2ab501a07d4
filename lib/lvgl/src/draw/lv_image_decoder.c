/* Decoder chain: the most recently registered decoder is asked first. */
#include "lv_image_decoder_private.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

/* Keeps a linked list of image decoders and finds one that accepts a given source. A lookup first
   sorts the source into path, symbol or descriptor by its first byte, then calls info_cb down the
   list until a decoder accepts. lv_image_decoder_open goes on to that decoder's open_cb and leaves
   it in the descriptor, where lv_image_decoder_get_area and lv_image_decoder_close pick it up. A
   successful open is therefore paired with a close. */
static lv_image_decoder_t* decoders; /* head = most recently created */

void lv_image_decoder_init(uint32_t image_cache_size, uint32_t image_header_count) {
    LV_UNUSED(image_cache_size); /* no caches: every open decodes again */
    LV_UNUSED(image_header_count);
    /* Empties the list first, so a repeated init does not register the built-in decoders twice. */
    lv_image_decoder_deinit();
    lv_bin_decoder_init();
#if LV_USE_LIBPNG
    lv_libpng_init();
#endif
}

void lv_image_decoder_deinit(void) {
    while(decoders) lv_image_decoder_delete(decoders);
}

/* Tells the kinds apart by the first byte. A path such as "S:/a.bin" starts with 0x53 and is a
   file, a byte from 0x80 up marks a symbol, and an image descriptor starts with its magic 0x19,
   below the printable range. */
lv_image_src_t lv_image_src_get_type(const void* src) {
    if(!src) return LV_IMAGE_SRC_UNKNOWN;
    uint8_t first = *(const uint8_t*)src;
    if(first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_VARIABLE;
}

static void dsc_reset(lv_image_decoder_dsc_t* dsc, const void* src) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
}

lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_memzero(header, sizeof(*header));
    if(!src) return LV_RESULT_INVALID;
    lv_image_decoder_dsc_t dsc;
    dsc_reset(&dsc, src);
    if(dsc.src_type == LV_IMAGE_SRC_UNKNOWN) return LV_RESULT_INVALID;
    for(lv_image_decoder_t* d = decoders; d; d = d->next) {
        if(!d->info_cb) continue;
        dsc.decoder = d;
        if(d->info_cb(d, &dsc, header) == LV_RESULT_OK) return LV_RESULT_OK;
        /* Wipes whatever the refusing decoder wrote, so the next one starts from a zeroed header. */
        lv_memzero(header, sizeof(*header));
    }
    return LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args) {
    dsc_reset(dsc, src);
    if(!src || dsc->src_type == LV_IMAGE_SRC_UNKNOWN) return LV_RESULT_INVALID;
    /* Has to follow dsc_reset, which zeroes the arguments too. */
    if(args) dsc->args = *args;
    for(lv_image_decoder_t* d = decoders; d; d = d->next) {
        if(!d->info_cb || !d->open_cb) continue;
        dsc->decoder = d;
        if(d->info_cb(d, dsc, &dsc->header) != LV_RESULT_OK) continue;
        if(d->open_cb(d, dsc) == LV_RESULT_OK) return LV_RESULT_OK;
        /* The decoder took the source but could not decode it: no image. */
        if(d->close_cb) d->close_cb(d, dsc);
        break;
    }
    /* Leaves decoder NULL after a failure, so a later close calls no callback. */
    dsc_reset(dsc, src);
    return LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_get_area(lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                      lv_area_t* decoded_area) {
    if(!dsc || !dsc->decoder || !dsc->decoder->get_area_cb) return LV_RESULT_INVALID;
    return dsc->decoder->get_area_cb(dsc->decoder, dsc, full_area, decoded_area);
}

void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    if(dsc->decoder && dsc->decoder->close_cb) dsc->decoder->close_cb(dsc->decoder, dsc);
    /* With the decoder forgotten, a second close does not reach close_cb again. */
    dsc->decoder = NULL;
    dsc->decoded = NULL;
}

lv_image_decoder_t* lv_image_decoder_create(void) {
    lv_image_decoder_t* decoder = lv_malloc_zeroed(sizeof(lv_image_decoder_t));
    decoder->next = decoders;
    decoders = decoder;
    return decoder;
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    /* Walks the links rather than the nodes, so removing the head needs no special case; a decoder
       not in the list changes nothing. */
    for(lv_image_decoder_t** p = &decoders; *p; p = &(*p)->next) {
        if(*p == decoder) {
            *p = decoder->next;
            lv_free(decoder);
            return;
        }
    }
}

lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder) {
    /* NULL starts the iteration at the head. */
    return decoder ? decoder->next : decoders;
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb) {
    decoder->info_cb = info_cb;
}

void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb) {
    decoder->open_cb = open_cb;
}

void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* decoder, lv_image_decoder_get_area_cb_t get_area_cb) {
    decoder->get_area_cb = get_area_cb;
}

void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb) {
    decoder->close_cb = close_cb;
}

uint32_t lv_image_decoder_image_bytes(uint32_t w, uint32_t h, uint32_t stride) {
    /* Multiplied in 64 bits, because 65536 rows of 65536 bytes would wrap to 0 in 32. The limit
       itself is accepted: 128 rows of 512 bytes give exactly 65536. */
    uint64_t bytes = (uint64_t)h * stride;
    if(w == 0 || h == 0 || bytes > LV_IMAGE_DECODER_MAX_BYTES) return 0;
    return (uint32_t)bytes;
}

uint32_t lv_image_decoder_min_stride(uint32_t w, lv_color_format_t cf) {
    /* Rounds up to whole bytes: 10 pixels at 1 bit give (10 + 7) >> 3 = 2. */
    return (w * lv_color_format_get_bpp(cf) + 7) >> 3;
}
