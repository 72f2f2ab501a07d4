// A sparse disk for the FAT library's fuzz target and its seed writer: the image is a sequence of
// records, each a little-endian 32-bit sector number followed by that sector's 512 bytes; sectors
// not listed read as zeros. Writes stay in memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "diskio.h"

namespace fatfuzz {

constexpr LBA_t kSectors = 262144;  // 128 MiB: room for a small FAT32 volume

struct SparseDisk {
    std::map<LBA_t, std::array<BYTE, 512>> sectors;
    LBA_t size = kSectors;                         // sectors the drive reports
    LBA_t write_low = 0, write_high = kSectors;  // writes outside [low, high) are a fault
    bool bad_write = false;

    void load(const uint8_t* data, size_t size) {
        sectors.clear();
        for (size_t o = 0; o + 4 <= size; o += 516) {
            LBA_t s = static_cast<LBA_t>(data[o] | data[o + 1] << 8 | data[o + 2] << 16) | static_cast<LBA_t>(data[o + 3]) << 24;
            if (s >= kSectors) continue;
            auto& sec = sectors[s];
            size_t n = size - (o + 4) < 512 ? size - (o + 4) : 512;
            std::memset(sec.data(), 0, 512);
            std::memcpy(sec.data(), data + o + 4, n);
        }
    }
    std::vector<uint8_t> save() const {
        std::vector<uint8_t> out;
        for (const auto& [s, sec] : sectors) {
            bool zero = true;
            for (BYTE b : sec) zero = zero && b == 0;
            if (zero) continue;
            for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(s >> (8 * i)));
            out.insert(out.end(), sec.begin(), sec.end());
        }
        return out;
    }
};

inline SparseDisk& disk() {
    static SparseDisk d;
    return d;
}

inline DSTATUS status(BYTE) { return 0; }
inline DRESULT read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    if (sector >= kSectors || count > kSectors - sector) return RES_PARERR;
    for (UINT i = 0; i < count; i++) {
        auto it = disk().sectors.find(sector + i);
        if (it == disk().sectors.end()) std::memset(buff + i * 512, 0, 512);
        else std::memcpy(buff + i * 512, it->second.data(), 512);
    }
    return RES_OK;
}
inline DRESULT write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    if (sector >= kSectors || count > kSectors - sector) return RES_PARERR;
    if (sector < disk().write_low || sector + count > disk().write_high) disk().bad_write = true;
    for (UINT i = 0; i < count; i++) std::memcpy(disk().sectors[sector + i].data(), buff + i * 512, 512);
    return RES_OK;
}
inline DRESULT ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = disk().size; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = 1; return RES_OK;
        default: return RES_PARERR;
    }
}
inline const Diskio_drvTypeDef kDriver = {status, status, read, write, ioctl};

}  // namespace fatfuzz
