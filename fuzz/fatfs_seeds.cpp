// Writes the seed images of the FAT library's fuzz target: small FAT12, FAT16, FAT32 and exFAT
// volumes made and filled by the library, one behind a partition table. Usage: fuzz_fatfs_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fatfs_disk.h"
#include "ff.h"

// Both volumes map to drive 0 with partition 0, which tells FatFs to look for the volume itself,
// so one table serves the images that start with a boot sector and the one behind a partition
// table.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {0, 0}};

namespace {

// Needs a freshly formatted volume mounted as "0:", since f_mkdir and FA_CREATE_NEW both fail on a
// name that exists. Parents are made before what they hold.
bool fill() {
    if (f_mkdir("0:/Some Directory") != FR_OK || f_mkdir("0:/Some Directory/inner") != FR_OK) return false;
    const char* files[] = {"0:/short.txt", "0:/A Long File Name.txt", "0:/Some Directory/inner/x.bin",
                           "0:/Some Directory/\xc3\xa9t\xc3\xa9.txt"};
    for (int i = 0; i < 4; i++) {
        FIL f;
        UINT bw;
        if (f_open(&f, files[i], FA_WRITE | FA_CREATE_NEW) != FR_OK) return false;
        // Lengths grow by 700: 100, 800, 1500 and 2200 bytes, so the last file spans five 512-byte
        // sectors.
        std::string text(100 + 700 * i, static_cast<char>('a' + i));
        f_write(&f, text.data(), static_cast<UINT>(text.size()), &bw);
        if (f_close(&f) != FR_OK) return false;
    }
    return f_setlabel("0:SEED") == FR_OK;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fatfuzz;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_fatfs_seeds DIR\n");
        return 64;
    }
    char path[4];
    if (FATFS_LinkDriver(&kDriver, path) != 0) return 1;
    struct Seed {
        const char* name;
        // FAT32 is only valid with more than 65525 clusters, hence 70000 sectors for that seed.
        LBA_t sectors;  // volume size
        BYTE opt;
    } seeds[] = {{"fat12", 2048, FM_FAT | FM_SFD},
                 {"fat16", 16384, FM_FAT | FM_SFD},
                 {"fat32", 70000, FM_FAT32 | FM_SFD},
                 {"exfat", 8192, FM_EXFAT | FM_SFD},
                 {"fat16_partitioned", kSectors, FM_FAT}};
    for (const auto& s : seeds) {
        // The disk is shared by all seeds; sectors left from the previous one would end up in this
        // image.
        disk().sectors.clear();
        disk().size = s.sectors;  // the volume fills a drive of this size
        BYTE work[512];
        FATFS fs;
        FRESULT r = f_mkfs("0:", s.opt, 0, work, sizeof work);
        if (r == FR_OK) r = f_mount(&fs, "0:", 1);
        if (r != FR_OK || !fill()) {
            std::fprintf(stderr, "seed %s: %d\n", s.name, r);
            return 1;
        }
        // The library keeps a pointer to fs, which dies at the end of this pass.
        f_mount(nullptr, "0:", 0);
        auto bytes = disk().save();
        std::ofstream(std::string(argv[1]) + "/" + s.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("%s: %zu bytes\n", s.name, bytes.size());
    }
    return 0;
}
