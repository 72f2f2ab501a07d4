/*
 * Drives a publish/subscribe hub inside a simulated system and judges the outcome after the run
 * has ended. Each scenario is a lambda passed to run_system that captures the test's locals by
 * reference, so what the callbacks record outlives the run. The delivery and waiting tests call
 * expect_finished before reading those locals, because values from a run that stopped early mean
 * little. The misuse test expects the reverse: a crash carrying a given message.
 */
#include "core/pubsub.h"
#include "core/thread.h"

#include <gtest/gtest.h>
#include <system_run.h>

#include <array>
#include <vector>

namespace {

using test::expect_finished;

using test::run_system;

// Fixed-capacity record of values, filled inside a run without allocating.
struct Trace {
    std::array<int, 32> values{};
    size_t count = 0;

    void add(int value) {
        // Values past the 32nd are dropped, so excess deliveries cannot write beyond the array.
        if(count < values.size()) values[count++] = value;
    }
    // Building the vector allocates, so this is called after the run, not from a callback.
    std::vector<int> get() const { return {values.begin(), values.begin() + count}; }
};

// Context for record_call. The hub gets its address, so it has to outlive the subscription; trace
// is borrowed.
struct Subscriber {
    Trace* trace;
    int id;
};

void record_call(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    // Packs receiver and message into one number: id 2 receiving 3 adds 2 * 100 + 3 = 203.
    // Messages must stay below 100 to remain distinguishable.
    subscriber->trace->add(subscriber->id * 100 + *static_cast<const int*>(message));
}

TEST(PubSub, DeliversNewestFirstAndUnsubscribesExactlyOneHandle) {
    Trace trace;
    bool distinct_handles = false;

    auto result = run_system([&] {
        Subscriber a{&trace, 1};
        Subscriber b{&trace, 2};
        KovaPubSub* pubsub = kova_pubsub_alloc();
        int message = 0;
        kova_pubsub_publish(pubsub, &message);  // nobody listens

        KovaPubSubSubscription* first = kova_pubsub_subscribe(pubsub, record_call, &a);
        KovaPubSubSubscription* second = kova_pubsub_subscribe(pubsub, record_call, &b);
        // Same callback and context as first, so the handle is all that tells the two
        // subscriptions apart.
        KovaPubSubSubscription* duplicate = kova_pubsub_subscribe(pubsub, record_call, &a);
        distinct_handles = first != duplicate;

        message = 1;
        kova_pubsub_publish(pubsub, &message);
        kova_pubsub_unsubscribe(pubsub, duplicate);
        message = 2;
        kova_pubsub_publish(pubsub, &message);
        kova_pubsub_unsubscribe(pubsub, first);
        message = 3;
        kova_pubsub_publish(pubsub, &message);
        kova_pubsub_unsubscribe(pubsub, second);
        kova_pubsub_free(pubsub);
    });

    expect_finished(result);
    EXPECT_TRUE(distinct_handles);
    // Message 1 reaches duplicate, b, first: 101, 201, 101. With duplicate gone, message 2 gives
    // 202, 102, and message 3 reaches b alone: 203.
    EXPECT_EQ(trace.get(), (std::vector<int>{101, 201, 101, 202, 102, 203}));
}

struct SlowListener {
    KovaPubSub* pubsub;
    // Written by the publisher thread and read by the unsubscribing one.
    volatile bool in_callback;
    int calls;
};

TEST(PubSub, UnsubscribeWaitsForARunningPublish) {
    SlowListener listener{};
    // Starts at the failing value, so a skipped assignment cannot pass.
    bool in_callback_after_unsubscribe = true;
    uint32_t unsubscribe_ticks = 0;

    auto result = run_system([&] {
        listener.pubsub = kova_pubsub_alloc();
        KovaPubSubSubscription* subscription = kova_pubsub_subscribe(
            listener.pubsub,
            [](const void*, void* context) {
                auto* self = static_cast<SlowListener*>(context);
                self->calls++;
                self->in_callback = true;
                kova_delay_tick(20);
                self->in_callback = false;
            },
            &listener);

        // The publisher runs first and sleeps inside the callback.
        KovaThread* publisher = kova_thread_alloc_ex(
            "Publisher", 4096,
            [](void* context) -> int32_t {
                kova_pubsub_publish(static_cast<SlowListener*>(context)->pubsub, nullptr);
                return 0;
            },
            &listener);
        // Set before the start, so the publisher is already asleep in the callback when the next
        // line runs.
        kova_thread_set_priority(publisher, KovaThreadPriorityHigh);
        kova_thread_start(publisher);

        const uint32_t start = kova_get_tick();
        // Blocks until the callback's 20-tick sleep ends and the publish returns; returning sooner
        // would leave in_callback true.
        kova_pubsub_unsubscribe(listener.pubsub, subscription);
        unsubscribe_ticks = kova_get_tick() - start;
        in_callback_after_unsubscribe = listener.in_callback;
        // Nobody is subscribed any more, so calls stays at 1.
        kova_pubsub_publish(listener.pubsub, nullptr);
    });

    expect_finished(result);
    EXPECT_FALSE(in_callback_after_unsubscribe);
    EXPECT_EQ(unsubscribe_ticks, 20u);
    EXPECT_EQ(listener.calls, 1);
}

TEST(PubSub, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"unsubscribe twice",
         [] {
             KovaPubSub* pubsub = kova_pubsub_alloc();
             KovaPubSubSubscription* s = kova_pubsub_subscribe(pubsub, [](const void*, void*) {}, nullptr);
             kova_pubsub_unsubscribe(pubsub, s);
             kova_pubsub_unsubscribe(pubsub, s);
         },
         "kova_check failed"},
        {"null callback", [] { kova_pubsub_subscribe(kova_pubsub_alloc(), nullptr, nullptr); }, "kova_check failed"},
        {"publish on null hub", [] { kova_pubsub_publish(nullptr, nullptr); }, "kova_check failed"},
        {"unsubscribe null handle", [] { kova_pubsub_unsubscribe(kova_pubsub_alloc(), nullptr); },
         "kova_assert failed"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_system([&] { c.body(); });
        EXPECT_TRUE(test::crashed_with(result, c.message)) << result.outcome.message;
    }
}

}  // namespace
