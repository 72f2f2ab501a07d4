// Recovery of clusters that an interrupted session left allocated but that no file or directory
// uses (a file being written whose entry was never updated, a removal cut between its entry and its
// chain). Runs at mount on a volume still marked dirty.
#include <memory>

#include "ff_int.h"

namespace ffi {

namespace {

constexpr DWORD kMarkBytes = 8192;  // clusters looked at per pass: 8 per byte
constexpr UINT kMaxDepth = 64;      // deeper trees are left alone

// Clusters of one pass that are in use.
struct Marks {
    FATFS* fs;
    DWORD lo, n;  // first cluster and count of the pass
    BYTE* bits;
    void set(DWORD c) {
        if (c >= lo && c - lo < n) bits[(c - lo) / 8] |= static_cast<BYTE>(1 << ((c - lo) % 8));
    }
    bool get(DWORD c) const { return bits[(c - lo) / 8] & (1 << ((c - lo) % 8)); }
    bool in(DWORD c) const { return c >= lo && c - lo < n; }
};

DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * SS;
}

// Marks a FAT chain. With keep != 0 a file keeps the clusters its size covers and a longer chain is
// cut there (those clusters hold nothing the file ever recorded).
FRESULT mark_chain(Marks& m, DWORD clst, DWORD keep) {
    FATFS* fs = m.fs;
    for (DWORD steps = 0; clst >= 2 && clst < fs->n_fatent && steps < fs->n_fatent; steps++) {
        m.set(clst);
        DWORD nxt = get_fat(fs, clst);
        if (nxt == DISK_ERROR) return FR_DISK_ERR;
        if (keep != 0 && steps + 1 == keep) {
            if (nxt >= 2 && nxt < fs->n_fatent) return put_fat(fs, clst, end_of_chain(fs));
            return FR_OK;
        }
        bool cut;
        FRESULT res = cut_free_link(fs, clst, nxt, &cut);
        if (res != FR_OK || cut) return res;
        clst = nxt;
    }
    return FR_OK;
}

void mark_run(Marks& m, DWORD clst, QWORD bytes) {
    DWORD bcs = cluster_bytes(m.fs);
    QWORD n = (bytes + bcs - 1) / bcs;
    if (n == 0) n = 1;
    for (QWORD i = 0; i < n && clst + i < m.fs->n_fatent; i++) m.set(static_cast<DWORD>(clst + i));
}

// Marks an object found in a directory.
FRESULT mark_object(Marks& m, DWORD sclust, QWORD size, bool dir, bool contiguous) {
    if (sclust == 0) return FR_OK;
    if (contiguous) {
        mark_run(m, sclust, size);
        return FR_OK;
    }
    if (dir) return mark_chain(m, sclust, 0);
    DWORD bcs = cluster_bytes(m.fs);
    QWORD keep = (size + bcs - 1) / bcs;
    if (keep == 0) keep = 1;
    return mark_chain(m, sclust, keep > m.fs->n_fatent ? m.fs->n_fatent : static_cast<DWORD>(keep));
}

// exFAT: the bitmap and up-case table listed in the first cluster of the root.
FRESULT mark_exfat_tables(Marks& m) {
    FATFS* fs = m.fs;
    LBA_t sect = clst2sect(fs, fs->dirbase);
    for (UINT i = 0; i < fs->csize; i++) {
        FRESULT res = move_window(fs, sect + i);
        if (res != FR_OK) return res;
        for (UINT o = 0; o < SS; o += 32) {
            const BYTE* e = fs->win + o;
            if (e[0] == 0) return FR_OK;
            if (e[0] == 0x81 || e[0] == 0x82) {
                DWORD c = ld32(e + 20);
                if (c >= 2 && c < fs->n_fatent) mark_run(m, c, ld64(e + 24));
            }
        }
    }
    return FR_OK;
}

// Marks everything the directory tree uses; a tree that is not sound fails the walk.
FRESULT mark_tree(Marks& m, DIR* stack) {
    FATFS* fs = m.fs;
    bool exfat = fs->fs_type == FS_EXFAT;
    FRESULT res = FR_OK;
    if (fs->fs_type >= FS_FAT32) res = mark_chain(m, fs->dirbase, 0);
    if (res == FR_OK && exfat) res = mark_exfat_tables(m);
    if (res != FR_OK) return res;
    stack[0] = DIR{};
    stack[0].obj.fs = fs;
    set_root(&stack[0]);
    // FAT directories lose the long name entries a cut creation left without their short entry.
    bool mend = !exfat && m.lo == 2;
    if (mend) res = drop_orphan_lfns(&stack[0]);
    if (res == FR_OK) res = dir_sdi(&stack[0], 0);
    UINT depth = 1;
    // No sound tree has more entries than the heap has room for: more means a loop.
    QWORD budget = static_cast<QWORD>(fs->n_fatent - 2) * fs->csize * (SS / 32) + SS / 32 * fs->csize;
    while (res == FR_OK && depth > 0) {
        DIR* dp = &stack[depth - 1];
        if (budget-- == 0) return FR_INT_ERR;
        dp->blk_ofs = 0xFFFFFFFF;
        res = dir_read(dp, false);
        if (res == FR_INT_ERR && exfat && dp->blk_ofs != 0xFFFFFFFF) {
            // An entry set torn by the interrupted session is mended or dropped; the walk goes on.
            res = repair_torn_set(dp);
            continue;
        }
        if (res == FR_NO_FILE) {
            depth--;
            res = FR_OK;
            continue;
        }
        if (res != FR_OK) break;
        DWORD sclust;
        QWORD size;
        bool dir, contiguous;
        if (exfat) {
            dir = ld16(g.dirbuf + 4) & AM_DIR;
            contiguous = g.dirbuf[33] & ST_CONTIGUOUS;
            sclust = ld32(g.dirbuf + 52);
            size = ld64(g.dirbuf + 56);
        } else {
            const BYTE* e = dir_entry(dp);
            dir = e[11] & AM_DIR;
            contiguous = false;
            sclust = ld_clust(fs, e);
            size = ld32(e + 28);
        }
        // exFAT vendor allocation entries of the set hold clusters of their own.
        for (UINT i = 2; exfat && res == FR_OK && i <= g.dirbuf[1] && i < sizeof g.dirbuf / 32; i++) {
            const BYTE* e = g.dirbuf + 32 * i;
            DWORD c = ld32(e + 20);
            if (e[0] != 0xE1 || c < 2 || c >= fs->n_fatent) continue;
            if (e[1] & ST_CONTIGUOUS)
                mark_run(m, c, ld64(e + 24));
            else
                res = mark_chain(m, c, 0);
        }
        if (res != FR_OK) break;
        bool descend = dir && sclust != 0;
        if (descend) {
            // A directory already marked in this pass is a loop or a cross-link: damage.
            if (depth == kMaxDepth || (m.in(sclust) && m.get(sclust))) return FR_INT_ERR;
            stack[depth] = *dp;
            enter_dir(&stack[depth]);
        }
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) {
            dp->sect = 0;
            res = FR_OK;
        }
        if (res == FR_OK) res = mark_object(m, sclust, size, dir, contiguous);
        if (res == FR_OK && descend) {
            if (mend) res = drop_orphan_lfns(&stack[depth]);
            if (res == FR_OK) res = dir_sdi(&stack[depth], 0);
            depth++;
        }
    }
    return res;
}

// Frees the allocated clusters of the pass that are not marked.
FRESULT free_unmarked(Marks& m, DWORD* freed) {
    FATFS* fs = m.fs;
    for (DWORD i = 0; i < m.n; i++) {
        DWORD c = m.lo + i;
        if (m.get(c)) continue;
        FRESULT res;
        if (fs->fs_type == FS_EXFAT) {
            DWORD b = c - 2;
            res = move_window(fs, fs->bitbase + b / 8 / SS);
            if (res != FR_OK) return res;
            BYTE bit = static_cast<BYTE>(1 << (b % 8));
            if (!(fs->win[b / 8 % SS] & bit)) continue;
            DWORD v = get_fat(fs, c);
            if (v == DISK_ERROR) return FR_DISK_ERR;
            if (v == 0x7FFFFFF7) continue;  // bad cluster
            res = move_window(fs, fs->bitbase + b / 8 / SS);
            if (res != FR_OK) return res;
            fs->win[b / 8 % SS] &= static_cast<BYTE>(~bit);
            fs->wflag = 1;
        } else {
            DWORD v = get_fat(fs, c);
            if (v == DISK_ERROR) return FR_DISK_ERR;
            if (v == 0 || v == end_of_chain(fs) - 8) continue;  // free or bad
            res = put_fat(fs, c, 0);
            if (res != FR_OK) return res;
        }
        (*freed)++;
    }
    return FR_OK;
}

}  // namespace

FRESULT reclaim_lost(FATFS* fs, DWORD* freed) {
    *freed = 0;
    std::unique_ptr<BYTE[]> bits(new BYTE[kMarkBytes]);
    std::unique_ptr<DIR[]> stack(new DIR[kMaxDepth]);
    DWORD total = fs->n_fatent - 2;
    // Everything is marked before anything is freed, pass by pass: a walk that fails frees nothing
    // of its pass.
    for (DWORD lo = 2; lo - 2 < total; lo += kMarkBytes * 8) {
        Marks m{fs, lo, total - (lo - 2) < kMarkBytes * 8 ? total - (lo - 2) : kMarkBytes * 8, bits.get()};
        std::memset(m.bits, 0, kMarkBytes);
        FRESULT res = mark_tree(m, stack.get());
        if (res == FR_OK) res = free_unmarked(m, freed);
        if (res != FR_OK) return res;
    }
    DWORD nfree = 0;
    FRESULT res = count_free(fs, &nfree);
    if (res != FR_OK) return res;
    fs->free_clst = nfree;
    if (!(fs->fsi_flag & 0x80)) fs->fsi_flag |= 1;
    return FR_OK;
}

}  // namespace ffi
