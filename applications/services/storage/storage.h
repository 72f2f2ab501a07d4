#pragma once
// File access for every thread of the system: the storage service's public API and shared types.
//
// Paths begin with a storage name: "/ext" (the card's main partition) or "/bkp" (its backup
// partition, read-only once the start-up check passed). "/data" and "/assets" stand for
// "/ext/apps_data/<appid>" and "/ext/apps_assets/<appid>" of the calling thread.
//
// Every call sends one request to the service thread and sleeps until it has answered.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/kova.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

// ---- Shared types ---------------------------------------------------------------------------

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} __attribute__((packed)) FS_Error;

typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} __attribute__((packed)) FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} __attribute__((packed)) FS_OpenMode;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} __attribute__((packed)) FileType;

typedef enum {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct Storage Storage;

// A client's handle of an open file or directory. Allocate it with storage_file_alloc.
typedef struct {
    uint32_t file_id;  // identity given by the service while the handle is open
    FileType type;
    FS_Error error_id;          // result of the last operation
    int32_t internal_error_id;  // the backend's own result code of the last operation
    Storage* storage;
} File;

typedef struct {
    uint8_t flags;  // FSF_DIRECTORY
    uint64_t size;
} FileInfo;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} __attribute__((packed)) StorageEventType;

// Published on storage_get_pubsub after every file close and every directory close.
typedef struct {
    StorageEventType type;
} StorageEvent;

// ---- Service thread -------------------------------------------------------------------------

// Thread entry of the storage service (first row of the service table). Never returns.
int32_t storage_srv(void* p);

// ---- Handles --------------------------------------------------------------------------------

File* storage_file_alloc(Storage* storage);
// Closes the handle first when it is open (directory or file), then releases it.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
int32_t storage_file_get_internal_error(File* file);
const char* storage_file_get_error_desc(File* file);
const char* storage_error_get_desc(FS_Error error_id);
const char* filesystem_api_error_get_desc(FS_Error error_id);
bool file_info_is_dir(const FileInfo* file_info);
KovaPubSub* storage_get_pubsub(Storage* storage);

// ---- Files ----------------------------------------------------------------------------------

// Waits while another handle holds the path open. A handle whose open failed is still open:
// close or free it.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Any size; moved in pieces of at most 65535 bytes. A short count with FSE_OK means end of file.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
// Copies `size` bytes from the current position of `source` to `destination`.
bool storage_file_copy_to_file(File* source, File* destination, size_t size);

// ---- Directories ----------------------------------------------------------------------------

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// False with FSE_NOT_EXIST after the last entry. `fileinfo` and `name` may be null; `name`
// receives at most name_length - 1 characters and a terminating zero. Entries come sorted by name,
// byte by byte ("B" before "a", UTF-8 after ASCII), as they stood when the directory was opened or
// rewound.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);
// True when the path exists and is a directory.
bool storage_dir_exists(Storage* storage, const char* path);

// ---- Paths ----------------------------------------------------------------------------------

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// `fileinfo` may be null.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// Removes a file or an empty directory.
FS_Error storage_common_remove(Storage* storage, const char* path);
// FSE_EXIST when it exists.
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// Either space pointer may be null.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space);
bool storage_common_exists(Storage* storage, const char* path);
// Renames a file or directory; FSE_EXIST when the new path exists.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
// Copies a file (not a directory); FSE_EXIST when the new path exists.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
// Copies a file or a directory tree into new_path, replacing nothing: files that exist at the
// target get the next free name.
FS_Error storage_common_merge(Storage* storage, const char* old_path, const char* new_path);
// Merges old_path into new_path, then removes old_path.
FS_Error storage_common_migrate(Storage* storage, const char* source, const char* dest);
// Rewrites "/data" and "/assets" in place for the calling thread; creates the app's data folder.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, KovaString* path);
// Paths equal without regard to letter case and trailing "/". With check_subdir: path2 lies
// inside path1 (or is path1).
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir);
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);

// stat gave FSE_OK and the entry is not a directory.
bool storage_file_exists(Storage* storage, const char* path);
// True for FSE_OK and FSE_EXIST.
bool storage_simply_mkdir(Storage* storage, const char* path);
// True when removed or missing.
bool storage_simply_remove(Storage* storage, const char* path);
// Removes a file or a whole directory tree. True when removed or missing.
bool storage_simply_remove_recursive(Storage* storage, const char* path);

// First free name among dirname/filename.ext, dirname/filename1.ext, ... written into
// nextfilename without directory and extension ("log", "log2"). The number is written only when
// max_len is greater than the length of filename.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, KovaString* nextfilename, uint8_t max_len);

// ---- Card -----------------------------------------------------------------------------------

FS_Error storage_backup_set_readonly(Storage* storage, bool readonly);
FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_make_filesystem(Storage* storage);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);

#ifdef __cplusplus
}
#endif
