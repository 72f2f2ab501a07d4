/* FAT12/16/32 and exFAT file system with the FatFs programming interface.
 *
 * Configuration (fixed): two logical volumes bound to partitions through VolToPart, long file names
 * with UTF-8 strings, exFAT, 512-byte sectors, 32-bit sector numbers, 64-bit file sizes. Paths use
 * "N:" drive prefixes and '/' or '\' separators; every path starts at the root of its volume.
 * Sharing: a file open for writing cannot be opened again, a file open for reading cannot be opened
 * for writing, and an open file or directory cannot be removed (FR_LOCKED); at most FF_FS_LOCK
 * objects are open at once (FR_TOO_MANY_OPEN_FILES).
 * No locking between threads: the caller serialises all calls. */
#ifndef ORVANTA_FF_H
#define ORVANTA_FF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef uint16_t WCHAR;
typedef char TCHAR;

typedef DWORD LBA_t;   /* sector number */
typedef QWORD FSIZE_t; /* file size and position */

#define FF_VOLUMES 2
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_MAX_LFN 255
#define FF_MULTI_PARTITION 1
#define FF_FS_EXFAT 1
#define FF_USE_LFN 1
#define FF_LFN_UNICODE 2 /* UTF-8 */
#define FF_UPCASE_DIFFS 512 /* exFAT: differences from the standard up-case table a volume may carry */
#define FF_FS_LOCK 32    /* open files and directories tracked for the sharing rules */

/* Volume to partition binding: pd = physical drive, pt = MBR slot 1..4 (0 = automatic). The
 * application may define VolToPart; the library's default binds "0:" to partition 1 and "1:" to
 * partition 2 of drive 0. */
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

/* Mounted volume. */
typedef struct {
    BYTE fs_type;   /* 0 not mounted, FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT */
    BYTE pdrv;      /* physical drive */
    BYTE ldrv;      /* logical drive number */
    BYTE n_fats;    /* number of FATs */
    BYTE wflag;     /* win[] is dirty */
    BYTE fsi_flag;  /* bit 0: FSInfo needs writing; bit 7: FSInfo disabled */
    BYTE vflag;     /* bit 0: marked dirty on the medium; bit 1: the format has no such mark; bit 2: a read
                     * or write failed since the mount */
    WORD id;        /* mount id, invalidates objects of an earlier mount */
    WORD n_rootdir; /* FAT12/16 root entries */
    WORD csize;     /* sectors per cluster */
    DWORD last_clst; /* last allocated cluster, or 0xFFFFFFFF */
    DWORD free_clst; /* free clusters, or 0xFFFFFFFF when unknown */
    DWORD n_fatent; /* clusters + 2 */
    DWORD fsize;    /* sectors per FAT */
    LBA_t volbase;  /* first sector of the volume */
    LBA_t volsize;  /* sectors of the volume */
    LBA_t fatbase;  /* first sector of the FAT */
    LBA_t dirbase;  /* FAT12/16: root sector; FAT32/exFAT: root cluster */
    LBA_t database; /* first sector of cluster 2 */
    LBA_t bitbase;  /* exFAT: first sector of the allocation bitmap */
    DWORD bitclst;  /* exFAT: first cluster of the allocation bitmap */
    WORD n_upx;     /* exFAT: entries in upx */
    WCHAR upx[FF_UPCASE_DIFFS][2]; /* exFAT: code points whose upper case on this volume differs from
                                    * the standard up-case table, and that upper case, in order */
    LBA_t winsect;  /* sector held in win[] */
    BYTE win[FF_MAX_SS];
} FATFS;

/* Object identity shared by files and directories. */
typedef struct {
    FATFS* fs;
    WORD id;         /* fs->id at open */
    BYTE attr;       /* attributes */
    BYTE stat;       /* exFAT: bit 1 contiguous (no FAT chain), bit 2 fragmented since open */
    DWORD sclust;    /* first cluster, 0 for none (or the FAT12/16 root) */
    FSIZE_t objsize; /* size in bytes */
    /* exFAT: where the object's entry set lives, to update it on sync. */
    DWORD c_scl;     /* first cluster of the containing directory */
    DWORD c_size;    /* containing directory: size in bytes (low 32 bits) and its no-chain flag */
    BYTE c_stat;
    DWORD c_ofs;     /* offset of the set in the containing directory */
    FSIZE_t valid;   /* exFAT: ValidDataLength */
    UINT lockid;     /* entry in the table of open objects, 0 for none */
} FFOBJID;

/* Open file. */
typedef struct {
    FFOBJID obj;
    BYTE flag;       /* FA_ bits plus internal state */
    BYTE err;        /* sticky error (FRESULT) */
    FSIZE_t fptr;    /* file position */
    DWORD clust;     /* cluster of fptr (or the previous one at a cluster boundary) */
    LBA_t sect;      /* sector held in buf[], 0 for none */
    LBA_t dir_sect;  /* FAT: sector of the short entry */
    UINT dir_ofs;    /* FAT: byte offset of the short entry in dir_sect */
    BYTE buf[FF_MAX_SS];
} FIL;

/* Open directory. */
typedef struct {
    FFOBJID obj;
    DWORD dptr;      /* byte offset of the current entry */
    DWORD clust;     /* current cluster */
    LBA_t sect;      /* current sector, 0 at the end */
    UINT blk_ofs;    /* offset of the current item's first entry (0xFFFFFFFF for none) */
} DIR;

/* File information. */
typedef struct {
    FSIZE_t fsize;   /* size, 0 for directories */
    WORD fdate;      /* modification date */
    WORD ftime;      /* modification time */
    BYTE fattrib;    /* AM_ attributes */
    TCHAR altname[FF_SFN_BUF + 1]; /* short name (empty on exFAT) */
    TCHAR fname[FF_LFN_BUF + 1];   /* name; empty at the end of a directory */
} FILINFO;

/* f_mkfs parameter block. */
typedef struct {
    BYTE fmt;      /* FM_ bits */
    BYTE n_fat;    /* number of FATs */
    UINT align;    /* data area alignment in sectors */
    UINT n_root;   /* FAT12/16 root entries */
    DWORD au_size; /* cluster size in bytes, 0 automatic */
} MKFS_PARM;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
/* Formats the volume of `path`: opt = FM_ bits, au = cluster size in bytes (0 automatic), work =
 * a buffer of at least one sector. */
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len);
/* Writes a new partition table on physical drive pdrv: up to four sizes, each a percentage of the
 * drive (<= 100) or a sector count, ended by 0. */
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_size(fp) ((fp)->obj.objsize)
#define f_tell(fp) ((fp)->fptr)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

/* Current time for time stamps (FAT date/time packing). The library's default gives
 * 2026-01-01 00:00:00; the application may define its own. */
DWORD get_fattime(void);

/* Open modes. */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* f_mkfs formats. */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* File system types (FATFS.fs_type). */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* Attributes. */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif

#endif
