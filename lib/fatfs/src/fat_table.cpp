// The FAT, cluster chains and the exFAT allocation bitmap.
#include "ff_int.h"

namespace ffi {

// Clusters are numbered from 2, so with 8 sectors each, cluster 5 starts at database + 24.
// Clusters 0 and 1 wrap to huge values, which lets one comparison catch both ends; 0 is returned
// for an invalid cluster.
LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + clst * fs->csize;
}

DWORD end_of_chain(const FATFS* fs) {
    switch (fs->fs_type) {
        case FS_FAT12: return 0xFFF;
        case FS_FAT16: return 0xFFFF;
        case FS_FAT32: return 0x0FFFFFFF;
        default: return 0xFFFFFFFF;
    }
}

// Returns the raw link of a cluster, 1 for an invalid cluster or file system type and DISK_ERROR
// when the sector cannot be read. Callers must test for these two before treating the value as a
// link or an end mark.
DWORD get_fat(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // Entries are 12 bits wide, so two share three bytes: cluster 5 has the high half of
            // byte 7 and all of byte 8.
            UINT bc = clst + clst / 2;
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return DISK_ERROR;
            // The low byte is saved before the window moves, because an entry can cross a sector
            // boundary.
            UINT lo = fs->win[bc % SS];
            bc++;
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return DISK_ERROR;
            UINT w = lo | fs->win[bc % SS] << 8;
            return (clst & 1) ? w >> 4 : w & 0xFFF;
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return DISK_ERROR;
            return ld16(fs->win + clst * 2 % SS);
        case FS_FAT32:
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return DISK_ERROR;
            // The top four bits of a FAT32 entry are reserved and not part of the link; put_fat
            // keeps them as they were.
            return ld32(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
        case FS_EXFAT:
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return DISK_ERROR;
            // End of chain (0xFFFFFFFF) and bad (0xFFFFFFF7) come out above any cluster number.
            return ld32(fs->win + clst * 4 % SS) & 0x7FFFFFFF;
        default: return 1;
    }
}

// Changes the FAT through the sector window and marks it dirty without flushing. The new value is
// not checked, so the caller must pass a valid link, an end mark or 0.
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            res = move_window(fs, fs->fatbase + bc / SS);
            if (res != FR_OK) return res;
            BYTE* p = fs->win + bc % SS;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4 & 0xF0)) : static_cast<BYTE>(val);
            // Must be set before the second move_window, or the first half of the entry would be
            // lost when the two bytes lie in different sectors.
            fs->wflag = 1;
            bc++;
            res = move_window(fs, fs->fatbase + bc / SS);
            if (res != FR_OK) return res;
            p = fs->win + bc % SS;
            *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | (val >> 8 & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = move_window(fs, fs->fatbase + clst / (SS / 2));
            if (res != FR_OK) return res;
            st16(fs->win + clst * 2 % SS, static_cast<WORD>(val));
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32:
        case FS_EXFAT: {
            res = move_window(fs, fs->fatbase + clst / (SS / 4));
            if (res != FR_OK) return res;
            BYTE* p = fs->win + clst * 4 % SS;
            if (fs->fs_type == FS_FAT32) val = (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000);
            st32(p, val);
            fs->wflag = 1;
            return FR_OK;
        }
        default: return FR_INT_ERR;
    }
}

namespace {

DWORD cluster_bytes(const FATFS* fs) { return static_cast<DWORD>(fs->csize) * SS; }

// Clusters held by a contiguous exFAT object.
DWORD contiguous_count(const FFOBJID* obj) {
    DWORD bcs = cluster_bytes(obj->fs);
    // Rounds up: with 4096-byte clusters, 4097 bytes take two. A size of 0 gives 0 clusters, so
    // objsize must be current before anything relies on this count.
    return static_cast<DWORD>((obj->objsize + bcs - 1) / bcs);
}

// exFAT: first free cluster after clst (wrapping), 0 when full.
DWORD find_bitmap(FATFS* fs, DWORD clst) {
    DWORD n = fs->n_fatent - 2;
    // Bit i stands for cluster i + 2, so this is the bit after clst. A value out of range, such as
    // the 1 create_chain passes without a hint, starts at the first cluster.
    DWORD i = (clst >= 2 && clst < fs->n_fatent) ? clst - 2 + 1 : 0;
    for (DWORD tried = 0; tried < n; tried++, i++) {
        if (i >= n) i = 0;
        if (move_window(fs, fs->bitbase + i / 8 / SS) != FR_OK) return DISK_ERROR;
        BYTE b = fs->win[i / 8 % SS];
        if (b == 0xFF && i % 8 == 0 && n - i >= 8) {  // skip a full byte
            // Adds only 7 because the loop header adds the eighth. The last partial byte is tested
            // bit by bit.
            i += 7;
            tried += 7;
            continue;
        }
        if (!(b & (1 << (i % 8)))) return i + 2;
    }
    return 0;
}

// Sets or clears ncl bits from clst on. A bit already in the wanted state stops it with
// FR_INT_ERR, which reveals a double allocation or release; bits changed before that stay changed.
FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD ncl, bool set) {
    for (; ncl > 0; ncl--, clst++) {
        if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
        DWORD i = clst - 2;
        FRESULT res = move_window(fs, fs->bitbase + i / 8 / SS);
        if (res != FR_OK) return res;
        BYTE* p = fs->win + i / 8 % SS;
        BYTE bit = static_cast<BYTE>(1 << (i % 8));
        if (static_cast<bool>(*p & bit) == set) return FR_INT_ERR;  // already in that state
        *p ^= bit;
        fs->wflag = 1;
    }
    return FR_OK;
}

// exFAT: writes the FAT links of a contiguous object up to and including `last`.
FRESULT fill_chain(FFOBJID* obj, DWORD last) {
    // For a run from 10 to 12 this writes 10 -> 11 and 11 -> 12, and the end mark for 12 follows.
    for (DWORD c = obj->sclust; c < last; c++) {
        FRESULT res = put_fat(obj->fs, c, c + 1);
        if (res != FR_OK) return res;
    }
    FRESULT res = put_fat(obj->fs, last, 0xFFFFFFFF);
    if (res != FR_OK) return res;
    // Cleared only once all links are written, since next_cluster reads the FAT from then on.
    obj->stat = static_cast<BYTE>(obj->stat & ~ST_CONTIGUOUS);
    return FR_OK;
}

}  // namespace

// A contiguous object has no FAT links to rely on, so its successor is computed from sclust and
// objsize. Its last cluster gives 0x7FFFFFFF, the same value get_fat returns for an exFAT end
// mark, so callers test both kinds alike.
DWORD next_cluster(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (fs->fs_type == FS_EXFAT && (obj->stat & ST_CONTIGUOUS)) {
        if (clst < obj->sclust || clst >= fs->n_fatent) return 1;
        if (clst - obj->sclust + 1 >= contiguous_count(obj)) return 0x7FFFFFFF;
        return clst + 1;
    }
    return get_fat(fs, clst);
}

// Starts a new chain when clst is 0, otherwise appends after clst or returns the successor it
// already has. Results that are not clusters: 0 for no space, 1 for an inconsistent volume,
// DISK_ERROR for failed access. Setting sclust and objsize is left to the caller.
DWORD create_chain(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        // Without a usable hint the search starts after 1, which is cluster 2.
        if (scl == 0 || scl >= fs->n_fatent) scl = 1;
    } else {
        DWORD cs = next_cluster(obj, clst);
        // DISK_ERROR needs its own test, or it would pass for an end mark below and the chain
        // would be extended.
        if (cs < 2 || cs == DISK_ERROR) return cs;
        if (cs < fs->n_fatent) return cs;  // already linked
        scl = clst;
    }
    if (fs->free_clst == 0) return 0;
    DWORD ncl = 0;
    if (fs->fs_type == FS_EXFAT) {
        // A new object starts as one contiguous run without FAT links; it keeps that while it grows
        // into the cluster right after its last one, and gets its links written once it cannot.
        ncl = find_bitmap(fs, scl);
        if (ncl == 0 || ncl == DISK_ERROR) return ncl;
        if (change_bitmap(fs, ncl, 1, true) != FR_OK) return 1;
        bool linked = true;
        if (clst == 0) {
            obj->stat |= ST_CONTIGUOUS;
            linked = false;
        } else if (obj->stat & ST_CONTIGUOUS) {
            // If clst is 12, getting 13 keeps the run contiguous. Getting 20 writes the links up
            // to 12 first, and then 12 is linked to 20 below.
            linked = ncl != clst + 1;
            FRESULT res = linked ? fill_chain(obj, clst) : FR_OK;
            if (res != FR_OK) return res == FR_DISK_ERR ? DISK_ERROR : 1;
        }
        if (!linked) {
            fs->last_clst = ncl;
            // A count above the number of clusters means it is not known, so it is left alone.
            if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
            fs->fsi_flag |= 1;
            return ncl;
        }
    } else {
        DWORD n = fs->n_fatent - 2;
        DWORD c = scl;
        for (DWORD tried = 0;; tried++) {
            if (tried >= n) return 0;
            c++;
            if (c >= fs->n_fatent) c = 2;
            DWORD v = get_fat(fs, c);
            if (v == DISK_ERROR || v == 1) return v;
            if (v == 0) break;
        }
        ncl = c;
    }
    // The new cluster gets its end mark before the old chain points to it, so if this first write
    // fails the old chain still ends where it did.
    FRESULT res = put_fat(fs, ncl, end_of_chain(fs));
    if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
    if (res != FR_OK) return res == FR_DISK_ERR ? DISK_ERROR : 1;
    fs->last_clst = ncl;
    if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
    fs->fsi_flag |= 1;
    return ncl;
}

// Frees the chain from clst to its end; pclst is the last cluster to keep, or 0 for none. A
// contiguous object's length comes from objsize, so the caller may shrink that only after this
// call.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    bool contiguous = fs->fs_type == FS_EXFAT && (obj->stat & ST_CONTIGUOUS);
    if (pclst != 0 && !contiguous) {
        res = put_fat(fs, pclst, end_of_chain(fs));
        if (res != FR_OK) return res;
    }
    if (contiguous) {
        // For a run of five clusters from 10, end is 15; with clst 12 the clusters 12 to 14 are
        // freed.
        DWORD end = obj->sclust + contiguous_count(obj);
        if (clst < obj->sclust || end > fs->n_fatent || clst >= end) return FR_INT_ERR;
        res = change_bitmap(fs, clst, end - clst, false);
        if (res != FR_OK) return res;
        if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst += end - clst;
        return FR_OK;
    }
    for (DWORD steps = 0; steps < fs->n_fatent; steps++) {
        // The link must be read before the entry is cleared, or the rest of the chain could not be
        // found.
        DWORD nxt = get_fat(fs, clst);
        if (nxt == DISK_ERROR) return FR_DISK_ERR;
        if (nxt < 2) return note_failure(fs, FR_INT_ERR);  // free or invalid link inside the chain
        // On exFAT the bitmap alone decides what is free, so the old links stay in the FAT.
        if (fs->fs_type == FS_EXFAT) {
            res = change_bitmap(fs, clst, 1, false);
        } else {
            res = put_fat(fs, clst, 0);
        }
        if (res != FR_OK) return res;
        if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        fs->fsi_flag |= 1;
        if (nxt >= fs->n_fatent) return FR_OK;
        clst = nxt;
    }
    return note_failure(fs, FR_INT_ERR);  // the chain loops
}

// Counts by scanning the volume; *nclst is written only on success, and fs->free_clst is not
// touched.
FRESULT count_free(FATFS* fs, DWORD* nclst) {
    DWORD n = 0;
    if (fs->fs_type == FS_EXFAT) {
        DWORD total = fs->n_fatent - 2;
        for (DWORD i = 0; i < total;) {
            FRESULT res = move_window(fs, fs->bitbase + i / 8 / SS);
            if (res != FR_OK) return res;
            BYTE b = fs->win[i / 8 % SS];
            if (i % 8 == 0 && total - i >= 8) {
                // A full byte is counted at once: 0xF1 has five bits set, so three clusters are
                // free. The tail goes bit by bit, because bits past the last cluster must not
                // count.
                n += 8 - static_cast<DWORD>(__builtin_popcount(b));
                i += 8;
            } else {
                if (!(b & (1 << (i % 8)))) n++;
                i++;
            }
        }
    } else if (fs->fs_type == FS_FAT12) {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v = get_fat(fs, c);
            if (v == DISK_ERROR) return FR_DISK_ERR;
            if (v == 0) n++;
        }
    } else {  // FAT16/32: sector by sector
        const UINT esize = fs->fs_type == FS_FAT32 ? 4 : 2;
        const UINT per_sect = SS / esize;
        for (DWORD c = 2; c < fs->n_fatent;) {
            FRESULT res = move_window(fs, fs->fatbase + c / per_sect);
            if (res != FR_OK) return res;
            // First entry of the next sector: with 256 entries per sector the first round covers
            // clusters 2 to 255.
            DWORD end = (c / per_sect + 1) * per_sect;
            if (end > fs->n_fatent) end = fs->n_fatent;
            const BYTE* p = fs->win + c % per_sect * esize;
            if (esize == 4) {
                for (; c < end; c++, p += 4) n += (ld32(p) & 0x0FFFFFFF) == 0;
            } else {
                for (; c < end; c++, p += 2) n += ld16(p) == 0;
            }
        }
    }
    *nclst = n;
    return FR_OK;
}

FRESULT dir_clear(FATFS* fs, DWORD clst) {
    // The window serves as the zero buffer below, so pending changes in it must be written out
    // first.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    std::memset(fs->win, 0, SS);
    for (UINT i = 0; i < fs->csize; i++) {
        if (disk_write(fs->pdrv, fs->win, sect + i, 1) != RES_OK) return note_failure(fs, FR_DISK_ERR);
    }
    // The zeroed window now equals the cluster's first sector. Without this it would still pass
    // for the sector it held before.
    fs->winsect = sect;
    return FR_OK;
}

}  // namespace ffi
