// SD/MMC host driver over SDMMC1: card bring-up (eMMC first, then SD), block transfers by the
// host's DMA with a bounce buffer for unaligned memory, time-outs and the card's alive flag.
#include <hal/cortex.h>
#include <hal/interrupt.h>
#include <hal/sd.h>

#include <core/check.h>
#include <core/log.h>

#include "sdmmc_peripheral.h"

#include <cstring>

namespace periph = sdmmc_peripheral;

namespace {

// Brings up a card on one host controller and moves 512-byte blocks to and from it. Bring-up
// starts slowly on one line, tries the MMC command sequence and then the SD one, stores type,
// address and capacity in sdmmc1, and widens the bus before the card counts as alive. A transfer
// programs the data path, sends the read or write command and polls event flags that the interrupt
// handler raises. The state, the bounce buffer and the interrupt entry are shared without a lock,
// so one transfer has to end before the next starts.
constexpr const char* kTag = "KovaHalSDMMC";

constexpr uint32_t kBlockSize = 512;
// Bounds the waits on CMD1, ACMD41 and the MMC switch in tries, not in time, so a card that stays
// busy still ends bring-up with an error.
constexpr uint32_t kMaxPolls = 65535;
constexpr uint32_t kLowSpeedHz = 800000;  // divider = kernel clock / this: about 400 kHz
constexpr uint32_t kDataTimeoutCycles = 5000000;
constexpr uint32_t kStateTimeoutMs = 5000;
constexpr uint32_t kPollStepUs = 25;
constexpr uint32_t kSupplyWaitUs = 135000;

// Command arguments and response bits.
constexpr uint32_t kMmcOcrArgument = 0xC0FF8000;
// The low byte 0xAA is the pattern the card echoes; the 1 above it stands for the 2.7 to 3.6 V
// supply range.
constexpr uint32_t kSdCheckPattern = 0x1AA;
// Bit 30 is set here to tell the card that the host handles high-capacity cards; without it such a
// card would not report the end of its power-up.
constexpr uint32_t kSdOcrArgument = 0xC1100000;
constexpr uint32_t kOcrPowerUp = 1u << 31;
constexpr uint32_t kOcrCapacity = 1u << 30;
constexpr uint32_t kStatusCardLocked = 1u << 25;
constexpr uint32_t kStatusErrorBits = 0xFDFFE008;  // R1 error bits (bit 25, locked, is not one)
constexpr uint64_t kScrWideBus = 1ull << 50;

// Application commands share their numbers with plain ones (CMD6 and ACMD6 are both 6). Only a
// CMD55 sent just before makes the card take the number as an ACMD, which is why cmd_app precedes
// each of them.
enum : uint8_t {
    CMD0 = 0,
    CMD1 = 1,
    CMD2 = 2,
    CMD3 = 3,
    CMD6 = 6,
    CMD7 = 7,
    CMD8 = 8,
    CMD9 = 9,
    CMD12 = 12,
    CMD13 = 13,
    CMD16 = 16,
    CMD17 = 17,
    CMD18 = 18,
    CMD24 = 24,
    CMD25 = 25,
    CMD55 = 55,
    ACMD6 = 6,
    ACMD13 = 13,
    ACMD41 = 41,
    ACMD51 = 51,
};

// Bits that are combined: a running multi-block write is 1 | 8 = 9, a single-block read 1 | 4 = 5.
// The interrupt handler takes from them whether a transfer is active and whether it needs a stop
// command.
enum SdMmcDmaState : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};

enum SdMmcDmaEvent : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};

struct SdMmcCsd {
    uint8_t structure;
    uint8_t read_bl_len;
    uint32_t c_size;
    uint8_t c_size_mult;
    uint8_t tran_speed;
};

struct SdMmcStatus {
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

struct SdMmc {
    SdMmcCsd csd;
    SdMmcStatus status;
    // Its logical_block_count is the limit that transfer checks, so while it is 0 every non-empty
    // transfer is refused.
    KovaHalSdInfo info;
    // Assigned by the host for MMC and published by the card for SD. Addressed commands carry it
    // in the upper 16 bits of their argument.
    uint32_t card_rca;
    bool card_alive;
    // Filled during MMC bring-up only; the later steps take the power class, the device type and
    // the sector count from it.
    uint8_t ext_csd_reg[512];
    // The latest R1 response that arrived, error bits included. The wide-bus steps look here for
    // the locked bit instead of asking the card again.
    uint32_t last_card_status;
};

// Shared by transfer_run, which fills it before the data interrupts are enabled, and the interrupt
// handler, which reads the state and adds to the error and event bits.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    uint32_t state;
    uint32_t error;
    void* event;           // no event flag: completion is polled in event_flags
    uint32_t event_flags;  // set by the interrupt handler, polled by the transfer
};

SdMmc sdmmc1;
SdMmcDmaContext dma_context;
// Holds one block, so a transfer from or to unaligned memory goes block by block.
alignas(4) uint8_t bounce_buffer[kBlockSize];
// Read at the start of each card bring-up; all bus dividers are worked out from it.
uint32_t kernel_clock;

// ---- Commands -------------------------------------------------------------------------------

// R1 card-status error bits to KovaHalSdError bits: 31..13 map one to one onto
// AddrOutOfRange..EraseReset (bit 25, card locked, has no error bit), bit 3 onto AkeSeqErr.
uint32_t card_status_errors(uint32_t status) {
    static constexpr struct {
        uint32_t status_bit;
        uint32_t error;
    } kMap[] = {
        {1u << 31, KovaHalSdErrorAddrOutOfRange},
        {1u << 30, KovaHalSdErrorAddrMisaligned},
        {1u << 29, KovaHalSdErrorBlockLenErr},
        {1u << 28, KovaHalSdErrorEraseSeqErr},
        {1u << 27, KovaHalSdErrorBadEraseParam},
        {1u << 26, KovaHalSdErrorWriteProtViolation},
        {1u << 24, KovaHalSdErrorLockUnlockFailed},
        {1u << 23, KovaHalSdErrorComCrcFailed},
        {1u << 22, KovaHalSdErrorIllegalCmd},
        {1u << 21, KovaHalSdErrorCardEccFailed},
        {1u << 20, KovaHalSdErrorCcErr},
        {1u << 19, KovaHalSdErrorGeneralUnknownErr},
        {1u << 18, KovaHalSdErrorStreamReadUnderrun},
        {1u << 17, KovaHalSdErrorStreamWriteOverrun},
        {1u << 16, KovaHalSdErrorCidCsdOverwrite},
        {1u << 15, KovaHalSdErrorWpEraseSkip},
        {1u << 14, KovaHalSdErrorCardEccDisabled},
        {1u << 13, KovaHalSdErrorEraseReset},
        {1u << 3, KovaHalSdErrorAkeSeqErr},
    };
    uint32_t errors = 0;
    for (const auto& entry : kMap) {
        if (status & entry.status_bit) errors |= entry.error;
    }
    return errors;
}

// A command's transport result: the response time-out or CRC failure, else none.
uint32_t command_result(uint32_t flags) {
    // The flags were already sampled by the caller, so they can be cleared before they are judged.
    // Clearing on failure too keeps an old time-out from being taken for the next command's
    // result.
    periph::clear_flags(periph::kFlagCmdRespEnd | periph::kFlagCmdSent | periph::kFlagCmdTimeout |
                        periph::kFlagCmdCrcFail);
    if (flags & periph::kFlagCmdTimeout) return KovaHalSdErrorTimeout;
    if (flags & periph::kFlagCmdCrcFail) return KovaHalSdErrorComCrcFailed;
    return KovaHalSdErrorNone;
}

uint32_t cmd_no_response(uint8_t index, uint32_t argument) {
    uint32_t words[4];
    return command_result(periph::send_command(index, argument, periph::Response::None, words));
}

// R1 / R1b: transport errors, then the card-status error bits.
uint32_t cmd_r1(uint8_t index, uint32_t argument, uint32_t* status = nullptr) {
    uint32_t words[4];
    uint32_t error = command_result(periph::send_command(index, argument, periph::Response::Short, words));
    if (error != KovaHalSdErrorNone) return error;
    // Stored before the error bits are judged, so a refused command still updates the status.
    // After a transport error there is no valid response, and both this copy and the caller's
    // status keep their old values.
    sdmmc1.last_card_status = words[0];
    if (status) *status = words[0];
    return card_status_errors(words[0] & kStatusErrorBits);
}

// R3 (OCR): no CRC or index to check.
uint32_t cmd_r3(uint8_t index, uint32_t argument, uint32_t* ocr) {
    uint32_t words[4];
    uint32_t error =
        command_result(periph::send_command(index, argument, periph::Response::ShortNoCrc, words));
    *ocr = words[0];
    // The word is stored even when the command failed, so callers have to check the error before
    // using it.
    return error;
}

uint32_t cmd_r2(uint8_t index, uint32_t argument, uint32_t words[4]) {
    return command_result(periph::send_command(index, argument, periph::Response::Long, words));
}

uint32_t cmd_r6(uint32_t* rca) {
    uint32_t words[4];
    uint32_t error = command_result(periph::send_command(CMD3, 0, periph::Response::Short, words));
    if (error != KovaHalSdErrorNone) return error;
    // An R6 response has the address in its upper half and a shortened status below, where bits
    // 15, 14 and 13 stand for the CRC, illegal-command and general errors of the full status. For
    // example, 0xAAAA0520 has none of the three set and gives address 0xAAAA.
    if (words[0] & (1u << 15)) return KovaHalSdErrorComCrcFailed;
    if (words[0] & (1u << 14)) return KovaHalSdErrorIllegalCmd;
    if (words[0] & (1u << 13)) return KovaHalSdErrorGeneralUnknownErr;
    *rca = words[0] >> 16;
    return KovaHalSdErrorNone;
}

// Announces that the next command is an application command. The address is 0 as long as the SD
// card has not published one, and sdmmc1.card_rca afterwards.
uint32_t cmd_app(uint32_t rca) {
    uint32_t error = cmd_r1(CMD55, rca << 16);
    if (error != KovaHalSdErrorNone)
        KOVA_LOG_E(kTag, "SDMMC_CmdAppCommand failed with error 0x%08x", (unsigned)error);
    return error;
}

// CMD13: the card's CURRENT_STATE.
SdCardState sdmmc_get_card_state() {
    uint32_t status = 0;
    uint32_t error = cmd_r1(CMD13, sdmmc1.card_rca << 16, &status);
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "SDMMC_CmdSendStatus failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_send_status failed with error 0x%08x", (unsigned)error);
        return SdCardStateError;
    }
    // The state is in bits 12:9: a status of 0x900 gives 4, the transfer state in the SD
    // numbering.
    return static_cast<SdCardState>((status >> 9) & 0xF);
}

// Polls CMD13 until the transfer state or `timeout_us` of virtual time.
bool sdmmc_wait_for_transfer_state(uint32_t timeout_us) {
    KovaHalCortexTimer timer = kova_hal_cortex_timer_get(timeout_us);
    for (;;) {
        // The state is read before the timer is checked, so the card gets at least one query even
        // with a very short limit. A failed query counts as "not yet" and is repeated until the
        // time is up.
        if (sdmmc_get_card_state() == SdCardStateTransfer) return true;
        if (kova_hal_cortex_timer_is_expired(timer)) return false;
    }
}

// A small data read polled on the host's flags (register reads during bring-up). Besides the
// host's data time-out (5000000 bus clocks, 12.5 s at the start-up clock), a non-zero
// `timeout_ms` bounds the wait on its own.
uint32_t read_register_data(uint8_t index, uint32_t argument, uint8_t* buffer, uint32_t length,
                            uint32_t timeout_ms = 0) {
    periph::clear_flags(periph::kStaticFlags);
    // The data path has to be ready before the command goes out, because the card may start
    // sending right after its response. Passing the length as block size too makes the read one
    // single block.
    periph::configure_data(periph::Direction::ToHost, buffer, length, length, kDataTimeoutCycles);
    uint32_t error = cmd_r1(index, argument);
    if (error != KovaHalSdErrorNone) {
        periph::clear_data_path();
        return error;
    }
    // With a timeout_ms of 0 this deadline passes at once, so the check below ignores it and only
    // the host's own data time-out ends the wait.
    const KovaHalCortexTimer deadline = kova_hal_cortex_timer_get(timeout_ms * 1000);
    for (;;) {
        uint32_t flags = periph::flags();
        if (flags & periph::kFlagDataEnd) break;
        if (flags & periph::kFlagDataTimeout) error = KovaHalSdErrorDataTimeout;
        if (flags & periph::kFlagDataCrcFail) error = KovaHalSdErrorDataCrcFail;
        if (flags & periph::kFlagRxOverrun) error = KovaHalSdErrorRxOverrun;
        const bool expired = timeout_ms != 0 && kova_hal_cortex_timer_is_expired(deadline);
        // The host's own error has priority; the deadline counts only when no other cause was
        // found.
        if (error == KovaHalSdErrorNone && expired) error = KovaHalSdErrorDataTimeout;
        if (error != KovaHalSdErrorNone) {
            if ((flags & periph::kFlagDataTimeout) || expired)
                KOVA_LOG_E(kTag, "SDMMC_ReadFIFO failed with timeout");
            break;
        }
        kova_hal_cortex_delay_us(kPollStepUs);
    }
    // Reached after success and failure alike, so the next command or transfer starts with an idle
    // data path and no leftover flags.
    periph::clear_data_path();
    periph::clear_flags(periph::kStaticFlags);
    return error;
}

// ---- Registers ------------------------------------------------------------------------------

// Bits [msb:lsb] of a 128-bit register held as four words, bits 127:96 in words[0].
uint32_t bits(const uint32_t words[4], unsigned msb, unsigned lsb) {
    uint32_t value = 0;
    // Runs from msb down to lsb inclusive. Comparing before the decrement lets lsb be 0 without an
    // endless loop on the unsigned counter.
    for (unsigned bit = msb + 1; bit-- > lsb;) {
        // A field may cross words: for bits 69:48, bits 69 to 64 come from words[1] and bits 63 to
        // 48 from words[2].
        uint32_t word = words[3 - bit / 32];
        value = (value << 1) | ((word >> (bit % 32)) & 1u);
    }
    return value;
}

void decode_cid(const uint32_t cid[4]) {
    KovaHalSdInfo& info = sdmmc1.info;
    info.manufacturer_id = (uint8_t)bits(cid, 127, 120);
    info.oem_id[0] = (char)bits(cid, 119, 112);
    info.oem_id[1] = (char)bits(cid, 111, 104);
    info.oem_id[2] = '\0';
    // Five characters from the top down: i = 0 takes bits 103:96 and i = 4 takes bits 71:64.
    for (unsigned i = 0; i < 5; i++) info.product_name[i] = (char)bits(cid, 103 - 8 * i, 96 - 8 * i);
    info.product_name[5] = '\0';
    info.product_revision_major = (uint8_t)bits(cid, 63, 60);
    info.product_revision_minor = (uint8_t)bits(cid, 59, 56);
    info.product_serial_number = bits(cid, 55, 24);
    info.manufacturing_year = (uint16_t)(2000 + bits(cid, 19, 12));
    info.manufacturing_month = (uint8_t)bits(cid, 11, 8);
}

// Needs info.type to be set already, since the capacity fields lie at different places for HCXC
// cards and the rest.
void decode_csd(const uint32_t csd[4]) {
    SdMmcCsd& decoded = sdmmc1.csd;
    KovaHalSdInfo& info = sdmmc1.info;
    decoded.structure = (uint8_t)bits(csd, 127, 126);
    decoded.tran_speed = (uint8_t)bits(csd, 103, 96);
    decoded.read_bl_len = (uint8_t)bits(csd, 83, 80);
    info.logical_block_size = kBlockSize;
    if (info.type == KovaHalSdTypeHCXC) {
        decoded.c_size = bits(csd, 69, 48);
        // The size counts units of 512 KiB, which are 1024 blocks: a c_size of 15159 gives 15160 *
        // 1024 = 15523840 blocks.
        info.logical_block_count = (decoded.c_size + 1) * 1024;
    } else {
        decoded.c_size = bits(csd, 73, 62);
        decoded.c_size_mult = (uint8_t)bits(csd, 49, 47);
        // The capacity is (c_size + 1) * 2^(c_size_mult + 2) blocks of 2^read_bl_len bytes. With
        // 3751, 7 and 9 the shift is 18, which gives 983564288 bytes or 1921024 blocks of 512. The
        // 64-bit type keeps the shift from overflowing.
        uint64_t bytes = (uint64_t)(decoded.c_size + 1) << (decoded.c_size_mult + 2 + decoded.read_bl_len);
        // A high-capacity MMC does not express its size here; sdmmc_mmc_init_card takes it from
        // the extended CSD.
        if (info.type != KovaHalSdTypeMMCHighCapacity)
            info.logical_block_count = (uint32_t)(bytes / kBlockSize);
    }
}

// The register arrives most significant byte first, so multi-byte fields are put together from the
// lower index down. Of the decoded fields, sdmmc_init_sd uses the two halves of byte 14 to choose
// the bus speed.
void decode_sd_status(const uint8_t s[64]) {
    SdMmcStatus& status = sdmmc1.status;
    status.data_bus_width = s[0] >> 6;
    status.secured_mode = (s[0] >> 5) & 1;
    status.card_type = (uint16_t)(s[2] << 8 | s[3]);
    status.protected_area_size = (uint32_t)s[4] << 24 | (uint32_t)s[5] << 16 | (uint32_t)s[6] << 8 | s[7];
    status.speed_class = s[8];
    status.performance_move = s[9];
    status.allocation_unit_size = s[10] >> 4;
    status.erase_size = (uint16_t)(s[11] << 8 | s[12]);
    status.erase_timeout = s[13] >> 2;
    status.erase_offset = s[13] & 3;
    status.uhs_speed_grade = s[14] >> 4;
    status.uhs_allocation_unit_size = s[14] & 0xF;
    status.video_speed_class = s[15];
}

// ---- Bring-up -------------------------------------------------------------------------------

void low_speed_start() {
    // A 160 MHz kernel clock gives a divider of 200 and so 400 kHz. One data line is used because
    // a card starts that way, whatever width is negotiated later.
    periph::configure(kernel_clock / kLowSpeedHz, 1, false, false);
    periph::power_on();
}

uint32_t sdmmc_mmc_power_on() {
    uint32_t error = cmd_no_response(CMD0, 0);
    if (error != KovaHalSdErrorNone) return error;
    uint32_t ocr = 0;
    for (uint32_t count = 0;; count++) {
        if (count >= kMaxPolls) return KovaHalSdErrorInvalidVoltRange;
        // An SD card does not answer CMD1, so the error return below ends the MMC attempt on the
        // first try and leaves the way free for SD bring-up.
        error = cmd_r3(CMD1, kMmcOcrArgument, &ocr);
        if (error != KovaHalSdErrorNone) return error;
        if (ocr & kOcrPowerUp) break;
    }
    // Once the power-up bit is set, a top byte of 0xC0 means that bit 30, sector addressing, is
    // set as well. A response of 0xC0FF8080 is therefore high capacity and 0x80FF8080 low
    // capacity. The choice decides how command_address counts.
    if ((ocr >> 24) == 0xC0) {
        sdmmc1.info.type = KovaHalSdTypeMMCHighCapacity;
        KOVA_LOG_D(kTag, "Found high capacity MMC");
    } else {
        sdmmc1.info.type = KovaHalSdTypeMMCLowCapacity;
        KOVA_LOG_D(kTag, "Found low capacity MMC");
    }
    return KovaHalSdErrorNone;
}

uint32_t sdmmc_mmc_init_card() {
    uint32_t words[4];
    uint32_t error = cmd_r2(CMD2, 0, words);
    if (error != KovaHalSdErrorNone) return error;
    uint32_t cid[4];
    memcpy(cid, words, sizeof(cid));
    // An eMMC device takes the address the host gives it.
    sdmmc1.card_rca = 1;
    if ((error = cmd_r1(CMD3, sdmmc1.card_rca << 16)) != KovaHalSdErrorNone) return error;
    // CMD9 is answered only while the card is in stand-by, so it has to come after the address is
    // assigned and before CMD7 selects the card.
    if ((error = cmd_r2(CMD9, sdmmc1.card_rca << 16, words)) != KovaHalSdErrorNone) return error;
    uint32_t csd[4];
    memcpy(csd, words, sizeof(csd));
    if ((error = cmd_r1(CMD7, sdmmc1.card_rca << 16)) != KovaHalSdErrorNone) return error;
    if ((error = cmd_r1(CMD13, sdmmc1.card_rca << 16)) != KovaHalSdErrorNone) return error;
    // Extended CSD: 512 bytes within 5 s.
    error = read_register_data(CMD8, 0, sdmmc1.ext_csd_reg, sizeof(sdmmc1.ext_csd_reg), kStateTimeoutMs);
    if (error != KovaHalSdErrorNone) return error;
    // Decoding waits until all registers have been read. For a high-capacity device it leaves the
    // block count alone, and the sector count below supplies it.
    decode_csd(csd);
    decode_cid(cid);
    if (sdmmc1.info.type == KovaHalSdTypeMMCHighCapacity) {
        // Bytes 212 to 215 hold the sector count, lowest byte first: 00 00 E9 00 means 0x00E90000
        // = 15269888 blocks.
        const uint8_t* sec = &sdmmc1.ext_csd_reg[212];
        sdmmc1.info.logical_block_count =
            (uint32_t)sec[0] | (uint32_t)sec[1] << 8 | (uint32_t)sec[2] << 16 | (uint32_t)sec[3] << 24;
    }
    return cmd_r1(CMD13, sdmmc1.card_rca << 16);
}

// SWITCH (CMD6, write byte mode) of one extended-CSD byte, then CMD13 until the card is ready.
uint32_t mmc_switch(uint8_t index, uint8_t value) {
    // Access mode 3 writes the whole byte. Setting byte 183 to 1, for example, gives the argument
    // 0x03B70100.
    uint32_t error = cmd_r1(CMD6, (3u << 24) | ((uint32_t)index << 16) | ((uint32_t)value << 8));
    if (error != KovaHalSdErrorNone) return error;
    for (uint32_t count = 0; count < kMaxPolls; count++) {
        uint32_t status = 0;
        if ((error = cmd_r1(CMD13, sdmmc1.card_rca << 16, &status)) != KovaHalSdErrorNone) return error;
        // Bit 8 is the card's ready-for-data bit. It stays clear while the card is busy with the
        // switch, and further commands wait for it.
        if (status & (1u << 8)) return KovaHalSdErrorNone;
    }
    return KovaHalSdErrorTimeout;
}

bool sdmmc_mmc_wide_bus_mode() {
    // Power class for 4 bits at 52 MHz (extended CSD byte 203), bus width byte 183 = 1.
    uint8_t power_class = sdmmc1.ext_csd_reg[203] & 0x0F;
    // The power class is set before the wider bus that may need it, and a failure of the first
    // switch skips the second.
    if (mmc_switch(187, power_class) != KovaHalSdErrorNone || mmc_switch(183, 1) != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    // The host follows only after the card has accepted four lines, and the clock stays at its
    // start-up speed until the speed step.
    periph::configure(kernel_clock / kLowSpeedHz, 4, false, false);
    return true;
}

bool sdmmc_mmc_config_speed_bus_mode() {
    const uint8_t device_type = sdmmc1.ext_csd_reg[196];
    uint32_t error = KovaHalSdErrorNone;
    // Keeps the bus at or below 52 MHz: a 160 MHz kernel clock gives 160 / 104 = 1, plus 1 is 2,
    // and so 40 MHz. A kernel clock of 52 MHz or less gives 0.
    uint32_t divider = kernel_clock > 52000000 ? kernel_clock / 104000000 + 1 : 0;
    if (device_type & 0x04) {
        error = mmc_switch(185, 1);
        if (error == KovaHalSdErrorNone && divider != 0) error = mmc_switch(183, 5);
    } else if (device_type & 0x02) {
        error = mmc_switch(185, 1);
    }
    if (error == KovaHalSdErrorNone) {
        // Comes after the card's own switch, so that the host does not raise the clock for a card
        // still on its slower timing.
        periph::configure(divider, 4, true, true);
        if (!sdmmc_wait_for_transfer_state(kStateTimeoutMs * 1000)) error = KovaHalSdErrorTimeout;
    }
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

bool sdmmc_init_mmc() {
    low_speed_start();
    uint32_t error = sdmmc_mmc_power_on();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    error = sdmmc_mmc_init_card();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    error = cmd_r1(CMD16, kBlockSize);
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_init_mmc failed");
        return false;
    }
    // The order matters: the speed step configures the host for four lines, which the card has to
    // have accepted in the first step.
    return sdmmc_mmc_wide_bus_mode() && sdmmc_mmc_config_speed_bus_mode();
}

uint32_t sdmmc_power_on() {
    uint32_t error = cmd_no_response(CMD0, 0);
    if (error != KovaHalSdErrorNone) return error;
    uint32_t words[4];
    // Sent without cmd_r1, because the response to CMD8 is an echo of the argument and not a card
    // status; its bits would be misread as errors.
    uint32_t r7 = command_result(periph::send_command(CMD8, kSdCheckPattern, periph::Response::Short, words));
    if (r7 != KovaHalSdErrorNone) {
        KOVA_LOG_D(kTag, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = KovaHalSdVersion1;
        // CMD0 puts a card that rejected CMD8 back into its idle state before the power-up loop.
        if ((error = cmd_no_response(CMD0, 0)) != KovaHalSdErrorNone) return error;
    } else {
        KOVA_LOG_D(kTag, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = KovaHalSdVersion2;
        if ((error = cmd_app(0)) != KovaHalSdErrorNone) return error;
    }
    uint32_t ocr = 0;
    for (uint32_t count = 0;; count++) {
        if (count >= kMaxPolls) return KovaHalSdErrorInvalidVoltRange;
        // Each ACMD41 needs its own CMD55, so both are repeated in every round.
        if ((error = cmd_app(0)) != KovaHalSdErrorNone) return error;
        if ((error = cmd_r3(ACMD41, kSdOcrArgument, &ocr)) != KovaHalSdErrorNone) return error;
        if (ocr & kOcrPowerUp) break;
    }
    // The capacity bit is valid only once the power-up bit is set, so it is read after the loop.
    // The type found here decides how the CSD is decoded and how blocks are addressed.
    sdmmc1.info.type = (ocr & kOcrCapacity) ? KovaHalSdTypeHCXC : KovaHalSdTypeSC;
    return KovaHalSdErrorNone;
}

uint32_t sdmmc_init_card_registers() {
    uint32_t cid[4], csd[4];
    uint32_t error = cmd_r2(CMD2, 0, cid);
    if (error != KovaHalSdErrorNone) return error;
    KovaHalCortexTimer timer = kova_hal_cortex_timer_get(kStateTimeoutMs * 1000);
    uint32_t rca = 0;
    // The card chooses its own address and may offer 0, which is reserved for addressing all
    // cards. It is asked again until it gives another one, for at most 5 s.
    while (rca == 0) {
        if ((error = cmd_r6(&rca)) != KovaHalSdErrorNone) return error;
        if (rca == 0 && kova_hal_cortex_timer_is_expired(timer)) return KovaHalSdErrorTimeout;
    }
    sdmmc1.card_rca = rca;
    // The CSD can be read only before CMD7 selects the card, so CMD7 comes last.
    if ((error = cmd_r2(CMD9, rca << 16, csd)) != KovaHalSdErrorNone) return error;
    decode_csd(csd);
    decode_cid(cid);
    return cmd_r1(CMD7, rca << 16);
}

bool sd_mmc_get_card_status() {
    alignas(4) uint8_t status[64];
    // CMD55 carries the card's real address here, since the card has been selected. Without it the
    // 13 sent next would be the plain status command, which returns no data block.
    uint32_t error = cmd_app(sdmmc1.card_rca);
    if (error == KovaHalSdErrorNone) {
        error = read_register_data(ACMD13, 0, status, sizeof(status));
        if (error != KovaHalSdErrorNone)
            KOVA_LOG_E(kTag, "SDMMC_CmdStatusRegister failed with error 0x%08x", (unsigned)error);
    }
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sd_mmc_get_card_status failed");
        return false;
    }
    decode_sd_status(status);
    return true;
}

uint32_t sdmmc_find_scr(uint64_t* scr) {
    alignas(4) uint8_t bytes[8];
    uint32_t error = cmd_app(sdmmc1.card_rca);
    if (error != KovaHalSdErrorNone) return error;
    error = read_register_data(ACMD51, 0, bytes, sizeof(bytes));
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "SDMMC_CmdSendSCR failed with error 0x%08x", (unsigned)error);
        return error;
    }
    *scr = 0;
    // The register arrives highest byte first. Bit 50 therefore comes from the second byte, as its
    // 0x04 bit: a value of 0x05 there means that both one and four data lines are supported.
    for (uint8_t byte : bytes) *scr = (*scr << 8) | byte;
    return KovaHalSdErrorNone;
}

uint32_t sdmmc_wide_bus_enable() {
    if (sdmmc1.last_card_status & kStatusCardLocked) return KovaHalSdErrorLockUnlockFailed;
    uint64_t scr = 0;
    uint32_t error = sdmmc_find_scr(&scr);
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_find_scr failed with error 0x%08x", (unsigned)error);
        return error;
    }
    // A card without four-line support fails here, and bring-up fails with it; there is no
    // fallback to a single line.
    if (!(scr & kScrWideBus)) return KovaHalSdErrorRequestNotApplicable;
    if ((error = cmd_app(sdmmc1.card_rca)) != KovaHalSdErrorNone) return error;
    // Argument 2 selects four data lines.
    error = cmd_r1(ACMD6, 2);
    if (error != KovaHalSdErrorNone)
        KOVA_LOG_E(kTag, "SDMMC_CmdBusWidth failed with error 0x%08x", (unsigned)error);
    return error;
}

uint32_t bus_divider() {
    const uint32_t mhz = 1000000;
    switch (sdmmc1.info.speed) {
        case KovaHalSdSpeedUltraHigh:
            return 0;
        case KovaHalSdSpeedHigh:
            return kernel_clock <= 50 * mhz ? 0 : kernel_clock / (100 * mhz);
        case KovaHalSdSpeedNormal:
        default:
            return kernel_clock <= 25 * mhz ? 0 : kernel_clock / (50 * mhz);
    }
}

bool sdmmc_config_wide_bus_operation() {
    if (sdmmc1.last_card_status & kStatusCardLocked) {
        KOVA_LOG_E(kTag, "SD Card unlock failed");
        KOVA_LOG_E(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    uint32_t error = sdmmc_wide_bus_enable();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_wide_bus_enable failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    // Runs after the card has agreed to four lines, so both ends change together. bus_divider
    // depends on info.speed, which sdmmc_init_sd sets before it calls this function.
    periph::configure(kernel_clock < 50000000 ? 0 : bus_divider(), 4, true, true);
    error = cmd_r1(CMD16, kBlockSize);
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    return true;
}

bool sdmmc_init_sd() {
    // The MMC attempt may have left the host with a wider bus or a faster clock, so the start-up
    // settings are applied again.
    low_speed_start();
    uint32_t error = sdmmc_power_on();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_power_on failed with error 0x%08x", (unsigned)error);
        return false;
    }
    error = sdmmc_init_card_registers();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "sdmmc_init_card failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(kTag, "sdmmc_init_card failed");
        return false;
    }
    error = cmd_r1(CMD16, kBlockSize);
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(kTag, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
        return false;
    }
    if (!sd_mmc_get_card_status()) return false;
    const bool high_capacity = sdmmc1.info.type == KovaHalSdTypeHCXC;
    // Only a high-capacity card with a non-zero UHS speed grade or UHS allocation unit size gets
    // the ultra-high setting. Other high-capacity cards get high speed, and standard ones normal
    // speed.
    if (high_capacity &&
        (sdmmc1.status.uhs_speed_grade != 0 || sdmmc1.status.uhs_allocation_unit_size != 0)) {
        sdmmc1.info.speed = KovaHalSdSpeedUltraHigh;
    } else {
        sdmmc1.info.speed = high_capacity ? KovaHalSdSpeedHigh : KovaHalSdSpeedNormal;
    }
    if (!sdmmc_config_wide_bus_operation()) return false;
    if (!sdmmc_wait_for_transfer_state(kStateTimeoutMs * 1000)) {
        KOVA_LOG_E(kTag, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// ---- Transfers ------------------------------------------------------------------------------

void raise_event(uint32_t event) {
    dma_context.event_flags |= event;
}

// Ends a transfer in interrupt context. It reads the flags once and judges that copy, so clearing
// them in the peripheral loses nothing. Data end is handled first and returns, which means that
// error flags count only without it.
void sdmmc_irq_handler(void*) {
    const uint32_t flags = periph::flags();
    const bool enabled = dma_context.state & SdMmcDmaStateEnabled;
    const bool multi = dma_context.state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti);
    if (flags & periph::kFlagDataEnd) {
        // Masking the data interrupts first keeps this transfer from raising the handler again
        // while the stop command below is sent.
        periph::set_interrupt_mask(periph::interrupt_mask() & ~periph::kDataFlags);
        periph::clear_flags(periph::kFlagDataEnd);
        periph::clear_data_path();
        if (enabled) {
            if (multi) {
                // Multi-block commands run until they are stopped, so CMD12 has to follow the last
                // block; a single-block command ends by itself.
                uint32_t error = cmd_r1(CMD12, 0);
                if (error != KovaHalSdErrorNone) {
                    dma_context.error |= error;
                    raise_event(SdMmcDmaEventError);
                }
            }
            // Raised even when the stop command failed. transfer_run tests the error event after
            // its wait, so such a transfer still counts as failed.
            raise_event(SdMmcDmaEventComplete);
        }
        return;
    }
    const uint32_t error_flags = periph::kFlagDataCrcFail | periph::kFlagDataTimeout |
                                 periph::kFlagTxUnderrun | periph::kFlagRxOverrun;
    if (flags & error_flags) {
        if (flags & periph::kFlagDataCrcFail) dma_context.error |= KovaHalSdErrorDataCrcFail;
        if (flags & periph::kFlagDataTimeout) dma_context.error |= KovaHalSdErrorDataTimeout;
        if (flags & periph::kFlagTxUnderrun) dma_context.error |= KovaHalSdErrorTxUnderrun;
        if (flags & periph::kFlagRxOverrun) dma_context.error |= KovaHalSdErrorRxOverrun;
        periph::clear_flags(periph::kStaticFlags);
        periph::set_interrupt_mask(periph::interrupt_mask() & ~periph::kDataFlags);
        periph::clear_data_path();
        // After a data error the card may still be sending or receiving, even for a single block,
        // so it is always told to stop. An error of CMD12 itself is added to the cause already
        // recorded.
        dma_context.error |= cmd_r1(CMD12, 0);
        if (enabled && dma_context.error != KovaHalSdErrorNone) raise_event(SdMmcDmaEventError);
    }
}

void transfer_prepare() {
    // Leftover flags are masked and cleared before the handler is installed, so an event of an
    // earlier command cannot be taken for the end of this transfer.
    periph::set_interrupt_mask(periph::interrupt_mask() & ~periph::kDataFlags);
    periph::clear_flags(periph::kStaticFlags);
    kova_hal_interrupt_set_isr(KovaHalInterruptIdSdMmc1, sdmmc_irq_handler, nullptr);
}

void transfer_cleanup() {
    // The source is masked before its handler is removed, because dispatching an interrupt without
    // a handler fails a check. Removing it is needed as well: installing over an existing handler
    // fails a check too, so every transfer_prepare needs this counterpart.
    periph::set_interrupt_mask(periph::interrupt_mask() & ~periph::kDataFlags);
    periph::clear_flags(periph::kStaticFlags);
    periph::clear_data_path();
    kova_hal_interrupt_set_isr(KovaHalInterruptIdSdMmc1, nullptr, nullptr);
    dma_context.state = 0;
}

uint32_t command_address(uint32_t block) {
    const bool block_addressed =
        sdmmc1.info.type == KovaHalSdTypeHCXC || sdmmc1.info.type == KovaHalSdTypeMMCHighCapacity;
    // High-capacity cards count in blocks and the others in bytes: block 8 is sent as 8 or as
    // 4096.
    return block_addressed ? block : block * kBlockSize;
}

// Starts one DMA transfer of `count` blocks and waits for its end. False when it failed.
bool transfer_run(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // Events and errors of the previous run are dropped before the interrupts are enabled;
    // otherwise the wait below could end at once on an old result.
    dma_context.event_flags = 0;
    dma_context.error = KovaHalSdErrorNone;
    const bool multi = count > 1;
    if (write) {
        dma_context.tx_buffer = buffer;
        dma_context.tx_size = count * kBlockSize;
        dma_context.state = SdMmcDmaStateEnabled | (multi ? SdMmcDmaStateTxMulti : SdMmcDmaStateTxSingle);
    } else {
        dma_context.rx_buffer = buffer;
        dma_context.rx_size = count * kBlockSize;
        dma_context.state = SdMmcDmaStateEnabled | (multi ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle);
    }
    periph::configure_data(write ? periph::Direction::ToCard : periph::Direction::ToHost, buffer,
                           count * kBlockSize, kBlockSize, kDataTimeoutCycles);
    // Enabled before the command is sent, so the end of even a very short transfer reaches the
    // handler.
    periph::set_interrupt_mask(periph::interrupt_mask() | periph::kDataFlags);
    const uint8_t index = write ? (multi ? CMD25 : CMD24) : (multi ? CMD18 : CMD17);
    uint32_t error = cmd_r1(index, command_address(address));
    // The interrupts stay enabled on this path and on the later failures; transfer_cleanup in the
    // caller turns them off.
    if (error != KovaHalSdErrorNone) {
        periph::clear_data_path();
        if (write) {
            KOVA_LOG_E(kTag, "sdmmc_write_blocks_dma failed with error 0x%08x", (unsigned)error);
            KOVA_LOG_E(kTag, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
                       (unsigned long)count, (unsigned long)address);
        } else {
            KOVA_LOG_E(kTag, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08x", (unsigned)error);
            KOVA_LOG_E(kTag, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                       (unsigned long)count, (unsigned long)address);
        }
        return false;
    }
    const uint64_t timeout_us = (uint64_t)timeout_ms * 1000;
    uint64_t waited_us = 0;
    // Time is counted in delay steps of 25 µs, so a limit of 1000 ms allows 40000 polls. A limit
    // of 0 fails on the first check unless the transfer has already ended.
    while (!(dma_context.event_flags & (SdMmcDmaEventComplete | SdMmcDmaEventError))) {
        if (waited_us >= timeout_us) {
            KOVA_LOG_E(kTag, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count,
                       (unsigned long)address);
            return false;
        }
        kova_hal_cortex_delay_us(kPollStepUs);
        waited_us += kPollStepUs;
    }
    // Tested after the wait because the error event may be set together with the completion event.
    if (dma_context.event_flags & SdMmcDmaEventError) {
        KOVA_LOG_E(kTag, "DMA operation error 0x%08x for %lu blocks at 0x%08lx", (unsigned)dma_context.error,
                   (unsigned long)count, (unsigned long)address);
        return false;
    }
    if (!sdmmc_wait_for_transfer_state((uint32_t)timeout_ms)) {
        KOVA_LOG_E(kTag, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                   (unsigned long)count, (unsigned long)address);
    }
    return true;
}

bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // An empty request succeeds without touching the card, whatever the address.
    if (count == 0) return true;
    // The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap
    // around and pass. A refused range does not change the alive flag, since nothing was sent to
    // the card.
    if ((uint64_t)address + count > sdmmc1.info.logical_block_count) {
        KOVA_LOG_E(kTag, "Address out of range");
        return false;
    }
    transfer_prepare();
    bool ok = true;
    while (ok && count > 0) {
        // Aligned memory goes out in one run. Unaligned memory stays unaligned after each step of
        // 512 bytes, so all of its blocks take the other branch, each with its own command and its
        // own time limit.
        if (((uintptr_t)buffer & 3u) == 0) {
            ok = transfer_run(write, buffer, address, count, timeout_ms);
            if (ok) {
                buffer += (size_t)count * kBlockSize;
                address += count;
                count = 0;
            }
        } else {
            if (write) memcpy(bounce_buffer, buffer, kBlockSize);
            ok = transfer_run(write, bounce_buffer, address, 1, timeout_ms);
            // Copied back only after success, so a failed block leaves its part of the caller's
            // buffer unchanged. Blocks read before it have already been delivered.
            if (ok && !write) memcpy(buffer, bounce_buffer, kBlockSize);
            buffer += kBlockSize;
            address += 1;
            count -= 1;
        }
    }
    transfer_cleanup();
    // The flag stays false until a new bring-up succeeds, even if a later transfer works.
    if (!ok) sdmmc1.card_alive = false;
    return ok;
}

}  // namespace

extern "C" {

void kova_hal_sdmmc_init(bool have_rtos) {
    // Completion is polled on the flags the interrupt handler raises, with or without a kernel.
    (void)have_rtos;
    // Clears the capacity too, so block access is refused until a card has been brought up.
    memset(&sdmmc1, 0, sizeof(sdmmc1));
    memset(&dma_context, 0, sizeof(dma_context));
    dma_context.event = nullptr;
    sdmmc1.card_alive = false;
    KOVA_LOG_I(kTag, "Init OK");
}

bool kova_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    periph::enable();
    kova_hal_cortex_delay_us(kSupplyWaitUs);
    // Has to be known before either bring-up, whose dividers are calculated from it.
    kernel_clock = periph::kernel_clock_hz();
    if (!sdmmc_init_mmc()) {
        KOVA_LOG_E(kTag, "MMC init failed, trying SD card");
        // Drops the type and capacity that a partly finished MMC attempt may have stored, so the
        // SD path starts with empty details.
        memset(&sdmmc1.info, 0, sizeof(sdmmc1.info));
        if (!sdmmc_init_sd()) {
            KOVA_LOG_E(kTag, "SD card init failed");
            return false;
        }
    }
    sdmmc1.card_alive = true;
    return true;
}

bool kova_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    kova_check(buffer);
    return transfer(false, buffer, address, count, timeout_ms);
}

bool kova_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    kova_check(buffer);
    // The DMA only reads a buffer it is given for writing.
    return transfer(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

// Copies what the last bring-up stored: all zeros before the first one, and possibly incomplete
// after a failed one. The result is true in each case, so callers that need a working card have to
// check kova_hal_sd_alive.
bool kova_hal_sdmmc_get_card_info(KovaHalSdInfo* info) {
    kova_check(info);
    *info = sdmmc1.info;
    return true;
}

// Reports the outcome of the last bring-up or failed transfer without asking the card, so a
// removed card is noticed only when the next transfer fails.
bool kova_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}

}  // extern "C"
