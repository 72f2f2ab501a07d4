#pragma once
// The SD bus behind SDMMC1: a card model answers the command tokens and moves data blocks; the
// peripheral model times every command and block from its bus clock and width. Host code.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

// A card in the slot, as the host's SDMMC1 sees it over the CMD and DAT lines.
class SdCardPeer {
  public:
    virtual ~SdCardPeer();

    // A command token (index 0-63, argument). Returns false when the card gives no response;
    // otherwise `response` holds the response's 32-bit argument field in [0], or the 128 bits of
    // a long response (CID, CSD) with bits 127:96 in [0].
    virtual bool command(uint8_t index, uint32_t argument, uint32_t response[4]) = 0;

    // A data block after a data command. `size` is 512 for blocks, 64 for the SD status, 8 for
    // the SCR.
    enum class Data { Ok, CrcError, None };
    // Card to host: the block's bytes; None when the card sends nothing (the host times out).
    virtual Data read_data(uint8_t* data, size_t size) = 0;
    // Host to card: CrcError when the card answers with a negative CRC status (the block was not
    // written), None when it stays busy for good.
    virtual Data write_data(const uint8_t* data, size_t size) = 0;

    // A run starts: the card is powered up again.
    virtual void run_start() {}
};

// Puts `card` into the slot (null: the slot is empty). Host context, outside a run or inside.
void attach_sd_card(SdCardPeer* card);
SdCardPeer* sd_card();

// What went over the CMD line, for tests: each command with its argument, in order. Cleared at
// the start of every run.
struct SdCommandRecord {
    uint8_t index;
    uint32_t argument;
    bool app;  // sent right after CMD55
};
const std::vector<SdCommandRecord>& sd_command_log();
void clear_sd_command_log();

// SDMMC1 as the driver left it: bus clock (Hz) and width.
struct SdBusStatus {
    uint32_t clock_hz = 0;
    uint8_t width = 1;
};
SdBusStatus sd_bus_status();

// The host's kernel clock of SDMMC1.
inline constexpr uint32_t kSdmmcKernelClockHz = 48000000;

}  // namespace board
