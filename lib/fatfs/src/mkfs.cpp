// Formatting: FAT12, FAT16, FAT32 and exFAT volumes, on a partition or on the whole drive.
#include "ff_int.h"

using namespace ffi;

namespace {

// f_mkfs fills this once and the planning and writing steps take it by const reference. They share
// the one sector behind buf, so each sector is built and written before the next is begun. b_vol
// is an absolute sector, and sz_blk is a power of two, which the rounding masks depend on.
struct Target {
    BYTE pdrv;
    BYTE* buf;       // one sector of work space
    LBA_t b_vol;     // first sector of the volume
    LBA_t sz_vol;    // sectors in the volume
    DWORD sz_blk;    // data alignment in sectors
};

FRESULT write_sector(const Target& t, LBA_t sect) {
    return disk_write(t.pdrv, t.buf, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Clears the shared buffer, so a caller builds its own sector after this call, not before it. A
// count of 0 writes nothing, which is the case for the rest of a one-sector reserved area.
FRESULT write_zeros(const Target& t, LBA_t sect, DWORD count) {
    std::memset(t.buf, 0, SS);
    for (DWORD i = 0; i < count; i++) {
        FRESULT res = write_sector(t, sect + i);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// One step of the exFAT checksum: rotate right by one bit, then add the byte, dropping any carry.
// A sum of 1 and a byte of 2 give 0x80000002.
DWORD rotate_sum32(DWORD sum, BYTE b) { return ((sum >> 1) | (sum << 31)) + b; }

BYTE log2_of(DWORD v) {
    BYTE n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

// exFAT: FAT at 32, heap aligned, then the bitmap, the up-case table and a one-cluster root.
FRESULT format_exfat(const Target& t, DWORD au) {
    if (t.sz_vol < 0x1000) return FR_MKFS_ABORTED;
    if (au == 0) au = t.sz_vol >= 0x4000000 ? 256 : t.sz_vol >= 0x80000 ? 64 : 8;
    if (au > 32768) return FR_INVALID_PARAMETER;
    LBA_t b_fat = t.b_vol + 32;
    // Counts entries as if the whole volume were clusters, so the FAT covers the smaller real
    // n_clst. For 0x100000 sectors and au 64 that is 16386 entries, 65544 bytes, 129 sectors.
    DWORD sz_fat = static_cast<DWORD>(((static_cast<QWORD>(t.sz_vol) / au + 2) * 4 + SS - 1) / SS);
    // Rounds the absolute sector up, not the offset in the volume, so the heap is aligned on the
    // drive even if the partition is not.
    LBA_t b_data = (b_fat + sz_fat + t.sz_blk - 1) & ~(t.sz_blk - 1);
    // Refuses a system area of half the volume or more, which also keeps the unsigned subtraction
    // in the next step from wrapping.
    if (b_data - t.b_vol >= t.sz_vol / 2) return FR_MKFS_ABORTED;
    DWORD n_clst = (t.sz_vol - (b_data - t.b_vol)) / au;
    if (n_clst < 16 || n_clst > MAX_EXFAT) return FR_MKFS_ABORTED;
    DWORD bcs = au * SS;
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD szb_case = upcase_table_units() * 2;
    DWORD ncl_bit = (szb_bit + bcs - 1) / bcs;
    DWORD ncl_case = (szb_case + bcs - 1) / bcs;
    // Clusters are numbered from 2 and the three system objects lie back to back. In the example
    // above, with b_vol 0 and no padding, n_clst is 16381 and the bitmap takes 2048 bytes, one
    // cluster; with a one-cluster table at 3, the root is at 4 and used is 3.
    DWORD clu_case = 2 + ncl_bit;
    DWORD clu_root = clu_case + ncl_case;
    DWORD used = ncl_bit + ncl_case + 1;
    if (used >= n_clst) return FR_MKFS_ABORTED;

    // FAT: media entries, then the three chains.
    FRESULT res;
    DWORD clu = 0;
    const DWORD lens[3] = {ncl_bit, ncl_case, 1};
    DWORD chain = 0, left = lens[0];
    for (DWORD s = 0; s < sz_fat; s++) {
        std::memset(t.buf, 0, SS);
        for (UINT i = 0; i < SS / 4; i++, clu++) {
            DWORD v = 0;
            if (clu == 0) v = 0xFFFFFFF8;
            else if (clu == 1) v = 0xFFFFFFFF;
            else if (chain < 3) {
                // A cluster points to its successor, and the last of a chain gets the end mark.
                // Lengths of 2, 1 and 1 make entries 2 to 5 hold 3, end, end, end; later entries
                // stay 0, which means free.
                v = left > 1 ? clu + 1 : 0xFFFFFFFF;
                if (--left == 0 && ++chain < 3) left = lens[chain];
            }
            st32(t.buf + i * 4, v);
        }
        res = write_sector(t, b_fat + s);
        if (res != FR_OK) return res;
    }
    // Allocation bitmap: the first `used` clusters are taken.
    LBA_t sect = b_data;
    for (DWORD s = 0; s < ncl_bit * au; s++) {
        std::memset(t.buf, 0, SS);
        for (UINT i = 0; i < SS * 8; i++) {
            QWORD bit = static_cast<QWORD>(s) * SS * 8 + i;
            // Bit 0 of byte 0 stands for cluster 2, so a used of 3 puts 0x07 in the first byte.
            if (bit < used) t.buf[i / 8] |= static_cast<BYTE>(1 << (i % 8));
        }
        res = write_sector(t, sect++);
        if (res != FR_OK) return res;
    }
    // Up-case table.
    UINT unit = 0, n_units = upcase_table_units();
    for (DWORD s = 0; s < ncl_case * au; s++) {
        std::memset(t.buf, 0, SS);
        for (UINT i = 0; i < SS / 2 && unit < n_units; i++) st16(t.buf + i * 2, upcase_table_unit(unit++));
        res = write_sector(t, sect++);
        if (res != FR_OK) return res;
    }
    // Root directory: label (none), bitmap and up-case entries.
    for (DWORD s = 0; s < au; s++) {
        std::memset(t.buf, 0, SS);
        if (s == 0) {
            t.buf[0] = 0x83;
            t.buf[32] = 0x81;
            st32(t.buf + 32 + 20, 2);
            st64(t.buf + 32 + 24, szb_bit);
            t.buf[64] = 0x82;
            st32(t.buf + 64 + 4, upcase_table_checksum());
            st32(t.buf + 64 + 20, clu_case);
            st64(t.buf + 64 + 24, szb_case);
        }
        res = write_sector(t, sect++);
        if (res != FR_OK) return res;
    }
    // Boot region, main and backup.
    DWORD serial = t.sz_vol + fattime();
    for (int copy = 0; copy < 2; copy++) {
        // A copy has 12 sectors: the boot sector, eight that carry only a signature, two of zeros
        // and the checksum sector. The backup starts at 12, and both end before the FAT at 32.
        LBA_t base = t.b_vol + copy * 12;
        DWORD sum = 0;
        for (UINT s = 0; s < 11; s++) {
            std::memset(t.buf, 0, SS);
            if (s == 0) {
                BYTE* b = t.buf;
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                std::memcpy(b + 3, "EXFAT   ", 8);
                st64(b + 64, t.b_vol);
                st64(b + 72, t.sz_vol);
                st32(b + 80, b_fat - t.b_vol);
                st32(b + 84, sz_fat);
                st32(b + 88, b_data - t.b_vol);
                st32(b + 92, n_clst);
                st32(b + 96, clu_root);
                st32(b + 100, serial);
                st16(b + 104, 0x0100);
                b[108] = 9;
                b[109] = log2_of(au);
                b[110] = 1;
                b[111] = 0x80;
                b[112] = 0xFF;
                b[120] = 0xEB;
                b[121] = 0xFE;
                st16(b + 510, 0xAA55);
            } else if (s <= 8) {
                st16(t.buf + SS - 2, 0xAA55);
            }
            for (UINT i = 0; i < SS; i++) {
                // The volume flags and the percent-in-use byte may change during use, so exFAT
                // keeps them out of the checksum.
                if (s == 0 && (i == 106 || i == 107 || i == 112)) continue;
                sum = rotate_sum32(sum, t.buf[i]);
            }
            res = write_sector(t, base + s);
            if (res != FR_OK) return res;
        }
        for (UINT i = 0; i < SS; i += 4) st32(t.buf + i, sum);
        res = write_sector(t, base + 11);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// Written by plan_fat only when a layout passes its checks. The padding for alignment is already
// inside sz_rsv or sz_fat.
struct FatLayout {
    BYTE type;
    DWORD pau;     // sectors per cluster
    DWORD sz_rsv;  // reserved sectors
    DWORD sz_fat;  // sectors per FAT
    DWORD sz_dir;  // FAT12/16 root sectors
    DWORD n_clst;
};

// Doubles from one sector for each limit reached, up to 64. A FAT16 volume of 65536 sectors
// reaches three limits and gets 8.
DWORD auto_cluster(BYTE type, LBA_t v) {
    static constexpr DWORD fat16_limits[] = {4096, 16384, 65536, 262144, 1048576, 2097152};
    static constexpr DWORD fat32_limits[] = {131072, 262144, 524288, 1048576, 2097152, 4194304};
    const DWORD* lim = type == FS_FAT32 ? fat32_limits : fat16_limits;
    DWORD pau = 1;
    for (int i = 0; i < 6 && v >= lim[i]; i++) pau *= 2;
    return pau;
}

// The FAT type follows from the cluster count alone, as in mount_fat, so counts within about 16 of
// a boundary are avoided in case another driver draws the line slightly differently.
bool near_type_limit(DWORD n) {
    auto near = [n](DWORD lim) { return n + 16 > lim && n <= lim + 16; };
    return near(MAX_FAT12) || near(MAX_FAT16);
}

// Works by trial: take a type and cluster size, lay out the volume, count the clusters and compare
// with the range of the type. A miss changes the type or the size and starts over, and the attempt
// limit ends a search that swings between two sizes. A cluster size given by the caller is kept,
// even if that means FR_MKFS_ABORTED.
FRESULT plan_fat(const Target& t, BYTE opt, DWORD au, FatLayout* out) {
    const DWORD n_fat = 1, n_root = 512;
    BYTE type = (opt & FM_FAT32) && !(opt & FM_FAT) ? FS_FAT32 : FS_FAT16;
    const DWORD given_au = au;
    for (int attempt = 0; attempt < 32; attempt++) {
        DWORD pau = au ? au : auto_cluster(type, t.sz_vol);
        DWORD sz_rsv, sz_fat, sz_dir;
        DWORD n_clst = t.sz_vol / pau;
        if (type == FS_FAT32) {
            sz_fat = ((n_clst + 2) * 4 + SS - 1) / SS;
            sz_rsv = 32;
            sz_dir = 0;
        } else {
            // A FAT12 entry takes 1.5 bytes, and the two reserved entries take 3 bytes together:
            // 100 clusters need 150 + 3 = 153 bytes.
            DWORD bytes = type == FS_FAT12 ? (n_clst * 3 + 1) / 2 + 3 : (n_clst + 2) * 2;
            sz_fat = (bytes + SS - 1) / SS;
            sz_rsv = 1;
            sz_dir = n_root * 32 / SS;
        }
        LBA_t b_data = t.b_vol + sz_rsv + sz_fat * n_fat + sz_dir;
        // Sectors up to the next block boundary: data at 66 with blocks of 8 needs 6. FAT32 puts
        // them in the reserved area, while FAT12/16 lengthen the FAT and keep one reserved sector.
        DWORD pad = ((b_data + t.sz_blk - 1) & ~(t.sz_blk - 1)) - b_data;
        if (type == FS_FAT32) sz_rsv += pad;
        else sz_fat += pad;
        DWORD sys = sz_rsv + sz_fat * n_fat + sz_dir;
        if (t.sz_vol < sys + pau * 16) return FR_MKFS_ABORTED;
        // For 65536 sectors as FAT16 without padding, pau is 8 and sys is 1 + 33 + 32 = 66, which
        // leaves 65470 / 8 = 8183 clusters.
        n_clst = (t.sz_vol - sys) / pau;
        if (type == FS_FAT32) {
            if (n_clst <= MAX_FAT16 + 16) {
                if (!given_au && pau > 1) {
                    au = pau / 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (n_clst > MAX_FAT32) return FR_MKFS_ABORTED;
        } else {
            if (n_clst > MAX_FAT16 - 16) {
                if (!given_au && pau * 2 <= 64) {
                    au = pau * 2;
                    continue;
                }
                // Larger clusters were tried first. Going back to given_au lets a value of 0
                // choose again from the FAT32 limits.
                if (opt & FM_FAT32) {
                    type = FS_FAT32;
                    au = given_au;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (near_type_limit(n_clst)) {
                if (!given_au && pau * 2 <= 128) {
                    au = pau * 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            // FAT12 needs a smaller FAT, so the layout is computed again with the same cluster
            // size.
            if (n_clst <= MAX_FAT12 && type == FS_FAT16) {
                type = FS_FAT12;
                au = pau;
                continue;
            }
            if (n_clst > MAX_FAT12 && type == FS_FAT12) return FR_MKFS_ABORTED;
        }
        *out = {type, pau, sz_rsv, sz_fat, sz_dir, n_clst};
        return FR_OK;
    }
    return FR_MKFS_ABORTED;
}

FRESULT format_fat(const Target& t, const FatLayout& l) {
    DWORD serial = t.sz_vol + fattime();
    bool fat32 = l.type == FS_FAT32;
    BYTE* b = t.buf;
    // Has to run before the FAT32 backup boot sector and FSInfo are written, because they lie in
    // this range.
    FRESULT res = write_zeros(t, t.b_vol + 1, l.sz_rsv - 1);  // the rest of the reserved area
    if (res != FR_OK) return res;
    // Boot sector.
    std::memset(b, 0, SS);
    b[0] = 0xEB;
    b[1] = 0xFE;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + 11, SS);
    b[13] = static_cast<BYTE>(l.pau);
    st16(b + 14, static_cast<WORD>(l.sz_rsv));
    b[16] = 1;
    st16(b + 17, fat32 ? 0 : 512);
    if (t.sz_vol < 0x10000) st16(b + 19, static_cast<WORD>(t.sz_vol));
    else st32(b + 32, t.sz_vol);
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, t.b_vol);
    // The fields from here on are common to the types but start later on FAT32. The serial lands
    // at 39 or 67 and the label at 43 or 71, the offsets that f_getlabel and write_boot_label use.
    UINT ext = 36;
    if (fat32) {
        st32(b + 36, l.sz_fat);
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
        ext = 64;
    } else {
        st16(b + 22, static_cast<WORD>(l.sz_fat));
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    st32(b + ext + 3, serial);
    std::memcpy(b + ext + 7, "NO NAME    ", 11);
    std::memcpy(b + ext + 18, fat32 ? "FAT32   " : l.type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    st16(b + 510, 0xAA55);
    res = write_sector(t, t.b_vol);
    if (res == FR_OK && fat32) res = write_sector(t, t.b_vol + 6);
    if (res != FR_OK) return res;
    if (fat32) {  // FSInfo and its copy
        std::memset(b, 0, SS);
        st32(b + 0, 0x41615252);
        st32(b + 484, 0x61417272);
        st32(b + 488, l.n_clst - 1);
        st32(b + 492, 2);
        st32(b + 508, 0xAA550000);
        res = write_sector(t, t.b_vol + 1);
        if (res == FR_OK) res = write_sector(t, t.b_vol + 7);
        if (res != FR_OK) return res;
    }
    // FAT: media entries (and the root's chain on FAT32), rest free.
    LBA_t b_fat = t.b_vol + l.sz_rsv;
    // Also clears the buffer, so the first FAT sector is built only afterwards.
    res = write_zeros(t, b_fat + 1, l.sz_fat - 1);
    if (res != FR_OK) return res;
    std::memset(b, 0, SS);
    if (fat32) {
        st32(b + 0, 0x0FFFFFF8);
        st32(b + 4, 0x0FFFFFFF);
        st32(b + 8, 0x0FFFFFF8);
    } else if (l.type == FS_FAT16) {
        st32(b, 0xFFFFFFF8);
    } else {
        b[0] = 0xF8;
        b[1] = 0xFF;
        b[2] = 0xFF;
    }
    res = write_sector(t, b_fat);
    if (res != FR_OK) return res;
    // Root directory.
    return write_zeros(t, b_fat + l.sz_fat, fat32 ? l.pau : l.sz_dir);
}

BYTE partition_type(BYTE type, LBA_t sz_vol) {
    switch (type) {
        case FS_EXFAT: return 0x07;
        case FS_FAT32: return 0x0C;
        case FS_FAT16: return sz_vol >= 0x10000 ? 0x06 : 0x04;
        default: return 0x01;
    }
}

}  // namespace

extern "C" FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
    int vol = get_ldnumber(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    // Puts a registered volume back to unmounted: objects still open fail in validate, and the
    // next mount_volume reads the new boot sector.
    if (g_volumes[vol] != nullptr) {
        clear_lock(g_volumes[vol]);
        g_volumes[vol]->fs_type = 0;
    }
    Target t{};
    t.pdrv = VolToPart[vol].pd;
    BYTE ipart = VolToPart[vol].pt;
    DSTATUS st = disk_initialize(t.pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    if (work == nullptr || len < SS) return FR_NOT_ENOUGH_CORE;
    t.buf = static_cast<BYTE*>(work);
    if (!(opt & FM_ANY)) return FR_INVALID_PARAMETER;
    // In bytes, a power of two from one sector to 16 MB. 4096 becomes 8 sectors below, and 0 stays
    // 0 for an automatic choice.
    if (au != 0 && (au & (au - 1) || au < SS || au > 0x1000000)) return FR_INVALID_PARAMETER;
    au /= SS;
    DWORD blk = 1;
    if (disk_ioctl(t.pdrv, GET_BLOCK_SIZE, &blk) != RES_OK || blk == 0 || blk > 32768 || (blk & (blk - 1))) blk = 1;
    t.sz_blk = blk;

    if (ipart > 0) {  // inside an existing partition
        if (ipart > 4 || disk_read(t.pdrv, t.buf, 0, 1) != RES_OK) return ipart > 4 ? FR_MKFS_ABORTED : FR_DISK_ERR;
        const BYTE* pte = t.buf + 446 + (ipart - 1) * 16;
        if (ld16(t.buf + 510) != 0xAA55 || pte[4] == 0) return FR_MKFS_ABORTED;
        t.b_vol = ld32(pte + 8);
        t.sz_vol = ld32(pte + 12);
        LBA_t total = 0;
        // The subtraction is reached only when b_vol is below total, so it cannot wrap. If the
        // drive does not report its size, the slot is taken as it stands.
        if (disk_ioctl(t.pdrv, GET_SECTOR_COUNT, &total) == RES_OK && (t.b_vol >= total || t.sz_vol > total - t.b_vol))
            return FR_MKFS_ABORTED;  // the slot runs past the end of the drive
    } else {
        LBA_t total = 0;
        if (disk_ioctl(t.pdrv, GET_SECTOR_COUNT, &total) != RES_OK) return FR_DISK_ERR;
        t.b_vol = (opt & FM_SFD) ? 0 : 63;
        if (total < t.b_vol) return FR_MKFS_ABORTED;
        t.sz_vol = total - t.b_vol;
    }
    if (t.sz_vol < 128) return FR_MKFS_ABORTED;

    BYTE type;
    FRESULT res;
    // exFAT is used when it is the only type allowed, from 32 GB up, or for clusters above 64 KB,
    // which the FAT branch would cut down to 64 KB.
    if ((opt & FM_EXFAT) && ((opt & FM_ANY) == FM_EXFAT || t.sz_vol >= 0x4000000 || au > 128)) {
        type = FS_EXFAT;
        res = format_exfat(t, au);
    } else {
        if (au > 128) au = 128;
        if (!(opt & (FM_FAT | FM_FAT32))) return FR_INVALID_PARAMETER;
        FatLayout l{};
        res = plan_fat(t, opt, au, &l);
        type = l.type;
        if (res == FR_OK) res = format_fat(t, l);
    }
    if (res != FR_OK) return res;

    // Partition table: the slot's type, or a one-entry table in front of a whole-drive volume.
    if (ipart > 0) {
        // Formatting has overwritten the buffer, so the table is read again, and only the type
        // byte of this slot changes.
        if (disk_read(t.pdrv, t.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        t.buf[446 + (ipart - 1) * 16 + 4] = partition_type(type, t.sz_vol);
        res = write_sector(t, 0);
    } else if (!(opt & FM_SFD)) {
        std::memset(t.buf, 0, SS);
        BYTE* pte = t.buf + 446;
        pte[1] = 1;  // start: head 1, sector 1 (LBA 63)
        pte[2] = 1;
        pte[4] = partition_type(type, t.sz_vol);
        pte[5] = 0xFE;
        pte[6] = 0xFF;
        pte[7] = 0xFF;
        st32(pte + 8, t.b_vol);
        st32(pte + 12, t.sz_vol);
        st16(t.buf + 510, 0xAA55);
        res = write_sector(t, 0);
    }
    if (res != FR_OK) return res;
    if (disk_ioctl(t.pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}
