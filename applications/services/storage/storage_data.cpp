// Per-storage state and the register of open files.
#include "storage_i.h"

#include <hal/rtc.h>

#include <stdlib.h>
#include <string.h>

namespace {

// Shared by the storages, so an identity handed out for one is not handed out again for the other
// until the counter wraps or storage_file_ids_reset restarts it.
uint32_t next_file_id = 0;

// Matches by identity, not by the handle's address. Returns null for a handle that was not pushed
// or has already been popped.
StorageFile* find_record(const File* file, StorageData* storage) {
    for (StorageFile* record = storage->files; record; record = record->next) {
        if (record->id == file->file_id) return record;
    }
    return nullptr;
}

// Unique among open handles: a counter that skips 0 and identities still in use.
uint32_t allocate_file_id(StorageData* storage) {
    for (;;) {
        uint32_t id = ++next_file_id;
        if (id == 0) continue;
        bool used = false;
        for (StorageFile* record = storage->files; record; record = record->next) {
            if (record->id == id) used = true;
        }
        if (!used) return id;
    }
}

}  // namespace

extern "C" {

// Restarts numbering at 1, because allocate_file_id increments before use. The lists of open files
// stay as they are.
void storage_file_ids_reset(void) {
    next_file_id = 0;
}

// Has to run before the backend's init: storage_host_init puts its volume into `data`, and this
// would wipe it.
void storage_data_init(StorageData* storage) {
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
}

StorageStatus storage_data_status(StorageData* storage) {
    return storage->status;
}

const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
        case StorageStatusOK:
            return "ok";
        case StorageStatusNotReady:
            return "not ready";
        case StorageStatusNotMounted:
            return "not mounted";
        case StorageStatusNoFS:
            return "no filesystem";
        case StorageStatusNotAccessible:
            return "not accessible";
        case StorageStatusErrorInternal:
            return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = kova_hal_rtc_get_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

// Registers the handle at the end of the list and writes the new identity into it. The path is
// copied, so the caller keeps ownership of its own string.
void storage_push_storage_file(File* file, KovaString* path, StorageData* storage) {
    StorageFile* record = static_cast<StorageFile*>(calloc(1, sizeof(StorageFile)));
    record->id = allocate_file_id(storage);
    record->file = file;
    record->file_data = nullptr;
    record->path = kova_string_alloc_set_str(kova_string_get_cstr(path));
    record->next = nullptr;
    StorageFile** tail = &storage->files;
    while (*tail) tail = &(*tail)->next;
    *tail = record;
    file->file_id = record->id;
}

// Frees the record and its path copy but not file_data. The backend's close must run first, since
// it finds its object through this record.
bool storage_pop_storage_file(File* file, StorageData* storage) {
    for (StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* record = *link;
        if (record->id == file->file_id) {
            *link = record->next;
            kova_string_free(record->path);
            free(record);
            return true;
        }
    }
    return false;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return find_record(file, storage) != nullptr;
}

bool storage_path_already_open(KovaString* path, StorageData* storage) {
    for (StorageFile* record = storage->files; record; record = record->next) {
        if (kova_string_equal(record->path, path)) return true;
    }
    return false;
}

// The handle must have been pushed already; kova_check enforces this, here and in the getter.
// Passing null detaches the backend's object.
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* record = find_record(file, storage);
    kova_check(record);
    record->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* record = find_record(file, storage);
    kova_check(record);
    return record->file_data;
}

void storage_set_read_only(StorageData* storage, bool read_only) {
    storage->read_only = read_only;
}

bool storage_is_read_only(StorageData* storage) {
    return storage->read_only;
}

// Folds ASCII letters only; other bytes must match exactly. "/EXT/a" equals "/ext/A", but "/ext/a"
// and "/ext/a/" differ, because the terminator meets a slash.
bool storage_paths_equivalent(const char* path1, const char* path2) {
    for (;; path1++, path2++) {
        char a = *path1, b = *path2;
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return false;
        if (a == '\0') return true;
    }
}

}  // extern "C"
