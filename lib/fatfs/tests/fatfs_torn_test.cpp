// Directory writes torn by a power cut: the disk takes the sectors before the cut and the leading
// bytes of the cut one. A volume mounted after such a cut mends or drops the exFAT entry set the cut
// left torn, or the FAT long name entries it left without their short entry, so lookups work again,
// the other files are intact, a rerun succeeds and fsck finds nothing. A volume not marked dirty is
// left as it is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "fat_test_support.h"

using namespace fattest;

PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {1, 0}};

namespace {

struct Kind {
    const char* name;
    BYTE opt;
    uint64_t size;
    const char* fsck;
    int extra_files;  // FAT: the dot entries and two entries per old file put the new ones as on exFAT
};
const Kind kExfat = {"exFAT", FM_EXFAT, 8ull << 20, "fsck.exfat -n", 0};
const Kind kFat32 = {"FAT32", FM_FAT32, 40ull << 20, "fsck.fat -n", 1};
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

bool have_fsck(const Kind& k) {
    return have_tool(k.fsck);
}

bool fsck_clean(const Kind& k, const std::string& img, std::string* out) {
    CommandRun r = run_command(std::string(k.fsck) + " '" + img + "'");
    *out = r.out;
    return r.status == 0;
}

// A name of 20 characters: on exFAT a file, a stream and two name entries; on FAT two long name
// entries and the short one.
const char kNew[] = "/d/new-file-name-20c";
const std::vector<BYTE> kNewData = pattern(5000, 9);

std::string old_name(int i) {
    return "/d/File-" + std::to_string(i);  // on FAT with a long name entry
}
std::vector<BYTE> old_data(int i) {
    return pattern(700 + 300 * i, 20 + i);
}

// /d holds `files` files; new entries come after them.
std::unique_ptr<Volume> prepared(const Kind& k, int files) {
    auto v = Volume::format(std::string("torn_") + k.name, k.size, k.opt);
    EXPECT_EQ(v->mount_result, FR_OK);
    EXPECT_EQ(f_mkdir(v->at("/d").c_str()), FR_OK);
    for (int i = 0; i < files; i++) EXPECT_EQ(write_file(v->at(old_name(i)), old_data(i)), FR_OK);
    EXPECT_EQ(v->unmount(), FR_OK);
    EXPECT_EQ(v->mount(), FR_OK);
    return v;
}

DWORD free_clusters(Volume& v) {
    DWORD n = 0;
    FATFS* fs;
    EXPECT_EQ(f_getfree(v.drive(), &n, &fs), FR_OK);
    return n;
}

struct Case {
    const char* name;
    int files;    // files in /d before the operation (exFAT: three entries each)
    bool append;   // the operation appends to /d/f1 (its set rewritten in place), else creates kNew
    bool rewrite;  // the operation rewrites /d/f1 whole (create-always: truncated, then written)
};
// 4 files put the new entries at the end of a directory sector, 5 across two sectors (on exFAT its
// file and stream entries in the first, its names in the second).
const Case kCases[] = {
    {"CreateInASector", 4, false, false},
    {"CreateAcrossSectors", 5, false, false},
    {"AppendToAFile", 5, true, false},
    {"RewriteAFile", 5, false, true},
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<BYTE> kMore = pattern(3000, 10);

FRESULT operation(Volume& v, const Case& c) {
    if (c.rewrite) return write_file(v.at(old_name(1)), kMore);
    return c.append ? write_file(v.at(old_name(1)), kMore, FA_WRITE | FA_OPEN_APPEND)
                    : write_file(v.at(kNew), kNewData);
}

class TornWrite : public ::testing::TestWithParam<std::tuple<Kind, Case>> {
  protected:
    void SetUp() override {
        if (!have_fsck(std::get<0>(GetParam())))
            GTEST_SKIP() << std::get<0>(GetParam()).fsck << " is not installed";
    }
};

TEST_P(TornWrite, EveryCutMountsCleanKeepsTheOtherFilesAndReruns) {
    const Kind& k = std::get<0>(GetParam());
    Case c = std::get<1>(GetParam());
    c.files += k.extra_files;
    uint64_t total;
    DWORD clean_free;
    {
        auto v = prepared(k, c.files);
        uint64_t before = v->disk().writes;
        ASSERT_EQ(operation(*v, c), FR_OK);
        total = v->disk().writes - before;
        ASSERT_EQ(v->unmount(), FR_OK);
        ASSERT_EQ(v->mount(), FR_OK);
        if (c.append || c.rewrite) {
            ASSERT_EQ(write_file(v->at(kNew), kNewData), FR_OK);  // the rerun below adds it too
        }
        clean_free = free_clusters(*v);
    }
    std::vector<BYTE> appended = old_data(1);
    appended.insert(appended.end(), kMore.begin(), kMore.end());
    // Cuts at every write of the operation, each with every entry boundary of the cut sector as the
    // point where the new bytes end, one inside an entry, and one inside /d/File-1's exFAT stream
    // entry, after its flags (a rewrite's new flags beside its old first cluster).
    for (uint64_t n = 0; n < total; n++) {
        for (UINT share = 0; share < 512;
             share += share == 64 ? 29 : share == 93 ? 3 : share == 128 ? 8 : share == 136 ? 24 : 32) {
            SCOPED_TRACE("cut at write " + std::to_string(n) + " of " + std::to_string(total) + ", " +
                         std::to_string(share) + " bytes of it written");
            auto v = prepared(k, c.files);
            v->disk().write_limit = v->disk().writes + n;
            v->disk().torn_bytes = share;
            operation(*v, c);
            ASSERT_EQ(v->unmount(), FR_OK);
            v->disk().write_limit = ImageDisk::kNoLimit;
            ASSERT_EQ(v->mount(), FR_OK);
            std::vector<std::string> names;
            ASSERT_EQ(list_dir(v->at("/d"), &names), FR_OK);
            std::vector<BYTE> back;
            bool appended_whole = false;
            bool rewritten_whole = false;
            for (int i = 0; i < c.files; i++) {
                const FRESULT got = read_file(v->at(old_name(i)), &back);
                // The file rewritten holds its old bytes, its new ones or none, or is gone.
                if (c.rewrite && i == 1) {
                    EXPECT_TRUE(got == FR_NO_FILE ||
                                (got == FR_OK && (back.empty() || back == old_data(1) || back == kMore)))
                        << got;
                    rewritten_whole = got == FR_OK && back == kMore;
                    continue;
                }
                EXPECT_EQ(got, FR_OK) << old_name(i);
                // The file appended to holds its old bytes or all of them.
                if (c.append && i == 1 && back == appended) {
                    appended_whole = true;
                } else {
                    EXPECT_EQ(back, old_data(i)) << old_name(i);
                }
            }
            // A new file is there whole, empty, or not at all.
            FRESULT res = read_file(v->at(kNew), &back);
            EXPECT_TRUE(res == FR_NO_FILE || (res == FR_OK && (back.empty() || back == kNewData))) << res;
            if ((c.append && !appended_whole) || (c.rewrite && !rewritten_whole)) {
                ASSERT_EQ(operation(*v, c), FR_OK);
            }
            ASSERT_EQ(write_file(v->at(kNew), kNewData), FR_OK);
            ASSERT_EQ(v->unmount(), FR_OK);
            ASSERT_EQ(v->mount(), FR_OK);
            EXPECT_EQ(free_clusters(*v), clean_free);
            ASSERT_EQ(v->unmount(), FR_OK);
            std::string out;
            EXPECT_TRUE(fsck_clean(k, v->path(), &out)) << out;
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, TornWrite,
                         ::testing::Combine(::testing::Values(kExfat, kFat32), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The set of kNew with its name entries zeroed, as a cut between its sectors leaves it; `dirty`
// sets the volume's dirty mark, `count` replaces the secondary count of its file entry.
struct Damage {
    const char* name;
    bool dirty;
    BYTE count;
    FRESULT lookup;  // of kNew after the mount
};
const Damage kDamages[] = {
    {"DirtyVolumeDropsTheSet", true, 3, FR_NO_FILE},
    {"CleanVolumeIsLeftAlone", false, 3, FR_INT_ERR},
    {"UnknownDamageStopsTheWalk", true, 0x7F, FR_INT_ERR},
};
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class TornSet : public ::testing::TestWithParam<Damage> {
  protected:
    void SetUp() override {
        if (!have_fsck(kExfat)) GTEST_SKIP() << "fsck.exfat is not installed";
    }
};

TEST_P(TornSet, MountRepairsOnlyWhatItUnderstandsOnADirtyVolume) {
    const Damage& d = GetParam();
    auto v = prepared(kExfat, 5);
    ASSERT_EQ(write_file(v->at(kNew), kNewData), FR_OK);
    ASSERT_EQ(v->unmount(), FR_OK);
    // The first name entry: type 0xC1, flags, then "new-file-name-2" in UTF-16.
    std::vector<BYTE> image = v->peek(0, 8u << 20);
    std::vector<BYTE> key = {0xC1, 0};
    for (char ch : std::string("new-file-name-2")) key.insert(key.end(), {static_cast<BYTE>(ch), 0});
    auto at = std::search(image.begin(), image.end(), key.begin(), key.end());
    ASSERT_NE(at, image.end());
    uint64_t names = static_cast<uint64_t>(at - image.begin());
    ASSERT_EQ(image[names - 64], 0x85);
    v->patch(names, std::vector<BYTE>(64, 0));
    v->patch(names - 63, {d.count});
    v->patch(106, {static_cast<BYTE>(d.dirty ? image[106] | 0x02 : image[106] & ~0x02)});
    image = v->peek(0, 8u << 20);

    ASSERT_EQ(v->mount(), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat(v->at(kNew).c_str(), &fi), d.lookup);
    std::vector<BYTE> back;
    if (d.lookup == FR_NO_FILE) {
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(read_file(v->at(old_name(i)), &back), FR_OK) << old_name(i);
            EXPECT_EQ(back, old_data(i)) << old_name(i);
        }
        ASSERT_EQ(v->unmount(), FR_OK);
        std::string out;
        EXPECT_TRUE(fsck_clean(kExfat, v->path(), &out)) << out;
    } else {
        // Nothing written: the set, its clusters and the dirty mark stay as they were.
        ASSERT_EQ(v->unmount(), FR_OK);
        EXPECT_TRUE(v->peek(0, 8u << 20) == image);
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, TornSet, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
