// SD card model: SD-mode state machine, registers and the image file behind the blocks.
#include "sd_card.h"

#include <hal_host/power_cut.h>
#include <kernel/sim.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sdcard {

namespace {

// Models a card in SD mode over an image file. Commands move a state machine and choose the
// transfer; read_data and write_data then serve it and, for a single block or a register, return
// the card to tran. Errors that have no response of their own gather in pending_errors_ and go out
// with the next status word. Nothing is answered before open, and run_start returns the protocol
// to power-up while the image, the faults and the slip count stay.
constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kCapacityUnit = 512 * 1024;  // C_SIZE counts 512 KiB
// Below 2^41 bytes the count of 512-byte blocks is below 2^32 and fits block_count_.
constexpr uint64_t kMaxBytes = 2ull << 40;

// OCR: voltage window 2.7-3.6 V, busy bit, capacity bit.
constexpr uint32_t kOcrVoltage = 0x00FF8000;
constexpr uint32_t kOcrReady = 1u << 31;
constexpr uint32_t kOcrCcs = 1u << 30;
constexpr uint32_t kHostHcs = 1u << 30;
constexpr unsigned kBusyPolls = 2;  // ACMD41 answers busy this often after power-up

// Card status bits.
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kWpViolation = 1u << 26;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kGeneralError = 1u << 19;
constexpr uint32_t kCardIsLocked = 1u << 25;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kAppCmd = 1u << 5;

// Must not be 0, which CMD7 takes as a deselect.
constexpr uint16_t kRelativeAddress = 0xB368;

// CID: manufacturer, OEM, name, revision 1.0, serial, June 2026.
constexpr uint8_t kManufacturer = 0x9F;
constexpr char kOem[] = "OV";
constexpr char kProduct[] = "ORVSD";
constexpr uint8_t kRevision = 0x10;
constexpr uint32_t kSerial = 0x4F52564E;
constexpr unsigned kYear = 2026;
constexpr unsigned kMonth = 6;

// SCR: physical layer 2.00 with the version-3 bit, SDHC security, 1- and 4-bit buses, CMD23.
constexpr uint8_t kScr[8] = {0x02, 0x35, 0x80, 0x02, 0, 0, 0, 0};
constexpr uint8_t kScrBusWidths = 0x0F;  // in byte 1
constexpr uint8_t kScrOneBit = 0x01;

// Indexed by the enum's value, so the names must stay in the order of State.
const char* state_name(SdCard::State state) {
    static const char* const kNames[] = {"idle", "ready", "ident", "stby", "tran",
                                         "data", "rcv",   "prg",   "dis",  "inactive"};
    return kNames[static_cast<int>(state)];
}

// The number a status word carries in bits 12:9. Inactive has no code; command leaves before
// building a status in that state.
uint32_t state_code(SdCard::State state) {
    switch (state) {
        case SdCard::State::Idle:
            return 0;
        case SdCard::State::Ready:
            return 1;
        case SdCard::State::Ident:
            return 2;
        case SdCard::State::Stby:
            return 3;
        case SdCard::State::Tran:
            return 4;
        case SdCard::State::Data:
            return 5;
        case SdCard::State::Rcv:
            return 6;
        case SdCard::State::Prg:
            return 7;
        case SdCard::State::Dis:
            return 8;
        case SdCard::State::Inactive:
            return 0;
    }
    return 0;
}

// CRC-7 with polynomial x^7 + x^3 + 1, highest bit first from a start value of 0: the single byte
// 0x01 gives 0x09.
uint8_t crc7(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            const bool in = ((data[i] >> bit) & 1) ^ ((crc >> 6) & 1);
            crc = uint8_t((crc << 1) & 0x7F);
            if (in) crc ^= 0x09;
        }
    }
    return crc;
}

// Sets bits [msb:lsb] of a 16-byte register (byte 0 = bits 127:120).
void put_bits(uint8_t reg[16], unsigned msb, unsigned lsb, uint32_t value) {
    // The value is used up from its lowest bit, and bits beyond the field are dropped. Writing 1
    // to [127:126] sets mask 0x40 in byte 0 and clears 0x80.
    for (unsigned bit = lsb; bit <= msb; bit++, value >>= 1) {
        const unsigned byte = 15 - bit / 8;
        const uint8_t mask = uint8_t(1u << (bit % 8));
        reg[byte] = (value & 1) ? uint8_t(reg[byte] | mask) : uint8_t(reg[byte] & ~mask);
    }
}

// The last byte is the CRC of the first 15, shifted up, with the end bit set, so this comes after
// the other fields are filled in.
void seal(uint8_t reg[16]) {
    reg[15] = uint8_t(crc7(reg, 15) << 1 | 1);
}

// Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so 0x10 is 16. Trailing characters
// and values beyond 64 bits are refused, and so is a leading minus, which strtoull would turn into
// a huge number.
bool parse_number(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && text[0] != '-';
}

}  // namespace

// Starts from no faults, so an empty list clears earlier ones. On a bad item it stops with the
// items before it already stored, so faults is only partly filled after false.
bool Faults::parse(const std::string& list, Faults& faults, std::string& error) {
    faults = Faults{};
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        static const struct {
            const char* name;
            bool Faults::*flag;
        } kFlags[] = {
            {"write-protect", &Faults::write_protect}, {"locked", &Faults::locked},
            {"no-wide-bus", &Faults::no_wide_bus},     {"cid-error", &Faults::cid_error},
            {"csd-error", &Faults::csd_error},         {"scr-error", &Faults::scr_error},
            {"status-error", &Faults::status_error},
        };
        bool flag = false;
        for (const auto& entry : kFlags) {
            if (item == entry.name) {
                faults.*entry.flag = true;
                flag = true;
            }
        }
        if (flag) continue;
        // read-error@7 splits at 10 into read-error and 7. Without an @ the name is the whole item
        // and the test below refuses it.
        const size_t at = item.find('@');
        uint64_t value = 0;
        const std::string name = item.substr(0, at);
        if (at == std::string::npos || !parse_number(item.substr(at + 1), value)) {
            error = "--sd-fault: '" + item +
                    "' is not one of read-error@N, write-error@N, hang@N, remove@MS, write-protect, locked, "
                    "no-wide-bus, cid-error, csd-error, scr-error, status-error";
            return false;
        }
        // Handled before the 32-bit limit, which is for block numbers; the time is kept in 64
        // bits.
        if (name == "remove") {
            faults.remove_at_ms = value;
            continue;
        }
        if (value > UINT32_MAX) {
            error = "--sd-fault: block number " + item.substr(at + 1) + " is too large";
            return false;
        }
        if (name == "read-error") {
            faults.read_error.insert(uint32_t(value));
        } else if (name == "write-error") {
            faults.write_error.insert(uint32_t(value));
        } else if (name == "hang") {
            faults.hang.insert(uint32_t(value));
        } else {
            error = "--sd-fault: unknown fault '" + name + "'";
            return false;
        }
    }
    return true;
}

SdCard::SdCard(std::string image_path, Faults faults)
    : path_(std::move(image_path)), faults_(std::move(faults)) {}

SdCard::~SdCard() {
    if (fd_ >= 0) ::close(fd_);
}

bool SdCard::open(std::string& error) {
    // Opened for writing as well, since write_data puts blocks straight into the file. The
    // destructor closes it even when a check below fails.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open the card image " + path_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the card image " + path_ + " is not a regular file";
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    // The CSD states the capacity as units of 512 KiB less one, so a size of 0 or a part of a unit
    // could not be described to the host.
    if (size == 0 || size % kCapacityUnit != 0 || size >= kMaxBytes) {
        error = "the card image " + path_ + " has " + std::to_string(size) +
                " bytes; a card holds a non-zero multiple of 512 KiB below 2 TiB";
        return false;
    }
    block_count_ = uint32_t(size / kBlockSize);
    return true;
}

// Also serves CMD0. multi_ and next_block_ need no reset, as each block command sets them before a
// transfer uses them.
void SdCard::run_start() {
    state_ = State::Idle;
    rca_ = 0;
    app_next_ = false;
    pending_errors_ = 0;
    busy_polls_ = 0;
    wide_bus_ = false;
    transfer_ = Transfer::None;
}

// Outside a run there is no virtual time to compare, so the card counts as present. remove@250
// takes it away from 250000 us on.
bool SdCard::removed() const {
    return faults_.remove_at_ms && sim::in_run() && sim::now_us() >= *faults_.remove_at_ms * 1000;
}

void SdCard::slip(const std::string& what) {
    slips_++;
    std::fprintf(stderr, "sdcard: %s\n", what.c_str());
}

// Takes the state as it is now, so callers must build the word before they change state_: a
// command received in tran reports 4 << 9 | 0x100 = 0x900. Handing out the pending errors clears
// them, so each is reported once.
uint32_t SdCard::status_word(uint32_t errors, bool app) {
    uint32_t status = pending_errors_ | errors | state_code(state_) << 9;
    if (faults_.locked) status |= kCardIsLocked;
    if (state_ != State::Prg && state_ != State::Rcv) status |= kReadyForData;
    if (app) status |= kAppCmd;
    pending_errors_ = 0;
    return status;
}

// An illegal command gets no response; the next response reports it.
bool SdCard::illegal(uint8_t index, bool app, bool warn) {
    pending_errors_ |= kIllegalCommand;
    // CMD1 passes false: the probe for an MMC is a normal part of start-up and no slip.
    if (warn)
        slip(std::string(app ? "ACMD" : "CMD") + std::to_string(index) + " is illegal in the " +
             state_name(state_) + " state");
    return false;
}

// Word 0 holds bits 127:96 with the first byte on top: the CID starts 0x9F, 'O', 'V', 'O' and
// gives 0x9F4F564F.
void SdCard::long_register(const uint8_t bytes[16], uint32_t response[4]) const {
    for (int word = 0; word < 4; word++) {
        response[word] = uint32_t(bytes[4 * word]) << 24 | uint32_t(bytes[4 * word + 1]) << 16 |
                         uint32_t(bytes[4 * word + 2]) << 8 | bytes[4 * word + 3];
    }
}

// Returns whether the card responds; with false, response is left untouched and the host has to
// time out. An error the card can state in a response still returns true.
bool SdCard::command(uint8_t index, uint32_t argument, uint32_t response[4]) {
    if (removed() || state_ == State::Inactive || fd_ < 0) return false;
    // Taken and cleared up front, so the prefix of CMD55 covers the next command alone, even when
    // that one is refused.
    const bool app = app_next_;
    app_next_ = false;

    if (index == 0) {
        run_start();
        return false;
    }
    if (app) {
        switch (index) {
            case 41: {
                if (state_ != State::Idle) return illegal(index, app);
                // The card works over the whole 2.7-3.6 V window, so any window the host names
                // overlaps it; an empty one is an inquiry and starts nothing.
                if ((argument & kOcrVoltage) == 0) {
                    response[0] = kOcrVoltage | (state_ == State::Ready ? kOcrReady | kOcrCcs : 0);
                    return true;
                }
                // The first two polls with a voltage window answer busy and the third can become
                // ready: busy_polls_ goes 0, 1, 2. A host that does not announce high capacity is
                // kept busy for as long as it polls that way.
                if (busy_polls_ < kBusyPolls || !(argument & kHostHcs)) {
                    busy_polls_++;
                    response[0] = kOcrVoltage;
                    return true;
                }
                state_ = State::Ready;
                response[0] = kOcrVoltage | kOcrReady | kOcrCcs;
                return true;
            }
            case 6:
                // The low two bits choose the bus: 0 is 1 bit, 2 is 4 bits; the other two values
                // are refused.
                if (state_ != State::Tran || ((argument & 3) != 0 && (argument & 3) != 2) ||
                    ((argument & 3) == 2 && faults_.no_wide_bus))
                    return illegal(index, app);
                response[0] = status_word(0, true);
                wide_bus_ = (argument & 3) == 2;
                return true;
            case 13:
            case 51:
                if (state_ != State::Tran) return illegal(index, app);
                // The status still says tran; read_data then finds in transfer_ which register to
                // send.
                response[0] = status_word(0, true);
                state_ = State::Data;
                transfer_ = index == 13 ? Transfer::SdStatus : Transfer::Scr;
                return true;
            default:
                break;  // not an application command: served as the plain command
        }
    }

    switch (index) {
        case 1:
            // An MMC's SEND_OP_COND: an SD card stays silent (the host's way to tell them apart).
            return illegal(index, false, false);
        case 8:
            if (state_ != State::Idle) return illegal(index, app);
            if (((argument >> 8) & 0xF) != 1) return false;  // voltage not supported
            // Echoes the voltage and the check pattern, by which the host knows a version 2 card:
            // 0x1AA comes back as 0x1AA.
            response[0] = argument & 0xFFF;
            return true;
        case 55:
            if (state_ != State::Idle && !addressed(argument)) return false;
            response[0] = status_word(0, true);
            app_next_ = true;
            return true;
        case 2:
            if (state_ != State::Ready) return illegal(index, app);
            if (faults_.cid_error) return false;
            {
                uint8_t cid[16] = {};
                cid[0] = kManufacturer;
                cid[1] = uint8_t(kOem[0]);
                cid[2] = uint8_t(kOem[1]);
                std::memcpy(&cid[3], kProduct, 5);
                cid[8] = kRevision;
                cid[9] = uint8_t(kSerial >> 24);
                cid[10] = uint8_t(kSerial >> 16);
                cid[11] = uint8_t(kSerial >> 8);
                cid[12] = uint8_t(kSerial);
                // The year counts from 2000 in 8 bits across two bytes: 26 is 0x1A, so byte 13 is
                // 0x01 and byte 14, with month 6, is 0xA6.
                const unsigned year = kYear - 2000;
                cid[13] = uint8_t(year >> 4);
                cid[14] = uint8_t((year & 0xF) << 4 | kMonth);
                seal(cid);
                long_register(cid, response);
            }
            state_ = State::Ident;
            return true;
        case 3: {
            if (state_ != State::Ident && state_ != State::Stby) return illegal(index, app);
            const uint32_t status = status_word(0, false);
            rca_ = kRelativeAddress;
            state_ = State::Stby;
            // The short status beside the address moves bits 23, 22 and 19 down to 15, 14 and 13
            // and keeps bits 12:0. A pending illegal command, bit 22, shows as 0x4000.
            response[0] = uint32_t(rca_) << 16 | ((status >> 8) & 0x8000) | ((status >> 8) & 0x4000) |
                          ((status >> 6) & 0x2000) | (status & 0x1FFF);
            return true;
        }
        case 9: {
            if (state_ != State::Stby) return illegal(index, app);
            if (!addressed(argument) || faults_.csd_error) return false;
            uint8_t csd[16] = {};
            put_bits(csd, 127, 126, 1);                            // CSD version 2.0
            put_bits(csd, 119, 112, 0x0E);                         // TAAC
            put_bits(csd, 103, 96, 0x32);                          // TRAN_SPEED 25 MHz
            put_bits(csd, 95, 84, 0x5B5);                          // CCC
            put_bits(csd, 83, 80, 9);                              // READ_BL_LEN
            // 2 MiB is 4096 blocks, so the field is 3. The smallest image gives 0, and the size
            // limit in open keeps the value within 22 bits.
            put_bits(csd, 69, 48, block_count_ / 1024 - 1);        // C_SIZE
            put_bits(csd, 46, 46, 1);                              // ERASE_BLK_EN
            put_bits(csd, 45, 39, 0x7F);                           // SECTOR_SIZE
            put_bits(csd, 28, 26, 2);                              // R2W_FACTOR
            put_bits(csd, 25, 22, 9);                              // WRITE_BL_LEN
            put_bits(csd, 12, 12, faults_.write_protect ? 1 : 0);  // TMP_WRITE_PROTECT
            seal(csd);
            long_register(csd, response);
            return true;
        }
        case 7:
            // Before CMD3 rca_ is 0 and an argument of 0 would match it; the second test keeps
            // that a deselect.
            if (addressed(argument) && rca_ != 0) {
                if (state_ != State::Stby && state_ != State::Dis) return illegal(index, app);
                response[0] = status_word(0, false);
                // From dis the card would program first; programming ends at once here.
                state_ = State::Tran;
                return true;
            }
            // Deselected: back to stand-by without a response.
            if (state_ == State::Tran || state_ == State::Data) state_ = State::Stby;
            return false;
        case 13:
            if (state_ == State::Idle || state_ == State::Ready || state_ == State::Ident)
                return illegal(index, app);
            if (!addressed(argument)) return false;
            response[0] = status_word(0, app);
            return true;
        case 16:
            if (state_ != State::Tran) return illegal(index, app);
            response[0] = status_word(argument == kBlockSize ? 0 : kBlockLenError, app);
            return true;
        case 17:
        case 18:
        case 24:
        case 25: {
            // A locked card takes no data commands (only the basic, lock and application ones).
            if (state_ != State::Tran || faults_.locked) return illegal(index, app);
            const bool write = index == 24 || index == 25;
            // The argument is a block number, not a byte address. Only the first block is tested
            // here; read_data and write_data stop a run of blocks at the end of the card. With an
            // error in the response the card stays in tran and no transfer starts.
            if (argument >= block_count_) {
                response[0] = status_word(kOutOfRange, app);
                return true;
            }
            if (write && faults_.write_protect) {
                response[0] = status_word(kWpViolation, app);
                return true;
            }
            response[0] = status_word(0, app);
            state_ = write ? State::Rcv : State::Data;
            transfer_ = Transfer::Blocks;
            // With multi_ set a finished block does not end the transfer; CMD12 does.
            multi_ = index == 18 || index == 25;
            next_block_ = argument;
            return true;
        }
        case 12:
            if (state_ != State::Data && state_ != State::Rcv) return illegal(index, app);
            response[0] = status_word(0, app);
            state_ = State::Tran;
            transfer_ = Transfer::None;
            return true;
        default:
            return illegal(index, app);
    }
}

// Data::None means that nothing arrives, CrcError that the data came damaged. Registers go back to
// tran even with a scripted CRC error, while a failed block leaves the card in data.
SdCard::Data SdCard::read_data(uint8_t* data, size_t size) {
    if (removed() || fd_ < 0) return Data::None;
    if (state_ != State::Data) {
        slip("the host reads data in the " + std::string(state_name(state_)) + " state");
        return Data::None;
    }
    switch (transfer_) {
        case Transfer::SdStatus: {
            uint8_t status[64] = {};
            status[0] = wide_bus_ ? 0x80 : 0x00;
            status[8] = 0x04;   // speed class 10
            status[10] = 0x90;  // AU 4 MiB
            status[14] = 0x19;  // UHS grade 1, UHS AU 4 MiB
            // The smaller size bounds the copy, so a host asking for another length neither
            // overruns its buffer nor reads beyond the register.
            std::memcpy(data, status, std::min(size, sizeof(status)));
            if (size != sizeof(status))
                slip("the SD status is 64 bytes, the host read " + std::to_string(size));
            state_ = State::Tran;
            transfer_ = Transfer::None;
            return faults_.status_error ? Data::CrcError : Data::Ok;
        }
        case Transfer::Scr: {
            uint8_t scr[sizeof(kScr)];
            std::memcpy(scr, kScr, sizeof(scr));
            if (faults_.no_wide_bus) scr[1] = uint8_t((scr[1] & ~kScrBusWidths) | kScrOneBit);
            std::memcpy(data, scr, std::min(size, sizeof(scr)));
            if (size != sizeof(scr)) slip("the SCR is 8 bytes, the host read " + std::to_string(size));
            state_ = State::Tran;
            transfer_ = Transfer::None;
            return faults_.scr_error ? Data::CrcError : Data::Ok;
        }
        case Transfer::Blocks:
            break;
        case Transfer::None:
            slip("the host reads data without a data command");
            return Data::None;
    }
    if (size != kBlockSize) slip("a data block of " + std::to_string(size) + " bytes");
    const uint32_t block = next_block_;
    if (block >= block_count_) {
        // A multi-block read past the end: nothing more comes; CMD12 reports it.
        pending_errors_ |= kOutOfRange;
        return Data::None;
    }
    // The range is tested first; both faults leave next_block_ as it is, so another read meets the
    // same block again.
    if (faults_.hang.count(block)) return Data::None;
    if (faults_.read_error.count(block)) return Data::CrcError;
    const ssize_t done = ::pread(fd_, data, kBlockSize, off_t(uint64_t(block) * kBlockSize));
    if (done != ssize_t(kBlockSize)) {
        slip("reading block " + std::to_string(block) + " of the image failed");
        pending_errors_ |= kGeneralError;
        return Data::CrcError;
    }
    next_block_++;
    if (!multi_) {
        state_ = State::Tran;
        transfer_ = Transfer::None;
    }
    return Data::Ok;
}

// A block is in the image before Ok is returned. Past the last block the host gets a CRC error at
// once, where a read just stays silent.
SdCard::Data SdCard::write_data(const uint8_t* data, size_t size) {
    if (removed() || fd_ < 0) return Data::None;
    if (state_ != State::Rcv || transfer_ != Transfer::Blocks) {
        slip("the host writes data in the " + std::string(state_name(state_)) + " state");
        return Data::None;
    }
    if (size != kBlockSize) slip("a data block of " + std::to_string(size) + " bytes");
    const uint32_t block = next_block_;
    if (block >= block_count_) {
        pending_errors_ |= kOutOfRange;
        return Data::CrcError;
    }
    if (faults_.hang.count(block)) return Data::None;
    if (faults_.write_error.count(block)) return Data::CrcError;
    // Power lost during this block: the bytes that reached the card are in the image.
    const std::optional<size_t> cut =
        board::power::before_write(board::power::WriteKind::CardBlock, kBlockSize);
    // cut holds how many bytes still reach the card. They must be in the file before cut_now: with
    // 256 the block has a new first half and an old second half, with 0 it stays as it was.
    if (cut) {
        if (*cut && ::pwrite(fd_, data, *cut, off_t(uint64_t(block) * kBlockSize)) != ssize_t(*cut)) {
            slip("writing block " + std::to_string(block) + " of the image failed");
        }
        board::power::cut_now();
    }
    const ssize_t done = ::pwrite(fd_, data, kBlockSize, off_t(uint64_t(block) * kBlockSize));
    if (done != ssize_t(kBlockSize)) {
        slip("writing block " + std::to_string(block) + " of the image failed");
        pending_errors_ |= kGeneralError;
        return Data::CrcError;
    }
    next_block_++;
    if (!multi_) {
        // Programmed at once: rcv, prg, tran.
        state_ = State::Tran;
        transfer_ = Transfer::None;
    }
    return Data::Ok;
}

}  // namespace sdcard
