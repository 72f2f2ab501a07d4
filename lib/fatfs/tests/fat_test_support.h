// Helpers for tests over image files: a formatted or existing image linked and mounted as "0:",
// whole-file writes and reads through the library, and byte patches of the image.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ff.h"
#include "image_disk.h"

namespace fattest {

inline std::string temp_image(const std::string& name) {
    return ::testing::TempDir() + "fatfs_" + std::to_string(::getpid()) + "_" + name + ".img";
}

inline std::vector<BYTE> pattern(size_t n, unsigned seed) {
    std::vector<BYTE> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return v;
}

// An image linked as the next drive and mounted on the volume of the same number.
class Volume {
public:
    // Opens an existing image.
    explicit Volume(std::string path, uint64_t size = 0) : path_(std::move(path)) {
        disk_ = std::make_unique<ImageDisk>(path_, size);
    }
    ~Volume() {
        f_mount(nullptr, drive(), 0);
        disk_.reset();
    }

    // Creates a sparse image of `size` bytes and formats it (whole drive, no partition table).
    static std::unique_ptr<Volume> format(const std::string& name, uint64_t size, BYTE opt, DWORD au = 0) {
        std::string path = temp_image(name);
        ::unlink(path.c_str());
        auto v = std::make_unique<Volume>(path, size);
        BYTE work[512];
        v->mkfs_result = f_mkfs(v->drive(), opt | FM_SFD, au, work, sizeof work);
        if (v->mkfs_result == FR_OK) v->mount_result = v->mount();
        return v;
    }

    FRESULT mount() { return f_mount(&fs, drive(), 1); }
    FRESULT unmount() { return f_mount(nullptr, drive(), 0); }
    const char* drive() const { return disk_->drive_path(); }
    std::string at(const std::string& p) const { return std::string(drive()) + p; }
    std::string label(const std::string& l) const { return std::string(drive(), 2) + l; }
    ImageDisk& disk() { return *disk_; }
    const std::string& path() const { return path_; }

    // Raw access to the image while it is not mounted.
    void patch(uint64_t offset, const std::vector<BYTE>& bytes) {
        int fd = ::open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    std::vector<BYTE> peek(uint64_t offset, size_t n) {
        std::vector<BYTE> out(n);
        int fd = ::open(path_.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, out.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
        ::close(fd);
        return out;
    }

    FATFS fs{};
    FRESULT mkfs_result = FR_NOT_ENABLED;
    FRESULT mount_result = FR_NOT_ENABLED;

private:
    std::string path_;
    std::unique_ptr<ImageDisk> disk_;
};

inline FRESULT write_file(const std::string& path, const std::vector<BYTE>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS,
                          size_t chunk = 1000) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if (r != FR_OK) return r;
    for (size_t o = 0; o < data.size() && r == FR_OK; o += chunk) {
        UINT n = static_cast<UINT>(std::min(chunk, data.size() - o));
        UINT bw = 0;
        r = f_write(&f, data.data() + o, n, &bw);
        if (r == FR_OK && bw != n) r = FR_DENIED;  // volume full
    }
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

inline FRESULT read_file(const std::string& path, std::vector<BYTE>* out, size_t chunk = 777) {
    FIL f;
    out->clear();
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if (r != FR_OK) return r;
    std::vector<BYTE> buf(chunk);
    for (;;) {
        UINT br = 0;
        r = f_read(&f, buf.data(), static_cast<UINT>(chunk), &br);
        if (r != FR_OK) break;
        out->insert(out->end(), buf.begin(), buf.begin() + br);
        if (br < chunk) break;
    }
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

// Names in a directory, in listing order.
inline FRESULT list_dir(const std::string& path, std::vector<std::string>* names) {
    DIR d;
    names->clear();
    FRESULT r = f_opendir(&d, path.c_str());
    if (r != FR_OK) return r;
    FILINFO fi;
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) names->push_back(fi.fname);
    f_closedir(&d);
    return r;
}

struct CommandRun {
    int status;
    std::string out;
};

// Runs a shell command; its exit status and its output (stdout and stderr).
inline CommandRun run_command(const std::string& cmd) {
    std::string log = temp_image("cmd") + ".log";
    int rc = std::system(("MTOOLS_SKIP_CHECK=1 " + cmd + " >'" + log + "' 2>&1").c_str());
    std::ifstream in(log);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(log.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// Whether the program that starts `command` (its first word) is installed.
inline bool have_tool(const std::string& command) {
    return run_command("command -v " + command.substr(0, command.find(' '))).status == 0;
}

}  // namespace fattest
