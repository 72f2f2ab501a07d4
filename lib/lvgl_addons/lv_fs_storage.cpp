// The graphics library's file-system driver over the storage API. Paths reach it without the drive
// prefix; a library file handle is a storage File*, a directory handle a File* opened as a
// directory. The driver logs nothing: the storage service keeps the error in the handle.
#include "lv_fs_storage.h"

#include <core/record.h>
#include <storage/storage.h>

namespace {

// Turns the graphics library's file callbacks into storage calls. lv_storage_driver_init puts the
// storage record in the driver's user_data before registering it, and storage_of reads it back
// when a file or directory is opened. Opening allocates a File and hands it out as the library's
// handle; the later callbacks cast that handle back, and closing also frees it.
Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t mapped(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Any mode other than plain read becomes read-write. The open below accepts existing files
    // only, so a write mode does not create a missing one.
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        // The library takes null as a failed open and sends no close for it, so the handle has to
        // be freed here.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    bool ok = storage_file_close(file);
    // The handle is freed even when closing fails, so it is dead after this call whatever the
    // result.
    storage_file_free(file);
    return mapped(ok);
}

// The result is OK even for a short read; only the count in *br tells the caller how many bytes
// arrived.
lv_fs_res_t lv_storage_fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

// Turns each whence into an absolute offset. With position 10 and size 100, a pos of 30 seeks to
// 30 for SET, 40 for CUR and 70 for END, which counts back from the end. An END distance of 120
// gives 0 instead of wrapping below zero.
lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint32_t current = static_cast<uint32_t>(storage_file_tell(file));
    uint32_t size = static_cast<uint32_t>(storage_file_size(file));
    uint32_t target = pos;
    if (whence == LV_FS_SEEK_CUR)
        target = current + pos;
    else if (whence == LV_FS_SEEK_END)
        target = pos <= size ? size - pos : 0;
    return mapped(storage_file_seek(file, target, true));
}

lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos) {
    *pos = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t*, void* dir_p, char* fn, uint32_t fn_len) {
    // Clamped because the storage call takes a 16-bit length: a plain cast would turn 65536 into
    // 0.
    uint16_t len = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return mapped(storage_dir_read(static_cast<File*>(dir_p), nullptr, fn, len));
}

lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t*, void* dir_p) {
    File* dir = static_cast<File*>(dir_p);
    bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return mapped(ok);
}

}  // namespace

extern "C" {

// The library keeps a pointer to this struct after registration, so it needs static lifetime.
lv_fs_drv_t lv_storage_fs_driver = {
    .letter = 'C',
    .cache_size = 0,
    .ready_cb = nullptr,
    .open_cb = lv_storage_fs_open,
    .close_cb = lv_storage_fs_close,
    .read_cb = lv_storage_fs_read,
    .write_cb = lv_storage_fs_write,
    .seek_cb = lv_storage_fs_seek,
    .tell_cb = lv_storage_fs_tell,
    .dir_open_cb = lv_storage_fs_dir_open,
    .dir_read_cb = lv_storage_fs_dir_read,
    .dir_close_cb = lv_storage_fs_dir_close,
    .user_data = nullptr,
};

void lv_storage_driver_init(void) {
    lv_storage_fs_driver.user_data = kova_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_fs_driver);
}

}  // extern "C"
