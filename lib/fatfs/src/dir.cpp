// Directory tables: walking entries, FAT short and long names, exFAT entry sets, creating and
// removing entries.
#include "ff_int.h"

namespace ffi {

namespace {

// Byte offsets of the 13 characters inside a long name entry.
constexpr BYTE kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The bound on directory offsets that dir_sdi and dir_next enforce, so even a looping cluster
// chain cannot keep a walk going forever. The exFAT heap size is computed in 64 bits because
// clusters times bytes per cluster can exceed a DWORD.
DWORD dir_limit(const DIR* dp) {
    const FATFS* fs = dp->obj.fs;
    if (fs->fs_type != FS_EXFAT) return MAX_DIR;
    QWORD heap = static_cast<QWORD>(fs->n_fatent - 2) * fs->csize * SS;
    return heap < MAX_DIR_EX ? static_cast<DWORD>(heap) : MAX_DIR_EX;
}

// Rotates the running byte right by one before adding each name byte, so 0x01 turns into 0x80
// first. Every long name entry stores this sum, and dir_read uses it to tie the long name to the
// short entry that follows.
BYTE sfn_sum(const BYTE* sfn) {
    BYTE sum = 0;
    for (int i = 0; i < 11; i++) sum = static_cast<BYTE>(((sum >> 1) | (sum << 7)) + sfn[i]);
    return sum;
}

// Collects the characters of one long name entry into g.rd; false for a malformed entry.
bool pick_lfn(const BYTE* e) {
    if (ld16(e + 26) != 0) return false;
    // Sequence numbers start at 1 and each entry carries 13 units, so entry 2 fills g.rd from
    // index 13. dir_read lets only numbers 1 to 20 through, which keeps the subtraction from
    // wrapping.
    UINT i = ((e[0] & 0x3Fu) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(e + kLfnOffsets[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            g.rd[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            // After the terminating zero only 0xFFFF padding is accepted.
            return false;
        }
    }
    if ((e[0] & 0x40) && wc != 0) {  // last entry filled up: terminate here
        if (i >= FF_MAX_LFN + 1) return false;
        g.rd[i] = 0;
    }
    return true;
}

// Stores the slice of lfn that starts at (ord - 1) * 13, padded with 0xFFFF after the zero. For a
// 14-unit name, entry 2 holds one character, the zero and eleven padding units.
void put_lfn(const WCHAR* lfn, BYTE* e, BYTE ord, BYTE sum, bool last) {
    e[11] = AM_LFN;
    e[12] = 0;
    e[13] = sum;
    st16(e + 26, 0);
    UINT i = (ord - 1u) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        // Once the terminator has been stored wc stays 0xFFFF, so lfn is not read past its end.
        if (wc != 0xFFFF) wc = lfn[i++];
        st16(e + kLfnOffsets[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
    // The 0x40 bit marks the highest-numbered entry, which comes first on disk; dir_read starts
    // collecting a name there.
    e[0] = static_cast<BYTE>(last ? ord | 0x40 : ord);
}

bool names_equal(const FATFS* fs, const WCHAR* a, UINT alen, const WCHAR* b, UINT blen) {
    if (alen != blen) return false;
    for (UINT i = 0; i < alen; i++) {
        if (name_upcase(fs, a[i]) != name_upcase(fs, b[i])) return false;
    }
    return true;
}

// Needs a terminating zero; pick_lfn puts one into g.rd, either copied from the entry or added
// when the last entry is full.
UINT wlen(const WCHAR* s) {
    UINT n = 0;
    while (s[n]) n++;
    return n;
}

// Name of the exFAT set in g.dirbuf into g.rd.
void xdir_name() {
    UINT len = g.dirbuf[35];
    // Each name entry holds 15 units after a two-byte header, and the first one is the third entry
    // of the set. Unit 16 is therefore read from offset 64 + 32 + 2 + 2 = 100.
    for (UINT i = 0; i < len; i++) g.rd[i] = ld16(g.dirbuf + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    g.rd[len] = 0;
    g.rd_len = len;
}

// Short name of an entry as text ("NAME.EXT"), with the lower-case flags applied when asked.
void sfn_text(const BYTE* e, TCHAR* out, bool apply_case) {
    UINT o = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = e[i];
        // Padding is skipped before the dot test below, so a name with a blank extension gets no
        // dot.
        if (c == ' ') continue;
        // A first byte of 0xE5 would mark the entry as deleted, so a real 0xE5 is stored as 0x05
        // and turned back here.
        if (i == 0 && c == 0x05) c = 0xE5;
        if (i == 8) out[o++] = '.';
        if (apply_case && c >= 'A' && c <= 'Z' && (e[12] & (i < 8 ? NS_BODY : NS_EXT))) c += 0x20;
        if (c >= 0x80) {  // OEM byte: shown as Latin-1
            // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
            out[o++] = static_cast<TCHAR>(0xC0 | c >> 6);
            out[o++] = static_cast<TCHAR>(0x80 | (c & 0x3F));
        } else {
            out[o++] = static_cast<TCHAR>(c);
        }
    }
    out[o] = 0;
}

}  // namespace

// Returns the byte count without the terminator, or -1 when the text and its zero do not fit in
// cap; out is then left unterminated. A surrogate without its partner is encoded by itself as
// three bytes.
int to_utf8(const WCHAR* src, UINT n, TCHAR* out, UINT cap) {
    UINT o = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = src[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
            // The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        }
        UINT len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // The comparison keeps one byte back for the terminator: a cap of 4 takes at most 3 bytes
        // of text.
        if (o + len >= cap) return -1;
        if (len == 1) {
            out[o++] = static_cast<TCHAR>(c);
        } else {
            static constexpr BYTE lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            // The lead byte takes the top bits and each following byte the next six: 0x20AC
            // becomes 0xE2 0x82 0xAC.
            out[o++] = static_cast<TCHAR>(lead[len] | c >> (6 * (len - 1)));
            for (UINT k = len - 1; k > 0; k--) out[o++] = static_cast<TCHAR>(0x80 | (c >> (6 * (k - 1)) & 0x3F));
        }
    }
    out[o] = 0;
    return static_cast<int>(o);
}

// The high half at offset 20 counts on FAT32 only; FAT12/16 cluster numbers fit in the low half.
DWORD ld_clust(const FATFS* fs, const BYTE* e) {
    DWORD c = ld16(e + 26);
    if (fs->fs_type == FS_FAT32) c |= static_cast<DWORD>(ld16(e + 20)) << 16;
    return c;
}

// Changes the buffer only. When e points into the sector window, the caller has to set wflag.
void st_clust(const FATFS* fs, BYTE* e, DWORD clst) {
    st16(e + 26, static_cast<WORD>(clst));
    if (fs->fs_type == FS_FAT32) st16(e + 20, static_cast<WORD>(clst >> 16));
}

// Points into the shared sector window, so it is valid only after move_window for dp->sect and
// until the window moves again.
BYTE* dir_entry(DIR* dp) { return dp->obj.fs->win + dp->dptr % SS; }

// Positions dp at a byte offset by following the chain from its start, so far offsets cost more
// steps. It sets dptr, clust and sect but does not load the sector.
FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= dir_limit(dp) || ofs % 32) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    // Start cluster 0 means the root. On FAT32 and exFAT dirbase is the root's first cluster; on
    // FAT12/16 it is a sector, and clst stays 0 to mark the fixed root area.
    if (clst == 0 && fs->fs_type >= FS_FAT32) clst = fs->dirbase;
    LBA_t sect;
    if (clst == 0) {  // FAT12/16 root
        if (ofs / 32 >= fs->n_rootdir) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        DWORD bcs = static_cast<DWORD>(fs->csize) * SS;
        // With 4096-byte clusters, offset 8224 takes two links and leaves 32, which lies in the
        // first sector of the third cluster.
        while (ofs >= bcs) {
            clst = next_cluster(&dp->obj, clst);
            if (clst == DISK_ERROR) return FR_DISK_ERR;
            // A chain that ends before the offset is reached counts as corruption here, not as the
            // end of the directory.
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= bcs;
        }
        sect = clst2sect(fs, clst);
    }
    dp->clust = clst;
    if (sect == 0) return FR_INT_ERR;
    dp->sect = sect + ofs / SS;
    return FR_OK;
}

// Moves on by one entry; dptr changes only on success, and sect becomes 0 at the end of the
// directory. With `stretch` a chain that has ended gets another cluster, while the fixed root and
// the size limit give FR_DENIED.
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + 32;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs >= dir_limit(dp)) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {  // FAT12/16 root
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if ((ofs / SS & (fs->csize - 1u)) == 0) {
            // The mask test relies on csize being a power of two: with 8 sectors per cluster, a
            // new cluster starts at sector 8, 16 and so on.
            DWORD clst = next_cluster(&dp->obj, dp->clust);
            if (clst == DISK_ERROR) return FR_DISK_ERR;
            if (clst < 2) return FR_INT_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == DISK_ERROR) return FR_DISK_ERR;
                // A zero first byte ends a directory for dir_read, so the new cluster must be
                // zeroed before use or its old contents would be taken for entries.
                FRESULT res = dir_clear(fs, clst);
                if (res != FR_OK) return res;
                if (fs->fs_type == FS_EXFAT) {
                    // next_cluster derives the length of a contiguous directory from objsize, so
                    // the size has to grow together with the chain. The flag tells
                    // update_parent_size that the size on disk is now out of date.
                    dp->obj.objsize += static_cast<DWORD>(fs->csize) * SS;
                    dp->obj.stat |= ST_STRETCHED;
                }
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
            if (dp->sect == 0) return FR_INT_ERR;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Copies the set that starts at dp into g.dirbuf and checks it. On success dp stands on the last
// entry of the set, so a following dir_next reaches the next item.
FRESULT load_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    const BYTE* e = dir_entry(dp);
    if (e[0] != 0x85) return FR_INT_ERR;
    std::memcpy(g.dirbuf, e, 32);
    UINT n = g.dirbuf[1];
    // The count leaves out the first entry. It covers one stream entry and 1 to 17 name entries,
    // and 17 * 15 units make the longest name of 255.
    if (n < 2 || n > 18) return FR_INT_ERR;
    for (UINT i = 1; i <= n; i++) {
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) return FR_INT_ERR;
        if (res != FR_OK) return res;
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        std::memcpy(g.dirbuf + i * 32, dir_entry(dp), 32);
    }
    if (g.dirbuf[32] != 0xC0) return FR_INT_ERR;
    UINT len = g.dirbuf[35];
    UINT names = (len + 14) / 15;
    // A 16-unit name needs (16 + 14) / 15 = 2 name entries; the set may hold more secondary
    // entries than that, but not fewer.
    if (len == 0 || names > n - 1) return FR_INT_ERR;
    for (UINT i = 0; i < names; i++) {
        if (g.dirbuf[64 + i * 32] != 0xC1) return FR_INT_ERR;
    }
    if (set_checksum(g.dirbuf) != ld16(g.dirbuf + 2)) return FR_INT_ERR;
    return FR_OK;
}

// Writes g.dirbuf back from blk_ofs, which must still be the start of the set. The checksum is
// computed here, so every change to the buffer has to come before this call. The last sector is
// only marked dirty; flushing it is up to the caller.
FRESULT store_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    st16(g.dirbuf + 2, set_checksum(g.dirbuf));
    UINT n = g.dirbuf[1] + 1u;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK; i++) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        std::memcpy(dir_entry(dp), g.dirbuf + i * 32, 32);
        fs->wflag = 1;
        // Leaving before dir_next matters when the set ends in the directory's last slot, where
        // another step would report FR_NO_FILE.
        if (i + 1 == n) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Builds a new set in memory from g.lfn: 16 units give 4 entries and a count byte of 3.
// Attributes, times, start cluster and sizes stay zero, and store_xdir adds the checksum.
void init_xdir(const FATFS* fs) {
    UINT len = g.lfn_len;
    UINT nent = 2 + (len + 14) / 15;
    std::memset(g.dirbuf, 0, nent * 32);
    g.dirbuf[0] = 0x85;
    g.dirbuf[1] = static_cast<BYTE>(nent - 1);
    g.dirbuf[32] = 0xC0;
    g.dirbuf[33] = 0x01;
    g.dirbuf[35] = static_cast<BYTE>(len);
    st16(g.dirbuf + 36, name_hash(fs, g.lfn, len));
    for (UINT i = 0; i < len; i++) {
        BYTE* e = g.dirbuf + 64 + (i / 15) * 32;
        e[0] = 0xC1;
        st16(e + 2 + (i % 15) * 2, g.lfn[i]);
    }
}

// Rebuilds the parent directory from what the child object remembers. Size and status are needed
// as well as the cluster, because next_cluster uses them on a contiguous directory. The caller
// sets obj.fs.
void open_parent_of(DIR* dp, const FFOBJID* child) {
    dp->obj.sclust = child->c_scl;
    dp->obj.objsize = child->c_size;
    dp->obj.stat = child->c_stat;
    dp->obj.attr = AM_DIR;
    dp->blk_ofs = child->c_ofs;
}

// Records a stretched exFAT directory's new size in its own entry set, which lies in its parent.
// It overwrites g.dirbuf, so it must run before init_xdir builds a new set there, as it does
// through dir_alloc.
FRESULT update_parent_size(DIR* dp) {
    if (dp->obj.fs->fs_type != FS_EXFAT || !(dp->obj.stat & ST_STRETCHED) || dp->obj.c_scl == 0) return FR_OK;
    DIR pd{};
    pd.obj.fs = dp->obj.fs;
    open_parent_of(&pd, &dp->obj);
    FRESULT res = dir_sdi(&pd, pd.blk_ofs);
    if (res == FR_OK) res = load_xdir(&pd);
    if (res != FR_OK) return res;
    // The contiguous flag is copied too, since create_chain may have turned the run into a linked
    // chain while the directory grew.
    g.dirbuf[33] = static_cast<BYTE>((g.dirbuf[33] & ~ST_CONTIGUOUS) | (dp->obj.stat & ST_CONTIGUOUS) | 0x01);
    st64(g.dirbuf + 40, dp->obj.objsize);
    st64(g.dirbuf + 56, dp->obj.objsize);
    st32(g.dirbuf + 52, dp->obj.sclust);
    res = store_xdir(&pd);
    // Cleared only after a successful store, so a later call tries again after a failure.
    if (res == FR_OK) dp->obj.stat = static_cast<BYTE>(dp->obj.stat & ~ST_STRETCHED);
    return res;
}

// Reads the next item from the current position: FAT entries with their long name in g.rd
// (blk_ofs at the first long name entry, 0xFFFFFFFF without one), exFAT sets in g.dirbuf. With
// `label`, finds the volume label instead. FR_NO_FILE at the end.
FRESULT dir_read(DIR* dp, bool label) {
    FATFS* fs = dp->obj.fs;
    // ord is the next sequence number expected: 0 means all pieces were seen, 0xFF that no usable
    // long name is in progress.
    BYTE ord = 0xFF, sum = 0xFF;
    FRESULT res = FR_NO_FILE;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (label) {
                if (c == 0x83) {
                    std::memcpy(g.dirbuf, e, 32);
                    return FR_OK;
                }
            } else if (c == 0x85) {
                dp->blk_ofs = dp->dptr;
                return load_xdir(dp);
            }
        } else {
            BYTE a = e[11] & AM_MASK;
            if (label) {
                if (c != 0xE5 && a != AM_LFN && (a & ~AM_ARC) == AM_VOL) return FR_OK;
            } else if (c == 0xE5 || c == '.' || (a != AM_LFN && (a & AM_VOL))) {
                // Such an entry breaks the sequence, so long name pieces before it cannot attach
                // to a later short entry.
                ord = 0xFF;
            } else if (a == AM_LFN) {
                if (c & 0x40) {
                    sum = e[13];
                    c &= static_cast<BYTE>(~0x40);
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                // A 20-unit name arrives as 0x42 and then 0x01, taking ord from 2 to 1 to 0. A
                // gap, another checksum or a malformed piece gives 0xFF, which no later piece can
                // match without a new 0x40 entry.
                ord = (c == ord && sum == e[13] && c >= 1 && c <= 20 && pick_lfn(e)) ? static_cast<BYTE>(ord - 1) : 0xFF;
            } else {
                // An incomplete long name, or one whose checksum belongs to another short name, is
                // dropped, and the item goes by its short name.
                if (ord != 0 || sum != sfn_sum(e)) dp->blk_ofs = 0xFFFFFFFF;
                else g.rd_len = wlen(g.rd);
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    if (res == FR_NO_FILE || res == FR_OK) {
        // With sect at 0, further calls skip the loop and return FR_NO_FILE again.
        dp->sect = 0;
        return FR_NO_FILE;
    }
    return res;
}

// Searches from the start for the name create_name left in g. On a match dp stands on the item's
// last entry and blk_ofs on its first, as dir_remove needs.
FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    for (;;) {
        res = dir_read(dp, false);
        if (res != FR_OK) return res;
        if (fs->fs_type == FS_EXFAT) {
            xdir_name();
            if (names_equal(fs, g.rd, g.rd_len, g.lfn, g.lfn_len)) return FR_OK;
        } else {
            const BYTE* e = dir_entry(dp);
            bool has_lfn = dp->blk_ofs != 0xFFFFFFFF;
            if (has_lfn && names_equal(fs, g.rd, g.rd_len, g.lfn, g.lfn_len)) return FR_OK;
            // With NS_LOSS the short name is only a base shared by different names:
            // "longfilename.txt" and "longfilesystem.txt" both give LONGFILE.TXT. It must not
            // decide a match then.
            if (!(g.ns & NS_LOSS) && std::memcmp(e, g.sfn, 11) == 0) return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) return res;
    }
}

// Finds n adjacent free entries, growing the directory if needed. dp ends on the last entry of the
// run, so callers step back to reach the first.
FRESULT dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT n_free = 0;
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE c = *dir_entry(dp);
        bool is_free = fs->fs_type == FS_EXFAT ? !(c & 0x80) : (c == 0xE5 || c == 0);
        if (is_free) {
            if (++n_free == n) break;
        } else {
            // A run must be unbroken: for n = 3 and used, free, free, used, free, free, free, the
            // search stops at index 6 and the run starts at index 4.
            n_free = 0;
        }
        res = dir_next(dp, true);
    }
    if (res == FR_NO_FILE) res = FR_DENIED;
    if (res == FR_OK) res = update_parent_size(dp);
    return res;
}

namespace {

// Numbered short name: the base short name with "~N" at the end of its body.
void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    std::memcpy(dst, src, 11);
    // Numbers 1 to 5 are used as they are; later attempts use a 16-bit hash, so many similar names
    // do not need a long search.
    if (seq > 5) {  // mix in a hash of the long name
        DWORD sreg = seq;
        for (UINT i = 0; lfn[i]; i++) {
            WCHAR wc = lfn[i];
            for (int b = 0; b < 16; b++) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) sreg ^= 0x11021;
            }
        }
        seq = sreg & 0xFFFF;
    }
    char tail[9];
    int i = 8;
    do {
        BYTE d = static_cast<BYTE>(seq % 16 + '0');
        if (d > '9') d += 7;
        tail[--i] = static_cast<char>(d);
        seq /= 16;
    } while (seq && i > 1);
    tail[--i] = '~';
    // The tail replaces the end of the body or follows a short one: with seq 3, LONGFILE becomes
    // LONGFI~3 and AB becomes AB~3.
    UINT j = 0;
    while (j < static_cast<UINT>(i) && dst[j] != ' ') j++;
    for (int k = i; k < 8; k++) dst[j++] = static_cast<BYTE>(tail[k]);
    while (j < 8) dst[j++] = ' ';
}

// Looks for a short name in the directory: FR_OK when it exists.
FRESULT find_sfn(DIR* dp, const BYTE* sfn) {
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        res = move_window(dp->obj.fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(dp);
        if (e[0] == 0) return FR_NO_FILE;
        if (e[0] != 0xE5 && (e[11] & AM_MASK) != AM_LFN && std::memcmp(e, sfn, 11) == 0) return FR_OK;
        res = dir_next(dp, false);
    }
    return res;
}

}  // namespace

// Makes an entry for the name in g without checking whether that name exists. On FAT the new short
// entry is left in the window, marked dirty. On exFAT the set is only built in g.dirbuf, and
// nothing reaches the directory until store_xdir.
FRESULT dir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        if (fs->vflag & VF_FOREIGN_CASE) return FR_DENIED;  // its hash could not be made right
        UINT nent = 2 + (g.lfn_len + 14) / 15;
        res = dir_alloc(dp, nent);
        if (res != FR_OK) return res;
        dp->blk_ofs = dp->dptr - (nent - 1) * 32;
        // A set may cross one cluster boundary but not two (only with 512-byte clusters and names
        // of more than 225 units): other systems cannot read such a set.
        DWORD bcs = static_cast<DWORD>(fs->csize) * SS;
        if ((dp->dptr / bcs) - (dp->blk_ofs / bcs) >= 2) return FR_DENIED;
        init_xdir(fs);
        return FR_OK;
    }
    BYTE sfn[11];
    std::memcpy(sfn, g.sfn, 11);
    if (g.ns & NS_LOSS) {
        UINT n = 1;
        for (; n < 100; n++) {
            // Each candidate is built from the untouched g.sfn and looked up; FR_NO_FILE means it
            // is free. This has to finish before sfn_sum, because the long entries carry the sum
            // of the final short name.
            gen_numname(sfn, g.sfn, g.lfn, n);
            res = find_sfn(dp, sfn);
            if (res == FR_NO_FILE) break;
            if (res != FR_OK) return res;
        }
        if (n == 100) return FR_DENIED;
    }
    UINT nlfn = (g.ns & NS_LFN) ? (g.lfn_len + 12) / 13 : 0;
    res = dir_alloc(dp, nlfn + 1);
    if (res != FR_OK) return res;
    if (nlfn) {
        BYTE sum = sfn_sum(sfn);
        // dir_alloc left dp on the slot for the short entry. The long entries go before it,
        // highest number first, and the last dir_next returns to that slot.
        res = dir_sdi(dp, dp->dptr - nlfn * 32);
        for (UINT ord = nlfn; res == FR_OK && ord > 0; ord--) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            put_lfn(g.lfn, dir_entry(dp), static_cast<BYTE>(ord), sum, ord == nlfn);
            fs->wflag = 1;
            res = dir_next(dp, false);
        }
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE* e = dir_entry(dp);
    std::memset(e, 0, 32);
    std::memcpy(e, sfn, 11);
    e[12] = g.ns & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    return FR_OK;
}

// Marks every entry of the item from blk_ofs to dptr as free, so dp must be as dir_find or
// dir_read left it. The item's clusters are not released here.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD last = dp->dptr;
    DWORD first = dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs;
    FRESULT res = dir_sdi(dp, first);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE* e = dir_entry(dp);
        // Only the in-use bit is cleared, so 0x85 becomes 0x05.
        if (fs->fs_type == FS_EXFAT) e[0] &= 0x7F;
        else e[0] = 0xE5;
        fs->wflag = 1;
        if (dp->dptr >= last) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Describes the item dir_read or dir_find has just delivered. It relies on g and the sector
// window, so neither may be reused before this call.
void get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (fs->fs_type == FS_EXFAT) {
        xdir_name();
        if (to_utf8(g.rd, g.rd_len, fno->fname, FF_LFN_BUF + 1) < 0) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        }
        fno->fattrib = static_cast<BYTE>(ld16(g.dirbuf + 4) & 0x37);
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(g.dirbuf + 56);
        DWORD t = ld32(g.dirbuf + 12);
        fno->ftime = static_cast<WORD>(t);
        fno->fdate = static_cast<WORD>(t >> 16);
        return;
    }
    const BYTE* e = dir_entry(dp);
    sfn_text(e, fno->altname, false);
    bool named = false;
    // A long name that does not fit in fname counts as missing, and the short name is shown
    // instead.
    if (dp->blk_ofs != 0xFFFFFFFF) named = to_utf8(g.rd, g.rd_len, fno->fname, FF_LFN_BUF + 1) > 0;
    if (!named) {
        sfn_text(e, fno->fname, true);
        fno->altname[0] = 0;  // the short name is the name
    }
    fno->fattrib = e[11] & AM_MASK;
    fno->fsize = ld32(e + 28);
    fno->ftime = ld16(e + 22);
    fno->fdate = ld16(e + 24);
}

// Parses the next path component into g.lfn, g.sfn and g.ns; the path moves past it and its
// separators.
FRESULT create_name(const TCHAR** path) {
    const BYTE* p = reinterpret_cast<const BYTE*>(*path);
    UINT di = 0;
    for (;;) {
        DWORD c = *p;
        if (c < ' ' || c == '/' || c == '\\') break;
        p++;
        if (c >= 0x80) {  // UTF-8 sequence
            UINT extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
            if (extra == 0) return FR_INVALID_NAME;
            // Keeps the payload bits of the lead byte: five for a two-byte sequence, four for
            // three bytes, three for four.
            c &= 0x3F >> extra;
            for (UINT i = 0; i < extra; i++) {
                // The string's final zero fails this test, so a cut-off sequence cannot lead the
                // parser past the end.
                if ((*p & 0xC0) != 0x80) return FR_INVALID_NAME;
                c = c << 6 | (*p++ & 0x3F);
            }
            if (c < 0x80 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return FR_INVALID_NAME;
        }
        if (c < 0x80 && (c == 0x7F || std::strchr("\"*:<>?|", static_cast<int>(c)))) return FR_INVALID_NAME;
        if (c >= 0x10000) {
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            c -= 0x10000;
            g.lfn[di++] = static_cast<WCHAR>(0xD800 | c >> 10);
            g.lfn[di++] = static_cast<WCHAR>(0xDC00 | (c & 0x3FF));
        } else {
            if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
            g.lfn[di++] = static_cast<WCHAR>(c);
        }
    }
    BYTE cf = 0;
    while (*p == '/' || *p == '\\') p++;
    // Separators are skipped first, so "dir/" still has "dir" as its last component.
    if (*p < ' ') cf = NS_LAST;
    *path = reinterpret_cast<const TCHAR*>(p);
    // Trailing dots and spaces are not part of a name.
    while (di > 0 && (g.lfn[di - 1] == ' ' || g.lfn[di - 1] == '.')) di--;
    // This also refuses "." and "..", which the trimming leaves empty.
    if (di == 0) return FR_INVALID_NAME;
    g.lfn[di] = 0;
    g.lfn_len = di;

    // Short name.
    std::memset(g.sfn, ' ', 11);
    UINT si = 0;
    while (g.lfn[si] == ' ' || g.lfn[si] == '.') si++;
    if (si > 0) cf |= NS_LOSS | NS_LFN;
    UINT dot = di;
    while (dot > 0 && g.lfn[dot - 1] != '.') dot--;
    dot = dot > 0 ? dot - 1 : di;  // index of the last dot, or di for none
    // A leading dot does not start an extension: ".profile" gets the base PROFILE.
    if (dot < si) dot = di;
    UINT i = 0, ni = 8;
    BYTE b = 0;
    for (;;) {
        if (si >= di) break;
        WCHAR w = g.lfn[si++];
        // Spaces and all dots but the last are dropped, so "a.b.txt" gives AB.TXT and needs a long
        // name.
        if (w == ' ' || (w == '.' && si - 1 != dot)) {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= ni || si - 1 == dot) {
            if (ni == 11) {  // extension full
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            if (si - 1 != dot) cf |= NS_LOSS | NS_LFN;  // body full
            if (si - 1 > dot) break;
            // Jumps to the extension, either at the last dot or because the body is full: the
            // ninth character of "longfilename.txt" leads straight to "txt". Without a dot this
            // lands past the end and the loop stops.
            si = dot + 1;
            i = 8;
            ni = 11;
            // b keeps two bits per part, 1 for lower and 2 for upper case; the shift moves those
            // of the body to bits 2 and 3.
            b <<= 2;
            continue;
        }
        if (w >= 0x80) {
            w = '_';
            cf |= NS_LOSS | NS_LFN;
        } else if (std::strchr("+,;=[]", w)) {
            w = '_';
            cf |= NS_LOSS | NS_LFN;
        } else if (w >= 'A' && w <= 'Z') {
            b |= 2;
        } else if (w >= 'a' && w <= 'z') {
            b |= 1;
            w = static_cast<WCHAR>(w - 0x20);
        }
        g.sfn[i++] = static_cast<BYTE>(w);
    }
    if (g.sfn[0] == 0xE5) g.sfn[0] = 0x05;
    // No extension was reached, so the body's bits are moved here instead.
    if (ni == 8) b <<= 2;
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) cf |= NS_LFN;  // mixed case
    // Names with one case per part need no long entries: "readme.TXT" sets only NS_BODY. If a long
    // name is stored anyway it keeps the case itself, and the flags are dropped.
    if (!(cf & NS_LOSS)) {
        if (b & 0x01) cf |= NS_EXT;
        if (b & 0x04) cf |= NS_BODY;
        if (cf & NS_LFN) cf = static_cast<BYTE>(cf & ~(NS_EXT | NS_BODY));
    }
    if (g.sfn[0] == ' ') cf |= NS_LOSS | NS_LFN;
    g.ns = cf;
    return FR_OK;
}

}  // namespace ffi
