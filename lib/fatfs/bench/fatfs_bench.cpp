// Wall time of mounting a 32 GiB card volume, exFAT and FAT32 (sparse image files formatted by the
// library), of counting its free clusters from the allocation bitmap or the FAT, and of mounting it
// while it is marked dirty (the walk of the tree and of the tables that gives lost clusters back).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ff.h"
#include "image_disk.h"

PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {1, 0}};

namespace {

constexpr uint64_t k32GiB = 32ull << 30;

struct Image {
    std::string path;
    std::unique_ptr<ImageDisk> disk;
    FATFS fs{};
    bool ok = false;

    Image(const char* name, BYTE opt) {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/fatfs_bench_" + std::to_string(::getpid()) + "_" + name + ".img";
        ::unlink(path.c_str());
        disk = std::make_unique<ImageDisk>(path, k32GiB);
        BYTE work[512];
        ok = disk->ok() && f_mkfs(disk->drive_path(), opt | FM_SFD, 0, work, sizeof work) == FR_OK &&
             f_mount(&fs, disk->drive_path(), 1) == FR_OK;
    }
    ~Image() {
        f_mount(nullptr, disk->drive_path(), 0);
        disk.reset();
        ::unlink(path.c_str());
    }
};

void mount(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat" : "fat32", opt);
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    for (auto _ : state) {
        if (f_mount(&img.fs, img.disk->drive_path(), 1) != FR_OK) state.SkipWithError("mount failed");
    }
    state.counters["clusters"] = img.fs.n_fatent - 2;
    state.counters["cluster_KiB"] = img.fs.csize / 2.0;
}

void count_free(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat_free" : "fat32_free", opt);
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    DWORD n = 0;
    for (auto _ : state) {
        img.fs.free_clst = 0xFFFFFFFF;  // forget the kept count: scan the bitmap or the FAT
        FATFS* fs;
        if (f_getfree(img.disk->drive_path(), &n, &fs) != FR_OK) state.SkipWithError("getfree failed");
    }
    state.counters["free_clusters"] = n;
}

// Sets the dirty mark on the image behind the library's back (exFAT VolumeDirty, FAT32 the clean
// bit of FAT[1] in both FATs), as an interrupted session leaves it.
bool mark_dirty(const Image& img, BYTE type) {
    int fd = ::open(img.path.c_str(), O_RDWR);
    if (fd < 0) return false;
    bool ok = true;
    auto flip = [&](off_t at, BYTE set, BYTE clear) {
        BYTE b = 0;
        ok = ok && ::pread(fd, &b, 1, at) == 1;
        b = static_cast<BYTE>((b | set) & ~clear);
        ok = ok && ::pwrite(fd, &b, 1, at) == 1;
    };
    if (type == FS_EXFAT) {
        flip(106, 0x02, 0);
    } else {
        for (int i = 0; i < img.fs.n_fats; i++)
            flip((img.fs.fatbase + i * img.fs.fsize) * 512ll + 7, 0, 0x08);
    }
    ::close(fd);
    return ok;
}

void dirty_mount(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat_dirty" : "fat32_dirty", opt);
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        f_mount(nullptr, img.disk->drive_path(), 0);
        bool marked = mark_dirty(img, type);
        state.ResumeTiming();
        if (!marked || f_mount(&img.fs, img.disk->drive_path(), 1) != FR_OK)
            state.SkipWithError("mount failed");
    }
    state.counters["clusters"] = img.fs.n_fatent - 2;
    state.counters["still_dirty"] = img.fs.vflag & 1;
}

void BM_Mount32GiBExfat(benchmark::State& s) { mount(s, FM_EXFAT, FS_EXFAT); }
void BM_Mount32GiBFat32(benchmark::State& s) { mount(s, FM_FAT32, FS_FAT32); }
void BM_FreeCount32GiBExfat(benchmark::State& s) { count_free(s, FM_EXFAT, FS_EXFAT); }
void BM_FreeCount32GiBFat32(benchmark::State& s) { count_free(s, FM_FAT32, FS_FAT32); }

void BM_DirtyMount32GiBExfat(benchmark::State& s) {
    dirty_mount(s, FM_EXFAT, FS_EXFAT);
}
void BM_DirtyMount32GiBFat32(benchmark::State& s) {
    dirty_mount(s, FM_FAT32, FS_FAT32);
}

BENCHMARK(BM_Mount32GiBExfat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mount32GiBFat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeCount32GiBExfat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeCount32GiBFat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyMount32GiBExfat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyMount32GiBFat32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
