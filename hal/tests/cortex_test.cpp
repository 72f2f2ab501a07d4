#include "hal_fixture.h"

#include <hal/cortex.h>
#include <hal/power.h>

namespace {

using CortexTest = hal_test::BoardTest;

// The 32-bit counter at 160 cycles per microsecond wraps after 26843545.6 µs.
constexpr uint64_t kWrapUs = 26843545;

TEST_F(CortexTest, TimerStaysCorrectWhenCounterWraps) {
    uint32_t start = 0, counter_after_wrap = 0;
    bool expired_early = true, expired_late = false;
    test::run_in_system([&] {
        sim::busy_wait_us(kWrapUs - 3 - sim::now_us());
        KovaHalCortexTimer timer = kova_hal_cortex_timer_get(10);  // 1600 cycles
        start = timer.start;
        kova_hal_cortex_delay_us(5);
        counter_after_wrap = kova_hal_cortex_get_cycle_count();
        expired_early = kova_hal_cortex_timer_is_expired(timer);
        kova_hal_cortex_delay_us(6);
        expired_late = kova_hal_cortex_timer_is_expired(timer);
    });
    EXPECT_EQ(start, uint32_t((kWrapUs - 3) * 160));
    EXPECT_LT(counter_after_wrap, start);
    EXPECT_FALSE(expired_early);
    EXPECT_TRUE(expired_late);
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
    for (const Case& c : {Case{26843545, false}, Case{26843546, true}, Case{UINT32_MAX, true}}) {
        auto timer = test::run_in_system([&] { kova_hal_cortex_timer_get(c.us); });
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
