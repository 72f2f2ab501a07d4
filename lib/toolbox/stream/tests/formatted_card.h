#pragma once
// A card image in the slot, partitioned and formatted by the storage service as the device does
// it, for tests of what happens when the card fails under an open file. Host code.
#include <gtest/gtest.h>
#include <hal/sd.h>
#include <hal_host/sdmmc.h>
#include <sd_card.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace card_test {

class FormattedCard {
  public:
    FormattedCard() {
        path_ = std::filesystem::temp_directory_path() /
                ("formatted-card-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".img");
        std::ofstream(path_).close();
        std::filesystem::resize_file(path_, uint64_t(600) << 20);
        insert();
        test::expect_finished(
            test::run_system([] { EXPECT_EQ(storage_sd_make_filesystem(start()), FSE_OK); }));
    }
    ~FormattedCard() {
        board::attach_sd_card(nullptr);
        std::filesystem::remove(path_);
    }
    FormattedCard(const FormattedCard&) = delete;
    FormattedCard& operator=(const FormattedCard&) = delete;

    // A fresh card object over the same image, with `faults` (the syntax of --sd-fault).
    void insert(const std::string& faults = "") {
        sdcard::Faults parsed;
        std::string error;
        EXPECT_TRUE(sdcard::Faults::parse(faults, parsed, error)) << error;
        board::attach_sd_card(nullptr);
        card_ = std::make_unique<sdcard::SdCard>(path_.string(), parsed);
        EXPECT_TRUE(card_->open(error)) << error;
        board::attach_sd_card(card_.get());
    }
    // The slot goes empty (any context).
    void pull() { board::attach_sd_card(nullptr); }

    // The sectors of the image that start with `marker`, in order.
    std::vector<int64_t> sectors_starting_with(const std::string& marker) const {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        std::vector<char> sector(512);
        std::vector<int64_t> found;
        off_t at = 0;
        // Only the parts of the sparse image that hold data.
        while (fd >= 0 && (at = lseek(fd, at, SEEK_DATA)) >= 0) {
            const off_t end = lseek(fd, at, SEEK_HOLE);
            for (off_t offset = at & ~off_t(511); offset < end; offset += 512) {
                if (pread(fd, sector.data(), 512, offset) == 512 &&
                    std::memcmp(sector.data(), marker.data(), marker.size()) == 0) {
                    found.push_back(offset / 512);
                }
            }
            at = end;
        }
        if (fd >= 0) ::close(fd);
        return found;
    }

    // Inside a run, system scope: the host and the storage service started on the card.
    static Storage* start() {
        kova_hal_sdmmc_init(false);
        return storage_test::start_storage("");
    }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
    std::unique_ptr<sdcard::SdCard> card_;
};

}  // namespace card_test
