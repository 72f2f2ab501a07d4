// Backend of both storages over a host folder standing for the card: DIR/bkp is the backup
// storage, DIR/ext the external one (DIR is the board's sd_dir).
//
// Every path is resolved component by component from the storage's own folder with *at() calls
// that never follow a symbolic link, so no name reaches a host file outside the folder: "." and
// ".." and characters the card's file system forbids are invalid names, links are refused.
#include "storage_i.h"

#include <hal_host/board.h>
#include <hal_host/power_cut.h>
#include <kernel/sim.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/openat2.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Modelled card speed: one microsecond of virtual time per this many bytes moved.
constexpr uint64_t kBytesPerMicrosecond = 25;
// Counted in bytes, not characters, so a name in UTF-8 reaches the limit with fewer characters.
// valid_component turns a longer name down before the host sees it.
constexpr size_t kMaxNameLength = 255;

// ---- Host objects (host allocator; closed and released when a new run starts) -----------------

struct HostVolume {
    // Start of the paths this volume answers to, "0:/" or "1:/". Resolved::resolve strips it and
    // refuses a path that begins otherwise.
    const char* prefix;
    const char* folder;  // "bkp" or "ext"
    size_t logical_unit;
    // Open descriptor of the volume's folder, -1 while it is not mounted; path operations then end
    // in FSE_NOT_READY. The volume owns it and a Resolved only borrows it.
    int root_fd = -1;
};

// The position and size are kept here rather than asked of the host on every call: a path is open
// through one handle at a time, so only this handle moves or resizes the file.
struct HostFile {
    // Stays -1 until file_open has passed its last check. A failed open therefore leaves an object
    // that open_file refuses but file_close can still free.
    int fd = -1;
    bool readable = false;
    bool writable = false;
    // The only file position there is: reads and writes pass it to pread and pwrite, which ignore
    // the descriptor's own offset. It stays at or below `size`, because seek either grows the file
    // or stops at its end.
    uint64_t position = 0;
    uint64_t size = 0;
};

// An open directory is a snapshot: `names` is the sorted listing taken at open or rewind and
// `next` the index of the entry to look at next. The descriptor stays open so that each entry can
// be examined when it is read and the folder listed again on rewind.
struct HostDir {
    int fd = -1;
    std::vector<std::string> names;
    size_t next = 0;
};

// These sets own every object the backend allocates. They let release_previous_run free what a
// finished run left open, so each new object has to be inserted here and each deleted one erased.
std::set<HostVolume*> volumes;
std::set<HostFile*> files;
std::set<HostDir*> dirs;

// Takes the descriptor by reference and leaves -1 behind, so closing twice is harmless and a later
// "is it open" test gives the right answer.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs as the run-start hook that storage_host_init registers. Every File or StorageData of the
// earlier run that still points to one of these objects is dangling afterwards and must not be
// used again.
void release_previous_run() {
    sim::HostScope host;
    for (HostFile* file : files) {
        close_fd(file->fd);
        delete file;
    }
    for (HostDir* dir : dirs) {
        close_fd(dir->fd);
        delete dir;
    }
    for (HostVolume* volume : volumes) {
        close_fd(volume->root_fd);
        delete volume;
    }
    files.clear();
    dirs.clear();
    volumes.clear();
}

std::string storage_folder(const HostVolume* volume) {
    return board::config().sd_dir + "/" + volume->folder;
}

void model_transfer_time(size_t bytes) {
    // Whole microseconds only: 4096 bytes cost 4096 / 25 = 163 us, and fewer than 25 bytes cost
    // nothing.
    uint64_t us = bytes / kBytesPerMicrosecond;
    if (us) sim::busy_wait_us(us);
}

// ---- Results --------------------------------------------------------------------------------

FS_Error error_from_errno(int error) {
    // Several host errors share one result. ENOTDIR means a file stands where a folder was
    // expected, so the path does not exist; ELOOP is a refused link and ENOTEMPTY a folder that
    // still has entries, both denied. ENOSPC has no case of its own and ends as FSE_INTERNAL,
    // which is why file_write filters it out beforehand.
    switch (error) {
        case 0:
            return FSE_OK;
        case ENOENT:
        case ENOTDIR:
            return FSE_NOT_EXIST;
        case EEXIST:
            return FSE_EXIST;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR:
        case ENOTEMPTY:
        case EBUSY:
        case ETXTBSY:
            return FSE_DENIED;
        case ENAMETOOLONG:
            return FSE_INVALID_NAME;
        case EINVAL:
        case EBADF:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}

// Handle operations: the outcome goes into the handle; true when it is FSE_OK.
bool set_result(File* file, FS_Error error, int internal) {
    // Both fields are overwritten each time, so a success clears an earlier error. `internal`
    // carries an errno value, or 0 when the path itself was refused and no host error applies.
    file->error_id = error;
    file->internal_error_id = internal;
    return error == FSE_OK;
}

bool set_errno_result(File* file, int error) {
    return set_result(file, error_from_errno(error), error);
}

// ---- Path resolution ------------------------------------------------------------------------

bool valid_component(const char* begin, size_t length) {
    if (length > kMaxNameLength) return false;
    // Only the exact names "." and ".." are refused, since they would step around in the host
    // tree; "..." or ".config" pass.
    if ((length == 1 && begin[0] == '.') || (length == 2 && begin[0] == '.' && begin[1] == '.')) return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)begin[i];
        // The control character test has to come first: strchr also finds the terminating zero, so
        // a zero byte would match the list. Bytes from 0x80 up pass, which lets UTF-8 names
        // through.
        if (c < 0x20 || c == 0x7f || strchr("\"*:<>?|", c)) return false;
    }
    return true;
}

// Whether folders are opened in one call that refuses links (else one by one); the host decides
// at the first try.
enum class BeneathOpen { Untried, Available, Unavailable };
// Shared by all volumes and kept across runs, so the host is probed once per process unless
// storage_host_resolve_one_by_one sets it back.
BeneathOpen beneath_open = BeneathOpen::Untried;

// Turns a storage path into an open parent folder and the last name in it, which is the pair the
// *at() calls need. The caller must finish those calls while the object lives, as the destructor
// closes the parent. It is not copyable because two copies would close the same descriptor, and it
// serves one resolve() only, since `is_root` is not reset.
class Resolved {
  public:
    Resolved() = default;
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
    ~Resolved() {
        // For an entry directly in the root both descriptors are the same one, which belongs to
        // the volume and must stay open.
        if (parent_fd != root_fd) close_fd(parent_fd);
    }

    // Host side. FSE_INVALID_NAME for a malformed path, FSE_NOT_EXIST / FSE_DENIED for a folder
    // on the way that is missing / a link.
    FS_Error resolve(const HostVolume* volume, const char* path) {
        // Both start at the root, so an early return below leaves the destructor nothing to close.
        root_fd = parent_fd = volume->root_fd;
        if (root_fd < 0) return FSE_NOT_READY;
        size_t prefix_length = strlen(volume->prefix);
        if (strncmp(path, volume->prefix, prefix_length) != 0) return FSE_INVALID_NAME;
        // `folders`: the components before the last one, joined by "/"; `name`: the last one.
        folders.clear();
        name.clear();
        const char* p = path + prefix_length;
        // "/" and "\" both separate, and repeated ones count as one. "1:/apps//a/b.txt" ends with
        // `folders` = "apps/a" and `name` = "b.txt"; a trailing separator changes nothing.
        for (;;) {
            while (*p == '/' || *p == '\\') p++;
            if (*p == '\0') break;
            const char* begin = p;
            while (*p != '\0' && *p != '/' && *p != '\\') p++;
            if (!valid_component(begin, (size_t)(p - begin))) return FSE_INVALID_NAME;
            // The previous component turns out to be a folder only once another one follows it, so
            // it moves to `folders` one step late. That keeps the last component in `name`.
            if (!name.empty()) {
                if (!folders.empty()) folders.push_back('/');
                folders += name;
            }
            name.assign(begin, (size_t)(p - begin));
        }
        // Nothing but the prefix and separators: the path is the storage's own folder. `name` is
        // empty then, so callers have to test `is_root` before they use it.
        if (name.empty()) {
            is_root = true;
            return FSE_OK;
        }
        if (folders.empty()) return FSE_OK;
        int error = open_beneath();
        // ENOSYS is the one answer that does not concern the path; it sends the resolution on to
        // the walk below.
        if (error != ENOSYS) return error ? error_from_errno(error) : FSE_OK;
        // For "apps/a" the first round takes "apps" (start 0, end 4) and the second "a" (start 5,
        // end 6); start then becomes 7, past the size of 6, and the loop ends.
        for (size_t start = 0; start < folders.size();) {
            size_t end = folders.find('/', start);
            if (end == std::string::npos) end = folders.size();
            std::string folder = folders.substr(start, end - start);
            start = end + 1;
            struct stat st;
            // The kind is looked up before opening because openat with O_DIRECTORY and O_NOFOLLOW
            // reports a link as ENOTDIR, which would come out as FSE_NOT_EXIST instead of
            // FSE_DENIED. O_NOFOLLOW still refuses a link put there between the two calls.
            if (fstatat(parent_fd, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return error_from_errno(errno);
            if (S_ISLNK(st.st_mode)) return FSE_DENIED;
            if (!S_ISDIR(st.st_mode)) return FSE_NOT_EXIST;
            int fd = openat(parent_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return error_from_errno(errno);
            // The folder above can be closed only now, since the openat was relative to it.
            if (parent_fd != root_fd) close_fd(parent_fd);
            parent_fd = fd;
        }
        return FSE_OK;
    }

    // Opens `folders` in one call that refuses any link and anything outside the root: 0, an
    // errno, or ENOSYS when the host cannot (then they are walked one by one).
    int open_beneath() {
        if (beneath_open == BeneathOpen::Unavailable) return ENOSYS;
        struct open_how how = {};
        // Links are refused by the resolution (ELOOP); O_NOFOLLOW would make a final link ENOTDIR.
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, root_fd, folders.c_str(), &how, sizeof(how));
        if (fd >= 0) {
            // From here on EPERM, E2BIG or EINVAL is an answer about this path and is returned as
            // such. Only the Untried state reads them as a missing call. An error such as ENOENT
            // on the first try leaves the state Untried.
            beneath_open = BeneathOpen::Available;
            parent_fd = (int)fd;
            return 0;
        }
        int error = errno;
        // A kernel without the call or its flags, or a filter that forbids it.
        if (beneath_open == BeneathOpen::Untried &&
            (error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL)) {
            beneath_open = BeneathOpen::Unavailable;
            return ENOSYS;
        }
        // A way out of the root (not possible with checked names) counts as a link.
        if (error == EXDEV) return ELOOP;
        return error;
    }

    // The last component's kind, links not followed: 0 when missing, else the file type bits.
    // Host side.
    int kind(struct stat* st_out = nullptr) const {
        struct stat st;
        // Any failure of the lookup counts as missing, not just ENOENT. With the empty `name` of
        // the root it fails as well, hence the `is_root` tests in the callers.
        if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        if (st_out) *st_out = st;
        return st.st_mode & S_IFMT;
    }

    int root_fd = -1;
    int parent_fd = -1;
    bool is_root = false;
    std::string folders;
    std::string name;
};

HostVolume* volume_of(void* ctx) {
    // The service hands the StorageData as context to each function of the table;
    // storage_host_init has put the volume into its `data`.
    return static_cast<HostVolume*>(static_cast<StorageData*>(ctx)->data);
}

void fill_info(FileInfo* fileinfo, const struct stat& st) {
    if (!fileinfo) return;
    fileinfo->flags = S_ISDIR(st.st_mode) ? FSF_DIRECTORY : 0;
    // A directory reports size 0 rather than the size the host keeps for its own directory data.
    fileinfo->size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
}

// Host side: removes everything inside the folder `fd`, links as entries (never their targets).
bool clear_folder(int fd) {
    // Opening "." gives a second descriptor with its own read offset. closedir closes that one, so
    // the caller's `fd` stays open and usable for the unlinkat calls below.
    int list_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return false;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return false;
    }
    // All names are gathered before the first removal, because what readdir returns is unspecified
    // for entries removed while the listing is under way.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A failure is remembered but does not stop the loop, so as much as possible is
            // removed. A child folder that could not be emptied makes its own unlinkat fail too.
            if (child < 0 || !clear_folder(child)) ok = false;
            if (child >= 0) ::close(child);
            if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (unlinkat(fd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

// Host side: the folder's entry names, sorted.
std::vector<std::string> list_folder(int fd) {
    std::vector<std::string> names;
    int list_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return names;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    // std::string compares as unsigned bytes, which yields the order storage_dir_read promises:
    // "B" before "a", and UTF-8 names after ASCII ones.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Files ----------------------------------------------------------------------------------

constexpr uint8_t kCreatingModes = FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS;

bool file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostFile* host_file;
    {
        sim::HostScope host;
        host_file = new HostFile();
        files.insert(host_file);
    }
    // Attached before the first check, so a failed open also has its object on the handle and
    // file_close can release it.
    storage_set_storage_file_data(file, host_file, storage);
    bool read_only = storage_is_read_only(storage);

    sim::HostScope host;
    Resolved resolved;
    FS_Error error = resolved.resolve(volume_of(ctx), path);
    if (error != FSE_OK) return set_result(file, error, 0);
    if (resolved.is_root) return set_result(file, FSE_INVALID_NAME, 0);
    bool writing = access_mode & FSAM_WRITE;
    // The kind is examined before opening so that a missing file, a folder and a link each get
    // their own result, and nothing is created or truncated for a refused request.
    int kind = resolved.kind();
    if (kind == 0) {
        // FSOM_OPEN_EXISTING alone is not among the creating modes, so a missing file is an error
        // only for it.
        if (!(open_mode & kCreatingModes)) return set_result(file, FSE_NOT_EXIST, ENOENT);
        if (read_only) return set_result(file, FSE_DENIED, EROFS);
    } else {
        if (open_mode & FSOM_CREATE_NEW) return set_result(file, FSE_EXIST, EEXIST);
        // A folder is denied for writing, but for reading it counts as no such file.
        if (kind == S_IFDIR) return set_result(file, writing ? FSE_DENIED : FSE_NOT_EXIST, EISDIR);
        if (kind != S_IFREG) return set_result(file, FSE_DENIED, ELOOP);
        if ((open_mode & FSOM_CREATE_ALWAYS) && read_only) return set_result(file, FSE_DENIED, EROFS);
    }

    // O_NOFOLLOW and O_NONBLOCK cover an entry exchanged after kind() looked at it: a link is
    // refused, and opening a pipe to read does not wait for a writer.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if ((access_mode & FSAM_READ_WRITE) == FSAM_READ_WRITE) {
        flags |= O_RDWR;
    } else if (writing) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    // Truncation waits until the file is known to have no other links.
    bool truncating = false;
    if (open_mode & FSOM_CREATE_NEW) {
        // O_EXCL leaves the decision to the host in a single step: a file that appeared since
        // kind() gives EEXIST instead of being opened.
        flags |= O_CREAT | O_EXCL;
    } else if (open_mode & FSOM_CREATE_ALWAYS) {
        flags |= O_CREAT;
        truncating = true;
    } else if (open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND)) {
        flags |= O_CREAT;
    }
    int fd = openat(resolved.parent_fd, resolved.name.c_str(), flags, 0644);
    if (fd < 0) return set_errno_result(file, errno);
    struct stat st;
    // Checks the descriptor itself, because the name may stand for something else than it did when
    // kind() was called.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return set_result(file, FSE_DENIED, ELOOP);
    }
    // A file with another hard link may be one outside the card: never modified through the card.
    if ((writing || truncating) && st.st_nlink > 1) {
        ::close(fd);
        return set_result(file, FSE_DENIED, EMLINK);
    }
    if (truncating) {
        // A read-only handle truncates through a second, writing descriptor of the same file.
        int truncate_fd = writing ? fd : openat(resolved.parent_fd, resolved.name.c_str(),
                                                O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        bool truncated = truncate_fd >= 0 && ftruncate(truncate_fd, 0) == 0;
        // Saved before the close below, which may overwrite errno.
        int truncate_errno = errno;
        if (truncate_fd >= 0 && truncate_fd != fd) ::close(truncate_fd);
        if (!truncated) {
            ::close(fd);
            return set_errno_result(file, truncate_errno);
        }
    }
    host_file->fd = fd;
    // `st` was taken before the truncation, so its size no longer holds for a truncated file.
    host_file->size = truncating ? 0 : (uint64_t)st.st_size;
    // With FSOM_OPEN_APPEND a file of 100 bytes starts at position 100. This is only the starting
    // point: O_APPEND is not set, so after a seek to 0 writes go to the beginning.
    host_file->position = (open_mode & FSOM_OPEN_APPEND) ? host_file->size : 0;
    host_file->readable = access_mode & FSAM_READ;
    host_file->writable = writing;
    return set_result(file, FSE_OK, 0);
}

// The handle's open host file, or null with FSE_INVALID_PARAMETER.
HostFile* open_file(void* ctx, File* file) {
    HostFile* host_file =
        static_cast<HostFile*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
    // The object exists but has no descriptor after a failed open; both cases are reported the
    // same way.
    if (!host_file || host_file->fd < 0) {
        set_result(file, FSE_INVALID_PARAMETER, EBADF);
        return nullptr;
    }
    return host_file;
}

bool file_close(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostFile* host_file = static_cast<HostFile*>(storage_get_storage_file_data(file, storage));
    // The handle lets go of the object before it is deleted, so a second close finds null and
    // returns FSE_INVALID_PARAMETER.
    storage_set_storage_file_data(file, nullptr, storage);
    sim::HostScope host;
    // Has to be taken before close_fd resets the descriptor. Closing a handle whose open failed
    // frees the object yet returns false.
    bool was_open = host_file && host_file->fd >= 0;
    if (host_file) {
        close_fd(host_file->fd);
        files.erase(host_file);
        delete host_file;
    }
    return was_open ? set_result(file, FSE_OK, 0) : set_result(file, FSE_INVALID_PARAMETER, EBADF);
}

uint32_t file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    HostFile* host_file = open_file(ctx, file);
    if (!host_file) return 0;
    if (!host_file->readable) {
        set_result(file, FSE_DENIED, EBADF);
        return 0;
    }
    uint32_t done = 0;
    int error = 0;
    {
        sim::HostScope host;
        // pread may deliver less than asked, so it is repeated until the request is filled, the
        // file ends (0) or an error comes. A signal (EINTR) just repeats the call.
        while (done < bytes_to_read) {
            ssize_t count = ::pread(host_file->fd, static_cast<uint8_t*>(buff) + done, bytes_to_read - done,
                                    (off_t)(host_file->position + done));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) error = errno;
            if (count <= 0) break;
            done += (uint32_t)count;
        }
    }
    // Bytes read before an error still count: the position moves past them and the count is
    // returned along with the error.
    host_file->position += done;
    set_errno_result(file, error);
    model_transfer_time(done);
    return done;
}

uint32_t file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    HostFile* host_file = open_file(ctx, file);
    if (!host_file) return 0;
    if (!host_file->writable) {
        set_result(file, FSE_DENIED, EBADF);
        return 0;
    }
    uint32_t done = 0;
    int error = 0;
    {
        sim::HostScope host;
        // Power lost during this write: only the bytes that reached the card are in the file.
        const std::optional<size_t> cut =
            board::power::before_write(board::power::WriteKind::FolderFile, bytes_to_write);
        // Without a power cut the whole request goes to the file; with one, only the first `*cut`
        // bytes do.
        const uint32_t reaching = cut ? uint32_t(*cut) : bytes_to_write;
        while (done < reaching) {
            ssize_t count = ::pwrite(host_file->fd, static_cast<const uint8_t*>(buff) + done, reaching - done,
                                     (off_t)(host_file->position + done));
            if (count < 0 && errno == EINTR) continue;
            // A full card is a short count, not an error.
            if (count < 0 && errno != ENOSPC) error = errno;
            if (count <= 0) break;
            done += (uint32_t)count;
        }
        if (cut) board::power::cut_now();
    }
    host_file->position += done;
    // Overwriting inside the file keeps its size: with size 100 and position 40, writing 30 bytes
    // gives position 70 and size 100, while writing 80 gives 120 for both.
    host_file->size = std::max(host_file->size, host_file->position);
    set_errno_result(file, error);
    model_transfer_time(done);
    return done;
}

bool file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    HostFile* host_file = open_file(ctx, file);
    if (!host_file) return false;
    // The offset is unsigned, so a relative seek only goes forward. In a file of 100 bytes a seek
    // to 250 grows it to 250 with zeros when it is open for writing; a handle open for reading
    // lands on 100 and the call still succeeds.
    uint64_t target = from_start ? (uint64_t)offset : host_file->position + offset;
    if (target > host_file->size) {
        // Past the end: a file open for writing grows, one open for reading stops at its end.
        if (host_file->writable) {
            sim::HostScope host;
            if (ftruncate(host_file->fd, (off_t)target) != 0) return set_errno_result(file, errno);
            host_file->size = target;
        } else {
            target = host_file->size;
        }
    }
    host_file->position = target;
    return set_result(file, FSE_OK, 0);
}

uint64_t file_tell(void* ctx, File* file) {
    HostFile* host_file = open_file(ctx, file);
    // 0 is also a valid position; only error_id tells the two apart.
    if (!host_file) return 0;
    set_result(file, FSE_OK, 0);
    return host_file->position;
}

uint64_t file_size(void* ctx, File* file) {
    HostFile* host_file = open_file(ctx, file);
    if (!host_file) return 0;
    set_result(file, FSE_OK, 0);
    return host_file->size;
}

bool file_truncate(void* ctx, File* file) {
    HostFile* host_file = open_file(ctx, file);
    if (!host_file) return false;
    if (!host_file->writable) return set_result(file, FSE_DENIED, EBADF);
    sim::HostScope host;
    // The position is not beyond the size, so this cuts the file or leaves it as it is.
    if (ftruncate(host_file->fd, (off_t)host_file->position) != 0) return set_errno_result(file, errno);
    host_file->size = host_file->position;
    return set_result(file, FSE_OK, 0);
}

// Writes reach the host file at once; nothing is held back.
bool file_sync(void* ctx, File* file) {
    if (!open_file(ctx, file)) return false;
    return set_result(file, FSE_OK, 0);
}

bool file_eof(void* ctx, File* file) {
    uint64_t size = file_size(ctx, file);
    // Needed after each query: on a handle that is not open both return 0, and 0 == 0 would pass
    // for the end of the file.
    if (file->error_id != FSE_OK) return false;
    uint64_t position = file_tell(ctx, file);
    if (file->error_id != FSE_OK) return false;
    return position == size;
}

// ---- Directories ----------------------------------------------------------------------------

bool dir_open(void* ctx, File* file, const char* path) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostDir* host_dir;
    {
        sim::HostScope host;
        host_dir = new HostDir();
        dirs.insert(host_dir);
    }
    // As in file_open, the object is attached first so that dir_close can free it after a failed
    // open.
    storage_set_storage_file_data(file, host_dir, storage);

    sim::HostScope host;
    Resolved resolved;
    FS_Error error = resolved.resolve(volume_of(ctx), path);
    if (error != FSE_OK) return set_result(file, error, 0);
    int fd;
    if (resolved.is_root) {
        // Gives the handle a descriptor of its own, so dir_close does not close the volume's root
        // and an unmount does not close the handle's.
        fd = openat(resolved.root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        int kind = resolved.kind();
        if (kind == 0) return set_result(file, FSE_NOT_EXIST, ENOENT);
        if (kind == S_IFLNK) return set_result(file, FSE_DENIED, ELOOP);
        if (kind != S_IFDIR) return set_result(file, FSE_NOT_EXIST, ENOTDIR);
        fd = openat(resolved.parent_fd, resolved.name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return set_errno_result(file, errno);
    host_dir->fd = fd;
    host_dir->names = list_folder(fd);
    host_dir->next = 0;
    return set_result(file, FSE_OK, 0);
}

HostDir* open_dir(void* ctx, File* file) {
    HostDir* host_dir =
        static_cast<HostDir*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
    if (!host_dir || host_dir->fd < 0) {
        set_result(file, FSE_INVALID_PARAMETER, EBADF);
        return nullptr;
    }
    return host_dir;
}

bool dir_close(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    HostDir* host_dir = static_cast<HostDir*>(storage_get_storage_file_data(file, storage));
    storage_set_storage_file_data(file, nullptr, storage);
    sim::HostScope host;
    bool was_open = host_dir && host_dir->fd >= 0;
    if (host_dir) {
        close_fd(host_dir->fd);
        dirs.erase(host_dir);
        delete host_dir;
    }
    return was_open ? set_result(file, FSE_OK, 0) : set_result(file, FSE_INVALID_PARAMETER, EBADF);
}

bool dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    HostDir* host_dir = open_dir(ctx, file);
    if (!host_dir) return false;
    sim::HostScope host;
    // Entries that vanished since the listing, links and special files are not shown.
    while (host_dir->next < host_dir->names.size()) {
        // The index moves on before the checks, so a skipped entry is used up and the loop always
        // comes to its end.
        const std::string& entry = host_dir->names[host_dir->next++];
        struct stat st;
        // Names date from the listing, but kind and size are looked up now and are therefore
        // current.
        if (fstatat(host_dir->fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        fill_info(fileinfo, st);
        if (name && name_length > 0) {
            // One byte is kept for the terminating zero: with name_length 5, "readme" comes back
            // as "read".
            size_t length = std::min<size_t>(entry.size(), name_length - 1u);
            memcpy(name, entry.data(), length);
            name[length] = '\0';
        }
        return set_result(file, FSE_OK, 0);
    }
    // After the last entry the outputs are cleared, so the caller does not see the previous entry
    // again.
    if (fileinfo) *fileinfo = FileInfo{};
    if (name && name_length > 0) name[0] = '\0';
    return set_result(file, FSE_NOT_EXIST, 0);
}

bool dir_rewind(void* ctx, File* file) {
    HostDir* host_dir = open_dir(ctx, file);
    if (!host_dir) return false;
    sim::HostScope host;
    // Lists through the open descriptor, not the path, so entries added or removed since the open
    // show up from here on.
    host_dir->names = list_folder(host_dir->fd);
    host_dir->next = 0;
    return set_result(file, FSE_OK, 0);
}

// ---- Paths ----------------------------------------------------------------------------------

FS_Error common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    sim::HostScope host;
    Resolved resolved;
    FS_Error error = resolved.resolve(volume_of(ctx), path);
    if (error != FSE_OK) return error;
    struct stat st;
    if (resolved.is_root) {
        // The root has no name within a parent, so its own descriptor is asked.
        if (fstat(resolved.root_fd, &st) != 0) return error_from_errno(errno);
    } else {
        int kind = resolved.kind(&st);
        if (kind == 0) return FSE_NOT_EXIST;
        if (kind != S_IFDIR && kind != S_IFREG) return FSE_DENIED;
    }
    fill_info(fileinfo, st);
    return FSE_OK;
}

FS_Error common_remove(void* ctx, const char* path) {
    sim::HostScope host;
    Resolved resolved;
    FS_Error error = resolved.resolve(volume_of(ctx), path);
    if (error != FSE_OK) return error;
    if (resolved.is_root) return FSE_INVALID_NAME;
    int kind = resolved.kind();
    if (kind == 0) return FSE_NOT_EXIST;
    if (kind != S_IFDIR && kind != S_IFREG) return FSE_DENIED;
    // AT_REMOVEDIR removes empty folders only; one with entries gives ENOTEMPTY, which becomes
    // FSE_DENIED.
    if (unlinkat(resolved.parent_fd, resolved.name.c_str(), kind == S_IFDIR ? AT_REMOVEDIR : 0) != 0) {
        return error_from_errno(errno);
    }
    return FSE_OK;
}

FS_Error common_mkdir(void* ctx, const char* path) {
    sim::HostScope host;
    Resolved resolved;
    FS_Error error = resolved.resolve(volume_of(ctx), path);
    if (error != FSE_OK) return error;
    if (resolved.is_root) return FSE_EXIST;
    // There is no look beforehand: mkdirat fails with EEXIST for an existing name of any kind, and
    // that becomes FSE_EXIST.
    if (mkdirat(resolved.parent_fd, resolved.name.c_str(), 0755) != 0) return error_from_errno(errno);
    return FSE_OK;
}

// Space of the storage's host file system; the backup storage reports the board's backup size.
FS_Error common_fs_info(void* ctx, const char* path, uint64_t* total_space, uint64_t* free_space) {
    (void)path;
    sim::HostScope host;
    HostVolume* volume = volume_of(ctx);
    struct statvfs vfs;
    if (volume->root_fd < 0) return FSE_NOT_READY;
    if (fstatvfs(volume->root_fd, &vfs) != 0) return error_from_errno(errno);
    // statvfs counts blocks in units of f_frsize. f_bavail is the part open to ordinary users,
    // without the blocks reserved for root.
    uint64_t total = (uint64_t)vfs.f_blocks * vfs.f_frsize;
    uint64_t available = (uint64_t)vfs.f_bavail * vfs.f_frsize;
    if (volume->logical_unit == 0 && board::config().sd_backup_size != 0) {
        total = board::config().sd_backup_size;
        // Keeps free space from exceeding the total: with a backup size of 32 MiB and 200 GiB free
        // on the host, both values come out as 32 MiB.
        available = std::min(available, total);
    }
    if (total_space) *total_space = total;
    if (free_space) *free_space = available;
    return FSE_OK;
}

// ---- Storage --------------------------------------------------------------------------------

FS_Error mount(void* ctx) {
    return storage_host_mount(static_cast<StorageData*>(ctx));
}

FS_Error unmount(void* ctx) {
    return storage_host_unmount(static_cast<StorageData*>(ctx));
}

// Opens (creating it when missing) the storage's folder on the card. Host side.
int open_storage_folder(const HostVolume* volume, bool create) {
    std::string folder = storage_folder(volume);
    // The result is not looked at: an existing folder is the usual case, and any other failure
    // shows in the open below.
    if (create) ::mkdir(folder.c_str(), 0755);
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

FS_Error format(void* ctx) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    // Set before the first entry goes. When clearing fails the storage stays in this state,
    // because the function returns before changing it.
    storage->status = StorageStatusNotAccessible;
    bool cleared;
    {
        sim::HostScope host;
        int fd = open_storage_folder(volume_of(ctx), true);
        // Works on a descriptor of its own rather than root_fd, so the storage need not be mounted
        // to be formatted.
        cleared = fd >= 0 && clear_folder(fd);
        if (fd >= 0) ::close(fd);
    }
    if (!cleared) return FSE_INTERNAL;
    storage->status = StorageStatusNoFS;
    storage->status = StorageStatusNotMounted;
    // Closes the old root descriptor and opens the folder again. On failure the status set just
    // above remains.
    FS_Error error = storage_host_mount(storage);
    if (error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error info(void* ctx, SDInfo* sd_info) {
    // The fields that identify a physical card (maker, product, serial number, dates) and the
    // label have no counterpart in a folder and stay zero.
    memset(sd_info, 0, sizeof(SDInfo));
    uint64_t total = 0, available = 0;
    FS_Error error = common_fs_info(ctx, "", &total, &available);
    if (error != FSE_OK) return error;
    // Whole multiples of 512 KiB, as a card's clusters count them.
    sd_info->fs_type = FST_EXFAT;
    // Rounds down: 1300000 bytes hold two whole units of 524288, which gives 1024 KB. The result
    // is capped because the field has 32 bits.
    sd_info->kb_total = (uint32_t)std::min<uint64_t>((total / (512u * 1024u)) * 512u, UINT32_MAX);
    sd_info->kb_free = (uint32_t)std::min<uint64_t>((available / (512u * 1024u)) * 512u, UINT32_MAX);
    sd_info->cluster_size = 64;
    sd_info->sector_size = 512;
    return FSE_OK;
}

const char* prefix(void* ctx) {
    return volume_of(ctx)->prefix;
}

// One table serves both storages, and the context tells them apart. It is filled by position, and
// several entries have the same signature (file_tell and file_size, for one), so a swapped pair
// would still compile.
const FS_Api host_fs_api = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size, file_sync,
     file_eof},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_fs_info, storage_paths_equivalent},
    {mount, unmount, format, info, prefix},
};

}  // namespace

extern "C" {

void storage_host_resolve_one_by_one(bool one_by_one) {
    // Passing false does not force the single call; it only makes the next resolution probe the
    // host again.
    beneath_open = one_by_one ? BeneathOpen::Unavailable : BeneathOpen::Untried;
}

void storage_host_init(StorageData* storage, size_t logical_unit_number) {
    sim::HostScope host;
    // Outlives a run, as the hook does, so release_previous_run is registered once per process
    // although every run initialises its storages anew.
    static bool hook_added = false;
    if (!hook_added) {
        sim::add_run_start_hook(release_previous_run);
        hook_added = true;
    }
    HostVolume* volume = new HostVolume();
    volume->logical_unit = logical_unit_number;
    // Unit 0 is the backup storage and any other number the external one. The folder is not opened
    // here; root_fd stays -1 until storage_host_mount.
    volume->prefix = logical_unit_number == 0 ? "0:/" : "1:/";
    volume->folder = logical_unit_number == 0 ? "bkp" : "ext";
    volumes.insert(volume);
    storage->data = volume;
    storage->fs_api = &host_fs_api;
}

FS_Error storage_host_init_bsp(void) {
    sim::HostScope host;
    const std::string& folder = board::config().sd_dir;
    struct stat st;
    // An empty or missing sd_dir acts as an empty slot. stat follows links, so sd_dir itself may
    // be one, unlike anything below it.
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FSE_NOT_READY;
    return FSE_OK;
}

FS_Error storage_host_mount(StorageData* storage) {
    HostVolume* volume = static_cast<HostVolume*>(storage->data);
    int error;
    {
        sim::HostScope host;
        close_fd(volume->root_fd);
        // Mounting does not create the folder: when it is missing the mount fails with
        // FSE_NOT_EXIST, and storage_host_mk_partitions or format has to make it first.
        volume->root_fd = open_storage_folder(volume, false);
        // errno is read right after the failed open, before another call can change it. On failure
        // root_fd is -1 and the status is left alone.
        error = volume->root_fd < 0 ? errno : 0;
    }
    if (error != 0) return error_from_errno(error);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_host_unmount(StorageData* storage) {
    HostVolume* volume = static_cast<HostVolume*>(storage->data);
    {
        sim::HostScope host;
        // Only the root descriptor goes. Open files and directories have their own and are
        // released by file_close and dir_close.
        close_fd(volume->root_fd);
    }
    storage->status = StorageStatusNotReady;
    return FSE_OK;
}

FS_Error storage_host_mk_partitions(StorageData* backup, StorageData* external) {
    sim::HostScope host;
    bool ok = true;
    for (StorageData* storage : {backup, external}) {
        int fd = open_storage_folder(static_cast<HostVolume*>(storage->data), true);
        // Once one storage has failed, the next is still opened, and created if missing, but no
        // longer cleared. The folders themselves stay in place and only their contents go, so the
        // root descriptor of a mounted volume remains valid.
        ok = ok && fd >= 0 && clear_folder(fd);
        if (fd >= 0) ::close(fd);
    }
    return ok ? FSE_OK : FSE_INTERNAL;
}

}  // extern "C"
