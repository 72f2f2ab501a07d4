#pragma once
// Inside the storage service: storages, the open-file register, the request protocol and the
// backend operation table.
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} __attribute__((packed)) StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint32_t (*const read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info)(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(void* ctx);
    FS_Error (*const unmount)(void* ctx);
    FS_Error (*const format)(void* ctx);
    FS_Error (*const info)(void* ctx, SDInfo* info);
    const char* (*const prefix)(void* ctx);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

// One entry of a storage's open-file register.
typedef struct StorageFile {
    struct StorageFile* next;
    uint32_t id;
    File* file;
    void* file_data;   // the backend's per-file object
    KovaString* path;  // full path after aliasing
} StorageFile;

struct StorageData {
    const FS_Api* fs_api;
    void* data;  // the backend's per-storage object
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    KovaMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    KovaPubSub* pubsub;
    KovaString* path_aliased;
    KovaString* path_storage;
};

// ---- Requests -------------------------------------------------------------------------------

typedef KovaEventFlag* KovaApiLock;
#define STORAGE_API_LOCK_DONE 1u

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    KovaThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    KovaThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    KovaThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    KovaThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    KovaThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    KovaString* path;
    KovaThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    KovaThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    KovaThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    KovaThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    KovaApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#define STORAGE_QUEUE_SIZE 8
#define STORAGE_MAX_TRANSFER 65535u

// ---- Service --------------------------------------------------------------------------------

// Builds the service object and mounts the storages.
Storage* storage_app_alloc(void);
// Executes one request and releases its lock.
void storage_process_message(Storage* app, StorageMessage* message);

// ---- Storages and the open-file register ----------------------------------------------------

// Starts file identities afresh (service start-up).
void storage_file_ids_reset(void);
void storage_data_init(StorageData* storage);
// Whether two paths on a card name the same file: equal but for the case of ASCII letters.
bool storage_paths_equivalent(const char* path1, const char* path2);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

void storage_push_storage_file(File* file, KovaString* path, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
bool storage_path_already_open(KovaString* path, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

// ---- Backends ---------------------------------------------------------------------------------

// The card's backend for both storages: the SD-card backend when a card sits in the SDMMC1 slot,
// otherwise the host-folder backend over the board's card folder.
// Binds a storage to the card: the backup storage (logical unit 0) or the external one (1).
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
// Brings the card up (FSE_NOT_READY when it does not come up).
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// Repartitions and formats the whole card (the host folders: empties both storages).
FS_Error storage_ext_mk_partitions(StorageData* backup, StorageData* external);

// Host-folder backend: DIR/bkp (logical unit 0) and DIR/ext (1) of the board's card folder.
void storage_host_init(StorageData* storage, size_t logical_unit_number);
FS_Error storage_host_init_bsp(void);
FS_Error storage_host_mount(StorageData* storage);
FS_Error storage_host_unmount(StorageData* storage);
FS_Error storage_host_mk_partitions(StorageData* backup, StorageData* external);
// Tests: resolve paths folder by folder, as on a host without a single-call resolution that
// refuses links.
void storage_host_resolve_one_by_one(bool one_by_one);

// SD-card backend: partition 1 (logical unit 0, "0:/") and partition 2 (1, "1:/") of the card
// through the FAT library and the SD/MMC host.
void storage_card_init(StorageData* storage, size_t logical_unit_number);
FS_Error storage_card_init_bsp(void);
FS_Error storage_card_mount(StorageData* storage);
FS_Error storage_card_unmount(StorageData* storage);
FS_Error storage_card_mk_partitions(void);
// The FAT library's result as a storage error, and the library's open mode for a request's modes.
FS_Error storage_ext_parse_error(int fatfs_result);
uint8_t storage_ext_open_mode(FS_AccessMode access_mode, FS_OpenMode open_mode);

#ifdef __cplusplus
}
#endif
