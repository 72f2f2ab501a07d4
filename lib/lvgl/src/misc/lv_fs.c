/* File-system layer: resolves drive letters and forwards to the driver's callbacks. */
#include "lv_fs_private.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_log.h"

/* Fixed size of the driver table; registrations beyond it are refused with a warning. */
#define LV_FS_MAX_DRIVERS 8

/* Most recently registered first. */
static lv_fs_drv_t* drivers[LV_FS_MAX_DRIVERS];
static uint32_t driver_count;

void lv_fs_init(void) {
    lv_memzero(drivers, sizeof(drivers));
    driver_count = 0;
}

/* Only forgets the drivers and frees nothing: the structures belong to whoever registered them,
   and must be registered again after a restart. */
void lv_fs_deinit(void) {
    lv_fs_init();
}

/* Leaves every callback NULL, which the functions below read as "not implemented", or as "ready"
   in the case of ready_cb. */
void lv_fs_drv_init(lv_fs_drv_t* drv) {
    lv_memzero(drv, sizeof(*drv));
}

/* Keeps the pointer without copying, so the structure must outlive its registration. Since lookup
   starts at the newest entry, registering a letter again hides the earlier driver. */
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    if(!drv) return;
    if(driver_count == LV_FS_MAX_DRIVERS) {
        LV_LOG_WARN("too many file-system drivers");
        return;
    }
    /* Runs from the top down so that no entry is overwritten before it has moved. With 2 drivers,
       slot 1 goes to 2, then slot 0 to 1. The check above keeps i within the table. */
    for(uint32_t i = driver_count; i > 0; i--) drivers[i] = drivers[i - 1];
    drivers[0] = drv;
    driver_count++;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for(uint32_t i = 0; i < driver_count; i++)
        if(drivers[i]->letter == letter) return drivers[i];
    return NULL;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if(!drv) return false;
    return !drv->ready_cb || drv->ready_cb(drv);
}

/* The driver letter of `path` and the path the driver sees. */
static char resolve(const char* path, const char** real_path) {
    /* "S:/a.bin" gives 'S' and "/a.bin"; a path without an upper-case letter and colon goes whole
       to the default driver. An empty string is fine, as path[1] is read only after path[0] proved
       to be a letter. */
    if(path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        *real_path = path + 2;
        return path[0];
    }
    *real_path = path;
    return LV_FS_DEFAULT_DRIVER_LETTER;
}

/* Drivers may report failure as NULL or as -1 cast to a pointer. One that hands out integers as
   handles must therefore avoid 0 for a valid file. */
static bool is_error_handle(const void* handle) {
    return handle == NULL || handle == (const void*)-1;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    /* Cleared before anything can fail, so that after a failed open the other calls find no driver
       and return LV_FS_RES_INV_PARAM. */
    file_p->file_d = NULL;
    file_p->drv = NULL;
    file_p->cache = NULL;
    if(!path) return LV_FS_RES_INV_PARAM;
    const char* real_path;
    lv_fs_drv_t* drv = lv_fs_get_drv(resolve(path, &real_path));
    if(!drv) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(!drv->open_cb) return LV_FS_RES_NOT_IMP;
    void* file_d = drv->open_cb(drv, real_path, mode);
    if(is_error_handle(file_d)) return LV_FS_RES_UNKNOWN;
    file_p->file_d = file_d;
    file_p->drv = drv;
    /* Drivers here ask for no read cache (cache_size 0): every read goes to the driver. */
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->close_cb) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    /* The handle is dropped whatever the driver answered, so a second close gives
       LV_FS_RES_INV_PARAM instead of reaching the driver again. */
    file_p->file_d = NULL;
    file_p->drv = NULL;
    file_p->cache = NULL;
    return res;
}

/* A short read is not an error at this level: callers that need all btr bytes must compare *br
   with it. The count is 0 on every early return. */
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t dummy;
    /* Lets callers pass NULL when they do not want the count, while the driver still gets a valid
       pointer. */
    if(!br) br = &dummy;
    *br = 0;
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->read_cb) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
    if(*br > btr) *br = btr; /* never trust a driver to report more than was asked for */
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t dummy;
    if(!bw) bw = &dummy;
    *bw = 0;
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->write_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

/* Unlike the counts of read and write, pos is required; it reads 0 if there is no driver or no
   tell_cb. */
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    if(!path) return LV_FS_RES_INV_PARAM;
    const char* real_path;
    lv_fs_drv_t* drv = lv_fs_get_drv(resolve(path, &real_path));
    if(!drv) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(!drv->dir_open_cb) return LV_FS_RES_NOT_IMP;
    void* dir_d = drv->dir_open_cb(drv, real_path);
    if(is_error_handle(dir_d)) return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = dir_d;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    /* Tested first because the error paths below write a terminator, which needs room for one
       character. */
    if(fn_len == 0) return LV_FS_RES_INV_PARAM;
    if(!rddir_p->drv || !rddir_p->dir_d) {
        fn[0] = '\0';
        return LV_FS_RES_INV_PARAM;
    }
    if(!rddir_p->drv->dir_read_cb) {
        fn[0] = '\0';
        return LV_FS_RES_NOT_IMP;
    }
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if(!rddir_p->drv || !rddir_p->dir_d) return LV_FS_RES_INV_PARAM;
    if(!rddir_p->drv->dir_close_cb) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    return res;
}

/* Returns a pointer into fn, or an empty string, so the result lives no longer than the name.
   "a.tar.gz" gives "gz", "a." gives "", and "dir.d/file" gives "" because the scan from the end
   meets the slash before the dot. */
const char* lv_fs_get_ext(const char* fn) {
    size_t len = lv_strlen(fn);
    /* Stops before index 0, so a name such as ".cfg" counts as having no extension. */
    for(size_t i = len; i > 1; i--) {
        char c = fn[i - 1];
        if(c == '.') return &fn[i];
        if(c == '/' || c == '\\') return "";
    }
    return "";
}
