/*
 * Prepares both halves of a storage test: a throwaway host folder laid out as a card, and a
 * running storage service pointed at it. The folder is made first and must outlive the run,
 * because the board configuration receives just its path. The configuration is written before the
 * service thread starts, so the start-up mounts already see the chosen folder and backup size.
 */
#include "storage_fixture.h"

#include <hal_host/board.h>
#include <kernel/sim.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace storage_test {

TempCard::TempCard() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-card-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    std::filesystem::create_directories(path_ + "/bkp");
    std::filesystem::create_directories(path_ + "/ext");
}

TempCard::~TempCard() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // links are removed, not followed
}

void TempCard::write(const std::string& relative, const std::string& content) const {
    std::filesystem::path file = host_path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string TempCard::read(const std::string& relative) const {
    std::ifstream in(host_path(relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempCard::exists(const std::string& relative) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(host_path(relative), ec));
}

Storage* start_storage(const std::string& sd_dir, uint64_t backup_size) {
    {
        // Only the card fields change: configuring the board anew would power-cycle it.
        sim::HostScope host;
        board::Config& config = const_cast<board::Config&>(board::config());
        config.sd_dir = sd_dir;
        config.sd_backup_size = backup_size;
    }
    sim::SystemScope system;
    KovaThread* thread = kova_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kova_thread_set_appid(thread, "storage");
    kova_thread_start(thread);
    return static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
}

}  // namespace storage_test
