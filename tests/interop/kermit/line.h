#pragma once
// A pseudo-terminal line with a real Kermit program on its far end, for interop tests.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace interop {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A raw pty: the harness holds the master (and a slave descriptor, so that the line stays up while
// the peer opens and closes it).
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int slave_fd() const { return slave_; }
    // Writes every byte before `deadline`; false on time-out or error.
    bool write_all(const uint8_t* data, size_t length, Clock::time_point deadline);
    // Waits until bytes arrive or `deadline` passes; returns what arrived (empty on time-out or hang-up).
    Bytes read_some(Clock::time_point deadline);

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

// A child process, killed when the object goes while it still runs.
class Process {
  public:
    // Runs `argv` in `cwd`; standard input and output on `stdio_fd` when it is not -1 (else
    // /dev/null and `log`), standard error to `log`.
    Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
            const std::filesystem::path& log, int stdio_fd = -1);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits for the exit until `deadline`; returns the exit status, or -1 after killing it.
    int wait(Clock::time_point deadline);
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& data);
std::string read_text(const std::filesystem::path& path);
// The regular files directly in `dir`.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir);
std::string find_program(const char* name);

}  // namespace interop
