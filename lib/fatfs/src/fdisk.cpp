// Partitioning: a new MBR with up to four primary partitions.
#include "ff_int.h"

using namespace ffi;

namespace {

// CHS address of a sector for a geometry of `heads` × 63; past cylinder 1023 the "too large" value.
void put_chs(BYTE* p, LBA_t lba, DWORD heads) {
    // Sectors count from 1 within a track, heads and cylinders from 0: with 255 heads, sector 63
    // becomes cylinder 0, head 1, sector 1.
    DWORD cyl = lba / (heads * 63);
    if (cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    DWORD head = lba / 63 % heads;
    DWORD sec = lba % 63 + 1;
    p[0] = static_cast<BYTE>(head);
    // Bits 8 and 9 of the cylinder sit above the six sector bits: cylinder 300 (0x12C) adds 0x40
    // here and leaves 0x2C for p[2].
    p[1] = static_cast<BYTE>(sec | (cyl >> 2 & 0xC0));
    p[2] = static_cast<BYTE>(cyl);
}

}  // namespace

extern "C" FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    if (ptbl == nullptr || ptbl[0] == 0) return FR_INVALID_PARAMETER;
    if (work == nullptr) return FR_NOT_ENOUGH_CORE;
    LBA_t sz_drv = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    if (sz_drv <= 63) return FR_MKFS_ABORTED;
    // Heads double until the cylinder count fits: 1,000,000 sectors give 1984 cylinders with 8
    // heads and 992 with 16, so 16 is kept.
    DWORD heads = 8;
    while (heads <= 128 && sz_drv / heads / 63 > 1024) heads *= 2;
    if (heads > 128) heads = 255;

    BYTE* buf = static_cast<BYTE*>(work);
    std::memset(buf, 0, SS);
    LBA_t next = 63;
    for (int i = 0; i < 4 && ptbl[i] != 0 && next < sz_drv; i++) {
        LBA_t sz = ptbl[i];
        // Values up to 100 are percentages of the whole drive. Dividing first keeps the product
        // from overflowing, but yields 0 for 1 to 99 percent of a drive below 100 sectors.
        if (sz <= 100) sz = sz == 100 ? sz_drv : sz_drv / 100 * sz;
        if (sz == 0) break;
        if (sz > sz_drv - next) sz = sz_drv - next;  // clipped to the end of the drive
        BYTE* pte = buf + 446 + i * 16;
        put_chs(pte + 1, next, heads);
        pte[4] = 0x07;
        put_chs(pte + 5, next + sz - 1, heads);
        st32(pte + 8, next);
        st32(pte + 12, sz);
        next += sz;
    }
    st16(buf + 510, 0xAA55);
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}
