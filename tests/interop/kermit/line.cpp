/*
 * Runs an outside program against the harness over a pseudo-terminal. Pty holds both ends of the
 * line, and its slave descriptor or path can be given to the program that Process starts, while
 * the harness talks through the non-blocking master. Waits are bounded by deadlines on the steady
 * clock, so a peer that hangs ends in a time-out. The remaining helpers find the program and
 * handle the folder and files it works on.
 */
#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace interop {
namespace {

// Clamped at 0 because a negative timeout makes poll wait without limit. Whole milliseconds only:
// with 0.9 ms left the result is 0 and poll returns at once.
int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_path_ = ptsname(master_);
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slave_path_);
    // Raw from the start: no echo, no line editing, no flow control, eight bits.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    // cfmakeraw clears IXON but not IXOFF, so both are cleared here; otherwise the line could
    // insert XON and XOFF bytes of its own.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    cfsetspeed(&tio, B115200);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool Pty::write_all(const uint8_t* data, size_t length, Clock::time_point deadline) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(master_, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // EAGAIN means that the line's buffer is full, so wait for room. The deadline counts only
        // when a write makes no progress.
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, ms_until(deadline)) <= 0) return false;
    }
    return true;
}

Bytes Pty::read_some(Clock::time_point deadline) {
    uint8_t buffer[16384];
    for (;;) {
        // Reading comes before the deadline check, so bytes already queued are returned even when
        // the deadline has passed.
        const ssize_t n = read(master_, buffer, sizeof(buffer));
        if (n > 0) return Bytes(buffer, buffer + n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // The peer closed its side; with our slave descriptor open this is rare, so wait a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (Clock::now() >= deadline) return {};
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, std::min(ms_until(deadline), 100));
    }
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                 const std::filesystem::path& log, int stdio_fd) {
    // The pointers refer to the strings in `argv` and are collected before the fork; execv needs
    // the closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null_fd = open("/dev/null", O_RDWR);
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(stdio_fd >= 0 ? stdio_fd : null_fd, 0);
        dup2(stdio_fd >= 0 ? stdio_fd : log_fd, 1);
        dup2(log_fd, 2);
        // Drops inherited descriptors, the pty master among them, so that the child cannot keep
        // the harness's end open.
        for (int fd = 3; fd < 1024; fd++) close(fd);
        // execv does not search PATH, so the first argument must be a path, such as find_program
        // returns.
        execv(args[0], args.data());
        // _exit skips the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    close(log_fd);
    close(null_fd);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Process::wait(Clock::time_point deadline) {
    if (pid_ <= 0) return -1;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the process id may be reused; -1 keeps the destructor from signalling a
            // stranger and makes running() false.
            pid_ = -1;
            // Death by a signal is reported as a shell does it: SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("orvanta-kermit-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string read_text(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    // The iteration order is unspecified, so callers that depend on an order must sort.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) out.push_back(entry.path());
    }
    return out;
}

std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    // An empty string means that none of the three folders holds an executable of that name.
    return {};
}

}  // namespace interop
