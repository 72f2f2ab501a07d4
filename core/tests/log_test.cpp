/*
 * Checks what the logger sends to the console and to added handlers: line layout, level filtering,
 * handler order, number output and writes from an interrupt. Logging happens inside a simulated
 * system run, and the captured console text or a journal filled by handlers is compared once the
 * run is over. Expected lines need the exact tick, so tests read it right before they log.
 */
#include <core/kova.h>
#include <gtest/gtest.h>
#include <system_run.h>

#include <string>
#include <vector>

namespace {

// A sink that records what it receives, tagged with its name.
struct Recorder {
    std::string name;
    // Shared by several recorders, so one list shows the order in which the handlers were called.
    std::vector<std::string>* journal;
};

void record(const uint8_t* data, size_t size, void* context) {
    sim::HostScope host;
    auto* recorder = static_cast<Recorder*>(context);
    // The data comes with a size, so the text is built from that and not from a terminator.
    // Handler "a" receiving "x" adds "a:x".
    recorder->journal->push_back(recorder->name + ":" + std::string(reinterpret_cast<const char*>(data), size));
}

// The colour is reset before the message, so the message itself is printed uncoloured. Warning
// "Tagged" at tick 7 starts with "7 ", the colour code and "[W][Tagged] ".
std::string header(uint32_t tick, const char* colour, const char* letter, const char* tag) {
    return std::to_string(tick) + " " + colour + "[" + letter + "][" + tag + "] \033[0m";
}

TEST(Log, LineShowsTickColourLetterTagAndMessage) {
    uint32_t tick = 0;
    const auto result = test::run_in_system([&] {
        // Moves the tick away from 0, so a line that printed a constant zero would be caught.
        kova_delay_ms(7);
        tick = kova_get_tick();
        KOVA_LOG_W("Tagged", "%s=%lu %zu", "k", 4294967295ul, size_t(12));
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_GE(tick, 7u);
    EXPECT_EQ(result.console, header(tick, "\033[0;33m", "W", "Tagged") + "k=4294967295 12\r\n");
}

TEST(Log, LevelFiltersAndPresentation) {
    struct Case {
        KovaLogLevel set;
        KovaLogLevel message;
        const char* colour;  // nullptr: nothing is printed
        const char* letter;
    };
    // A message passes when its level is not more detailed than the one set. Messages logged at
    // Default pass even with the level at None, with a blank letter and no colour of their own.
    const Case cases[] = {
        {KovaLogLevelInfo, KovaLogLevelError, "\033[0;31m", "E"},
        {KovaLogLevelInfo, KovaLogLevelWarn, "\033[0;33m", "W"},
        {KovaLogLevelInfo, KovaLogLevelInfo, "\033[0;32m", "I"},
        {KovaLogLevelInfo, KovaLogLevelDebug, nullptr, nullptr},
        {KovaLogLevelDebug, KovaLogLevelDebug, "\033[0;34m", "D"},
        {KovaLogLevelDebug, KovaLogLevelTrace, nullptr, nullptr},
        {KovaLogLevelTrace, KovaLogLevelTrace, "\033[0;35m", "T"},
        {KovaLogLevelDefault, KovaLogLevelDebug, nullptr, nullptr},  // Default means Info
        {KovaLogLevelNone, KovaLogLevelError, nullptr, nullptr},
        {KovaLogLevelNone, KovaLogLevelDefault, "\033[0m", " "},
        {KovaLogLevelError, KovaLogLevelDefault, "\033[0m", " "},
    };
    for(const Case& c : cases) {
        uint32_t tick = 0;
        // A new run per row keeps the level set by one row from reaching the next.
        const auto result = test::run_in_system([&] {
            kova_log_set_level(c.set);
            tick = kova_get_tick();
            kova_log_print_format(c.message, "T", "m");
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        const std::string expected = c.colour ? header(tick, c.colour, c.letter, "T") + "m\r\n" : "";
        EXPECT_EQ(result.console, expected) << "level " << c.set << ", message " << c.message;
    }
}

TEST(Log, DefaultLevelIsStoredAsInfoAndOutOfRangeIsFatal) {
    // Starts as a value other than the expected one, so the check cannot pass without the
    // read-back.
    KovaLogLevel stored = KovaLogLevelNone;
    auto result = test::run_in_system([&] {
        kova_log_set_level(KovaLogLevelDefault);
        stored = kova_log_get_level();
    });
    EXPECT_EQ(stored, KovaLogLevelInfo);

    result = test::run_in_system([] { kova_log_set_level(static_cast<KovaLogLevel>(7)); });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

TEST(Log, HandlersAreUniqueCalledNewestFirstAndRemovable) {
    std::vector<std::string> journal;
    Recorder a{"a", &journal};
    Recorder b{"b", &journal};
    bool first_add = false, second_add = false, remove_missing = true, remove_present = false;
    const auto result = test::run_in_system([&] {
        first_add = kova_log_add_handler({record, &a});
        // The same callback and context pair is refused the second time, which is why "x" reaches
        // the journal once for "a".
        second_add = kova_log_add_handler({record, &a});
        kova_log_add_handler({record, &b});
        kova_log_puts("x");
        // Removal compares the context as well as the callback, so this finds nothing and "a"
        // stays.
        remove_missing = kova_log_remove_handler({record, &journal});  // same callback, other context
        remove_present = kova_log_remove_handler({record, &a});
        kova_log_puts("y");
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_TRUE(first_add);
    EXPECT_FALSE(second_add);
    EXPECT_FALSE(remove_missing);
    EXPECT_TRUE(remove_present);
    EXPECT_EQ(journal, (std::vector<std::string>{"b:x", "a:x", "b:y"}));
    // The console gets the text once, independently of the added handlers.
    EXPECT_EQ(result.console, "xy");
}

TEST(Log, NumbersInDecimalAndHexadecimal) {
    const auto result = test::run_in_system([] {
        for(uint32_t v : {0u, 7u, 4294967295u}) {
            kova_log_putu32(v);
            kova_log_puts(",");
        }
        // Hexadecimal output is lower case without prefix or leading zeros: 0x2000 prints as 2000,
        // and zero still prints one digit.
        for(uint32_t v : {0u, 0x2000u, 0xABCDEF01u, 0xFFFFFFFFu}) {
            kova_log_puthex32(v);
            kova_log_puts(",");
        }
    });
    EXPECT_EQ(result.console, "0,7,4294967295,0,2000,abcdef01,ffffffff,");
}

// Bytes written from an interrupt pass unless a thread is in the middle of a write.
struct IsrWrite {
    bool hold_lock;  // the interrupt fires while the test thread's sink is running
    bool expect_isr_bytes;
};

class LogFromInterrupt : public ::testing::TestWithParam<IsrWrite> {};

void slow_sink(const uint8_t* data, size_t size, void*) {
    // The interrupt becomes due while the test thread is inside this sink, with the lock held.
    if(std::string(reinterpret_cast<const char*>(data), size) == "slow") sim::busy_wait_us(100);
}

TEST_P(LogFromInterrupt, DropsBytesOnlyWhileTheLockIsHeld) {
    const IsrWrite param = GetParam();
    const auto result = test::run_in_system([&] {
        kova_log_add_handler({slow_sink, nullptr});
        // Due at 50, which falls within the 100 microsecond wait of the sink or, in the other
        // case, within the 1 ms delay when no write is in progress.
        sim::schedule_in(50, [] {
            sim::SystemScope system;
            kova_log_puts("[isr]");
        });
        if(param.hold_lock) {
            kova_log_puts("slow");
        } else {
            kova_delay_ms(1);
        }
        // Shows that later writes still work. Dropped interrupt bytes are not queued: the held
        // case prints "slow[end]", the other "[isr][end]".
        kova_log_puts("[end]");
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    const std::string expected = std::string(param.hold_lock ? "slow" : "") +
                                 (param.expect_isr_bytes ? "[isr]" : "") + "[end]";
    EXPECT_EQ(result.console, expected);
}

INSTANTIATE_TEST_SUITE_P(Log, LogFromInterrupt,
                         ::testing::Values(IsrWrite{false, true}, IsrWrite{true, false}));

}  // namespace
