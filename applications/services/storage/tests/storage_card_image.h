#pragma once
// A card image in the SDMMC1 slot for tests of the SD-card backend.
#include "storage_fixture.h"

#include <hal/sd.h>
#include <hal_host/sdmmc.h>
#include <sd_card.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace storage_test {

// A sparse image of `sectors` in the slot, removed afterwards.
class CardImage {
  public:
    explicit CardImage(uint64_t sectors, const std::string& faults = "") {
        path_ = std::filesystem::temp_directory_path() /
                ("storage-sd-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".img");
        std::ofstream(path_).close();
        std::filesystem::resize_file(path_, sectors * 512);
        insert(faults);
    }
    ~CardImage() {
        board::attach_sd_card(nullptr);
        std::filesystem::remove(path_);
    }
    void insert(const std::string& faults) {
        sdcard::Faults parsed;
        std::string error;
        EXPECT_TRUE(sdcard::Faults::parse(faults, parsed, error));
        board::attach_sd_card(nullptr);
        card_ = std::make_unique<sdcard::SdCard>(path_.string(), parsed);
        EXPECT_TRUE(card_->open(error)) << error;
        board::attach_sd_card(card_.get());
    }
    std::vector<uint8_t> sector(uint64_t index) const {
        std::vector<uint8_t> bytes(512);
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff(index * 512));
        in.read(reinterpret_cast<char*>(bytes.data()), 512);
        return bytes;
    }
    sdcard::SdCard& card() { return *card_; }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
    std::unique_ptr<sdcard::SdCard> card_;
};

// The service started on the card in the slot (the host is brought up by the service's start-up).
inline Storage* start_on_card() {
    kova_hal_sdmmc_init(false);
    return storage_test::start_storage("");
}

// A card partitioned and formatted by the service, as `orvanta-pkg card` does it.
inline void partition(CardImage& image) {
    auto result = test::run_system([] {
        Storage* storage = start_on_card();
        EXPECT_EQ(storage_sd_make_filesystem(storage), FSE_OK);
    });
    test::expect_finished(result);
    EXPECT_EQ(image.card().slips(), 0u);
}

}  // namespace storage_test
