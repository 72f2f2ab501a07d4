// Files and directories: open, read, write, seek, truncate, sync, close, directory listing, stat,
// unlink and mkdir.
#include "ff_int.h"

using namespace ffi;

namespace {

DWORD cluster_bytes(const FATFS* fs) { return static_cast<DWORD>(fs->csize) * SS; }

// Turns a failing cluster value into a result code. Callers sort out 0, which means the disk is
// full, before they come here, because it would otherwise end up as FR_INT_ERR.
FRESULT chain_error(DWORD c) { return c == DISK_ERROR ? FR_DISK_ERR : FR_INT_ERR; }

// Writes back the buffered sector of a file.
FRESULT flush_buf(FIL* fp) {
    // The dirty bit is dropped only once the write has succeeded, so after a failure the data is
    // still marked and a later flush tries the same sector again.
    if (!(fp->flag & FA_DIRTY)) return FR_OK;
    if (disk_write(fp->obj.fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
    fp->flag = static_cast<BYTE>(fp->flag & ~FA_DIRTY);
    return FR_OK;
}

// The file's set, loaded into g.dirbuf, with dj at it (exFAT).
FRESULT load_file_set(FIL* fp, DIR* dj) {
    *dj = DIR{};
    dj->obj.fs = fp->obj.fs;
    // The parent directory is rebuilt from the c_ fields that f_open stored in the object, and
    // blk_ofs then leads to the entry set. Whatever g.dirbuf held before is replaced.
    open_parent_of(dj, &fp->obj);
    FRESULT res = dir_sdi(dj, dj->blk_ofs);
    if (res == FR_OK) res = load_xdir(dj);
    return res;
}

// Writes the packed time t, date in the upper 16 bits, into an exFAT entry set or a FAT short
// entry. Creation time is touched only when create is set. For exFAT, zero in bytes 21 and 23
// means no 10 ms part and no UTC offset given for the modification time. FAT keeps only a date for
// the last access, hence the shift by 16.
void set_times(BYTE* e_or_set, bool exfat, DWORD t, bool create) {
    if (exfat) {
        if (create) st32(e_or_set + 8, t);
        st32(e_or_set + 12, t);
        st32(e_or_set + 16, t);
        e_or_set[21] = 0;
        e_or_set[23] = 0;
    } else {
        if (create) {
            st32(e_or_set + 14, t);
        }
        st32(e_or_set + 22, t);
        st16(e_or_set + 18, static_cast<WORD>(t >> 16));
    }
}

// Brings the medium up to date in a fixed order: file data from the buffer, then size, first
// cluster and times in the directory entry, then the volume's own buffered state. A file without
// FA_MODIFIED needs only the first step. For exFAT this overwrites g.dirbuf, for FAT it moves the
// window.
FRESULT sync_file(FIL* fp) {
    FATFS* fs = fp->obj.fs;
    FRESULT res = flush_buf(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    DWORD t = fattime();
    if (fs->fs_type == FS_EXFAT) {
        DIR dj;
        res = load_file_set(fp, &dj);
        if (res != FR_OK) return res;
        BYTE* s = g.dirbuf;
        st16(s + 4, static_cast<WORD>(ld16(s + 4) | AM_ARC));
        set_times(s, true, t, false);
        // ST_CONTIGUOUS has the same value as the bit in the entry set's flag byte, so it is
        // copied over unchanged. A file without clusters gets plain 0x01 a few lines below, since
        // there is no run of clusters to describe.
        s[33] = static_cast<BYTE>(0x01 | (fp->obj.stat & ST_CONTIGUOUS));
        st32(s + 52, fp->obj.sclust);
        st64(s + 56, fp->obj.objsize);
        // The valid length on the medium may not exceed the size, so the smaller of the two is
        // stored.
        st64(s + 40, fp->obj.valid < fp->obj.objsize ? fp->obj.valid : fp->obj.objsize);
        if (fp->obj.sclust == 0) s[33] = 0x01;
        res = store_xdir(&dj);
    } else {
        res = move_window(fs, fp->dir_sect);
        if (res != FR_OK) return res;
        BYTE* e = fs->win + fp->dir_ofs;
        e[11] |= AM_ARC;
        st_clust(fs, e, fp->obj.sclust);
        st32(e + 28, static_cast<DWORD>(fp->obj.objsize));
        set_times(e, false, t, false);
        fs->wflag = 1;
    }
    if (res != FR_OK) return res;
    res = sync_fs(fs);
    // Cleared last, so that when any step above fails the next f_sync or f_close writes the entry
    // again.
    if (res == FR_OK) fp->flag = static_cast<BYTE>(fp->flag & ~FA_MODIFIED);
    return res;
}

// Entry check for read, write, seek and truncate. An error stored by abort_file is returned again
// on each later call, because pointer, cluster and buffer may no longer agree. f_sync calls
// validate alone, so a file in that state can still be synced and closed.
FRESULT check_file(FIL* fp, FATFS** fs) {
    FRESULT res = validate(fp ? &fp->obj : nullptr, fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    return FR_OK;
}

FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

// Positions fp at ofs (the internal part of f_lseek).
FRESULT seek_file(FIL* fp, FSIZE_t ofs) {
    FATFS* fs = fp->obj.fs;
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFF) ofs = 0xFFFFFFFF;  // FAT file size limit
    // Only a file open for writing can grow by seeking. For a reader the target is cut to the
    // size, which also keeps fptr from passing objsize, as the subtraction in f_read requires.
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD bcs = cluster_bytes(fs);
        DWORD clst;
        // A FAT chain can only be followed forwards, so the walk starts at the current cluster if
        // the target is in it or later, and otherwise at the first one. Subtracting 1 counts a
        // cluster boundary as part of the cluster before it. With 4096-byte clusters, going from
        // 5000 to 10000 compares 2 with 1, sets fptr to 4096 and leaves ofs 5904, which is one
        // more cluster and 1808 bytes.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~static_cast<FSIZE_t>(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                clst = create_chain(&fp->obj, 0);
                if (clst == 0) return FR_OK;  // disk full: stays at 0
                if (clst == 1 || clst == DISK_ERROR) return abort_file(fp, chain_error(clst));
                fp->obj.sclust = clst;
                fp->flag |= FA_MODIFIED;
            }
            fp->clust = clst;
        }
        // The test is "greater than", so a target exactly on a boundary stops with clust at the
        // cluster that ends there. f_read, f_write and f_truncate count on this: they take the
        // step to the next cluster themselves.
        while (ofs > bcs) {
            ofs -= bcs;
            DWORD next;
            if (fp->flag & FA_WRITE) {
                // For a writer create_chain returns the existing next cluster or adds a new one,
                // so the same loop both walks and extends the file.
                next = create_chain(&fp->obj, clst);
                // The seek still returns FR_OK, so a caller finds out about the full disk by
                // comparing fptr with the offset it asked for.
                if (next == 0) {  // disk full: the pointer stops at the end of the last cluster
                    ofs = bcs;
                    break;
                }
            } else {
                next = next_cluster(&fp->obj, clst);
            }
            if (next == DISK_ERROR) return abort_file(fp, FR_DISK_ERR);
            if (next < 2 || next >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
            clst = next;
            fp->clust = clst;
            fp->fptr += bcs;
        }
        fp->fptr += ofs;
        // A sector is needed in the buffer only when the pointer lands inside one. With 1808 bytes
        // left in the cluster this is its sector 3, at byte 272. On a sector boundary the next
        // read or write loads what it needs.
        if (ofs % SS) {
            nsect = clst2sect(fs, clst);
            if (nsect == 0) return abort_file(fp, FR_INT_ERR);
            nsect += static_cast<DWORD>(ofs / SS);
        }
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    if (fp->fptr % SS && nsect != fp->sect) {
        // The buffer is about to be reused for another sector, so unsaved data in it has to go out
        // first.
        FRESULT res = flush_buf(fp);
        if (res != FR_OK) return abort_file(fp, res);
        if (disk_read(fs->pdrv, fp->buf, nsect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
        fp->sect = nsect;
    }
    return FR_OK;
}

// Cluster that holds the byte at fp->fptr (at a cluster boundary), or an error.
FRESULT advance_cluster(FIL* fp, bool write, DWORD* out) {
    FATFS* fs = fp->obj.fs;
    DWORD clst;
    // At position 0 there is no current cluster yet, so the first one comes from the object, and a
    // writer with an empty file gets its first cluster here. At any later boundary fp->clust is
    // the cluster just finished and the step goes on from it.
    if (fp->fptr == 0) {
        clst = fp->obj.sclust;
        if (clst == 0 && write) {
            clst = create_chain(&fp->obj, 0);
            if (clst >= 2 && clst != DISK_ERROR) fp->obj.sclust = clst;
        }
    } else {
        clst = write ? create_chain(&fp->obj, fp->clust) : next_cluster(&fp->obj, fp->clust);
    }
    // Only a writer can take 0 as "disk full". For a reader 0 is not a valid link and falls
    // through to the range check below.
    if (clst == 0 && write) {
        *out = 0;  // disk full
        return FR_OK;
    }
    if (clst == DISK_ERROR) return FR_DISK_ERR;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;  // chain shorter than the file
    *out = clst;
    return FR_OK;
}

}  // namespace

extern "C" {

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    // Cleared before anything can fail, so that a failed open does not leave an old volume pointer
    // in the object.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    const int acc = (mode & static_cast<BYTE>(~FA_READ)) ? 1 : 0;  // anything but reading counts as writing
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, mode & static_cast<BYTE>(~FA_READ));
    if (res != FR_OK) return res;
    DIR dj{};
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (g.ns & NS_NONAME)) res = FR_INVALID_NAME;
    if (res == FR_OK) res = chk_lock(&dj, acc);
    bool exfat = fs->fs_type == FS_EXFAT;
    DWORD t = fattime();
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        bool created = false;
        if (res == FR_NO_FILE) {
            // Room in the lock table is checked before the entry is made; otherwise a new empty
            // file could be left on the medium although the open fails.
            res = lock_space() ? dir_register(&dj) : FR_TOO_MANY_OPEN_FILES;
            created = res == FR_OK;
        } else if (res == FR_OK) {
            BYTE attr = exfat ? static_cast<BYTE>(ld16(g.dirbuf + 4)) : dir_entry(&dj)[11];
            if (attr & (AM_RDO | AM_DIR)) res = FR_DENIED;
            else if (mode & FA_CREATE_NEW) res = FR_EXIST;
        }
        if (res == FR_OK && (created || (mode & FA_CREATE_ALWAYS))) {
            // New or emptied file: no clusters, archive attribute, new times.
            DWORD old = 0;
            FFOBJID tmp{};
            tmp.fs = fs;
            if (exfat) {
                if (!created) {
                    // First cluster, size and contiguous bit are saved before the set is
                    // overwritten, because remove_chain needs them to free the old data
                    // afterwards.
                    old = ld32(g.dirbuf + 52);
                    tmp.sclust = old;
                    tmp.objsize = ld64(g.dirbuf + 56);
                    tmp.stat = g.dirbuf[33] & ST_CONTIGUOUS;
                }
                st16(g.dirbuf + 4, AM_ARC);
                set_times(g.dirbuf, true, t, true);
                g.dirbuf[33] = 0x01;
                st64(g.dirbuf + 40, 0);
                st32(g.dirbuf + 52, 0);
                st64(g.dirbuf + 56, 0);
                res = store_xdir(&dj);
                // dj is at the end of the set again; reload so that it stays valid below.
                if (res == FR_OK) res = dir_sdi(&dj, dj.blk_ofs);
                if (res == FR_OK) res = load_xdir(&dj);
            } else {
                res = move_window(fs, dj.sect);
                if (res == FR_OK) {
                    BYTE* e = dir_entry(&dj);
                    if (!created) old = ld_clust(fs, e);
                    e[11] = AM_ARC;
                    st_clust(fs, e, 0);
                    st32(e + 28, 0);
                    set_times(e, false, t, true);
                    fs->wflag = 1;
                }
            }
            // The entry has already been emptied when the old clusters are freed. If the work is
            // cut off in between, the clusters are merely lost, and no entry points at clusters
            // that could be handed out again.
            if (res == FR_OK && old != 0) {
                tmp.sclust = old;
                res = remove_chain(&tmp, old, 0);
                if (res == FR_OK) fs->last_clst = old - 1;
                if (res == FR_OK) res = sync_fs(fs);
            }
            // A new entry stays in the window: the close writes it once, with its size and clusters
            // (or a table change on the way writes it first).
            if (res == FR_OK && !exfat) res = move_window(fs, dj.sect);
            // Makes the close write the entry even if nothing is ever written to the file.
            mode |= FA_MODIFIED;
        }
    } else if (res == FR_OK) {
        BYTE attr = exfat ? static_cast<BYTE>(ld16(g.dirbuf + 4)) : dir_entry(&dj)[11];
        if (attr & AM_DIR) res = FR_NO_FILE;
        else if ((mode & FA_WRITE) && (attr & AM_RDO)) res = FR_DENIED;
    }
    if (res != FR_OK) return res;
    UINT lockid = inc_lock(&dj, acc);
    if (lockid == 0) return FR_INT_ERR;

    *fp = FIL{};
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.lockid = lockid;
    if (exfat) {
        // The file's directory and the offset of its set in it, kept so that load_file_set can get
        // back to the set at sync time without the path.
        fp->obj.c_scl = dj.obj.sclust;
        fp->obj.c_size = static_cast<DWORD>(dj.obj.objsize);
        fp->obj.c_stat = dj.obj.stat;
        fp->obj.c_ofs = dj.blk_ofs;
        fp->obj.attr = static_cast<BYTE>(ld16(g.dirbuf + 4));
        fp->obj.sclust = ld32(g.dirbuf + 52);
        fp->obj.objsize = ld64(g.dirbuf + 56);
        fp->obj.valid = ld64(g.dirbuf + 40);
        fp->obj.stat = g.dirbuf[33] & ST_CONTIGUOUS;
        if (fp->obj.valid > fp->obj.objsize) res = FR_INT_ERR;
    } else {
        const BYTE* e = dir_entry(&dj);
        fp->obj.attr = e[11];
        fp->obj.sclust = ld_clust(fs, e);
        fp->obj.objsize = ld32(e + 28);
        // A FAT entry has no separate valid length, so all of the file counts as valid at open.
        fp->obj.valid = fp->obj.objsize;
        fp->dir_sect = dj.sect;
        fp->dir_ofs = dj.dptr % SS;
    }
    // Besides reporting damage, this protects seek_file, which allocates a first cluster whenever
    // it finds none and would do so even for a file opened only for reading.
    if (fp->obj.sclust == 0 && fp->obj.objsize != 0) res = FR_INT_ERR;  // size without clusters
    fp->flag = mode & static_cast<BYTE>(FA_READ | FA_WRITE | FA_MODIFIED);
    if (res == FR_OK && (mode & FA_SEEKEND)) res = seek_file(fp, fp->obj.objsize);
    if (res != FR_OK) {
        dec_lock(lockid);
        fp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if (br) *br = 0;
    FATFS* fs;
    FRESULT res = check_file(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if (br == nullptr || (buff == nullptr && btr)) return FR_INVALID_PARAMETER;
    BYTE* out = static_cast<BYTE*>(buff);
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) btr = static_cast<UINT>(remain);
    while (btr > 0) {
        UINT n;
        FSIZE_t start = fp->fptr;
        if (fp->fptr % SS == 0) {
            // Sector index within the cluster; the mask relies on csize being a power of two. With
            // 8 sectors per cluster, fptr 5120 is sector 10 of the file and gives 2.
            UINT csect = static_cast<UINT>(fp->fptr / SS) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst;
                res = advance_cluster(fp, false, &clst);
                if (res != FR_OK) return abort_file(fp, res);
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / SS;
            if (cc > 0) {  // whole sectors straight into the caller's buffer
                // One transfer stays within one cluster, since the next may lie elsewhere. With 8
                // sectors per cluster, csect 6 and 5000 bytes wanted, cc drops from 9 to 2 and the
                // loop goes round again after 1024 bytes.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->pdrv, out, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                // The buffer can hold newer data than the medium, so its sector is laid over what
                // was just read. The subtraction is unsigned: a buffered sector before the range
                // wraps to a huge number and fails the same test as one behind it.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) std::memcpy(out + (fp->sect - sect) * SS, fp->buf, SS);
                n = cc * SS;
            } else {
                if (fp->sect != sect) {
                    res = flush_buf(fp);
                    if (res != FR_OK) return abort_file(fp, res);
                    if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                }
                fp->sect = sect;
                n = btr;
                std::memcpy(out, fp->buf, n);
            }
        } else {
            // Inside a sector the buffer already holds it: seek_file or the transfer that stopped
            // here loaded it. f_write relies on the same rule.
            n = SS - static_cast<UINT>(fp->fptr % SS);
            if (n > btr) n = btr;
            std::memcpy(out, fp->buf + fp->fptr % SS, n);
        }
        // Past the valid data length an exFAT file reads as zeros.
        if (start + n > fp->obj.valid) {
            // With valid at 600, a 512-byte piece starting at 512 keeps its first 88 bytes and has
            // the other 424 cleared.
            FSIZE_t from = start > fp->obj.valid ? start : fp->obj.valid;
            std::memset(out + (from - start), 0, static_cast<size_t>(start + n - from));
        }
        fp->fptr += n;
        out += n;
        *br += n;
        btr -= n;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if (bw) *bw = 0;
    FATFS* fs;
    FRESULT res = check_file(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (bw == nullptr || (buff == nullptr && btw)) return FR_INVALID_PARAMETER;
    const BYTE* in = static_cast<const BYTE*>(buff);
    // A FAT size field has 32 bits, so the write is shortened to end at 0xFFFFFFFF. At fptr
    // 0xFFFFFF00 a request for 512 bytes becomes 255, and *bw shows the difference.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFF) btw = static_cast<UINT>(0xFFFFFFFF - fp->fptr);
    while (btw > 0) {
        UINT n;
        if (fp->fptr % SS == 0) {
            UINT csect = static_cast<UINT>(fp->fptr / SS) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst;
                res = advance_cluster(fp, true, &clst);
                if (res != FR_OK) return abort_file(fp, res);
                // Also returns FR_OK; a full disk shows only as *bw being smaller than the
                // requested count.
                if (clst == 0) break;  // disk full
                fp->clust = clst;
            }
            // Has to come before the buffer changes sector, and before a direct write that may
            // cover the buffered sector, or the older buffer could later be written over the new
            // data.
            res = flush_buf(fp);
            if (res != FR_OK) return abort_file(fp, res);
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / SS;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->pdrv, in, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                if (fp->sect - sect < cc) {  // the buffered sector was overwritten
                    std::memcpy(fp->buf, in + (fp->sect - sect) * SS, SS);
                }
                n = cc * SS;
            } else {
                // The old sector is read first only if it has data to keep behind the new bytes.
                // At or past the size or the valid length there is none, and the rest of the
                // buffer is zeroed instead.
                if (fp->sect != sect && fp->fptr < fp->obj.objsize && fp->fptr < fp->obj.valid) {
                    if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                } else if (fp->sect != sect) {
                    std::memset(fp->buf, 0, SS);
                }
                fp->sect = sect;
                n = btw;
                std::memcpy(fp->buf, in, n);
                fp->flag |= FA_DIRTY;
            }
        } else {
            n = SS - static_cast<UINT>(fp->fptr % SS);
            if (n > btw) n = btw;
            std::memcpy(fp->buf + fp->fptr % SS, in, n);
            fp->flag |= FA_DIRTY;
        }
        fp->fptr += n;
        in += n;
        *bw += n;
        btw -= n;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        if (fp->fptr > fp->obj.valid) fp->obj.valid = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = check_file(fp, &fs);
    if (res != FR_OK) return res;
    return seek_file(fp, ofs);
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = check_file(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    if (fp->fptr == 0) {
        if (fp->obj.sclust != 0) res = remove_chain(&fp->obj, fp->obj.sclust, 0);
        fp->obj.sclust = 0;
        fp->obj.stat = 0;
    } else {
        // fp->clust holds the byte before the pointer, so it stays and everything after it is
        // freed. If fptr is 4096 with 4096-byte clusters, the first cluster is kept. A value of
        // n_fatent or more means the chain already ends here.
        DWORD ncl = next_cluster(&fp->obj, fp->clust);
        if (ncl == DISK_ERROR) res = FR_DISK_ERR;
        else if (ncl < 2) res = FR_INT_ERR;
        else if (ncl < fs->n_fatent) res = remove_chain(&fp->obj, ncl, fp->clust);
    }
    if (res != FR_OK) return abort_file(fp, res);
    fp->obj.objsize = fp->fptr;
    if (fp->obj.valid > fp->fptr) fp->obj.valid = fp->fptr;
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    return sync_file(fp);
}

// If the sync fails the file stays open with its lock, so the close can be repeated. On success
// the lock is released before settle_fs, which marks the volume clean only when no file is open
// for writing and would otherwise still count this one.
FRESULT f_close(FIL* fp) {
    FATFS* fs_of_closed = fp ? fp->obj.fs : nullptr;
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        dec_lock(fp->obj.lockid);
        fp->obj.fs = nullptr;
        if (fs_of_closed->vflag & VF_DIRTY) settle_fs(fs_of_closed);
    }
    return res;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    FATFS* fs;
    dp->obj.fs = nullptr;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    // The work is done on a local object that is copied to dp at the very end, so dp stays without
    // a volume on every error path. The root takes no lock and keeps lockid 0, which is why lockid
    // is tested before dec_lock.
    DIR dj{};
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && !(g.ns & NS_NONAME)) {
        BYTE attr = fs->fs_type == FS_EXFAT ? static_cast<BYTE>(ld16(g.dirbuf + 4)) : dir_entry(&dj)[11];
        if (attr & AM_DIR) {
            res = chk_lock(&dj, 0);
            if (res == FR_OK) {
                dj.obj.lockid = inc_lock(&dj, 0);
                if (dj.obj.lockid == 0) res = FR_TOO_MANY_OPEN_FILES;
            }
            if (res == FR_OK) enter_dir(&dj);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) return res;
    dj.obj.id = fs->id;
    res = dir_sdi(&dj, 0);
    if (res != FR_OK) {
        if (dj.obj.lockid) dec_lock(dj.obj.lockid);
        return res;
    }
    *dp = dj;
    return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) {
        if (dp->obj.lockid) dec_lock(dp->obj.lockid);
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    // A null fno rewinds the listing to the first entry.
    if (fno == nullptr) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    get_fileinfo(dp, fno);
    res = dir_next(dp, false);
    // Reaching the end while stepping past the entry just returned is no error for this call; the
    // next one reports it with an empty name.
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    DIR dj{};
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (g.ns & NS_NONAME) return FR_INVALID_NAME;
    if (fno) get_fileinfo(&dj, fno);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR dj{};
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (g.ns & NS_NONAME) return FR_INVALID_NAME;
    res = chk_lock(&dj, 2);
    if (res != FR_OK) return res;
    bool exfat = fs->fs_type == FS_EXFAT;
    FFOBJID obj{};
    obj.fs = fs;
    BYTE attr;
    if (exfat) {
        // The attributes and cluster data are copied out now, because the check for an empty
        // directory below reuses the window and the scratch buffers.
        attr = static_cast<BYTE>(ld16(g.dirbuf + 4));
        obj.sclust = ld32(g.dirbuf + 52);
        obj.objsize = ld64(g.dirbuf + 56);
        obj.stat = g.dirbuf[33] & ST_CONTIGUOUS;
    } else {
        const BYTE* e = dir_entry(&dj);
        attr = e[11];
        obj.sclust = ld_clust(fs, e);
    }
    if (attr & AM_RDO) return FR_DENIED;
    if (attr & AM_DIR) {
        DIR sd{};
        sd.obj = obj;
        if (!exfat && obj.sclust == 0 && fs->fs_type != FS_FAT32) return FR_INT_ERR;
        res = dir_sdi(&sd, 0);
        if (res == FR_OK) res = dir_read(&sd, false);
        if (res == FR_OK) return FR_DENIED;  // not empty
        if (res != FR_NO_FILE) return res;
        // dj's window position may have moved: find the entry again.
        res = follow_path(&dj, path);
        if (res != FR_OK) return res;
    }
    // As in f_open, the entry goes first and the clusters after it, so an interruption leaves lost
    // clusters and not an entry with freed ones.
    res = dir_remove(&dj);
    if (res == FR_OK && obj.sclust != 0) res = remove_chain(&obj, obj.sclust, 0);
    if (res == FR_OK) res = settle_fs(fs);
    return res;
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR dj{};
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) return (g.ns & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE) return res;
    FFOBJID sobj{};
    sobj.fs = fs;
    DWORD dcl = create_chain(&sobj, 0);
    if (dcl == 0) return FR_DENIED;
    if (dcl == 1) return FR_INT_ERR;
    if (dcl == DISK_ERROR) return FR_DISK_ERR;
    sobj.sclust = dcl;
    sobj.objsize = cluster_bytes(fs);
    DWORD t = fattime();
    // The cluster is zeroed and filled before any entry refers to it, so the new directory does
    // not show old data as entries.
    res = dir_clear(fs, dcl);
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {  // "." and ".." in the first sector (now in win[])
        BYTE* e = fs->win;
        std::memset(e, ' ', 11);
        e[0] = '.';
        e[11] = AM_DIR;
        set_times(e, false, t, true);
        st_clust(fs, e, dcl);
        // The finished "." entry is copied and a second dot added, which makes ".." with the same
        // times; only its cluster differs.
        std::memcpy(e + 32, e, 32);
        e[33] = '.';
        DWORD pcl = dj.obj.sclust;
        // By the FAT format ".." holds cluster 0 when the parent is the root, even on FAT32 where
        // the root has a real cluster number.
        if (fs->fs_type == FS_FAT32 && pcl == fs->dirbase) pcl = 0;
        st_clust(fs, e + 32, pcl);
        fs->wflag = 1;
    }
    if (res == FR_OK) res = dir_register(&dj);
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            st16(g.dirbuf + 4, AM_DIR);
            set_times(g.dirbuf, true, t, true);
            g.dirbuf[33] = static_cast<BYTE>(0x01 | (sobj.stat & ST_CONTIGUOUS));
            st32(g.dirbuf + 52, dcl);
            // An exFAT directory records its size, here one cluster that is valid throughout,
            // whereas a FAT directory entry keeps 0 in its size field.
            st64(g.dirbuf + 40, cluster_bytes(fs));
            st64(g.dirbuf + 56, cluster_bytes(fs));
            res = store_xdir(&dj);
        } else {
            res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE* e = dir_entry(&dj);
                e[11] = AM_DIR;
                set_times(e, false, t, true);
                st_clust(fs, e, dcl);
                st32(e + 28, 0);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) {
        res = settle_fs(fs);
    } else {
        remove_chain(&sobj, dcl, 0);
    }
    return res;
}

}  // extern "C"
