#pragma once
// Shared pieces of orvanta-pkg: failures with their exit status, number parsing, file reading and
// the bookkeeping that lets a command leave nothing half-written behind.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pkg {

namespace fs = std::filesystem;

// Exit statuses.
inline constexpr int kExitInvalid = 1;     // check: the package is not valid
inline constexpr int kExitUsage = 64;      // bad command line
inline constexpr int kExitNoInput = 66;    // an input cannot be read
inline constexpr int kExitCantCreate = 73; // an output cannot be written

// Thrown by the commands; main prints the message as one line and exits with the status.
struct Failure {
    int status;
    std::string message;
};
[[noreturn]] void fail(int status, std::string message);
[[noreturn]] void usage_error(std::string message);

// Unsigned number in decimal or, with a 0x prefix, hexadecimal; at most `max`. `what` names the
// value in the error message.
uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what);

// Whole contents of a regular file.
std::vector<uint8_t> read_file(const fs::path& path);
// A regular file that can be read, or a failure naming `what`.
void require_readable_file(const fs::path& path, std::string_view what);
// Whether the file starts with the magic of a heatshrink-compressed archive ("HSDS").
bool heatshrink_compressed(const fs::path& path);

// Command-line walker: options with values, flags and positional arguments.
class Args {
public:
    Args(int argc, char** argv, int first);
    bool done() const { return index_ >= args_.size(); }
    // The next argument; sets `value` for "--name value" and "--name=value" of a valued option.
    std::string next();
    std::string value(const std::string& option);
private:
    std::vector<std::string> args_;
    size_t index_ = 0;
    std::string inline_value_;
    bool has_inline_ = false;
};

// Files and folders a command creates. Until commit(), the destructor removes every one of them
// (temporary names and created parents alike), newest first.
class Transaction {
public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Creates the missing folders of `dir` (and `dir` itself), recording the ones it made.
    void make_dirs(const fs::path& dir);
    // A fresh temporary file or folder beside `target` (same folder, so that rename is atomic).
    fs::path temp_file(const fs::path& target);
    fs::path temp_dir(const fs::path& target);
    // Puts `temp` in place of `target`. An existing `target` is moved aside and removed at commit
    // (or put back on rollback).
    void install(const fs::path& temp, const fs::path& target);
    void commit();

private:
    struct Installed {
        fs::path target;
        fs::path previous;  // where the old target waits; empty if there was none
    };
    struct Created {
        fs::path path;
        bool temporary;  // removed with its contents; a created parent only when empty
    };
    std::vector<Created> created_;  // removed on rollback, newest first
    std::vector<Installed> installed_;
    bool committed_ = false;
};

void write_bytes(const fs::path& path, const void* data, size_t size);

}  // namespace pkg
