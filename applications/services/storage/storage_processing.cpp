// The service side of every request: aliasing, routing, the open-file register and the handlers.
#include "storage_i.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A path that begins with one of these two aliases is rewritten by storage_process_alias to a
// folder of the calling application under /ext. The routing below does not know the aliases, so
// one that reached it unrewritten would be refused as an invalid name.
constexpr const char* kDataAlias = STORAGE_APP_DATA_PATH_PREFIX;      // "/data"
constexpr const char* kAssetsAlias = STORAGE_APP_ASSETS_PATH_PREFIX;  // "/assets"
constexpr const char* kAppsData = "/ext/apps_data";
constexpr const char* kAppsAssets = "/ext/apps_assets";

// Storage names are four characters long, so what follows must be a slash or the end: "/ext" and
// "/ext/a" give ST_EXT, while "/extra" has 'r' at index 4 and gives ST_MAX. ST_MAX stands for no
// storage and is also the answer for "" and "/".
StorageType storage_get_type_by_path(const char* path) {
    size_t length = strlen(path);
    if (length > 4 && path[4] != '/') return ST_MAX;
    // The length is tested before memcmp, which would otherwise read past the end of a short path
    // such as "/".
    if (length >= 4 && memcmp(path, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if (length >= 4 && memcmp(path, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_MAX;
}

// Routes without looking at the storage's state.
FS_Error storage_route(Storage* app, const char* path, StorageData** storage) {
    StorageType type = storage_get_type_by_path(path);
    // ST_MAX is also the number of entries in app->storage, so this test keeps the index inside
    // the array. On this return *storage is left unset.
    if (type >= ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    return FSE_OK;
}

// Adds the state test to storage_route, so a handler that starts here needs no check of its own
// for an unmounted card. The name is judged first: an unknown storage name gives FSE_INVALID_NAME
// whatever state the card is in.
FS_Error storage_get_data(Storage* app, const char* path, StorageData** storage) {
    FS_Error error = storage_route(app, path, storage);
    if (error != FSE_OK) return error;
    if (storage_data_status(*storage) != StorageStatusOK) return FSE_NOT_READY;
    return FSE_OK;
}

// The backend's form of `path`: the storage's prefix, then the path without its storage name.
const char* cstr_storage_path(Storage* app, StorageData* storage, const char* path) {
    // The storage's number is recovered by pointer subtraction, so the argument must point into
    // app->storage and not at a copy.
    StorageType type = static_cast<StorageType>(storage - app->storage);
    if (type >= ST_MAX) kova_crash("Invalid storage type");
    size_t length = strlen(path);
    kova_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    kova_string_cat_str(app->path_storage, path + (length < 4 ? length : 4));
    // The pointer belongs to app->path_storage and holds until the next call here changes that
    // string, so callers pass it straight to the backend and do not keep it.
    return kova_string_get_cstr(app->path_storage);
}

// A handle carries no pointer to its storage that this code uses; the owner is found by asking the
// register of one storage after the other. Handle commands start with this lookup, so a handle
// that was not opened, or is already closed, does not reach a backend.
StorageData* get_storage_by_file(Storage* app, File* file) {
    for (size_t i = 0; i < ST_MAX; i++) {
        if (storage_has_file(file, &app->storage[i])) return &app->storage[i];
    }
    // The reason is left in the handle because the caller's answer has room for no more than false
    // or zero.
    file->error_id = FSE_INVALID_PARAMETER;
    return nullptr;
}

// ---- Path commands ---------------------------------------------------------------------------

FS_Error common_stat(Storage* app, const char* path, FileInfo* fileinfo) {
    // With a null fileinfo this is a plain existence test, which is how storage_process_alias uses
    // it. A storage that is not ready gives an error just as a missing path does, so the code must
    // be compared where the difference matters.
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, cstr_storage_path(app, storage, path), fileinfo);
}

FS_Error common_mkdir(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    if (storage_is_read_only(storage)) return FSE_DENIED;
    // Runs before the backend is asked, so it also runs for a folder that the backend then fails
    // to create.
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr_storage_path(app, storage, path));
}

// Takes the string object rather than its characters because the lookup in the open-file register
// needs it. The open test precedes the read-only test, so an open path gives FSE_ALREADY_OPEN on a
// read-only storage too.
FS_Error common_remove(Storage* app, KovaString* path) {
    StorageData* storage;
    const char* cpath = kova_string_get_cstr(path);
    FS_Error error = storage_get_data(app, cpath, &storage);
    if (error != FSE_OK) return error;
    // Removing a path that is still open would free clusters its handle goes on using.
    if (storage_path_already_open(path, storage)) return FSE_ALREADY_OPEN;
    if (storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, cstr_storage_path(app, storage, cpath));
}

// The three results are optional: a null pointer means the caller does not want that value, as in
// the start-up check, which asks for the total alone.
FS_Error common_fs_info(Storage* app, const char* path, uint64_t* total, uint64_t* free_space,
                        bool* is_read_only) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    // Filled in before the backend is asked, so the flag is valid even when the size query fails.
    if (is_read_only) *is_read_only = storage_is_read_only(storage);
    return storage->fs_api->common.fs_info(storage, cstr_storage_path(app, storage, path), total, free_space);
}

FS_Error common_timestamp(Storage* app, const char* path, uint32_t* timestamp) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    // The value comes from the storage's own record without a backend call, yet an unmounted
    // storage is still refused above.
    if (timestamp) *timestamp = storage_data_get_timestamp(storage);
    return FSE_OK;
}

// Rewrites "/data..." and "/assets..." in place for the thread's application.
void storage_process_alias(Storage* app, KovaString* path, KovaThreadId thread_id, bool create_folders) {
    // The application is that of the thread which sent the request, not of the service thread
    // running this code, so the thread id has to travel with the request.
    const char* appid = kova_thread_get_appid(thread_id);
    if (kova_string_start_with_str(path, kDataAlias)) {
        // For an appid "demo" the folder is "/ext/apps_data/demo", and "/data/save.txt" becomes
        // "/ext/apps_data/demo/save.txt".
        KovaString* folder = kova_string_alloc_printf("%s/%s", kAppsData, appid);
        kova_string_replace_at(path, 0, strlen(kDataAlias), kova_string_get_cstr(folder));
        // The application's folder is tested, not the full path, so a missing file does not lead
        // to new folders. These calls overwrite app->path_storage, so aliasing must be finished
        // before a handler builds its backend path.
        if (create_folders && common_stat(app, kova_string_get_cstr(folder), nullptr) != FSE_OK) {
            // The parent comes first because the library's mkdir creates one level at a time. Both
            // results are dropped: an existing parent answers FSE_EXIST, and if the card is absent
            // the request itself meets that error next.
            common_mkdir(app, kAppsData);
            common_mkdir(app, kova_string_get_cstr(folder));
        }
        kova_string_free(folder);
    } else if (kova_string_start_with_str(path, kAssetsAlias)) {
        // No folder is created for assets, whatever create_folders says; a missing one shows up as
        // the error of the request that follows.
        KovaString* folder = kova_string_alloc_printf("%s/%s", kAppsAssets, appid);
        kova_string_replace_at(path, 0, strlen(kAssetsAlias), kova_string_get_cstr(folder));
        kova_string_free(folder);
    }
}

// ---- Handles -------------------------------------------------------------------------------

// Whether an open may write, create or truncate: opening for writing does; creating modes do
// unless the file is there already (create-always truncates it, create-new then fails).
bool open_changes_storage(StorageData* storage, const char* backend_path, const SADataFOpen* request) {
    if (request->access_mode & FSAM_WRITE) return true;
    if (request->open_mode & FSOM_CREATE_ALWAYS) return true;
    if (!(request->open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW))) return false;
    return storage->fs_api->common.stat(storage, backend_path, nullptr) != FSE_OK;
}

bool file_open(Storage* app, SADataFOpen* request) {
    File* file = request->file;
    const char* path = kova_string_get_cstr(app->path_aliased);
    StorageData* storage;
    file->error_id = storage_get_data(app, path, &storage);
    if (file->error_id != FSE_OK) return false;
    if (storage_path_already_open(app->path_aliased, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    const char* backend_path = cstr_storage_path(app, storage, path);
    if (storage_is_read_only(storage) && open_changes_storage(storage, backend_path, request)) {
        file->error_id = FSE_DENIED;
        return false;
    }
    if (request->access_mode & FSAM_WRITE) storage_data_timestamp(storage);
    storage_push_storage_file(file, app->path_aliased, storage);
    return storage->fs_api->file.open(storage, file, backend_path, request->access_mode, request->open_mode);
}

// Follows the order of file_open, without the write checks. Directories and files share one
// register, so common_remove also refuses a directory that is open.
bool dir_open(Storage* app, SADataDOpen* request) {
    File* file = request->file;
    const char* path = kova_string_get_cstr(app->path_aliased);
    StorageData* storage;
    file->error_id = storage_get_data(app, path, &storage);
    if (file->error_id != FSE_OK) return false;
    if (storage_path_already_open(app->path_aliased, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_push_storage_file(file, app->path_aliased, storage);
    return storage->fs_api->dir.open(storage, file, cstr_storage_path(app, storage, path));
}

// Serves both kinds of handle; is_dir picks the backend call and the event and must match how the
// handle was opened, since the backend casts its stored object by that choice.
bool file_or_dir_close(Storage* app, File* file, bool is_dir) {
    StorageData* storage = get_storage_by_file(app, file);
    if (!storage) return false;
    // The backend goes first because it finds its object through the register entry, which the
    // next statement takes away.
    bool result =
        is_dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
    storage_pop_storage_file(file, storage);
    // Published even if the backend reports a failed close, since the handle has left the register
    // either way. A handle without a storage returned earlier and causes no event.
    StorageEvent event = {is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose};
    kova_pubsub_publish(app->pubsub, &event);
    return result;
}

// Handle commands that change the file: refused on a read-only storage.
StorageData* writable_storage_by_file(Storage* app, File* file) {
    StorageData* storage = get_storage_by_file(app, file);
    if (!storage) return nullptr;
    // The flag is looked at on each such command, not just at open, so a handle opened for writing
    // is refused from the moment StorageCommandBackupReadOnly sets it.
    if (storage_is_read_only(storage)) {
        file->error_id = FSE_DENIED;
        return nullptr;
    }
    storage_data_timestamp(storage);
    return storage;
}

// ---- Equivalent paths ----------------------------------------------------------------------

void remove_trailing_slashes(KovaString* path) {
    // "/ext/a//" is cut to "/ext/a", and a path made of slashes alone becomes empty.
    size_t size = kova_string_size(path);
    while (size > 0 && kova_string_get_char(path, size - 1) == '/') size--;
    kova_string_left(path, size);
}

// Tells whether two paths name the same place or, with check_subdir, whether path2 is path1 or
// lies below it. It works on its own copies, so the request's strings stay as they were.
bool common_equivalent_path(Storage* app, SADataCEquivPath* request) {
    KovaString* path1 = kova_string_alloc_set_str(request->path1);
    KovaString* path2 = kova_string_alloc_set_str(request->path2);
    remove_trailing_slashes(path1);
    remove_trailing_slashes(path2);
    // A comparison must not change the card, so no folders are created here.
    storage_process_alias(app, path1, request->thread_id, false);
    storage_process_alias(app, path2, request->thread_id, false);
    if (request->check_subdir) {
        // The added slash stops a name from matching a longer one. For "/ext/a" and "/ext/a/b",
        // path2 becomes "/ext/a/b/" and is cut to the seven characters "/ext/a/", which match.
        // With "/ext/ab" the cut leaves "/ext/ab", which differs from "/ext/a/". A path2 shorter
        // than path1 is not cut and cannot match.
        kova_string_push_back(path1, '/');
        kova_string_push_back(path2, '/');
        if (kova_string_size(path2) > kova_string_size(path1))
            kova_string_left(path2, kova_string_size(path1));
    }
    bool result = false;
    const char* cpath1 = kova_string_get_cstr(path1);
    const char* cpath2 = kova_string_get_cstr(path2);
    StorageData* storage;
    // Two unknown names both give ST_MAX and pass the first test; storage_get_data then refuses
    // them, so the answer is false. It is also false while the storage is not mounted.
    if (storage_get_type_by_path(cpath1) == storage_get_type_by_path(cpath2) &&
        storage_get_data(app, cpath1, &storage) == FSE_OK) {
        result = storage->fs_api->common.equivalent_path(cpath1, cpath2);
    }
    kova_string_free(path1);
    kova_string_free(path2);
    return result;
}

// ---- Card commands -------------------------------------------------------------------------

FS_Error sd_command(Storage* app, StorageCommand command, const char* path) {
    StorageData* storage;
    // Mount and format also reach a storage that is not mounted (the only way back after an
    // unmount or onto a card without a file system).
    bool any_state = command == StorageCommandSDMount || command == StorageCommandSDFormat;
    FS_Error error = any_state ? storage_route(app, path, &storage) : storage_get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    // The flag blocks mounting too. After a good start-up check the backup storage is read-only,
    // so these three commands answer FSE_DENIED for it until the flag is cleared.
    if (storage_is_read_only(storage)) return FSE_DENIED;
    const FS_Storage_Api* api = &storage->fs_api->storage;
    if (command == StorageCommandSDFormat) {
        error = api->format(storage);
    } else if (command == StorageCommandSDUnmount) {
        error = api->unmount(storage);
    } else {
        error = api->mount(storage);
    }
    storage_data_timestamp(storage);
    return error;
}

FS_Error sd_info(Storage* app, const char* path, SDInfo* info) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error != FSE_OK) return error;
    error = storage->fs_api->storage.info(storage, info);
    storage_data_timestamp(storage);
    return error;
}

FS_Error sd_make_partitions(Storage* app, const char* path) {
    // Partitioning concerns the whole card rather than one storage, so the root is the one path
    // accepted.
    if (strcmp(path, "/") != 0) return FSE_INVALID_NAME;
    // Both flags must be clear because both storages are rewritten. Their mount state is not
    // asked, so a card without a usable file system can be partitioned.
    if (storage_is_read_only(&app->storage[ST_BKP])) return FSE_DENIED;
    if (storage_is_read_only(&app->storage[ST_EXT])) return FSE_DENIED;
    FS_Error error = storage_ext_mk_partitions(&app->storage[ST_BKP], &app->storage[ST_EXT]);
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

// The request's path and whether aliasing may create folders; null for commands without one.
const char* request_path(StorageMessage* message, bool* create_folders) {
    // The member of SAData that holds the path depends on the command. A new command with a path
    // needs a case here, and one in request_thread too unless it uses data->path.
    SAData* data = message->data;
    *create_folders = false;
    switch (message->command) {
        case StorageCommandFileOpen:
            *create_folders = true;
            return data->fopen.path;
        case StorageCommandDirOpen:
            *create_folders = true;
            return data->dopen.path;
        case StorageCommandCommonTimestamp:
            return data->ctimestamp.path;
        case StorageCommandCommonStat:
            return data->cstat.path;
        case StorageCommandCommonMkDir:
            *create_folders = true;
            return data->path.path;
        // Folders are not created for these: a removal, for instance, should not first make the
        // folder it looks in.
        case StorageCommandCommonRemove:
        case StorageCommandSDFormat:
        case StorageCommandSDMakePartitions:
        case StorageCommandSDUnmount:
        case StorageCommandSDStatus:
        case StorageCommandSDMount:
            return data->path.path;
        case StorageCommandCommonFSInfo:
            return data->cfsinfo.fs_path;
        case StorageCommandSDInfo:
            return data->sdinfo.path;
        default:
            // Handle commands end here, and so do the resolve and compare commands, which alias
            // their own strings.
            return nullptr;
    }
}

// Called when request_path found a path, so the default stands for the commands that use
// data->path; the cases must stay in step with that function.
KovaThreadId request_thread(StorageMessage* message) {
    SAData* data = message->data;
    switch (message->command) {
        case StorageCommandFileOpen:
            return data->fopen.thread_id;
        case StorageCommandDirOpen:
            return data->dopen.thread_id;
        case StorageCommandCommonTimestamp:
            return data->ctimestamp.thread_id;
        case StorageCommandCommonStat:
            return data->cstat.thread_id;
        case StorageCommandCommonFSInfo:
            return data->cfsinfo.thread_id;
        case StorageCommandSDInfo:
            return data->sdinfo.thread_id;
        default:
            return data->path.thread_id;
    }
}

}  // namespace

// Takes one request through aliasing, dispatch, clean-up and release of the caller. Handle
// commands answer false or zero and leave the reason in the File, while path and card commands
// return it in error_value. The two path strings in app are shared by successive requests, so two
// calls must not overlap.
extern "C" void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* answer = message->return_data;

    bool create_folders = false;
    const char* path = request_path(message, &create_folders);
    if (path) {
        // The path is copied first, so aliasing does not alter the caller's text.
        kova_string_set_str(app->path_aliased, path);
        storage_process_alias(app, app->path_aliased, request_thread(message), create_folders);
    }
    // Fetched after aliasing, since replacing text may move the string's buffer. For a command
    // without a path this is the empty string left by the previous clean-up.
    const char* aliased = kova_string_get_cstr(app->path_aliased);

    StorageData* storage;
    switch (message->command) {
        case StorageCommandFileOpen:
            answer->bool_value = file_open(app, &data->fopen);
            break;
        case StorageCommandFileClose:
            answer->bool_value = file_or_dir_close(app, data->file.file, false);
            break;
        case StorageCommandFileRead:
            // The answer is set beforehand so that a handle without a storage yields zero; the
            // cases below follow the same pattern.
            answer->uint16_value = 0;
            if ((storage = get_storage_by_file(app, data->fread.file))) {
                answer->uint16_value = (uint16_t)storage->fs_api->file.read(
                    storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read);
            }
            break;
        case StorageCommandFileWrite:
            answer->uint16_value = 0;
            if ((storage = writable_storage_by_file(app, data->fwrite.file))) {
                answer->uint16_value = (uint16_t)storage->fs_api->file.write(
                    storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write);
            }
            break;
        case StorageCommandFileSeek:
            answer->bool_value = false;
            if ((storage = get_storage_by_file(app, data->fseek.file))) {
                answer->bool_value = storage->fs_api->file.seek(storage, data->fseek.file, data->fseek.offset,
                                                                data->fseek.from_start);
            }
            break;
        case StorageCommandFileTell:
            answer->uint64_value = 0;
            if ((storage = get_storage_by_file(app, data->file.file))) {
                answer->uint64_value = storage->fs_api->file.tell(storage, data->file.file);
            }
            break;
        case StorageCommandFileSize:
            answer->uint64_value = 0;
            if ((storage = get_storage_by_file(app, data->file.file))) {
                answer->uint64_value = storage->fs_api->file.size(storage, data->file.file);
            }
            break;
        case StorageCommandFileEof:
            answer->bool_value = false;
            if ((storage = get_storage_by_file(app, data->file.file))) {
                answer->bool_value = storage->fs_api->file.eof(storage, data->file.file);
            }
            break;
        case StorageCommandFileTruncate:
            answer->bool_value = false;
            if ((storage = writable_storage_by_file(app, data->file.file))) {
                answer->bool_value = storage->fs_api->file.truncate(storage, data->file.file);
            }
            break;
        case StorageCommandFileSync:
            answer->bool_value = false;
            if ((storage = writable_storage_by_file(app, data->file.file))) {
                answer->bool_value = storage->fs_api->file.sync(storage, data->file.file);
            }
            break;
        case StorageCommandDirOpen:
            answer->bool_value = dir_open(app, &data->dopen);
            break;
        case StorageCommandDirClose:
            answer->bool_value = file_or_dir_close(app, data->file.file, true);
            break;
        case StorageCommandDirRead:
            answer->bool_value = false;
            if ((storage = get_storage_by_file(app, data->dread.file))) {
                answer->bool_value =
                    storage->fs_api->dir.read(storage, data->dread.file, data->dread.fileinfo,
                                              data->dread.name, data->dread.name_length);
            }
            break;
        case StorageCommandDirRewind:
            answer->bool_value = false;
            if ((storage = get_storage_by_file(app, data->file.file))) {
                answer->bool_value = storage->fs_api->dir.rewind(storage, data->file.file);
            }
            break;
        case StorageCommandCommonTimestamp:
            answer->error_value = common_timestamp(app, aliased, data->ctimestamp.timestamp);
            break;
        case StorageCommandCommonStat:
            answer->error_value = common_stat(app, aliased, data->cstat.fileinfo);
            break;
        case StorageCommandCommonRemove:
            answer->error_value = common_remove(app, app->path_aliased);
            break;
        case StorageCommandCommonMkDir:
            answer->error_value = common_mkdir(app, aliased);
            break;
        case StorageCommandCommonFSInfo:
            answer->error_value = common_fs_info(app, aliased, data->cfsinfo.total_space,
                                                 data->cfsinfo.free_space, data->cfsinfo.is_read_only);
            break;
        case StorageCommandSDFormat:
        case StorageCommandSDUnmount:
        case StorageCommandSDMount:
            answer->error_value = sd_command(app, message->command, aliased);
            break;
        case StorageCommandSDInfo:
            answer->error_value = sd_info(app, aliased, data->sdinfo.info);
            break;
        case StorageCommandSDStatus:
            answer->error_value = storage_get_data(app, aliased, &storage);
            break;
        case StorageCommandSDMakePartitions:
            answer->error_value = sd_make_partitions(app, aliased);
            break;
        case StorageCommandCommonResolvePath:
            // Works directly on the caller's string, which is where the result stays; no answer
            // field is written. Folders are created so that the resolved path can be used at once.
            storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
            break;
        case StorageCommandCommonEquivalentPath:
            answer->bool_value = common_equivalent_path(app, &data->cequivpath);
            break;
        case StorageCommandBackupReadOnly:
            // Changes the flag that the write, remove and card handlers test; it needs no mounted
            // card.
            storage_set_read_only(&app->storage[ST_BKP], data->readonly.readonly);
            answer->bool_value = true;
            break;
    }

    // Both are emptied for the next request, which reads path_aliased even if it brings no path.
    kova_string_left(app->path_aliased, 0);
    kova_string_left(app->path_storage, 0);
    // Must stay last: once the flag is set the caller may read the answer and let go of the
    // message's data, so nothing may touch them afterwards.
    kova_event_flag_set(message->lock, STORAGE_API_LOCK_DONE);
}

// The start-up check of the backup storage and the mounts.
extern "C" Storage* storage_app_alloc(void) {
    // The object is returned even when a step below fails, so the service starts and can still
    // take mount, format and partition commands.
    Storage* app = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    app->message_queue = kova_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = kova_pubsub_alloc();
    app->path_aliased = kova_string_alloc();
    app->path_storage = kova_string_alloc();
    kova_string_reserve(app->path_aliased, 256);
    kova_string_reserve(app->path_storage, 256);
    storage_file_ids_reset();

    for (size_t i = 0; i < ST_MAX; i++) {
        storage_data_init(&app->storage[i]);
        storage_data_timestamp(&app->storage[i]);
    }
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* external = &app->storage[ST_EXT];
    storage_ext_init(backup, 0);
    storage_ext_init(external, 1);
    // Both storages stay writable until the backup has passed its check. The early returns below
    // leave it so, which keeps the card commands and sd_make_partitions open to a card that
    // failed.
    storage_set_read_only(backup, false);
    storage_set_read_only(external, false);

    const char* tag = "Storage";
    if (storage_ext_init_bsp() != FSE_OK) {
        kova_log_print_format(KovaLogLevelError, tag, "Storage bsp init failed: %d", 1);
        return app;
    }
    if (storage_ext_mount(backup) != FSE_OK) {
        kova_log_print_format(KovaLogLevelError, tag, "Backup mount failed: %s",
                              storage_data_status_text(backup));
        return app;
    }
    uint64_t total = 0;
    // Comes after the mount, because common_fs_info refuses a storage whose status is not OK.
    FS_Error error = common_fs_info(app, STORAGE_BKP_PATH_PREFIX, &total, nullptr, nullptr);
    // This call ran outside storage_process_message, which otherwise does the emptying.
    kova_string_left(app->path_storage, 0);
    if (error != FSE_OK) {
        kova_log_print_format(KovaLogLevelError, tag, "Backup check failed: %s",
                              storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return app;
    }
    // The limit itself is still accepted. The first size refused, 537919488 bytes, is logged as
    // 513 MiB, since shifting right by 20 divides by 1048576.
    if (total > 537919487ull) {
        kova_log_print_format(KovaLogLevelError, tag,
                              "Backup partition is too big, probably old partition table, size: %lluMiB",
                              (unsigned long long)(total >> 20));
        storage_ext_unmount(backup);
        return app;
    }
    // Set before the external mount, so the backup is protected whether or not that succeeds.
    storage_set_read_only(backup, true);
    // A failure here is just logged: the backup remains usable, and the external storage can be
    // mounted later by command.
    if (storage_ext_mount(external) != FSE_OK) {
        kova_log_print_format(KovaLogLevelError, tag, "External mount failed: %s",
                              storage_data_status_text(external));
    }
    return app;
}

extern "C" int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    // The record is created after the allocation, so a client that finds it also finds the queue
    // and the strings ready.
    kova_record_create(RECORD_STORAGE, app);
    StorageMessage message;
    for (;;) {
        // Requests are taken one at a time on this thread, which is why the shared path strings
        // need no lock.
        if (kova_message_queue_get(app->message_queue, &message, KovaWaitForever) == KovaStatusOk) {
            storage_process_message(app, &message);
        }
    }
}
