// Volumes: drive numbers, the sector window, boot sector recognition and mounting, free space and
// volume labels.
#include "ff_int.h"

namespace ffi {

// Turns a path's drive prefix into a ready FATFS object and moves sectors between the medium and
// that object's one-sector window. Callers enter through mount_volume, which resolves the drive
// and, unless the volume is still live, reads the boot sector, fills in the geometry and sets
// fs_type as its last step before any recovery. While fs_type is 0 the volume counts as unmounted:
// move_window checks no bounds and sync_window sets no dirty mark, and the mount steps rely on
// this. Changes are made in fs->win with wflag set, and reach the medium when the window moves or
// through settle_fs. A pointer into the window is good only until the next move.
Scratch g;
// One slot per drive number, filled and emptied by f_mount. A null slot makes mount_volume answer
// FR_NOT_ENABLED.
FATFS* g_volumes[FF_VOLUMES];
namespace {
// Raised on each mount and copied to fs->id. Objects opened under an earlier mount hold an older
// id, which validate refuses.
WORD g_mount_id;
}

DWORD fattime() { return get_fattime(); }

// Drive number from a "N:" prefix (the prefix is consumed); -1 for a bad drive.
int get_ldnumber(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p == nullptr) return -1;
    // The scan stops at a slash, so a colon later in the path is not taken for a drive prefix:
    // "/a:b" gives drive 0 with the path untouched.
    const TCHAR* c = p;
    while (*c >= '!' && *c != ':' && *c != '/' && *c != '\\') c++;
    if (*c != ':') return 0;  // no prefix: drive 0
    int vol = 0;
    if (c == p) return -1;
    for (const TCHAR* d = p; d < c; d++) {
        if (*d < '0' || *d > '9') return -1;
        vol = vol * 10 + (*d - '0');
        // Checked after each digit, so a long run of digits is refused before vol can overflow.
        if (vol >= FF_VOLUMES) return -1;
    }
    *path = c + 1;
    return vol;
}

FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    // The dirty mark goes out before the first change to a mounted volume, so an interruption at
    // any later point is seen at the next mount. There is no endless recursion, as mark_dirty
    // returns before its own sync_window call when dirty is true.
    if (fs->fs_type != 0 && !(fs->vflag & (VF_DIRTY | VF_NONE))) {
        FRESULT res = mark_dirty(fs, true);
        if (res != FR_OK) return res;
    }
    LBA_t s = fs->winsect;
    if (disk_write(fs->pdrv, fs->win, s, 1) != RES_OK) return note_failure(fs, FR_DISK_ERR);
    fs->wflag = 0;
    // The subtraction is unsigned, so a sector below fatbase wraps to a huge value and fails the
    // test. With fatbase 100 and fsize 50, sector 120 gives 20 and is copied to 170, while sector
    // 150, already in the second FAT, gives 50 and is not copied again.
    if (fs->n_fats == 2 && s - fs->fatbase < fs->fsize) {  // mirror the FAT
        if (disk_write(fs->pdrv, fs->win, s + fs->fsize, 1) != RES_OK) return note_failure(fs, FR_DISK_ERR);
    }
    return FR_OK;
}

FRESULT move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    // A changed window must be written before the read below overwrites it. If that write fails,
    // the window keeps its sector and its contents.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // Once mounted, nothing outside the volume is touched.
    if (fs->fs_type != 0 && sect - fs->volbase >= fs->volsize) return FR_INT_ERR;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        // The buffer may be partly overwritten, so it must not pass for any sector: the next
        // move_window then reads afresh.
        fs->winsect = 0xFFFFFFFF;
        return note_failure(fs, FR_DISK_ERR);
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // Exactly 1 means that an FSInfo sector is in use and out of date. The 0x80 bit set at mount
    // marks a volume without a usable one, and no value with that bit equals 1.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        std::memset(fs->win, 0, SS);
        st32(fs->win + 0, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        // The FSInfo sector is built in the window itself, so winsect has to name it. Otherwise a
        // later move_window to the previous sector would return this data as its contents.
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return note_failure(fs, FR_DISK_ERR);
        fs->fsi_flag = 0;
    }
    // Comes last, so that the device flushes every sector written above.
    if (disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return note_failure(fs, FR_DISK_ERR);
    return FR_OK;
}

FRESULT mark_dirty(FATFS* fs, bool dirty) {
    if (fs->vflag & VF_NONE) return FR_OK;
    // exFAT: VolumeDirty in VolumeFlags (outside the boot checksum); FAT: the clean bit of FAT[1].
    bool exfat = fs->fs_type == FS_EXFAT;
    LBA_t sect = exfat ? fs->volbase : fs->fatbase;
    // FAT[1] is little-endian. On FAT32 it fills bytes 4 to 7, so bit 0x08 of byte 7 is bit 27 of
    // the entry; on FAT16 it fills bytes 2 and 3, so bit 0x80 of byte 3 is bit 15.
    UINT ofs = exfat ? 106 : fs->fs_type == FS_FAT32 ? 7 : 3;
    BYTE bit = exfat ? 0x02 : fs->fs_type == FS_FAT32 ? 0x08 : 0x80;
    // The two marks have opposite senses: exFAT sets its bit when dirty, FAT clears its bit when
    // dirty. For FAT and dirty = true, false == true gives set = false, and the clean bit is
    // cleared.
    bool set = exfat == dirty;
    bool in_win = fs->winsect == sect;
    BYTE tmp[SS];
    // Works on a stack copy unless the window already holds the sector. The window may contain a
    // change that sync_window is just about to write, so it must not be moved here.
    BYTE* buf = in_win ? fs->win : tmp;
    if (!in_win && disk_read(fs->pdrv, tmp, sect, 1) != RES_OK) return FR_DISK_ERR;
    if (static_cast<bool>(buf[ofs] & bit) != set) {
        buf[ofs] = static_cast<BYTE>(set ? buf[ofs] | bit : buf[ofs] & ~bit);
        if (in_win) {
            fs->wflag = 1;  // sync_window writes it (with the FAT mirror)
        } else {
            if (disk_write(fs->pdrv, tmp, sect, 1) != RES_OK) return FR_DISK_ERR;
            if (!exfat && fs->n_fats == 2 && disk_write(fs->pdrv, tmp, sect + fs->fsize, 1) != RES_OK)
                return FR_DISK_ERR;
        }
    }
    if (dirty) {
        fs->vflag |= VF_DIRTY;
        return FR_OK;
    }
    // VF_DIRTY is still set at this point, which keeps sync_window from marking the volume dirty
    // again. The flag is dropped only once both the write and the device flush have succeeded.
    FRESULT res = sync_window(fs);
    if (res == FR_OK && disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    if (res == FR_OK) fs->vflag = static_cast<BYTE>(fs->vflag & ~VF_DIRTY);
    return res;
}

FRESULT settle_fs(FATFS* fs) {
    // Data goes to the medium before the mark is cleared. In the reverse order, an interruption
    // between the two would leave a volume marked clean with changes missing.
    FRESULT res = sync_fs(fs);
    // The work itself is on the medium: a mark left set only costs a check at the next mount. After
    // a failed read or write the tables may hold half an operation: the mark stays until then.
    if (res == FR_OK && (fs->vflag & VF_DIRTY) && !(fs->vflag & VF_FAILED) && !has_writer(fs))
        mark_dirty(fs, false);
    return res;
}

namespace {

enum class BootKind { Fat, ExFat, OtherBoot, NotBoot, DiskError };

bool is_pow2(DWORD v) { return v != 0 && (v & (v - 1)) == 0; }

BootKind check_fs(FATFS* fs, LBA_t sect) {
    // Forgets the window without writing it, so that the sector is truly read and nothing from an
    // earlier mount or another medium is flushed. Needs fs_type 0, as the sector may lie outside
    // the old volume bounds.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (move_window(fs, sect) != FR_OK) return BootKind::DiskError;
    const BYTE* w = fs->win;
    bool sig = ld16(w + 510) == 0xAA55;
    if (sig && std::memcmp(w + 3, "EXFAT   ", 8) == 0) return BootKind::ExFat;
    if (w[0] == 0xEB || w[0] == 0xE9 || w[0] == 0xE8) {
        if (sig && std::memcmp(w + 82, "FAT32   ", 8) == 0) return BootKind::Fat;
        WORD bps = ld16(w + 11);
        BYTE spc = w[13];
        // The 16-bit sector count is 0 when the volume is too large for it; the 32-bit field then
        // holds the count.
        DWORD tot = ld16(w + 19) ? ld16(w + 19) : ld32(w + 32);
        if (bps == SS && is_pow2(spc) && ld16(w + 14) != 0 && (w[16] == 1 || w[16] == 2) && ld16(w + 17) != 0 &&
            tot >= 128 && ld16(w + 22) != 0) {
            return BootKind::Fat;
        }
    }
    // A signature without a known file system may still be a partition table, so find_volume goes
    // on to the entries only for this kind or a recognised boot sector.
    return sig ? BootKind::OtherBoot : BootKind::NotBoot;
}

// Finds the volume's boot sector: sector 0 or a partition of the MBR.
FRESULT find_volume(FATFS* fs, BYTE part, LBA_t* bsect, BootKind* kind) {
    BootKind k = check_fs(fs, 0);
    if (k == BootKind::DiskError) return FR_DISK_ERR;
    // part 0 means automatic: a volume starting at sector 0 wins, otherwise the first recognised
    // partition is taken. With part 1 to 4 only that entry of the table is tried.
    if (part == 0 && (k == BootKind::Fat || k == BootKind::ExFat)) {
        *bsect = 0;
        *kind = k;
        return FR_OK;
    }
    if (k == BootKind::NotBoot || part > 4) return FR_NO_FILESYSTEM;
    LBA_t starts[4];
    // All four start sectors are copied out first, because check_fs below replaces the window.
    // Entry i = 1 has its start at 446 + 16 + 8 = 470.
    for (int i = 0; i < 4; i++) starts[i] = ld32(fs->win + 446 + 16 * i + 8);
    int first = part ? part - 1 : 0;
    int last = part ? part - 1 : 3;
    for (int i = first; i <= last; i++) {
        if (starts[i] == 0) continue;
        k = check_fs(fs, starts[i]);
        if (k == BootKind::DiskError) return FR_DISK_ERR;
        if (k == BootKind::Fat || k == BootKind::ExFat) {
            *bsect = starts[i];
            *kind = k;
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Expects the boot sector in the window, as find_volume leaves it. All its fields are copied into
// locals or fs before the first move_window, since w points into the window. On success fs_type is
// 0 again and mount_volume sets it.
FRESULT mount_exfat(FATFS* fs, LBA_t bsect) {
    const BYTE* w = fs->win;
    fs->vflag = (w[106] & 0x02) ? VF_DIRTY : 0;
    for (UINT i = 11; i < 64; i++) {
        if (w[i] != 0) return FR_NO_FILESYSTEM;
    }
    if (ld16(w + 104) != 0x0100 || w[108] != 9 || w[110] != 1) return FR_NO_FILESYSTEM;
    if (w[109] > 15) return FR_NO_FILESYSTEM;  // clusters of at most 32768 sectors
    QWORD vol_len = ld64(w + 72);
    DWORD fat_ofs = ld32(w + 80), fat_len = ld32(w + 84), heap_ofs = ld32(w + 88), nclst = ld32(w + 92);
    DWORD root = ld32(w + 96);
    fs->csize = static_cast<WORD>(1u << w[109]);
    if (nclst == 0 || nclst > MAX_EXFAT) return FR_NO_FILESYSTEM;
    // Keeps bsect + vol_len within 32 bits, so the sector sums below cannot wrap.
    if (vol_len > 0xFFFFFFFFu - bsect || vol_len < 4096) return FR_NO_FILESYSTEM;
    // Each FAT sector holds SS / 4 entries, and the table needs two more than there are clusters.
    // With 512-byte sectors, 1000 clusters need 1002 entries: 8 sectors (1024 entries) pass, 7
    // (896) do not.
    if (fat_ofs < 24 || fat_len == 0 || static_cast<QWORD>(fat_len) * (SS / 4) < static_cast<QWORD>(nclst) + 2)
        return FR_NO_FILESYSTEM;
    if (static_cast<QWORD>(heap_ofs) < static_cast<QWORD>(fat_ofs) + fat_len) return FR_NO_FILESYSTEM;
    if (static_cast<QWORD>(heap_ofs) + static_cast<QWORD>(nclst) * fs->csize > vol_len) return FR_NO_FILESYSTEM;
    fs->n_fats = 1;
    fs->n_rootdir = 0;
    fs->fsize = fat_len;
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->volsize = static_cast<LBA_t>(vol_len);
    fs->fatbase = bsect + fat_ofs;
    fs->database = bsect + heap_ofs;
    if (root < 2 || root >= fs->n_fatent) return FR_NO_FILESYSTEM;
    fs->dirbase = root;

    // The allocation bitmap must be listed in the first cluster of the root, with a contiguous chain.
    LBA_t sect = clst2sect(fs, root);
    DWORD bitclst = 0, upclst = 0, upsum = 0;
    QWORD bitlen = 0, uplen = 0;
    bool end = false;
    for (UINT i = 0; i < fs->csize && !end && (bitclst == 0 || upclst == 0); i++) {
        FRESULT res = move_window(fs, sect + i);
        if (res != FR_OK) return res;
        for (UINT o = 0; o < SS; o += 32) {
            const BYTE* e = fs->win + o;
            if (e[0] == 0) {
                end = true;
                break;
            }
            if (e[0] == 0x81 && (e[1] & 1) == 0 && bitclst == 0) {
                bitclst = ld32(e + 20);
                bitlen = ld64(e + 24);
            } else if (e[0] == 0x82 && upclst == 0) {
                upclst = ld32(e + 20);
                uplen = ld64(e + 24);
                upsum = ld32(e + 4);
                // The value 1 ends the search as a found entry would, and then fails the upclst <
                // 2 test below, so such a volume is refused. A volume that lists no table at all
                // keeps 0 and skips that test.
                if (upclst == 0) upclst = 1;  // listed without clusters
            }
        }
    }
    if (bitclst < 2 || bitclst >= fs->n_fatent || bitlen < (static_cast<QWORD>(nclst) + 7) / 8)
        return FR_NO_FILESYSTEM;
    DWORD bcs = fs->csize * SS;
    // Bytes rounded up to whole clusters: with 4096-byte clusters, a bitmap of 5000 bytes takes 2.
    QWORD ncl = (bitlen + bcs - 1) / bcs;
    if (ncl > fs->n_fatent - bitclst) return FR_NO_FILESYSTEM;
    // The up-case table, when listed, lies in the heap apart from the bitmap.
    QWORD upn = (uplen + bcs - 1) / bcs;
    if (upclst != 0) {
        if (upclst < 2 || upn == 0 || upn > fs->n_fatent - upclst) return FR_NO_FILESYSTEM;
        // Two runs overlap when each starts before the other ends. Clusters 2 to 3 and 4 to 5
        // pass: 4 < 2 + 2 is false.
        if (upclst < bitclst + ncl && bitclst < upclst + upn) return FR_NO_FILESYSTEM;
    }
    auto in_bitmap = [&](DWORD c) { return c >= bitclst && c - bitclst < ncl; };
    auto in_upcase = [&](DWORD c) { return upclst != 0 && c >= upclst && c - upclst < upn; };
    fs->fs_type = FS_EXFAT;  // get_fat needs the type
    fs->bitbase = clst2sect(fs, bitclst);
    FRESULT res = FR_OK;
    // Every failure from here on must go through this, or fs_type would stay set and the
    // half-checked volume would pass for mounted.
    auto fail = [&](FRESULT r) {
        fs->fs_type = 0;
        return r;
    };
    // Clusters count from 2, one bit each, lowest bit first. Cluster 21 has index 19, which is
    // byte 2, bit 3.
    auto marked = [&](DWORD c, bool* used) {
        FRESULT r = move_window(fs, fs->bitbase + (c - 2) / 8 / SS);
        if (r == FR_OK) *used = fs->win[(c - 2) / 8 % SS] & (1 << ((c - 2) % 8));
        return r;
    };
    DWORD c = bitclst;
    // Checks the ncl - 1 links between the clusters. Later code can then reach any bitmap sector
    // by adding to bitbase, without following the chain.
    for (QWORD n = 1; n < ncl; n++, c++) {
        DWORD v = get_fat(fs, c);
        if (v == DISK_ERROR) return fail(FR_DISK_ERR);
        if (v != c + 1) return fail(FR_NO_FILESYSTEM);
    }
    // A bitmap that gives away its own clusters, the up-case table's or the root's would let the
    // next allocation overwrite them: such a volume is refused.
    bool used = false;
    for (QWORD n = 0; n < ncl; n++) {
        if ((res = marked(bitclst + static_cast<DWORD>(n), &used)) != FR_OK) return fail(res);
        if (!used) return fail(FR_NO_FILESYSTEM);
    }
    for (QWORD n = 0; upclst != 0 && n < upn; n++) {
        if ((res = marked(upclst + static_cast<DWORD>(n), &used)) != FR_OK) return fail(res);
        if (!used) return fail(FR_NO_FILESYSTEM);
    }
    c = root;
    // The step limit ends the walk when the chain loops back on itself; a normal chain ends when c
    // leaves the cluster range.
    for (DWORD steps = 0; c >= 2 && c < fs->n_fatent && steps < fs->n_fatent; steps++) {
        if (in_bitmap(c) || in_upcase(c)) return fail(FR_NO_FILESYSTEM);
        if ((res = marked(c, &used)) != FR_OK) return fail(res);
        if (!used) return fail(FR_NO_FILESYSTEM);
        c = get_fat(fs, c);
        if (c == DISK_ERROR) return fail(FR_DISK_ERR);
    }
    // Nor may a file or directory of the root start inside the bitmap or the up-case table.
    end = false;
    for (UINT i = 0; i < fs->csize && !end; i++) {
        if ((res = move_window(fs, sect + i)) != FR_OK) return fail(res);
        for (UINT o = 0; o < SS; o += 32) {
            const BYTE* e = fs->win + o;
            if (e[0] == 0) {
                end = true;
                break;
            }
            if (e[0] == 0xC0 && (in_bitmap(ld32(e + 20)) || in_upcase(ld32(e + 20))))
                return fail(FR_NO_FILESYSTEM);
        }
    }
    if ((res = load_upcase(fs, upclst, uplen, upsum)) != FR_OK) return fail(res);
    fs->fs_type = 0;
    fs->bitclst = bitclst;
    // Above any possible count, so f_getfree takes it as unknown and counts.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    return FR_OK;
}

// Expects the boot sector in the window. The variant is handed back through type rather than
// stored in fs_type, so the volume stays unmounted until mount_volume has finished.
FRESULT mount_fat(FATFS* fs, LBA_t bsect, BYTE* type) {
    const BYTE* w = fs->win;
    if (ld16(w + 11) != SS) return FR_NO_FILESYSTEM;
    DWORD fasize = ld16(w + 22);
    if (fasize == 0) fasize = ld32(w + 36);
    fs->fsize = fasize;
    fs->n_fats = w[16];
    if (fs->n_fats != 1 && fs->n_fats != 2) return FR_NO_FILESYSTEM;
    fs->csize = w[13];
    if (!is_pow2(fs->csize)) return FR_NO_FILESYSTEM;
    fs->n_rootdir = ld16(w + 17);
    if (fs->n_rootdir % (SS / 32)) return FR_NO_FILESYSTEM;
    DWORD tsect = ld16(w + 19);
    if (tsect == 0) tsect = ld32(w + 32);
    DWORD nrsv = ld16(w + 14);
    if (nrsv == 0 || fasize == 0) return FR_NO_FILESYSTEM;
    // Sectors ahead of the first cluster, in 64 bits so the product cannot overflow. With 512-byte
    // sectors, 1 reserved sector, two FATs of 32 and 512 root entries give 1 + 64 + 32 = 97.
    QWORD sysect = static_cast<QWORD>(nrsv) + static_cast<QWORD>(fasize) * fs->n_fats + fs->n_rootdir / (SS / 32);
    if (tsect < sysect) return FR_NO_FILESYSTEM;
    if (tsect > 0xFFFFFFFFu - bsect) return FR_NO_FILESYSTEM;
    DWORD nclst = static_cast<DWORD>((tsect - sysect) / fs->csize);
    if (nclst == 0) return FR_NO_FILESYSTEM;
    // The cluster count alone decides the variant. The smaller limit is tested last so that it
    // overrides the larger one.
    BYTE fmt = FS_FAT32;
    if (nclst <= MAX_FAT16) fmt = FS_FAT16;
    if (nclst <= MAX_FAT12) fmt = FS_FAT12;
    if (nclst > MAX_FAT32) return FR_NO_FILESYSTEM;
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->volsize = tsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + static_cast<DWORD>(sysect);
    QWORD szbfat;
    if (fmt == FS_FAT32) {
        if (ld16(w + 42) != 0 || fs->n_rootdir != 0) return FR_NO_FILESYSTEM;
        // On FAT32 dirbase is the root's first cluster number; on FAT12 and FAT16, below, it is
        // the root's first sector number.
        fs->dirbase = ld32(w + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        szbfat = static_cast<QWORD>(fs->n_fatent) * 4;
    } else {
        if (fs->n_rootdir == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + fasize * fs->n_fats;
        // FAT12 entries take one and a half bytes, and the odd half is rounded up: 101 entries
        // give 303 / 2 + 1 = 152 bytes.
        szbfat = fmt == FS_FAT16 ? static_cast<QWORD>(fs->n_fatent) * 2
                                 : static_cast<QWORD>(fs->n_fatent) * 3 / 2 + (fs->n_fatent & 1);
    }
    if (fs->fsize < (szbfat + SS - 1) / SS) return FR_NO_FILESYSTEM;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (fmt == FS_FAT32 && ld16(w + 48) == 1 && nrsv > 1) {
        // This replaces the boot sector in the window, so no boot field may be read through w
        // after it. A failed read or a wrong signature does not fail the mount: the free count
        // just stays unknown.
        if (move_window(fs, bsect + 1) == FR_OK && ld32(fs->win) == 0x41615252 &&
            ld32(fs->win + 484) == 0x61417272 && ld16(fs->win + 510) == 0xAA55) {
            fs->fsi_flag = 0;
            fs->free_clst = ld32(fs->win + 488);
            fs->last_clst = ld32(fs->win + 492);
        }
    }
    *type = fmt;
    return FR_OK;
}

}  // namespace

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    int vol = get_ldnumber(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    // Without the read bit, a non-zero mode means the caller wants to change something, which a
    // protected medium refuses.
    mode &= static_cast<BYTE>(~FA_READ);
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (mode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    // Reached on the first use and after the drive has lost its initialised state. Files opened
    // before are no longer valid, so their locks go too.
    fs->fs_type = 0;
    clear_lock(fs);
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS st = disk_initialize(fs->pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (mode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;

    LBA_t bsect = 0;
    BootKind kind = BootKind::NotBoot;
    FRESULT res = find_volume(fs, VolToPart[vol].pt, &bsect, &kind);
    if (res != FR_OK) return res;
    BYTE type = FS_EXFAT;
    res = kind == BootKind::ExFat ? mount_exfat(fs, bsect) : mount_fat(fs, bsect, &type);
    if (res != FR_OK) return res;
    if (type == FS_FAT12) {
        // FAT12 has no clean bit in its table; VF_NONE turns mark_dirty into a no-op.
        fs->vflag = VF_NONE;
    } else if (type != FS_EXFAT) {
        res = move_window(fs, fs->fatbase);
        if (res != FR_OK) return res;
        BYTE clean = type == FS_FAT32 ? fs->win[7] & 0x08 : fs->win[3] & 0x80;
        fs->vflag = clean ? 0 : VF_DIRTY;
    }
    fs->wflag = 0;
    fs->id = ++g_mount_id;
    // From here the volume is live: bounds are checked and writes set the dirty mark. The geometry
    // and vflag must be complete by now.
    fs->fs_type = type;
    // An interrupted session may have left clusters allocated that nothing uses.
    if ((fs->vflag & VF_DIRTY) && !(st & STA_PROTECT)) {
        DWORD freed = 0;
        // The mount succeeds even if this fails. The volume is then not settled here, so the mark
        // stays set.
        if (reclaim_lost(fs, &freed) == FR_OK) settle_fs(fs);
    }
    return FR_OK;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    // The id test catches objects opened before a remount, even when the same FATFS is in use
    // again.
    if (obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id)
        return FR_INVALID_OBJECT;
    if (disk_status(obj->fs->pdrv) & STA_NOINIT) return FR_NOT_READY;
    *rfs = obj->fs;
    return FR_OK;
}

}  // namespace ffi

using namespace ffi;

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    // Parsed through a copy, because mount_volume below has to find the drive prefix still in
    // path.
    const TCHAR* rp = path;
    int vol = get_ldnumber(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    if (g_volumes[vol] != nullptr) {
        clear_lock(g_volumes[vol]);
        // Makes validate refuse all objects still open on the old volume. Its window is not
        // written out here, so whatever must last has to be synced before.
        g_volumes[vol]->fs_type = 0;
    }
    g_volumes[vol] = fs;
    if (fs == nullptr) return FR_OK;
    clear_lock(fs);
    fs->fs_type = 0;
    fs->ldrv = static_cast<BYTE>(vol);
    fs->pdrv = VolToPart[vol].pd;
    fs->winsect = 0xFFFFFFFF;
    fs->wflag = 0;
    // With opt 0 the medium is not touched: the first call that goes through mount_volume mounts
    // it. With another opt, fs stays registered even if the mount fails.
    if (opt == 0) return FR_OK;
    FATFS* rfs;
    return mount_volume(&path, &rfs, 0);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (fatfs) *fatfs = fs;
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = 0;
        res = count_free(fs, &n);
        if (res != FR_OK) return res;
        fs->free_clst = n;
        // Sets the flag so that the next sync_fs stores the fresh count in the FSInfo sector, if
        // the volume has a usable one.
        if (fs->fs_type == FS_FAT32 && !(fs->fsi_flag & 0x80)) fs->fsi_flag |= 1;
    }
    if (nclst) *nclst = fs->free_clst;
    return FR_OK;
}

namespace {

// Finds the label entry of the root: FR_OK with dp at it, FR_NO_FILE when there is none.
FRESULT find_label(DIR* dp) {
    set_root(dp);
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    return dir_read(dp, true);
}

// Writes the label into the FAT boot sector (and its FAT32 backup), as the checkers expect.
FRESULT write_boot_label(FATFS* fs, const BYTE* label11) {
    UINT ofs = fs->fs_type == FS_FAT32 ? 71 : 43;
    LBA_t backup = 0;
    for (int i = 0; i < 2; i++) {
        if (i == 1 && backup == 0) break;
        // On the second pass this move writes out the main boot sector changed on the first. The
        // last one changed stays in the window until the caller's settle_fs.
        FRESULT res = move_window(fs, i == 0 ? fs->volbase : backup);
        if (res != FR_OK) return res;
        if (i == 0 && fs->fs_type == FS_FAT32) {
            WORD bk = ld16(fs->win + 50);
            // The backup is accepted only inside the reserved area before the FAT. With 32
            // reserved sectors, 6 is used and 40 is ignored, so a bad field cannot direct this
            // write into the tables.
            if (bk != 0 && bk < fs->fatbase - fs->volbase) backup = fs->volbase + bk;
        }
        std::memcpy(fs->win + ofs, label11, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

}  // namespace

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj{};
        dj.obj.fs = fs;
        res = find_label(&dj);
        label[0] = 0;
        if (res == FR_OK) {
            if (fs->fs_type == FS_EXFAT) {
                WCHAR w[11];
                // The length byte comes from the medium, so it is capped to the size of w.
                UINT n = g.dirbuf[1] > 11 ? 11 : g.dirbuf[1];
                for (UINT i = 0; i < n; i++) w[i] = ld16(g.dirbuf + 2 + 2 * i);
                // 34 is 11 UTF-16 units at up to 3 bytes each, plus the terminator. The caller's
                // buffer must have that room.
                if (to_utf8(w, n, label, 34) < 0) label[0] = 0;
            } else {
                const BYTE* e = dir_entry(&dj);
                WCHAR w[11];
                UINT n = 11;
                while (n > 0 && e[n - 1] == ' ') n--;
                for (UINT i = 0; i < n; i++) w[i] = e[i];
                to_utf8(w, n, label, 34);
            }
        } else if (res == FR_NO_FILE) {
            // A volume without a label is no error: the caller gets an empty string.
            res = FR_OK;
        }
        if (res != FR_OK) return res;
    }
    if (vsn) {
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) return res;
        UINT ofs = fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld32(fs->win + ofs);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    const TCHAR* p = label;
    FRESULT res = mount_volume(&p, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    // Decode the label as UTF-16.
    WCHAR w[12];
    UINT n = 0;
    const BYTE* s = reinterpret_cast<const BYTE*>(p);
    while (*s) {
        DWORD c = *s++;
        if (c >= 0x80) {
            // Only two- and three-byte sequences are accepted, so each character fits one UTF-16
            // unit. A four-byte lead or a stray continuation byte leaves extra at 0 and is
            // refused.
            UINT extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 0;
            if (extra == 0) return FR_INVALID_NAME;
            c &= extra == 1 ? 0x1F : 0x0F;
            for (UINT i = 0; i < extra; i++) {
                // The terminating zero fails this test as well, so a cut-off sequence never reads
                // past the end. Bytes C3 A9 give 3, then 3 << 6 | 0x29 = 0xE9.
                if ((*s & 0xC0) != 0x80) return FR_INVALID_NAME;
                c = c << 6 | (*s++ & 0x3F);
            }
        }
        // The c < 0x80 guard matters because strchr converts its argument to char: 0x122 would
        // otherwise match the quote, 0x22.
        if (c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<int>(c))))
            return FR_INVALID_NAME;
        if (n >= 11) return FR_INVALID_NAME;
        w[n++] = static_cast<WCHAR>(c);
    }
    DIR dj{};
    dj.obj.fs = fs;
    if (fs->fs_type == FS_EXFAT) {
        res = find_label(&dj);
        if (res == FR_NO_FILE) {
            if (n == 0) return FR_OK;
            set_root(&dj);
            res = dir_alloc(&dj, 1);
            if (res != FR_OK) return res;
        } else if (res != FR_OK) {
            return res;
        }
        // The entry's sector must be in the window before it is changed, as wflag makes
        // sync_window write whatever the window holds.
        res = move_window(fs, dj.sect);
        if (res != FR_OK) return res;
        BYTE* e = dir_entry(&dj);
        std::memset(e, 0, 32);
        e[0] = 0x83;
        // An empty label keeps the existing entry, with length 0.
        e[1] = static_cast<BYTE>(n);
        for (UINT i = 0; i < n; i++) st16(e + 2 + 2 * i, w[i]);
        fs->wflag = 1;
        return settle_fs(fs);
    }
    // FAT: upper case OEM characters, no trailing spaces.
    BYTE name[11];
    std::memset(name, ' ', 11);
    for (UINT i = 0; i < n; i++) {
        WCHAR c = wtoupper(w[i]);
        if (c >= 0x80 || std::strchr("+,.;=[]", c)) return FR_INVALID_NAME;
        name[i] = static_cast<BYTE>(c);
    }
    while (n > 0 && name[n - 1] == ' ') n--;
    if (n > 0 && name[0] == 0xE5) return FR_INVALID_NAME;
    res = find_label(&dj);
    if (res == FR_NO_FILE) {
        if (n > 0) {
            set_root(&dj);
            res = dir_alloc(&dj, 1);
            if (res != FR_OK) return res;
            res = move_window(fs, dj.sect);
            if (res != FR_OK) return res;
            BYTE* e = dir_entry(&dj);
            std::memset(e, 0, 32);
            std::memcpy(e, name, 11);
            e[11] = AM_VOL;
            DWORD t = fattime();
            // One 32-bit store fills two fields: the time at offset 22 and the date at offset 24.
            st32(e + 22, t);
            fs->wflag = 1;
        } else {
            // No entry to remove, but the boot sector label is still reset below.
            res = FR_OK;
        }
    } else if (res == FR_OK) {
        res = move_window(fs, dj.sect);
        if (res != FR_OK) return res;
        BYTE* e = dir_entry(&dj);
        if (n > 0) {
            std::memcpy(e, name, 11);
        } else {
            // 0xE5 in the first byte marks the entry as deleted, which frees its slot. n is also 0
            // for a label of spaces alone, since trailing spaces were trimmed.
            e[0] = 0xE5;
        }
        fs->wflag = 1;
    }
    if (res != FR_OK) return res;
    res = write_boot_label(fs, n > 0 ? name : reinterpret_cast<const BYTE*>("NO NAME    "));
    if (res != FR_OK) return res;
    return settle_fs(fs);
}

}  // extern "C"
