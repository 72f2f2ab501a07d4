/*
 * Drives the flash driver from inside a simulated system and compares three records: the board's
 * log of controller operations, the bytes of the flash image, and elapsed virtual time. A typical
 * test configures the board, sets registers or arms a fault, runs driver calls as a task, then
 * inspects the log and image once the run has ended. Tests with a backing file also end the run
 * explicitly, which stores the image, and configure the board again to load it like a power cycle.
 * Several tests loop over cases on one board, so the board is configured afresh before each case
 * that needs a clean log.
 */
#include "hal_fixture.h"

#include <hal/flash.h>
#include <hal/init.h>
#include <hal_host/flash.h>
#include <hal_host/power_cut.h>

#include <core/kova.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

namespace {

using board::flash::Fault;
using board::flash::Operation;
namespace flash = board::flash;

// Driver calls and logged operations use absolute addresses, while the image is indexed from 0, so
// this is subtracted wherever the image is accessed.
constexpr size_t kBase = 0x08000000;
constexpr size_t kPage = 8192;

// Values wrap modulo 256: seed 0x40 gives 0x40, 0x47, 0x4E and so on. Two different seeds differ
// at every index by the same amount, which lets the power cut tests tell old bytes from new ones
// at any position.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// Takes an absolute address and returns a copy, so the result keeps its value when the flash
// changes later. The range is not checked and has to lie inside the image.
std::vector<uint8_t> image_bytes(size_t address, size_t size) {
    auto image = flash::image();
    return {image.begin() + (address - kBase), image.begin() + (address - kBase + size)};
}

// Runs `body` and returns the virtual time it took.
uint64_t timed_run(const std::function<void()>& body) {
    uint64_t elapsed = 0;
    auto result = test::run_in_system([&] {
        // The clock is read inside the task, so whatever the system spends before the body starts
        // is not counted. If the body halts, the assignment after it is never reached and the
        // result stays 0.
        const uint64_t start = sim::now_us();
        body();
        elapsed = sim::now_us() - start;
    });
    // Checked here for all callers: a body that crashes fails the test even where the returned
    // time is ignored.
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    return elapsed;
}

using FlashTest = hal_test::BoardTest;

TEST_F(FlashTest, GeometryFollowsTheSizeRegister) {
    EXPECT_EQ(kova_hal_flash_get_page_size(), kPage);
    EXPECT_EQ(kova_hal_flash_get_base(), kBase);

    struct Case {
        uint16_t size_register;
        size_t free_end;
    };
    // The register counts KiB: 2048 puts the end at 0x08000000 + 0x200000 = 0x08200000. The values
    // 0 and 0xFFFF carry no usable size and give the same end as 4096.
    for (const Case& c :
         {Case{4096, 0x08400000}, Case{0, 0x08400000}, Case{0xFFFF, 0x08400000}, Case{2048, 0x08200000}}) {
        SCOPED_TRACE(c.size_register);
        flash::set_size_register(c.size_register);
        EXPECT_EQ(reinterpret_cast<size_t>(kova_hal_flash_get_free_end_address()), c.free_end);
        EXPECT_EQ(kova_hal_flash_get_page_number(kBase), 0);
        EXPECT_EQ(kova_hal_flash_get_page_number(0x08001FFF), 0);
        EXPECT_EQ(kova_hal_flash_get_page_number(0x08002000), 1);
        EXPECT_EQ(kova_hal_flash_get_page_number(0x07FFFFFF), -1);
        // The last byte before the end belongs to the last page: 511 for 4096 KiB, 255 for 2048
        // KiB. The end address itself is exclusive and, like an address below the base, gives -1.
        EXPECT_EQ(kova_hal_flash_get_page_number(c.free_end - 1), int16_t((c.free_end - 1 - kBase) / kPage));
        EXPECT_EQ(kova_hal_flash_get_page_number(c.free_end), -1);
    }
}

TEST_F(FlashTest, ProgramWritesBurstsThenPaddedQuadWordsAndLeavesOtherPagesAlone) {
    const auto neighbour = pattern(kPage, 0x11);
    const auto data = pattern(200, 0x40);
    uint64_t elapsed = 0;
    timed_run([&] {
        kova_hal_flash_program_page(4, neighbour.data(), uint16_t(kPage));
        kova_hal_flash_program_page(6, neighbour.data(), uint16_t(kPage));
        // Page 5 held something before: programming erases it first.
        kova_hal_flash_program_page(5, neighbour.data(), 100);
        // Drops the records of the three preparing calls, so that the indices below count from the
        // erase of the call under test.
        flash::clear_operations();
        const uint64_t start = sim::now_us();
        kova_hal_flash_program_page(5, data.data(), uint16_t(data.size()));
        elapsed = sim::now_us() - start;
    });
    // 200 bytes split into one burst of 128 and 72 left over, which take four full quad-words and
    // a fifth with 8 data bytes. With the erase that makes the seven operations expected next.
    EXPECT_EQ(elapsed, flash::kEraseUs + flash::kBurstUs + 5 * flash::kQuadWordUs);

    const auto& ops = flash::operations();
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[0].operation, Operation::Erase);
    EXPECT_EQ(ops[0].address, kBase + 5 * kPage);
    EXPECT_EQ(ops[1].operation, Operation::Burst);
    EXPECT_EQ(ops[1].data, std::vector<uint8_t>(data.begin(), data.begin() + 128));
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        const auto& qw = ops[2 + i];
        EXPECT_EQ(qw.operation, Operation::QuadWord);
        EXPECT_EQ(qw.address, kBase + 5 * kPage + 128 + 16 * i);
        // For the last quad-word, i = 4, `from` is 192 and only 8 bytes of data remain. The other
        // 8 are expected as 0xFF, the erased value, so padding leaves the page looking untouched
        // there.
        const size_t from = 128 + 16 * i, count = std::min<size_t>(16, data.size() - from);
        std::vector<uint8_t> expected(data.begin() + from, data.begin() + from + count);
        expected.resize(16, 0xFF);
        EXPECT_EQ(qw.data, expected);
    }

    std::vector<uint8_t> page5 = data;
    page5.resize(kPage, 0xFF);
    EXPECT_EQ(image_bytes(kBase + 5 * kPage, kPage), page5);
    EXPECT_EQ(image_bytes(kBase + 4 * kPage, kPage), neighbour);
    EXPECT_EQ(image_bytes(kBase + 6 * kPage, kPage), neighbour);
    // Page 7 was never programmed, so it shows the erased state of a fresh image, whereas pages 4
    // and 6 show that the erase of page 5 stays within its borders.
    EXPECT_EQ(image_bytes(kBase + 7 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
}

// 8192 / 128 = 64 leaves no remainder, so no quad-word may appear: the log holds the erase and 64
// bursts. The comparison runs inside the timed body, and the exact time expected afterwards means
// that reading the memory map costs no virtual time.
TEST_F(FlashTest, FullPageIsSixtyFourBurstsAndReadableThroughTheMemoryMap) {
    const auto data = pattern(kPage, 3);
    bool equal = false;
    const uint64_t elapsed = timed_run([&] {
        kova_hal_flash_program_page(255, data.data(), uint16_t(kPage));
        equal = std::memcmp(kova_hal_flash_memory(kBase + 255 * kPage), data.data(), kPage) == 0;
    });
    EXPECT_TRUE(equal);
    EXPECT_EQ(elapsed, flash::kEraseUs + 64 * flash::kBurstUs);
    size_t bursts = 0;
    for (const auto& op : flash::operations()) bursts += op.operation == Operation::Burst;
    EXPECT_EQ(bursts, 64u);
    EXPECT_EQ(flash::operations().size(), 65u);
}

// The size register also decides where the second bank starts, at half the flash. With 2048 KiB
// there are 256 pages, 128 per bank, so page 128 is index 0 of bank 2; with 4096 KiB page 255 is
// still the last of bank 1; with 1024 KiB bank 2 begins at page 64.
TEST_F(FlashTest, PagesAreErasedInTheirBank) {
    struct Case {
        uint16_t size_register;
        uint8_t page;
        uint8_t bank;
        uint8_t index;
    };
    const Case cases[] = {
        {2048, 0, 1, 0},     {2048, 127, 1, 127}, {2048, 128, 2, 0},
        {2048, 255, 2, 127}, {4096, 255, 1, 255}, {1024, 64, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size_register << " page " << int(c.page));
        board::configure({});
        flash::set_size_register(c.size_register);
        // A fresh page already reads 0xFF, so one byte is made 0 first; otherwise the last check
        // would hold even if nothing had been erased.
        flash::image()[c.page * kPage] = 0;
        timed_run([&] { kova_hal_flash_erase(c.page); });
        ASSERT_EQ(flash::operations().size(), 1u);
        EXPECT_EQ(flash::operations()[0].bank, c.bank);
        EXPECT_EQ(flash::operations()[0].index, c.index);
        EXPECT_EQ(flash::operations()[0].address, kBase + c.page * kPage);
        EXPECT_EQ(flash::image()[c.page * kPage], 0xFF);
    }
}

TEST_F(FlashTest, MisuseIsFatal) {
    // One byte longer than a page, so the call with length 8193 has real memory behind its whole
    // length and can fail only on the length itself.
    const std::vector<uint8_t> data(kPage + 1, 0);
    struct Case {
        const char* what;
        uint16_t size_register;
        std::function<void()> call;
        bool fatal;
    };
    // The accepted cases sit right beside refused ones: 1024 KiB is 128 pages, so page 127 may be
    // erased and 128 may not. For reads the end address itself is allowed, and one byte past it is
    // fatal.
    const Case cases[] = {
        {"length 0", 4096, [&] { kova_hal_flash_program_page(1, data.data(), 0); }, true},
        {"length 8193", 4096, [&] { kova_hal_flash_program_page(1, data.data(), uint16_t(kPage + 1)); },
         true},
        {"null data", 4096, [] { kova_hal_flash_program_page(1, nullptr, 16); }, true},
        {"program above 1 MiB", 1024, [&] { kova_hal_flash_program_page(128, data.data(), 16); }, true},
        {"erase above 1 MiB", 1024, [] { kova_hal_flash_erase(128); }, true},
        {"erase in 1 MiB", 1024, [] { kova_hal_flash_erase(127); }, false},
        {"size register unset", 0xFFFF, [&] { kova_hal_flash_program_page(200, data.data(), 16); }, false},
        {"read below the base", 4096, [] { kova_hal_flash_memory(kBase - 1); }, true},
        {"read past the end", 4096, [] { kova_hal_flash_memory(0x08400001); }, true},
        {"end of the map", 4096, [] { kova_hal_flash_memory(0x08400000); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board::configure({});
        flash::set_size_register(c.size_register);
        auto result = test::run_in_system(c.call);
        if (c.fatal) {
            EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
            // A refused call must stop before its first controller operation; a check placed after
            // the erase would already have cost the page its contents.
            EXPECT_TRUE(flash::operations().empty());
        } else {
            EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        }
    }
}

TEST_F(FlashTest, ControllerFaultsHaltWithTheirMessage) {
    struct Case {
        Operation operation;
        Fault fault;
        const char* message;
        uint64_t after_us;  // virtual time from the call to the halt
    };
    // One second in microseconds, the length of the driver's waits in this table apart from the
    // erase, which is given three. Times are counted from the call, so a fault in a later
    // operation includes the earlier ones: a quad-word fault comes after a complete erase and
    // burst.
    constexpr uint64_t s = 1000000;
    const Case cases[] = {
        {Operation::Erase, Fault::BusyBefore, "BSY timeout: Erase pre-op", s},
        {Operation::Erase, Fault::Hang, "erase timeout", 3 * s},
        {Operation::Erase, Fault::Error, "kova_check failed", flash::kEraseUs},
        {Operation::Burst, Fault::BusyBefore, "BSY timeout: Burst pre-op", flash::kEraseUs + s},
        {Operation::Burst, Fault::WdwBefore, "kova_check failed", flash::kEraseUs},
        {Operation::Burst, Fault::WdwStuck, "BSY/WDW timeout: Burst write", flash::kEraseUs + s},
        {Operation::Burst, Fault::Hang, "BSY clear timeout: Burst write", flash::kEraseUs + s},
        {Operation::Burst, Fault::Error, "kova_check failed", flash::kEraseUs + flash::kBurstUs},
        {Operation::QuadWord, Fault::BusyBefore, "BSY timeout: QW pre-write",
         flash::kEraseUs + flash::kBurstUs + s},
        {Operation::QuadWord, Fault::WdwBefore, "WDW timeout: QW pre-write",
         flash::kEraseUs + flash::kBurstUs + s},
        {Operation::QuadWord, Fault::WdwStuck, "WDW timeout: QW write",
         flash::kEraseUs + flash::kBurstUs + s},
        {Operation::QuadWord, Fault::Hang, "BSY clear timeout: QW write",
         flash::kEraseUs + flash::kBurstUs + s},
        {Operation::QuadWord, Fault::Error, "error: QW write",
         flash::kEraseUs + flash::kBurstUs + flash::kQuadWordUs},
    };
    // The burst takes 128 bytes and the 2 left over go into a padded quad-word, so a single call
    // reaches all three operations that can be armed.
    const auto data = pattern(130, 9);  // one burst, one quad-word
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        board::configure({});
        flash::arm_fault(c.operation, c.fault);
        // Declared outside the task and set by reference because the faulty call halts the run:
        // nothing after it in the body executes, and the halt time comes from the outcome instead.
        uint64_t start = 0;
        auto result = test::run_in_system([&] {
            start = sim::now_us();
            kova_hal_flash_program_page(2, data.data(), uint16_t(data.size()));
        });
        EXPECT_TRUE(test::crashed_with(result, c.message)) << result.outcome.message;
        EXPECT_EQ(result.outcome.time_us - start, c.after_us);
    }
}

TEST_F(FlashTest, InterruptsWaitForTheEraseAndForTheProgramming) {
    const auto data = pattern(kPage, 1);
    std::vector<uint64_t> events;
    uint64_t written_at = 0;
    timed_run([&] {
        // Due 100 us into the erase, but expected only when the erase ends. The second event falls
        // due 100 us into the programming and is held until all 64 bursts are done. So interrupts
        // get their turn between erase and programming, but not between bursts.
        sim::schedule_in(100, [&] { events.push_back(sim::now_us()); });
        sim::schedule_in(flash::kEraseUs + 100, [&] { events.push_back(sim::now_us()); });
        kova_hal_flash_program_page(0, data.data(), uint16_t(kPage));
        written_at = sim::now_us();
        // Keeps the system running after the page is written, so an event released too late would
        // still be recorded, with a time that fails the comparison.
        kova_delay_ms(1);
    });
    // Recorded times are absolute, so the first expected value also relies on the body starting at
    // virtual time 0.
    EXPECT_EQ(events, (std::vector<uint64_t>{flash::kEraseUs, written_at}));
}

TEST_F(FlashTest, InitClearsOptionBit28Once) {
    flash::set_option_bit28(true);
    timed_run([] { kova_hal_flash_init(); });
    EXPECT_FALSE(flash::option_bit28());
    ASSERT_EQ(flash::operations().size(), 1u);
    EXPECT_EQ(flash::operations()[0].operation, Operation::OptionProgram);

    flash::clear_operations();
    // The bit is already clear from the run before, so a complete start-up must not program the
    // option bytes again.
    timed_run([] { kova_hal_init(); });
    EXPECT_TRUE(flash::operations().empty());

    struct Case {
        Fault fault;
        const char* message;
    };
    for (const Case& c :
         {Case{Fault::BusyBefore, "BSY timeout"}, Case{Fault::Hang, "BSY timeout: programming option bytes"},
          Case{Fault::Error, "kova_check failed"}}) {
        SCOPED_TRACE(c.message);
        board::configure({});
        // The bit has to be set again for each case: with it clear, initialisation has nothing to
        // program and the armed fault would never be met.
        flash::set_option_bit28(true);
        flash::arm_fault(Operation::OptionProgram, c.fault);
        EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_hal_flash_init(); }), c.message));
    }
}

// Gives each test its own backing file for the flash. The configuration is only prepared here;
// tests apply it themselves, which lets them put a file in place first or configure repeatedly to
// imitate power cycles.
class FlashFileTest : public hal_test::BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        // The test's name is part of the path, so tests of this fixture running side by side do
        // not share a file.
        path_ = ::testing::TempDir() + "hal_flash_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        // An existing file would be loaded as flash contents, so one left by an aborted run has to
        // go before the test starts.
        std::remove(path_.c_str());
        config_.flash_path = path_;
    }
    void TearDown() override {
        BoardTest::TearDown();
        std::remove(path_.c_str());
    }
    // Gives an empty vector when the file cannot be opened. Callers that slice the result
    // therefore assert its size first, as iterators past the end would be invalid.
    std::vector<uint8_t> file_bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string path_;
    board::Config config_;
};

TEST_F(FlashFileTest, ImageIsCreatedErasedAndKeptAcrossRuns) {
    board::configure(config_);
    auto idle = test::run_in_system([] {});
    board::end_of_run(idle.outcome);
    // The run did no flash operation at all, yet the file is written in full size and erased
    // throughout.
    EXPECT_EQ(file_bytes(), std::vector<uint8_t>(flash::kImageSize, 0xFF));

    const auto data = pattern(300, 5);
    auto write = test::run_in_system([&] { kova_hal_flash_program_page(17, data.data(), 300); });
    board::end_of_run(write.outcome);

    board::configure(config_);  // power cycle: only the file remains
    bool equal = false;
    test::run_in_system(
        [&] { equal = std::memcmp(kova_hal_flash_memory(kBase + 17 * kPage), data.data(), 300) == 0; });
    EXPECT_TRUE(equal);
    const auto bytes = file_bytes();
    ASSERT_EQ(bytes.size(), flash::kImageSize);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17 * kPage, bytes.begin() + 17 * kPage + 300), data);
}

TEST_F(FlashFileTest, ShortFileIsTheStartOfTheFlash) {
    const auto firmware = pattern(10000, 77);
    {
        // The stream lives in its own block so that it is closed, and its bytes are flushed,
        // before the board reads the file.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(firmware.data()), std::streamsize(firmware.size()));
    }
    board::configure(config_);
    EXPECT_EQ(image_bytes(kBase, firmware.size()), firmware);
    // The 10000 bytes end inside page 1, at offset 1808, and the bytes right behind them read as
    // erased. Ending the run then extends the file to the whole flash.
    EXPECT_EQ(image_bytes(kBase + firmware.size(), 16), std::vector<uint8_t>(16, 0xFF));
    board::end_of_run({});
    EXPECT_EQ(file_bytes().size(), flash::kImageSize);
}

TEST_F(FlashFileTest, PowerCutLeavesTheOperationUnderWayPartlyDone) {
    // Page 5 holds `old` when a program of `data` begins: an erase of 1500 us, then 64 bursts of
    // 758 us. The image written after a cut keeps the elapsed fraction of the operation under way.
    const auto old = pattern(kPage, 1);
    const auto data = pattern(kPage, 2);
    struct Case {
        const char* what;
        uint64_t after_us;
        size_t new_bytes;     // leading bytes of the page that hold `data`
        size_t erased_bytes;  // bytes after them that are erased; the rest holds `old`
    };
    // The erase is cut at 500 of 1500 us, so 8192 / 3 = 2730 bytes are erased and the rest keeps
    // `old`. The second cut comes 379 us into a burst of 758, after two whole ones: 256 + 64 new
    // bytes, then 7872 erased. The third comes 1000 us after the last burst, with no operation
    // under way.
    const Case cases[] = {
        {"a third into the erase", 500, 0, kPage / 3},
        {"half into the third burst", 1500 + 2 * 758 + 379, 256 + 64, kPage - 256 - 64},
        {"after the last burst", 1500 + 64 * 758 + 1000, kPage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path_.c_str());
        board::configure(config_);
        board::end_of_run(test::run_in_system([&] { kova_hal_flash_program_page(5, old.data(), kPage); }).outcome);

        board::configure(config_);
        uint64_t start = 0;  // when the test task's body begins, the same in every run
        // A run that only reads the clock. The time limit must be set before the real run starts,
        // so the moment its body begins has to be known beforehand.
        test::run_in_system([&] { start = sim::now_us(); });
        board::configure(config_);
        test::RunConfig config;
        config.max_time_us = start + c.after_us;
        auto cut = test::run_in_system([&] { kova_hal_flash_program_page(5, data.data(), kPage); }, config);
        // Only the cut after the last burst lets the body return before the limit; the other two
        // stop the run in the middle of the driver call.
        EXPECT_EQ(cut.outcome.kind,
                  c.new_bytes < kPage ? sim::OutcomeKind::TimeLimit : sim::OutcomeKind::Finished);
        // The cut time must be given before the run is ended, since ending it is what stores the
        // partly done image in the file.
        board::power_cut(start + c.after_us);
        board::end_of_run(cut.outcome);

        std::vector<uint8_t> expected(data.begin(), data.begin() + c.new_bytes);
        expected.insert(expected.end(), c.erased_bytes, 0xFF);
        // `expected.size()` is read before the insertion, so `old` continues at the same offset in
        // the page. When the new and erased bytes already fill the page, nothing is added.
        expected.insert(expected.end(), old.begin() + expected.size(), old.end());
        const auto bytes = file_bytes();
        ASSERT_EQ(bytes.size(), flash::kImageSize);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 5 * kPage, bytes.begin() + 6 * kPage), expected);
    }
}

TEST_F(FlashFileTest, PowerCutAtAWriteLeavesItsShareAndEndsTheRun) {
    // Programming page 5 over `old` is write 1 (the erase), then writes 2 to 65 (64 bursts).
    const auto old = pattern(kPage, 1);
    const auto data = pattern(kPage, 2);
    struct Case {
        const char* what;
        uint64_t write;
        double share;
        size_t new_bytes;     // leading bytes of the page that hold `data`
        size_t erased_bytes;  // bytes after them that are erased; the rest holds `old`
    };
    const Case cases[] = {
        {"a quarter of the erase", 1, 0.25, 0, kPage / 4},
        {"none of the erase", 1, 0.0, 0, 0},
        {"half of the third burst", 4, 0.5, 256 + 64, kPage - 256 - 64},
        {"all of the last burst", 65, 1.0, kPage, 0},
        {"a write the run never makes", 66, 0.5, kPage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path_.c_str());
        // Writes are numbered from 1, so 0 matches none of them and disarms the cut. Without this,
        // the cut from the previous case could strike while `old` is being laid down.
        board::power::arm_write_cut(0, 0.5);
        board::configure(config_);
        board::end_of_run(
            test::run_in_system([&] { kova_hal_flash_program_page(5, old.data(), kPage); }).outcome);

        board::configure(config_);
        board::power::arm_write_cut(c.write, c.share);
        // A cut ends the run inside the driver call, so this stays false exactly when a cut
        // happened.
        bool returned = false;
        auto cut = test::run_in_system([&] {
            kova_hal_flash_program_page(5, data.data(), kPage);
            returned = true;
        });
        board::end_of_run(cut.outcome);
        const board::power::Cut& write_cut = board::power::write_cut();
        EXPECT_EQ(write_cut.happened, c.write <= 65);
        EXPECT_EQ(returned, !write_cut.happened);
        EXPECT_EQ(board::power::writes(board::power::WriteKind::FlashErase), 1u);
        // The write that is cut counts too, even with a share of 0. Write 1 is the erase, so a cut
        // at write 4 leaves 3 program writes and one at write 1 leaves none; number 66 is never
        // reached, and all 64 bursts are counted.
        EXPECT_EQ(board::power::writes(board::power::WriteKind::FlashProgram),
                  std::min<uint64_t>(c.write, 65) - 1);
        if (write_cut.happened) {
            EXPECT_EQ(write_cut.index, c.write);
            EXPECT_EQ(write_cut.kind, c.write == 1 ? board::power::WriteKind::FlashErase
                                                   : board::power::WriteKind::FlashProgram);
        }

        std::vector<uint8_t> expected(data.begin(), data.begin() + c.new_bytes);
        expected.insert(expected.end(), c.erased_bytes, 0xFF);
        expected.insert(expected.end(), old.begin() + expected.size(), old.end());
        const auto bytes = file_bytes();
        ASSERT_EQ(bytes.size(), flash::kImageSize);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 5 * kPage, bytes.begin() + 6 * kPage), expected);
    }
    // The armed cut is not tied to this fixture object, so it is disarmed for the tests that
    // follow in the same process.
    board::power::arm_write_cut(0, 0.5);
}

}  // namespace
