// Damaged images: every damage gives a clear result, never a crash, a hang or a write outside the
// volume.
#include <gtest/gtest.h>

#include <functional>

#include "fat_test_support.h"

using namespace fattest;

// Runs a table of damage cases against a freshly formatted volume and compares the result of the
// mount, or of one operation after it, with the expected code. Each test fills the volume with the
// same three root entries, records their byte offsets in a Layout and unmounts. The case then
// patches bytes in the image, and a new mount has to cope with them. The offsets hold only while
// those entries are created in the same order and with short names. Afterwards some further calls
// run on the damaged volume and merely have to return.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {1, 0}};

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// Where the test files of a fresh volume are.
struct Layout {
    BYTE type;
    uint64_t boot;       // byte offset of the boot sector
    uint64_t fat;        // byte offset of the FAT
    uint64_t root;       // byte offset of the root directory
    uint64_t data;       // byte offset of cluster 2
    uint32_t cluster;    // cluster size in bytes
    uint32_t data_clst;  // first cluster of "DATA.BIN" (3 clusters)
    uint32_t sub_clst;   // first cluster of "SUB"
    // Cluster numbers start at 2, so with 4096-byte clusters cluster 5 lies at data + 12288. A c
    // below 2 would make the subtraction wrap.
    uint64_t clst(uint32_t c) const { return data + static_cast<uint64_t>(c - 2) * cluster; }
};

// Lowest byte first, as FAT and exFAT store numbers: 0x0200 gives 00 02. Bits above the sixteenth
// are dropped.
std::vector<BYTE> le16(uint32_t v) { return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)}; }
std::vector<BYTE> le32(uint32_t v) {
    return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

// exFAT: the entry set of the n-th file of the root (after the label, bitmap and up-case entries)
// starts at this offset; each test file has a name of at most 15 characters (3 entries).
uint64_t xset(const Layout& l, int n) { return l.root + 96 + 96 * n; }

uint32_t ld32_at(Volume& v, uint64_t at) {
    auto b = v.peek(at, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// exFAT: the root's entries of the allocation bitmap (second) and of the up-case table (third).
uint64_t bitmap_entry(const Layout& l) {
    return l.root + 32;
}
uint64_t upcase_entry(const Layout& l) {
    return l.root + 64;
}
uint32_t root_clst(const Layout& l) {
    // The reverse of clst(): a root that starts two clusters into the data area gives 4.
    return static_cast<uint32_t>((l.root - l.data) / l.cluster + 2);
}

// Clears the bitmap bit of cluster c.
void free_in_bitmap(Volume& v, const Layout& l, uint32_t c) {
    // Bit c - 2 of the bitmap stands for cluster c: for c = 12 that is bit 2 of byte 1. The
    // bitmap's own first cluster is read from offset 20 of its entry, so that field must still be
    // intact here.
    uint64_t at = l.clst(ld32_at(v, bitmap_entry(l) + 20)) + (c - 2) / 8;
    v.patch(at, {static_cast<BYTE>(v.peek(at, 1)[0] & ~(1u << ((c - 2) % 8)))});
}

// Rewrites the checksum of a three-entry exFAT set after a patch.
void fix_set_checksum(Volume& v, uint64_t at) {
    auto set = v.peek(at, 96);
    uint16_t sum = 0;
    for (int i = 0; i < 96; i++) {
        // These two bytes hold the checksum itself and stay out of the sum.
        if (i == 2 || i == 3) continue;
        // Rotates the 16-bit sum right by one before adding the byte: 0x0001 turns into 0x8000.
        // The cast drops what int arithmetic leaves above bit 15.
        sum = static_cast<uint16_t>(((sum >> 1) | (sum << 15)) + set[i]);
    }
    v.patch(at + 2, le16(sum));
}

struct Case {
    const char* what;
    BYTE opt;
    std::function<void(Volume&, const Layout&)> damage;
    std::function<FRESULT(Volume&)> op;  // runs after a successful mount
    // Compared with the mount's result if the mount fails, otherwise with what op returns.
    FRESULT expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

FRESULT read_data(Volume& v) {
    std::vector<BYTE> back;
    return read_file(v.at("/DATA.BIN"), &back);
}

FRESULT list_sub(Volume& v) {
    std::vector<std::string> names;
    return list_dir(v.at("/SUB"), &names);
}

FRESULT nothing(Volume&) { return FR_OK; }

// A FAT root entry has its first cluster at offset 26 and its size at 28. The three names take one
// 32-byte entry each: DATA.BIN at 0, DATA2.BIN at 32, SUB at 64. The FM_FAT cases count 2 bytes
// per FAT link, so their volume has to come out as FAT16. The texts become test names and must
// stay distinct once spaces and punctuation are replaced.
const Case kCases[] = {
    // Boot sectors.
    {"FAT boot sector without a jump", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.boot, {0}); }, nothing, FR_NO_FILESYSTEM},
    {"FAT sector size 1024", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 11, le16(1024)); }, nothing, FR_NO_FILESYSTEM},
    {"FAT 3 sectors per cluster", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 13, {3}); }, nothing, FR_NO_FILESYSTEM},
    {"FAT three FATs", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 16, {3}); }, nothing, FR_NO_FILESYSTEM},
    {"FAT volume smaller than its FAT", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 19, le16(20)); }, nothing, FR_NO_FILESYSTEM},
    {"FAT32 root cluster outside", FM_FAT32, [](Volume& v, const Layout& l) { v.patch(l.boot + 44, le32(0x0FFFFFF0)); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT revision 2.0", FM_EXFAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 104, le16(0x0200)); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT must-be-zero byte set", FM_EXFAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 40, {1}); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT more clusters than sectors", FM_EXFAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 92, le32(0x7FFFFFF0)); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT without a bitmap entry", FM_EXFAT, [](Volume& v, const Layout& l) { v.patch(l.root + 32, {0x01}); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT two FATs", FM_EXFAT, [](Volume& v, const Layout& l) { v.patch(l.boot + 110, {2}); }, nothing, FR_NO_FILESYSTEM},

    // exFAT allocation bitmaps that would hand out the root, the up-case table or file data.
    {"exFAT bitmap on the root", FM_EXFAT,
     [](Volume& v, const Layout& l) { v.patch(bitmap_entry(l) + 20, le32(root_clst(l))); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap on the up-case table", FM_EXFAT,
     [](Volume& v, const Layout& l) { v.patch(bitmap_entry(l) + 20, le32(ld32_at(v, upcase_entry(l) + 20))); },
     nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap on file data", FM_EXFAT,
     [](Volume& v, const Layout& l) { v.patch(bitmap_entry(l) + 20, le32(l.data_clst)); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap of zeros", FM_EXFAT,
     [](Volume& v, const Layout& l) {
         // Offset 24 of the entry is the bitmap's length in bytes, so the whole bitmap is cleared,
         // including the bits of the root and of the bitmap itself.
         v.patch(l.clst(ld32_at(v, bitmap_entry(l) + 20)), std::vector<BYTE>(ld32_at(v, bitmap_entry(l) + 24), 0));
     },
     nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap giving away the root", FM_EXFAT, [](Volume& v, const Layout& l) { free_in_bitmap(v, l, root_clst(l)); },
     nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap giving away its own cluster", FM_EXFAT,
     [](Volume& v, const Layout& l) { free_in_bitmap(v, l, ld32_at(v, bitmap_entry(l) + 20)); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap giving away the up-case table", FM_EXFAT,
     [](Volume& v, const Layout& l) { free_in_bitmap(v, l, ld32_at(v, upcase_entry(l) + 20)); }, nothing, FR_NO_FILESYSTEM},
    {"exFAT bitmap giving away file data mounts", FM_EXFAT,
     [](Volume& v, const Layout& l) { free_in_bitmap(v, l, l.data_clst + 1); }, read_data, FR_OK},

    // FAT chains and directory entries.
    {"FAT chain shorter than the file", FM_FAT,
     [](Volume& v, const Layout& l) { v.patch(l.fat + (l.data_clst + 1) * 2, le16(0xFFFF)); }, read_data, FR_INT_ERR},
    {"FAT chain with a free link", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.fat + l.data_clst * 2, le16(0)); }, read_data, FR_INT_ERR},
    {"FAT file size beyond its chain", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.root + 28, le32(100000)); }, read_data, FR_INT_ERR},
    {"FAT entry pointing outside the volume", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.root + 26, le16(0xFFF0)); }, read_data, FR_INT_ERR},
    {"FAT directory pointing outside the volume", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.root + 64 + 26, le16(0xFFF0)); }, list_sub, FR_INT_ERR},
    {"FAT size without clusters", FM_FAT, [](Volume& v, const Layout& l) { v.patch(l.root + 26, le16(0)); }, read_data, FR_INT_ERR},
    {"FAT looping chain cannot be removed", FM_FAT,
     [](Volume& v, const Layout& l) { v.patch(l.fat + (l.data_clst + 2) * 2, le16(l.data_clst)); },
     [](Volume& v) { return f_unlink(v.at("/DATA.BIN").c_str()); }, FR_INT_ERR},
    {"FAT directory chain looping onto itself lists and ends", FM_FAT,
     [](Volume& v, const Layout& l) { v.patch(l.fat + l.sub_clst * 2, le16(l.sub_clst)); }, list_sub, FR_OK},
    {"FAT cross-linked files: the second removal fails", FM_FAT,
     [](Volume& v, const Layout& l) { v.patch(l.root + 32 + 26, le16(l.data_clst)); },
     [](Volume& v) {
         // Frees the clusters that both directory entries now point at, so the second removal
         // starts from a cluster whose link is already free.
         FRESULT r = f_unlink(v.at("/DATA.BIN").c_str());
         return r != FR_OK ? r : f_unlink(v.at("/DATA2.BIN").c_str());
     },
     FR_INT_ERR},
    {"FAT32 chain loop in the root lists and ends", FM_FAT32,
     [](Volume& v, const Layout& l) { v.patch(l.fat + 2 * 4, le32(2)); },
     [](Volume& v) {
         // The root's three entries end inside its first cluster, so the listing meets the end
         // mark before it would follow the link back to cluster 2.
         std::vector<std::string> names;
         return list_dir(v.at("/"), &names);
     },
     FR_OK},

    // exFAT entry sets.
    {"exFAT wrong set checksum", FM_EXFAT, [](Volume& v, const Layout& l) { v.patch(xset(l, 0) + 2, {0x12, 0x34}); }, read_data, FR_INT_ERR},
    {"exFAT listing stops at a wrong checksum", FM_EXFAT,
     [](Volume& v, const Layout& l) { v.patch(xset(l, 0) + 2, {0x12, 0x34}); },
     [](Volume& v) {
         std::vector<std::string> names;
         return list_dir(v.at("/"), &names);
     },
     FR_INT_ERR},
    {"exFAT stream outside the volume", FM_EXFAT,
     [](Volume& v, const Layout& l) {
         // Offset 20 of the stream entry is the first cluster. The checksum is made right again
         // afterwards, since a wrong one also gives FR_INT_ERR and would hide whether the cluster
         // number is checked.
         v.patch(xset(l, 0) + 32 + 20, le32(0x7FFFFF00));
         fix_set_checksum(v, xset(l, 0));
     },
     read_data, FR_INT_ERR},
    {"exFAT valid length beyond the size", FM_EXFAT,
     [](Volume& v, const Layout& l) {
         // In the stream entry the valid length is at offset 8 and the size at 24, 8 bytes each.
         // Writing the low 4 is enough, as the high ones are zero for a file this small.
         v.patch(xset(l, 0) + 32 + 8, le32(1000000));
         fix_set_checksum(v, xset(l, 0));
     },
     read_data, FR_INT_ERR},
    {"exFAT size beyond its chain", FM_EXFAT,
     [](Volume& v, const Layout& l) {
         v.patch(xset(l, 0) + 32 + 1, {0x01});  // linked through the FAT
         // Builds a sound chain of three clusters, so that the size of 40 clusters is the one
         // thing wrong.
         v.patch(l.fat + l.data_clst * 4ull, le32(l.data_clst + 1));
         v.patch(l.fat + (l.data_clst + 1) * 4ull, le32(l.data_clst + 2));
         v.patch(l.fat + (l.data_clst + 2) * 4ull, le32(0xFFFFFFFF));
         v.patch(xset(l, 0) + 32 + 24, le32(40 * l.cluster));
         // The valid length rises with the size, so the bytes past the third cluster count as
         // stored data and the read has to look for their clusters.
         v.patch(xset(l, 0) + 32 + 8, le32(40 * l.cluster));
         fix_set_checksum(v, xset(l, 0));
     },
     read_data, FR_INT_ERR},
    {"exFAT contiguous run past the end of the volume", FM_EXFAT,
     [](Volume& v, const Layout& l) {
         // The flags stay as the library wrote them for a new file in one run, where the clusters
         // follow from start and size without the FAT. Almost 4 GiB from there ends far behind a
         // 16 MiB volume.
         v.patch(xset(l, 0) + 32 + 24, le32(0xFFFFF000));
         v.patch(xset(l, 0) + 32 + 8, le32(0xFFFFF000));
         fix_set_checksum(v, xset(l, 0));
     },
     read_data, FR_INT_ERR},
    {"exFAT set cut off by the end of the directory", FM_EXFAT,
     [](Volume& v, const Layout& l) { v.patch(xset(l, 0) + 1, {18}); }, read_data, FR_INT_ERR},
};

class Damaged : public ::testing::TestWithParam<Case> {};

TEST_P(Damaged, FailsWithTheFittingResult) {
    const Case& c = GetParam();
    // FAT32 needs at least 65525 clusters. 16 MiB has 32768 sectors of 512 bytes, too few even at
    // one sector per cluster; 40 MiB has 81920.
    uint64_t size = c.opt == FM_FAT32 ? 40 * MiB : 16 * MiB;
    auto v = Volume::format("damaged", size, c.opt);
    ASSERT_EQ(v->mount_result, FR_OK);
    // DATA.BIN (3 clusters), DATA2.BIN (1 cluster), SUB with one file, in this order in the root.
    Layout l{};
    l.type = v->fs.fs_type;
    l.cluster = v->fs.csize * 512u;
    // The order of these calls fixes the places the cases patch: DATA.BIN is entry or set 0 of the
    // root, DATA2.BIN is 1 and SUB is 2.
    ASSERT_EQ(write_file(v->at("/DATA.BIN"), pattern(3 * l.cluster, 1)), FR_OK);
    ASSERT_EQ(write_file(v->at("/DATA2.BIN"), pattern(l.cluster, 2)), FR_OK);
    ASSERT_EQ(f_mkdir(v->at("/SUB").c_str()), FR_OK);
    ASSERT_EQ(write_file(v->at("/SUB/IN.TXT"), pattern(10, 3)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, v->at("/DATA.BIN").c_str(), FA_READ), FR_OK);
    l.data_clst = f.obj.sclust;
    ASSERT_EQ(f_close(&f), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, v->at("/SUB").c_str()), FR_OK);
    l.sub_clst = d.obj.sclust;
    ASSERT_EQ(f_closedir(&d), FR_OK);
    l.boot = v->fs.volbase * 512ull;
    l.fat = v->fs.fatbase * 512ull;
    l.data = v->fs.database * 512ull;
    // For FAT32 and exFAT dirbase is a cluster number, for FAT12 and FAT16 a sector number.
    l.root = l.type >= FS_FAT32 ? l.clst(v->fs.dirbase) : v->fs.dirbase * 512ull;
    // Unmounted before the damage, so that the next mount reads the patched sectors anew.
    ASSERT_EQ(v->unmount(), FR_OK);

    c.damage(*v, l);
    uint64_t writes_before = v->disk().writes;
    FRESULT r = v->mount();
    if (r == FR_OK) r = c.op(*v);
    EXPECT_EQ(r, c.expected) << c.what;
    if (c.expected == FR_NO_FILESYSTEM) {
        // A volume that is turned down must not have been written to. The count was taken after
        // the damage, so the patches themselves don't matter.
        EXPECT_EQ(v->disk().writes, writes_before);
    }

    // Whatever the damage, the calls that follow fail cleanly or work.
    if (v->mount() == FR_OK) {
        // The results are not checked, since they depend on the damage. Between them the calls
        // walk both directories, allocate clusters and free the chain of the file that many cases
        // damage.
        std::vector<std::string> names;
        list_dir(v->at("/"), &names);
        list_dir(v->at("/SUB"), &names);
        std::vector<BYTE> back;
        read_file(v->at("/DATA2.BIN"), &back);
        write_file(v->at("/new file.txt"), pattern(5000, 4));
        f_unlink(v->at("/DATA.BIN").c_str());
    }
    // Copied first, because v is gone by the time the image is removed.
    std::string path = v->path();
    v.reset();
    ::unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fat, Damaged, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n;
    // GoogleTest takes letters, digits and underscores in a test name, so "FAT three FATs" becomes
    // FAT_three_FATs. The cast is needed because isalnum is undefined for a negative char.
    for (const char* p = info.param.what; *p; p++) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

}  // namespace
