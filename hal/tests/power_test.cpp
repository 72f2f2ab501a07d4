/*
 * Checks the pin sequence that resets the wireless module and the repeatability of the random
 * generator. For the pins, an observer notes each change with its simulated time, and the list is
 * then compared with a table for normal and DFU resets. The generator is judged over separate
 * runs, since its sequence depends on the configured seed and restarts with each run.
 */
#include "hal_fixture.h"

#include <hal/power.h>
#include <hal/random.h>

#include <vector>

namespace {

using board::PinState;
using board::WirelessPin;

// Equality lets googletest compare whole sequences, and the PrintTo below is found through its
// argument's namespace, so a mismatch prints names such as Reset=Low.
struct PinChange {
    WirelessPin pin;
    PinState state;
    bool operator==(const PinChange&) const = default;
};

void PrintTo(const PinChange& c, std::ostream* os) {
    *os << (c.pin == WirelessPin::Reset ? "Reset" : "Swo") << "="
        << (c.state == PinState::High  ? "High"
            : c.state == PinState::Low ? "Low"
                                       : "Released");
}

using PowerTest = hal_test::BoardTest;

TEST_F(PowerTest, WirelessModuleResetSequence) {
    struct Case {
        bool to_dfu;
        std::vector<PinChange> changes;
        size_t pulse_end;  // index of the change that ends the reset pulse
        uint64_t hold_ms;  // from the pulse's end to the release of the lines
    };
    const Case cases[] = {
        {false,
         {{WirelessPin::Reset, PinState::High},
          {WirelessPin::Swo, PinState::High},
          {WirelessPin::Reset, PinState::Low},
          {WirelessPin::Reset, PinState::High},
          {WirelessPin::Reset, PinState::Released},
          {WirelessPin::Swo, PinState::Released}},
         3,
         0},
        {true,
         {{WirelessPin::Reset, PinState::High},
          {WirelessPin::Swo, PinState::High},
          {WirelessPin::Swo, PinState::Low},
          {WirelessPin::Reset, PinState::Low},
          {WirelessPin::Reset, PinState::High},
          {WirelessPin::Reset, PinState::Released},
          {WirelessPin::Swo, PinState::Released}},
         4,
         150},
    };
    for (const Case& c : cases) {
        std::vector<PinChange> changes;
        std::vector<uint64_t> times;
        board::wireless_pin_observer = [&](WirelessPin pin, PinState state) {
            changes.push_back({pin, state});
            times.push_back(sim::now_us());
        };
        auto result = test::run_in_system([&] { kova_hal_power_reset_917(c.to_dfu); });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        // A mismatch has to stop the test here: the indexing below relies on times having as many
        // entries as the table row.
        ASSERT_EQ(changes, c.changes) << "to_dfu " << c.to_dfu;
        // The lines change together except across the two waits (each a little over its length,
        // as a delay in ticks is).
        const uint64_t pulse = times[c.pulse_end] - times[c.pulse_end - 1];
        EXPECT_GE(pulse, 20'000u);
        EXPECT_LE(pulse, 21'000u);
        // In the DFU row pulse_end is 4, so the pulse is times[4] - times[3] and the hold is
        // times[5] - times[4], from 150000 to 151000 µs; in the other row the hold must be exactly
        // zero.
        const uint64_t hold = times[c.pulse_end + 1] - times[c.pulse_end];
        EXPECT_GE(hold, c.hold_ms * 1000);
        EXPECT_LE(hold, c.hold_ms == 0 ? 0 : c.hold_ms * 1000 + 1000);
        // Everything up to the falling Reset edge happens at one instant, and so do the two
        // releases at the end.
        EXPECT_EQ(times[c.pulse_end - 1], times.front()) << "to_dfu " << c.to_dfu;
        EXPECT_EQ(times.back(), times[c.pulse_end + 1]) << "to_dfu " << c.to_dfu;
    }
}

using RandomTest = hal_test::BoardTest;

std::vector<uint32_t> random_words() {
    std::vector<uint32_t> words;
    test::run_in_system([&] {
        kova_hal_random_init();
        for (int i = 0; i < 4; i++) words.push_back(kova_hal_random_get());
    });
    return words;
}

TEST_F(RandomTest, SequenceFollowsTheSeed) {
    const std::vector<uint32_t> first = random_words();
    // Guards the reads of first[0] and first[1] against a run that ended early.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(random_words(), first);  // every run starts the generator afresh

    board::Config seeded;
    seeded.seed = 1234;
    board::configure(seeded);
    const std::vector<uint32_t> other = random_words();
    EXPECT_NE(other, first);
    board::configure(seeded);
    EXPECT_EQ(random_words(), other);
}

TEST_F(RandomTest, GetBeforeInitIsFatal) {
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_hal_random_get(); }), "kova_check failed"));
}

}  // namespace
