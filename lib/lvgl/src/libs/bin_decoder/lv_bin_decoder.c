/* Binary image decoder. Accepts L8, RGB888, XRGB8888, ARGB8888, RGB565 and the indexed I1/I2/I4/I8;
 * indexed images are expanded through their palette to ARGB8888. A source with a wrong magic, an
 * unknown format, a zero size, a stride shorter than a row, or fewer bytes than its header
 * promises is refused. */
#include "lv_bin_decoder.h"

#include "../../draw/lv_image_decoder_private.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"

#define HEADER_SIZE 12u

typedef struct {
    lv_image_dsc_t image;
    uint8_t* pixels;
} decoded_t;

static bool supported(uint32_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
            return true;
        default:
            return false;
    }
}

/* Checks a header and fills in the stride when it is 0; the number of bytes after the header
 * (palette and rows), or 0 when the header is unusable. */
static uint32_t check_header(lv_image_header_t* header) {
    if(header->magic != LV_IMAGE_HEADER_MAGIC || !supported(header->cf)) return 0;
    if(header->w == 0 || header->h == 0) return 0;
    uint32_t min_stride = lv_image_decoder_min_stride(header->w, (lv_color_format_t)header->cf);
    if(header->stride == 0) header->stride = min_stride;
    if(header->stride < min_stride) return 0;
    uint32_t rows = lv_image_decoder_image_bytes(header->w, header->h, header->stride);
    uint32_t out = LV_COLOR_FORMAT_IS_INDEXED(header->cf)
                       ? lv_image_decoder_image_bytes(header->w, header->h, header->w * 4u)
                       : lv_image_decoder_image_bytes(header->w, header->h, min_stride);
    if(rows == 0 || out == 0) return 0;
    return LV_COLOR_INDEXED_PALETTE_SIZE(header->cf) * 4u + rows;
}

static bool is_bin_path(const char* path) {
    return lv_strcmp(lv_fs_get_ext(path), "bin") == 0;
}

static bool file_size(lv_fs_file_t* file, uint32_t* size) {
    if(lv_fs_seek(file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK) return false;
    if(lv_fs_tell(file, size) != LV_FS_RES_OK) return false;
    return lv_fs_seek(file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK;
}

static bool read_exact(lv_fs_file_t* file, void* buf, uint32_t len) {
    uint32_t br = 0;
    return lv_fs_read(file, buf, len, &br) == LV_FS_RES_OK && br == len;
}

/* Opens a ".bin" file and reads its header; the file is left open after the header. With
 * `check_size` the file must also hold every byte the header promises. */
static bool open_file(const char* path, lv_fs_file_t* file, lv_image_header_t* header, uint32_t* payload,
                      bool check_size) {
    if(!is_bin_path(path)) return false;
    if(lv_fs_open(file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return false;
    uint32_t size = 0;
    uint8_t raw[HEADER_SIZE];
    if((!check_size || file_size(file, &size)) && read_exact(file, raw, HEADER_SIZE)) {
        lv_memcpy(header, raw, HEADER_SIZE);
        *payload = check_header(header);
        if(*payload && (!check_size || size - HEADER_SIZE >= *payload)) return true;
    }
    lv_fs_close(file);
    return false;
}

static lv_result_t bin_info(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    LV_UNUSED(decoder);
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const lv_image_dsc_t* image = (const lv_image_dsc_t*)dsc->src;
        *header = image->header;
        uint32_t payload = check_header(header);
        if(!payload || !image->data || image->data_size < payload) return LV_RESULT_INVALID;
        return LV_RESULT_OK;
    }
    if(dsc->src_type != LV_IMAGE_SRC_FILE) return LV_RESULT_INVALID;
    lv_fs_file_t file;
    uint32_t payload;
    if(!open_file((const char*)dsc->src, &file, header, &payload, true)) return LV_RESULT_INVALID;
    lv_fs_close(&file);
    return LV_RESULT_OK;
}

/* Index `x` of a row packed most significant bits first. */
static uint32_t index_at(const uint8_t* row, uint32_t x, uint32_t bpp) {
    uint32_t bit = x * bpp;
    return (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
}

static void expand_row(uint8_t* dst, const uint8_t* row, uint32_t w, uint32_t bpp, const lv_color32_t* palette) {
    for(uint32_t x = 0; x < w; x++) lv_memcpy(dst + x * 4, &palette[index_at(row, x, bpp)], 4);
}

static decoded_t* decoded_alloc(const lv_image_header_t* header) {
    decoded_t* out = lv_malloc_zeroed(sizeof(decoded_t));
    bool indexed = LV_COLOR_FORMAT_IS_INDEXED(header->cf);
    uint32_t cf = indexed ? LV_COLOR_FORMAT_ARGB8888 : header->cf;
    uint32_t stride = lv_image_decoder_min_stride(header->w, (lv_color_format_t)cf);
    uint32_t size = stride * header->h;
    out->pixels = lv_malloc(size);
    out->image.header.magic = LV_IMAGE_HEADER_MAGIC;
    out->image.header.cf = cf;
    out->image.header.w = header->w;
    out->image.header.h = header->h;
    out->image.header.stride = stride;
    out->image.header.flags = LV_IMAGE_FLAGS_ALLOCATED;
    out->image.data_size = size;
    out->image.data = out->pixels;
    return out;
}

static void decoded_free(decoded_t* out) {
    if(!out) return;
    lv_free(out->pixels);
    lv_free(out);
}

static lv_result_t open_variable(lv_image_decoder_dsc_t* dsc) {
    const lv_image_dsc_t* image = (const lv_image_dsc_t*)dsc->src;
    const lv_image_header_t* header = &dsc->header;
    if(!LV_COLOR_FORMAT_IS_INDEXED(header->cf) && header->stride == image->header.stride) {
        dsc->decoded = image; /* drawable in place */
        return LV_RESULT_OK;
    }
    uint32_t entries = LV_COLOR_INDEXED_PALETTE_SIZE(header->cf);
    const uint8_t* rows = image->data + entries * 4u;
    decoded_t* out = decoded_alloc(header);
    for(uint32_t y = 0; y < header->h; y++) {
        const uint8_t* row = rows + y * header->stride;
        uint8_t* dst = out->pixels + y * out->image.header.stride;
        if(entries) expand_row(dst, row, header->w, lv_color_format_get_bpp((lv_color_format_t)header->cf),
                               (const lv_color32_t*)image->data);
        else lv_memcpy(dst, row, out->image.header.stride);
    }
    dsc->user_data = out;
    dsc->decoded = &out->image;
    return LV_RESULT_OK;
}

/* Reads the palette and all rows at once; a short read (a file cut since its header was checked)
 * gives no image. */
static lv_result_t open_file_source(lv_image_decoder_dsc_t* dsc) {
    lv_image_header_t header;
    uint32_t payload;
    if(!open_file((const char*)dsc->src, &dsc->file, &header, &payload, false)) return LV_RESULT_INVALID;
    dsc->header = header;
    decoded_t* out = decoded_alloc(&header);
    bool in_place = !LV_COLOR_FORMAT_IS_INDEXED(header.cf) && header.stride == out->image.header.stride;
    uint8_t* raw = in_place ? out->pixels : lv_malloc(payload);
    bool ok = read_exact(&dsc->file, raw, payload);
    lv_fs_close(&dsc->file);
    if(ok && !in_place) {
        uint32_t entries = LV_COLOR_INDEXED_PALETTE_SIZE(header.cf);
        const uint8_t* rows = raw + entries * 4u;
        for(uint32_t y = 0; y < header.h; y++) {
            const uint8_t* row = rows + y * header.stride;
            uint8_t* dst = out->pixels + y * out->image.header.stride;
            if(entries) expand_row(dst, row, header.w, lv_color_format_get_bpp((lv_color_format_t)header.cf),
                                   (const lv_color32_t*)raw);
            else lv_memcpy(dst, row, out->image.header.stride);
        }
    }
    if(!in_place) lv_free(raw);
    if(!ok) {
        decoded_free(out);
        return LV_RESULT_INVALID;
    }
    dsc->user_data = out;
    dsc->decoded = &out->image;
    return LV_RESULT_OK;
}

static lv_result_t bin_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) return open_variable(dsc);
    if(dsc->src_type == LV_IMAGE_SRC_FILE) return open_file_source(dsc);
    return LV_RESULT_INVALID;
}

static void bin_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    LV_UNUSED(decoder);
    decoded_free((decoded_t*)dsc->user_data);
    dsc->user_data = NULL;
    dsc->decoded = NULL;
}

void lv_bin_decoder_init(void) {
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    decoder->name = "BIN";
    lv_image_decoder_set_info_cb(decoder, bin_info);
    lv_image_decoder_set_open_cb(decoder, bin_open);
    lv_image_decoder_set_close_cb(decoder, bin_close);
}
