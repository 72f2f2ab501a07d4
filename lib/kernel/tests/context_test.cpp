// Task contexts on the run's host thread: allocation routing by context, leaving a run from any
// context, and the host stack watermark.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/kernel.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a predefined macro, Clang through __has_feature, so both tests
// are needed to set the one name used below.
#define ADDRESS_SANITIZER 1
#endif

namespace {

struct Seen {
    std::string where;
    bool in_run;
    bool system;
};

std::vector<Seen>* g_seen;

// Both flags are read before the HostScope opens, because that scope itself turns the system flag
// off. The scope then covers push_back, so the vector's growth is never allocated in system
// context, whichever context calls this.
void note(const char* where) {
    bool in_run = sim::in_run();
    bool system = sim::system_allocation_context();
    sim::HostScope host;
    g_seen->push_back({where, in_run, system});
}

TEST(Contexts, AllocationContextFollowsTheRunningContext) {
    std::vector<Seen> seen;
    g_seen = &seen;
    note("host before");
    {
        sim::SystemScope system;
        note("host in SystemScope");
    }
    auto result = test::run_in_system([] {
        {
            sim::SystemScope system;
            note("task");
            {
                sim::HostScope host;
                note("task in HostScope");
            }
            KovaThread* other = kova_thread_alloc_ex("Other", 2048, [](void*) -> int32_t {
                note("other task");
                // The delay blocks this task across a context switch. The next note shows that its
                // allocation context is restored when it resumes.
                kova_delay_tick(1);
                note("other task after a switch");
                return 0;
            }, nullptr);
            // The higher priority makes the new task run as soon as it is started, so "other task"
            // is recorded before "task after the other ran".
            kova_thread_set_priority(other, KovaThreadPriorityHigh);
            kova_thread_start(other);
            note("task after the other ran");
            // The event comes due before the one-tick delay ends, so it is recorded between the
            // two notes of the other task. It starts outside system context although the task that
            // scheduled it is still inside its SystemScope.
            sim::schedule_in(100, [] {
                note("event");
                sim::SystemScope system;
                note("event in SystemScope");
            });
            kova_thread_join(other);
            kova_thread_free(other);
        }
        note("test body");
    });
    test::expect_finished(result);
    note("host after");

    struct Case {
        const char* where;
        bool in_run;
        bool system;
    };
    // The order matters as much as the flags: it is the expected interleaving of task, event and
    // host.
    const Case expected[] = {
        {"host before", false, false},
        {"host in SystemScope", false, false},
        {"task", true, true},
        {"task in HostScope", true, false},
        {"other task", true, true},
        {"task after the other ran", true, true},
        {"event", true, false},
        {"event in SystemScope", true, true},
        {"other task after a switch", true, true},
        {"test body", true, false},
        {"host after", false, false},
    };
    // A fatal check, since the loop indexes expected with positions taken from seen.
    ASSERT_EQ(seen.size(), std::size(expected));
    for(size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(expected[i].where);
        EXPECT_EQ(seen[i].where, expected[i].where);
        EXPECT_EQ(seen[i].in_run, expected[i].in_run);
        EXPECT_EQ(seen[i].system, expected[i].system);
    }
}

// A guard whose destructor must not run: frames left by the end of a run are abandoned.
struct Abandoned {
    ~Abandoned() { ADD_FAILURE() << "an abandoned frame was unwound"; }
};

// Nests depth + 1 frames of at least 512 bytes each, then calls leave from the innermost one. If
// leave ends the run, none of these calls return.
int deep(int depth, void (*leave)()) {
    volatile char frame[512];
    frame[0] = (char)depth;
    if(depth == 0) {
        leave();
        return 0;
    }
    // Reading the volatile frame after the call keeps each frame live during the recursion, so it
    // cannot become a tail call that reuses one frame.
    return deep(depth - 1, leave) + frame[0];
}

TEST(Contexts, EndRunFromAnyContextReturnsToTheCaller) {
    struct Case {
        const char* name;
        std::function<void()> entry;
        sim::OutcomeKind kind;
    };
    static const auto end_here = [] { sim::end_run(sim::OutcomeKind::Reset, "here"); };
    const Case cases[] = {
        {"reset context", [] { deep(8, end_here); }, sim::OutcomeKind::Reset},
        {"task deep in its stack", [] {
             kova_init();
             KovaThread* blocked = kova_thread_alloc_ex("Blocked", 2048, [](void*) -> int32_t {
                 // This task is still blocked when the run ends, so the run must also be left with
                 // a suspended context outstanding.
                 kova_delay_tick(KovaWaitForever);
                 return 0;
             }, nullptr);
             kova_thread_start(blocked);
             KovaThread* ender = kova_thread_alloc_ex("Ender", 2048, [](void*) -> int32_t {
                 Abandoned guard;
                 kova_delay_tick(3);
                 deep(100, end_here);
                 return 0;
             }, nullptr);
             kova_thread_start(ender);
             kova_run();
         }, sim::OutcomeKind::Reset},
        {"interrupt handler", [] {
             kova_init();
             // No task is created here, so the run is ended from a handler on top of whichever
             // kernel context it interrupted.
             sim::schedule_in(1500, [] { deep(4, end_here); });
             kova_run();
         }, sim::OutcomeKind::Reset},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated: the stacks of abandoned contexts serve the following runs.
        for(int round = 0; round < 3; round++) {
            sim::Outcome outcome = sim::run([&] {
                memmgr_reset();
                c.entry();
            });
            EXPECT_EQ(outcome.kind, c.kind);
            EXPECT_EQ(outcome.message, "here");
            EXPECT_FALSE(sim::in_run());
            EXPECT_FALSE(sim::system_allocation_context());
        }
    }
}

// Globals carry the readings out of the task body, which captures nothing; they are read after the
// run has finished.
size_t g_used_before;
size_t g_used_after;
uint32_t g_mark_before;
uint32_t g_mark_after;

TEST(Contexts, StackWatermarkFollowsTheDeepestUse) {
    test::RunConfig config;
    config.stack_size = 64 * 1024;
    auto result = test::run_in_system([] {
        KernTask self = kern_task_current();
        g_used_before = sim::task_host_stack_used(self);
        g_mark_before = kern_task_stack_high_water_mark(self);
        // The frames are gone again when this returns, so the second readings must reflect the
        // deepest use, not the current depth. 65 frames of 512 bytes make 33280 bytes, just above
        // the 32768 checked below.
        deep(64, [] {});  // at least 32 KiB of frames
        g_used_after = sim::task_host_stack_used(self);
        g_mark_after = kern_task_stack_high_water_mark(self);
    }, config);
    test::expect_finished(result);
    EXPECT_GT(g_used_before, 0u);
    EXPECT_GE(g_used_after, g_used_before + 32 * 1024);
    // The mark counts unused 4-byte words, so it falls as use grows. Adding on the left avoids an
    // unsigned subtraction that could wrap. With 15000 words before (60000 bytes), at most 6808
    // may remain after (27232 bytes).
    EXPECT_LE(g_mark_after * 4 + 32 * 1024, g_mark_before * 4);
}

#ifndef ADDRESS_SANITIZER
// The sanitizer reports overflows itself.
TEST(ContextsDeathTest, StackOverflowHitsTheGuardPageAndNamesTheTask) {
    // This style re-executes the test binary for the child instead of continuing from a plain
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Over a million frames need at least 512 MiB, so the guard page is reached long before the
    // recursion ends.
    EXPECT_DEATH(test::run_in_system([] { deep(1 << 20, [] {}); }), "segmentation fault in task Test\n");
}
#endif

}  // namespace
