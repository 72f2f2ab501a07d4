// Thread life cycle, application ids, flags and delays.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <string>
#include <vector>

namespace {

TEST(Thread, RestartsAfterReapAndKeepsReturnCode) {
    auto result = test::run_in_system([] {
        static int runs;
        runs = 0;
        // The return code changes with each run, 41 and then 42, so a code left over from the
        // first run would be noticed in the second.
        KovaThread* t = kova_thread_alloc_ex("Worker", 1024, [](void*) -> int32_t { return 40 + ++runs; }, nullptr);
        for(int i = 1; i <= 2; i++) {
            kova_thread_start(t);
            // The join leaves the thread Stopped, which lets the next pass start the same object
            // again.
            EXPECT_TRUE(kova_thread_join(t));
            EXPECT_EQ(kova_thread_get_state(t), KovaThreadStateStopped);
            EXPECT_EQ(kova_thread_get_return_code(t), 40 + i);
        }
        kova_thread_free(t);
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
}

TEST(Thread, StateCallbackSeesEveryTransitionInOrder) {
    static std::vector<int> states;
    states.clear();
    auto result = test::run_in_system([] {
        KovaThread* t = kova_thread_alloc_ex("Worker", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        // Installed before the start; later it would miss the Starting transition.
        kova_thread_set_state_callback(t, [](KovaThread*, KovaThreadState state, void*) {
            sim::HostScope host;
            states.push_back(state);
        });
        kova_thread_start(t);
        kova_thread_join(t);
        kova_thread_free(t);
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    // The list begins with Starting, so installing the callback does not itself report the current
    // state.
    EXPECT_EQ(states, (std::vector<int>{KovaThreadStateStarting, KovaThreadStateRunning, KovaThreadStateStopping,
                                        KovaThreadStateStopped}));
}

TEST(Thread, ApplicationIds) {
    static std::string before, child_of_unnamed, from_isr, kernel_task;
    auto result = test::run_in_system([] {
        before = kova_thread_get_appid(kova_thread_get_current_id());  // created before the scheduler
        KovaThread* parent = kova_thread_alloc_ex("Parent", 2048, [](void*) -> int32_t {
            KovaThread* child = kova_thread_alloc();
            sim::HostScope host;
            // Read straight from the field, before the child is freed; the string copy keeps the
            // text afterwards.
            child_of_unnamed = child->appid;
            sim::SystemScope system;
            kova_thread_free(child);
            return 0;
        }, nullptr);
        // Clears the id before the parent runs, so the child it allocates has none to inherit and
        // ends up as "unknown".
        kova_thread_set_appid(parent, nullptr);
        kova_thread_start(parent);
        kova_thread_join(parent);
        kova_thread_free(parent);
        // Asked from an interrupt, the current id resolves to "system", not to the "driver" of the
        // thread that scheduled it.
        sim::schedule_in(10, [] { from_isr = kova_thread_get_appid(kova_thread_get_current_id()); });
        kova_delay_tick(1);
        // The timer task belongs to the kernel and was not made through the thread API, yet its
        // handle works as a thread id.
        kernel_task = kova_thread_get_appid((KovaThreadId)kern_task_timer_handle());
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(before, "driver");
    EXPECT_EQ(child_of_unnamed, "unknown");
    EXPECT_EQ(from_isr, "system");
    EXPECT_EQ(kernel_task, "system");
}

TEST(Thread, MisuseIsFatal) {
    struct Case {
        const char* name;
        // Plain function pointers, so a scenario cannot capture and creates what it needs itself.
        void (*body)();
    };
    const Case cases[] = {
        {"stack too large", [] { kova_thread_set_stack_size(kova_thread_alloc(), 0x40000); }},
        {"stack not a multiple of 4", [] { kova_thread_set_stack_size(kova_thread_alloc(), 1026); }},
        {"zero stack", [] { kova_thread_set_stack_size(kova_thread_alloc(), 0); }},
        {"priority above 31", [] { kova_thread_set_priority(kova_thread_alloc(), (KovaThreadPriority)32); }},
        {"start without callback", [] {
             KovaThread* t = kova_thread_alloc();
             // A valid stack size leaves the missing callback as the thing being tested.
             kova_thread_set_stack_size(t, 1024);
             kova_thread_start(t);
         }},
        {"join self", [] { kova_thread_join(kova_thread_get_current()); }},
        {"configure running thread", [] { kova_thread_set_name(kova_thread_get_current(), "x"); }},
        {"free a service", [] {
             kova_thread_free(kova_thread_alloc_service("Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr));
         }},
        {"delay in interrupt", [] {
             sim::schedule_in(1, [] {
                 sim::SystemScope system;
                 kova_delay_tick(1);
             });
             // Keeps the system running until the interrupt at 1 us has fired.
             kova_delay_tick(5);
         }},
    };
    for(const auto& c : cases) {
        auto result = test::run_in_system(c.body);
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.name << ": " << result.outcome.message;
    }
    // The largest accepted size: 0x40000 is refused above, and 0x3FFFC is the next lower multiple
    // of 4.
    auto accepted = test::run_in_system([] { kova_thread_set_stack_size(kova_thread_alloc(), 0x3FFFC); });
    EXPECT_EQ(accepted.outcome.kind, sim::OutcomeKind::Finished);

    auto service = test::run_in_system([] {
        // Starting a service is allowed, but its callback returns at once, which is fatal with a
        // message of its own. The delay lets it get that far.
        kova_thread_start(kova_thread_alloc_service("Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr));
        kova_delay_tick(1);
    });
    EXPECT_TRUE(test::crashed_with(service, "Service threads MUST NOT return")) << service.outcome.message;
}

TEST(Thread, FlagsWaitAndSet) {
    auto result = test::run_in_system([] {
        KovaThreadId self = kova_thread_get_current_id();
        EXPECT_EQ(kova_thread_flags_wait(0x1, KovaFlagWaitAny, 0), (uint32_t)KovaFlagErrorResource);
        uint32_t start = kova_get_tick();
        EXPECT_EQ(kova_thread_flags_wait(0x1, KovaFlagWaitAny, 10), (uint32_t)KovaFlagErrorTimeout);
        EXPECT_EQ(kova_get_tick() - start, 10u);
        // Bit 31 spoils the whole mask, although bit 0 alone is accepted further down. A bad mask
        // or a null id is reported as an error value, not as a crash.
        EXPECT_EQ(kova_thread_flags_set(self, 0x80000001u), (uint32_t)KovaFlagErrorParameter);
        EXPECT_EQ(kova_thread_flags_set(nullptr, 1), (uint32_t)KovaFlagErrorParameter);

        // All: bits arriving one by one from an interrupt complete the wait.
        static KovaThreadId target;
        target = self;
        sim::schedule_in(1000, [] {
            sim::SystemScope system;
            kova_thread_flags_set(target, 0x2);
        });
        sim::schedule_in(3000, [] {
            sim::SystemScope system;
            kova_thread_flags_set(target, 0x4);
        });
        // Bit 0x2 arrives at 1000 us and is not enough; 0x4 at 3000 us completes 0x6.
        EXPECT_EQ(kova_thread_flags_wait(0x6, KovaFlagWaitAll, KovaWaitForever), 0x6u);
        // The result holds 0x8 alone, which shows that the wait cleared 0x2 and 0x4.
        EXPECT_EQ(kova_thread_flags_set(self, 0x8), 0x8u);
        EXPECT_EQ(kova_thread_flags_wait(0x8, KovaFlagWaitAny | KovaFlagNoClear, 0), 0x8u);
        // The notification was taken; the kept bit shows again with the next one.
        EXPECT_EQ(kova_thread_flags_wait(0x8, KovaFlagWaitAny, 0), (uint32_t)KovaFlagErrorResource);
        // Returns the new bit together with the one kept by NoClear: 0x1 | 0x8 = 0x9.
        EXPECT_EQ(kova_thread_flags_set(self, 0x1), 0x9u);
        // Returns both bits but clears just 0x8, the one waited for.
        EXPECT_EQ(kova_thread_flags_wait(0x8, KovaFlagWaitAny, 0), 0x9u);
        EXPECT_EQ(kova_thread_flags_wait(0x8, KovaFlagWaitAny, 0), (uint32_t)KovaFlagErrorResource);
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
}

TEST(Thread, Delays) {
    auto result = test::run_in_system([] {
        // One millisecond blocks for two ticks from the middle of a tick.
        kova_delay_us(300);
        uint64_t start = sim::now_us();
        kova_delay_ms(1);
        // The wait starts 300 us into a tick and ends on the second tick boundary, at 2000: 2000 -
        // 300 = 1700. Stopping at the first boundary would give 700 us, less than the millisecond
        // asked for.
        EXPECT_EQ(sim::now_us() - start, 1700u);
        uint32_t tick = kova_get_tick();
        // A zero delay returns within the same tick.
        kova_delay_ms(0);
        EXPECT_EQ(kova_get_tick(), tick);
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;

    static uint64_t before_scheduler;
    // Started directly through the simulator, with no scheduler running, so the delay lasts
    // exactly 1000 us and is not rounded to ticks.
    auto early = sim::run([] {
        uint64_t start = sim::now_us();
        kova_delay_ms(1);
        before_scheduler = sim::now_us() - start;
    });
    EXPECT_EQ(early.kind, sim::OutcomeKind::Finished);
    EXPECT_EQ(before_scheduler, 1000u);
}

}  // namespace
