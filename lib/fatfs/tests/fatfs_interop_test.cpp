// Against the real tools: images made by mkfs.fat and mkfs.exfat and filled by mtools are read byte
// for byte; what the library writes is read back by mtools and passes fsck.fat and fsck.exfat; the
// partition table reads back through sfdisk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "fat_test_support.h"

using namespace fattest;

// Checks the library against command line tools that work on the same image files. Either a tool
// formats or fills an image and the library reads it, or the library writes and the matching fsck
// judges the result, with mtools copying files back from FAT volumes. The fixture prepares an
// image path and a host directory, and skips the test if a tool is missing. Volumes mostly live in
// inner blocks, so that the library is done with the image when a tool opens it. Some tests also
// patch on-disk structures by hand and mount again.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {1, 0}};

namespace {

using Run = CommandRun;
Run run(const std::string& cmd) { return run_command(cmd); }
bool have(const char* tool) { return have_tool(tool); }

// Keeps paths with spaces in one piece for the shell. A single quote inside s would end the
// quoting early, so names used here must not contain one.
std::string q(const std::string& s) { return "'" + s + "'"; }

void put_host(const std::string& path, const std::vector<BYTE>& data) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next command reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<BYTE> get_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Takes raw bytes, whitespace included. A file that can't be opened gives an empty vector,
    // just like an empty file, so callers check the status of the copy command first.
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TestFile {
    std::string name;  // path inside the volume
    size_t size;
};

// The index of a file is also its pattern seed, and tests rely on the order: one cuts index 1 to
// 1000 bytes, another removes index 0. Both directories must exist before the files below them are
// written. Sizes 513 and 4097 end one byte past a multiple of 512 and of 4096.
const TestFile kTree[] = {
    {"/short.txt", 12},
    {"/A Long File Name With Spaces.txt", 4097},
    {"/empty file", 0},
    {"/Some Directory/Nested Long Name Of A Data File.bin", 100000},
    {"/Some Directory/Inner/x.y.z", 513},
    {"/MixedCase.Txt", 2048},
};

class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mkfs.exfat", "fsck.exfat", "sfdisk"}) {
            if (!have(t)) GTEST_SKIP() << t << " is not installed (scripts/setup.sh installs it)";
        }
        // The path has to be free, because mkfs.fat -C creates the image itself and refuses a file
        // that exists.
        img = temp_image("interop");
        ::unlink(img.c_str());
        host = img + ".d";
        ::mkdir(host.c_str(), 0755);
    }
    void TearDown() override {
        ::unlink(img.c_str());
        // TearDown also runs after a skip. host is then empty, and the quotes turn it into an
        // empty argument that removes nothing.
        run("rm -rf " + q(host));
    }
    std::string img, host;
};

struct FatKind {
    const char* name;
    // Goes into the mkfs.fat command as it is, so it may hold several options.
    const char* mkfs_args;
    BYTE type;
};
void PrintTo(const FatKind& k, std::ostream* os) { *os << k.name; }

class FatTools : public Tools, public ::testing::WithParamInterface<FatKind> {};

TEST_P(FatTools, ImageFilledByMtoolsReadsByteForByte) {
    // The size counts blocks of 1024 bytes: 65536 make 64 MiB, or 131072 sectors. With one sector
    // per cluster that is well above the 65525 clusters FAT32 needs.
    ASSERT_EQ(run(std::string("mkfs.fat -C ") + GetParam().mkfs_args + " -n MTOOLS " + q(img) + " 65536").status, 0);
    ASSERT_EQ(run("mmd -i " + q(img) + " '::Some Directory' '::Some Directory/Inner'").status, 0);
    for (size_t i = 0; i < std::size(kTree); i++) {
        std::string local = host + "/f" + std::to_string(i);
        put_host(local, pattern(kTree[i].size, static_cast<unsigned>(i)));
        // In mtools "::" stands for the image given with -i. The names in kTree begin with a
        // slash, so the target is an absolute path in it.
        auto r = run("mcopy -i " + q(img) + " " + q(local) + " " + q("::" + kTree[i].name));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    Volume v(img);
    ASSERT_EQ(v.mount(), FR_OK);
    EXPECT_EQ(v.fs.fs_type, GetParam().type);
    char label[40];
    ASSERT_EQ(f_getlabel(v.drive(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "MTOOLS");
    for (size_t i = 0; i < std::size(kTree); i++) {
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(v.at(kTree[i].name), &back), FR_OK) << kTree[i].name;
        EXPECT_EQ(back, pattern(kTree[i].size, static_cast<unsigned>(i))) << kTree[i].name;
    }
    std::vector<std::string> names;
    ASSERT_EQ(list_dir(v.at("/"), &names), FR_OK);
    // Compared as sets, because the order of the listing doesn't matter here. Files in
    // subdirectories are not expected: their top directory stands for them.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"short.txt", "A Long File Name With Spaces.txt", "empty file", "Some Directory",
                                     "MixedCase.Txt"}));
}

TEST_P(FatTools, WhatTheLibraryWritesMcopyReadsAndFsckFindsClean) {
    ASSERT_EQ(run(std::string("mkfs.fat -C ") + GetParam().mkfs_args + " " + q(img) + " 65536").status, 0);
    {
        Volume v(img);
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(f_mkdir(v.at("/Some Directory").c_str()), FR_OK);
        ASSERT_EQ(f_mkdir(v.at("/Some Directory/Inner").c_str()), FR_OK);
        for (size_t i = 0; i < std::size(kTree); i++) {
            ASSERT_EQ(write_file(v.at(kTree[i].name), pattern(kTree[i].size, static_cast<unsigned>(i))), FR_OK);
        }
        // Changes after the first write: a removed file, a cut file and many names in one directory.
        ASSERT_EQ(write_file(v.at("/to be removed.bin"), pattern(70000, 9)), FR_OK);
        // Its 70000 bytes were allocated and are freed again, which gives fsck a chance to find
        // clusters left behind.
        ASSERT_EQ(f_unlink(v.at("/to be removed.bin").c_str()), FR_OK);
        FIL f;
        ASSERT_EQ(f_open(&f, v.at("/A Long File Name With Spaces.txt").c_str(), FA_WRITE), FR_OK);
        // f_truncate cuts at the file pointer, so the seek comes first. kTree[1] goes from 4097 to
        // 1000 bytes, and the comparison below shortens its expected data to match.
        ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        // A long-name entry holds 13 characters and these names have 19 or 20, so each file takes
        // two long entries and a short one. 60 files make 180 entries or 5760 bytes, more than
        // eleven of the 512-byte clusters in the FAT32 case, so the directory has to grow.
        for (int i = 0; i < 60; i++) {
            ASSERT_EQ(write_file(v.at("/Some Directory/many files number " + std::to_string(i)), pattern(i * 100, i)), FR_OK);
        }
        ASSERT_EQ(f_setlabel(v.label("Orvanta SD").c_str()), FR_OK);
    }
    // With -n the checker reports without repairing, so the image stays as the library left it.
    auto fsck = run("fsck.fat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    for (size_t i = 0; i < std::size(kTree); i++) {
        std::string local = host + "/back" + std::to_string(i);
        // Here -n lets mcopy overwrite a host file without asking, as a prompt would stall the
        // test.
        auto r = run("mcopy -n -i " + q(img) + " " + q("::" + kTree[i].name) + " " + q(local));
        ASSERT_EQ(r.status, 0) << kTree[i].name << r.out;
        auto expected = pattern(kTree[i].size, static_cast<unsigned>(i));
        if (i == 1) expected.resize(1000);
        EXPECT_EQ(get_host(local), expected) << kTree[i].name;
    }
    auto r = run("mcopy -n -i " + q(img) + " '::Some Directory/many files number 59' " + q(host + "/m59"));
    ASSERT_EQ(r.status, 0) << r.out;
    // File 59 was written with 59 * 100 bytes and seed 59. It is the last one of the grown
    // directory, so mcopy has to follow the directory's chain to reach it.
    EXPECT_EQ(get_host(host + "/m59"), pattern(5900, 59));
    auto label = run("mlabel -s -i " + q(img) + " ::");
    // The label was set in mixed case; on FAT it is kept in upper case.
    EXPECT_NE(label.out.find("ORVANTA SD"), std::string::npos) << label.out;
}

INSTANTIATE_TEST_SUITE_P(Fat, FatTools,
                         ::testing::Values(FatKind{"fat16", "-F 16", FS_FAT16}, FatKind{"fat32", "-F 32 -s 1", FS_FAT32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tools, ExfatImageOfMkfsExfatFilledByTheLibraryIsClean) {
    // mkfs.exfat formats a file that exists, so truncate first makes one of 64 MiB.
    ASSERT_EQ(run("truncate -s 64M " + q(img) + " && mkfs.exfat -L EXLABEL " + q(img)).status, 0);
    {
        Volume v(img);
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(v.fs.fs_type, FS_EXFAT);
        char label[40];
        ASSERT_EQ(f_getlabel(v.drive(), label, nullptr), FR_OK);
        EXPECT_STREQ(label, "EXLABEL");
        ASSERT_EQ(f_mkdir(v.at("/Some Directory").c_str()), FR_OK);
        ASSERT_EQ(f_mkdir(v.at("/Some Directory/Inner").c_str()), FR_OK);
        for (size_t i = 0; i < std::size(kTree); i++) {
            ASSERT_EQ(write_file(v.at(kTree[i].name), pattern(kTree[i].size, static_cast<unsigned>(i))), FR_OK);
        }
        for (int i = 0; i < 200; i++) {  // the directory grows past its first cluster
            // Names of 40 to 42 characters need three name entries of 15 characters, so a set has
            // five entries or 160 bytes, and 200 sets take 32000 bytes.
            ASSERT_EQ(write_file(v.at("/Some Directory/a file with a name longer than fifteen " + std::to_string(i)),
                                 pattern(i, i)),
                      FR_OK);
        }
        // Removes 0, 3 and so on up to 198, which is 67 files, and leaves deleted sets spread over
        // the whole directory.
        for (int i = 0; i < 200; i += 3) {
            ASSERT_EQ(f_unlink(v.at("/Some Directory/a file with a name longer than fifteen " + std::to_string(i)).c_str()), FR_OK);
        }
        // Names come in as UTF-8 and exFAT stores 16-bit units; this name has characters of two
        // bytes next to ASCII ones.
        ASSERT_EQ(write_file(v.at("/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xc3\xa9t\xc3\xa9.txt"), pattern(10, 1)), FR_OK);
    }
    auto fsck = run("fsck.exfat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_NE(fsck.out.find("clean"), std::string::npos) << fsck.out;
    // A new Volume, so that the contents come from the image and not from buffers of the mount
    // that wrote them.
    Volume v(img);
    ASSERT_EQ(v.mount(), FR_OK);
    for (size_t i = 0; i < std::size(kTree); i++) {
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(v.at(kTree[i].name), &back), FR_OK);
        EXPECT_EQ(back, pattern(kTree[i].size, static_cast<unsigned>(i)));
    }
    std::vector<std::string> names;
    ASSERT_EQ(list_dir(v.at("/Some Directory"), &names), FR_OK);
    // The 2 are Inner and the nested data file from kTree.
    EXPECT_EQ(names.size(), 2u + 200 - 67);
}

// Objects written by other systems are often contiguous without FAT links ("no FAT chain"); when
// such a directory or file grows, the library writes their links first.
TEST_F(Tools, ContiguousExfatObjectsGrowIntoChainsAndStayClean) {
    uint32_t dir_clst, file_clst, cluster;
    uint64_t fat, data, root;
    // 12388 bytes, so four clusters of 4096.
    const auto content = pattern(3 * 4096 + 100, 1);
    {
        Volume v(img, 131072ull * 512);
        BYTE work[512];
        // FM_SFD puts the volume at the start of the image without a partition table, so the
        // checker can take the image as it is.
        ASSERT_EQ(f_mkfs(v.drive(), FM_EXFAT | FM_SFD, 4096, work, sizeof work), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(f_mkdir(v.at("/D").c_str()), FR_OK);
        ASSERT_EQ(write_file(v.at("/D/f.bin"), content), FR_OK);
        DIR d;
        ASSERT_EQ(f_opendir(&d, v.at("/D").c_str()), FR_OK);
        dir_clst = d.obj.sclust;
        FIL f;
        ASSERT_EQ(f_open(&f, v.at("/D/f.bin").c_str(), FA_READ), FR_OK);
        file_clst = f.obj.sclust;
        ASSERT_EQ(f_close(&f), FR_OK);
        cluster = v.fs.csize * 512u;
        fat = v.fs.fatbase * 512ull;
        data = v.fs.database * 512ull;
        root = data + (v.fs.dirbase - 2ull) * cluster;
        // Unmounted before the patches, so that the mount below has to read the changed flags and
        // links from the image.
        ASSERT_EQ(v.unmount(), FR_OK);
        // Mark both contiguous and drop their FAT links.
        auto mark = [&](uint64_t set) {
            auto s = v.peek(set, 96);
            // Byte 33 is the flags byte of the stream entry, the second entry of the set. Bit 1
            // says that the clusters follow one another and the FAT is not used. The set checksum
            // covers this byte and is worked out again over 96 bytes, so the lambda fits sets of
            // three entries, with names of up to 15 characters.
            s[33] |= 0x02;
            uint16_t sum = 0;
            for (int i = 0; i < 96; i++) {
                if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum >> 1) | (sum << 15)) + s[i]);
            }
            s[2] = static_cast<BYTE>(sum);
            s[3] = static_cast<BYTE>(sum >> 8);
            v.patch(set, s);
        };
        mark(root + 96);                                             // "D", first set after the system entries
        // An exFAT directory has no "." and ".." entries, so the set of f.bin begins at the first
        // byte of D's cluster.
        mark(data + static_cast<uint64_t>(dir_clst - 2) * cluster);  // "f.bin", first set of "D"
        // D has one cluster and f.bin four, hence 4 and 16 bytes of links. Code that followed the
        // FAT despite the flag would now meet free links.
        v.patch(fat + dir_clst * 4ull, std::vector<BYTE>(4, 0));
        v.patch(fat + file_clst * 4ull, std::vector<BYTE>(16, 0));
        ASSERT_EQ(v.mount(), FR_OK);
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(v.at("/D/f.bin"), &back), FR_OK);
        EXPECT_EQ(back, content);
        // Grow both.
        for (int i = 0; i < 60; i++) {
            // Names of 31 or 32 characters make sets of five entries. 60 sets of 160 bytes after
            // the 96 of f.bin come to 9696 bytes, so D grows from one cluster to three.
            ASSERT_EQ(write_file(v.at("/D/another file with a long name " + std::to_string(i)), pattern(10, i)), FR_OK);
        }
        auto more = pattern(2 * 4096, 2);
        // Grows the file from 12388 to 20580 bytes, from four clusters to six. The small files
        // written before have taken clusters in the meantime, and the zeroed links have to be
        // filled in once the run can't go on.
        ASSERT_EQ(write_file(v.at("/D/f.bin"), more, FA_WRITE | FA_OPEN_APPEND), FR_OK);
        // Mounted again so that the read follows what is on the image.
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(read_file(v.at("/D/f.bin"), &back), FR_OK);
        auto all = content;
        all.insert(all.end(), more.begin(), more.end());
        EXPECT_EQ(back, all);
        std::vector<std::string> names;
        ASSERT_EQ(list_dir(v.at("/D"), &names), FR_OK);
        EXPECT_EQ(names.size(), 61u);
    }
    auto fsck = run("fsck.exfat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

struct OwnFormat {
    const char* name;
    // In units of 512 bytes: 4096 are 2 MiB and 4194304 are 2 GiB.
    uint64_t sectors;
    BYTE opt;
    // The type f_mkfs has to arrive at, with FM_ANY from the size of the volume.
    BYTE type;
};
void PrintTo(const OwnFormat& k, std::ostream* os) { *os << k.name; }

class OwnFormats : public Tools, public ::testing::WithParamInterface<OwnFormat> {};

TEST_P(OwnFormats, FormattedAndFilledVolumePassesTheChecker) {
    {
        Volume v(img, GetParam().sectors * 512);
        BYTE work[512];
        // The cluster size of 0 leaves the choice to f_mkfs.
        ASSERT_EQ(f_mkfs(v.drive(), GetParam().opt | FM_SFD, 0, work, sizeof work), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(v.fs.fs_type, GetParam().type);
        ASSERT_EQ(f_setlabel(v.label("Orvanta SD").c_str()), FR_OK);
        ASSERT_EQ(f_mkdir(v.at("/Some Directory").c_str()), FR_OK);
        ASSERT_EQ(f_mkdir(v.at("/Some Directory/Inner").c_str()), FR_OK);
        for (size_t i = 0; i < std::size(kTree); i++) {
            ASSERT_EQ(write_file(v.at(kTree[i].name), pattern(kTree[i].size, static_cast<unsigned>(i))), FR_OK);
        }
        ASSERT_EQ(f_unlink(v.at("/short.txt").c_str()), FR_OK);
    }
    bool exfat = GetParam().type == FS_EXFAT;
    auto fsck = run(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // mtools doesn't read exFAT, so there the checker alone decides.
    if (!exfat) {
        // Starts at 1 because kTree[0] was removed above.
        for (size_t i = 1; i < std::size(kTree); i++) {
            std::string local = host + "/own" + std::to_string(i);
            auto r = run("mcopy -n -i " + q(img) + " " + q("::" + kTree[i].name) + " " + q(local));
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(get_host(local), pattern(kTree[i].size, static_cast<unsigned>(i))) << kTree[i].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, OwnFormats,
                         ::testing::Values(OwnFormat{"fat12", 4096, FM_ANY, FS_FAT12}, OwnFormat{"fat16", 131072, FM_ANY, FS_FAT16},
                                           OwnFormat{"fat32", 1048576, FM_FAT32, FS_FAT32},
                                           OwnFormat{"exfat", 131072, FM_EXFAT, FS_EXFAT},
                                           OwnFormat{"exfat_large", 4194304, FM_EXFAT, FS_EXFAT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tools, CardPartitionTableAsSfdiskReadsItWithExfatOnBoth) {
    // VolToPart is global to the program, so its entries are put back after the block. In between,
    // volumes 0: and 1: are partitions 1 and 2 of the same drive.
    PARTITION saved[2] = {VolToPart[0], VolToPart[1]};
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    {
        Volume v(img, 15523840ull * 512);
        BYTE work[512];
        // Sizes in sectors that add up to the whole drive, with nothing set aside for the table.
        // The first partition starts at sector 63 and ends before 524351. The second runs from
        // there to the end of the drive and gets 14999489 sectors, 63 fewer than asked for.
        const LBA_t table[4] = {524288, 15523840 - 524288, 0, 0};
        // The table has to be there before f_mkfs, which finds the partition of each volume
        // through it.
        ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
        ASSERT_EQ(f_mkfs("0:", FM_EXFAT, 0, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mkfs("1:", FM_EXFAT, 0, work, sizeof work), FR_OK);
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(write_file("0:/backup file.bin", pattern(100000, 5)), FR_OK);
        // fs is local to this block, so it is taken out of use before it goes out of scope.
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    }
    VolToPart[0] = saved[0];
    VolToPart[1] = saved[1];
    auto dump = run("sfdisk -d " + q(img));
    ASSERT_EQ(dump.status, 0) << dump.out;
    // The padding is part of the text that sfdisk prints, so this search depends on its column
    // widths.
    EXPECT_NE(dump.out.find("start=          63, size=      524288, type=7"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("start=      524351, size=    14999489, type=7"), std::string::npos) << dump.out;
    EXPECT_NE(run("sfdisk -V " + q(img)).out.find("No errors detected"), std::string::npos);
    std::string part = host + "/p1.img";
    // Copies the first partition into a file of its own, so that the volume starts at byte 0 for
    // the checker. The iflag options make skip and count bytes, because 63 * 512 = 32256 is not a
    // multiple of the 1 MiB block. conv=sparse leaves blocks of zeros as holes.
    ASSERT_EQ(run("dd if=" + q(img) + " of=" + q(part) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
                  std::to_string(63 * 512) + " count=" + std::to_string(524288ull * 512) + " conv=sparse status=none")
                  .status,
              0);
    auto fsck = run("fsck.exfat -n " + q(part));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_NE(fsck.out.find("files 1"), std::string::npos) << fsck.out;
}

// A seek past the end of a file on a volume with no or one free cluster: the pointer stops at the
// end of what could be allocated, the size covers every allocated cluster, and a write then lands
// nowhere but past the old end.
struct NearlyFull {
    const char* name;
    BYTE opt;
    uint64_t bytes;
    // Clusters given back after the volume was filled, and the count f_getfree must report before
    // the seek is tried.
    DWORD free_left;
};
void PrintTo(const NearlyFull& k, std::ostream* os) {
    *os << k.name;
}

class SeekOnFullVolume : public Tools, public ::testing::WithParamInterface<NearlyFull> {};

TEST_P(SeekOnFullVolume, PointerSizeAndChainAgreeAndNoDataIsOverwritten) {
    const auto filler = pattern(1 << 20, 3);
    DWORD bcs = 0;
    {
        Volume v(img, GetParam().bytes);
        BYTE work[512];
        // At 512 bytes per cluster the 40 MiB volume has enough clusters for FAT32, and the seek
        // below needs many more clusters than are free.
        ASSERT_EQ(f_mkfs(v.drive(), GetParam().opt | FM_SFD, 512, work, sizeof work), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        bcs = v.fs.csize * 512u;
        ASSERT_EQ(write_file(v.at("/one"), {0x5A}), FR_OK);
        // Fill the volume, then give back the clusters that should stay free.
        FIL f;
        ASSERT_EQ(f_open(&f, v.at("/filler").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        // On a full volume f_write returns FR_OK with a short count, so the loop ends with the
        // write that stores nothing. bw starts at 1 to enter it.
        for (UINT bw = 1; bw > 0;)
            ASSERT_EQ(f_write(&f, filler.data(), static_cast<UINT>(filler.size()), &bw), FR_OK);
        FSIZE_t filled = f_size(&f);
        // The filler took all that was left and so ends on a cluster boundary. Cutting it
        // free_left clusters earlier frees that many; with 0 nothing is cut.
        ASSERT_EQ(f_lseek(&f, filled - GetParam().free_left * bcs), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        DWORD nfree = 0;
        FATFS* fs;
        ASSERT_EQ(f_getfree(v.drive(), &nfree, &fs), FR_OK);
        ASSERT_EQ(nfree, GetParam().free_left);

        ASSERT_EQ(f_open(&f, v.at("/one").c_str(), FA_READ | FA_WRITE), FR_OK);
        // Asks for 20001 bytes, which is 40 clusters of 512. The volume has at most one to give,
        // so the seek stops early and still returns FR_OK.
        ASSERT_EQ(f_lseek(&f, 1 + 20000), FR_OK);
        // The cluster the file already has plus the free ones: 512 bytes with none free, 1024 with
        // one.
        const FSIZE_t end = static_cast<FSIZE_t>(1 + GetParam().free_left) * bcs;
        EXPECT_EQ(f_tell(&f), end);
        EXPECT_EQ(f_size(&f), end);
        // Preset to a count that can't be right, so that the 0 below is known to come from
        // f_write.
        UINT bw = 99;
        ASSERT_EQ(f_write(&f, "0123456789", 10, &bw), FR_OK);
        EXPECT_EQ(bw, 0u);
        EXPECT_EQ(f_tell(&f), end);
        ASSERT_EQ(f_close(&f), FR_OK);
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(v.at("/one"), &back), FR_OK);
        ASSERT_EQ(back.size(), end);
        EXPECT_EQ(back[0], 0x5A);
        ASSERT_EQ(read_file(v.at("/filler"), &back), FR_OK);
        // The filler was written as repeats of one 1 MiB block, so each stretch is compared with
        // the start of filler. The last stretch may be shorter.
        for (size_t o = 0; o < back.size(); o += filler.size()) {
            size_t n = std::min(filler.size(), back.size() - o);
            ASSERT_TRUE(std::equal(back.begin() + static_cast<long>(o),
                                   back.begin() + static_cast<long>(o + n), filler.begin()))
                << "filler changed at " << o;
        }
    }
    bool exfat = GetParam().opt == FM_EXFAT;
    auto fsck = run(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

INSTANTIATE_TEST_SUITE_P(Fat, SeekOnFullVolume,
                         ::testing::Values(NearlyFull{"fat32_full", FM_FAT32, 40ull << 20, 0},
                                           NearlyFull{"fat32_one_free", FM_FAT32, 40ull << 20, 1},
                                           NearlyFull{"exfat_full", FM_EXFAT, 8ull << 20, 0},
                                           NearlyFull{"exfat_one_free", FM_EXFAT, 8ull << 20, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// exFAT names compare and hash through the up-case table the volume carries: the standard table
// on cards of mkfs.exfat and of f_mkfs alike, and a changed table when a card carries one.
struct CaseName {
    const char* stored;
    const char* typed;  // the name typed in another case
    bool same;          // the volume's table makes them one name
};
// Entries 0 and 2 are used again after the table is changed, so their places matter.
const CaseName kCaseNames[] = {
    {"\xcf\x82-final sigma", "\xce\xa3-FINAL SIGMA", true},       // U+03C2 -> U+03A3
    {"\xe1\x83\x90-mkhedruli", "\xe1\xb2\x90-MKHEDRULI", false},  // U+10D0 stays, U+1C90 is another
    {"\xc8\xbf-s swash", "\xe2\xb1\xbe-S SWASH", false},          // U+023F stays
    {"\xc9\x90-turned a", "\xe2\xb1\xaf-TURNED A", false},        // U+0250 stays
    {"\xc8\xba-a stroke", "\xe2\xb1\xa5-A STROKE", true},         // U+023A and U+2C65 both -> U+2C65
};

// True takes a volume made by mkfs.exfat, false one made by f_mkfs. Both must carry a table of the
// same size and checksum.
class UpcaseTables : public Tools, public ::testing::WithParamInterface<bool> {};

TEST_P(UpcaseTables, NamesHashAndCompareThroughTheVolumesTable) {
    const bool by_mkfs_exfat = GetParam();
    if (by_mkfs_exfat) {
        ASSERT_EQ(run("truncate -s 64M " + q(img) + " && mkfs.exfat " + q(img)).status, 0);
    } else {
        Volume v(img, 64ull << 20);
        BYTE work[512];
        ASSERT_EQ(f_mkfs(v.drive(), FM_EXFAT | FM_SFD, 0, work, sizeof work), FR_OK);
    }
    uint64_t upcase_entry = 0, table = 0;
    uint32_t table_bytes = 0;
    {
        Volume v(img);
        ASSERT_EQ(v.mount(), FR_OK);
        uint64_t bcs = v.fs.csize * 512ull;
        uint64_t root = v.fs.database * 512ull + (v.fs.dirbase - 2) * bcs;
        // Searches the root's first cluster for the entry of type 0x82, which describes the
        // up-case table. table also serves as the sign that it was found: 0 can't be its offset,
        // as the boot sector is there.
        for (uint64_t o = root; o < root + bcs && table == 0; o += 32) {
            auto e = v.peek(o, 32);
            if (e[0] != 0x82) continue;
            uint32_t clst = e[20] | e[21] << 8 | e[22] << 16 | static_cast<uint32_t>(e[23]) << 24;
            // The low two bytes of the length are enough for 5836.
            table_bytes = e[24] | e[25] << 8;
            EXPECT_EQ(table_bytes, 5836u);
            // Bytes 4 to 7 of the entry hold the table's checksum, lowest byte first. It is
            // written again below once the table has changed.
            EXPECT_EQ(std::vector<BYTE>(e.begin() + 4, e.begin() + 8),
                      (std::vector<BYTE>{0x0D, 0xD3, 0x19, 0xE6}));
            upcase_entry = o;
            table = v.fs.database * 512ull + (clst - 2) * bcs;
        }
        ASSERT_NE(table, 0u);
        for (const auto& n : kCaseNames) {
            ASSERT_EQ(write_file(v.at(std::string("/") + n.stored), pattern(10, 1)), FR_OK) << n.stored;
            FILINFO fi;
            // The typed spelling finds the file if the table turns both spellings into the same
            // units. Otherwise it is simply another name that doesn't exist.
            EXPECT_EQ(f_stat(v.at(std::string("/") + n.typed).c_str(), &fi), n.same ? FR_OK : FR_NO_FILE)
                << n.typed;
            EXPECT_EQ(f_stat(v.at(std::string("/") + n.stored).c_str(), &fi), FR_OK) << n.stored;
        }
    }
    auto fsck = run("fsck.exfat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;

    // A card whose table maps U+023F to U+2C7E: its names follow it.
    Volume v(img);
    auto units = v.peek(table, table_bytes);
    uint32_t cp = 0;
    bool patched = false;
    // Walks the compressed table, with cp as the character the next unit belongs to. A unit of
    // 0xFFFF is followed by a count of characters that map to themselves: FFFF 0020 moves cp on by
    // 32. The extra step of i passes over that count.
    for (size_t i = 0; i + 1 < units.size() && cp <= 0x023F; i += 2) {
        unsigned u = units[i] | units[i + 1] << 8;
        if (u == 0xFFFF && i + 3 < units.size()) {
            cp += units[i + 2] | units[i + 3] << 8;
            i += 2;
        } else if (cp++ == 0x023F) {
            // U+023F must have a unit of its own. Inside a skipped run there would be nothing to
            // change, and patched would stay false.
            ASSERT_EQ(u, 0x023Fu);
            // Lowest byte first: 7E 2C is U+2C7E. The table keeps its length and can be written
            // back in place.
            units[i] = 0x7E;
            units[i + 1] = 0x2C;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    uint32_t sum = 0;
    // Rotates the 32-bit sum right by one and adds each byte of the table. The new sum has to go
    // into the entry, or new names would be refused, as the end of this test shows.
    for (BYTE b : units) sum = ((sum >> 1) | (sum << 31)) + b;
    v.patch(table, units);
    v.patch(upcase_entry + 4, {static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8),
                               static_cast<BYTE>(sum >> 16), static_cast<BYTE>(sum >> 24)});
    ASSERT_EQ(v.mount(), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_unlink(v.at(std::string("/") + kCaseNames[2].stored).c_str()),
              FR_OK);  // its hash is stale now
    // Written again so that the entry gets a hash made with the changed table. The typed spelling,
    // which was not found before, now leads to this file.
    ASSERT_EQ(write_file(v.at(std::string("/") + kCaseNames[2].stored), pattern(10, 2)), FR_OK);
    EXPECT_EQ(f_stat(v.at(std::string("/") + kCaseNames[2].typed).c_str(), &fi), FR_OK);
    EXPECT_EQ(v.fs.n_upx, 1u);
    // The other mappings still work: this pair is one name as before.
    EXPECT_EQ(f_stat(v.at(std::string("/") + kCaseNames[0].typed).c_str(), &fi), FR_OK);
    // v stays in scope here, so it is unmounted by hand before the checker opens the image.
    ASSERT_EQ(v.unmount(), FR_OK);
    fsck = run("fsck.exfat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;

    // A table whose checksum is wrong cannot be trusted for new names; what is there still reads.
    v.patch(upcase_entry + 4, {0, 0, 0, 0});
    ASSERT_EQ(v.mount(), FR_OK);
    EXPECT_EQ(write_file(v.at("/new name"), pattern(10, 3)), FR_DENIED);
    std::vector<BYTE> back;
    EXPECT_EQ(read_file(v.at(std::string("/") + kCaseNames[0].stored), &back), FR_OK);
    EXPECT_EQ(back, pattern(10, 1));
}

INSTANTIATE_TEST_SUITE_P(Exfat, UpcaseTables, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "mkfs_exfat" : "f_mkfs"); });

// New exFAT files and directories are single runs without FAT links while they grow into the next
// cluster; two files growing in turn break their runs and get their links written then.
TEST_F(Tools, ExfatFilesStayContiguousUntilTheirRunBreaks) {
    // Six, four and ten clusters of 4096 bytes.
    const auto a = pattern(5 * 4096 + 7, 1), b = pattern(4 * 4096, 2), solo = pattern(9 * 4096 + 1, 3);
    auto no_fat_chain = [](const std::string& path) {
        FIL f;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a bool.
        EXPECT_EQ(f_open(&f, path.c_str(), FA_READ), FR_OK);
        bool contiguous = f.obj.stat & 0x02;
        f_close(&f);
        return contiguous;
    };
    {
        Volume v(img, 131072ull * 512);
        BYTE work[512];
        ASSERT_EQ(f_mkfs(v.drive(), FM_EXFAT | FM_SFD, 4096, work, sizeof work), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(write_file(v.at("/solo.bin"), solo, FA_WRITE | FA_CREATE_ALWAYS, 4096), FR_OK);
        FIL fa, fb;
        ASSERT_EQ(f_open(&fa, v.at("/a.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_open(&fb, v.at("/b.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        // a takes six writes, the last of 7 bytes, and b takes four. While both grow, the cluster
        // after the end of one goes to the other, so neither run can continue.
        for (size_t o = 0; o < a.size(); o += 4096) {  // in turn, cluster by cluster
            UINT bw;
            ASSERT_EQ(
                f_write(&fa, a.data() + o, static_cast<UINT>(std::min<size_t>(4096, a.size() - o)), &bw),
                FR_OK);
            if (o < b.size()) {
                ASSERT_EQ(f_write(&fb, b.data() + o, 4096, &bw), FR_OK);
            }
        }
        ASSERT_EQ(f_close(&fa), FR_OK);
        ASSERT_EQ(f_close(&fb), FR_OK);
        EXPECT_TRUE(no_fat_chain(v.at("/solo.bin")));
        EXPECT_FALSE(no_fat_chain(v.at("/a.bin")));
        EXPECT_FALSE(no_fat_chain(v.at("/b.bin")));
        // A seek-extended file, one cut short and grown again, and a directory that grows.
        FIL f;
        ASSERT_EQ(f_open(&f, v.at("/solo.bin").c_str(), FA_WRITE), FR_OK);
        // Leaves 12298 bytes, part way into the fourth cluster, so the append has to fill that
        // cluster before it takes new ones.
        ASSERT_EQ(f_lseek(&f, 3 * 4096 + 10), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        ASSERT_EQ(write_file(v.at("/solo.bin"), solo, FA_WRITE | FA_OPEN_APPEND), FR_OK);
        ASSERT_EQ(f_open(&f, v.at("/sparse.bin").c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
        // The seek extends the empty file to 24676 bytes and the write to 24679, in seven
        // clusters. Growth by seeking has to keep the single run too.
        ASSERT_EQ(f_lseek(&f, 6 * 4096 + 100), FR_OK);
        UINT bw;
        ASSERT_EQ(f_write(&f, "end", 3, &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        EXPECT_TRUE(no_fat_chain(v.at("/sparse.bin")));
        ASSERT_EQ(f_mkdir(v.at("/D").c_str()), FR_OK);
        for (int i = 0; i < 80; i++) {
            // Each set has four entries or 128 bytes, so 80 files need 10240 bytes, three
            // clusters. Each file also takes a cluster of its own, which gets in the way of D
            // growing as one run.
            ASSERT_EQ(write_file(v.at("/D/a file with a long name " + std::to_string(i)), pattern(100, i)),
                      FR_OK);
        }
        // The clusters of b.bin lie between those of a.bin. The read of a.bin below shows that
        // freeing them left it alone.
        ASSERT_EQ(f_unlink(v.at("/b.bin").c_str()), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        std::vector<BYTE> back;
        ASSERT_EQ(read_file(v.at("/a.bin"), &back), FR_OK);
        EXPECT_EQ(back, a);
        ASSERT_EQ(read_file(v.at("/solo.bin"), &back), FR_OK);
        auto expected = std::vector<BYTE>(solo.begin(), solo.begin() + 3 * 4096 + 10);
        expected.insert(expected.end(), solo.begin(), solo.end());
        EXPECT_EQ(back, expected);
        ASSERT_EQ(read_file(v.at("/D/a file with a long name 79"), &back), FR_OK);
        EXPECT_EQ(back, pattern(100, 79));
    }
    auto fsck = run("fsck.exfat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // The directories are the root and D. The files are solo.bin, a.bin, sparse.bin and the 80 in
    // D, as b.bin is gone.
    EXPECT_NE(fsck.out.find("directories 2, files 83"), std::string::npos) << fsck.out;
}

// With 512-byte clusters a set of long-named entries could start near the end of one cluster, fill
// the next and end in a third, which other systems cannot read: such a set is refused, nothing of
// it is left, and the same name fits at the next start that keeps it within two clusters.
TEST_F(Tools, ExfatEntrySetsSpanAtMostTwoClusters) {
    ASSERT_EQ(run("truncate -s 16M " + q(img) + " && mkfs.exfat -c 512 " + q(img)).status, 0);
    int written = 0, refused = 0;
    {
        Volume v(img);
        ASSERT_EQ(v.mount(), FR_OK);
        // One sector per cluster, so a cluster holds 16 entries.
        ASSERT_EQ(v.fs.csize, 1);
        ASSERT_EQ(f_mkdir(v.at("/D").c_str()), FR_OK);
        // Sets of 19 entries (255 units) after shifts of 3 entries: starts at every place in a cluster.
        for (int i = 0; i < 16; i++) {
            ASSERT_EQ(write_file(v.at("/D/s" + std::to_string(i)), pattern(10, i)), FR_OK);
            // 250 letters and five digits are 255 units, which take 17 name entries besides the
            // file and stream entries. A set of 19 that starts at place 13 of a cluster ends with
            // the next cluster; from place 14 or 15 it would reach into a third.
            std::string name =
                "/D/" + std::string(250, static_cast<char>('a' + i)) + std::to_string(10000 + i);
            FRESULT r = write_file(v.at(name), pattern(100, i));
            // With the entries packed, round 2 would start its long set at entry 47, which is
            // place 15, and is refused. The extra file takes three entries, so the second try
            // starts at entry 50, place 2, and fits.
            if (r == FR_DENIED) {
                refused++;
                FILINFO fi;
                EXPECT_EQ(f_stat(v.at(name).c_str(), &fi), FR_NO_FILE);
                // One more small file moves the free place on: the name then fits.
                ASSERT_EQ(write_file(v.at("/D/t" + std::to_string(i)), {}), FR_OK);
                r = write_file(v.at(name), pattern(100, i));
            }
            // Covers the first try and the repeated one: a first result other than FR_OK or
            // FR_DENIED fails here as well.
            ASSERT_EQ(r, FR_OK) << name;
            written++;
        }
        for (int i = 0; i < 16; i++) {
            std::vector<BYTE> back;
            std::string name =
                "/D/" + std::string(250, static_cast<char>('a' + i)) + std::to_string(10000 + i);
            // Read once the directory is complete, so that damage done to an earlier set by a
            // later or refused one would show.
            EXPECT_EQ(read_file(v.at(name), &back), FR_OK);
            EXPECT_EQ(back, pattern(100, i));
        }
    }
    // Without a refusal the loop would not have reached the case this test is about.
    EXPECT_GT(refused, 0);
    auto fsck = run("fsck.exfat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

}  // namespace
