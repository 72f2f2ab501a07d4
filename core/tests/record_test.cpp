/*
 * Registers objects under names in a simulated system and looks them up again, from the same
 * thread or from threads that wait for the name to appear. An open blocks until the matching
 * create and then yields the registered pointer; a close pairs with an earlier open. The run
 * lambdas store pointers, ticks and counters in the test's variables, which are compared once the
 * run is known to have finished.
 */
#include "core/record.h"
#include "core/thread.h"

#include <gtest/gtest.h>
#include <system_run.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using test::expect_finished;

using test::run_system;

// Result slot of one waiting thread. A data value of 0 means its open never returned a pointer.
struct Opener {
    uintptr_t data = 0;
    uint32_t tick = 0;
};

TEST(Record, OpenBlocksUntilCreateAndReleasesEveryWaiter) {
    std::array<Opener, 2> openers{};
    uint32_t start = 0;
    int object = 0;

    auto result = run_system([&] {
        start = kova_get_tick();
        for(auto& opener : openers) {
            // Higher priority: each opener runs at once and blocks in open.
            KovaThread* thread = kova_thread_alloc_ex(
                "Opener", 4096,
                [](void* context) -> int32_t {
                    auto* self = static_cast<Opener*>(context);
                    self->data = reinterpret_cast<uintptr_t>(kova_record_open("power"));
                    self->tick = kova_get_tick();
                    return 0;
                },
                &opener);
            kova_thread_set_priority(thread, KovaThreadPriorityHigh);
            kova_thread_start(thread);
        }
        kova_delay_tick(25);
        kova_record_create("power", &object);
        // Gives the woken openers time to store their results before the run ends.
        kova_delay_tick(1);
    });

    expect_finished(result);
    for(const auto& opener : openers) {
        EXPECT_EQ(opener.data, reinterpret_cast<uintptr_t>(&object));
        // Equal to the tick of the create, so a single create wakes both waiters without a further
        // tick of delay.
        EXPECT_EQ(opener.tick, start + 25);
    }
}

TEST(Record, OpenAfterCreateReturnsAtOnceAndMatchesNameByContent) {
    int object = 0;
    std::array<uintptr_t, 3> opened{};
    uint32_t elapsed = 1;

    auto result = run_system([&] {
        kova_record_create("storage", &object);
        const uint32_t start = kova_get_tick();
        for(auto& data : opened) {
            // A local copy has a different address from the literal used in create, so comparing
            // name pointers would never find the record.
            char name[16];
            strcpy(name, "storage");
            data = reinterpret_cast<uintptr_t>(kova_record_open(name));
        }
        elapsed = kova_get_tick() - start;
        // One close for each of the three opens.
        for(size_t i = 0; i < opened.size(); i++) kova_record_close("storage");
    });

    expect_finished(result);
    for(uintptr_t data : opened) EXPECT_EQ(data, reinterpret_cast<uintptr_t>(&object));
    EXPECT_EQ(elapsed, 0u);
}

TEST(Record, ManyRecordsStayReachableAcrossTableGrowth) {
    constexpr size_t count = 100;
    // Starts at the worst value and is reset after all creates have succeeded.
    size_t mismatches = count;

    auto result = run_system([&] {
        static std::array<int, count> objects;
        char name[32];
        for(size_t i = 0; i < count; i++) {
            snprintf(name, sizeof(name), "rec%zu", i);
            // The name buffer is overwritten on the next pass, so the lookups below work only if
            // the record keeps its own copy.
            kova_record_create(name, &objects[i]);
        }
        mismatches = 0;
        // Counts 99 down to 0; testing before the decrement keeps the unsigned index from wrapping
        // inside the body.
        for(size_t i = count; i-- > 0;) {
            snprintf(name, sizeof(name), "rec%zu", i);
            if(kova_record_open(name) != &objects[i]) mismatches++;
            kova_record_close(name);
        }
    });

    expect_finished(result);
    EXPECT_EQ(mismatches, 0u);
}

TEST(Record, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
    };
    const Case cases[] = {
        {"create twice",
         [] {
             // Static, because the scenario is a plain function pointer and cannot capture an
             // object.
             static int object;
             kova_record_create("gui", &object);
             kova_record_create("gui", &object);
         }},
        {"close never opened", [] { kova_record_close("power"); }},
        {"create null name", [] { kova_record_create(nullptr, nullptr); }},
        {"open null name", [] { kova_record_open(nullptr); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_system([&] { c.body(); });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    }
}

}  // namespace
