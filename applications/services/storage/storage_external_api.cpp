// The client side: every call packs one request, posts it to the service and sleeps until the
// service has answered.
#include "storage_i.h"

#include <stdlib.h>
#include <string.h>

#define TAG "StorageApi"

namespace {

// Room for a 255-byte name and its terminator.
constexpr size_t kNameBufferSize = 256;
// A copy moves at most this many bytes per read and write pair, so a long copy costs many requests
// but little memory.
constexpr size_t kCopyBufferSize = 512;

// Trace lines show handles by address and open files by their identity. The host has no device
// RAM base to print them relative to, so both are printed plain.
const void* trace_address(const void* pointer) {
    return pointer;
}
const void* trace_id(uint32_t file_id) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(file_id));
}

// Needed before `file->storage` is used, because that pointer decides which service the request
// goes to.
void check_file(const File* file) {
    kova_check(file);
    kova_check(file->storage);
}

// Hands one request to the service and blocks until it is answered. `data`, `answer` and the
// buffers they point to belong to the caller, often on its stack; the endless wait keeps them
// alive while the service uses them. A timeout here would leave the service writing into a dead
// frame.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* answer) {
    kova_check(storage);
    // A fresh flag per request, so an answer to one caller cannot wake another.
    KovaApiLock lock = kova_event_flag_alloc();
    StorageMessage message = {lock, command, data, answer};
    kova_check(kova_message_queue_put(storage->message_queue, &message, KovaWaitForever) == KovaStatusOk);
    kova_event_flag_wait(lock, STORAGE_API_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(lock);
}

// For commands whose single argument is the handle and whose answer is a bool. `answer` starts
// zeroed, so it reads as false unless the service sets it.
bool send_file_command(File* file, StorageCommand command) {
    check_file(file);
    SAData data = {};
    data.file.file = file;
    SAReturn answer = {};
    storage_send(file->storage, command, &data, &answer);
    return answer.bool_value;
}

// Like send_file_command, for commands that answer with a 64-bit number. Zero may be a real
// position or size as well as a failure, so a caller that must tell them apart reads the handle's
// error afterwards.
uint64_t send_file_command_u64(File* file, StorageCommand command) {
    check_file(file);
    SAData data = {};
    data.file.file = file;
    SAReturn answer = {};
    storage_send(file->storage, command, &data, &answer);
    return answer.uint64_value;
}

FS_Error send_path_command(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    data.path.path = path;
    // Taken here, in the calling thread. Asked for inside the service, it would name the service's
    // own thread.
    data.path.thread_id = kova_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, command, &data, &answer);
    return answer.error_value;
}

// Called for storage events while open_waiting is subscribed. It just raises the flag and leaves
// the retry to the waiting thread. It does not look at which path was closed, so a wakeup is a
// reason to try again, not a promise that the path is free.
void close_event_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        kova_event_flag_set(static_cast<KovaEventFlag*>(context), 1);
    }
}

// Sends the open request again after every close while another handle holds the path.
bool open_waiting(File* file, StorageCommand command, SAData* data) {
    KovaEventFlag* closed = kova_event_flag_alloc();
    // Subscribed before the first attempt. If the other handle closes between a refused open and
    // the wait, the flag is already set and the wait returns at once; subscribing later could miss
    // that close and sleep forever.
    KovaPubSubSubscription* subscription =
        kova_pubsub_subscribe(storage_get_pubsub(file->storage), close_event_callback, closed);
    bool result;
    for (;;) {
        SAReturn answer = {};
        storage_send(file->storage, command, data, &answer);
        result = answer.bool_value;
        // Any failure other than FSE_ALREADY_OPEN is final and goes to the caller. The reason
        // stays in the handle's error_id.
        if (result || file->error_id != FSE_ALREADY_OPEN) break;
        kova_event_flag_wait(closed, 1, KovaFlagWaitAny, KovaWaitForever);
    }
    // The subscription ends before the flag is freed, because the callback sets that flag.
    kova_pubsub_unsubscribe(storage_get_pubsub(file->storage), subscription);
    kova_event_flag_free(closed);
    return result;
}

// Copies `source` (file or tree) to `dest`. With `merge`, files that exist at the target are
// copied under the next free name and folders that exist are entered.
FS_Error copy_entry(Storage* storage, const char* source, const char* dest, bool merge);

// The target must not exist: FSOM_CREATE_NEW turns an existing one into FSE_EXIST instead of
// overwriting it. Both handles are freed on every path, and that also closes them. A failure half
// way leaves the partial target in place; storage_common_rename removes it for its own callers.
FS_Error copy_file(Storage* storage, const char* source, const char* dest) {
    File* in = storage_file_alloc(storage);
    File* out = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    if (!storage_file_open(in, source, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = storage_file_get_error(in);
    } else if (!storage_file_open(out, dest, FSAM_WRITE, FSOM_CREATE_NEW)) {
        error = storage_file_get_error(out);
    } else if (!storage_file_copy_to_file(in, out, (size_t)storage_file_size(in))) {
        // The read side is asked first, since a failed read is what stopped the copy in that case.
        error =
            storage_file_get_error(in) != FSE_OK ? storage_file_get_error(in) : storage_file_get_error(out);
        // The copy can stop with both handles reporting FSE_OK, for example when the source ends
        // early or a full card accepts fewer bytes than asked. Without this line such a partial
        // copy would be reported as a success.
        if (error == FSE_OK) error = FSE_INTERNAL;
    }
    storage_file_free(in);
    storage_file_free(out);
    return error;
}

// The next free name for `path` in its folder ("a.txt" → "a1.txt").
KovaString* free_name_for(Storage* storage, const char* path) {
    // Needs a path with a slash in it. For "/ext/a.txt" the slash is at 4, giving folder "/ext"
    // and name "a.txt"; the dot at 1 then splits the name into "a" and ".txt". With "a.txt" taken,
    // the result is "/ext/a1.txt".
    KovaString* folder = kova_string_alloc_set_str(path);
    size_t slash = kova_string_search_rchar(folder, '/', 0);
    KovaString* name = kova_string_alloc_set_str(path + slash + 1);
    kova_string_left(folder, slash);
    KovaString* extension = kova_string_alloc();
    size_t dot = kova_string_search_rchar(name, '.', 0);
    // A dot at position 0 does not start an extension, so ".conf" is numbered as ".conf1" and not
    // as "1.conf".
    if (dot != KOVA_STRING_FAILURE && dot > 0) {
        // The extension is copied out before the name is cut at the dot, because the cut discards
        // it.
        kova_string_set_str(extension, kova_string_get_cstr(name) + dot);
        kova_string_left(name, dot);
    }
    KovaString* next = kova_string_alloc();
    storage_get_next_filename(storage, kova_string_get_cstr(folder), kova_string_get_cstr(name),
                              kova_string_get_cstr(extension), next, 255);
    KovaString* result = kova_string_alloc_printf(
        "%s/%s%s", kova_string_get_cstr(folder), kova_string_get_cstr(next), kova_string_get_cstr(extension));
    kova_string_free(folder);
    kova_string_free(name);
    kova_string_free(extension);
    kova_string_free(next);
    return result;
}

// Creates the target folder, then copies the entries one by one through copy_entry, which calls
// back here for sub-folders. The first error ends the loop and is returned; what was copied so far
// remains.
FS_Error copy_dir(Storage* storage, const char* source, const char* dest, bool merge) {
    FS_Error error = storage_common_mkdir(storage, dest);
    // An existing folder is accepted for a merge only. In a plain copy it stays an error, so two
    // trees are not mixed by accident.
    if (error == FSE_EXIST && merge) error = FSE_OK;
    if (error != FSE_OK) return error;
    File* dir = storage_file_alloc(storage);
    // Kept on the heap because this function recurses: each folder level holds its own name buffer
    // and open directory handle until its contents are copied.
    char* name = static_cast<char*>(calloc(1, kNameBufferSize));
    if (storage_dir_open(dir, source)) {
        while (error == FSE_OK && storage_dir_read(dir, nullptr, name, kNameBufferSize)) {
            KovaString* from = kova_string_alloc_printf("%s/%s", source, name);
            KovaString* to = kova_string_alloc_printf("%s/%s", dest, name);
            error = copy_entry(storage, kova_string_get_cstr(from), kova_string_get_cstr(to), merge);
            kova_string_free(from);
            kova_string_free(to);
        }
    } else {
        error = storage_file_get_error(dir);
    }
    storage_file_free(dir);
    free(name);
    return error;
}

// Chooses the copy by the source's kind. Existing targets matter in two places: files get a new
// name here, and folders are handled by the mkdir in copy_dir.
FS_Error copy_entry(Storage* storage, const char* source, const char* dest, bool merge) {
    FileInfo info = {};
    FS_Error error = storage_common_stat(storage, source, &info);
    if (error != FSE_OK) return error;
    if (file_info_is_dir(&info)) return copy_dir(storage, source, dest, merge);
    if (merge && storage_common_exists(storage, dest)) {
        KovaString* free_name = free_name_for(storage, dest);
        error = copy_file(storage, source, kova_string_get_cstr(free_name));
        kova_string_free(free_name);
        return error;
    }
    return copy_file(storage, source, dest);
}

}  // namespace

extern "C" {

// ---- Handles --------------------------------------------------------------------------------

File* storage_file_alloc(Storage* storage) {
    // The handle is tied to this storage service for its whole life, and later calls send their
    // requests there. Release it with storage_file_free, which also closes it.
    kova_check(storage);
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    memset(file, 0, sizeof(File));
    file->type = FileTypeClosed;
    file->storage = storage;
    KOVA_LOG_T(TAG, "File/Dir %p alloc", trace_address(file));
    return file;
}

void storage_file_free(File* file) {
    check_file(file);
    // The type tag decides which close command is sent. It is set even when an open failed, so the
    // backend's object for a failed open is released here too.
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    KOVA_LOG_T(TAG, "File/Dir %p free", trace_address(file));
    free(file);
}

// Answered from the handle's own tag without asking the service. A handle whose open failed still
// counts as open until it is closed.
bool storage_file_is_open(File* file) {
    check_file(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    check_file(file);
    return file->type == FileTypeOpenDir;
}

// Reads the result left in the handle by its latest command; no request is sent. The next command
// on the same handle may overwrite it, so read it first.
FS_Error storage_file_get_error(File* file) {
    check_file(file);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    check_file(file);
    return file->internal_error_id;
}

const char* storage_file_get_error_desc(File* file) {
    check_file(file);
    return filesystem_api_error_get_desc(file->error_id);
}

// Returns constant strings that the caller must not free. A value outside the listed ones gives
// "unknown error", so the result is not null.
const char* filesystem_api_error_get_desc(FS_Error error_id) {
    switch (error_id) {
        case FSE_OK:
            return "OK";
        case FSE_NOT_READY:
            return "filesystem not ready";
        case FSE_EXIST:
            return "file/dir already exist";
        case FSE_NOT_EXIST:
            return "file/dir not exist";
        case FSE_INVALID_PARAMETER:
            return "invalid parameter";
        case FSE_DENIED:
            return "access denied";
        case FSE_INVALID_NAME:
            return "invalid name/path";
        case FSE_INTERNAL:
            return "internal error";
        case FSE_NOT_IMPLEMENTED:
            return "function not implemented";
        case FSE_ALREADY_OPEN:
            return "file is already open";
    }
    return "unknown error";
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

bool file_info_is_dir(const FileInfo* file_info) {
    kova_check(file_info);
    return file_info->flags & FSF_DIRECTORY;
}

KovaPubSub* storage_get_pubsub(Storage* storage) {
    kova_check(storage);
    return storage->pubsub;
}

// ---- Files ----------------------------------------------------------------------------------

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    check_file(file);
    // Set before the request and kept if the open fails, so that storage_file_free still sends the
    // close that frees what the backend set up.
    file->type = FileTypeOpenFile;
    SAData data = {};
    data.fopen = {file, path, access_mode, open_mode, kova_thread_get_current_id()};
    // Blocks for as long as another handle holds the path. A thread that already has the same path
    // open through a second handle would therefore wait for itself.
    bool result = open_waiting(file, StorageCommandFileOpen, &data);
    KOVA_LOG_T(TAG, "File %p - %p open (%s)", trace_address(file), trace_id(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    bool result = send_file_command(file, StorageCommandFileClose);
    KOVA_LOG_T(TAG, "File %p - %p closed", trace_address(file), trace_id(file->file_id));
    // Reset whatever the answer was, so the handle can be reused and storage_file_free does not
    // close it a second time.
    file->type = FileTypeClosed;
    return result;
}

// Splits the read into pieces of at most STORAGE_MAX_TRANSFER bytes, because a request carries a
// 16-bit length. Returns the bytes actually read; a short total means end of file or an error, and
// the handle's error tells which. With zero bytes asked for, no request is sent and the old error
// stays.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    check_file(file);
    size_t total = 0;
    while (total < bytes_to_read) {
        uint16_t piece = (uint16_t)(bytes_to_read - total < STORAGE_MAX_TRANSFER ? bytes_to_read - total
                                                                                 : STORAGE_MAX_TRANSFER);
        SAData data = {};
        data.fread = {file, static_cast<uint8_t*>(buff) + total, piece};
        SAReturn answer = {};
        storage_send(file->storage, StorageCommandFileRead, &data, &answer);
        total += answer.uint16_value;
        // A piece that comes back short already shows the end of the file, so no further request
        // is needed to find it.
        if (file->error_id != FSE_OK || answer.uint16_value < piece) break;
    }
    return total;
}

// The counterpart of storage_file_read, with the same splitting. A short total with FSE_OK can
// mean a full card, so compare the returned count with the requested one rather than checking the
// error alone.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    check_file(file);
    size_t total = 0;
    while (total < bytes_to_write) {
        uint16_t piece = (uint16_t)(bytes_to_write - total < STORAGE_MAX_TRANSFER ? bytes_to_write - total
                                                                                  : STORAGE_MAX_TRANSFER);
        SAData data = {};
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + total, piece};
        SAReturn answer = {};
        storage_send(file->storage, StorageCommandFileWrite, &data, &answer);
        total += answer.uint16_value;
        if (file->error_id != FSE_OK || answer.uint16_value < piece) break;
    }
    return total;
}

// The offset is unsigned: with `from_start` false it can only move forward from the current
// position. To go back, seek from the start.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    check_file(file);
    SAData data = {};
    data.fseek = {file, offset, from_start};
    SAReturn answer = {};
    storage_send(file->storage, StorageCommandFileSeek, &data, &answer);
    return answer.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return send_file_command_u64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return send_file_command(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return send_file_command_u64(file, StorageCommandFileSize);
}

bool storage_file_sync(File* file) {
    return send_file_command(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return send_file_command(file, StorageCommandFileEof);
}

// Copies from the current positions of both handles and leaves them after the copied bytes. For a
// size of 1200 the pieces are 512, 512 and 176 bytes. A source that ends before `size` bytes is a
// failure, though what was read until then has been written.
bool storage_file_copy_to_file(File* source, File* destination, size_t size) {
    check_file(source);
    check_file(destination);
    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, kCopyBufferSize));
    bool ok = true;
    while (size > 0) {
        size_t piece = size < kCopyBufferSize ? size : kCopyBufferSize;
        size_t read = storage_file_read(source, buffer, piece);
        if (storage_file_get_error(source) != FSE_OK || read == 0) {
            ok = false;
            break;
        }
        // Compares counts instead of errors, which also catches a write cut short by a full card.
        if (storage_file_write(destination, buffer, read) != read) {
            ok = false;
            break;
        }
        // Reduced by what was read, not by what was asked for, so a short read is followed by
        // another for the rest.
        size -= read;
    }
    free(buffer);
    return ok;
}

// ---- Directories ----------------------------------------------------------------------------

bool storage_dir_open(File* file, const char* path) {
    check_file(file);
    // As in storage_file_open, the tag is set first so that a failed open is still followed by a
    // directory close.
    file->type = FileTypeOpenDir;
    SAData data = {};
    data.dopen = {file, path, kova_thread_get_current_id()};
    bool result = open_waiting(file, StorageCommandDirOpen, &data);
    KOVA_LOG_T(TAG, "Dir %p - %p open (%s)", trace_address(file), trace_id(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = send_file_command(file, StorageCommandDirClose);
    KOVA_LOG_T(TAG, "Dir %p - %p closed", trace_address(file), trace_id(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

// Returns one entry per call and false when there are no more, so it can drive a loop directly.
// `fileinfo` may be null when the name is enough, as in copy_dir.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    check_file(file);
    SAData data = {};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn answer = {};
    storage_send(file->storage, StorageCommandDirRead, &data, &answer);
    return answer.bool_value;
}

bool storage_dir_rewind(File* file) {
    return send_file_command(file, StorageCommandDirRewind);
}

// False covers a missing path, a file and a failed request alike; use storage_common_stat when the
// difference matters.
bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

// ---- Paths ----------------------------------------------------------------------------------

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data = {};
    data.ctimestamp = {path, timestamp, kova_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &answer);
    return answer.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    data.cstat = {path, fileinfo, kova_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonStat, &data, &answer);
    return answer.error_value;
}

// Takes a file or an empty folder. For a folder with contents use storage_simply_remove_recursive.
FS_Error storage_common_remove(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space) {
    SAData data = {};
    // The request needs somewhere to put this flag, but this call does not pass it on to its
    // caller.
    bool is_read_only = false;
    data.cfsinfo = {fs_path, total_space, free_space, &is_read_only, kova_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &answer);
    return answer.error_value;
}

// Sends a stat without a place for the details. Any error, not just FSE_NOT_EXIST, makes the path
// count as absent.
bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// For single files: a folder gives FSE_INVALID_PARAMETER and an existing target FSE_EXIST. Trees
// go through storage_common_merge or storage_common_rename.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info = {};
    FS_Error error = storage_common_stat(storage, old_path, &info);
    if (error != FSE_OK) return error;
    if (file_info_is_dir(&info)) return FSE_INVALID_PARAMETER;
    if (storage_common_exists(storage, new_path)) return FSE_EXIST;
    return copy_file(storage, old_path, new_path);
}

// Works as a copy followed by a removal, so its cost grows with the data and both trees need room
// at the same time. The source is not touched until the whole copy has succeeded.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    if (!storage_common_exists(storage, old_path)) return FSE_NOT_EXIST;
    if (storage_common_exists(storage, new_path)) return FSE_EXIST;
    FS_Error error = copy_entry(storage, old_path, new_path, false);
    if (error != FSE_OK) {
        // Takes away the partial target. The target did not exist when checked above, so what is
        // there now came from this copy.
        storage_simply_remove_recursive(storage, new_path);
        return error;
    }
    // FSE_INTERNAL at this point means that the copy is complete but some of the source remains.
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

FS_Error storage_common_merge(Storage* storage, const char* old_path, const char* new_path) {
    return copy_entry(storage, old_path, new_path, true);
}

// A source that is not there counts as success, so the call can be repeated at each start.
// Existing files at the target are kept, and the incoming ones get numbered names. The source goes
// away only after a complete merge; a failed merge leaves it whole.
FS_Error storage_common_migrate(Storage* storage, const char* source, const char* dest) {
    if (!storage_common_exists(storage, source)) return FSE_OK;
    FS_Error error = storage_common_merge(storage, source, dest);
    if (error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, source) ? FSE_OK : FSE_INTERNAL;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, KovaString* path) {
    kova_check(path);
    SAData data = {};
    data.cresolvepath = {path, kova_thread_get_current_id()};
    SAReturn answer = {};
    // Nothing is read from `answer`: the resolved text comes back in `path` itself.
    storage_send(storage, StorageCommandCommonResolvePath, &data, &answer);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir) {
    SAData data = {};
    data.cequivpath = {path1, path2, check_subdir, kova_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &answer);
    return answer.bool_value;
}

// The parent goes first; swapping the arguments asks the opposite question.
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return storage_common_equivalent_path(storage, parent, child, true);
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

// Accepts FSE_EXIST without checking what exists, so a file of that name also gives true. Missing
// parent folders are not created.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// Success means that the path is gone, so one that was not there is fine. A folder that still has
// entries fails.
bool storage_simply_remove(Storage* storage, const char* path) {
    FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// Depth first without recursion: descend into the first sub-folder found, remove files on the
// way, remove a folder once it is empty and go back up.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    kova_check(path);
    FileInfo info = {};
    FS_Error error = storage_common_stat(storage, path, &info);
    if (error == FSE_NOT_EXIST) return true;
    if (error != FSE_OK) return false;
    if (!file_info_is_dir(&info)) return storage_simply_remove(storage, path);

    KovaString* current = kova_string_alloc_set_str(path);
    // Trailing slashes are cut so that joined paths have single slashes and top_length matches the
    // length seen again when the walk returns to the top. A lone "/" is kept.
    while (kova_string_size(current) > 1 && kova_string_end_with_str(current, "/")) {
        kova_string_left(current, kova_string_size(current) - 1);
    }
    const size_t top_length = kova_string_size(current);
    KovaString* child = kova_string_alloc();
    char* name = static_cast<char*>(calloc(1, kNameBufferSize));
    // One directory handle serves the whole walk, opened anew for each folder visited. Memory use
    // thus does not grow with the number of open levels.
    File* dir = storage_file_alloc(storage);
    bool ok = true;
    while (ok) {
        // For a tree "a" holding folder "b" with file "c" and a file "d", the walk may go: open a,
        // meet b, open b, remove c, remove b, open a again, remove d, remove a. Opening a folder
        // again is cheap to reason about, since what was handled before is already gone.
        if (!storage_dir_open(dir, kova_string_get_cstr(current))) {
            ok = false;
            break;
        }
        bool descended = false;
        while (ok && storage_dir_read(dir, &info, name, kNameBufferSize)) {
            kova_string_printf(child, "%s/%s", kova_string_get_cstr(current), name);
            if (file_info_is_dir(&info)) {
                descended = true;
                break;
            }
            ok = storage_common_remove(storage, kova_string_get_cstr(child)) == FSE_OK;
        }
        // Closed before going down or removing the folder, so no handle of this walk still holds
        // it.
        storage_dir_close(dir);
        if (!ok) break;
        if (descended) {
            kova_string_set(current, child);
            continue;
        }
        ok = storage_common_remove(storage, kova_string_get_cstr(current)) == FSE_OK;
        // Back at the starting length, the folder just removed was the one asked for. Without this
        // test the walk would climb on and remove the parents.
        if (!ok || kova_string_size(current) <= top_length) break;
        kova_string_left(current, kova_string_search_rchar(current, '/', 0));
    }
    storage_file_free(dir);
    free(name);
    kova_string_free(child);
    kova_string_free(current);
    return ok;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, KovaString* nextfilename, uint8_t max_len) {
    kova_check(nextfilename);
    KovaString* candidate = kova_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t counter = 0;
    // Counts upwards until a name is free. With "a.txt" and "a1.txt" present the counter stops at
    // 2 and the result is "a2". Any answer but FSE_OK ends the search, errors included.
    while (storage_common_stat(storage, kova_string_get_cstr(candidate), nullptr) == FSE_OK) {
        counter++;
        kova_string_printf(candidate, "%s/%s%d%s", dirname, filename, (int)counter, fileextension);
    }
    // The caller gets the bare name without folder or extension, and must add both again as
    // free_name_for does. The plain name is returned when it was free from the start.
    if (counter != 0 && max_len > strlen(filename)) {
        kova_string_printf(nextfilename, "%s%d", filename, (int)counter);
    } else {
        kova_string_printf(nextfilename, "%s", filename);
    }
    kova_string_free(candidate);
}

// ---- Card -----------------------------------------------------------------------------------

FS_Error storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    data.readonly.readonly = readonly;
    SAReturn answer = {};
    storage_send(storage, StorageCommandBackupReadOnly, &data, &answer);
    return FSE_OK;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage) {
    return send_path_command(storage, StorageCommandSDMakePartitions, "/");
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandSDMount, path);
}

// `info` is filled by the service while this thread waits, so a local variable of the caller will
// do.
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    kova_check(info);
    SAData data = {};
    data.sdinfo = {path, info, kova_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandSDInfo, &data, &answer);
    return answer.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandSDStatus, path);
}

}  // extern "C"
