// sdcard-extract IMAGE DIR: copies the two partitions of a card image into DIR/bkp and DIR/ext
// through the FAT library, for tests that compare a card image with a card folder.
#include <diskio.h>
#include <ff.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads a FAT card image and writes its files into two host folders. main opens the image and puts
// its descriptor and sector count into these two globals, links one driver for two drives, then
// mounts each drive and hands it to extract, which walks the folders recursively. The FAT library
// reaches the image through the image_ callbacks, so both globals must be set before the first
// mount.
int image_fd = -1;
LBA_t image_sectors = 0;

// The image is only read: reported write-protected, so that a volume left dirty is listed as it
// stands rather than recovered at mount.
DSTATUS image_initialize(BYTE) {
    return image_fd >= 0 ? STA_PROTECT : STA_NOINIT;
}
DSTATUS image_status(BYTE) {
    return image_fd >= 0 ? STA_PROTECT : STA_NOINIT;
}
DRESULT image_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    // The sum is taken in 64 bits so that a sector near the top of a 32-bit LBA_t cannot wrap past
    // the check.
    if (sector + uint64_t(count) > image_sectors) return RES_PARERR;
    ssize_t n = ::pread(image_fd, buff, size_t(count) * 512, off_t(uint64_t(sector) * 512));
    return n == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}
DRESULT image_write(BYTE, const BYTE*, LBA_t, UINT) {
    return RES_WRPRT;
}
DRESULT image_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = image_sectors;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}
const Diskio_drvTypeDef image_driver = {image_initialize, image_status, image_read, image_write, image_ioctl};

bool extract(const std::string& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    DIR dir;
    if (f_opendir(&dir, from.c_str()) != FR_OK) {
        std::fprintf(stderr, "sdcard-extract: cannot open %s\n", from.c_str());
        return false;
    }
    bool ok = true;
    FILINFO info;
    FRESULT listed;
    // An empty name marks the end of the folder. Testing ok first keeps listed at the last real
    // result after a failed entry.
    while (ok && (listed = f_readdir(&dir, &info)) == FR_OK && info.fname[0]) {
        const std::string path = from + "/" + info.fname;
        if (info.fattrib & AM_DIR) {
            ok = extract(path, to / info.fname);
            continue;
        }
        FIL file;
        if (f_open(&file, path.c_str(), FA_READ) != FR_OK) {
            std::fprintf(stderr, "sdcard-extract: cannot open %s\n", path.c_str());
            return false;
        }
        std::ofstream out(to / info.fname, std::ios::binary);
        std::vector<char> buffer(65536);
        UINT got = 0;
        FRESULT result;
        // FR_OK with zero bytes is the end of the file; the result kept from the last call tells
        // that from a read error.
        while ((result = f_read(&file, buffer.data(), UINT(buffer.size()), &got)) == FR_OK && got > 0)
            out.write(buffer.data(), got);
        f_close(&file);
        // A failed write to the host file ends here too, then with code 0 in the message.
        if (result != FR_OK || !out) {
            std::fprintf(stderr, "sdcard-extract: cannot read %s (%d)\n", path.c_str(), int(result));
            ok = false;
        }
    }
    if (ok && listed != FR_OK) {
        std::fprintf(stderr, "sdcard-extract: cannot list %s (%d)\n", from.c_str(), int(listed));
        ok = false;
    }
    f_closedir(&dir);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sdcard-extract IMAGE DIR\n");
        return 64;
    }
    image_fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (image_fd < 0 || fstat(image_fd, &st) != 0) {
        std::fprintf(stderr, "sdcard-extract: cannot open %s\n", argv[1]);
        return 66;
    }
    // A partial last sector is left out: 1000 bytes give 1 sector.
    image_sectors = LBA_t(st.st_size / 512);
    char path0[4], path1[4];
    FATFS volumes[2];
    // The link order sets the drive numbers that the literals "0:" and "1:" below rely on.
    FATFS_LinkDriver(&image_driver, path0);
    FATFS_LinkDriver(&image_driver, path1);
    const std::filesystem::path out = argv[2];
    bool ok = true;
    for (const auto& [drive, folder] : {std::pair{"0:", "bkp"}, std::pair{"1:", "ext"}}) {
        FATFS* fs = &volumes[drive[0] - '0'];
        // Option 1 mounts at once, so that a bad volume is reported here and the other drive still
        // gets its turn.
        FRESULT result = f_mount(fs, drive, 1);
        if (result != FR_OK) {
            std::fprintf(stderr, "sdcard-extract: cannot mount %s (%d)\n", drive, int(result));
            ok = false;
            continue;
        }
        // extract stands left of && so that it runs even when the first drive failed.
        ok = extract(drive, out / folder) && ok;
    }
    return ok ? 0 : 1;
}
