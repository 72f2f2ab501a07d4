// Upper-case mapping for name comparison: on FAT the Unicode letter pairs, on exFAT the up-case
// table the volume carries (the standard table written by f_mkfs, or another read at mount); the
// exFAT name hash and entry-set checksum.
#include "ff_int.h"

namespace ffi {

// Upper-case mapping of the Basic Multilingual Plane: the Unicode lower/upper pairs (a letter whose
// upper case maps back to it), as ranges: code points first..last, every `step`-th one, map to
// themselves plus `delta` (modulo 0x10000).
namespace {

// The delta is a 16-bit word, so a shift downwards is stored as its wrapped value: 0x0061 + 0xFFE0
// = 0x10041, which wtoupper cuts to 0x0041.
struct CaseRange {
    WORD first, last, delta;
    // Used as a divisor, so it must not be 0. A step of 2 serves blocks where upper and lower case
    // alternate.
    BYTE step;
};

// Must stay sorted by first and free of overlaps: wtoupper tests only the last range that starts
// at or below the character.
constexpr CaseRange kCaseRanges[] = {
    {0x0061, 0x007A, 0xFFE0, 1},
    {0x00E0, 0x00F6, 0xFFE0, 1},
    {0x00F8, 0x00FE, 0xFFE0, 1},
    {0x00FF, 0x00FF, 0x0079, 1},
    {0x0101, 0x012F, 0xFFFF, 2},
    {0x0133, 0x0137, 0xFFFF, 2},
    {0x013A, 0x0148, 0xFFFF, 2},
    {0x014B, 0x0177, 0xFFFF, 2},
    {0x017A, 0x017E, 0xFFFF, 2},
    {0x0180, 0x0180, 0x00C3, 1},
    {0x0183, 0x0185, 0xFFFF, 2},
    {0x0188, 0x0188, 0xFFFF, 1},
    {0x018C, 0x018C, 0xFFFF, 1},
    {0x0192, 0x0192, 0xFFFF, 1},
    {0x0195, 0x0195, 0x0061, 1},
    {0x0199, 0x0199, 0xFFFF, 1},
    {0x019A, 0x019A, 0x00A3, 1},
    {0x019E, 0x019E, 0x0082, 1},
    {0x01A1, 0x01A5, 0xFFFF, 2},
    {0x01A8, 0x01A8, 0xFFFF, 1},
    {0x01AD, 0x01AD, 0xFFFF, 1},
    {0x01B0, 0x01B0, 0xFFFF, 1},
    {0x01B4, 0x01B6, 0xFFFF, 2},
    {0x01B9, 0x01B9, 0xFFFF, 1},
    {0x01BD, 0x01BD, 0xFFFF, 1},
    {0x01BF, 0x01BF, 0x0038, 1},
    {0x01C6, 0x01C6, 0xFFFE, 1},
    {0x01C9, 0x01C9, 0xFFFE, 1},
    {0x01CC, 0x01CC, 0xFFFE, 1},
    {0x01CE, 0x01DC, 0xFFFF, 2},
    {0x01DD, 0x01DD, 0xFFB1, 1},
    {0x01DF, 0x01EF, 0xFFFF, 2},
    {0x01F3, 0x01F3, 0xFFFE, 1},
    {0x01F5, 0x01F5, 0xFFFF, 1},
    {0x01F9, 0x021F, 0xFFFF, 2},
    {0x0223, 0x0233, 0xFFFF, 2},
    {0x023C, 0x023C, 0xFFFF, 1},
    {0x023F, 0x0240, 0x2A3F, 1},
    {0x0242, 0x0242, 0xFFFF, 1},
    {0x0247, 0x024F, 0xFFFF, 2},
    {0x0250, 0x0250, 0x2A1F, 1},
    {0x0251, 0x0251, 0x2A1C, 1},
    {0x0252, 0x0252, 0x2A1E, 1},
    {0x0253, 0x0253, 0xFF2E, 1},
    {0x0254, 0x0254, 0xFF32, 1},
    {0x0256, 0x0257, 0xFF33, 1},
    {0x0259, 0x0259, 0xFF36, 1},
    {0x025B, 0x025B, 0xFF35, 1},
    {0x025C, 0x025C, 0xA54F, 1},
    {0x0260, 0x0260, 0xFF33, 1},
    {0x0261, 0x0261, 0xA54B, 1},
    {0x0263, 0x0263, 0xFF31, 1},
    {0x0265, 0x0265, 0xA528, 1},
    {0x0266, 0x0266, 0xA544, 1},
    {0x0268, 0x0268, 0xFF2F, 1},
    {0x0269, 0x0269, 0xFF2D, 1},
    {0x026A, 0x026A, 0xA544, 1},
    {0x026B, 0x026B, 0x29F7, 1},
    {0x026C, 0x026C, 0xA541, 1},
    {0x026F, 0x026F, 0xFF2D, 1},
    {0x0271, 0x0271, 0x29FD, 1},
    {0x0272, 0x0272, 0xFF2B, 1},
    {0x0275, 0x0275, 0xFF2A, 1},
    {0x027D, 0x027D, 0x29E7, 1},
    {0x0280, 0x0280, 0xFF26, 1},
    {0x0282, 0x0282, 0xA543, 1},
    {0x0283, 0x0283, 0xFF26, 1},
    {0x0287, 0x0287, 0xA52A, 1},
    {0x0288, 0x0288, 0xFF26, 1},
    {0x0289, 0x0289, 0xFFBB, 1},
    {0x028A, 0x028B, 0xFF27, 1},
    {0x028C, 0x028C, 0xFFB9, 1},
    {0x0292, 0x0292, 0xFF25, 1},
    {0x029D, 0x029D, 0xA515, 1},
    {0x029E, 0x029E, 0xA512, 1},
    {0x0371, 0x0373, 0xFFFF, 2},
    {0x0377, 0x0377, 0xFFFF, 1},
    {0x037B, 0x037D, 0x0082, 1},
    {0x03AC, 0x03AC, 0xFFDA, 1},
    {0x03AD, 0x03AF, 0xFFDB, 1},
    {0x03B1, 0x03C1, 0xFFE0, 1},
    {0x03C3, 0x03CB, 0xFFE0, 1},
    {0x03CC, 0x03CC, 0xFFC0, 1},
    {0x03CD, 0x03CE, 0xFFC1, 1},
    {0x03D7, 0x03D7, 0xFFF8, 1},
    {0x03D9, 0x03EF, 0xFFFF, 2},
    {0x03F2, 0x03F2, 0x0007, 1},
    {0x03F3, 0x03F3, 0xFF8C, 1},
    {0x03F8, 0x03F8, 0xFFFF, 1},
    {0x03FB, 0x03FB, 0xFFFF, 1},
    {0x0430, 0x044F, 0xFFE0, 1},
    {0x0450, 0x045F, 0xFFB0, 1},
    {0x0461, 0x0481, 0xFFFF, 2},
    {0x048B, 0x04BF, 0xFFFF, 2},
    {0x04C2, 0x04CE, 0xFFFF, 2},
    {0x04CF, 0x04CF, 0xFFF1, 1},
    {0x04D1, 0x052F, 0xFFFF, 2},
    {0x0561, 0x0586, 0xFFD0, 1},
    {0x10D0, 0x10FA, 0x0BC0, 1},
    {0x10FD, 0x10FF, 0x0BC0, 1},
    {0x13F8, 0x13FD, 0xFFF8, 1},
    {0x1D79, 0x1D79, 0x8A04, 1},
    {0x1D7D, 0x1D7D, 0x0EE6, 1},
    {0x1D8E, 0x1D8E, 0x8A38, 1},
    {0x1E01, 0x1E95, 0xFFFF, 2},
    {0x1EA1, 0x1EFF, 0xFFFF, 2},
    {0x1F00, 0x1F07, 0x0008, 1},
    {0x1F10, 0x1F15, 0x0008, 1},
    {0x1F20, 0x1F27, 0x0008, 1},
    {0x1F30, 0x1F37, 0x0008, 1},
    {0x1F40, 0x1F45, 0x0008, 1},
    {0x1F51, 0x1F57, 0x0008, 2},
    {0x1F60, 0x1F67, 0x0008, 1},
    {0x1F70, 0x1F71, 0x004A, 1},
    {0x1F72, 0x1F75, 0x0056, 1},
    {0x1F76, 0x1F77, 0x0064, 1},
    {0x1F78, 0x1F79, 0x0080, 1},
    {0x1F7A, 0x1F7B, 0x0070, 1},
    {0x1F7C, 0x1F7D, 0x007E, 1},
    {0x1F80, 0x1F87, 0x0008, 1},
    {0x1F90, 0x1F97, 0x0008, 1},
    {0x1FA0, 0x1FA7, 0x0008, 1},
    {0x1FB0, 0x1FB1, 0x0008, 1},
    {0x1FB3, 0x1FB3, 0x0009, 1},
    {0x1FC3, 0x1FC3, 0x0009, 1},
    {0x1FD0, 0x1FD1, 0x0008, 1},
    {0x1FE0, 0x1FE1, 0x0008, 1},
    {0x1FE5, 0x1FE5, 0x0007, 1},
    {0x1FF3, 0x1FF3, 0x0009, 1},
    {0x214E, 0x214E, 0xFFE4, 1},
    {0x2170, 0x217F, 0xFFF0, 1},
    {0x2184, 0x2184, 0xFFFF, 1},
    {0x24D0, 0x24E9, 0xFFE6, 1},
    {0x2C30, 0x2C5F, 0xFFD0, 1},
    {0x2C61, 0x2C61, 0xFFFF, 1},
    {0x2C65, 0x2C65, 0xD5D5, 1},
    {0x2C66, 0x2C66, 0xD5D8, 1},
    {0x2C68, 0x2C6C, 0xFFFF, 2},
    {0x2C73, 0x2C73, 0xFFFF, 1},
    {0x2C76, 0x2C76, 0xFFFF, 1},
    {0x2C81, 0x2CE3, 0xFFFF, 2},
    {0x2CEC, 0x2CEE, 0xFFFF, 2},
    {0x2CF3, 0x2CF3, 0xFFFF, 1},
    {0x2D00, 0x2D25, 0xE3A0, 1},
    {0x2D27, 0x2D27, 0xE3A0, 1},
    {0x2D2D, 0x2D2D, 0xE3A0, 1},
    {0xA641, 0xA66D, 0xFFFF, 2},
    {0xA681, 0xA69B, 0xFFFF, 2},
    {0xA723, 0xA72F, 0xFFFF, 2},
    {0xA733, 0xA76F, 0xFFFF, 2},
    {0xA77A, 0xA77C, 0xFFFF, 2},
    {0xA77F, 0xA787, 0xFFFF, 2},
    {0xA78C, 0xA78C, 0xFFFF, 1},
    {0xA791, 0xA793, 0xFFFF, 2},
    {0xA794, 0xA794, 0x0030, 1},
    {0xA797, 0xA7A9, 0xFFFF, 2},
    {0xA7B5, 0xA7C3, 0xFFFF, 2},
    {0xA7C8, 0xA7CA, 0xFFFF, 2},
    {0xA7D1, 0xA7D1, 0xFFFF, 1},
    {0xA7D7, 0xA7D9, 0xFFFF, 2},
    {0xA7F6, 0xA7F6, 0xFFFF, 1},
    {0xAB53, 0xAB53, 0xFC60, 1},
    {0xAB70, 0xABBF, 0x6830, 1},
    {0xFF41, 0xFF5A, 0xFFE0, 1},
};

}  // namespace

WCHAR wtoupper(WCHAR c) {
    // ASCII gets its answer without the search; the first table range gives the same result.
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<WCHAR>(c - 0x20) : c;
    UINT lo = 0, hi = sizeof kCaseRanges / sizeof kCaseRanges[0];
    while (lo < hi) {  // last range that starts at or below c
        UINT mid = (lo + hi) / 2;
        if (kCaseRanges[mid].first <= c) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return c;
    const CaseRange& r = kCaseRanges[lo - 1];
    // Inside a range the step can still rule c out. With {0x0101, 0x012F, 0xFFFF, 2}, 0x0103 is 2
    // past the start and becomes 0x0102, while 0x0102 is 1 past it and comes back unchanged.
    if (c > r.last || (c - r.first) % r.step != 0) return c;
    return static_cast<WCHAR>(c + r.delta);
}

// The standard up-case table (upcase_table.cpp) as segments of code points: a run of literal
// units, or a run that maps to itself.
namespace {

struct StdSegment {
    DWORD first;  // first code point
    // Index into kStdUpcase of the unit for `first`; the units of the following code points lie
    // right after it.
    UINT unit;    // its literal unit, or kIdentity
};
constexpr UINT kIdentity = 0xFFFFFFFF;

// Index over the packed table, so that a lookup need not unpack it from the start. A segment has
// no stored end: it runs up to the first code point of the next one. The build stops once all 32
// slots are taken, so a table with more runs needs a larger array.
struct StdSegments {
    StdSegment seg[32];
    UINT n = 0;
    DWORD checksum = 0;
    StdSegments() {
        DWORD cp = 0;
        bool literal = false;
        for (UINT i = 0; i < kStdUpcaseUnits && n < sizeof seg / sizeof seg[0];) {
            // 0xFFFF followed by a count stands for that many code points mapping to themselves:
            // at cp 0x0100, the units 0xFFFF, 0x0010 give an identity segment and move cp to
            // 0x0110. As the very last unit, 0xFFFF has no count and is taken as a literal.
            if (kStdUpcase[i] == 0xFFFF && i + 1 < kStdUpcaseUnits) {
                seg[n++] = {cp, kIdentity};
                cp += kStdUpcase[i + 1];
                i += 2;
                literal = false;
            } else {
                // Only the first unit of a literal run opens a segment; the rest are reached by
                // their distance from it.
                if (!literal) seg[n++] = {cp, i};
                literal = true;
                cp++;
                i++;
            }
        }
        // Summed over the packed units, low byte first, which is the byte order load_upcase reads
        // from the volume, so both sums are comparable.
        for (UINT i = 0; i < kStdUpcaseUnits; i++) {
            checksum = ((checksum >> 1) | (checksum << 31)) + static_cast<BYTE>(kStdUpcase[i]);
            checksum = ((checksum >> 1) | (checksum << 31)) + static_cast<BYTE>(kStdUpcase[i] >> 8);
        }
    }
};

// Built at the first call and kept; the language runs the initialisation of a local static once,
// even with concurrent first callers.
const StdSegments& segments() {
    static const StdSegments s;
    return s;
}

}  // namespace

// Counts packed units, not code points: an identity run takes two units whatever its length.
UINT upcase_table_units() {
    return kStdUpcaseUnits;
}
// `i` must be below upcase_table_units().
WCHAR upcase_table_unit(UINT i) {
    return kStdUpcase[i];
}
DWORD upcase_table_checksum() {
    return segments().checksum;
}

// Scans back to the last segment starting at or below c. In a literal segment with first 0x0100
// and unit 0x90, c = 0x0105 reads kStdUpcase[0x95].
WCHAR std_upcase(WCHAR c) {
    const StdSegments& s = segments();
    UINT k = s.n;
    while (k > 0 && s.seg[k - 1].first > c) k--;
    if (k == 0 || s.seg[k - 1].unit == kIdentity) return c;
    return kStdUpcase[s.seg[k - 1].unit + (c - s.seg[k - 1].first)];
}

// The volume's differences come first, then the standard table. The binary search relies on upx
// being in ascending order, which load_upcase ensures by noting code points as it counts up.
WCHAR ex_upcase(const FATFS* fs, WCHAR c) {
    UINT lo = 0, hi = fs->n_upx;
    while (lo < hi) {
        UINT mid = (lo + hi) / 2;
        if (fs->upx[mid][0] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < fs->n_upx && fs->upx[lo][0] == c) return fs->upx[lo][1];
    return std_upcase(c);
}

WCHAR name_upcase(const FATFS* fs, WCHAR c) {
    return fs->fs_type == FS_EXFAT ? ex_upcase(fs, c) : wtoupper(c);
}

// An error is returned only when a sector cannot be read. A table that is unusable, has a wrong
// checksum or differs in too many places still gives FR_OK, with VF_FOREIGN_CASE set for the
// caller to see.
FRESULT load_upcase(FATFS* fs, DWORD clst, QWORD len, DWORD checksum) {
    fs->n_upx = 0;
    fs->vflag = static_cast<BYTE>(fs->vflag & ~VF_FOREIGN_CASE);
    if (clst < 2) return FR_OK;  // no table listed: the standard one
    LBA_t sect = clst2sect(fs, clst);
    // 0x20000 bytes are 65536 units of two bytes, one for each 16-bit code point.
    if (sect == 0 || len < 2 || len > 0x20000) {
        fs->vflag |= VF_FOREIGN_CASE;
        return FR_OK;
    }
    UINT units = static_cast<UINT>(len / 2);
    // First pass: the checksum, and whether the table is the standard one unit for unit.
    DWORD sum = 0;
    // Equal length is required first, which also keeps the kStdUpcase index below in range.
    bool standard = units == kStdUpcaseUnits;
    for (QWORD i = 0; i < len; i++) {
        // Sectors are taken one after another from the first cluster, without following the FAT.
        if (i % SS == 0) {
            FRESULT res = move_window(fs, sect + i / SS);
            if (res != FR_OK) return res;
        }
        BYTE b = fs->win[i % SS];
        sum = ((sum >> 1) | (sum << 31)) + b;
        // An even offset is compared with the low byte of the unit, an odd one with the high byte.
        // The bound on i leaves out the last byte of an odd length.
        if (standard && i < units * 2u && b != static_cast<BYTE>(kStdUpcase[i / 2] >> (i % 2 * 8)))
            standard = false;
    }
    // A wrong sum only sets the flag; the differences are still collected below.
    if (sum != checksum) fs->vflag |= VF_FOREIGN_CASE;
    if (standard) return FR_OK;
    // Otherwise the code points it maps differently from the standard table are kept, in order.
    DWORD cp = 0;
    // True when the previous unit was 0xFFFF and the next is its count; held outside the loop
    // since the two may lie in different sectors.
    bool run = false;
    auto note = [&](DWORD c, WCHAR up) {
        if (c > 0xFFFF || std_upcase(static_cast<WCHAR>(c)) == up) return;
        // Once upx is full, further differences are dropped and those code points follow the
        // standard table.
        if (fs->n_upx >= FF_UPCASE_DIFFS) {
            fs->vflag |= VF_FOREIGN_CASE;
            return;
        }
        fs->upx[fs->n_upx][0] = static_cast<WCHAR>(c);
        fs->upx[fs->n_upx][1] = up;
        fs->n_upx++;
    };
    for (UINT i = 0; i < units && cp <= 0xFFFF; i++) {
        if (i * 2 % SS == 0) {
            FRESULT res = move_window(fs, sect + i * 2 / SS);
            if (res != FR_OK) return res;
        }
        WCHAR u = ld16(fs->win + i * 2 % SS);
        if (run) {
            // Identity code points are noted too: where the standard table changes one of them,
            // the volume's own mapping has to override it.
            for (DWORD k = 0; k < u && cp <= 0xFFFF; k++, cp++) note(cp, static_cast<WCHAR>(cp));
            run = false;
        } else if (u == 0xFFFF && i + 1 < units) {
            run = true;
        } else {
            note(cp++, u);
        }
    }
    for (; cp <= 0xFFFF; cp++) note(cp, static_cast<WCHAR>(cp));  // past its end a table maps to itself
    return FR_OK;
}

// Hashing the upper-case form makes names that differ only in case hash alike. It takes the exFAT
// mapping directly, whatever fs_type is; an empty name gives 0.
WORD name_hash(const FATFS* fs, const WCHAR* name, UINT len) {
    WORD h = 0;
    for (UINT i = 0; i < len; i++) {
        WCHAR u = ex_upcase(fs, name[i]);
        // Rotate right by one, then add. A single letter mapped to 0x0041 gives 0x0041 after its
        // low byte and 0x8020 after its high byte.
        h = static_cast<WORD>(((h >> 1) | (h << 15)) + static_cast<BYTE>(u));
        h = static_cast<WORD>(((h >> 1) | (h << 15)) + static_cast<BYTE>(u >> 8));
    }
    return h;
}

WORD set_checksum(const BYTE* set) {
    // set[1] counts the entries after the first, so 2 means 96 bytes. The buffer must hold them
    // all; repair_torn_set limits the count and collects the whole set before calling.
    UINT n = (set[1] + 1u) * 32;
    WORD sum = 0;
    for (UINT i = 0; i < n; i++) {
        // These two bytes hold the checksum itself. Skipping them, without a rotation, lets the
        // same call verify a stored sum or compute a new one in place.
        if (i == 2 || i == 3) continue;
        sum = static_cast<WORD>(((sum >> 1) | (sum << 15)) + set[i]);
    }
    return sum;
}

}  // namespace ffi
