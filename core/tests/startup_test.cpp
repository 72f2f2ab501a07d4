// Runtime start-up entry points.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <system_run.h>

namespace {

TEST(Startup, InitAndRunAfterTheSchedulerStartedAreFatal) {
    // A crash ends its run, so each call gets a system of its own.
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_init(); }), "kova_check failed"));
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_run(); }), "kova_check failed"));
}

TEST(Startup, InitFromAnInterruptIsFatal) {
    auto result = test::run_in_system([] {
        sim::schedule_in(10, [] {
            sim::SystemScope system;
            kova_init();
        });
        // Keeps the run alive past the 10 us mark, so the interrupt fires before the scenario can
        // return.
        kova_delay_tick(1);
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

}  // namespace
