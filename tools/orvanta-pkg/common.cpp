/*
 * Reports errors by throwing a Failure that carries the exit status, so the helpers need no error
 * returns and stack unwinding does the cleanup. Transaction turns writing into an all-or-nothing
 * step: make_dirs prepares the parent, temp_file or temp_dir makes a sibling of the target, the
 * caller fills it, install renames it into place and commit discards what was replaced. If an
 * exception leaves the caller's scope before commit, the destructor undoes the installs first and
 * then removes what was created.
 */
#include "common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace pkg {

void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

void usage_error(std::string message) {
    fail(kExitUsage, std::move(message));
}

uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what) {
    unsigned base = 10;
    std::string_view digits = text;
    if(digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    bool ok = !digits.empty();
    for(char c : digits) {
        unsigned digit;
        if(c >= '0' && c <= '9') {
            digit = c - '0';
        } else if(base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if(base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            ok = false;
            break;
        }
        // Tests for overflow before multiplying, so value never passes max. With max 255, "256"
        // reaches value 25 and digit 6, and 25 > (255 - 6) / 10 = 24 refuses it, while "255"
        // compares 25 > 25 and passes. max must be at least the largest digit, as the subtraction
        // is unsigned.
        if(value > (max - digit) / base) {
            ok = false;
            break;
        }
        value = value * base + digit;
    }
    if(!ok) {
        char limit[32];
        std::snprintf(limit, sizeof(limit), "0x%llX", static_cast<unsigned long long>(max));
        usage_error(std::string(what) + " '" + std::string(text) + "' is not a number from 0 to " + limit);
    }
    return value;
}

void require_readable_file(const fs::path& path, std::string_view what) {
    std::error_code error;
    if(!fs::is_regular_file(path, error)) {
        fail(kExitNoInput, std::string(what) + " '" + path.string() + "' is not a readable file");
    }
    if(access(path.c_str(), R_OK) != 0) {
        fail(kExitNoInput, std::string(what) + " '" + path.string() + "': " + std::strerror(errno));
    }
}

bool heatshrink_compressed(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof(magic));
    // A file that cannot be opened or holds fewer than four bytes gives a short count, so the
    // answer is false rather than a failure.
    return in.gcount() == 4 && std::string_view(magic, 4) == "HSDS";
}

std::vector<uint8_t> read_file(const fs::path& path) {
    require_readable_file(path, "input");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data;
    char chunk[64 * 1024];
    while(in) {
        in.read(chunk, sizeof(chunk));
        data.insert(data.end(), chunk, chunk + in.gcount());
    }
    // Reaching the end also sets the fail bit, so only bad() or a missing eof() marks an error;
    // the latter covers a stream that never opened. An empty file passes and gives an empty
    // vector.
    if(in.bad() || !in.eof()) fail(kExitNoInput, "cannot read '" + path.string() + "'");
    return data;
}

void write_bytes(const fs::path& path, const void* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) fail(kExitCantCreate, "cannot write '" + path.string() + "': " + std::strerror(errno));
    const char* bytes = static_cast<const char*>(data);
    while(size > 0) {
        ssize_t written = write(fd, bytes, size);
        if(written < 0 && errno == EINTR) continue;
        if(written <= 0) {
            // close() may overwrite errno, so the cause of the failed write is kept for the
            // message.
            int saved = errno;
            close(fd);
            fail(kExitCantCreate, "cannot write '" + path.string() + "': " + std::strerror(saved));
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    // The contents are flushed to disk before the caller renames the file, as rename alone does
    // not promise that they get there before the new name.
    if(fsync(fd) != 0 || close(fd) != 0) {
        fail(kExitCantCreate, "cannot write '" + path.string() + "': " + std::strerror(errno));
    }
}

Args::Args(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}

// Callers test done() first, as the index is not checked here. "--vid=0x10" returns "--vid" and
// keeps "0x10" for value(); an argument without the leading "--" is never split, so a path may
// contain '='.
std::string Args::next() {
    std::string arg = args_[index_++];
    has_inline_ = false;
    if(arg.rfind("--", 0) == 0) {
        size_t equals = arg.find('=');
        if(equals != std::string::npos) {
            inline_value_ = arg.substr(equals + 1);
            has_inline_ = true;
            arg.resize(equals);
        }
    }
    return arg;
}

std::string Args::value(const std::string& option) {
    if(has_inline_) {
        has_inline_ = false;
        return inline_value_;
    }
    if(done()) usage_error(option + " needs a value");
    return args_[index_++];
}

Transaction::~Transaction() {
    if(committed_) return;
    std::error_code error;
    // Installs are undone before folders are removed, since a created parent that still holds an
    // installed target is not empty and would stay. Errors are ignored, as a destructor must not
    // throw during unwinding.
    for(auto it = installed_.rbegin(); it != installed_.rend(); ++it) {
        fs::remove_all(it->target, error);
        if(!it->previous.empty()) fs::rename(it->previous, it->target, error);
    }
    for(auto it = created_.rbegin(); it != created_.rend(); ++it) {
        if(it->temporary) {
            fs::remove_all(it->path, error);
        } else {
            fs::remove(it->path, error);  // only if still empty
        }
    }
}

void Transaction::make_dirs(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code error;
    // Climbs from dir to the nearest existing ancestor; the reverse walk below then creates
    // parents before their children.
    for(fs::path p = dir; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.push_back(p);
        if(p == p.parent_path()) break;
    }
    for(auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if(!fs::create_directory(*it, error) && error) {
            fail(kExitCantCreate, "cannot create folder '" + it->string() + "': " + error.message());
        }
        created_.push_back({*it, false});
    }
    if(!fs::is_directory(dir, error)) fail(kExitCantCreate, "'" + dir.string() + "' is not a folder");
}

namespace {

std::string temp_template(const fs::path& target, const char* kind) {
    fs::path parent = target.parent_path();
    if(parent.empty()) parent = ".";
    // Appended, not "." + ...: GCC 12 at -O3 warns falsely about the insertion at the front.
    std::string name = ".";
    name += target.filename().string();
    name += kind;
    name += "XXXXXX";
    return (parent / name).string();
}

}  // namespace

fs::path Transaction::temp_file(const fs::path& target) {
    std::string name = temp_template(target, ".tmp-");
    int fd = mkstemp(name.data());
    if(fd < 0) fail(kExitCantCreate, "cannot create a file beside '" + target.string() + "': " + std::strerror(errno));
    fchmod(fd, 0644);  // mkstemp makes it private
    close(fd);
    created_.push_back({name, true});
    return name;
}

fs::path Transaction::temp_dir(const fs::path& target) {
    std::string name = temp_template(target, ".tmp-");
    if(mkdtemp(name.data()) == nullptr) {
        fail(kExitCantCreate, "cannot create a folder beside '" + target.string() + "': " + std::strerror(errno));
    }
    chmod(name.c_str(), 0755);  // mkdtemp makes it private
    created_.push_back({name, true});
    return name;
}

void Transaction::install(const fs::path& temp, const fs::path& target) {
    std::error_code error;
    Installed entry{target, {}};
    // symlink_status does not follow links, so a dangling link also counts as an existing target
    // and is itself moved aside.
    if(fs::symlink_status(target, error).type() != fs::file_type::not_found) {
        // Reserve a name beside the target, then move the old target there.
        std::string aside = temp_template(target, ".old-");
        if(mkdtemp(aside.data()) == nullptr) {
            fail(kExitCantCreate, "cannot replace '" + target.string() + "': " + std::strerror(errno));
        }
        // Only the unique name is wanted: the empty folder has to go because a plain file cannot
        // be renamed onto a folder.
        fs::remove(aside, error);
        fs::rename(target, aside, error);
        if(error) fail(kExitCantCreate, "cannot replace '" + target.string() + "': " + error.message());
        entry.previous = aside;
    }
    fs::rename(temp, target, error);
    if(error) {
        std::error_code ignored;
        if(!entry.previous.empty()) fs::rename(entry.previous, target, ignored);
        fail(kExitCantCreate, "cannot create '" + target.string() + "': " + error.message());
    }
    installed_.push_back(entry);
}

void Transaction::commit() {
    std::error_code error;
    for(const Installed& entry : installed_) {
        if(!entry.previous.empty()) fs::remove_all(entry.previous, error);
    }
    committed_ = true;
}

}  // namespace pkg
