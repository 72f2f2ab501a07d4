/*
 * Exercises the cycle-counter timer and delay, then the calls that leave the running program. The
 * timing tests run inside a simulated system and copy their readings into captured locals, which
 * are checked after the run. One test places a timer just before the counter wraps, one measures
 * waits in virtual time, and one finds the longest timeout the counter can hold.
 */
#include "hal_fixture.h"

#include <hal/cortex.h>
#include <hal/power.h>

namespace {

using CortexTest = hal_test::BoardTest;

// The 32-bit counter at 160 cycles per microsecond wraps after 26843545.6 µs.
constexpr uint64_t kWrapUs = 26843545;

TEST_F(CortexTest, TimerStaysCorrectWhenCounterWraps) {
    struct Case {
        uint64_t before_wrap_us;  // when the timer starts
        uint32_t check_after_us;
        bool wrapped;  // the counter has wrapped since the start
        bool expired;
    };
    // The timeout is 10 us, or 1600 cycles. Starting 3 us before kWrapUs leaves 576 cycles to the
    // real wrap, so after 5 us (800 cycles) the counter reads 224, below start, yet the timer must
    // still be running.
    const Case cases[] = {
        {3, 5, true, false},  // start + timeout wraps too
        {3, 11, true, true},
        {12, 9, false, false},  // only the counter wraps
        {12, 14, true, true},
    };
    for (const Case& c : cases) {
        uint32_t start = 0, counter = 0;
        // Starts as the opposite of the expected answer, so a body that never reaches the query
        // cannot pass.
        bool expired = !c.expired;
        test::run_in_system([&] {
            // Subtracting the current time makes the timer start at an absolute moment, which the
            // exact start value checked below depends on.
            sim::busy_wait_us(kWrapUs - c.before_wrap_us - sim::now_us());
            KovaHalCortexTimer timer = kova_hal_cortex_timer_get(10);
            start = timer.start;
            kova_hal_cortex_delay_us(c.check_after_us);
            counter = kova_hal_cortex_get_cycle_count();
            expired = kova_hal_cortex_timer_is_expired(timer);
        });
        SCOPED_TRACE(::testing::Message() << c.before_wrap_us << " " << c.check_after_us);
        EXPECT_EQ(start, uint32_t((kWrapUs - c.before_wrap_us) * 160));
        EXPECT_EQ(counter < start, c.wrapped);
        EXPECT_EQ(expired, c.expired);
    }
}

TEST_F(CortexTest, TimerWaitAndDelayTakeVirtualTime) {
    uint64_t waited = 0, delayed = 0;
    test::run_in_system([&] {
        uint64_t t0 = sim::now_us();
        kova_hal_cortex_timer_wait(kova_hal_cortex_timer_get(250));
        waited = sim::now_us() - t0;
        t0 = sim::now_us();
        kova_hal_cortex_delay_us(1500);
        delayed = sim::now_us() - t0;
    });
    EXPECT_EQ(waited, 250u);
    EXPECT_EQ(delayed, 1500u);
}

TEST_F(CortexTest, TimeoutMustFitTheCounter) {
    struct Case {
        uint32_t us;
        bool fatal;
    };
    // 26843545 us is 4294967200 cycles and fits in 32 bits; one microsecond more gives 4294967360,
    // which does not.
    for (const Case& c : {Case{26843545, false}, Case{26843546, true}, Case{UINT32_MAX, true}}) {
        auto timer = test::run_in_system([&] { kova_hal_cortex_timer_get(c.us); });
        // The time limit leaves room for the longest valid delay, about 26.8 s.
        auto delay =
            test::run_in_system([&] { kova_hal_cortex_delay_us(c.us); }, {.max_time_us = 60'000'000});
        if (c.fatal) {
            EXPECT_TRUE(test::crashed_with(timer, "kova_check failed")) << c.us;
            EXPECT_TRUE(test::crashed_with(delay, "kova_check failed")) << c.us;
        } else {
            EXPECT_EQ(timer.outcome.kind, sim::OutcomeKind::Finished) << c.us;
            EXPECT_EQ(delay.outcome.kind, sim::OutcomeKind::Finished) << c.us;
        }
    }
}

TEST_F(CortexTest, ResetAndJumpEndTheRun) {
    EXPECT_EQ(test::run_in_system([] { kova_hal_power_reset(); }).outcome.kind, sim::OutcomeKind::Reset);
    for (KovaHalCortexJumpType type : {KovaHalCortexJumpDFU, KovaHalCortexJumpSRAM, KovaHalCortexJumpFlash}) {
        EXPECT_EQ(test::run_in_system([&] { kova_hal_cortex_jump(type); }).outcome.kind,
                  sim::OutcomeKind::Reset)
            << type;
    }
    auto invalid = test::run_in_system([] { kova_hal_cortex_jump(static_cast<KovaHalCortexJumpType>(3)); });
    EXPECT_TRUE(test::crashed_with(invalid, "Invalid parameter")) << invalid.outcome.message;
}

}  // namespace
