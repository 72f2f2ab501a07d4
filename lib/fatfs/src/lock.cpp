// Table of open files and directories, for the sharing rules: an object is known by its volume,
// its directory and its entry's offset there.
#include "ff_int.h"

namespace ffi {

namespace {

struct OpenObject {
    FATFS* fs;     // 0 for a free slot
    DWORD clu;     // first cluster of the directory holding the entry
    DWORD ofs;     // offset of the entry
    WORD ctr;      // readers, or kWriter
};
constexpr WORD kWriter = 0x100;
OpenObject g_open[FF_FS_LOCK];

int find(const DIR* dp) {
    for (int i = 0; i < FF_FS_LOCK; i++) {
        if (g_open[i].fs == dp->obj.fs && g_open[i].clu == dp->obj.sclust && g_open[i].ofs == dp->dptr) return i;
    }
    return -1;
}

}  // namespace

FRESULT chk_lock(const DIR* dp, int acc) {
    int i = find(dp);
    if (i < 0) {
        if (acc == 2) return FR_OK;
        for (const auto& o : g_open) {
            if (o.fs == nullptr) return FR_OK;
        }
        return FR_TOO_MANY_OPEN_FILES;
    }
    return (acc != 0 || g_open[i].ctr == kWriter) ? FR_LOCKED : FR_OK;
}

bool lock_space() {
    for (const auto& o : g_open) {
        if (o.fs == nullptr) return true;
    }
    return false;
}

UINT inc_lock(const DIR* dp, int acc) {
    int i = find(dp);
    if (i < 0) {
        for (i = 0; i < FF_FS_LOCK && g_open[i].fs != nullptr; i++) {
        }
        if (i == FF_FS_LOCK) return 0;
        g_open[i] = {dp->obj.fs, dp->obj.sclust, dp->dptr, 0};
    }
    if (acc >= 1 && g_open[i].ctr) return 0;  // already open: no writer beside it
    g_open[i].ctr = acc ? kWriter : static_cast<WORD>(g_open[i].ctr + 1);
    return static_cast<UINT>(i + 1);
}

FRESULT dec_lock(UINT id) {
    if (id == 0 || id > FF_FS_LOCK) return FR_INT_ERR;
    OpenObject& o = g_open[id - 1];
    WORD n = o.ctr == kWriter ? 0 : static_cast<WORD>(o.ctr ? o.ctr - 1 : 0);
    o.ctr = n;
    if (n == 0) o.fs = nullptr;
    return FR_OK;
}

bool has_writer(const FATFS* fs) {
    for (const auto& o : g_open) {
        if (o.fs == fs && o.ctr == kWriter) return true;
    }
    return false;
}

void clear_lock(const FATFS* fs) {
    for (auto& o : g_open) {
        if (o.fs == fs) o.fs = nullptr;
    }
}

}  // namespace ffi
