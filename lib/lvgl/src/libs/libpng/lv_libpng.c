/* PNG decoder over libpng's simplified reading interface. The whole file is read into memory and
 * decoded at once; any libpng error, a truncated file, or an image larger than the decoder's limit
 * gives no image. */
#include "lv_libpng.h"

#include <png.h>

#include "../../draw/lv_image_decoder_private.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"

static const uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

typedef struct {
    lv_image_dsc_t image;
    uint8_t* pixels;
} decoded_t;

/* The encoded bytes of the source: borrowed from a descriptor, or read from the file into a
 * buffer the caller frees (*owned). */
static bool load(lv_image_decoder_dsc_t* dsc, const uint8_t** data, uint32_t* size, uint8_t** owned) {
    *owned = NULL;
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const lv_image_dsc_t* image = (const lv_image_dsc_t*)dsc->src;
        if(!image->data || image->data_size < sizeof(png_signature)) return false;
        if(lv_memcmp(image->data, png_signature, sizeof(png_signature)) != 0) return false;
        *data = image->data;
        *size = image->data_size;
        return true;
    }
    if(dsc->src_type != LV_IMAGE_SRC_FILE) return false;
    lv_fs_file_t file;
    if(lv_fs_open(&file, (const char*)dsc->src, LV_FS_MODE_RD) != LV_FS_RES_OK) return false;
    bool ok = false;
    uint8_t head[sizeof(png_signature)];
    uint32_t br = 0, file_size = 0;
    if(lv_fs_read(&file, head, sizeof(head), &br) == LV_FS_RES_OK && br == sizeof(head) &&
       lv_memcmp(head, png_signature, sizeof(head)) == 0 && lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK &&
       lv_fs_tell(&file, &file_size) == LV_FS_RES_OK && file_size <= LV_LIBPNG_MAX_FILE_BYTES &&
       lv_fs_seek(&file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK) {
        uint8_t* buf = lv_malloc(file_size);
        if(lv_fs_read(&file, buf, file_size, &br) == LV_FS_RES_OK && br == file_size) {
            *data = buf;
            *size = file_size;
            *owned = buf;
            ok = true;
        } else {
            lv_free(buf);
        }
    }
    lv_fs_close(&file);
    return ok;
}

/* Decodes the PNG in data[0..size) when `out` is given, else only reads its header. */
static bool decode(const uint8_t* data, uint32_t size, lv_image_header_t* header, decoded_t* out) {
    png_image image;
    lv_memzero(&image, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&image, data, size)) return false;
    uint32_t w = image.width, h = image.height;
    if(w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || lv_image_decoder_image_bytes(w, h, w * 4u) == 0) {
        png_image_free(&image);
        return false;
    }
    lv_memzero(header, sizeof(*header));
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    header->stride = w * 4u;
    if(!out) {
        png_image_free(&image);
        return true;
    }
    /* lv_color32_t is B, G, R, A in memory. */
    image.format = PNG_FORMAT_BGRA;
    uint32_t bytes = w * h * 4u;
    uint8_t* pixels = lv_malloc(bytes);
    if(!png_image_finish_read(&image, NULL, pixels, (png_int_32)(w * 4u), NULL)) {
        png_image_free(&image);
        lv_free(pixels);
        return false;
    }
    png_image_free(&image);
    out->pixels = pixels;
    out->image.header = *header;
    out->image.header.flags = LV_IMAGE_FLAGS_ALLOCATED;
    out->image.data_size = bytes;
    out->image.data = pixels;
    return true;
}

/* The header is only given once the whole image decodes, so that a damaged file is refused when
 * its source is set rather than when it is drawn. */
static lv_result_t libpng_info(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    LV_UNUSED(decoder);
    const uint8_t* data;
    uint32_t size;
    uint8_t* owned;
    if(!load(dsc, &data, &size, &owned)) return LV_RESULT_INVALID;
    decoded_t probe;
    lv_memzero(&probe, sizeof(probe));
    bool ok = decode(data, size, header, &probe);
    lv_free(probe.pixels);
    lv_free(owned);
    return ok ? LV_RESULT_OK : LV_RESULT_INVALID;
}

static lv_result_t libpng_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    const uint8_t* data;
    uint32_t size;
    uint8_t* owned;
    if(!load(dsc, &data, &size, &owned)) return LV_RESULT_INVALID;
    decoded_t* out = lv_malloc_zeroed(sizeof(decoded_t));
    bool ok = decode(data, size, &dsc->header, out);
    lv_free(owned);
    if(!ok) {
        lv_free(out);
        return LV_RESULT_INVALID;
    }
    dsc->user_data = out;
    dsc->decoded = &out->image;
    return LV_RESULT_OK;
}

static void libpng_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    decoded_t* out = (decoded_t*)dsc->user_data;
    if(out) {
        lv_free(out->pixels);
        lv_free(out);
    }
    dsc->user_data = NULL;
    dsc->decoded = NULL;
}

void lv_libpng_init(void) {
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    decoder->name = "PNG";
    lv_image_decoder_set_info_cb(decoder, libpng_info);
    lv_image_decoder_set_open_cb(decoder, libpng_open);
    lv_image_decoder_set_close_cb(decoder, libpng_close);
}

void lv_libpng_deinit(void) {
    for(lv_image_decoder_t* d = lv_image_decoder_get_next(NULL); d; d = lv_image_decoder_get_next(d)) {
        if(d->info_cb == libpng_info) {
            lv_image_decoder_delete(d);
            return;
        }
    }
}
