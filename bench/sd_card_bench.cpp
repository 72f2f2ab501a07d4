// The card as an image: resource-archive extraction by the device's tar code on the SD-card backend
// (virtual time beside the bound that the bus clock and width give, and wall time) beside the
// host-folder backend, and the mount time of a 32 GiB card with exFAT and with FAT32.
#include <core/kova.h>
#include <ff.h>
#include <hal/sd.h>
#include <hal_host/sdmmc.h>
#include <kernel/sim.h>
#include <resource_pack.h>
#include <sd_card.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <tar/tar_archive.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 64 files of 64 KiB in 8 folders, half random, half text.
uint64_t make_tree(const fs::path& root) {
    std::mt19937 rng(3);
    // The sum of the file sizes, 64 * 65536 = 4194304 bytes. resource_stage uses it as the amount
    // written to the card.
    uint64_t total = 0;
    for (int i = 0; i < 64; i++) {
        fs::path dir = root / ("folder" + std::to_string(i % 8));
        fs::create_directories(dir);
        std::vector<char> data(64 * 1024);
        for (size_t j = 0; j < data.size(); j++)
            data[j] = j < data.size() / 2 ? char(rng()) : char('a' + (j * 7 + i) % 26);
        std::ofstream(dir / ("file" + std::to_string(i) + ".bin"), std::ios::binary)
            .write(data.data(), data.size());
        total += data.size();
    }
    return total;
}

// A sparse card image of `bytes` in the slot, partitioned and formatted by the device's code.
struct Card {
    fs::path path;
    std::unique_ptr<sdcard::SdCard> model;

    explicit Card(uint64_t bytes) {
        // The process id keeps two running benches apart. Two cards in one process would share the
        // name, so one has to be destroyed before the next is made.
        path = fs::temp_directory_path() / ("orvanta-sd-bench-" + std::to_string(getpid()) + ".img");
        // resize_file needs an existing file. It then extends it without writing data, so even a
        // 32 GiB image takes little room on a host file system with sparse files.
        std::ofstream(path).close();
        fs::resize_file(path, bytes);
        model = std::make_unique<sdcard::SdCard>(path.string());
        std::string error;
        if (!model->open(error)) std::printf("card: %s\n", error.c_str());
        board::attach_sd_card(model.get());
        // Formatting has a run of its own, which keeps it out of the times measured later. The
        // result lives in the image and so carries over to the following runs.
        auto result = test::run_system([] {
            kova_hal_sdmmc_init(false);
            Storage* storage = storage_test::start_storage("");
            if (storage_sd_make_filesystem(storage) != FSE_OK) kova_crash("partitioning failed");
        });
        if (result.outcome.kind != sim::OutcomeKind::Finished)
            std::printf("card: %s\n", result.outcome.message.c_str());
    }
    // The slot is emptied first: model is destroyed after this body, and the board would otherwise
    // keep a pointer to a dead object.
    ~Card() {
        board::attach_sd_card(nullptr);
        fs::remove(path);
    }
};

struct Extraction {
    bool ok = false;
    uint64_t virtual_us = 0;
    double wall_s = 0;
};

// Extracts /ext/resources.tar into /ext/unpacked on the card in the slot (or the folder `sd_dir`).
Extraction extract(const std::string& sd_dir) {
    // Static because the lambda captures nothing. It is reset for each call, so a run that ends
    // early does not show the last call's figures, and returned by value, so the caller's result
    // survives the next call.
    static Extraction outcome;
    static const std::string* dir;
    outcome = {};
    dir = &sd_dir;
    auto start = Clock::now();
    auto result = test::run_system([] {
        kova_hal_sdmmc_init(false);
        Storage* storage = storage_test::start_storage(*dir);
        // Virtual time starts once storage is up, so the mount is not in it. The wall time covers
        // the whole run.
        uint64_t begin = sim::now_us();
        TarArchive* tar = tar_archive_alloc(storage);
        outcome.ok = tar_archive_open(tar, "/ext/resources.tar", TarOpenModeRead) &&
                     tar_archive_unpack_to(tar, "/ext/unpacked", nullptr);
        tar_archive_free(tar);
        outcome.virtual_us = sim::now_us() - begin;
    });
    outcome.wall_s = seconds_since(start);
    outcome.ok = outcome.ok && result.outcome.kind == sim::OutcomeKind::Finished;
    return outcome;
}

// Copies a host file to /ext on the card in the slot through the service.
bool put_on_card(const fs::path& from, const char* to) {
    // The lambda captures nothing, so the file's bytes and the target path reach it through
    // statics. The whole file is held in host memory.
    static std::vector<uint8_t> bytes;
    static const char* target;
    std::ifstream in(from, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    target = to;
    static bool ok;
    auto result = test::run_system([] {
        kova_hal_sdmmc_init(false);
        Storage* storage = storage_test::start_storage("");
        File* file = storage_file_alloc(storage);
        ok = storage_file_open(file, target, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
             storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
        // The close comes first in the expression, so it also runs after a failed open or write.
        // With the operands swapped it would be skipped then.
        ok = storage_file_close(file) && ok;
        storage_file_free(file);
    });
    return ok && result.outcome.kind == sim::OutcomeKind::Finished;
}

// Extracts one archive twice, from a host folder and from a card image, and sets the image's
// virtual time beside the least time the bus needs for the same data.
void resource_stage() {
    fs::path tree = fs::temp_directory_path() / ("orvanta-sd-bench-tree-" + std::to_string(getpid()));
    fs::remove_all(tree);
    const uint64_t payload = make_tree(tree);
    fs::path archive = tree.string() + ".tar";
    std::string error;
    if (!resource_pack::write_archive(tree, archive.string(), resource_pack::Options{}, &error)) {
        std::printf("resource stage: cannot write the archive: %s\n", error.c_str());
        return;
    }
    const uint64_t archive_size = fs::file_size(archive);

    storage_test::TempCard folder;
    // A plain host copy is enough for the folder. The image has its own file system inside, so
    // there the archive has to go through put_on_card.
    fs::copy_file(archive, folder.host_path("ext/resources.tar"));
    Extraction on_folder = extract(folder.path());

    // Keeps its default of ok = false when the archive cannot be put on the card, and the report
    // then says FAILED.
    Extraction on_image;
    board::SdBusStatus bus;
    {
        Card card(1ull << 30);
        if (put_on_card(archive, "/ext/resources.tar")) on_image = extract("");
        // Read after the extraction and before the block ends, because the destructor of card
        // empties the slot.
        bus = board::sd_bus_status();
    }
    // The bus alone: every byte of the archive read and every byte of the files written once, in
    // blocks of 512 bytes with their start, end and CRC bits.
    const double clocks_per_block = 512.0 * 8 / bus.width + 18;
    // Read and written bytes share the bus, so they add up. With 4 bits a block takes 4096 / 4 +
    // 18 = 1042 clocks; 8 MiB are 16384 blocks, or about 0.341 s at 50 MHz. Commands and file
    // system updates are not counted, so this is a lower bound.
    const double blocks = double(archive_size + payload) / 512;
    const double bound_s = blocks * clocks_per_block / bus.clock_hz;
    std::printf("resource stage, archive %llu bytes (%llu bytes of files):\n",
                (unsigned long long)archive_size, (unsigned long long)payload);
    std::printf(
        "  card image (SD bus %u-bit at %.0f MHz): %s; virtual %.3f s (%.1f MB/s of archive); bus bound "
        "%.3f s; wall %.3f s\n",
        bus.width, bus.clock_hz / 1e6, on_image.ok ? "ok" : "FAILED", on_image.virtual_us / 1e6,
        archive_size / 1e6 / (on_image.virtual_us / 1e6), bound_s, on_image.wall_s);
    std::printf("  card folder: %s; virtual %.3f s (%.1f MB/s of archive); wall %.3f s\n",
                on_folder.ok ? "ok" : "FAILED", on_folder.virtual_us / 1e6,
                archive_size / 1e6 / (on_folder.virtual_us / 1e6), on_folder.wall_s);
    fs::remove_all(tree);
    fs::remove(archive);
}

// Mount and free-space count of the external partition of a 32 GiB card, formatted as `format`.
void mount_time(const char* label, BYTE format) {
    // The ull matters: 32 << 30 does not fit an int, while this gives 34359738368 bytes.
    Card card(32ull << 30);
    static BYTE fmt;
    static FRESULT made, mounted, counted;
    static uint64_t mount_us, count_us;
    fmt = format;
    auto wall_start = Clock::now();
    double format_wall = 0;
    // For exFAT the partition is used as the constructor of Card left it, and mkfs is reported as
    // FR_OK. Other formats replace that file system in a run of their own.
    if (format != FM_EXFAT) {
        auto result = test::run_system([] {
            kova_hal_sdmmc_init(false);
            if (!kova_hal_sdmmc_init_card()) kova_crash("no card");
            static uint8_t work[512];
            // The 0 leaves the cluster size to FatFs, which picks it from the volume size. The
            // work area is one 512-byte sector.
            made = f_mkfs("1:/", fmt, 0, work, sizeof(work));
        });
        (void)result;
        format_wall = seconds_since(wall_start);
    } else {
        made = FR_OK;
    }
    auto start = Clock::now();
    // A fresh run, so the mount starts without state from the formatting. It calls FatFs directly,
    // without the storage service, so the service's own work is not in the times.
    auto result = test::run_system([] {
        kova_hal_sdmmc_init(false);
        if (!kova_hal_sdmmc_init_card()) kova_crash("no card");
        static FATFS fs;
        uint64_t begin = sim::now_us();
        // The last argument, 1, mounts at once. With 0 FatFs would put the work off to the first
        // access, and its time would be counted under f_getfree.
        mounted = f_mount(&fs, "1:/", 1);
        mount_us = sim::now_us() - begin;
        DWORD free_clusters = 0;
        FATFS* volume;
        begin = sim::now_us();
        counted = f_getfree("1:/", &free_clusters, &volume);
        count_us = sim::now_us() - begin;
        // Unregisters fs, as the next mount_time call uses the same static object again.
        f_mount(nullptr, "1:/", 0);
    });
    double wall = seconds_since(start);
    (void)format_wall;
    // The results are printed as FatFs codes, where 0 means success. The wall time starts after
    // the formatting and so leaves it out.
    std::printf(
        "mount of a 32 GiB card's external partition, %s: mkfs %d, mount %d in virtual %.3f ms, "
        "free-space count %d in virtual %.3f ms; wall %.3f s for both (host bring-up included)\n",
        label, made, mounted, mount_us / 1e3, counted, count_us / 1e3, wall);
    (void)result;
}

}  // namespace

int main() {
    resource_stage();
    mount_time("exFAT", FM_EXFAT);
    mount_time("FAT32", FM_FAT32);
    return 0;
}
