// Internal interface shared by the parts of the file system.
#pragma once

#include <cstring>

#include "diskio.h"
#include "ff.h"

namespace ffi {

constexpr UINT SS = 512;                  // sector size
constexpr DWORD MAX_DIR = 0x200000;       // FAT: largest directory in bytes
constexpr DWORD MAX_DIR_EX = 0x10000000;  // exFAT: largest directory in bytes
constexpr DWORD MAX_FAT12 = 0xFF5;
constexpr DWORD MAX_FAT16 = 0xFFF5;
constexpr DWORD MAX_FAT32 = 0x0FFFFFF5;
constexpr DWORD MAX_EXFAT = 0x7FFFFFFD;
constexpr DWORD DISK_ERROR = 0xFFFFFFFF;  // cluster functions: disk error
constexpr BYTE AM_VOL = 0x08;
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;

// FIL.flag bits beyond the FA_ access bits.
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// FFOBJID.stat bits (exFAT).
constexpr BYTE ST_CONTIGUOUS = 0x02;  // clusters follow one another, no FAT chain
constexpr BYTE ST_STRETCHED = 0x04;   // directory grew: its entry in the parent needs the new size

// Name status of the last parsed path component.
constexpr BYTE NS_LOSS = 0x01;    // the short name lost information: needs a numbered tail
constexpr BYTE NS_LFN = 0x02;     // needs long name entries
constexpr BYTE NS_LAST = 0x04;    // last component of the path
constexpr BYTE NS_BODY = 0x08;    // short name body in lower case
constexpr BYTE NS_EXT = 0x10;     // short name extension in lower case
constexpr BYTE NS_NONAME = 0x80;  // the path names the root

// Byte order helpers (media are little endian).
inline WORD ld16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
inline DWORD ld32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
inline QWORD ld64(const BYTE* p) { return ld32(p) | static_cast<QWORD>(ld32(p + 4)) << 32; }
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

// Scratch space of the current call (calls are serialised by the caller).
struct Scratch {
    WCHAR lfn[FF_MAX_LFN + 2];    // name parsed from the path
    UINT lfn_len;
    BYTE sfn[11];                 // its short name
    BYTE ns;                      // NS_ bits
    WCHAR rd[FF_MAX_LFN + 2];     // name read from a directory
    UINT rd_len;
    BYTE dirbuf[19 * 32];         // exFAT entry set
};
extern Scratch g;

// ---- volume (volume.cpp)
extern FATFS* g_volumes[FF_VOLUMES];
int get_ldnumber(const TCHAR** path);
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, LBA_t sect);
FRESULT sync_fs(FATFS* fs);
// The volume's dirty mark (exFAT VolumeDirty, FAT16/32 the clean bit of FAT[1]): set on the medium
// before the first change to its tables after a clean state, cleared once nothing is open for
// writing and everything is written. A volume found dirty at mount gets its lost clusters back.
constexpr BYTE VF_DIRTY = 0x01;
constexpr BYTE VF_NONE = 0x02;
constexpr BYTE VF_FAILED = 0x04;  // a read or write failed since the mount
constexpr BYTE VF_FOREIGN_CASE = 0x08;  // exFAT: the volume's up-case table cannot be followed
inline FRESULT note_failure(FATFS* fs, FRESULT res) {
    fs->vflag |= VF_FAILED;
    return res;
}
FRESULT mark_dirty(FATFS* fs, bool dirty);
FRESULT settle_fs(FATFS* fs);  // sync, then mark clean when no file is open for writing
DWORD fattime();

// ---- FAT, chains and the exFAT allocation bitmap (fat_table.cpp)
LBA_t clst2sect(const FATFS* fs, DWORD clst);        // 0 for a cluster outside the volume
DWORD get_fat(FATFS* fs, DWORD clst);                // entry value; 1 invalid cluster, DISK_ERROR
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val);
DWORD next_cluster(FFOBJID* obj, DWORD clst);        // >= n_fatent at the end of the chain
DWORD create_chain(FFOBJID* obj, DWORD clst);        // new or next cluster; 0 full, 1 error, DISK_ERROR
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst);
FRESULT count_free(FATFS* fs, DWORD* nclst);
FRESULT dir_clear(FATFS* fs, DWORD clst);            // zero a cluster; win[] holds its first sector
DWORD end_of_chain(const FATFS* fs);

// Frees allocated clusters that no file or directory uses and recounts the free clusters
// (reclaim.cpp). Nothing is freed when the tree cannot be walked.
FRESULT reclaim_lost(FATFS* fs, DWORD* freed);
// exFAT: the entry set at dp->blk_ofs that failed to load, torn by an interrupted write, is mended
// (a complete, consistent set rewritten in place: its checksum is set right) or dropped (its entries
// freed); dp is put back at the set. FR_INT_ERR for damage of another kind (torn_set.cpp).
FRESULT repair_torn_set(DIR* dp);
// FAT: long name entries of the directory `dir` that no short entry closes (a creation cut after
// them) are deleted, as fsck does (torn_set.cpp).
FRESULT drop_orphan_lfns(const DIR* dir);
// FAT: a chain link from `clst` to `nxt` where `nxt` is free (a FAT sector written in part) ends the
// chain at `clst`; otherwise the chain's clusters would be handed out again (torn_set.cpp).
FRESULT cut_free_link(FATFS* fs, DWORD clst, DWORD nxt, bool* cut);

// ---- upper case, the exFAT up-case table and checksums (upcase.cpp)
WCHAR wtoupper(WCHAR c);  // FAT: the Unicode letter pairs of the BMP
// The standard exFAT up-case table, compressed (upcase_table.cpp).
extern const WCHAR kStdUpcase[];
extern const UINT kStdUpcaseUnits;
UINT upcase_table_units();
WCHAR upcase_table_unit(UINT i);
DWORD upcase_table_checksum();
WCHAR std_upcase(WCHAR c);
WCHAR ex_upcase(const FATFS* fs, WCHAR c);    // through the mounted volume's table
WCHAR name_upcase(const FATFS* fs, WCHAR c);  // for comparing names on fs
// Reads the volume's up-case table (first cluster, bytes, its checksum) and keeps where it maps
// differently from the standard table. A table that cannot be followed (bad checksum, too many
// differences) sets VF_FOREIGN_CASE: its names compare through the differences kept, no new ones
// are made.
FRESULT load_upcase(FATFS* fs, DWORD clst, QWORD len, DWORD checksum);
WORD name_hash(const FATFS* fs, const WCHAR* name, UINT len);
WORD set_checksum(const BYTE* set);

// ---- directories and names (dir.cpp)
FRESULT dir_sdi(DIR* dp, DWORD ofs);
FRESULT dir_next(DIR* dp, bool stretch);
FRESULT dir_read(DIR* dp, bool label);
FRESULT dir_find(DIR* dp);
FRESULT dir_register(DIR* dp);
FRESULT dir_remove(DIR* dp);
FRESULT dir_alloc(DIR* dp, UINT n);
FRESULT load_xdir(DIR* dp);
FRESULT store_xdir(DIR* dp);
FRESULT update_parent_size(DIR* dp);
void get_fileinfo(DIR* dp, FILINFO* fno);
FRESULT create_name(const TCHAR** path);
DWORD ld_clust(const FATFS* fs, const BYTE* e);
void st_clust(const FATFS* fs, BYTE* e, DWORD clst);
BYTE* dir_entry(DIR* dp);  // current entry inside fs->win (after move_window)
void init_xdir(const FATFS* fs);  // build a new entry set for g.lfn in g.dirbuf
// UTF-16 to UTF-8 into out (cap bytes with the terminator): its length, -1 when it does not fit.
int to_utf8(const WCHAR* src, UINT n, TCHAR* out, UINT cap);
void open_parent_of(DIR* dp, const FFOBJID* child);

// ---- sharing rules (lock.cpp); acc: 0 read, 1 write, 2 remove
FRESULT chk_lock(const DIR* dp, int acc);
bool lock_space();
UINT inc_lock(const DIR* dp, int acc);  // 0 when it cannot be taken
FRESULT dec_lock(UINT id);
void clear_lock(const FATFS* fs);
bool has_writer(const FATFS* fs);  // a file of fs is open for writing

// ---- path walk (path.cpp)
FRESULT follow_path(DIR* dp, const TCHAR* path);
void enter_dir(DIR* dp);  // dp's found entry becomes the object of dp (a directory)
void set_root(DIR* dp);

}  // namespace ffi
