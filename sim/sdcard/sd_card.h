#pragma once
// An SD card (SDHC/SDXC) in the SDMMC1 slot over a disk image: the SD-mode commands a host sends
// with the card's states, its registers (CID, CSD from the image's size, SCR, SD status), blocks
// read from and written to the image at once, and scripted faults. Protocol slips of the host are
// warnings on standard error.
#include <hal_host/sdmmc.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace sdcard {

// Faults, a comma list: read-error@N, write-error@N (block N fails with a data CRC error),
// hang@N (a transfer reaching block N never ends), remove@MS (the card leaves the slot MS
// milliseconds into the run), write-protect (writes are refused), locked (the card reports itself
// locked and refuses block reads and writes), no-wide-bus (its SCR offers the 1-bit bus only),
// cid-error, csd-error (it does not answer CMD2 / CMD9), scr-error, status-error (its SCR / SD
// status comes with a bad CRC).
struct Faults {
    std::set<uint32_t> read_error;
    std::set<uint32_t> write_error;
    std::set<uint32_t> hang;
    std::optional<uint64_t> remove_at_ms;
    bool write_protect = false;
    bool locked = false;
    bool no_wide_bus = false;
    bool cid_error = false;
    bool csd_error = false;
    bool scr_error = false;
    bool status_error = false;

    static bool parse(const std::string& list, Faults& faults, std::string& error);
};

class SdCard : public board::SdCardPeer {
  public:
    SdCard(std::string image_path, Faults faults = {});
    ~SdCard() override;
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    // Opens the image: an existing file whose size is a non-zero multiple of 512 KiB (the card's
    // capacity unit) below 2 TiB. False with a message otherwise.
    bool open(std::string& error);
    uint32_t block_count() const { return block_count_; }
    // Protocol slips seen so far (each also a line on standard error).
    size_t slips() const { return slips_; }

    bool command(uint8_t index, uint32_t argument, uint32_t response[4]) override;
    Data read_data(uint8_t* data, size_t size) override;
    Data write_data(const uint8_t* data, size_t size) override;
    void run_start() override;

    enum class State { Idle, Ready, Ident, Stby, Tran, Data, Rcv, Prg, Dis, Inactive };
    State state() const { return state_; }

  private:
    enum class Transfer { None, Blocks, SdStatus, Scr };

    bool removed() const;
    void slip(const std::string& what);
    uint32_t status_word(uint32_t errors, bool app);
    bool illegal(uint8_t index, bool app, bool warn = true);
    bool addressed(uint32_t argument) const { return (argument >> 16) == rca_; }
    void long_register(const uint8_t bytes[16], uint32_t response[4]) const;

    std::string path_;
    Faults faults_;
    int fd_ = -1;
    uint32_t block_count_ = 0;
    size_t slips_ = 0;

    State state_ = State::Idle;
    uint16_t rca_ = 0;
    bool app_next_ = false;
    uint32_t pending_errors_ = 0;
    unsigned busy_polls_ = 0;
    bool wide_bus_ = false;
    Transfer transfer_ = Transfer::None;
    bool multi_ = false;
    uint32_t next_block_ = 0;
};

}  // namespace sdcard
