// Power cuts during a resource update: the disk stops taking writes after N sectors, the volume is
// mounted again and the update's operations run once more. Whatever N, the card ends as a clean
// run leaves it: fsck finds nothing, no cluster is lost, the free count (FSInfo on FAT32) is right
// and a file nobody wrote is untouched.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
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
};
const Kind kKinds[] = {
    {"exFAT", FM_EXFAT, 16ull << 20, "fsck.exfat -n"},
    {"FAT32", FM_FAT32, 40ull << 20, "fsck.fat -n"},
};
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

struct Res {
    const char* path;
    size_t size;
    unsigned seed;
};
// Resources of the installed version (removed by the update) and of the new one (written).
const Res kOld[] = {{"/res/old/a.bin", 9000, 1}, {"/res/old/b.bin", 300, 2}, {"/res/shared.bin", 20000, 3}};
const char* const kOldDirs[] = {"/res/old"};
const Res kNew[] = {{"/res/shared.bin", 15000, 4}, {"/res/new/c.bin", 40000, 5}, {"/res/new/d.bin", 700, 6}};
const char* const kNewDirs[] = {"/res/new"};
const Res kKeep = {"/user.bin", 5000, 7};  // a file the update never touches

int fsck(const Kind& k, const std::string& img, std::string* out) {
    CommandRun r = run_command(std::string(k.fsck) + " '" + img + "'");
    *out = r.out;
    return r.status;
}

// The update's file operations: the old files and folders go, the new files are written.
FRESULT update(Volume& v) {
    for (const Res& r : kOld) {
        FRESULT res = f_unlink(v.at(r.path).c_str());
        if (res != FR_OK && res != FR_NO_FILE && res != FR_NO_PATH) return res;
    }
    for (const char* d : kOldDirs) {
        FRESULT res = f_unlink(v.at(d).c_str());
        if (res != FR_OK && res != FR_NO_FILE && res != FR_NO_PATH) return res;
    }
    for (const char* d : kNewDirs) {
        FRESULT res = f_mkdir(v.at(d).c_str());
        if (res != FR_OK && res != FR_EXIST) return res;
    }
    for (const Res& r : kNew) {
        FRESULT res = write_file(v.at(r.path), pattern(r.size, r.seed), FA_WRITE | FA_CREATE_ALWAYS, 1500);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// A fresh volume with the old version installed.
std::unique_ptr<Volume> installed(const Kind& k) {
    auto v = Volume::format(std::string("powercut_") + k.name, k.size, k.opt);
    EXPECT_EQ(v->mount_result, FR_OK);
    EXPECT_EQ(f_mkdir(v->at("/res").c_str()), FR_OK);
    for (const char* d : kOldDirs) EXPECT_EQ(f_mkdir(v->at(d).c_str()), FR_OK);
    for (const Res& r : kOld) EXPECT_EQ(write_file(v->at(r.path), pattern(r.size, r.seed)), FR_OK);
    // The kept file grows in turn with another one: on exFAT its run breaks and it has a FAT chain,
    // while the files the update writes are runs without one. The lost-cluster walk must keep both.
    FIL keep, other;
    EXPECT_EQ(f_open(&keep, v->at(kKeep.path).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_open(&other, v->at("/other.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const auto data = pattern(kKeep.size, kKeep.seed);
    for (size_t o = 0; o < data.size(); o += 4096) {
        UINT n = static_cast<UINT>(std::min<size_t>(4096, data.size() - o)), bw;
        EXPECT_EQ(f_write(&keep, data.data() + o, n, &bw), FR_OK);
        EXPECT_EQ(f_write(&other, data.data() + o, n, &bw), FR_OK);
    }
    EXPECT_EQ(f_close(&keep), FR_OK);
    EXPECT_EQ(f_close(&other), FR_OK);
    return v;
}

bool no_fat_chain(Volume& v, const char* path) {
    FIL f;
    EXPECT_EQ(f_open(&f, v.at(path).c_str(), FA_READ), FR_OK);
    bool contiguous = f.obj.stat & 0x02;
    f_close(&f);
    return contiguous;
}

DWORD free_clusters(Volume& v) {
    DWORD n = 0;
    FATFS* fs;
    EXPECT_EQ(f_getfree(v.drive(), &n, &fs), FR_OK);
    return n;
}

class PowerCut : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (!have_tool(GetParam().fsck)) GTEST_SKIP() << GetParam().fsck << " is not installed";
    }
};

TEST_P(PowerCut, RerunAfterACutLeavesTheCardAsACleanRun) {
    const Kind& k = GetParam();
    // The clean run: its writes and what it leaves free.
    uint64_t total;
    DWORD clean_free;
    {
        auto v = installed(k);
        uint64_t before = v->disk().writes;
        ASSERT_EQ(update(*v), FR_OK);
        total = v->disk().writes - before;
        ASSERT_EQ(v->unmount(), FR_OK);
        ASSERT_EQ(v->mount(), FR_OK);
        clean_free = free_clusters(*v);
        if (k.opt == FM_EXFAT) {
            EXPECT_FALSE(no_fat_chain(*v, kKeep.path));
            EXPECT_TRUE(no_fat_chain(*v, kNew[1].path));
        }
        std::string out;
        ASSERT_EQ(fsck(k, v->path(), &out), 0) << out;
        std::string p = v->path();
        v.reset();
        ::unlink(p.c_str());
    }
    for (uint64_t n = 0; n < total; n++) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total) + " sector writes");
        auto v = installed(k);
        v->disk().write_limit = v->disk().writes + n;
        update(*v);  // fails, unless the cut only missed the closing clean mark
        // Power comes back: nothing of the last session is in memory.
        ASSERT_EQ(v->unmount(), FR_OK);
        v->disk().write_limit = ImageDisk::kNoLimit;
        ASSERT_EQ(v->mount(), FR_OK);
        ASSERT_EQ(update(*v), FR_OK);
        ASSERT_EQ(v->unmount(), FR_OK);
        ASSERT_EQ(v->mount(), FR_OK);
        EXPECT_EQ(free_clusters(*v), clean_free);
        std::vector<BYTE> back;
        EXPECT_EQ(read_file(v->at(kKeep.path), &back), FR_OK);
        EXPECT_EQ(back, pattern(kKeep.size, kKeep.seed));
        for (const Res& r : kNew) {
            EXPECT_EQ(read_file(v->at(r.path), &back), FR_OK) << r.path;
            EXPECT_EQ(back, pattern(r.size, r.seed)) << r.path;
        }
        ASSERT_EQ(v->unmount(), FR_OK);
        std::string out;
        EXPECT_EQ(fsck(k, v->path(), &out), 0) << out;
        std::string p = v->path();
        v.reset();
        ::unlink(p.c_str());
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, PowerCut, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
