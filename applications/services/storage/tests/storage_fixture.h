#pragma once
// Test helpers for code that uses the storage service: a temporary card folder and the service
// started inside a run.
//
//     storage_test::TempCard card;                   // host side, before the run
//     card.write("ext/update/a.bin", "...");
//     test::run_in_system([&] {
//         Storage* storage = storage_test::start_storage(card.path());
//         ...                                          // system code (sim::SystemScope)
//     });
#include <storage/storage.h>

#include <cstdint>
#include <string>

namespace storage_test {

// Backup size a fresh card reports (the size the system partitions a card with).
inline constexpr uint64_t kDefaultBackupSize = 256ull << 20;

// A fresh card folder under the temporary directory, with its storages "bkp" and "ext"; removed
// with everything in it when the object goes. Host side.
class TempCard {
  public:
    TempCard();
    ~TempCard();
    TempCard(const TempCard&) = delete;
    TempCard& operator=(const TempCard&) = delete;

    const std::string& path() const { return path_; }
    // Host path of `relative` (e.g. "ext/logs/a.txt").
    std::string host_path(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes a host file, creating its folders.
    void write(const std::string& relative, const std::string& content) const;
    // Content of a host file; empty when missing.
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

  private:
    std::string path_;
};

// Inside a run (any scope): points the board at the card folder `sd_dir`, starts the storage
// service as the service table does (thread "StorageSrv", appid "storage", 8192-byte stack,
// priority 16) and returns the record "storage" once the service has published it.
// `backup_size` is the total space the backup storage reports (its start-up check refuses more
// than 537919487 bytes).
Storage* start_storage(const std::string& sd_dir, uint64_t backup_size = kDefaultBackupSize);

}  // namespace storage_test
