// Wall time of mounting a 32 GiB card volume, exFAT and FAT32 (sparse image files formatted by the
// library), of counting its free clusters from the allocation bitmap or the FAT, and of mounting it
// while it is marked dirty (the walk of the tree and of the tables that gives lost clusters back).
// The card traffic of common work, in sectors and commands: a 64 MiB file written in 4 KiB pieces,
// 20,000 random seeks with 16-byte reads in it, 5,000 new files in one folder, and the free count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ff.h"
#include "image_disk.h"

// Takes the place of the library's default, which binds both volumes to partitions of drive 0.
// Here each volume has a drive of its own with slot 0 (automatic), which suits images formatted
// with FM_SFD, without a partition table.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {1, 0}};

namespace {

// 67,108,864 sectors of 512 bytes, well within the 32-bit LBA_t.
constexpr uint64_t k32GiB = 32ull << 30;

// Owns a temporary image file, the disk linked over it and the mounted volume. The library works
// on fs for as long as the volume is mounted, so the object must stay where it is; the unique_ptr
// and the destructor rule out copies and moves.
struct Image {
    std::string path;
    std::unique_ptr<ImageDisk> disk;
    FATFS fs{};
    bool ok = false;

    Image(const char* name, BYTE opt, uint64_t size = k32GiB) {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps parallel runs apart, the name the benchmarks within one run. A
        // leftover file of the same name is removed before the disk is created.
        path = std::string(tmp ? tmp : "/tmp") + "/fatfs_bench_" + std::to_string(::getpid()) + "_" + name + ".img";
        ::unlink(path.c_str());
        disk = std::make_unique<ImageDisk>(path, size);
        BYTE work[512];
        // Stops at the first step that fails. Option 1 mounts at once, so that with ok set fs_type
        // is already known and callers can compare it with the type they asked for.
        ok = disk->ok() && f_mkfs(disk->drive_path(), opt | FM_SFD, 0, work, sizeof work) == FR_OK &&
             f_mount(&fs, disk->drive_path(), 1) == FR_OK;
    }
    ~Image() {
        // The order matters: unmounting needs the drive path and therefore the living disk, and
        // the file goes last, once the disk no longer uses it.
        f_mount(nullptr, disk->drive_path(), 0);
        disk.reset();
        ::unlink(path.c_str());
    }
};

void mount(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat" : "fat32", opt);
    // Formatting may succeed and still give another FAT type than the figures are meant for, so
    // the type is checked as well.
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    for (auto _ : state) {
        if (f_mount(&img.fs, img.disk->drive_path(), 1) != FR_OK) state.SkipWithError("mount failed");
    }
    // n_fatent counts two entries more than there are clusters.
    state.counters["clusters"] = img.fs.n_fatent - 2;
    // csize is in sectors of half a KiB: 64 sectors are 32 KiB.
    state.counters["cluster_KiB"] = img.fs.csize / 2.0;
}

void count_free(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat_free" : "fat32_free", opt);
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    DWORD n = 0;
    // Taken after formatting and mounting, so only the counting shows. The difference is divided
    // by the iterations below, which gives sectors per count.
    uint64_t before = img.disk->reads;
    for (auto _ : state) {
        img.fs.free_clst = 0xFFFFFFFF;  // forget the kept count: scan the bitmap or the FAT
        FATFS* fs;
        if (f_getfree(img.disk->drive_path(), &n, &fs) != FR_OK) state.SkipWithError("getfree failed");
    }
    state.counters["free_clusters"] = n;
    state.counters["sectors_read"] =
        static_cast<double>(img.disk->reads - before) / static_cast<double>(state.iterations());
}

constexpr uint64_t k1GiB = 1ull << 30;
constexpr UINT kPiece = 4096;
// 16,384 pieces of kPiece bytes.
constexpr UINT kFileBytes = 64u << 20;

// Copies the disk's counters when constructed; report gives the difference since then. It assigns
// the counters instead of adding to them, so with several iterations only the last would be seen.
struct Traffic {
    uint64_t reads, read_cmds, writes, write_cmds;
    explicit Traffic(const ImageDisk& d)
        : reads(d.reads), read_cmds(d.read_cmds), writes(d.writes), write_cmds(d.write_cmds) {}
    void report(benchmark::State& state, const ImageDisk& d) const {
        state.counters["sectors_read"] = static_cast<double>(d.reads - reads);
        state.counters["read_cmds"] = static_cast<double>(d.read_cmds - read_cmds);
        state.counters["sectors_written"] = static_cast<double>(d.writes - writes);
        state.counters["write_cmds"] = static_cast<double>(d.write_cmds - write_cmds);
    }
};

bool write_big_file(Image& img, const char* name) {
    std::string path = std::string(img.disk->drive_path()) + name;
    FIL f;
    if (f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    static BYTE piece[kPiece];
    bool ok = true;
    for (UINT done = 0; ok && done < kFileBytes; done += kPiece) {
        // kPiece is 1 << 12, so this is the low byte of the piece number: neighbouring pieces
        // differ, and piece 257 starts with 1.
        piece[0] = static_cast<BYTE>(done >> 12);
        UINT bw = 0;
        // A full volume can show as a short count with FR_OK, so bw is compared too.
        ok = f_write(&f, piece, kPiece, &bw) == FR_OK && bw == kPiece;
    }
    // f_close stands first so that it runs after a failed write as well; the other way round &&
    // would skip it and leave the file open.
    return f_close(&f) == FR_OK && ok;
}

// One pass each: the figures are the traffic of the work, not its time.
void sequential_write(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat_seq" : "fat32_seq", opt, k1GiB);
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    for (auto _ : state) {
        Traffic t(*img.disk);
        // The file is also closed in there, so whatever closing still writes is part of the
        // figures.
        if (!write_big_file(img, "big.bin")) state.SkipWithError("write failed");
        t.report(state, *img.disk);
    }
}

void random_seeks(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat_seek" : "fat32_seek", opt, k1GiB);
    // The file is written only when the image has the right type; its traffic falls before the
    // snapshot below and is not reported.
    if (!img.ok || img.fs.fs_type != type || !write_big_file(img, "big.bin")) {
        state.SkipWithError("preparing the image failed");
        return;
    }
    std::string path = std::string(img.disk->drive_path()) + "big.bin";
    for (auto _ : state) {
        FIL f;
        if (f_open(&f, path.c_str(), FA_READ) != FR_OK) state.SkipWithError("open failed");
        // Taken after the open and reported before the close, so only seeks and reads count.
        Traffic t(*img.disk);
        // A fixed seed gives both file systems the same positions, so their figures can be
        // compared.
        uint32_t x = 12345;
        for (int i = 0; i < 20000; i++) {
            x = x * 1103515245u + 12345u;
            BYTE buf[16];
            UINT br = 0;
            // The shift drops the lowest bits, which repeat after very few steps in this kind of
            // generator. The remainder is at most 67,108,847, so 16 bytes from there still end
            // inside the 67,108,864-byte file and a short read is a real failure.
            if (f_lseek(&f, (x >> 4) % (kFileBytes - 16)) != FR_OK || f_read(&f, buf, 16, &br) != FR_OK ||
                br != 16) {
                state.SkipWithError("seek or read failed");
                break;
            }
        }
        t.report(state, *img.disk);
        f_close(&f);
    }
}

void new_files(benchmark::State& state, BYTE opt, BYTE type) {
    Image img(type == FS_EXFAT ? "exfat_files" : "fat32_files", opt, k1GiB);
    if (!img.ok || img.fs.fs_type != type) {
        state.SkipWithError("formatting the image failed");
        return;
    }
    std::string dir = std::string(img.disk->drive_path()) + "res";
    int round = 0;
    for (auto _ : state) {
        // A new folder for each round, since FA_CREATE_NEW refuses names that exist. Making the
        // folder is part of the measured traffic.
        std::string d = dir + std::to_string(round++);
        Traffic t(*img.disk);
        bool ok = f_mkdir(d.c_str()) == FR_OK;
        for (int i = 0; ok && i < 5000; i++) {
            FIL f;
            std::string p = d + "/image_" + std::to_string(i) + ".bin";
            UINT bw = 0;
            // The benchmark argument must not exceed this buffer; the registrations pass 0 and
            // 100.
            BYTE data[100] = {};
            UINT n = static_cast<UINT>(state.range(0));  // bytes written into each file
            // With 0 the write is left out, so the files stay empty and the figures show the cost
            // of the directory entries alone; with 100 each file needs a cluster as well.
            ok = f_open(&f, p.c_str(), FA_WRITE | FA_CREATE_NEW) == FR_OK &&
                 (n == 0 || f_write(&f, data, n, &bw) == FR_OK) && f_close(&f) == FR_OK;
        }
        if (!ok) state.SkipWithError("creating the files failed");
        t.report(state, *img.disk);
    }
}

// Sets the dirty mark on the image behind the library's back (exFAT VolumeDirty, FAT32 the clean
// bit of FAT[1] in both FATs), as an interrupted session leaves it.
bool mark_dirty(const Image& img, BYTE type) {
    int fd = ::open(img.path.c_str(), O_RDWR);
    if (fd < 0) return false;
    bool ok = true;
    // Changes one byte in place. Once ok is false, later calls neither read nor write, so one
    // check at the end covers them all.
    auto flip = [&](off_t at, BYTE set, BYTE clear) {
        BYTE b = 0;
        ok = ok && ::pread(fd, &b, 1, at) == 1;
        b = static_cast<BYTE>((b | set) & ~clear);
        ok = ok && ::pwrite(fd, &b, 1, at) == 1;
    };
    if (type == FS_EXFAT) {
        // Byte 106 of the boot sector is the low byte of VolumeFlags, and 0x02 is VolumeDirty. The
        // boot sector is at the start of the image, as there is no partition table.
        flip(106, 0x02, 0);
    } else {
        // FAT[1] takes bytes 4-7, little-endian, so its bit 27 is 0x08 in byte 7. With fatbase 32
        // and fsize 8192 the second copy is at 8224 * 512 + 7 = 4,210,695. The ll makes the
        // product 64 bits wide.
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
        // Unmounting and marking stay out of the measured time. The mark is set anew in each round
        // because a mount that repairs the volume may remove it.
        state.PauseTiming();
        f_mount(nullptr, img.disk->drive_path(), 0);
        bool marked = mark_dirty(img, type);
        state.ResumeTiming();
        if (!marked || f_mount(&img.fs, img.disk->drive_path(), 1) != FR_OK)
            state.SkipWithError("mount failed");
    }
    state.counters["clusters"] = img.fs.n_fatent - 2;
    // Bit 0 says that the volume is marked dirty on the medium, so 0 here means that the last
    // mount left it clean.
    state.counters["still_dirty"] = img.fs.vflag & 1;
}

// A benchmark is reported under its function's name, hence one small function for each job and
// format. The FM_ value tells f_mkfs what to make and the FS_ value is what fs_type must show;
// they are separate numberings, 2 and 3 for FAT32.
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

void BM_SeqWrite64MiBExfat(benchmark::State& s) {
    sequential_write(s, FM_EXFAT, FS_EXFAT);
}
void BM_SeqWrite64MiBFat32(benchmark::State& s) {
    sequential_write(s, FM_FAT32, FS_FAT32);
}
void BM_RandomSeeksExfat(benchmark::State& s) {
    random_seeks(s, FM_EXFAT, FS_EXFAT);
}
void BM_RandomSeeksFat32(benchmark::State& s) {
    random_seeks(s, FM_FAT32, FS_FAT32);
}
void BM_NewFiles5000Exfat(benchmark::State& s) {
    new_files(s, FM_EXFAT, FS_EXFAT);
}
void BM_NewFiles5000Fat32(benchmark::State& s) {
    new_files(s, FM_FAT32, FS_FAT32);
}

// One iteration keeps the traffic figures to a single pass; a second one here would also count the
// freeing of the earlier big.bin.
BENCHMARK(BM_SeqWrite64MiBExfat)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqWrite64MiBFat32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomSeeksExfat)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomSeeksFat32)->Iterations(1)->Unit(benchmark::kMillisecond);
// The argument is the number of bytes written into each file.
BENCHMARK(BM_NewFiles5000Exfat)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFiles5000Fat32)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
// No fixed count from here on: these measure time, so the benchmark library chooses how often to
// repeat them.
BENCHMARK(BM_Mount32GiBExfat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mount32GiBFat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeCount32GiBExfat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeCount32GiBFat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyMount32GiBExfat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirtyMount32GiBFat32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
