// Extraction of a 4 MiB resource archive by the device's tar code on the simulated card: virtual
// time, wall time, host throughput and the system heap's peak, plain and heatshrink-compressed.
#include <core/kova.h>
#include <kernel/sim.h>
#include <resource_pack.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <tar/tar_archive.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

// Writes 64 files of 64 KiB, 4 MiB in total, spread by i % 8: file10.bin lands in folder2. The
// fixed seed repeats the same bytes in each run, so archive sizes stay comparable.
void make_tree(const std::filesystem::path& root) {
    std::mt19937 rng(3);
    for(int i = 0; i < 64; i++) {
        std::filesystem::path dir = root / ("folder" + std::to_string(i % 8));
        std::filesystem::create_directories(dir);
        std::vector<char> data(64 * 1024);
        // Half random, half text, so that compression has something to do.
        for(size_t j = 0; j < data.size(); j++)
            data[j] = j < data.size() / 2 ? char(rng()) : char('a' + (j * 7 + i) % 26);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the archive is packed.
        std::ofstream(dir / ("file" + std::to_string(i) + ".bin"), std::ios::binary).write(data.data(), data.size());
    }
}

void measure(const char* label, bool compress, const std::filesystem::path& tree) {
    storage_test::TempCard card;
    resource_pack::Options options;
    options.compress = compress;
    std::string error;
    // Written on the host into the folder behind the card, so placing the archive costs no virtual
    // time. The device code opens it as /ext/resources.tar.
    std::string archive = card.host_path("ext/resources.tar");
    if(!resource_pack::write_archive(tree, archive, options, &error)) {
        std::printf("%s: cannot write the archive: %s\n", label, error.c_str());
        return;
    }
    size_t archive_size = std::filesystem::file_size(archive);
    // Statics carry values in and out of the lambda, which captures nothing. ok can still hold the
    // previous call's result if a run ends before setting it, so the outcome is tested along with
    // it below.
    static bool ok;
    static uint64_t virtual_us;
    static size_t heap_peak_during;
    static bool compressed;
    static const std::string* card_path;
    compressed = compress;
    card_path = &card.path();
    auto wall_start = std::chrono::steady_clock::now();
    auto result = test::run_system([] {
        Storage* storage = storage_test::start_storage(*card_path);
        // The lowest free size so far, read once storage is up. A peak reached during that start
        // is already in it and is not charged to the extraction.
        size_t free_before = xPortGetMinimumEverFreeHeapSize();
        uint64_t start = sim::now_us();
        TarArchive* tar = tar_archive_alloc(storage);
        // Unpacking is skipped when the open fails; the archive object is freed in both cases.
        ok = tar_archive_open(tar, "/ext/resources.tar", compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead) &&
             tar_archive_unpack_to(tar, "/ext/unpacked", nullptr);
        tar_archive_free(tar);
        virtual_us = sim::now_us() - start;
        size_t free_after = xPortGetMinimumEverFreeHeapSize();
        // A fall of the low mark from 100000 to 88000 gives 12000 bytes. An extraction that stays
        // within the earlier peak gives 0.
        heap_peak_during = free_before > free_after ? free_before - free_after : 0;
    });
    // Covers the whole run with the start of the system, while virtual_us covers the tar work
    // alone. The MB/s figure divides the archive's stored size by this time, so the compressed
    // case counts compressed bytes.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if(result.outcome.kind != sim::OutcomeKind::Finished || !ok) {
        std::printf("%s: extraction failed (%s)\n", label, result.outcome.message.c_str());
        return;
    }
    std::printf("%s: archive %zu bytes; virtual %.3f s; wall %.3f s; host %.1f MB/s; "
                "system heap: %zu bytes above the service's own peak during extraction\n",
                label, archive_size, virtual_us / 1e6, wall, archive_size / 1e6 / wall, heap_peak_during);
}

}  // namespace

int main() {
    std::filesystem::path tree = std::filesystem::temp_directory_path() / "orvanta-resource-bench";
    // Files left by an interrupted run would otherwise be packed into the archive.
    std::filesystem::remove_all(tree);
    make_tree(tree);
    measure("plain ustar", false, tree);
    measure("heatshrink w11 l4", true, tree);
    std::filesystem::remove_all(tree);
    return 0;
}
