/*
 * Runs a real event loop inside run_system and compares the order and tick of its callbacks with
 * an expected trace. A test body sets up the shared static fixture, adds timers, usually adds a
 * stopper, runs the loop and frees everything. The trace outlives the run, so the expectations are
 * checked after run_system returns. The last test instead runs bodies that misuse the API and
 * expects each to crash on a failed check.
 */
#include "core/event_loop_timer.h"
#include "core/thread.h"

#include <gtest/gtest.h>
#include <system_run.h>

#include <array>
#include <utility>
#include <vector>

namespace {

using test::expect_finished;

using test::run_system;

using Call = std::pair<int, uint32_t>;  // who fired, ticks since the loop started

// Shares the number 0 with the stopper's slot, but the stopper records nothing, so a 0 in a trace
// means the loop's tick.
constexpr int tick_id = 0;

// A loop with a few numbered timers and a trace of their calls. Lives in static storage so that
// callbacks reach it without allocating.
struct Fixture {
    KovaEventLoop* loop;
    uint32_t start;
    std::array<Call, 32> calls;
    size_t count;
    // Indexed by timer id. Slot 0 is kept for the stopper, which leaves ids 1 to 3 for add_timer.
    std::array<KovaEventLoopTimer*, 4> timers;
    // Holds each id at a stable address, which is handed to the timer as its callback context.
    std::array<int, 4> ids;
    void (*on_call)(Fixture& f, int id, size_t nth);  // optional reaction

    // Stores the call before running the reaction, so a reaction that blocks does not shift its
    // own timestamp. Once 32 calls are stored, further ones are dropped, yet on_call still runs,
    // with nth staying at 32.
    void record(int id) {
        const size_t nth = count;
        if(count < calls.size()) calls[count++] = {id, kova_get_tick() - start};
        if(on_call) on_call(*this, id, nth);
    }
    std::vector<Call> get() const { return {calls.begin(), calls.begin() + count}; }
};

Fixture fixture;

void fixture_init() {
    // Clears the previous test's trace, timer slots and reaction. It has to run inside the
    // run_system body, because the loop accepts timer starts only from its own thread.
    fixture = Fixture{};
    fixture.loop = kova_event_loop_alloc();
    fixture.start = kova_get_tick();
}

KovaEventLoopTimer* add_timer(int id, KovaEventLoopTimerType type) {
    fixture.ids[id] = id;
    fixture.timers[id] = kova_event_loop_timer_alloc(
        fixture.loop, [](void* context) { fixture.record(*static_cast<int*>(context)); }, type, &fixture.ids[id]);
    return fixture.timers[id];
}

// Timer 0 stops the loop after `ticks`.
void add_stopper(uint32_t ticks) {
    // The callback only stops the loop and leaves no trace entry, so the expected traces need not
    // list it.
    KovaEventLoopTimer* stopper = kova_event_loop_timer_alloc(
        fixture.loop, [](void*) { kova_event_loop_stop(fixture.loop); }, KovaEventLoopTimerTypeOnce, nullptr);
    fixture.timers[0] = stopper;
    kova_event_loop_timer_start(stopper, ticks);
}

// Timers go before the loop, since freeing a loop that still has an active timer is fatal. Unused
// slots are null and skipped; the recorded calls stay readable.
void fixture_free() {
    for(KovaEventLoopTimer* timer : fixture.timers) {
        if(timer) kova_event_loop_timer_free(timer);
    }
    kova_event_loop_free(fixture.loop);
}

TEST(EventLoopTimer, OneShotFiresOnceAfterItsInterval) {
    bool running_before = false;
    bool running_after = true;
    uint32_t interval = 0;

    auto result = run_system([&] {
        fixture_init();
        KovaEventLoopTimer* timer = add_timer(1, KovaEventLoopTimerTypeOnce);
        kova_event_loop_timer_start(timer, 100);
        // Already true here, although the loop has not run yet.
        running_before = kova_event_loop_timer_is_running(timer);
        // Stopping at 300 rather than just after 100 leaves time for a wrong second firing at 200
        // to show up in the trace.
        add_stopper(300);
        kova_event_loop_run(fixture.loop);
        running_after = kova_event_loop_timer_is_running(timer);
        interval = kova_event_loop_timer_get_interval(timer);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(), (std::vector<Call>{{1, 100}}));
    EXPECT_TRUE(running_before);
    EXPECT_FALSE(running_after);
    EXPECT_EQ(interval, 100u);
}

TEST(EventLoopTimer, SecondStartBeforeTheLoopRunsReplacesTheFirst) {
    auto result = run_system([&] {
        fixture_init();
        KovaEventLoopTimer* timer = add_timer(1, KovaEventLoopTimerTypeOnce);
        kova_event_loop_timer_start(timer, 100);
        kova_event_loop_timer_start(timer, 30);
        // The loop runs past tick 100, so a surviving first start would add a second entry after
        // the one at 30.
        add_stopper(200);
        kova_event_loop_run(fixture.loop);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(), (std::vector<Call>{{1, 30}}));
}

// A restart (a byte arriving, say) before the loop has applied a start keeps that start's interval.
TEST(EventLoopTimer, RestartBeforeTheLoopAppliesAStartKeepsItsInterval) {
    auto result = run_system([&] {
        fixture_init();
        KovaEventLoopTimer* timer = add_timer(1, KovaEventLoopTimerTypeOnce);
        kova_event_loop_timer_start(timer, 100);
        // Restart takes no interval, so the expected 100 can only come from the start that is
        // still pending.
        kova_event_loop_timer_restart(timer);
        add_stopper(200);
        kova_event_loop_run(fixture.loop);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(), (std::vector<Call>{{1, 100}}));
}

TEST(EventLoopTimer, DueTimersFireOnePerPassInStartOrderBeforeTheTick) {
    auto result = run_system([&] {
        fixture_init();
        kova_event_loop_tick_set(fixture.loop, 50, [](void*) { fixture.record(tick_id); }, nullptr);
        // Started in the order 2, 1: ties keep that order.
        kova_event_loop_timer_start(add_timer(2, KovaEventLoopTimerTypeOnce), 50);
        kova_event_loop_timer_start(add_timer(1, KovaEventLoopTimerTypeOnce), 50);
        // At tick 50 both timers and the loop's tick are due, and the trace must read 2, 1, tick.
        // The tick repeats at 100, and the stop at 120 comes before the one due at 150.
        add_stopper(120);
        kova_event_loop_run(fixture.loop);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(), (std::vector<Call>{{2, 50}, {1, 50}, {tick_id, 50}, {tick_id, 100}}));
}

TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriodsAndKeepsItsPhase) {
    auto result = run_system([&] {
        fixture_init();
        kova_event_loop_timer_start(add_timer(1, KovaEventLoopTimerTypePeriodic), 10);
        // Runs in the same pass that applies the start and blocks the loop for 35 ticks.
        kova_event_loop_pend_callback(fixture.loop, [](void*) { kova_delay_tick(35); }, nullptr);
        // The periods ending at 10, 20 and 30 pass while the loop is blocked, and a single late
        // call at 35 stands for them. The next calls come at 40 and 50, not 45 and 55, because the
        // phase still counts from the start. The stop at 55 precedes the call due at 60.
        add_stopper(55);
        kova_event_loop_run(fixture.loop);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(), (std::vector<Call>{{1, 35}, {1, 40}, {1, 50}}));
}

TEST(EventLoopTimer, BlockedTickCatchesUpOnePerPassThenKeepsCadence) {
    auto result = run_system([&] {
        fixture_init();
        // The first tick, at 50, blocks for 120 ticks, until 170. Unlike a periodic timer, the
        // tick then makes up each missed period: two calls at 170 for 100 and 150, followed by 200
        // and 250 on the old cadence. The fifth call, nth 4, stops the loop, so no stopper is
        // needed.
        fixture.on_call = [](Fixture& f, int, size_t nth) {
            if(nth == 0) kova_delay_tick(120);
            if(nth == 4) kova_event_loop_stop(f.loop);
        };
        kova_event_loop_tick_set(fixture.loop, 50, [](void*) { fixture.record(tick_id); }, nullptr);
        kova_event_loop_run(fixture.loop);
        // Interval 0 is accepted here because the callback is null; with a callback it is one of
        // the fatal cases in MisuseIsFatal.
        kova_event_loop_tick_set(fixture.loop, 0, nullptr, nullptr);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(),
              (std::vector<Call>{{tick_id, 50}, {tick_id, 170}, {tick_id, 170}, {tick_id, 200}, {tick_id, 250}}));
}

TEST(EventLoopTimer, StopAndRestartTakeEffectWhenTheLoopAppliesThem) {
    uint32_t remaining_at_20 = 0;
    bool stopped_is_running = true;

    // on_call is a plain function pointer, so its lambda cannot capture. These static pointers let
    // it write to the test's locals.
    static uint32_t* remaining;
    static bool* is_running;
    remaining = &remaining_at_20;
    is_running = &stopped_is_running;

    auto result = run_system([&] {
        fixture_init();
        kova_event_loop_timer_start(add_timer(1, KovaEventLoopTimerTypeOnce), 50);
        kova_event_loop_timer_start(add_timer(2, KovaEventLoopTimerTypeOnce), 40);
        kova_event_loop_timer_start(add_timer(3, KovaEventLoopTimerTypeOnce), 20);
        fixture.on_call = [](Fixture& f, int id, size_t) {
            // Only timer 3, firing at 20, triggers the reaction; timer 2's later call passes
            // through here too and must change nothing.
            if(id != 3) return;
            // Timer 1 was due at 50. It must report not running straight after the stop, while
            // still inside the callback, and must never appear in the trace.
            kova_event_loop_timer_stop(f.timers[1]);
            *is_running = kova_event_loop_timer_is_running(f.timers[1]);
            *remaining = kova_event_loop_timer_get_remaining_time(f.timers[2]);
            // Timer 2 has 40 - 20 = 20 ticks left at this point. The restart counts its full
            // interval of 40 again from tick 20, so it fires at 60 instead of 40.
            kova_event_loop_timer_restart(f.timers[2]);
        };
        add_stopper(100);
        kova_event_loop_run(fixture.loop);
        fixture_free();
    });

    expect_finished(result);
    EXPECT_EQ(fixture.get(), (std::vector<Call>{{3, 20}, {2, 60}}));
    EXPECT_EQ(remaining_at_20, 20u);
    EXPECT_FALSE(stopped_is_running);
}

// Each case gets its own run_system call, as the crash ends the run. The bodies therefore never
// reach fixture_free, and the next fixture_init simply overwrites the old pointers.
TEST(EventLoopTimer, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
    };
    const Case cases[] = {
        {"start after free",
         [] {
             fixture_init();
             KovaEventLoopTimer* timer = add_timer(1, KovaEventLoopTimerTypeOnce);
             kova_event_loop_timer_free(timer);
             kova_event_loop_timer_start(timer, 10);
         }},
        {"free the loop with an active timer",
         [] {
             fixture_init();
             // The loop is never run, so a start made beforehand is enough to make the free below
             // fatal.
             kova_event_loop_timer_start(add_timer(1, KovaEventLoopTimerTypePeriodic), 10);
             kova_event_loop_free(fixture.loop);
         }},
        {"start from another thread",
         [] {
             fixture_init();
             add_timer(1, KovaEventLoopTimerTypeOnce);
             KovaThread* thread = kova_thread_alloc_ex(
                 "Helper", 4096,
                 [](void*) -> int32_t {
                     kova_event_loop_timer_start(fixture.timers[1], 10);
                     return 0;
                 },
                 nullptr);
             kova_thread_set_priority(thread, KovaThreadPriorityHigh);
             kova_thread_start(thread);
             // Gives the helper time to make its call before the body returns.
             kova_delay_tick(1);
         }},
        {"unknown timer type",
         [] {
             fixture_init();
             kova_event_loop_timer_alloc(fixture.loop, [](void*) {}, static_cast<KovaEventLoopTimerType>(2),
                                         nullptr);
         }},
        {"tick with interval 0",
         [] {
             fixture_init();
             kova_event_loop_tick_set(fixture.loop, 0, [](void*) {}, nullptr);
         }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_system([&] { c.body(); });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    }
}

}  // namespace
