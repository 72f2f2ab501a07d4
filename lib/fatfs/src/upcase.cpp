// Upper-case mapping for name comparison, the exFAT up-case table written by f_mkfs, and the
// exFAT name hash and entry-set checksum.
#include "ff_int.h"

namespace ffi {

WCHAR wtoupper(WCHAR c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<WCHAR>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: pairs, with two runs off by one
        bool odd_lower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (odd_lower ? (c & 1) : !(c & 1)) return static_cast<WCHAR>(c - 1);
        return c;
    }
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return static_cast<WCHAR>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<WCHAR>(c - 0x20);  // full-width Latin
    return c;
}

// Compressed table: mapped code points are written one by one; a run of code points that map to
// themselves is written as 0xFFFF and the run length.
namespace {

struct UpcaseTable {
    WCHAR units[2048];
    UINT n = 0;
    DWORD checksum = 0;
    UpcaseTable() {
        DWORD c = 0;
        while (c < 0x10000) {
            DWORD run = 0;
            while (c + run < 0x10000 && wtoupper(static_cast<WCHAR>(c + run)) == c + run) run++;
            if (run >= 2) {
                units[n++] = 0xFFFF;
                units[n++] = static_cast<WCHAR>(run == 0x10000 ? 0xFFFF : run);
                c += run;
            } else {
                units[n++] = wtoupper(static_cast<WCHAR>(c));
                c++;
            }
        }
        for (UINT i = 0; i < n; i++) {
            checksum = ((checksum >> 1) | (checksum << 31)) + static_cast<BYTE>(units[i]);
            checksum = ((checksum >> 1) | (checksum << 31)) + static_cast<BYTE>(units[i] >> 8);
        }
    }
};

const UpcaseTable& table() {
    static const UpcaseTable t;
    return t;
}

}  // namespace

UINT upcase_table_units() { return table().n; }
WCHAR upcase_table_unit(UINT i) { return table().units[i]; }
DWORD upcase_table_checksum() { return table().checksum; }

WORD name_hash(const WCHAR* name, UINT len) {
    WORD h = 0;
    for (UINT i = 0; i < len; i++) {
        WCHAR u = wtoupper(name[i]);
        h = static_cast<WORD>(((h >> 1) | (h << 15)) + static_cast<BYTE>(u));
        h = static_cast<WORD>(((h >> 1) | (h << 15)) + static_cast<BYTE>(u >> 8));
    }
    return h;
}

WORD set_checksum(const BYTE* set) {
    UINT n = (set[1] + 1u) * 32;
    WORD sum = 0;
    for (UINT i = 0; i < n; i++) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<WORD>(((sum >> 1) | (sum << 15)) + set[i]);
    }
    return sum;
}

}  // namespace ffi
