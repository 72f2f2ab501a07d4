// FAT library on a mutated image: mount, walk the whole tree reading every file, then change the
// volume (create, write, mkdir, unlink, label) and walk it again. Nothing may crash, no listing may
// run past the largest directory, and no write may land outside the mounted volume.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fatfs_disk.h"
#include "ff.h"

PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {0, 0}};

namespace {

char g_path[4];
BYTE g_buf[4096];

void walk(const std::string& dir, int depth, std::string* some_file) {
    DIR d;
    if (f_opendir(&d, dir.c_str()) != FR_OK) return;
    FILINFO fi;
    for (unsigned n = 0;; n++) {
        if (n > 70000) abort();  // more items than any directory can hold: the listing does not end
        if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;
        std::string path = dir + "/" + fi.fname;
        FILINFO st;
        f_stat(path.c_str(), &st);
        if (fi.fattrib & AM_DIR) {
            if (depth < 4) walk(path, depth + 1, some_file);  // a directory may point back at its parent
            continue;
        }
        if (some_file->empty()) *some_file = path;
        FIL f;
        if (f_open(&f, path.c_str(), FA_READ) != FR_OK) continue;
        UINT br = 0;
        for (int i = 0; i < 1024 && f_read(&f, g_buf, sizeof g_buf, &br) == FR_OK && br == sizeof g_buf; i++) {
        }
        f_lseek(&f, f_size(&f) / 2);
        f_read(&f, g_buf, 100, &br);
        f_close(&f);
    }
    f_closedir(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fatfuzz;
    if (g_path[0] == 0 && FATFS_LinkDriver(&kDriver, g_path) != 0) abort();
    disk().load(data, size);
    disk().bad_write = false;
    disk().write_low = 0;
    disk().write_high = kSectors;
    static FATFS fs;
    if (f_mount(&fs, "0:", 1) != FR_OK) return 0;
    disk().write_low = fs.volbase;
    disk().write_high = fs.volbase + fs.volsize;

    DWORD nclst;
    FATFS* pfs;
    f_getfree("0:", &nclst, &pfs);
    char label[40];
    DWORD vsn;
    f_getlabel("0:", label, &vsn);
    std::string some_file;
    walk("0:", 0, &some_file);

    FIL f;
    if (f_open(&f, "0:/a new file with a long name.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        UINT bw;
        for (int i = 0; i < 3; i++) f_write(&f, g_buf, 1500, &bw);
        f_lseek(&f, 700);
        f_truncate(&f);
        f_close(&f);
    }
    f_mkdir("0:/new dir");
    if (!some_file.empty()) {
        if (f_open(&f, some_file.c_str(), FA_READ | FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
            UINT bw;
            f_write(&f, "tail", 4, &bw);
            f_close(&f);
        }
        f_unlink(some_file.c_str());
    }
    f_setlabel("0:FUZZ");
    f_getfree("0:", &nclst, &pfs);
    if (f_mount(&fs, "0:", 1) == FR_OK) walk("0:", 0, &some_file);
    f_mount(nullptr, "0:", 0);
    if (disk().bad_write) abort();  // a write outside the volume
    return 0;
}
