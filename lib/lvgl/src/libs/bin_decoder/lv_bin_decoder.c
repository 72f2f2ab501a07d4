/* Binary image decoder. Accepts L8, RGB888, XRGB8888, ARGB8888, RGB565 and the indexed I1/I2/I4/I8;
 * indexed images are expanded through their palette to ARGB8888. A descriptor is decoded at open
 * (used in place when it is drawable as it is); a file is read row by row through get_area. A source with a wrong magic, an
 * unknown format, a zero size, a stride shorter than a row, or fewer bytes than its header
 * promises is refused. */
#include "lv_bin_decoder.h"

#include "../../draw/lv_image_decoder_private.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"

/* Turns descriptors and files in the binary format into drawable images through three decoder
   callbacks. bin_info checks a source and reports its header, bin_open provides the pixels and
   bin_close releases them. A descriptor is drawn in place where its layout allows; otherwise the
   pixels go to a heap decoded_t kept in user_data. bin_info has to accept a descriptor before it
   is opened, because open_variable does not check it again. */
#define HEADER_SIZE 12u

/* Owns one decoded image. pixels is the writable pointer to the same buffer that image.data
   exposes, and it is the one that gets freed. */
typedef struct {
    lv_image_dsc_t image;
    uint8_t* pixels;
} decoded_t;

/* A non-indexed format listed here keeps its format when decoded, as its rows are copied byte for
   byte. */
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
    /* Only the caller's header is completed, so a descriptor with stride 0 keeps its 0;
       open_variable notices the difference. */
    if(header->stride == 0) header->stride = min_stride;
    if(header->stride < min_stride) return 0;
    uint32_t rows = lv_image_decoder_image_bytes(header->w, header->h, header->stride);
    /* The decoded size is checked besides the stored size, since an indexed image grows to 4 bytes
       per pixel. decoded_alloc multiplies stride by height without a check and relies on this one. */
    uint32_t out = LV_COLOR_FORMAT_IS_INDEXED(header->cf)
                       ? lv_image_decoder_image_bytes(header->w, header->h, header->w * 4u)
                       : lv_image_decoder_image_bytes(header->w, header->h, min_stride);
    if(rows == 0 || out == 0) return 0;
    /* An I4 image of 3 rows with stride 5 needs 16 * 4 + 15 = 79 bytes. Without a palette the
       first term is 0. */
    return LV_COLOR_INDEXED_PALETTE_SIZE(header->cf) * 4u + rows;
}

/* The comparison is exact, so an extension in capitals does not match. */
static bool is_bin_path(const char* path) {
    return lv_strcmp(lv_fs_get_ext(path), "bin") == 0;
}

/* Leaves the position at the start again, where the header is read next. */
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
        /* The subtraction cannot wrap: the 12 header bytes were just read, so size is at least 12.
           On success the caller has to close the file. */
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
        /* data_size has to cover the palette as well as the rows, because open_variable reads both
           without looking at it. */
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

/* Palette entries already have the byte layout of ARGB8888 pixels and are copied unchanged. dst
   needs room for w * 4 bytes. */
static void expand_row(uint8_t* dst, const uint8_t* row, uint32_t w, uint32_t bpp, const lv_color32_t* palette) {
    for(uint32_t x = 0; x < w; x++) lv_memcpy(dst + x * 4, &palette[index_at(row, x, bpp)], 4);
}

/* Expects a header that passed check_header. The rows are packed without padding: a 10 by 3
   indexed image gets a stride of 40 and 120 bytes. The pixels are left unset for the caller to
   fill. */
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
        /* The descriptor and its data have to outlive the decoded image. user_data stays
           untouched, so bin_close has nothing to free if it was NULL before. */
        dsc->decoded = image; /* drawable in place */
        return LV_RESULT_OK;
    }
    /* 0 for formats without a palette, which also selects the plain row copy below. */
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

/* A ".bin" file is not decoded at open: the header is checked (the file must hold every byte it
 * promises), an indexed image's palette is read, and the file stays open for get_area. */
typedef struct {
    lv_image_dsc_t row;       /* the row get_area decoded last */
    uint8_t* row_pixels;      /* room for a whole row in the output format */
    uint8_t* src_row;         /* an indexed image's source row */
    lv_color32_t* palette;    /* an indexed image's palette */
    uint32_t rows_offset;     /* of the first row in the file */
} file_state_t;

static void file_state_free(file_state_t* st) {
    if(!st) return;
    lv_free(st->row_pixels);
    lv_free(st->src_row);
    lv_free(st->palette);
    lv_free(st);
}

static lv_result_t open_file_source(lv_image_decoder_dsc_t* dsc) {
    lv_image_header_t header;
    uint32_t payload;
    if(!open_file((const char*)dsc->src, &dsc->file, &header, &payload, true)) return LV_RESULT_INVALID;
    dsc->header = header;
    bool indexed = LV_COLOR_FORMAT_IS_INDEXED(header.cf);
    uint32_t entries = LV_COLOR_INDEXED_PALETTE_SIZE(header.cf);
    lv_color_format_t out_cf = indexed ? LV_COLOR_FORMAT_ARGB8888 : (lv_color_format_t)header.cf;
    file_state_t* st = lv_malloc_zeroed(sizeof(file_state_t));
    st->rows_offset = HEADER_SIZE + entries * 4u;
    st->row_pixels = lv_malloc(lv_image_decoder_min_stride(header.w, out_cf));
    bool ok = true;
    if(indexed) {
        st->src_row = lv_malloc(header.stride);
        st->palette = lv_malloc(entries * 4u);
        ok = lv_fs_seek(&dsc->file, HEADER_SIZE, LV_FS_SEEK_SET) == LV_FS_RES_OK &&
             read_exact(&dsc->file, st->palette, entries * 4u);
    }
    if(!ok) {
        file_state_free(st);
        lv_fs_close(&dsc->file);
        return LV_RESULT_INVALID;
    }
    st->row.header.magic = LV_IMAGE_HEADER_MAGIC;
    st->row.header.cf = out_cf;
    st->row.header.h = 1;
    st->row.data = st->row_pixels;
    dsc->palette = st->palette;
    dsc->palette_size = entries;
    dsc->user_data = st;
    dsc->decoded = NULL;
    return LV_RESULT_OK;
}

/* One row of full_area per call, read from the file (seek and read); an indexed row is expanded
 * through the palette to ARGB8888. */
static lv_result_t bin_get_area(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                lv_area_t* decoded_area) {
    LV_UNUSED(decoder);
    file_state_t* st = (file_state_t*)dsc->user_data;
    const lv_image_header_t* h = &dsc->header;
    if(dsc->src_type != LV_IMAGE_SRC_FILE || !st || !full_area || !decoded_area) return LV_RESULT_INVALID;
    if(full_area->x1 < 0 || full_area->y1 < 0 || full_area->x2 >= (int32_t)h->w || full_area->y2 >= (int32_t)h->h ||
       full_area->x1 > full_area->x2 || full_area->y1 > full_area->y2)
        return LV_RESULT_INVALID;
    int32_t y = decoded_area->y1 == LV_COORD_MIN ? full_area->y1 : decoded_area->y1 + 1;
    if(y < full_area->y1 || y > full_area->y2) return LV_RESULT_INVALID;
    uint32_t x1 = (uint32_t)full_area->x1, n = (uint32_t)(full_area->x2 - full_area->x1 + 1);
    uint32_t row_start = st->rows_offset + (uint32_t)y * h->stride;
    bool ok;
    if(st->palette) {
        ok = lv_fs_seek(&dsc->file, row_start, LV_FS_SEEK_SET) == LV_FS_RES_OK &&
             read_exact(&dsc->file, st->src_row, h->stride);
        if(ok) {
            uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)h->cf);
            for(uint32_t i = 0; i < n; i++)
                lv_memcpy(st->row_pixels + i * 4, &st->palette[index_at(st->src_row, x1 + i, bpp)], 4);
        }
    } else {
        uint32_t px = lv_color_format_get_size((lv_color_format_t)h->cf);
        ok = lv_fs_seek(&dsc->file, row_start + x1 * px, LV_FS_SEEK_SET) == LV_FS_RES_OK &&
             read_exact(&dsc->file, st->row_pixels, n * px);
    }
    dsc->decoded = NULL;
    if(!ok) return LV_RESULT_INVALID;
    uint32_t stride = lv_image_decoder_min_stride(n, (lv_color_format_t)st->row.header.cf);
    st->row.header.w = n;
    st->row.header.stride = stride;
    st->row.data_size = stride;
    decoded_area->x1 = full_area->x1;
    decoded_area->x2 = full_area->x2;
    decoded_area->y1 = y;
    decoded_area->y2 = y;
    dsc->decoded = &st->row;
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
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        file_state_free((file_state_t*)dsc->user_data);
        if(dsc->file.drv) lv_fs_close(&dsc->file);
    } else {
        decoded_free((decoded_t*)dsc->user_data);
    }
    dsc->user_data = NULL;
    dsc->decoded = NULL;
    dsc->palette = NULL;
}

void lv_bin_decoder_init(void) {
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    decoder->name = "BIN";
    lv_image_decoder_set_info_cb(decoder, bin_info);
    lv_image_decoder_set_open_cb(decoder, bin_open);
    lv_image_decoder_set_get_area_cb(decoder, bin_get_area);
    lv_image_decoder_set_close_cb(decoder, bin_close);
}
