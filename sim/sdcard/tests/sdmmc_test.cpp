// The SD/MMC host driver against the card model over a real image file.
#include "sd_card.h"

#include <core/thread.h>
#include <hal/cortex.h>
#include <hal/sd.h>
#include <hal_host/sdmmc.h>

#include <system_run.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Runs the SD/MMC host driver inside the simulated system against a peer in the card slot: the
// SdCard model over a temporary 2 MiB image, or a small eMMC peer. SdmmcTest writes the image and
// takes the card out again, insert puts a card with scripted faults into the slot, and run brings
// the host up before the test's own body. The tests then judge the console text, the log of
// commands sent and the bytes in the file. The last two need no host and check the fault list and
// the image size.
constexpr uint32_t kBlocks = 4096;  // 2 MiB

class SdmmcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side off each other's image.
        path_ = std::filesystem::temp_directory_path() / ("sdmmc-test-" + std::to_string(getpid()) + ".img");
        std::vector<uint8_t> bytes(size_t(kBlocks) * 512);
        // 512 * 7 is a multiple of 256, so block n starts with the byte n mod 256, and a read of a
        // neighbouring block shows up: block 100 starts with 100, block 101 with 101.
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + i / 512);
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Holds the bytes as first written; blocks that a test writes change the file only.
        image_ = bytes;
    }
    void TearDown() override {
        // The slot was given a plain pointer to the card, which goes away with the fixture, so it
        // is emptied first.
        board::attach_sd_card(nullptr);
        std::filesystem::remove(path_);
    }

    // A card in the slot with `faults`.
    sdcard::SdCard& insert(const std::string& faults = "") {
        sdcard::Faults parsed;
        std::string error;
        EXPECT_TRUE(sdcard::Faults::parse(faults, parsed, error)) << error;
        card_ = std::make_unique<sdcard::SdCard>(path_.string(), parsed);
        // Opened before it goes into the slot, as a card without an image answers no command.
        EXPECT_TRUE(card_->open(error)) << error;
        board::attach_sd_card(card_.get());
        return *card_;
    }

    // The host brought up, then `body`.
    test::RunResult run(const std::function<void()>& body) {
        return test::run_system([&] {
            kova_hal_sdmmc_init(false);
            // A failed assertion returns from this lambda, so body does not run on a card that did
            // not come up.
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            // Drops the start-up commands, so that a body which reads the log finds only its own.
            board::clear_sd_command_log();
            body();
        });
    }

    std::vector<uint8_t> image_block(uint32_t block) const {
        return {image_.begin() + block * 512, image_.begin() + (block + 1) * 512};
    }

    std::filesystem::path path_;
    std::vector<uint8_t> image_;
    std::unique_ptr<sdcard::SdCard> card_;
};

// The data commands sent since the log was cleared (status polls left out).
std::vector<uint8_t> data_commands() {
    std::vector<uint8_t> indices;
    for (const auto& record : board::sd_command_log())
        if (record.index != 13) indices.push_back(record.index);
    // Emptied for the next call, so that one test can take its reads and its writes apart.
    board::clear_sd_command_log();
    return indices;
}

TEST_F(SdmmcTest, BringsUpTheCardAfterTheEmmcProbeAndReportsItsRegisters) {
    sdcard::SdCard& card = insert();
    KovaHalSdInfo info{};
    board::SdBusStatus bus;
    auto result = run([&] {
        kova_hal_sdmmc_get_card_info(&info);
        bus = board::sd_bus_status();
        EXPECT_TRUE(kova_hal_sd_alive());
    });
    test::expect_finished(result);
    EXPECT_NE(result.console.find("[KovaHalSDMMC] \x1b[0mInit OK"), std::string::npos) << result.console;
    // The SD card stays silent on CMD1, so the MMC attempt has to fail first; then the SD attempt
    // must succeed without its failure line.
    EXPECT_NE(result.console.find("sdmmc_mmc_power_on failed with error 0x80000000"), std::string::npos);
    EXPECT_NE(result.console.find("MMC init failed, trying SD card"), std::string::npos);
    EXPECT_EQ(result.console.find("SD card init failed"), std::string::npos);
    // The CSD field of 3 gives (3 + 1) * 1024 = 4096 blocks.
    EXPECT_EQ(info.logical_block_count, kBlocks);
    EXPECT_EQ(info.logical_block_size, 512u);
    EXPECT_EQ(info.version, KovaHalSdVersion2);
    EXPECT_EQ(info.type, KovaHalSdTypeHCXC);
    EXPECT_EQ(info.speed, KovaHalSdSpeedUltraHigh);
    EXPECT_EQ(info.manufacturer_id, 0x9F);
    EXPECT_STREQ(info.oem_id, "OV");
    EXPECT_STREQ(info.product_name, "ORVSD");
    EXPECT_EQ(info.product_revision_major, 1);
    EXPECT_EQ(info.product_revision_minor, 0);
    EXPECT_EQ(info.product_serial_number, 0x4F52564Eu);
    EXPECT_EQ(info.manufacturing_month, 6);
    EXPECT_EQ(info.manufacturing_year, 2026);
    EXPECT_EQ(bus.width, 4);
    EXPECT_EQ(bus.clock_hz, board::kSdmmcKernelClockHz);
    // Holds although CMD1 was sent: the model does not count that probe as a slip.
    EXPECT_EQ(card.slips(), 0u);
}

TEST_F(SdmmcTest, NoCardInTheSlotFailsBothPaths) {
    // Nothing was inserted and SetUp leaves the slot alone, so both attempts go unanswered. run
    // would not do here, as it asserts that start-up succeeds.
    auto result = test::run_system([] {
        kova_hal_sdmmc_init(false);
        EXPECT_FALSE(kova_hal_sdmmc_init_card());
        EXPECT_FALSE(kova_hal_sd_alive());
    });
    test::expect_finished(result);
    EXPECT_NE(result.console.find("sdmmc_power_on failed with error 0x80000000"), std::string::npos);
    EXPECT_NE(result.console.find("SD card init failed"), std::string::npos);
}

// A card that cannot be brought up: the lines name the step, in order; the card is not alive,
// the host stays on the 1-bit bus and never asks the card for a bus width.
TEST_F(SdmmcTest, CardsThatFailTheSdStartUp) {
    struct Case {
        const char* faults;
        std::vector<const char*> lines;
    } cases[] = {
        {"locked",
         {"SD Card unlock failed", "sdmmc_config_wide_bus_operation failed", "SD card init failed"}},
        {"no-wide-bus",
         {"sdmmc_wide_bus_enable failed with error 0x04000000", "sdmmc_config_wide_bus_operation failed",
          "SD card init failed"}},
        {"cid-error",
         {"sdmmc_init_card failed with error 0x80000000", "sdmmc_init_card failed", "SD card init failed"}},
        {"csd-error",
         {"sdmmc_init_card failed with error 0x80000000", "sdmmc_init_card failed", "SD card init failed"}},
        {"status-error",
         {"SDMMC_CmdStatusRegister failed with error 0x00000002", "sd_mmc_get_card_status failed",
          "SD card init failed"}},
        {"scr-error",
         {"SDMMC_CmdSendSCR failed with error 0x00000002", "sdmmc_find_scr failed with error 0x00000002",
          "sdmmc_wide_bus_enable failed with error 0x00000002", "sdmmc_config_wide_bus_operation failed",
          "SD card init failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        sdcard::SdCard& card = insert(c.faults);
        board::SdBusStatus bus;
        bool bus_width_asked = false;
        auto result = test::run_system([&] {
            kova_hal_sdmmc_init(false);
            EXPECT_FALSE(kova_hal_sdmmc_init_card());
            EXPECT_FALSE(kova_hal_sd_alive());
            bus = board::sd_bus_status();
            for (const auto& record : board::sd_command_log())
                bus_width_asked |= record.app && record.index == 6;
        });
        test::expect_finished(result);
        // The search begins after the failed MMC attempt, whose lines carry the same error code
        // 0x80000000 as some SD ones.
        size_t at = result.console.find("MMC init failed, trying SD card");
        ASSERT_NE(at, std::string::npos) << result.console;
        for (const char* line : c.lines) {
            // Starts at the previous match, so a line that comes only before it is not found.
            at = result.console.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << result.console;
        }
        EXPECT_EQ(bus.width, 1);
        EXPECT_FALSE(bus_width_asked);
        // A scripted fault is the card's doing; the host must still send only legal commands, also
        // to the locked card, which would count a block command as a slip.
        EXPECT_EQ(card.slips(), 0u);
    }
}

// Aligned buffers go in one multi-block command; unaligned ones block by block through the bounce
// buffer. Either way the bytes are the image's.
TEST_F(SdmmcTest, ReadsAndWritesAlignedInOneCommandUnalignedBlockByBlock) {
    struct Case {
        size_t offset;
        // Expected command numbers: 18 and 25 move several blocks and need CMD12 to end them, 17
        // and 24 move one block and end by themselves.
        std::vector<uint8_t> reads, writes;
    } cases[] = {
        {0, {18, 12}, {25, 12}},
        {2, {17, 17, 17, 17, 17, 17, 17, 17}, {24, 24, 24, 24, 24, 24, 24, 24}},
    };
    sdcard::SdCard& card = insert();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> read_log, write_log;
        std::vector<uint8_t> got(8 * 512);
        std::vector<uint8_t> pattern(8 * 512);
        // Depends on the offset, so the second case cannot pass on bytes the first one left in the
        // same blocks: they start with 0 and with 2.
        for (size_t i = 0; i < pattern.size(); i++) pattern[i] = uint8_t(c.offset + i * 13);
        auto result = run([&] {
            alignas(4) static uint8_t buffer[8 * 512 + 4];
            uint8_t* at = buffer + c.offset;
            ASSERT_TRUE(kova_hal_sdmmc_read_blocks(at, 100, 8, 10000));
            std::memcpy(got.data(), at, got.size());
            read_log = data_commands();
            std::memcpy(at, pattern.data(), pattern.size());
            ASSERT_TRUE(kova_hal_sdmmc_write_blocks(at, 200, 8, 10000));
            write_log = data_commands();
            EXPECT_TRUE(kova_hal_sd_alive());
        });
        test::expect_finished(result);
        EXPECT_EQ(read_log, c.reads);
        EXPECT_EQ(write_log, c.writes);
        // Blocks 100 to 107 are never written here, so they still match the first image in both
        // cases.
        for (uint32_t i = 0; i < 8; i++) {
            EXPECT_TRUE(
                std::equal(got.begin() + i * 512, got.begin() + (i + 1) * 512, image_block(100 + i).begin()));
        }
        std::vector<uint8_t> on_disk(pattern.size());
        // Reads through a stream of its own while the card still holds the file open, which works
        // because the model writes each block to the file at once.
        std::ifstream in(path_, std::ios::binary);
        in.seekg(200 * 512);
        in.read(reinterpret_cast<char*>(on_disk.data()), on_disk.size());
        EXPECT_EQ(on_disk, pattern);
    }
    EXPECT_EQ(card.slips(), 0u);
}

TEST_F(SdmmcTest, AddressRangeEndsAtTheLastBlock) {
    insert();
    auto result = run([&] {
        alignas(4) static uint8_t buffer[2 * 512];
        // Ends exactly at block 4096, the count: 4094 + 2 is still in range, 4095 + 2 below is
        // not.
        EXPECT_TRUE(kova_hal_sdmmc_read_blocks(buffer, kBlocks - 2, 2, 10000));
        // With no blocks to move, even the address just past the end passes.
        EXPECT_TRUE(kova_hal_sdmmc_read_blocks(buffer, kBlocks, 0, 10000));
        EXPECT_TRUE(board::sd_command_log().size() >= 2);
        board::clear_sd_command_log();
        EXPECT_FALSE(kova_hal_sdmmc_read_blocks(buffer, kBlocks - 1, 2, 10000));
        EXPECT_FALSE(kova_hal_sdmmc_write_blocks(buffer, kBlocks, 1, 10000));
        // The range is refused by the host itself, before a command reaches the card.
        EXPECT_TRUE(board::sd_command_log().empty());
    });
    test::expect_finished(result);
    EXPECT_NE(result.console.find("Address out of range"), std::string::npos);
}

// Every failed transfer is logged with its count and address and leaves the card not alive.
TEST_F(SdmmcTest, FailedTransfersMarkTheCardNotAlive) {
    struct Case {
        const char* faults;
        bool write;
        uint32_t address, count;
        // Decides what ends a hang: after 50 ms the caller's limit gives the timeout line, with
        // 10000 ms the transfer fails earlier with error 0x00000008.
        size_t timeout_ms;
        const char* line;
    } cases[] = {
        {"hang@10", false, 8, 4, 50, "DMA operation timeout for 4 blocks at 0x00000008"},
        {"hang@10", false, 10, 1, 10000, "DMA operation error 0x00000008 for 1 blocks at 0x0000000a"},
        {"read-error@3", false, 0, 8, 10000, "DMA operation error 0x00000002 for 8 blocks at 0x00000000"},
        {"write-error@5", true, 5, 1, 10000, "DMA operation error 0x00000002 for 1 blocks at 0x00000005"},
        {"write-protect", true, 0, 2, 10000, "sdmmc_write_blocks_dma failed with error 0x00000400"},
        {"write-protect", true, 0, 2, 10000, "sdmmc_write_blocks_dma call failed for 2 blocks at 0x00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        sdcard::SdCard& card = insert(c.faults);
        auto result = run([&] {
            alignas(4) static uint8_t buffer[8 * 512];
            bool ok = c.write ? kova_hal_sdmmc_write_blocks(buffer, c.address, c.count, c.timeout_ms)
                              : kova_hal_sdmmc_read_blocks(buffer, c.address, c.count, c.timeout_ms);
            EXPECT_FALSE(ok);
            EXPECT_FALSE(kova_hal_sd_alive());
        });
        test::expect_finished(result);
        EXPECT_NE(result.console.find(c.line), std::string::npos) << result.console;
        EXPECT_EQ(card.slips(), 0u);
    }
}

TEST_F(SdmmcTest, RemovedCardStopsAnswering) {
    // Counted from the start of the run: start-up and the first read must be over within 1000 ms.
    insert("remove@1000");
    auto result = run([&] {
        alignas(4) static uint8_t buffer[512];
        EXPECT_TRUE(kova_hal_sdmmc_read_blocks(buffer, 0, 1, 10000));
        // A full second on top of the time already used passes the removal time, however long
        // start-up took.
        kova_hal_cortex_delay_us(1000000);
        EXPECT_FALSE(kova_hal_sdmmc_read_blocks(buffer, 0, 1, 10000));
        EXPECT_FALSE(kova_hal_sd_alive());
    });
    test::expect_finished(result);
    // A removed card returns false from command, which the host reports as a command time-out.
    EXPECT_NE(result.console.find("SDMMC_CmdReadSingle/MultiBlock failed with error 0x80000000"),
              std::string::npos);
}

// A minimal eMMC device: answers CMD1 and takes the eMMC path's commands; its extended CSD gives
// the sector count.
class EmmcDevice : public board::SdCardPeer {
  public:
    // Times 512 bytes this is 3909091328 bytes, about 3.6 GiB.
    static constexpr uint32_t kSectors = 7634944;
    bool command(uint8_t index, uint32_t argument, uint32_t response[4]) override {
        // Logged before the answer, because read_data looks at the last entry to tell which data
        // is wanted.
        log.push_back(index);
        // Built before the switch, so it carries the state in which the command arrived: CMD7
        // after CMD3 answers 3 << 9 | 0x100 = 0x700.
        const uint32_t status = state << 9 | 1u << 8;
        switch (index) {
            case 0:
                state = 0;
                return false;
            case 1:
                state = 1;
                // Bit 31 says power-up is done, at the first poll; bit 30 says addresses are
                // sector numbers.
                response[0] = 0xC0FF8080;
                return true;
            case 2:
                state = 2;
                response[0] = 0x15010041;
                response[1] = 0x42434445;
                return true;
            case 3:
                state = 3;
                response[0] = status;
                // For an eMMC the host chooses the address and sends it; the SD model picks its
                // own.
                rca = argument >> 16;
                return true;
            case 9:
                response[0] = 0xD0270132;
                response[1] = 0x0F5903FF;
                response[2] = 0xFFFFFFFF;
                response[3] = 0xE7924040;
                return (argument >> 16) == rca;
            case 7:
                response[0] = status;
                state = 4;
                return true;
            // Here CMD8 asks for the 512-byte extended CSD, while an SD card takes it as a voltage
            // check.
            case 8:
                response[0] = status;
                state = 5;
                return true;
            case 6:
                response[0] = status;
                switches.push_back(argument);
                return true;
            case 13:
            case 16:
            case 12:
                response[0] = status;
                if (index == 12) state = 4;
                return true;
            case 17:
            case 18:
                response[0] = status;
                state = 5;
                address = argument;
                return true;
            default:
                return false;
        }
    }
    Data read_data(uint8_t* data, size_t size) override {
        if (log.back() == 8 && ext_csd_silent) return Data::None;
        std::memset(data, 0, size);
        if (size == 512 && log.back() == 8) {
            const uint32_t sectors = kSectors;
            // Sector count in bytes 212 to 215, lowest byte first; this relies on a little-endian
            // machine.
            std::memcpy(data + 212, &sectors, 4);
            data[196] = 0x07;
            state = 4;
        }
        return Data::Ok;
    }
    Data write_data(const uint8_t*, size_t) override { return Data::CrcError; }

    uint32_t state = 0, rca = 0, address = 0;
    bool ext_csd_silent = false;  // the extended CSD never comes
    std::vector<uint8_t> log;
    std::vector<uint32_t> switches;
};

TEST(SdmmcEmmc, BringsUpAnEmmcDeviceWithoutTryingSd) {
    EmmcDevice device;
    board::attach_sd_card(&device);
    KovaHalSdInfo info{};
    test::RunConfig config;
    config.debug_log = true;
    auto result = test::run_system(
        [&] {
            kova_hal_sdmmc_init(false);
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            kova_hal_sdmmc_get_card_info(&info);
            alignas(4) static uint8_t buffer[512];
            EXPECT_TRUE(kova_hal_sdmmc_read_blocks(buffer, 1000, 1, 10000));
        },
        config);
    // The device is a local variable, so the slot must let go of it before the test returns.
    board::attach_sd_card(nullptr);
    test::expect_finished(result);
    EXPECT_NE(result.console.find("Found high capacity MMC"), std::string::npos) << result.console;
    EXPECT_EQ(result.console.find("trying SD card"), std::string::npos);
    EXPECT_EQ(info.type, KovaHalSdTypeMMCHighCapacity);
    EXPECT_EQ(info.logical_block_count, EmmcDevice::kSectors);
    // Byte addressing would have sent 512000.
    EXPECT_EQ(device.address, 1000u);  // sector addressing
    // Power class, then the 4-bit bus, then high speed.
    ASSERT_GE(device.switches.size(), 3u);
    // A switch argument holds the access mode in bits 25:24, the index in 23:16, the value in
    // 15:8. Index 183 set to 1 is the 4-bit bus.
    EXPECT_EQ((device.switches[0] >> 16) & 0xFF, 187u);
    EXPECT_EQ(device.switches[1], (3u << 24) | (183u << 16) | (1u << 8));
    EXPECT_EQ((device.switches[2] >> 16) & 0xFF, 185u);
}

// The tick (ms) at the start of the first console line holding `text`, or -1.
long tick_of(const std::string& console, const std::string& text) {
    const size_t at = console.find(text);
    if (at == std::string::npos) return -1;
    // The line begins after the last newline before the match, or at 0 on the first line; strtol
    // reads its leading digits and stops at the first other character.
    const size_t line = console.rfind('\n', at);
    return std::strtol(console.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10);
}

// The extended CSD read at the 400 kHz start-up clock gives up after its own 5 s, long before the
// host's data time-out of 5000000 bus clocks (12.5 s) would end it.
TEST(SdmmcEmmc, ExtendedCsdThatNeverComesFailsAfterFiveSeconds) {
    EmmcDevice device;
    device.ext_csd_silent = true;
    board::attach_sd_card(&device);
    long started = -1;
    auto result = test::run_system([&] {
        kova_hal_sdmmc_init(false);
        started = long(kova_get_tick());
        EXPECT_FALSE(kova_hal_sdmmc_init_card());
        EXPECT_FALSE(kova_hal_sd_alive());
    });
    board::attach_sd_card(nullptr);
    test::expect_finished(result);
    EXPECT_NE(result.console.find("SDMMC_ReadFIFO failed with timeout"), std::string::npos) << result.console;
    const long failed = tick_of(result.console, "sdmmc_mmc_init_card failed with error 0x00000008");
    ASSERT_GE(failed, 0) << result.console;
    // 135 ms of supply wait and the commands before it, then the 5 s limit.
    EXPECT_GE(failed - started, 5000);
    // Far enough below 12500 ms to tell the 5 s limit from the data time-out.
    EXPECT_LT(failed - started, 5500);
    EXPECT_NE(result.console.find("MMC init failed, trying SD card"), std::string::npos);
}

TEST(SdFaults, ParsesTheListAndRefusesWhatItDoesNotKnow) {
    sdcard::Faults faults;
    std::string error;
    ASSERT_TRUE(
        sdcard::Faults::parse("read-error@7,write-error@0x10,hang@3,remove@250,write-protect,locked,"
                              "no-wide-bus,cid-error,csd-error,scr-error,status-error",
                              faults, error));
    EXPECT_TRUE(faults.locked && faults.no_wide_bus && faults.cid_error && faults.csd_error &&
                faults.scr_error && faults.status_error);
    EXPECT_EQ(faults.read_error, std::set<uint32_t>{7});
    EXPECT_EQ(faults.write_error, std::set<uint32_t>{16});
    EXPECT_EQ(faults.hang, std::set<uint32_t>{3});
    EXPECT_EQ(faults.remove_at_ms, 250u);
    EXPECT_TRUE(faults.write_protect);
    // In turn: no number, not a number, an unknown name, a minus sign, 2^32 which is one too many
    // for a block number, and a number on a flag that takes none.
    for (const char* bad :
         {"read-error", "read-error@x", "melt@3", "hang@-1", "hang@4294967296", "locked@1"}) {
        EXPECT_FALSE(sdcard::Faults::parse(bad, faults, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(SdCardImage, RefusesImagesThatAreNoCard) {
    auto path = std::filesystem::temp_directory_path() / ("sdcard-size-" + std::to_string(getpid()) + ".img");
    // An empty file, and 524800 bytes: one unit of 512 KiB plus a single block.
    for (uint64_t size : {uint64_t(0), uint64_t(512 * 1024 + 512)}) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
        sdcard::SdCard card(path.string());
        std::string error;
        EXPECT_FALSE(card.open(error)) << size;
        EXPECT_NE(error.find("multiple of 512 KiB"), std::string::npos);
    }
    sdcard::SdCard missing((path.string() + ".missing"));
    std::string error;
    EXPECT_FALSE(missing.open(error));
    std::filesystem::remove(path);
}

}  // namespace
