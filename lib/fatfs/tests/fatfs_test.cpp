// The file system over image files: every volume type, result codes, long names, two volumes on
// one drive, formatting choices, damaged images and disk faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "fat_test_support.h"

using namespace fattest;

// Declared with C linkage so that a function compiled as C links into this C++ test; UsableFromC
// takes a return value of 1 as success.
extern "C" int fatfs_c_round_trip(const char* path);

// Both volumes look for their file system on their own drive unless a test binds them.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {1, 0}};

namespace {

// A 64-bit constant, so sizes such as 40 * MiB and the totals compared with them are computed
// without 32-bit overflow.
constexpr uint64_t MiB = 1024 * 1024;

// One row per volume type: size and opt go into formatting, and type is what the mount must then
// detect on its own. A row whose size gives another type stops its tests in SetUp.
struct Kind {
    const char* name;
    uint64_t size;
    BYTE opt;
    BYTE type;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages, not
// the raw bytes of the struct. It has to stay in the same namespace as Kind.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// FM_FAT covers both FAT12 and FAT16, so in the first two rows the size alone decides: 2 MiB gives
// FAT12 and 16 MiB gives FAT16. Changing a size can therefore change the type under test.
const Kind kKinds[] = {
    {"fat12", 2 * MiB, FM_FAT, FS_FAT12},
    {"fat16", 16 * MiB, FM_FAT, FS_FAT16},
    {"fat32", 40 * MiB, FM_FAT32, FS_FAT32},
    {"exfat", 16 * MiB, FM_EXFAT, FS_EXFAT},
};

// Gives each test a newly formatted and mounted volume of one kind and deletes its image
// afterwards, so tests can fill, damage or unmount the volume without affecting one another.
class EveryKind : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        v = Volume::format(GetParam().name, GetParam().size, GetParam().opt);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // mounted volume of the expected type and on cluster being set.
        ASSERT_EQ(v->mkfs_result, FR_OK);
        ASSERT_EQ(v->mount_result, FR_OK);
        ASSERT_EQ(v->fs.fs_type, GetParam().type);
        // Cluster size in bytes: csize counts 512-byte sectors, so a csize of 4 gives 2048. The
        // tests derive file sizes and expected cluster counts from it, which lets them run
        // unchanged on every kind.
        cluster = v->fs.csize * 512u;
    }
    void TearDown() override {
        // The path is copied out first because reset destroys the volume; the image is removed
        // after the volume has let go of it.
        std::string p = v->path();
        v.reset();
        ::unlink(p.c_str());
    }
    // Asks the mounted volume for its free cluster count. It uses EXPECT_EQ because the fatal
    // ASSERT macros need a function that returns void; if the call fails, the test is marked
    // failed and still gets a number back.
    DWORD free_clusters() {
        DWORD n = 0;
        // f_getfree also hands back the file system object through this pointer; the test has no
        // use for it.
        FATFS* fs;
        EXPECT_EQ(f_getfree(v->drive(), &n, &fs), FR_OK);
        return n;
    }
    std::unique_ptr<Volume> v;
    size_t cluster = 0;
};

TEST_P(EveryKind, FilesRoundTripAcrossSectorAndClusterEdgesAndRemount) {
    // Sizes on both sides of a sector edge (511, 512, 513) and of a cluster edge, an empty file,
    // one that ends 7 bytes into its fourth cluster, and a larger one.
    const size_t sizes[] = {0, 1, 511, 512, 513, cluster - 1, cluster, cluster + 1, 3 * cluster + 7, 70000};
    DWORD free0 = free_clusters();
    size_t used = 0;
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string name = v->at("/file " + std::to_string(i) + ".bin");
        ASSERT_EQ(write_file(name, pattern(sizes[i], static_cast<unsigned>(i)), FA_WRITE | FA_CREATE_NEW, 1000 + i), FR_OK)
            << sizes[i];
        // Rounds up to whole clusters: size 0 adds 0, cluster adds 1, cluster + 1 adds 2 and 3 *
        // cluster + 7 adds 4.
        used += (sizes[i] + cluster - 1) / cluster;
    }
    DWORD free1 = free_clusters();
    EXPECT_LE(free1, free0 - used);  // directories may have grown too

    ASSERT_EQ(v->unmount(), FR_OK);
    ASSERT_EQ(v->mount(), FR_OK);
    EXPECT_EQ(free_clusters(), free1);  // as kept on the disk
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string name = v->at("/FILE " + std::to_string(i) + ".BIN");  // any case finds it
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(name, &back, 300 + 512 * (i % 3)), FR_OK);
        EXPECT_EQ(back, pattern(sizes[i], static_cast<unsigned>(i))) << sizes[i];
        FILINFO fi;
        ASSERT_EQ(f_stat(name.c_str(), &fi), FR_OK);
        EXPECT_EQ(fi.fsize, sizes[i]);
        // The path was given in upper case, yet the name comes back in lower case: it is read from
        // the directory, not copied from the argument.
        EXPECT_STREQ(fi.fname, ("file " + std::to_string(i) + ".bin").c_str());
        EXPECT_EQ(fi.fattrib, AM_ARC);
        // A FAT date packs the years since 1980 from bit 9 up, the month from bit 5 and the day in
        // the low bits: 46 << 9 is 23552, plus 32 and 1 makes 23585. The check depends on the test
        // clock reporting that fixed day.
        EXPECT_EQ(fi.fdate, (2026 - 1980) << 9 | 1 << 5 | 1);
    }
    for (size_t i = 0; i < std::size(sizes); i++) ASSERT_EQ(f_unlink(v->at("/file " + std::to_string(i) + ".bin").c_str()), FR_OK);
    // Compared with free1 + used and not with free0, because clusters by which the directory grew
    // may stay with it after its entries are deleted.
    EXPECT_EQ(free_clusters(), free1 + used);
    // The second remount checks that the higher count after the deletions also reached the disk,
    // not just the memory of the mounted volume.
    ASSERT_EQ(v->unmount(), FR_OK);
    ASSERT_EQ(v->mount(), FR_OK);
    EXPECT_EQ(free_clusters(), free1 + used);
}

TEST_P(EveryKind, SeekTruncateAppendAndOverwrite) {
    std::string name = v->at("/data.bin");
    // Five full clusters and 100 bytes take 6 clusters; the free-space checks below count from
    // there.
    auto data = pattern(5 * cluster + 100, 7);
    ASSERT_EQ(write_file(name, data), FR_OK);
    DWORD free_full = free_clusters();

    FIL f;
    ASSERT_EQ(f_open(&f, name.c_str(), FA_READ | FA_WRITE), FR_OK);
    // Overwrite in the middle, across a cluster edge.
    ASSERT_EQ(f_lseek(&f, 2 * cluster - 10), FR_OK);
    auto patch = pattern(50, 9);
    UINT bw;
    ASSERT_EQ(f_write(&f, patch.data(), 50, &bw), FR_OK);
    // data mirrors each change made to the file and serves as the reference for the final
    // comparison. The patch starts 10 bytes before the edge, so 10 of its bytes land in one
    // cluster and 40 in the next.
    std::copy(patch.begin(), patch.end(), data.begin() + 2 * cluster - 10);
    // Cut after one cluster and a bit.
    ASSERT_EQ(f_lseek(&f, cluster + 3), FR_OK);
    // f_truncate cuts at the current position, so the seek before it sets the new length.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), cluster + 3);
    EXPECT_TRUE(f_eof(&f));
    data.resize(cluster + 3);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), free_full + 4);  // 6 clusters down to 2

    // Append from a new handle.
    ASSERT_EQ(f_open(&f, name.c_str(), FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // FA_OPEN_APPEND puts the position at the end of the file during open; no seek is needed
    // before the write.
    EXPECT_EQ(f_tell(&f), cluster + 3);
    auto tail = pattern(cluster, 11);
    ASSERT_EQ(f_write(&f, tail.data(), static_cast<UINT>(tail.size()), &bw), FR_OK);
    // The reference is now 2 * cluster + 3 bytes long, which is 3 clusters.
    data.insert(data.end(), tail.begin(), tail.end());
    ASSERT_EQ(f_close(&f), FR_OK);

    std::vector<BYTE> back;
    ASSERT_EQ(read_file(name, &back), FR_OK);
    EXPECT_EQ(back, data);

    // A read-only handle clips seeks at the end; a writing one extends the file.
    ASSERT_EQ(f_open(&f, name.c_str(), FA_READ), FR_OK);
    // Well past the end at 2 * cluster + 3, so the position has to come back clipped to the file
    // size.
    ASSERT_EQ(f_lseek(&f, 10 * cluster), FR_OK);
    EXPECT_EQ(f_tell(&f), data.size());
    // Starts at 1 so that the 0 checked below must have been stored by f_read. Reading at the end
    // of a file is a success with no bytes, not an error.
    UINT br = 1;
    BYTE b;
    ASSERT_EQ(f_read(&f, &b, 1, &br), FR_OK);
    EXPECT_EQ(br, 0u);
    ASSERT_EQ(f_lseek(&f, 5), FR_OK);  // backwards
    ASSERT_EQ(f_read(&f, &b, 1, &br), FR_OK);
    EXPECT_EQ(b, data[5]);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, name.c_str(), FA_WRITE), FR_OK);
    // The same kind of seek past the end now grows the file from 3 clusters to 5, the last one
    // holding a single byte.
    ASSERT_EQ(f_lseek(&f, 4 * cluster + 1), FR_OK);
    EXPECT_EQ(f_size(&f), 4 * cluster + 1);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(name.c_str(), &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 4 * cluster + 1);

    // Create-always empties the file and frees its clusters.
    DWORD before = free_clusters();
    ASSERT_EQ(f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The 5 clusters are those of 4 * cluster + 1 bytes rounded up. An empty file keeps none.
    EXPECT_EQ(free_clusters(), before + 5);
}

TEST_P(EveryKind, DirectoriesGrowListRewindAndEmpty) {
    ASSERT_EQ(f_mkdir(v->at("/Top").c_str()), FR_OK);
    ASSERT_EQ(f_mkdir(v->at("/Top/Inner Directory").c_str()), FR_OK);
    std::set<std::string> expected;
    // The long names matter as much as the count: a long name takes several directory entries, so
    // 70 files use far more than 70 of them.
    for (int i = 0; i < 70; i++) {  // more entries than one cluster holds on the smallest volume
        std::string n = "entry with a long name " + std::to_string(i) + ".txt";
        // The file size is i bytes, so the first file is empty.
        ASSERT_EQ(write_file(v->at("/Top/Inner Directory/" + n), pattern(i, i)), FR_OK) << i;
        expected.insert(n);
    }
    std::vector<std::string> names;
    ASSERT_EQ(list_dir(v->at("/Top/Inner Directory"), &names), FR_OK);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison above finds missing and foreign names but hides repeats; the plain count
    // catches a name listed twice.
    EXPECT_EQ(names.size(), expected.size());

    DIR d;
    FILINFO fi, first;
    ASSERT_EQ(f_opendir(&d, v->at("/Top").c_str()), FR_OK);
    ASSERT_EQ(f_readdir(&d, &first), FR_OK);
    // Inner Directory is the first and sole entry reported, so the dot entries that FAT keeps in a
    // subdirectory are not passed on to the caller.
    EXPECT_STREQ(first.fname, "Inner Directory");
    EXPECT_EQ(first.fattrib & AM_DIR, AM_DIR);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // The end of a directory is reported as FR_OK with an empty name, not as an error code.
    EXPECT_EQ(fi.fname[0], '\0');  // end
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "Inner Directory");
    ASSERT_EQ(f_closedir(&d), FR_OK);
    // Closing invalidates the object, so a second close is refused rather than releasing something
    // twice.
    EXPECT_EQ(f_closedir(&d), FR_INVALID_OBJECT);

    EXPECT_EQ(f_unlink(v->at("/Top/Inner Directory").c_str()), FR_DENIED);  // not empty
    // Files go first, then the inner directory, then the outer one, since a directory with entries
    // cannot be removed.
    for (const auto& n : expected) ASSERT_EQ(f_unlink(v->at("/Top/Inner Directory/" + n).c_str()), FR_OK);
    // names still holds the 70 entries of the first listing, so the check that follows relies on
    // list_dir replacing the content rather than adding to it.
    ASSERT_EQ(list_dir(v->at("/Top/Inner Directory"), &names), FR_OK);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(f_unlink(v->at("/Top/Inner Directory").c_str()), FR_OK);
    EXPECT_EQ(f_unlink(v->at("/Top").c_str()), FR_OK);
    ASSERT_EQ(list_dir(v->at("/"), &names), FR_OK);
    EXPECT_TRUE(names.empty());
}

// Fills the volume with one file and checks the accounting both ways: the bytes written equal the
// free space before, and deleting the file gives the same amount back.
TEST_P(EveryKind, FullVolumeGivesShortWritesThenDenied) {
    DWORD free_before = 0;
    FATFS* fs;
    ASSERT_EQ(f_getfree(v->drive(), &free_before, &fs), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, v->at("/fill").c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
    std::vector<BYTE> chunk(64 * 1024, 0x5A);
    uint64_t total = 0;
    UINT bw = 0;
    // A full volume shows as FR_OK with fewer bytes written than asked. If the free space is an
    // exact multiple of 64 KiB, the last write stores 0 bytes, which ends the loop as well. The
    // bound on total stops it if short writes never come.
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size() && total < GetParam().size);
    EXPECT_LT(bw, chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    // Starts at 1 so that the 0 expected below must come from the call.
    DWORD n = 1;
    ASSERT_EQ(f_getfree(v->drive(), &n, &fs), FR_OK);
    EXPECT_EQ(n, 0u);
    // Equality means that each free cluster became file data: the new entry fitted into the root
    // directory as it was, without another cluster.
    EXPECT_EQ(total, static_cast<uint64_t>(free_before) * cluster);
    // A new directory needs a cluster for its own entries, and none is left.
    EXPECT_EQ(f_mkdir(v->at("/more").c_str()), FR_DENIED);
    std::vector<BYTE> back;
    ASSERT_EQ(read_file(v->at("/fill"), &back, 65536), FR_OK);
    EXPECT_EQ(back.size(), total);
    ASSERT_EQ(f_unlink(v->at("/fill").c_str()), FR_OK);
    ASSERT_EQ(f_getfree(v->drive(), &n, &fs), FR_OK);
    EXPECT_EQ(static_cast<uint64_t>(n) * cluster, total);
}

// A file being written when the power goes: its clusters are allocated on the card but its entry
// never got them. The next mount gives them back, unless the tree cannot be walked: then nothing is
// touched and the volume stays marked for the mount after.
TEST_P(EveryKind, ClustersOfAnInterruptedWriteComeBackAtTheNextMount) {
    if (GetParam().type == FS_FAT12) GTEST_SKIP() << "FAT12 has no dirty mark";
    // The files go into a subdirectory so that its cluster can be made unreadable later while the
    // root still reads normally.
    ASSERT_EQ(f_mkdir(v->at("/sub").c_str()), FR_OK);
    ASSERT_EQ(write_file(v->at("/sub/keep.bin"), pattern(3 * cluster, 1)), FR_OK);
    // Taken with /sub and keep.bin in place but before new.bin exists, so it is the count the
    // recovery has to return to.
    DWORD before = free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&f, v->at("/sub/new.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto data = pattern(6 * cluster, 2);
    UINT bw = 0;
    // Six clusters are allocated here, and f is neither synced nor closed before the unmount, so
    // the directory entry does not learn of them.
    ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(v->at("/sub/keep.bin").c_str(), &fi), FR_OK);  // the allocations reach the card
    DIR d;
    ASSERT_EQ(f_opendir(&d, v->at("/sub").c_str()), FR_OK);
    // Cluster numbers start at 2, so the first sector of cluster c is database + (c - 2) * csize.
    // With sclust 5 and csize 4 that is 12 sectors after database. The result is the first sector
    // of /sub.
    LBA_t sub = v->fs.database + (d.obj.sclust - 2) * v->fs.csize;
    ASSERT_EQ(f_closedir(&d), FR_OK);
    ASSERT_EQ(v->unmount(), FR_OK);  // power cut: the open file is gone

    // This mount finds the mark and starts to walk the tree but cannot read /sub. It must still
    // succeed, and without a single write: freeing clusters after a partial walk could free those
    // of keep.bin.
    v->disk().fail_read_at = sub;
    uint64_t writes = v->disk().writes;
    ASSERT_EQ(v->mount(), FR_OK);
    EXPECT_EQ(v->disk().writes, writes) << "a tree that cannot be read is left alone";
    v->disk().fail_read_at = ImageDisk::kNone;
    ASSERT_EQ(v->unmount(), FR_OK);

    // With /sub readable again, the mark left on the volume makes this mount do the recovery that
    // the previous one gave up.
    ASSERT_EQ(v->mount(), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    std::vector<BYTE> back;
    EXPECT_EQ(read_file(v->at("/sub/keep.bin"), &back), FR_OK);
    EXPECT_EQ(back, pattern(3 * cluster, 1));
    // The recovery takes back the clusters, not the entry: new.bin stays as an empty file.
    ASSERT_EQ(f_stat(v->at("/sub/new.bin").c_str(), &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
    // Clean again: the next mount writes nothing. On FAT32 the count above is FSInfo's; with it
    // unknown the FAT is counted, and agrees.
    LBA_t fsinfo = v->fs.volbase + 1;
    ASSERT_EQ(v->unmount(), FR_OK);
    // Bytes 488 to 491 of the FSInfo sector hold the free cluster count, and all ones means
    // unknown. The sector number was taken from the mounted volume, and the patch is made after
    // the unmount so that nothing held in memory can hide or overwrite it.
    if (GetParam().type == FS_FAT32) v->patch(fsinfo * 512ull + 488, {0xFF, 0xFF, 0xFF, 0xFF});
    // Read again after the patch, so that the comparison covers the writes of the mount alone.
    writes = v->disk().writes;
    ASSERT_EQ(v->mount(), FR_OK);
    EXPECT_EQ(v->disk().writes, writes);
    EXPECT_EQ(free_clusters(), before);
}

// A write error while a file is removed: its entry's sector is written later by the next call, the
// chain never freed. The calls after it succeed, yet the volume stays marked until it is mounted
// again, and that mount gives the chain back.
TEST_P(EveryKind, AWriteErrorKeepsTheVolumeMarkedUntilTheNextMount) {
    if (GetParam().type == FS_FAT12) GTEST_SKIP() << "FAT12 has no dirty mark";
    ASSERT_EQ(write_file(v->at("/b.bin"), pattern(100, 1)), FR_OK);
    // Counted with b.bin on the volume and before a.bin takes its 4 clusters.
    DWORD base = free_clusters();
    ASSERT_EQ(write_file(v->at("/a.bin"), pattern(4 * cluster, 2)), FR_OK);
    // dirbase has two meanings: on FAT16 it is the sector where the fixed root directory starts,
    // on FAT32 and exFAT it is the root's first cluster and has to be turned into a sector.
    LBA_t root =
        GetParam().type == FS_FAT16 ? v->fs.dirbase : v->fs.database + (v->fs.dirbase - 2) * v->fs.csize;
    v->disk().fail_write_at = root;
    // The unlink changes the entry in memory, fails to write its sector and stops there, before
    // the 4 clusters are freed.
    EXPECT_EQ(f_unlink(v->at("/a.bin").c_str()), FR_DISK_ERR);
    v->disk().fail_write_at = ImageDisk::kNone;  // the card recovers
    ASSERT_EQ(write_file(v->at("/c.bin"), pattern(100, 3)), FR_OK);
    FILINFO fi;
    // The name is gone although its clusters are still allocated. That is the state the next mount
    // has to repair.
    EXPECT_EQ(f_stat(v->at("/a.bin").c_str(), &fi), FR_NO_FILE);
    ASSERT_EQ(v->unmount(), FR_OK);
    ASSERT_EQ(v->mount(), FR_OK);
    // The 4 clusters of a.bin are free again, and the 100 bytes of c.bin take one: base + 0 - 1.
    EXPECT_EQ(free_clusters(), base - 1);  // c.bin's cluster
    std::vector<BYTE> back;
    // The surviving files are read back to show that the recovery freed nothing still in use.
    EXPECT_EQ(read_file(v->at("/b.bin"), &back), FR_OK);
    EXPECT_EQ(back, pattern(100, 1));
    EXPECT_EQ(read_file(v->at("/c.bin"), &back), FR_OK);
    EXPECT_EQ(back, pattern(100, 3));
}

// A new file's directory entry is not written at open: an empty file's entry goes to the card once,
// at close (a file with data may have it written once more, ahead of its first FAT change).
TEST_P(EveryKind, ANewFilesEntrySectorIsWrittenOnceAtClose) {
    ASSERT_EQ(write_file(v->at("/first.txt"), pattern(10, 1)), FR_OK);  // the mark and the tables settle
    // The empty file has to give an exact count. The 700-byte file may have its entry written more
    // than once, so there only the silence at open and the content are checked.
    for (size_t size : {size_t{0}, size_t{700}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<LBA_t> log;
        v->disk().write_log = &log;
        FIL f;
        std::string name = "/new" + std::to_string(size) + ".txt";
        ASSERT_EQ(f_open(&f, v->at(name).c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
        // The sector that holds the new entry. On FAT the open file object knows it, so this has
        // to follow f_open; on exFAT it is taken as the first sector of the root directory, which
        // holds while the root has few entries.
        LBA_t entry =
            v->fs.fs_type == FS_EXFAT ? v->fs.database + (v->fs.dirbase - 2) * v->fs.csize : f.dir_sect;
        EXPECT_EQ(std::count(log.begin(), log.end(), entry), 0) << "written at open";
        auto data = pattern(size, 2);
        UINT bw = 0;
        if (size) {
            ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(size), &bw), FR_OK);
        }
        ASSERT_EQ(f_close(&f), FR_OK);
        // The disk keeps a pointer to the local log, so it is detached before the log goes out of
        // scope and before the read below.
        v->disk().write_log = nullptr;
        if (size == 0) {
            EXPECT_EQ(std::count(log.begin(), log.end(), entry), 1);
        }
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(v->at(name), &back), FR_OK);
        EXPECT_EQ(back, data);
    }
}

// The last argument makes the kind's name the suffix of each test, as in Fat/EveryKind.name/fat12.
// GoogleTest accepts only letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Fat, EveryKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- result codes

class Fat16 : public ::testing::Test {
protected:
    void SetUp() override {
        // The same size and option as the fat16 row of kKinds. The tests of this fixture count on
        // /file.txt with 100 bytes and on an empty /dir.
        v = Volume::format("codes", 16 * MiB, FM_FAT);
        ASSERT_EQ(v->mount_result, FR_OK);
        ASSERT_EQ(write_file(v->at("/file.txt"), pattern(100, 1)), FR_OK);
        ASSERT_EQ(f_mkdir(v->at("/dir").c_str()), FR_OK);
    }
    void TearDown() override {
        std::string p = v->path();
        v.reset();
        ::unlink(p.c_str());
    }
    std::unique_ptr<Volume> v;
};

// Runs a table of calls, each with its expected code. The calls are stored as functions, so
// nothing runs until the loop at the end.
TEST_F(Fat16, ResultCodesOfEachErrorCase) {
    FIL f;
    DIR d;
    FILINFO fi;
    // The opens in the table are all expected to fail, so the shared f is never left open between
    // cases.
    auto open = [&](const char* p, BYTE mode) { return f_open(&f, v->at(p).c_str(), mode); };
    struct Case {
        const char* what;
        std::function<FRESULT()> call;
        FRESULT expected;
    };
    // The cases share one volume and none of them is expected to change it, so their order does
    // not matter. A new case that succeeds in creating, opening or removing something would affect
    // the ones after it.
    const Case cases[] = {
        {"open missing", [&] { return open("/none.txt", FA_READ); }, FR_NO_FILE},
        {"open under a missing dir", [&] { return open("/nodir/x.txt", FA_READ); }, FR_NO_PATH},
        {"open under a file", [&] { return open("/file.txt/x", FA_READ); }, FR_NO_PATH},
        {"open a directory", [&] { return open("/dir", FA_READ); }, FR_NO_FILE},
        {"create-new over a file", [&] { return open("/file.txt", FA_WRITE | FA_CREATE_NEW); }, FR_EXIST},
        {"create over a directory", [&] { return open("/dir", FA_WRITE | FA_CREATE_ALWAYS); }, FR_DENIED},
        {"open the root", [&] { return open("/", FA_READ); }, FR_INVALID_NAME},
        {"bad character", [&] { return open("/a*b", FA_READ); }, FR_INVALID_NAME},
        {"name of dots", [&] { return open("/..", FA_READ); }, FR_INVALID_NAME},
        {"drive out of range", [&] { return f_open(&f, "7:/file.txt", FA_READ); }, FR_INVALID_DRIVE},
        {"drive not mounted", [&] { return f_open(&f, "1:/file.txt", FA_READ); }, FR_NOT_ENABLED},
        {"null file object", [&] { return f_open(nullptr, v->at("/file.txt").c_str(), FA_READ); }, FR_INVALID_OBJECT},
        {"opendir of a file", [&] { return f_opendir(&d, v->at("/file.txt").c_str()); }, FR_NO_PATH},
        {"opendir missing", [&] { return f_opendir(&d, v->at("/nodir").c_str()); }, FR_NO_PATH},
        {"stat root", [&] { return f_stat(v->drive(), &fi); }, FR_INVALID_NAME},
        {"stat missing", [&] { return f_stat(v->at("/none").c_str(), &fi); }, FR_NO_FILE},
        {"stat without a record", [&] { return f_stat(v->at("/file.txt").c_str(), nullptr); }, FR_OK},
        {"mkdir existing", [&] { return f_mkdir(v->at("/file.txt").c_str()); }, FR_EXIST},
        {"mkdir under missing", [&] { return f_mkdir(v->at("/a/b").c_str()); }, FR_NO_PATH},
        {"unlink missing", [&] { return f_unlink(v->at("/none").c_str()); }, FR_NO_FILE},
        {"unlink root", [&] { return f_unlink(v->drive()); }, FR_INVALID_NAME},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(Fat16, UsableFromC) { EXPECT_EQ(fatfs_c_round_trip(v->at("/from c.txt").c_str()), 1); }

TEST_F(Fat16, HandleRulesAccessModesAndInvalidation) {
    FIL f;
    UINT n;
    BYTE buf[8] = {};
    ASSERT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, buf, 1, &n), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    // After a close the other calls refuse the object too, so a stale handle cannot reach the
    // disk.
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_INVALID_OBJECT);

    ASSERT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_WRITE), FR_OK);
    // FA_WRITE does not include reading; a caller that needs both has to ask for both.
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
    // A remount invalidates every open object of the volume.
    ASSERT_EQ(v->mount(), FR_OK);
    // f was still open when the volume was mounted again. The object itself was not touched, so
    // the refusal comes from comparing it with the new mount.
    EXPECT_EQ(f_write(&f, buf, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_sync(&f), FR_INVALID_OBJECT);

    // Open-always creates once and keeps the content afterwards.
    ASSERT_EQ(f_open(&f, v->at("/new.txt").c_str(), FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, "abc", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, v->at("/new.txt").c_str(), FA_READ | FA_OPEN_ALWAYS), FR_OK);
    // The 3 bytes written before are still there: FA_OPEN_ALWAYS creates a file when there is none
    // and otherwise opens the existing one without emptying it.
    EXPECT_EQ(f_size(&f), 3u);
    ASSERT_EQ(f_close(&f), FR_OK);

    // Unmounted volume.
    ASSERT_EQ(v->unmount(), FR_OK);
    EXPECT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_READ), FR_NOT_ENABLED);
}

TEST_F(Fat16, SharingRulesOfOpenFilesAndDirectories) {
    FIL r1, r2, w;
    DIR d;
    const std::string file = v->at("/file.txt");
    ASSERT_EQ(f_open(&r1, file.c_str(), FA_READ), FR_OK);
    // The name is spelled in another case yet counts as the same file, so the sharing rules follow
    // the directory entry and not the path text.
    ASSERT_EQ(f_open(&r2, v->at("/FILE.TXT").c_str(), FA_READ), FR_OK);  // readers share
    EXPECT_EQ(f_open(&w, file.c_str(), FA_WRITE), FR_LOCKED);
    // FA_OPEN_ALWAYS may create a file, so it counts as write access even when combined with
    // FA_READ.
    EXPECT_EQ(f_open(&w, file.c_str(), FA_READ | FA_OPEN_ALWAYS), FR_LOCKED);
    EXPECT_EQ(f_unlink(file.c_str()), FR_LOCKED);
    ASSERT_EQ(f_close(&r1), FR_OK);
    // One reader is left, and that is enough to keep the file from being removed.
    EXPECT_EQ(f_unlink(file.c_str()), FR_LOCKED);
    ASSERT_EQ(f_close(&r2), FR_OK);
    ASSERT_EQ(f_open(&w, file.c_str(), FA_WRITE), FR_OK);
    EXPECT_EQ(f_open(&r1, file.c_str(), FA_READ), FR_LOCKED);  // a writer is alone
    ASSERT_EQ(f_close(&w), FR_OK);
    EXPECT_EQ(f_unlink(file.c_str()), FR_OK);

    ASSERT_EQ(f_opendir(&d, v->at("/dir").c_str()), FR_OK);
    EXPECT_EQ(f_unlink(v->at("/dir").c_str()), FR_LOCKED);
    ASSERT_EQ(f_closedir(&d), FR_OK);

    // At most FF_FS_LOCK objects at once; a remount forgets them.
    std::vector<FIL> files(FF_FS_LOCK);
    // Nothing else is open at this point, so these files take up the whole table of open objects.
    for (int i = 0; i < FF_FS_LOCK; i++) {
        ASSERT_EQ(f_open(&files[i], v->at("/f" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK) << i;
    }
    EXPECT_EQ(f_open(&w, v->at("/one more").c_str(), FA_WRITE | FA_CREATE_NEW), FR_TOO_MANY_OPEN_FILES);
    // Directories use the same table as files, so a full table refuses them too.
    EXPECT_EQ(f_opendir(&d, v->at("/dir").c_str()), FR_TOO_MANY_OPEN_FILES);
    ASSERT_EQ(f_close(&files[0]), FR_OK);
    ASSERT_EQ(f_opendir(&d, v->at("/dir").c_str()), FR_OK);
    ASSERT_EQ(v->mount(), FR_OK);
    // d still had /dir open before the remount. The removal works because the mount emptied the
    // table, not because the directory was closed.
    EXPECT_EQ(f_unlink(v->at("/dir").c_str()), FR_OK);
    EXPECT_EQ(f_unlink(v->at("/f1").c_str()), FR_OK);
}

TEST_F(Fat16, ReadOnlyAttributeRefusesWritesAndRemoval) {
    // Set the read-only bit on "FILE.TXT" (a short name only, first entry of the root).
    DWORD dirbase = v->fs.dirbase;
    // dirbase is read before the unmount, and the patch is made after it, so the next mount reads
    // the changed entry from the image.
    ASSERT_EQ(v->unmount(), FR_OK);
    auto entry = v->peek(dirbase * 512ull, 32);
    // Guards the patch: the first 32 bytes of the root must be the short entry itself, with the
    // name padded to 8 + 3 characters. Had a long name been stored, its entries would come first
    // and the patch would hit one of them.
    ASSERT_EQ(std::string(entry.begin(), entry.begin() + 11), "FILE    TXT");
    // Byte 11 of a directory entry holds the attributes.
    v->patch(dirbase * 512ull + 11, {AM_RDO | AM_ARC});
    ASSERT_EQ(v->mount(), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_unlink(v->at("/file.txt").c_str()), FR_DENIED);
    ASSERT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_READ), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(Fat16, DiskFaultsGiveDiskErrorNotReadyAndWriteProtected) {
    FIL f;
    UINT n;
    BYTE buf[512];
    // Write protection: reads work, every change is refused.
    v->disk().write_protected = true;
    ASSERT_EQ(v->mount(), FR_OK);
    EXPECT_EQ(f_open(&f, v->at("/x").c_str(), FA_WRITE | FA_CREATE_NEW), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(v->at("/y").c_str()), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(v->at("/file.txt").c_str()), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(v->label("LBL").c_str()), FR_WRITE_PROTECTED);
    // With FA_READ alone the file is not open for writing, so the answer is FR_DENIED and not
    // FR_WRITE_PROTECTED.
    EXPECT_EQ(write_file(v->at("/file.txt"), pattern(100, 1), FA_READ), FR_DENIED);
    std::vector<BYTE> back;
    EXPECT_EQ(read_file(v->at("/file.txt"), &back), FR_OK);
    v->disk().write_protected = false;

    // A failing sector read: the error sticks to the handle.
    ASSERT_EQ(f_open(&f, v->at("/file.txt").c_str(), FA_READ), FR_OK);
    // The first data sector of the file, with the usual offset of 2 in cluster numbers. The start
    // cluster is known once the file is open, and opening itself must not meet the fault.
    v->disk().fail_read_at = v->fs.database + (f.obj.sclust - 2) * v->fs.csize;
    EXPECT_EQ(f_read(&f, buf, 10, &n), FR_DISK_ERR);
    v->disk().fail_read_at = ImageDisk::kNone;
    EXPECT_EQ(f_read(&f, buf, 10, &n), FR_DISK_ERR);
    EXPECT_EQ(f_lseek(&f, 0), FR_DISK_ERR);
    // Drops the object without f_close, since its error would stay with it. The table of open
    // objects is not told; the mounts further down clear it.
    f.obj.fs = nullptr;

    // A failing write of the data.
    ASSERT_EQ(f_open(&f, v->at("/w.bin").c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&f, buf, 100, &n), FR_OK);
    v->disk().fail_writes = true;
    // The first 100 bytes wait in the sector buffer. Another 512 make 612, which runs past the end
    // of the sector, so the buffer has to go to the disk and meets the fault.
    EXPECT_EQ(f_write(&f, buf, 512, &n), FR_DISK_ERR);
    // Closing has to flush what is pending, so it reports the failure instead of hiding it.
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
    v->disk().fail_writes = false;
    f.obj.fs = nullptr;

    FILINFO fi;
    // Mount of a drive that is not ready, or whose boot sector cannot be read.
    v->disk().not_ready = true;
    EXPECT_EQ(v->mount(), FR_NOT_READY);
    // FR_NOT_READY and not FR_NOT_ENABLED: the volume stays registered after a failed mount, and
    // this call tries to mount it again.
    EXPECT_EQ(f_stat(v->at("/file.txt").c_str(), &fi), FR_NOT_READY);
    EXPECT_EQ(f_mount(&v->fs, v->drive(), 0), FR_OK);  // registering does not touch the disk
    v->disk().not_ready = false;
    EXPECT_EQ(f_stat(v->at("/file.txt").c_str(), &fi), FR_OK);  // the first access mounts
    v->disk().fail_read_at = 0;
    EXPECT_EQ(v->mount(), FR_DISK_ERR);
    v->disk().fail_read_at = ImageDisk::kNone;
    EXPECT_EQ(v->mount(), FR_OK);
}

// ---- names

struct NameKind {
    const char* name;
    BYTE opt;
};
void PrintTo(const NameKind& k, std::ostream* os) { *os << k.name; }

// Runs the same name checks on FAT, which keeps a short name beside a long one, and on exFAT,
// which has long names alone.
class Names : public ::testing::TestWithParam<NameKind> {
protected:
    void SetUp() override {
        v = Volume::format(std::string("names_") + GetParam().name, 16 * MiB, GetParam().opt);
        ASSERT_EQ(v->mount_result, FR_OK);
    }
    void TearDown() override {
        std::string p = v->path();
        v.reset();
        ::unlink(p.c_str());
    }
    std::unique_ptr<Volume> v;
};

TEST_P(Names, LongUnicodeAndCaseInsensitiveNames) {
    // The position in this list is also the content: name i is written with pattern(i + 1, i), and
    // the checks below use the numbers directly. Inserting a name in the middle would break them.
    const std::string names[] = {
        "readme.txt",
        "ReadMe2.Txt",
        "A Long File Name With Spaces.data",
        "ends with dots and spaces",
        "\xc3\xa9t\xc3\xa9 caf\xc3\xa9.txt",                      // Latin-1
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.bin",  // Cyrillic
        "emoji \xf0\x9f\x98\x80.txt",                             // outside the BMP
        std::string(255, 'n'),
        ".hidden",
        "x.tar.gz",
    };
    for (size_t i = 0; i < std::size(names); i++) {
        ASSERT_EQ(write_file(v->at("/" + names[i]), pattern(i + 1, i)), FR_OK) << names[i];
    }
    std::vector<std::string> listed;
    ASSERT_EQ(list_dir(v->at("/"), &listed), FR_OK);
    // Compared as sets because the order of a listing does not matter here; the spelling must come
    // back byte for byte in UTF-8.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(std::begin(names), std::end(names)));
    // Upper case finds them, Cyrillic included.
    std::vector<BYTE> back;
    EXPECT_EQ(read_file(v->at("/README.TXT"), &back), FR_OK);
    EXPECT_EQ(read_file(v->at("/\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2.BIN"), &back), FR_OK);
    // The Cyrillic name has index 5, so it holds 6 bytes of seed 5. Checking the content shows
    // that the match found the right file and not merely some file.
    EXPECT_EQ(back, pattern(6, 5));
    EXPECT_EQ(read_file(v->at("/\xc3\x89T\xc3\x89 CAF\xc3\x89.TXT"), &back), FR_OK);
    EXPECT_EQ(back, pattern(5, 4));
    // Trailing dots and spaces are dropped from a path, so this finds the file stored without
    // them.
    EXPECT_EQ(read_file(v->at("/ends with dots and spaces. . ."), &back), FR_OK);

    FIL f;
    // One character more than the 255 that a long name can have; the list above covers the limit
    // itself.
    EXPECT_EQ(f_open(&f, v->at("/" + std::string(256, 'n')).c_str(), FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
    // Characters that are not allowed in names, then a control character, and last a UTF-8 lead
    // byte without the byte that should follow it.
    for (const char* bad : {"/a:b", "/a<b", "/a>b", "/a|b", "/a?b", "/a\"b", "/\x01", "/\xc3"}) {
        EXPECT_EQ(f_open(&f, v->at(bad).c_str(), FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME) << bad;
    }
    // Both separators work.
    EXPECT_EQ(f_mkdir(v->at("\\sub").c_str()), FR_OK);
    EXPECT_EQ(write_file(v->at("\\sub\\in.txt"), pattern(3, 3)), FR_OK);
    EXPECT_EQ(read_file(v->at("/sub/in.txt"), &back), FR_OK);
}

TEST(ShortNames, NumberedTailsAndCaseFlags) {
    auto v = Volume::format("short_names", 16 * MiB, FM_FAT);
    ASSERT_EQ(v->mount_result, FR_OK);
    // Names that differ only after the 6th character get numbered short names; past five the tail
    // is a hash, and every short name stays unique.
    std::set<std::string> alts;
    // The short name drops the spaces, goes to upper case, keeps 6 characters before the tail and
    // 3 of the extension. The first file, with i = 0, becomes LONGNA~1.TEX and the fifth
    // LONGNA~5.TEX.
    for (int i = 0; i < 9; i++) {
        std::string n = "Long Name Number " + std::to_string(i) + ".text";
        ASSERT_EQ(write_file(v->at("/" + n), pattern(1, i)), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat(v->at("/" + n).c_str(), &fi), FR_OK);
        EXPECT_STREQ(fi.fname, n.c_str());
        alts.insert(fi.altname);
        if (i < 5) {
            EXPECT_EQ(std::string(fi.altname), "LONGNA~" + std::to_string(i + 1) + ".TEX");
        }
    }
    // A short name used twice would collapse in the set and leave fewer than 9.
    EXPECT_EQ(alts.size(), 9u);
    // An 8.3 name in one case needs no long name; mixed case does.
    FILINFO fi;
    ASSERT_EQ(write_file(v->at("/lower.txt"), {}), FR_OK);
    ASSERT_EQ(f_stat(v->at("/LOWER.TXT").c_str(), &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "lower.txt");
    // An empty altname means that no separate long name was stored; the lower case of fname is
    // kept as flags in the short entry.
    EXPECT_STREQ(fi.altname, "");
    ASSERT_EQ(write_file(v->at("/MiXed.TXT"), {}), FR_OK);
    ASSERT_EQ(f_stat(v->at("/mixed.txt").c_str(), &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "MiXed.TXT");
    EXPECT_STREQ(fi.altname, "MIXED.TXT");
    // The short name reaches the file too.
    std::vector<BYTE> back;
    EXPECT_EQ(read_file(v->at("/LONGNA~1.TEX"), &back), FR_OK);
    // LONGNA~1.TEX belongs to the first file of the loop, whose content has seed 0.
    EXPECT_EQ(back, pattern(1, 0));
    std::string path = v->path();
    v.reset();
    ::unlink(path.c_str());
}

TEST_P(Names, VolumeLabels) {
    // A label has at most 11 characters, which in UTF-8 need up to 33 bytes and a terminator, so
    // 40 is enough.
    char label[40];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel(v->drive(), label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel(v->label("Orvanta SD").c_str()), FR_OK);
    // The serial number is optional: a null pointer leaves it out.
    ASSERT_EQ(f_getlabel(v->drive(), label, nullptr), FR_OK);
    // FAT stores the label in upper case; exFAT keeps it as given.
    EXPECT_STREQ(label, GetParam().opt == FM_EXFAT ? "Orvanta SD" : "ORVANTA SD");
    EXPECT_EQ(f_setlabel(v->label("bad/label").c_str()), FR_INVALID_NAME);
    // 19 characters against a limit of 11. The refused calls must leave the volume usable for the
    // calls below.
    EXPECT_EQ(f_setlabel(v->label("much too long label").c_str()), FR_INVALID_NAME);
    // Setting an empty label removes the present one.
    ASSERT_EQ(f_setlabel(v->label("").c_str()), FR_OK);
    ASSERT_EQ(f_getlabel(v->drive(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // The label never shows up as a file.
    ASSERT_EQ(f_setlabel(v->label("L2").c_str()), FR_OK);
    std::vector<std::string> listed;
    ASSERT_EQ(list_dir(v->at("/"), &listed), FR_OK);
    // The label is itself an entry in the root directory, so a listing has to skip it. The volume
    // has no files here, and the list must be empty.
    EXPECT_TRUE(listed.empty());
}

INSTANTIATE_TEST_SUITE_P(Fat, Names, ::testing::Values(NameKind{"fat", FM_FAT}, NameKind{"exfat", FM_EXFAT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Exfat, FilesBeyondFourGiB) {
    auto v = Volume::format("big", 8ull << 30, FM_EXFAT);
    ASSERT_EQ(v->mount_result, FR_OK);
    // Above 4 GiB, so an offset cut to 32 bits anywhere would show, and 3 bytes past a sector
    // edge, so the later append starts inside a sector.
    const FSIZE_t at = (5ull << 30) + 3;
    FIL f;
    UINT n;
    // Filled with x so that the zeros expected below must come from the read; the last byte stays
    // 0 to end the string for the final comparison.
    char back[4] = {'x', 'x', 'x', 0};
    // Old data in free clusters that the next file gets.
    ASSERT_EQ(write_file(v->at("/junk"), std::vector<BYTE>(1 << 20, 0xFF)), FR_OK);
    ASSERT_EQ(f_unlink(v->at("/junk").c_str()), FR_OK);
    ASSERT_EQ(v->mount(), FR_OK);
    // Extended by a seek: the new part is beyond the valid data length and reads as zeros.
    ASSERT_EQ(f_open(&f, v->at("/big.bin").c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_lseek(&f, at), FR_OK);
    EXPECT_EQ(f_tell(&f), at);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, v->at("/big.bin").c_str(), FA_READ), FR_OK);
    EXPECT_EQ(f_size(&f), at);
    // Position 1000 lies near the start, where old 0xFF bytes would show; 4294967290 is 6 bytes
    // below 2^32, close to where a 32-bit offset would wrap.
    for (FSIZE_t pos : {FSIZE_t{1000}, FSIZE_t{4294967290ull}}) {
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        ASSERT_EQ(f_read(&f, back, 3, &n), FR_OK);
        // Built with an explicit length because a string made from zero bytes alone would end at
        // once and compare as empty.
        EXPECT_EQ(std::string(back, 3), std::string(3, '\0')) << pos;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // Appended past 5 GiB and read back after a remount.
    ASSERT_EQ(f_open(&f, v->at("/big.bin").c_str(), FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(v->mount(), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(v->at("/big.bin").c_str(), &fi), FR_OK);
    EXPECT_EQ(fi.fsize, at + 3);
    ASSERT_EQ(f_open(&f, v->at("/big.bin").c_str(), FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, at), FR_OK);
    ASSERT_EQ(f_read(&f, back, 3, &n), FR_OK);
    EXPECT_STREQ(back, "end");
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string path = v->path();
    v.reset();
    ::unlink(path.c_str());
}

// ---- formatting and partitions

TEST(Mkfs, TypeAndClusterChoices) {
    // One formatting request and its outcome. au is the wanted cluster size in bytes, with 0
    // leaving the choice to f_mkfs, while csize is the result in sectors; type and csize are
    // looked at only when the result is FR_OK.
    struct Case {
        uint64_t sectors;
        BYTE opt;
        DWORD au;
        UINT work;
        FRESULT result;
        BYTE type;
        WORD csize;
    };
    // The sizes are in sectors of 512 bytes. For example, au 8192 has to come out as csize 16.
    // With 524288 sectors and au 4096, clusters of 8 sectors give at most 65536 of them, and the
    // reserved sectors and the table push that below what FAT32 needs; au 2048 gives about twice
    // as many and works.
    const Case cases[] = {
        {4096, FM_ANY, 0, 512, FR_OK, FS_FAT12, 2},
        {524288, FM_ANY, 0, 512, FR_OK, FS_FAT16, 16},
        {14999489, FM_ANY, 0, 512, FR_OK, FS_FAT32, 64},
        {0x4000000, FM_ANY, 0, 512, FR_OK, FS_EXFAT, 256},
        {524288, FM_EXFAT, 0, 512, FR_OK, FS_EXFAT, 64},
        {65536, FM_EXFAT, 0, 512, FR_OK, FS_EXFAT, 8},
        {2097151, FM_FAT, 0, 512, FR_OK, FS_FAT16, 64},  // too many clusters at 32 sectors: doubled
        {16777216, FM_FAT, 0, 512, FR_MKFS_ABORTED, 0, 0},  // beyond FAT16, FAT32 not allowed
        {2097151, FM_FAT | FM_FAT32, 8192, 512, FR_OK, FS_FAT32, 16},  // the given size kept for FAT32
        {524288, FM_FAT32, 2048, 512, FR_OK, FS_FAT32, 4},
        {524288, FM_FAT32, 4096, 512, FR_MKFS_ABORTED, 0, 0},  // too few clusters at that size
        {524288, FM_ANY, 128 * 1024, 512, FR_OK, FS_EXFAT, 256},  // clusters larger than FAT allows
        {524288, FM_FAT, 3000, 512, FR_INVALID_PARAMETER, 0, 0},
        {524288, FM_FAT, 0, 100, FR_NOT_ENOUGH_CORE, 0, 0},
        {100, FM_ANY, 0, 512, FR_MKFS_ABORTED, 0, 0},
        {2048, FM_EXFAT, 0, 512, FR_MKFS_ABORTED, 0, 0},
        {65536, FM_FAT32, 0, 512, FR_MKFS_ABORTED, 0, 0},  // too few clusters for FAT32
        {524288, FM_SFD, 0, 512, FR_INVALID_PARAMETER, 0, 0},
    };
    for (const auto& c : cases) {
        std::string path = temp_image("mkfs");
        ::unlink(path.c_str());
        {
            Volume v(path, c.sectors * 512);
            std::vector<BYTE> work(c.work);
            // FM_SFD is added to every row, so the volume starts at sector 0 and has the full
            // sector count to work with. In the last row it is the sole flag: no file system type
            // is allowed, and the call is refused.
            ASSERT_EQ(f_mkfs(v.drive(), c.opt | FM_SFD, c.au, work.data(), c.work), c.result) << c.sectors;
            if (c.result == FR_OK) {
                ASSERT_EQ(v.mount(), FR_OK);
                EXPECT_EQ(v.fs.fs_type, c.type) << c.sectors;
                EXPECT_EQ(v.fs.csize, c.csize) << c.sectors;
                EXPECT_EQ(v.fs.volbase, 0u);
            }
        }
        ::unlink(path.c_str());
    }
}

TEST(Mkfs, WholeDriveGetsAPartitionAt63UnlessSuperFloppy) {
    std::string path = temp_image("mbr");
    ::unlink(path.c_str());
    {
        Volume v(path, 16 * MiB);
        BYTE work[512];
        ASSERT_EQ(f_mkfs(v.drive(), FM_FAT, 0, work, sizeof work), FR_OK);
        // The partition table starts at byte 446 with 16 bytes per entry. Within an entry the type
        // is at byte 4, the first sector at byte 8 and the sector count at byte 12, the last two
        // as 32-bit little-endian numbers.
        auto mbr = v.peek(0, 512);
        EXPECT_EQ(mbr[510], 0x55);
        EXPECT_EQ(mbr[511], 0xAA);
        EXPECT_EQ(mbr[446 + 4], 0x04);  // FAT16 below 32 MiB
        EXPECT_EQ(mbr[446 + 8], 63);
        ASSERT_EQ(v.mount(), FR_OK);  // found through the partition table
        EXPECT_EQ(v.fs.volbase, 63u);
        // 16 MiB is 32768 sectors, less the 63 in front of the partition: 32705.
        EXPECT_EQ(v.fs.volsize, 32768u - 63);
    }
    ::unlink(path.c_str());
}

// Binds both volumes to drive 0, the first to partition 1 and the second to partition 2. VolToPart
// is global and the other tests expect its default, so TearDown puts the old entries back.
class TwoVolumes : public ::testing::Test {
protected:
    void SetUp() override {
        saved_[0] = VolToPart[0];
        saved_[1] = VolToPart[1];
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
    }
    void TearDown() override {
        VolToPart[0] = saved_[0];
        VolToPart[1] = saved_[1];
    }
    PARTITION saved_[2];
};

TEST_F(TwoVolumes, PartitionTableOfTheCardAndTwoIndependentVolumes) {
    std::string path = temp_image("card");
    ::unlink(path.c_str());
    {
        Volume v(path, 15523840ull * 512);
        BYTE work[512];
        // Sizes in sectors, one per slot, with 0 for an unused slot. The second asks for 63
        // sectors more than remain after the first.
        const LBA_t table[4] = {524288, 14999552, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
        auto mbr = v.peek(0, 512);
        // Reads a 32-bit little-endian number at byte o. The top byte is made unsigned before the
        // shift, because a value of 0x80 or more shifted by 24 does not fit a signed int.
        auto le32 = [&](int o) { return mbr[o] | mbr[o + 1] << 8 | mbr[o + 2] << 16 | static_cast<uint32_t>(mbr[o + 3]) << 24; };
        EXPECT_EQ(le32(446 + 8), 63u);
        EXPECT_EQ(le32(446 + 12), 524288u);
        // The second partition follows the first directly: 63 + 524288 = 524351. What remains of
        // 15523840 sectors is 14999489.
        EXPECT_EQ(le32(462 + 8), 524351u);
        EXPECT_EQ(le32(462 + 12), 14999489u);  // clipped to the end of the card
        EXPECT_EQ(le32(478 + 12), 0u);
        // f_fdisk gives both partitions the same type byte; formatting then sets the one that
        // fits, as checked for the second partition below.
        EXPECT_EQ(mbr[446 + 4], 0x07);
        EXPECT_EQ(mbr[462 + 4], 0x07);

        ASSERT_EQ(f_mkfs("0:", FM_EXFAT, 0, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mkfs("1:", FM_ANY, 0, work, sizeof work), FR_OK);
        EXPECT_EQ(v.peek(462 + 4, 1)[0], 0x0C);  // FAT32 now
        // Each volume needs its own object. The disk behind both is v, which is not mounted
        // itself.
        FATFS fs0, fs1;
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
        EXPECT_EQ(fs0.fs_type, FS_EXFAT);
        EXPECT_EQ(fs1.fs_type, FS_FAT32);
        EXPECT_EQ(fs0.volbase, 63u);
        EXPECT_EQ(fs1.volbase, 524351u);
        // The same name with different lengths and contents on both volumes, so a mix-up between
        // them would show in the data read back.
        ASSERT_EQ(write_file("0:/same name.txt", pattern(3000, 1)), FR_OK);
        ASSERT_EQ(write_file("1:/same name.txt", pattern(5000, 2)), FR_OK);
        std::vector<BYTE> back;
        ASSERT_EQ(read_file("0:/same name.txt", &back), FR_OK);
        EXPECT_EQ(back, pattern(3000, 1));
        ASSERT_EQ(read_file("1:/same name.txt", &back), FR_OK);
        EXPECT_EQ(back, pattern(5000, 2));
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        EXPECT_EQ(read_file("0:/same name.txt", &back), FR_NOT_ENABLED);
        ASSERT_EQ(read_file("1:/same name.txt", &back), FR_OK);
        // fs0 and fs1 are local, so both are unregistered before they go out of scope and leave
        // dangling pointers behind.
        ASSERT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    }
    ::unlink(path.c_str());
}

TEST_F(TwoVolumes, FdiskPercentagesAndBadTables) {
    std::string path = temp_image("pct");
    ::unlink(path.c_str());
    {
        // 100000 sectors make the percentages easy to follow.
        Volume v(path, 100000ull * 512);
        BYTE work[512];
        // Values up to 100 are percentages of the drive: 25 gives 25000 sectors starting at 63.
        // The next partition starts at 25063, and its 100 percent is clipped to the 74937 sectors
        // that are left.
        const LBA_t pct[4] = {25, 100, 0, 0};
        ASSERT_EQ(f_fdisk(0, pct, work), FR_OK);
        auto mbr = v.peek(0, 512);
        auto le32 = [&](int o) { return mbr[o] | mbr[o + 1] << 8 | mbr[o + 2] << 16 | static_cast<uint32_t>(mbr[o + 3]) << 24; };
        EXPECT_EQ(le32(446 + 12), 25000u);
        EXPECT_EQ(le32(462 + 8), 25063u);
        EXPECT_EQ(le32(462 + 12), 100000u - 25063u);
        const LBA_t empty[4] = {0, 0, 0, 0};
        // A table without a first partition is refused; a missing work buffer and a drive that
        // does not exist have codes of their own.
        EXPECT_EQ(f_fdisk(0, empty, work), FR_INVALID_PARAMETER);
        EXPECT_EQ(f_fdisk(0, pct, nullptr), FR_NOT_ENOUGH_CORE);
        EXPECT_EQ(f_fdisk(3, pct, work), FR_NOT_READY);
        // A slot without a partition cannot be formatted.
        const LBA_t one[4] = {100, 0, 0, 0};
        // One partition over the whole drive leaves slot 2 empty, and that is the slot volume 1 is
        // bound to.
        ASSERT_EQ(f_fdisk(0, one, work), FR_OK);
        EXPECT_EQ(f_mkfs("1:", FM_ANY, 0, work, sizeof work), FR_MKFS_ABORTED);
        // Nor one that runs past the end of the drive.
        v.patch(462, {0, 0, 0, 0, 0x07, 0, 0, 0, 0x90, 0x5F, 0x01, 0x00, 0x50, 0xC3, 0x00, 0x00});  // 90000 + 50000
        // The entry would end at sector 140000 on a drive of 100000, so formatting must stop with
        // an error.
        EXPECT_EQ(f_mkfs("1:", FM_ANY, 0, work, sizeof work), FR_MKFS_ABORTED);
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "1:", 1), FR_NO_FILESYSTEM);
        // The failed mount still registered the local fs, so it is taken out before it goes out of
        // scope.
        ASSERT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    }
    ::unlink(path.c_str());
}

}  // namespace
