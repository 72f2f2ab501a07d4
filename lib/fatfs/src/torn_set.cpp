// Entries left torn by an interrupted directory write: an exFAT set created with only its first
// entries on the medium, or rewritten in place with only some of its entries (or bytes) new; FAT long
// name entries whose short entry never landed. Used by the lost-cluster walk of a volume found dirty
// at mount.
#include "ff_int.h"

namespace ffi {

namespace {

constexpr BYTE kFile = 0x85, kStream = 0xC0, kName = 0xC1;

bool in_use_secondary(BYTE type) {
    return (type & 0xC0) == 0xC0;
}

// A complete set whose stream and name agree with each other and with the volume: only its checksum
// is off, as when a rewrite in place (new size, new first cluster) was cut between its entries.
bool consistent(FATFS* fs, const BYTE* set) {
    UINT n = set[1];
    const BYTE* st = set + 32;
    UINT len = st[3];
    if (st[0] != kStream || !(st[1] & 0x01) || len == 0 || (len + 14) / 15 > n - 1) return false;
    for (UINT i = 0; i < (len + 14) / 15; i++) {
        if (set[64 + i * 32] != kName) return false;
    }
    WCHAR name[255];
    for (UINT i = 0; i < len; i++) name[i] = ld16(set + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    if (name_hash(fs, name, len) != ld16(st + 4)) return false;
    DWORD clst = ld32(st + 20);
    QWORD valid = ld64(st + 8), size = ld64(st + 24);
    QWORD heap = static_cast<QWORD>(fs->n_fatent - 2) * fs->csize * SS;
    if (valid > size || size > heap || (clst == 0) != (size == 0)) return false;
    if (clst == 0) return true;
    if (clst < 2 || clst >= fs->n_fatent) return false;
    // A set torn inside its stream entry can pair a chained file's flags with the first cluster of
    // a contiguous run, whose FAT entry is free: a FAT chain must start with a link in use.
    if (st[1] & 0x02) return true;
    const DWORD next = get_fat(fs, clst);
    return next != DISK_ERROR && next >= 2;
}

}  // namespace

FRESULT repair_torn_set(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD start = dp->blk_ofs;
    FRESULT res = dir_sdi(dp, start);
    if (res == FR_OK) res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE set[19 * 32];
    std::memcpy(set, dir_entry(dp), 32);
    UINT n = set[1];
    // A primary that does not say how many entries are its own is not a torn write.
    if (set[0] != kFile || n < 2 || n > 18) return FR_INT_ERR;
    // Its secondaries: in-use secondary entries right after it; a free entry, a primary or the end
    // of the directory ends them.
    UINT have = 0;
    while (have < n) {
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) break;
        if (res == FR_OK) res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        const BYTE* e = dir_entry(dp);
        if (!in_use_secondary(e[0])) break;
        std::memcpy(set + 32 * ++have, e, 32);
    }
    bool complete = have == n;
    // A whole set with a right checksum was written as it is: damage of another kind.
    if (complete && set_checksum(set) == ld16(set + 2)) return FR_INT_ERR;
    bool kept = complete && consistent(fs, set);
    // Kept: the checksum is made right. Dropped: the entries of the set are no longer in use, so its
    // clusters are not marked and come free.
    if (kept) st16(set + 2, set_checksum(set));
    res = dir_sdi(dp, start);
    for (UINT i = 0; res == FR_OK && i <= have; i++) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE* e = dir_entry(dp);
        if (kept)
            std::memcpy(e, set + 32 * i, 32);
        else
            e[0] = static_cast<BYTE>(e[0] & 0x7F);
        fs->wflag = 1;
        if (i < have) res = dir_next(dp, false);
    }
    if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    return dir_sdi(dp, start);
}

namespace {

BYTE short_sum(const BYTE* e) {
    BYTE sum = 0;
    for (int i = 0; i < 11; i++) sum = static_cast<BYTE>(((sum >> 1) | (sum << 7)) + e[i]);
    return sum;
}

// Marks `n` entries from `ofs` of the directory deleted.
FRESULT delete_entries(const DIR* dir, DWORD ofs, UINT n) {
    DIR d = *dir;
    FRESULT res = dir_sdi(&d, ofs);
    for (UINT i = 0; res == FR_OK && i < n; i++) {
        res = move_window(d.obj.fs, d.sect);
        if (res != FR_OK) break;
        *dir_entry(&d) = 0xE5;
        d.obj.fs->wflag = 1;
        if (i + 1 < n) res = dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

}  // namespace

FRESULT drop_orphan_lfns(const DIR* dir) {
    DIR d = *dir;
    FATFS* fs = d.obj.fs;
    DWORD run = 0;  // the pending run of long name entries: first offset, count, next order, sum
    UINT len = 0;
    BYTE ord = 0, sum = 0;
    bool bad = false;
    FRESULT res = dir_sdi(&d, 0);
    while (res == FR_OK) {
        res = move_window(fs, d.sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(&d);
        BYTE c = e[0], esum = e[13];
        if (c == 0) break;
        bool lfn = c != 0xE5 && (e[11] & AM_MASK) == AM_LFN;
        // A run is sound when its orders count down to 1 under one sum and the short entry right
        // after it has that sum.
        bool closes = !lfn && c != 0xE5 && !(e[11] & AM_VOL) && !bad && ord == 0 && sum == short_sum(e);
        bool continues = lfn && !(c & 0x40) && len && !bad && c == ord && esum == sum;
        if (continues) {
            len++;
            ord--;
        } else {
            if (len && !closes) res = delete_entries(&d, run, len);
            len = 0;
            if (res == FR_OK && lfn) {  // a new run; one that does not start with its last entry is bad
                run = d.dptr;
                len = 1;
                sum = esum;
                ord = static_cast<BYTE>((c & 0x3F) - 1);
                bad = !(c & 0x40) || (c & 0x3F) < 1 || (c & 0x3F) > 20;
            }
        }
        if (res == FR_OK) res = dir_next(&d, false);
    }
    if (res == FR_NO_FILE || res == FR_OK) res = len ? delete_entries(&d, run, len) : FR_OK;
    return res;
}

FRESULT cut_free_link(FATFS* fs, DWORD clst, DWORD nxt, bool* cut) {
    *cut = false;
    if (fs->fs_type == FS_EXFAT || nxt < 2 || nxt >= fs->n_fatent) return FR_OK;
    DWORD after = get_fat(fs, nxt);
    if (after == DISK_ERROR) return FR_DISK_ERR;
    if (after != 0) return FR_OK;
    *cut = true;
    return put_fat(fs, clst, end_of_chain(fs));
}

}  // namespace ffi
