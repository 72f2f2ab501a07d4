// Driver table: drive numbers handed out in link order, calls forwarded with the driver's unit.
#include "diskio.h"

namespace {

struct LinkedDriver {
    const Diskio_drvTypeDef* drv;
    BYTE lun;
};

// The index is the drive number and a null drv marks a free slot, which is how static zero
// initialisation leaves them.
LinkedDriver g_drivers[FF_VOLUMES];
// Equals the number of occupied slots, so linking and unlinking must change both together.
BYTE g_linked;

const LinkedDriver* driver_of(BYTE pdrv) {
    if (pdrv >= FF_VOLUMES || g_drivers[pdrv].drv == nullptr) return nullptr;
    return &g_drivers[pdrv];
}

}  // namespace

extern "C" {

// Takes the lowest free slot, so a number released by unlinking is given out again. The count test
// guarantees that a free slot exists, which is what ends the search. A non-null path needs room
// for 4 bytes, "0:/" and its terminator.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun) {
    if (drv == nullptr || g_linked >= FF_VOLUMES) return 1;
    BYTE n = 0;
    while (g_drivers[n].drv != nullptr) n++;
    g_drivers[n] = {drv, lun};
    g_linked++;
    if (path != nullptr) {
        path[0] = static_cast<char>('0' + n);
        path[1] = ':';
        path[2] = '/';
        path[3] = '\0';
    }
    return 0;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) { return FATFS_LinkDriverEx(drv, path, 0); }

// Only the leading digit of path is used. The driver itself is not called; until the slot is
// linked again, requests for this drive get STA_NOINIT or RES_NOTRDY.
uint8_t FATFS_UnLinkDriver(char* path) {
    if (path == nullptr || path[0] < '0' || path[0] >= '0' + FF_VOLUMES) return 1;
    BYTE n = static_cast<BYTE>(path[0] - '0');
    if (g_drivers[n].drv == nullptr) return 1;
    g_drivers[n] = {nullptr, 0};
    g_linked--;
    return 0;
}

uint8_t FATFS_GetAttachedDriversNbr(void) { return g_linked; }

DSTATUS disk_initialize(BYTE pdrv) {
    const LinkedDriver* d = driver_of(pdrv);
    return d != nullptr ? d->drv->disk_initialize(d->lun) : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
    const LinkedDriver* d = driver_of(pdrv);
    return d != nullptr ? d->drv->disk_status(d->lun) : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    const LinkedDriver* d = driver_of(pdrv);
    return d != nullptr ? d->drv->disk_read(d->lun, buff, sector, count) : RES_NOTRDY;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    const LinkedDriver* d = driver_of(pdrv);
    return d != nullptr ? d->drv->disk_write(d->lun, buff, sector, count) : RES_NOTRDY;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const LinkedDriver* d = driver_of(pdrv);
    return d != nullptr ? d->drv->disk_ioctl(d->lun, cmd, buff) : RES_NOTRDY;
}

}  // extern "C"
