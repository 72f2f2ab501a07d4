// SD-card backend: both storages on the card's two partitions through the FAT library, whose disk
// driver reaches the card through the SD/MMC host.
#include "storage_i.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/sd.h>

#include <diskio.h>
#include <ff.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr const char* kTag = "StorageExt";
constexpr size_t kDiskTimeoutMs = 10000;
// One buffer of this size serves both partitioning and formatting; the library needs room for at
// least one sector of 512 bytes.
constexpr UINT kWorkSize = 512;
constexpr LBA_t kBackupSectors = 0x80000;  // 256 MiB
constexpr const char* kLabel = "Orvanta SD";

// Hangs on StorageData::data and ties a storage to its volume. It does not own fs, which points
// into the static array below and must not be freed.
struct SDData {
    FATFS* fs;
    // Room for a drive name such as "0:/" and its terminator, written by FATFS_LinkDriverEx. It is
    // both the path prefix given to the service and the name used for mounting and formatting.
    char path[4];
};

// The volume objects stay where the library's volume table can reach them for the whole process:
// a new run of the service mounts over them again.
FATFS volumes[FF_VOLUMES];

SDData* sd_data(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}

// Keeps the library's code and the service's translation of it in the handle together, and returns
// success as a bool so that callers can pass it on. Every handle operation below ends in it or
// calls it, so no error of an earlier call lingers.
bool set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// ---- Disk driver ----------------------------------------------------------------------------

DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    // There is nothing to start here: storage_card_init_bsp brings up the card, and driver_status
    // reports whether it is alive.
    return 0;
}

DSTATUS driver_status(BYTE lun) {
    (void)lun;
    // STA_NOINIT makes the library treat the drive as not ready, which is how a removed card
    // becomes an error on the next access.
    return kova_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT driver_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return kova_hal_sdmmc_read_blocks(buff, sector, count, kDiskTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT driver_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return kova_hal_sdmmc_write_blocks(buff, sector, count, kDiskTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    (void)lun;
    // Tested before the card is asked for its data, so a missing card answers RES_NOTRDY whatever
    // the command is.
    if (!kova_hal_sd_alive()) return RES_NOTRDY;
    KovaHalSdInfo info;
    kova_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        case CTRL_SYNC:
            // The driver keeps no write buffer of its own, so a sync has nothing to send.
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<DWORD*>(buff) = info.logical_block_count;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = (WORD)info.logical_block_size;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = info.logical_block_size;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// The order of the entries is fixed by the structure. Both volumes are linked to this one table,
// and the functions ignore lun because there is a single card behind them.
const Diskio_drvTypeDef sd_fatfs_driver = {
    driver_initialize, driver_status, driver_read, driver_write, driver_ioctl,
};

// ---- Files ----------------------------------------------------------------------------------

FIL* file_object(void* ctx, File* file) {
    // Works only between open, which stores the object in the register entry, and close, which
    // clears it; the cast relies on the handle having been opened as a file.
    return static_cast<FIL*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

// The object is attached before f_open and stays attached if that fails. It is released in
// storage_ext_file_close, which must therefore follow a failed open too.
bool storage_ext_file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode) {
    FIL* fil = static_cast<FIL*>(calloc(1, sizeof(FIL)));
    kova_check(fil);
    storage_set_storage_file_data(file, fil, static_cast<StorageData*>(ctx));
    return set_result(file, f_open(fil, path, storage_ext_open_mode(access_mode, open_mode)));
}

// The memory is released whatever f_close answers. After a failed open f_close rejects the object,
// so this returns false but still frees it.
bool storage_ext_file_close(void* ctx, File* file) {
    FIL* fil = file_object(ctx, file);
    bool ok = set_result(file, f_close(fil));
    free(fil);
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return ok;
}

// A count below the request together with FSE_OK means the end of the file was reached; a real
// failure shows in error_id.
uint32_t storage_ext_file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    UINT done = 0;
    set_result(file, f_read(file_object(ctx, file), buff, bytes_to_read, &done));
    return done;
}

// The library reports a full volume as success with a short count, so a caller has to compare the
// result with bytes_to_write and not rely on error_id alone.
uint32_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    UINT done = 0;
    set_result(file, f_write(file_object(ctx, file), buff, bytes_to_write, &done));
    return done;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(ctx, file);
    // The offset is unsigned, so a relative seek moves forward: from position 100 an offset of 20
    // gives 120. Going back takes from_start. A target beyond the end enlarges a file open for
    // writing and is clipped to the size otherwise.
    FSIZE_t target = from_start ? (FSIZE_t)offset : f_tell(fil) + (FSIZE_t)offset;
    return set_result(file, f_lseek(fil, target));
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    // f_tell reads a field and cannot fail, so the handle's error is cleared here; otherwise an
    // old one would look like the result of this call.
    set_result(file, FR_OK);
    return f_tell(file_object(ctx, file));
}

// Cuts the file at the current position, so a caller seeks to the wanted length first.
bool storage_ext_file_truncate(void* ctx, File* file) {
    return set_result(file, f_truncate(file_object(ctx, file)));
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    set_result(file, FR_OK);
    return f_size(file_object(ctx, file));
}

bool storage_ext_file_sync(void* ctx, File* file) {
    return set_result(file, f_sync(file_object(ctx, file)));
}

// Compares position and size without reading, so an empty file is at its end straight after
// opening.
bool storage_ext_file_eof(void* ctx, File* file) {
    set_result(file, FR_OK);
    FIL* fil = file_object(ctx, file);
    return f_tell(fil) == f_size(fil);
}

// ---- Directories ----------------------------------------------------------------------------

void fill_info(FileInfo* fileinfo, const FILINFO& fno) {
    // Null is allowed because callers may want just the name or the existence of an entry.
    if (!fileinfo) return;
    fileinfo->size = fno.fsize;
    fileinfo->flags = (fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

// An open directory: the library's object and its entries, read at open and sorted by name byte
// by byte, as the host-folder backend lists them.
struct SortedEntry {
    uint64_t size;
    uint32_t name;  // offset in `names`
    uint8_t flags;
};

struct SortedDir {
    DIR dir;
    SortedEntry* entries;
    size_t count;
    size_t capacity;
    char* names;
    size_t names_size;
    size_t names_capacity;
    size_t next;
    bool listed;  // the entries were read
};

SortedDir* dir_object(void* ctx, File* file) {
    return static_cast<SortedDir*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

void release_listing(SortedDir* dir) {
    free(dir->entries);
    free(dir->names);
    dir->entries = nullptr;
    dir->names = nullptr;
    dir->count = dir->capacity = dir->names_size = dir->names_capacity = dir->next = 0;
    dir->listed = false;
}

void add_entry(SortedDir* dir, const FILINFO& fno) {
    size_t length = strlen(fno.fname) + 1;
    if (dir->count == dir->capacity) {
        dir->capacity = dir->capacity ? dir->capacity * 2 : 16;
        dir->entries = static_cast<SortedEntry*>(realloc(dir->entries, dir->capacity * sizeof(SortedEntry)));
        kova_check(dir->entries);
    }
    if (dir->names_size + length > dir->names_capacity) {
        while (dir->names_size + length > dir->names_capacity)
            dir->names_capacity = dir->names_capacity ? dir->names_capacity * 2 : 256;
        dir->names = static_cast<char*>(realloc(dir->names, dir->names_capacity));
        kova_check(dir->names);
    }
    memcpy(dir->names + dir->names_size, fno.fname, length);
    dir->entries[dir->count++] = {fno.fsize, (uint32_t)dir->names_size,
                                  (uint8_t)((fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0)};
    dir->names_size += length;
}

// Reads the whole directory from its start and sorts it.
FRESULT read_listing(SortedDir* dir) {
    release_listing(dir);
    FRESULT result = f_readdir(&dir->dir, nullptr);
    FILINFO fno;
    while (result == FR_OK) {
        memset(&fno, 0, sizeof(fno));
        result = f_readdir(&dir->dir, &fno);
        if (result != FR_OK || fno.fname[0] == '\0') break;
        add_entry(dir, fno);
    }
    if (result != FR_OK) {
        release_listing(dir);
        return result;
    }
    const char* names = dir->names;
    std::sort(dir->entries, dir->entries + dir->count, [names](const SortedEntry& a, const SortedEntry& b) {
        return strcmp(names + a.name, names + b.name) < 0;
    });
    dir->listed = true;
    return FR_OK;
}

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    SortedDir* dir = static_cast<SortedDir*>(calloc(1, sizeof(SortedDir)));
    kova_check(dir);
    storage_set_storage_file_data(file, dir, static_cast<StorageData*>(ctx));
    FRESULT result = f_opendir(&dir->dir, path);
    if (result == FR_OK) result = read_listing(dir);
    return set_result(file, result);
}

bool storage_ext_dir_close(void* ctx, File* file) {
    SortedDir* dir = dir_object(ctx, file);
    bool ok = set_result(file, f_closedir(&dir->dir));
    release_listing(dir);
    free(dir);
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return ok;
}

bool storage_ext_dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SortedDir* dir = dir_object(ctx, file);
    const SortedEntry* entry = dir->next < dir->count ? &dir->entries[dir->next++] : nullptr;
    if (dir->listed) {
        set_result(file, FR_OK);
    } else {
        // Without a listing (the open failed) the library answers for its object.
        FILINFO fno;
        set_result(file, f_readdir(&dir->dir, &fno));
    }
    if (fileinfo) {
        fileinfo->size = entry ? entry->size : 0;
        fileinfo->flags = entry ? entry->flags : 0;
    }
    if (name && name_length > 0) {
        const char* text = entry ? dir->names + entry->name : "";
        size_t length = strlen(text);
        if (length > (size_t)name_length - 1) length = (size_t)name_length - 1;
        memcpy(name, text, length);
        name[length] = '\0';
    }
    if (file->error_id == FSE_OK && !entry) file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    return set_result(file, read_listing(dir_object(ctx, file)));
}

// ---- Paths ----------------------------------------------------------------------------------

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    (void)ctx;
    FILINFO fno;
    memset(&fno, 0, sizeof(fno));
    FRESULT result = f_stat(path, &fno);
    // The caller's structure is written on success alone and otherwise keeps its old contents.
    if (result == FR_OK) fill_info(fileinfo, fno);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(void* ctx, const char* fs_path, uint64_t* total_space,
                                    uint64_t* free_space) {
    (void)fs_path;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    FRESULT result = f_getfree(sd_data(ctx)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // n_fatent counts two reserved FAT entries, hence the minus 2, and csize is in sectors.
        // With n_fatent 1002 and csize 8 the total is 1000 * 8 * 512 = 4096000 bytes. The cast
        // comes first so that the product is formed in 64 bits.
        if (total_space) *total_space = (uint64_t)(fs->n_fatent - 2) * fs->csize * 512;
        if (free_space) *free_space = (uint64_t)free_clusters * fs->csize * 512;
    }
    return storage_ext_parse_error(result);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    return storage_paths_equivalent(path1, path2);
}

// ---- Storage --------------------------------------------------------------------------------

FS_Error storage_ext_mount_proxy(void* ctx) {
    return storage_card_mount(static_cast<StorageData*>(ctx));
}

FS_Error storage_ext_unmount_proxy(void* ctx) {
    return storage_card_unmount(static_cast<StorageData*>(ctx));
}

FS_Error sd_format_card(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    void* work = malloc(kWorkSize);
    kova_check(work);
    FRESULT result = f_mkfs(data->path, FM_ANY, 0, work, kWorkSize);
    free(work);
    storage->status = StorageStatusNotAccessible;
    if (result == FR_OK) {
        storage->status = StorageStatusNoFS;
        // The label goes to the volume just formatted: "N:" names it. A storage that was unmounted
        // has no volume object registered: register it (mounted on first use) first.
        result = f_mount(data->fs, data->path, 0);
    }
    if (result == FR_OK) {
        char label[16] = {data->path[0], ':'};
        strncpy(label + 2, kLabel, sizeof(label) - 3);
        result = f_setlabel(label);
    }
    if (result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        result = f_mount(data->fs, data->path, 1);
    }
    if (result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_format(void* ctx) {
    return sd_format_card(static_cast<StorageData*>(ctx));
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* data = static_cast<SDData*>(storage->data);
    // Zeroed first, so whatever cannot be read below shows as zero or as an empty text.
    memset(info, 0, sizeof(SDInfo));
    FRESULT result = f_getlabel(data->path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(data->path, &free_clusters, &fs);
        if (result == FR_OK) {
            switch (fs->fs_type) {
                case FS_FAT12:
                    info->fs_type = FST_FAT12;
                    break;
                case FS_FAT16:
                    info->fs_type = FST_FAT16;
                    break;
                case FS_FAT32:
                    info->fs_type = FST_FAT32;
                    break;
                case FS_EXFAT:
                    info->fs_type = FST_EXFAT;
                    break;
                default:
                    info->fs_type = FST_UNKNOWN;
                    break;
            }
            // The division precedes the multiplication, so the result is a multiple of 512 KiB,
            // rounded down: 8000 sectors give 7 * 512 = 3584.
            info->kb_total = (uint32_t)(((uint64_t)(fs->n_fatent - 2) * fs->csize / 1024) * 512);
            info->kb_free = (uint32_t)(((uint64_t)free_clusters * fs->csize / 1024) * 512);
            // Counted in sectors, not bytes; multiply by sector_size to get the bytes of a
            // cluster.
            info->cluster_size = fs->csize;
            info->sector_size = 512;
        }
    }
    KovaHalSdInfo card;
    // Asked separately from the file system, so the card's identity is filled in even if the
    // volume cannot be read. The return value still reports the file system's result.
    if (kova_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_info(void* ctx, SDInfo* info) {
    return sd_card_info(static_cast<StorageData*>(ctx), info);
}

const char* storage_ext_prefix(void* ctx) {
    return sd_data(ctx)->path;
}

// The entries are positional and must keep the order of FS_Api's members. Both storages share this
// table; they differ in the StorageData passed as ctx.
const FS_Api fs_api = {
    {storage_ext_file_open, storage_ext_file_close, storage_ext_file_read, storage_ext_file_write,
     storage_ext_file_seek, storage_ext_file_tell, storage_ext_file_truncate, storage_ext_file_size,
     storage_ext_file_sync, storage_ext_file_eof},
    {storage_ext_dir_open, storage_ext_dir_close, storage_ext_dir_read, storage_ext_dir_rewind},
    {storage_ext_common_stat, storage_ext_common_remove, storage_ext_common_mkdir, storage_ext_common_fs_info,
     storage_ext_common_equivalent_path},
    {storage_ext_mount_proxy, storage_ext_unmount_proxy, storage_ext_format, storage_ext_info,
     storage_ext_prefix},
};

}  // namespace

extern "C" {

// Both volumes are on physical drive 0: partition 1 is the backup storage, partition 2 the
// external one.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// Folds the library's codes into the few the service knows. A card without a file system looks
// like a missing file, and codes not listed, such as a disk error or a volume that is not
// registered, become FSE_INTERNAL.
FS_Error storage_ext_parse_error(int fatfs_result) {
    switch (fatfs_result) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}

// The flags are combined, not chosen one by one: read and write access with FSOM_CREATE_ALWAYS
// gives 0x01 | 0x02 | 0x08 = 0x0B. If no listed open flag is set, the file must already exist,
// because FA_OPEN_EXISTING is zero.
uint8_t storage_ext_open_mode(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    uint8_t mode = 0;
    if (access_mode & FSAM_READ) mode |= FA_READ;
    if (access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return mode;
}

// Unit 0 has to be initialised first, since it releases the drives linked so far and would also
// drop that of unit 1. The drive digit is given out by the library in the order of linking.
void storage_card_init(StorageData* storage, size_t logical_unit_number) {
    if (logical_unit_number == 0) {
        // A new start of the service: the drives of an earlier one are released first.
        char drive[4] = "0:/";
        for (int n = 0; n < FF_VOLUMES; n++) {
            drive[0] = (char)('0' + n);
            FATFS_UnLinkDriver(drive);
        }
    }
    SDData* data = static_cast<SDData*>(calloc(1, sizeof(SDData)));
    kova_check(data);
    storage->data = data;
    storage->fs_api = &fs_api;
    FATFS_LinkDriverEx(&sd_fatfs_driver, data->path, (BYTE)logical_unit_number);
    // A failed link writes no drive name, so path still holds the zeros from calloc and this check
    // stops before the digit is used as an index.
    kova_check(data->path[0] >= '0' && data->path[0] < '0' + FF_VOLUMES);
    data->fs = &volumes[data->path[0] - '0'];
}

FS_Error storage_card_init_bsp(void) {
    return kova_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_card_mount(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    // Option 1 reads the volume now, so a missing or damaged file system is reported here and not
    // by the first request. On failure the status is left as it was.
    FS_Error error = storage_ext_parse_error(f_mount(data->fs, data->path, 1));
    if (error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_card_unmount(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    // A null object unregisters the volume. The new status then makes path requests fail until a
    // mount or format sets it to OK again.
    FS_Error error = storage_ext_parse_error(f_mount(nullptr, data->path, 0));
    if (error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

FS_Error storage_card_mk_partitions(void) {
    LBA_t sectors = 0;
    DRESULT disk = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (disk != RES_OK) {
        KOVA_LOG_E(kTag, "disk_ioctl failed: %d", (int)disk);
        return FSE_INTERNAL;
    }
    // Sizes in sectors, closed by a zero. A card of 0x1000000 sectors gets 0x80000 for the backup
    // and 0xF80000 for the external storage. On a card no larger than the backup share the second
    // entry is zero and ends the list early, which also avoids an unsigned underflow.
    const LBA_t table[] = {kBackupSectors, sectors > kBackupSectors ? sectors - kBackupSectors : 0, 0};
    void* work = malloc(kWorkSize);
    kova_check(work);
    // Volumes 0 and 1 map to the partitions written here, so this must succeed before either is
    // formatted. The chain stops at the first failure and result keeps its code, while the buffer
    // is freed on every way out.
    FRESULT result = f_fdisk(0, table, work);
    if (result != FR_OK) {
        KOVA_LOG_E(kTag, "f_fdisk failed: %d", (int)result);
    } else if ((result = f_mkfs("0:/", FM_EXFAT, 0, work, kWorkSize)) != FR_OK) {
        KOVA_LOG_E(kTag, "f_mkfs \"0:/\" failed: %d", (int)result);
    } else if ((result = f_mkfs("1:/", FM_EXFAT, 0, work, kWorkSize)) != FR_OK) {
        KOVA_LOG_E(kTag, "f_mkfs \"1:/\" failed: %d", (int)result);
    }
    free(work);
    return storage_ext_parse_error(result);
}

}  // extern "C"
