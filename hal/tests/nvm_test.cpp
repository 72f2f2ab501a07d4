/*
 * Exercises the settings kept in the board's backup registers, as firmware sees them through the
 * HAL after early init. Each test prepares registers or a backing file from the host side, boots
 * inside run_in_system, copies results out through captured locals and compares them after the
 * run. Register writes have to come before the run, since early init checks the header and keeps
 * or resets the area. The file tests configure the board twice, so the second one can only know
 * what reached the file.
 */
#include "hal_fixture.h"

#include <hal/debug.h>
#include <hal/init.h>
#include <hal/nvm.h>
#include <hal/power.h>
#include <hal/rtc.h>

#include <core/log.h>
#include <core/thread.h>

#include <cstdio>
#include <fstream>

namespace {

using hal_test::BoardTest;

constexpr size_t kMagic = board::kNvmFirstRegister + 0;
constexpr size_t kVersion = board::kNvmFirstRegister + 1;
constexpr size_t kFlags = board::kNvmFirstRegister + 2;
constexpr size_t kBootMode = board::kNvmFirstRegister + 3;

// Level None and mode Update differ from what a fresh board must report, so a run that ends before
// the reads can't pass the fresh-board test on these defaults.
struct EarlyState {
    KovaLogLevel level = KovaLogLevelNone;
    bool debug_port = false;
    bool debug_flag = false;
    KovaHalNvmBootMode boot_mode = KovaHalNvmBootModeUpdate;
};

EarlyState run_early_init() {
    EarlyState state;
    auto result = test::run_in_system([&] {
        // The reads come after this call because it validates the area and picks the log level and
        // debug port from the debug flag.
        kova_hal_init_early();
        state.level = kova_log_get_level();
        state.debug_port = board::debug_port_enabled();
        state.debug_flag = kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug);
        state.boot_mode = kova_hal_nvm_get_boot_mode();
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    return state;
}

using NvmTest = BoardTest;

TEST_F(NvmTest, FreshBoardStartsWithResetArea) {
    EarlyState state = run_early_init();
    EXPECT_EQ(state.level, KovaLogLevelInfo);
    EXPECT_FALSE(state.debug_port);
    EXPECT_FALSE(state.debug_flag);
    EXPECT_EQ(state.boot_mode, KovaHalNvmBootModeNormal);
    EXPECT_EQ(board::backup_register(kMagic), 0xB00B0005u);
    EXPECT_EQ(board::backup_register(kVersion), 1u);
}

TEST_F(NvmTest, DebugFlagSelectsDebugLevelAndDebugPort) {
    board::set_nvm_flag(KovaHalNvmFlagDebug, true);
    board::set_boot_mode(KovaHalNvmBootModeUpdate);
    EarlyState state = run_early_init();
    EXPECT_EQ(state.level, KovaLogLevelDebug);
    EXPECT_TRUE(state.debug_port);
    EXPECT_TRUE(state.debug_flag);
    EXPECT_EQ(state.boot_mode, KovaHalNvmBootModeUpdate);
}

TEST_F(NvmTest, DamagedHeaderResetsAreaAndDefaultLevel) {
    struct Case {
        size_t word;
        uint32_t value;
    };
    // Each case is one off from a valid header: magic 0xB00B0004 against 0xB00B0005, version 2
    // against 1.
    for (const Case& c : {Case{kMagic, 0xB00B0004u}, Case{kVersion, 2u}}) {
        SCOPED_TRACE(c.word);
        board::configure({});
        board::set_nvm_flag(KovaHalNvmFlagDebug, true);
        board::set_boot_mode(KovaHalNvmBootModeUpdate);
        // The damage goes in last, because setting a flag leaves a valid header behind and could
        // repair it.
        board::set_backup_register(c.word, c.value);
        EarlyState state = run_early_init();
        EXPECT_EQ(state.level, KovaLogLevelInfo);
        EXPECT_FALSE(state.debug_port);
        EXPECT_FALSE(state.debug_flag);
        EXPECT_EQ(state.boot_mode, KovaHalNvmBootModeNormal);
        EXPECT_EQ(board::backup_register(kMagic), 0xB00B0005u);
        EXPECT_EQ(board::backup_register(kVersion), 1u);
        EXPECT_EQ(board::backup_register(kFlags), 0u);
    }
}

TEST_F(NvmTest, FlagNumbersAndBootModeByte) {
    board::set_nvm_flag(KovaHalNvmFlagDebug, false);  // valid header
    // All 32 bits are set, so flag 31 must read true, while 32, one past the register, must read
    // false although a bare 32-bit shift by 32 has no defined result in C.
    board::set_backup_register(kFlags, 0xFFFFFFFFu);
    // Only the low byte, 0x01, counts as the mode; the 0x02 above it must not keep the result from
    // being Update.
    board::set_backup_register(kBootMode, 0x0201u);
    bool flag31 = false, flag32 = true;
    KovaHalNvmBootMode mode = KovaHalNvmBootModeNormal;
    test::run_in_system([&] {
        kova_hal_init_early();
        flag31 = kova_hal_nvm_is_flag_set(static_cast<KovaHalNvmFlag>(31));
        flag32 = kova_hal_nvm_is_flag_set(static_cast<KovaHalNvmFlag>(32));
        mode = kova_hal_nvm_get_boot_mode();
    });
    EXPECT_TRUE(flag31);
    EXPECT_FALSE(flag32);
    EXPECT_EQ(mode, KovaHalNvmBootModeUpdate);
}

class NvmFileTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        path_ = ::testing::TempDir() + "hal_nvm_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        // A file left by an interrupted run would otherwise be loaded as the starting state.
        std::remove(path_.c_str());
        config_.nvm_path = path_;
    }
    void TearDown() override {
        BoardTest::TearDown();
        std::remove(path_.c_str());
    }
    std::string path_;
    board::Config config_;
};

TEST_F(NvmFileTest, BackupDomainSurvivesResetThroughFile) {
    board::configure(config_);
    board::set_boot_mode(KovaHalNvmBootModeUpdate);
    board::set_nvm_flag(KovaHalNvmFlagDetailedFilename, true);

    auto first = test::run_in_system([] {
        kova_hal_init_early();
        kova_hal_rtc_init();
        DateTime datetime = {
            .hour = 10, .minute = 0, .second = 0, .day = 15, .month = 6, .year = 2030, .weekday = 6};
        kova_hal_rtc_set_datetime(&datetime);
        // Three and a half seconds make three whole ones, and the half keeps the result clear of a
        // second boundary.
        kova_delay_ms(3500);
        kova_hal_power_reset();
    });
    EXPECT_EQ(first.outcome.kind, sim::OutcomeKind::Reset);
    board::end_of_run(first.outcome);

    // A new board object knows only the file.
    board::configure(config_);
    KovaHalNvmBootMode mode = KovaHalNvmBootModeNormal;
    bool detailed = false;
    uint32_t timestamp = 0;
    auto second = test::run_in_system([&] {
        kova_hal_init_early();
        // The date isn't set in this run; if the clock were treated as new, the timestamp would be
        // 1735689600, the start of 2025.
        kova_hal_rtc_init();
        mode = kova_hal_nvm_get_boot_mode();
        detailed = kova_hal_nvm_is_flag_set(KovaHalNvmFlagDetailedFilename);
        timestamp = kova_hal_rtc_get_timestamp();
    });
    EXPECT_EQ(second.outcome.kind, sim::OutcomeKind::Finished) << second.outcome.message;
    EXPECT_EQ(mode, KovaHalNvmBootModeUpdate);
    EXPECT_TRUE(detailed);
    EXPECT_EQ(timestamp, 1907748003u);  // 2030-06-15 10:00:03: the clock went on during the first run
}

TEST_F(NvmFileTest, UnreadableFileGivesFreshDomain) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the board is configured with that path.
    std::ofstream(path_) << "not a backup domain";
    board::configure(config_);
    KovaHalNvmBootMode mode = KovaHalNvmBootModeUpdate;
    uint32_t timestamp = 0;
    test::run_in_system([&] {
        kova_hal_init_early();
        kova_hal_init();
        mode = kova_hal_nvm_get_boot_mode();
        timestamp = kova_hal_rtc_get_timestamp();
    });
    EXPECT_EQ(mode, KovaHalNvmBootModeNormal);
    EXPECT_EQ(timestamp, 1735689600u);

    // The domain set up by that run is what the file holds now.
    board::configure(config_);
    EXPECT_EQ(board::backup_register(board::kRtcMarkerRegister), KOVA_HAL_RTC_MARKER);
    EXPECT_EQ(board::backup_register(kMagic), 0xB00B0005u);
}

}  // namespace
