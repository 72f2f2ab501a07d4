// Disk driver over an image file for tests, tools and benchmarks: linked as the next drive, with
// faults to script.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diskio.h"

// Up to four images can be linked at once. The constructor puts each one in a shared table, and
// the static driver callbacks find it again by slot number, so one driver table serves them all.
// The fault fields are read on every call, so a test can change them between file system
// operations, and the counters keep running until the test resets them.
class ImageDisk {
public:
    // Opens (and with `size` > 0 creates or resizes, sparse) the image and links it.
    explicit ImageDisk(const std::string& path, uint64_t size = 0) {
        // With `size` 0 a missing file is not created and the open fails; with a size, an existing
        // image keeps its bytes up to that size.
        fd_ = ::open(path.c_str(), O_RDWR | (size ? O_CREAT : 0), 0644);
        if (fd_ >= 0 && size && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // A trailing part of a sector is not counted.
        if (fd_ >= 0) sectors_ = static_cast<LBA_t>(::lseek(fd_, 0, SEEK_END) / 512);
        // Takes the first free slot. With none free `lun_` ends at kMax, nothing is linked and
        // ok() is false.
        for (lun_ = 0; lun_ < kMax && disks()[lun_] != nullptr; lun_++) {
        }
        if (lun_ < kMax) {
            // The slot is filled before linking, so a callback for this number already finds the
            // object.
            disks()[lun_] = this;
            linked_ = FATFS_LinkDriverEx(&kDriver, path_, static_cast<BYTE>(lun_)) == 0;
        }
    }
    // Unlinks before the slot is emptied and the file closed, the reverse of the constructor.
    ~ImageDisk() {
        if (linked_) FATFS_UnLinkDriver(path_);
        if (lun_ < kMax) disks()[lun_] = nullptr;
        if (fd_ >= 0) ::close(fd_);
    }
    // The table holds this object's address and the destructor closes the descriptor, so a copy
    // would break both.
    ImageDisk(const ImageDisk&) = delete;
    ImageDisk& operator=(const ImageDisk&) = delete;

    bool ok() const { return fd_ >= 0 && linked_; }
    const char* drive_path() const { return path_; }  // "0:/" or "1:/"
    // Meaningful only once linked, as linking fills in the path.
    BYTE drive() const { return static_cast<BYTE>(path_[0] - '0'); }

    // Faults.
    LBA_t fail_read_at = kNone;   // a read that covers this sector fails
    LBA_t fail_write_at = kNone;  // a write that covers this sector fails
    bool fail_writes = false;     // every write fails
    bool write_protected = false;
    bool not_ready = false;
    uint64_t writes = 0;              // sectors written
    uint64_t write_cmds = 0;          // write calls that wrote something
    uint64_t reads = 0;               // sectors read
    uint64_t read_cmds = 0;           // read calls
    // Compared with the running `writes`, so a cut n sectors from now is `writes + n`.
    uint64_t write_limit = kNoLimit;  // power cut: sectors past this count of `writes` are not written
    // With write_limit: leading bytes of the first sector cut off that still land (once).
    UINT torn_bytes = 0;
    LBA_t block_size = 1;
    std::vector<LBA_t>* write_log = nullptr;  // when set, every sector written is added

    static constexpr LBA_t kNone = 0xFFFFFFFF;
    static constexpr uint64_t kNoLimit = ~0ull;

private:
    static constexpr int kMax = 4;
    static ImageDisk** disks() {
        static ImageDisk* d[kMax];
        return d;
    }
    static ImageDisk* of(BYTE lun) { return lun < kMax ? disks()[lun] : nullptr; }

    static DSTATUS status(BYTE lun) {
        ImageDisk* d = of(lun);
        if (d == nullptr || d->fd_ < 0 || d->not_ready) return STA_NOINIT;
        return d->write_protected ? STA_PROTECT : 0;
    }
    static DRESULT read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
        ImageDisk* d = of(lun);
        if (d == nullptr || d->not_ready) return RES_NOTRDY;
        // The first test keeps the subtraction from wrapping, and the form avoids overflow in
        // `sector + count`.
        if (sector >= d->sectors_ || count > d->sectors_ - sector) return RES_PARERR;
        // Unsigned arithmetic checks both ends: for sectors 10 to 13, a fault at 12 gives 2 < 4
        // and fails, while one at 9 wraps to a huge value and passes.
        if (d->fail_read_at != kNone && d->fail_read_at - sector < count) return RES_ERROR;
        ssize_t n = ::pread(d->fd_, buff, count * 512ull, static_cast<off_t>(sector) * 512);
        d->reads += count;
        d->read_cmds++;
        return n == static_cast<ssize_t>(count * 512ull) ? RES_OK : RES_ERROR;
    }
    static DRESULT write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
        ImageDisk* d = of(lun);
        if (d == nullptr || d->not_ready) return RES_NOTRDY;
        if (d->write_protected) return RES_WRPRT;
        if (sector >= d->sectors_ || count > d->sectors_ - sector) return RES_PARERR;
        if (d->fail_writes || (d->fail_write_at != kNone && d->fail_write_at - sector < count)) return RES_ERROR;
        if (d->write_limit != kNoLimit && d->writes + count > d->write_limit) {
            // With `writes` 10, limit 13 and count 8, three sectors land whole and the fourth gets
            // the torn bytes. `part` is always below `count`, so that sector lies within the
            // buffer.
            uint64_t part = d->write_limit > d->writes ? d->write_limit - d->writes : 0;
            if (part && ::pwrite(d->fd_, buff, part * 512, static_cast<off_t>(sector) * 512) < 0)
                return RES_ERROR;
            if (d->torn_bytes && ::pwrite(d->fd_, buff + part * 512, d->torn_bytes,
                                          static_cast<off_t>(sector + part) * 512) < 0)
                return RES_ERROR;
            // Cleared so later writes, which find `part` 0, leave the image untouched and just
            // fail.
            d->torn_bytes = 0;
            d->writes += part;
            if (part) d->write_cmds++;
            return RES_ERROR;
        }
        ssize_t n = ::pwrite(d->fd_, buff, count * 512ull, static_cast<off_t>(sector) * 512);
        for (UINT i = 0; d->write_log && i < count; i++) d->write_log->push_back(sector + i);
        d->writes += count;
        d->write_cmds++;
        return n == static_cast<ssize_t>(count * 512ull) ? RES_OK : RES_ERROR;
    }
    static DRESULT ioctl(BYTE lun, BYTE cmd, void* buff) {
        ImageDisk* d = of(lun);
        if (d == nullptr || d->not_ready) return RES_NOTRDY;
        switch (cmd) {
            // Writes go straight to the file, so there is nothing to flush, even after a cut.
            case CTRL_SYNC: return RES_OK;
            case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = d->sectors_; return RES_OK;
            case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
            case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = d->block_size; return RES_OK;
            default: return RES_PARERR;
        }
    }
    static inline const Diskio_drvTypeDef kDriver = {status, status, read, write, ioctl};

    int fd_ = -1;
    LBA_t sectors_ = 0;
    int lun_ = 0;
    bool linked_ = false;
    char path_[4] = {0, 0, 0, 0};
};
