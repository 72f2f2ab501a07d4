// Path walk from the root of a volume.
#include "ff_int.h"

namespace ffi {

void set_root(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    dp->obj.attr = AM_DIR;
    dp->obj.c_scl = 0;
    dp->obj.c_size = 0;
    dp->obj.c_stat = 0;
    dp->obj.c_ofs = 0;
    dp->obj.valid = 0;
}

void enter_dir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        dp->obj.c_scl = dp->obj.sclust;
        dp->obj.c_size = static_cast<DWORD>(dp->obj.objsize);
        dp->obj.c_stat = dp->obj.stat;
        dp->obj.c_ofs = dp->blk_ofs;
        dp->obj.sclust = ld32(g.dirbuf + 52);
        dp->obj.objsize = ld64(g.dirbuf + 56);
        dp->obj.valid = ld64(g.dirbuf + 40);
        dp->obj.stat = g.dirbuf[33] & ST_CONTIGUOUS;
        dp->obj.attr = static_cast<BYTE>(ld16(g.dirbuf + 4));
    } else {
        const BYTE* e = dir_entry(dp);
        dp->obj.sclust = ld_clust(fs, e);
        dp->obj.attr = e[11];
        dp->obj.objsize = 0;
        dp->obj.stat = 0;
    }
}

// Finds the object of `path`: FR_OK with dp at its entry (g.ns has NS_NONAME for the root),
// FR_NO_FILE when the last component is missing, FR_NO_PATH when a directory on the way is.
FRESULT follow_path(DIR* dp, const TCHAR* path) {
    while (*path == '/' || *path == '\\') path++;
    set_root(dp);
    if (static_cast<BYTE>(*path) < ' ') {
        g.ns = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    FATFS* fs = dp->obj.fs;
    for (;;) {
        FRESULT res = create_name(&path);
        if (res != FR_OK) return res;
        res = dir_find(dp);
        if (res != FR_OK) {
            if (res == FR_NO_FILE && !(g.ns & NS_LAST)) res = FR_NO_PATH;
            return res;
        }
        if (g.ns & NS_LAST) return FR_OK;
        BYTE attr = fs->fs_type == FS_EXFAT ? static_cast<BYTE>(ld16(g.dirbuf + 4)) : dir_entry(dp)[11];
        if (!(attr & AM_DIR)) return FR_NO_PATH;
        enter_dir(dp);
    }
}

}  // namespace ffi
