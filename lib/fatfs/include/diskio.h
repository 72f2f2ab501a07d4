/* Disk layer under the file system: the drivers linked to physical drive numbers. */
#ifndef ORVANTA_DISKIO_H
#define ORVANTA_DISKIO_H

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0,
    RES_ERROR,
    RES_WRPRT,
    RES_NOTRDY,
    RES_PARERR
} DRESULT;

/* Status bits. */
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

/* disk_ioctl commands. */
#define CTRL_SYNC 0        /* finish pending writes */
#define GET_SECTOR_COUNT 1 /* LBA_t: sectors on the drive */
#define GET_SECTOR_SIZE 2  /* WORD: sector size */
#define GET_BLOCK_SIZE 3   /* DWORD: erase block in sectors */
#define CTRL_TRIM 4        /* LBA_t[2]: first and last sector no longer used */

/* A disk driver; its functions get the logical unit it was linked with. */
typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

/* Links a driver to the next free drive number and writes that drive's path ("0:/", "1:/") into
 * path (4 bytes). Returns 0 on success, 1 when every drive number is taken. */
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun);
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
/* Unlinks the driver of the drive named by path; 0 on success, 1 when none is linked there. */
uint8_t FATFS_UnLinkDriver(char* path);
uint8_t FATFS_GetAttachedDriversNbr(void);

/* The file system's calls into the linked drivers (drive number pdrv). */
DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif

#endif
