/*
 * Builds SD card images and puts update packages into them by running the device's storage service
 * in the simulator over an image file. make_card and stage_into_card each prepare a temporary
 * image and hand run_on_card a body that does the file work; g_run carries that body into the
 * simulated task and its error text back out. Inside a body, calls to the storage service sit in a
 * SystemScope, while host files are read and error texts built in host scope. The real target is
 * replaced through the transaction at the end, once the runs have succeeded.
 */
#include "card.h"

#include "device_run.h"

#include <core/kova.h>
#include <hal/sd.h>
#include <hal_host/board.h>
#include <hal_host/sdmmc.h>
#include <kernel/sim.h>
#include <sd_card.h>
#include <storage/storage.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>

namespace pkg {
namespace {

constexpr uint64_t kCapacityUnit = 512 * 1024;
constexpr uint64_t kBackupBytes = 256ull << 20;
// With the backup partition this sets the smallest card accepted: 256 MiB + 32 MiB = 288 MiB.
constexpr uint64_t kMinExternalBytes = 32ull << 20;
// An exclusive limit: a card of exactly 2 TiB is refused.
constexpr uint64_t kMaxCardBytes = 2ull << 40;
constexpr size_t kChunk = 32 * 1024;

// The body of a run on the card, run in a task once the storage service is up; its text result
// (empty for success) and the console.
struct CardRun {
    std::function<std::string(Storage*)> body;
    std::string error;
    std::string console;
};
// card_body ignores its argument, so the current run reaches it through this pointer. It points at
// a local of run_on_card and is set just for the length of run_device, so runs cannot overlap or
// nest.
CardRun* g_run = nullptr;

int32_t card_body(void*) {
    Storage* storage = start_storage();
    std::string error;
    {
        sim::HostScope host;
        error = g_run->body(storage);
        // run_on_card reads this after the simulation has ended, so the copy is made while
        // HostScope is active.
        g_run->error = error;
    }
    // Control does not come back from here, which is why the function has no return statement.
    sim::end_run(sim::OutcomeKind::Finished);
}

// The device's error lines of a run, without colours, one per line and indented.
std::string error_lines(const std::string& console) {
    std::string lines;
    for (const std::string& line : console_lines(console)) {
        // Keeps the text from the bracket on: "812 [E][Sd] x" becomes "[E][Sd] x". If " [" is
        // missing, find gives npos, npos + 1 wraps to 0 and the whole line is kept.
        if (line_level(line) == 'E') lines += "\n  " + line.substr(line.find(" [") + 1);
    }
    return lines;
}

// Runs `body` on the device's storage service over the card image `image`; a failure names
// `what` with the body's reason and the device's error lines.
void run_on_card(const fs::path& image, const std::string& what, std::function<std::string(Storage*)> body) {
    sdcard::SdCard card(image.string());
    std::string error;
    if (!card.open(error)) fail(kExitNoInput, error);
    // The board holds the address of a local, so the card is detached again after the run and
    // before any of the failures below is raised.
    board::attach_sd_card(&card);
    board::configure(board::Config{});
    CardRun run{std::move(body), {}, {}};
    g_run = &run;
    DeviceRun device{"PkgCard", card_body};
    device.sd_host = true;
    // 24 hours in microseconds.
    device.max_time_us = 24ull * 3600 * 1000 * 1000;
    sim::Outcome outcome = run_device(device, run.console);
    g_run = nullptr;
    board::attach_sd_card(nullptr);
    // The outcome is tested before run.error: a body that was cut short leaves run.error empty,
    // which would otherwise read as success.
    if (outcome.kind == sim::OutcomeKind::Crash) fail(70, what + ": the device halts: " + outcome.message);
    if (outcome.kind != sim::OutcomeKind::Finished) fail(70, what + ": the simulated device did not finish");
    if (!run.error.empty()) fail(kExitCantCreate, what + ": " + run.error + error_lines(run.console));
}

std::string fs_error(const char* what, const std::string& path, FS_Error error) {
    return std::string(what) + " " + path + ": " + filesystem_api_error_get_desc(error);
}

// Copies the host folder `from` into the card folder `to` (created unless a storage's root), files
// replaced.
std::string copy_tree(Storage* storage, const fs::path& from, const std::string& to) {
    // Works depth first and stops at the first failure, returning its text; "" means success.
    // Files copied before a failure stay on the card, which is acceptable because the callers pass
    // a temporary image. An existing folder is merged into: nothing in it is deleted.
    FS_Error error = FSE_OK;
    // "/ext" and "/bkp" are 4 characters long and skip the mkdir, while "/ext/a" has 6 and is
    // created.
    if (to.size() > 4) {  // a storage's root is there already
        sim::SystemScope system;
        error = storage_common_mkdir(storage, to.c_str());
    }
    if (error != FSE_OK && error != FSE_EXIST) return fs_error("cannot create", to, error);
    std::vector<fs::directory_entry> entries{fs::directory_iterator(from), fs::directory_iterator()};
    // Host directory order is unspecified; sorting makes the files reach the card in the same
    // order on each run.
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        const std::string target = to + "/" + entry.path().filename().string();
        if (entry.is_directory()) {
            std::string failure = copy_tree(storage, entry.path(), target);
            if (!failure.empty()) return failure;
            continue;
        }
        // The whole file is read before SystemScope begins, so its buffer belongs to the host
        // side.
        std::vector<uint8_t> bytes = read_file(entry.path());
        sim::SystemScope system;
        File* file = storage_file_alloc(storage);
        bool ok = storage_file_open(file, target.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
        size_t done = 0;
        // A file of 70000 bytes goes out as 32768, 32768 and 4464 bytes. An empty file skips the
        // loop and is still created by the open. A short write ends the loop with ok false.
        while (ok && done < bytes.size()) {
            size_t chunk = std::min(kChunk, bytes.size() - done);
            size_t written = storage_file_write(file, bytes.data() + done, chunk);
            ok = written == chunk;
            done += written;
        }
        // The error is taken before the close so that a failed open or write keeps its own code;
        // it is read again only when the close is what failed. Both reads must come before the
        // handle is freed.
        FS_Error file_error = storage_file_get_error(file);
        bool closed = storage_file_close(file);
        if (ok && !closed) file_error = storage_file_get_error(file);
        storage_file_free(file);
        if (!ok || !closed) {
            sim::HostScope host;
            // A short write may leave the error at FSE_OK; FSE_INTERNAL stands in so that the
            // message does not describe a failure as success.
            return fs_error("cannot write", target, file_error == FSE_OK ? FSE_INTERNAL : file_error);
        }
    }
    return "";
}

// A copy of `from` at `to` that keeps the holes of a sparse image.
void copy_sparse(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(kExitNoInput, "cannot read the card image " + from.string() + ": " + std::strerror(errno));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        fail(kExitCantCreate, "cannot write " + to.string() + ": " + std::strerror(errno));
    }
    off_t size = ::lseek(in, 0, SEEK_END);
    // Setting the full length first makes the whole output one hole. The loop then fills in the
    // data ranges, and a hole at the end of the image needs no write at all.
    bool ok = size >= 0 && ::ftruncate(out, size) == 0;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; ok && at < size;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // only a hole is left
        // With data in 0-64K and 1M-2M, the first pass copies 0-64K and sets at to 64K; the next
        // SEEK_DATA jumps to 1M. If SEEK_HOLE fails, the rest of the file is copied as data.
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        for (off_t pos = data; ok && pos < hole;) {
            ssize_t n =
                ::pread(in, buffer.data(), (size_t)std::min<off_t>(hole - pos, (off_t)buffer.size()), pos);
            // A read of 0 bytes before the expected end counts as a failure, so an image that
            // shrinks during the copy cannot loop forever.
            ok = n > 0 && ::pwrite(out, buffer.data(), (size_t)n, pos) == n;
            pos += n > 0 ? n : 0;
        }
        at = hole;
    }
    // close can report a delayed write error, so it counts towards success; it stands first in the
    // expression so that it runs even when ok is already false.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) fail(kExitCantCreate, "cannot copy the card image to " + to.string());
}

// A host folder that lives as long as the object and is removed with all its contents by the
// destructor.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvanta-pkg-stage-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so pattern holds the real folder name
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) fail(kExitCantCreate, "cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

}  // namespace

uint64_t parse_card_size(const std::string& text) {
    // Suffixes are upper case and binary whichever form is used: "1G", "1GB" and "1GiB" all give 1
    // << 30 bytes. A bare number is in bytes.
    static const std::regex form("([0-9]+)([KMGT]?)(i?B)?");
    std::smatch match;
    if (!std::regex_match(text, match, form))
        usage_error("card: --size '" + text + "' is not a size (e.g. 1G, 512M)");
    uint64_t value = parse_number(match[1].str(), UINT64_MAX >> 10, "--size");
    const std::string unit = match[2].str();
    int shift = unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : unit == "T" ? 40 : 0;
    // Compared before the shift so that the shift cannot overflow. For G the limit is 2048: 2049G
    // stops here, while 2048G passes and is refused below as exactly 2 TiB.
    if (shift && value > (kMaxCardBytes >> shift)) usage_error("card: --size " + text + " is above 2 TiB");
    uint64_t bytes = value << shift;
    // "300001K" fails here, since an odd number of KiB is no multiple of 512 KiB.
    if (bytes % kCapacityUnit != 0) usage_error("card: --size " + text + " is not a multiple of 512 KiB");
    if (bytes < kBackupBytes + kMinExternalBytes)
        usage_error("card: --size " + text +
                    " leaves no room beside the 256 MiB backup partition (at least 288M)");
    if (bytes >= kMaxCardBytes) usage_error("card: --size " + text + " is not below 2 TiB");
    return bytes;
}

void make_card(const fs::path& out, uint64_t size, const std::optional<fs::path>& from) {
    std::error_code error;
    if (fs::is_directory(out, error)) fail(kExitCantCreate, "'" + out.string() + "' is a folder");
    if (from) {
        for (const char* storage : {"bkp", "ext"}) {
            if (fs::exists(*from / storage, error) && !fs::is_directory(*from / storage, error))
                fail(kExitNoInput, "'" + (*from / storage).string() + "' is not a folder");
        }
        if (!fs::is_directory(*from, error))
            fail(kExitNoInput, "card folder '" + from->string() + "' is not a folder");
    }
    Transaction transaction;
    fs::path parent = out.parent_path();
    // A bare file name such as "card.img" has an empty parent, and there is no folder to make.
    if (!parent.empty()) transaction.make_dirs(parent);
    fs::path temp = transaction.temp_file(out);
    {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // ftruncate gives the file its full length as a hole, so a large card takes up little disk
        // space before it is formatted.
        bool ok = fd >= 0 && ::ftruncate(fd, (off_t)size) == 0;
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) fail(kExitCantCreate, "cannot create " + temp.string() + ": " + std::strerror(errno));
    }
    run_on_card(temp, "card", [](Storage* storage) -> std::string {
        FS_Error result;
        {
            sim::SystemScope system;
            result = storage_sd_make_filesystem(storage);
        }
        return result == FSE_OK ? "" : fs_error("cannot partition and format", "the card", result);
    });
    if (from) {
        // A second run with its own storage start, so the copy works on the partitions the first
        // run has just written to the image.
        run_on_card(temp, "card", [&](Storage* storage) -> std::string {
            {
                sim::SystemScope system;
                // Must come before copy_tree writes below /bkp.
                storage_backup_set_readonly(storage, false);
            }
            for (const char* name : {"bkp", "ext"}) {
                const fs::path folder = *from / name;
                // Either folder may be missing; its partition then stays as formatted.
                if (!fs::is_directory(folder)) continue;
                std::string failure = copy_tree(storage, folder, std::string("/") + name);
                if (!failure.empty()) return failure;
            }
            return "";
        });
    }
    transaction.install(temp, out);
    transaction.commit();
}

std::string stage_into_card(const StageOptions& options, const fs::path& image) {
    // The package is first staged into a host folder by stage_package, and the result is then
    // copied into the image. A package refused there costs no image copy or simulator run.
    TempFolder folder;
    StageOptions folder_options = options;
    folder_options.sd = folder.path();
    std::string card_path = stage_package(folder_options);
    const fs::path ext = folder.path() / "ext";
    // The package's folder name, taken from the manifest's path: ".../update/demo/manifest" gives
    // "demo".
    const std::string name = fs::path(card_path).parent_path().filename().string();

    if (!fs::is_regular_file(image)) fail(kExitNoInput, "card image '" + image.string() + "' is not a file");
    Transaction transaction;
    fs::path temp = transaction.temp_file(image);
    // The runs change this copy. If one fails, the original image keeps its old contents.
    copy_sparse(image, temp);
    run_on_card(temp, "stage", [&](Storage* storage) -> std::string {
        const std::string target = std::string(kCardUpdateFolder) + "/" + name;
        {
            sim::SystemScope system;
            storage_simply_mkdir(storage, kCardUpdateFolder);
            // copy_tree replaces files but deletes none, so files of an earlier package with the
            // same name would otherwise mix with the new ones.
            if (!storage_simply_remove_recursive(storage, target.c_str())) {
                sim::HostScope host;
                return "cannot replace " + target;
            }
        }
        std::string failure = copy_tree(storage, ext / "update" / name, target);
        for (const char* file : {kSessionName, kPointerName}) {
            // After a failed copy neither file is written, and a failed session file stops the
            // pointer file.
            if (!failure.empty()) break;
            // The two files go last, each whole: the pointer names a package that is complete.
            std::vector<uint8_t> bytes = read_file(ext / file);
            const std::string path = std::string("/ext/") + file;
            sim::SystemScope system;
            File* handle = storage_file_alloc(storage);
            bool ok = storage_file_open(handle, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                      storage_file_write(handle, bytes.data(), bytes.size()) == bytes.size();
            FS_Error error = storage_file_get_error(handle);
            ok = storage_file_close(handle) && ok;
            storage_file_free(handle);
            if (!ok) {
                sim::HostScope host;
                failure = fs_error("cannot write", path, error == FSE_OK ? FSE_INTERNAL : error);
            }
        }
        return failure;
    });
    transaction.install(temp, image);
    transaction.commit();
    return card_path;
}

}  // namespace pkg
