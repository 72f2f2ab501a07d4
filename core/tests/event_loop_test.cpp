/*
 * Exercises the event loop inside simulated runs: subscriptions to queues, semaphores and stream
 * buffers, custom events, pending callbacks, signals, stopping and misuse. A typical test
 * allocates a loop, subscribes objects, spawns a helper thread that acts at set ticks, and blocks
 * in kova_event_loop_run until something stops the loop. Callbacks write numbers into a Trace,
 * which is compared after the run has ended, so order and timing are checked together. Callbacks
 * and thread bodies are plain function pointers and cannot capture, so they reach their state
 * through the context pointer or through static variables.
 */
#include "core/check.h"
#include "core/event_loop.h"
#include "core/sync.h"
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
    // Holds up to 32 values in place, so a callback can record without touching the heap of the
    // system under test.
    std::array<uint32_t, 32> values{};
    size_t count = 0;

    void add(uint32_t value) {
        // Values past the capacity are dropped, so a callback that fires too often gives a wrong
        // trace rather than a write past the array.
        if(count < values.size()) values[count++] = value;
    }
    // Copies only the filled part. The vector allocates, so the tests call this after the run is
    // over.
    std::vector<uint32_t> get() const { return {values.begin(), values.begin() + count}; }
};

using ThreadBody = int32_t (*)(void*);

// Starts a helper whose priority, relative to the loop's thread, decides who goes first when both
// are ready. The priority is set before the start so it holds from the first instruction. Only the
// context pointer is passed on, so what it points to must outlive the thread.
void spawn(ThreadBody body, void* context, KovaThreadPriority priority) {
    KovaThread* thread = kova_thread_alloc_ex("Helper", 4096, body, context);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
}

// Returns a queue already holding the given messages in order. The puts do not wait, so listing
// more messages than the capacity, 4 by default, fails the check instead of blocking.
KovaMessageQueue* queue_with(std::initializer_list<uint32_t> messages, uint32_t capacity = 4) {
    KovaMessageQueue* queue = kova_message_queue_alloc(capacity, sizeof(uint32_t));
    for(uint32_t message : messages) kova_check(kova_message_queue_put(queue, &message, 0) == KovaStatusOk);
    return queue;
}

struct Loop {
    KovaEventLoop* loop;
    Trace* trace;
};

// Tells the shared callback which queue it serves: the id becomes the tens digit of the traced
// value.
struct Subscriber {
    Loop* owner;
    uint32_t id;
};

TEST(EventLoop, ReadyQueuesTakeTurnsOneMessagePerPass) {
    Trace trace;

    auto result = run_system([&] {
        Loop fixture{kova_event_loop_alloc(), &trace};
        KovaMessageQueue* queues[2] = {queue_with({1, 2, 3}), queue_with({1, 2, 3})};
        Subscriber subscribers[2] = {{&fixture, 1}, {&fixture, 2}};
        // Static so that the callback, which cannot capture, can look at both queues when deciding
        // whether to stop.
        static KovaMessageQueue** all;
        all = queues;

        for(int i = 0; i < 2; i++) {
            kova_event_loop_subscribe_message_queue(
                fixture.loop, queues[i], KovaEventLoopEventIn,
                [](KovaEventLoopObject* object, void* context) {
                    auto* self = static_cast<Subscriber*>(context);
                    uint32_t message = 0;
                    // Takes exactly one message per call. A zero timeout is enough, because the
                    // callback is called only while its queue holds something.
                    kova_check(kova_message_queue_get(static_cast<KovaMessageQueue*>(object), &message, 0) ==
                               KovaStatusOk);
                    self->owner->trace->add(self->id * 10 + message);
                    // Stops once both queues are empty, which is after the sixth message.
                    if(kova_message_queue_get_count(all[0]) + kova_message_queue_get_count(all[1]) == 0) {
                        kova_event_loop_stop(self->owner->loop);
                    }
                },
                &subscribers[i]);
        }
        kova_event_loop_run(fixture.loop);

        // Objects are unsubscribed before the loop is freed, since freeing a loop that still has
        // an item is fatal, as MisuseIsFatal shows.
        for(auto* queue : queues) kova_event_loop_unsubscribe(fixture.loop, queue);
        kova_event_loop_free(fixture.loop);
    });

    expect_finished(result);
    // Queue 1 gives 11, 12, 13 and queue 2 gives 21, 22, 23. Strict alternation shows that a queue
    // with messages left goes behind the other one.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{11, 21, 12, 22, 13, 23}));
}

TEST(EventLoop, OutSubscriptionFillsQueueAndResumesWhenRoomIsMade) {
    Trace trace;

    struct Context {
        KovaEventLoop* loop;
        KovaMessageQueue* queue;
        Trace* trace;
    };

    auto result = run_system([&] {
        // Static so the address given to the helper stays valid even if the loop's thread leaves
        // this function before the helper has returned.
        static Context context;
        context = {kova_event_loop_alloc(), kova_message_queue_alloc(2, sizeof(uint32_t)), &trace};
        kova_event_loop_subscribe_message_queue(
            context.loop, context.queue, KovaEventLoopEventOut,
            [](KovaEventLoopObject* object, void* ctx) {
                auto* self = static_cast<Context*>(ctx);
                // The tick of the put is both the message and the traced value, so the trace shows
                // when room was available.
                const uint32_t message = kova_get_tick();
                kova_check(kova_message_queue_put(static_cast<KovaMessageQueue*>(object), &message, 0) ==
                           KovaStatusOk);
                self->trace->add(message);
            },
            &context);

        // Lower priority: runs only while the loop sleeps.
        spawn(
            [](void* ctx) -> int32_t {
                auto* self = static_cast<Context*>(ctx);
                kova_delay_tick(10);
                uint32_t message;
                // Taking one message at tick 10 frees a single place, which must wake the loop for
                // exactly one more put.
                kova_check(kova_message_queue_get(self->queue, &message, 0) == KovaStatusOk);
                kova_delay_tick(10);
                kova_event_loop_stop(self->loop);
                return 0;
            },
            &context, KovaThreadPriorityLow);

        const uint32_t start = kova_get_tick();
        kova_event_loop_run(context.loop);
        // Turns absolute ticks into ticks since the loop started, so the expected values do not
        // depend on how long the setup took.
        for(size_t i = 0; i < trace.count; i++) trace.values[i] -= start;

        kova_event_loop_unsubscribe(context.loop, context.queue);
        kova_event_loop_free(context.loop);
    });

    expect_finished(result);
    // Two puts fill the queue of two at tick 0, the loop sleeps, and the place freed at tick 10
    // allows the third. The stop at tick 20 adds nothing.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{0, 0, 10}));
}

TEST(EventLoop, EdgeAndOnceSubscriptions) {
    Trace trace;

    struct Context {
        KovaEventLoop* loop;
        KovaMessageQueue* edge_queue;
        Trace* trace;
    };

    uint32_t edge_left = 0;
    uint32_t once_left = 0;
    auto result = run_system([&] {
        static Context context;
        context = {kova_event_loop_alloc(), queue_with({}), &trace};
        KovaMessageQueue* once_queue = queue_with({7, 8});

        // Edge: one call per notification, however many messages are left.
        kova_event_loop_subscribe_message_queue(
            context.loop, context.edge_queue,
            static_cast<KovaEventLoopEvent>(KovaEventLoopEventIn | KovaEventLoopEventFlagEdge),
            [](KovaEventLoopObject* object, void* ctx) {
                uint32_t message = 0;
                // Reads one message and leaves the other, to show that a remaining message alone
                // does not trigger an edge subscription again.
                kova_message_queue_get(static_cast<KovaMessageQueue*>(object), &message, 0);
                static_cast<Context*>(ctx)->trace->add(100 + message);
            },
            &context);
        // Once: a single call even though the queue stays ready.
        kova_event_loop_subscribe_message_queue(
            context.loop, once_queue,
            static_cast<KovaEventLoopEvent>(KovaEventLoopEventIn | KovaEventLoopEventFlagOnce),
            [](KovaEventLoopObject*, void* ctx) { static_cast<Context*>(ctx)->trace->add(200); }, &context);

        // Higher priority: both puts land before the loop wakes.
        spawn(
            [](void* ctx) -> int32_t {
                auto* self = static_cast<Context*>(ctx);
                kova_delay_tick(10);
                for(uint32_t message : {1u, 2u}) kova_message_queue_put(self->edge_queue, &message, 0);
                kova_delay_tick(10);
                kova_event_loop_stop(self->loop);
                return 0;
            },
            &context, KovaThreadPriorityHigh);

        kova_event_loop_run(context.loop);
        // Counted after the run and before unsubscribing, to show what the callbacks left behind.
        edge_left = kova_message_queue_get_count(context.edge_queue);
        once_left = kova_message_queue_get_count(once_queue);

        // The Once subscription is gone: the queue can be subscribed again.
        kova_event_loop_subscribe_message_queue(
            context.loop, once_queue, KovaEventLoopEventIn, [](KovaEventLoopObject*, void*) {}, nullptr);
        kova_event_loop_unsubscribe(context.loop, once_queue);
        kova_event_loop_unsubscribe(context.loop, context.edge_queue);
        kova_event_loop_free(context.loop);
    });

    expect_finished(result);
    // The once queue is ready from the start and gives 200. The edge queue fills at tick 10 and
    // gives 100 + 1 for its first message; message 2 stays, hence one left there and two in the
    // once queue.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{200, 101}));
    EXPECT_EQ(edge_left, 1u);
    EXPECT_EQ(once_left, 2u);
}

TEST(EventLoop, UnsubscribeInsideOwnCallbackThenSubscribeAgain) {
    Trace trace;

    auto result = run_system([&] {
        static Loop fixture;
        fixture = {kova_event_loop_alloc(), &trace};
        KovaMessageQueue* queue = queue_with({5});
        // One callback serves both rounds. It records how many messages are waiting, removes its
        // own subscription while it is being called, and then stops the loop.
        const KovaEventLoopEventCallback callback = [](KovaEventLoopObject* object, void* context) {
            auto* self = static_cast<Loop*>(context);
            self->trace->add(kova_message_queue_get_count(static_cast<KovaMessageQueue*>(object)));
            // The message stays: only the unsubscription keeps this from being called again.
            kova_event_loop_unsubscribe(self->loop, object);
            kova_event_loop_stop(self->loop);
        };

        // The second round shows that the same loop can run again after a stop and that the queue
        // can be subscribed anew. No unsubscribe is needed before the free, because each callback
        // has already done it.
        for(int round = 0; round < 2; round++) {
            kova_event_loop_subscribe_message_queue(fixture.loop, queue, KovaEventLoopEventIn, callback, &fixture);
            kova_event_loop_run(fixture.loop);
        }
        kova_event_loop_free(fixture.loop);
    });

    expect_finished(result);
    // The message is never taken, so each round sees a count of 1 and traces it once.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{1, 1}));
}

TEST(EventLoop, SemaphoreAndStreamBufferWakeTheSleepingLoop) {
    Trace trace;

    struct Context {
        KovaEventLoop* loop;
        KovaSemaphore* semaphore;
        KovaStreamBuffer* stream;
        Trace* trace;
        uint32_t start;
    };

    auto result = run_system([&] {
        static Context context;
        // The semaphore starts with nothing to acquire and the stream buffer is empty, so the loop
        // has to sleep until the helper acts. The buffer holds 16 bytes and triggers from one
        // byte.
        context = {kova_event_loop_alloc(), kova_semaphore_alloc(1, 0), kova_stream_buffer_alloc(16, 1), &trace,
                   kova_get_tick()};

        kova_event_loop_subscribe_semaphore(
            context.loop, context.semaphore, KovaEventLoopEventIn,
            [](KovaEventLoopObject* object, void* ctx) {
                auto* self = static_cast<Context*>(ctx);
                // Must succeed without waiting, since the callback runs only after a release; it
                // also uses up the count, so the callback is not called again.
                kova_check(kova_semaphore_acquire(static_cast<KovaSemaphore*>(object), 0) == KovaStatusOk);
                self->trace->add(1000 + kova_get_tick() - self->start);
            },
            &context);
        kova_event_loop_subscribe_stream_buffer(
            context.loop, context.stream, KovaEventLoopEventIn,
            [](KovaEventLoopObject* object, void* ctx) {
                auto* self = static_cast<Context*>(ctx);
                char data[16];
                const size_t size = kova_stream_buffer_receive(static_cast<KovaStreamBuffer*>(object), data,
                                                               sizeof(data), 0);
                // Packs kind, size and time into one number: 2000 for the stream, 100 for each
                // byte received, plus the ticks since the start.
                self->trace->add(static_cast<uint32_t>(2000 + 100 * size + kova_get_tick() - self->start));
                kova_event_loop_stop(self->loop);
            },
            &context);

        spawn(
            [](void* ctx) -> int32_t {
                auto* self = static_cast<Context*>(ctx);
                // The two waits put the release at tick 30 and the send at tick 60, far enough
                // apart to tell the wake-ups from each other.
                kova_delay_tick(30);
                kova_semaphore_release(self->semaphore);
                kova_delay_tick(30);
                kova_stream_buffer_send(self->stream, "abcd", 4, 0);
                return 0;
            },
            &context, KovaThreadPriorityLow);

        kova_event_loop_run(context.loop);
        kova_event_loop_unsubscribe(context.loop, context.semaphore);
        kova_event_loop_unsubscribe(context.loop, context.stream);
        kova_event_loop_free(context.loop);
        // Freed only after it has been unsubscribed, so the loop no longer refers to it.
        kova_stream_buffer_free(context.stream);
    });

    expect_finished(result);
    // The semaphore gives 1000 + 30. The stream gives 2000 + 4 * 100 + 60 = 2460, so all four
    // bytes arrived in one call.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{1030, 2460}));
}

TEST(EventLoop, StopFromAnotherThreadAndEventsLeftAtFreeAreLogged) {
    uint32_t stopped_after = 0;

    struct Context {
        KovaEventLoop* loop;
    };

    test::RunConfig config;
    // The last check looks for a log line from the loop, so this run turns the debug log on.
    config.debug_log = true;
    auto result = run_system(
        [&] {
            static Context context;
            context = {kova_event_loop_alloc()};
            KovaMessageQueue* queue = queue_with({});
            kova_event_loop_subscribe_message_queue(
                context.loop, queue, KovaEventLoopEventIn, [](KovaEventLoopObject*, void*) {}, nullptr);

            spawn(
                [](void* ctx) -> int32_t {
                    kova_delay_tick(40);
                    // Called from the helper while the loop's own thread sleeps; the stop must
                    // wake it, as nothing else does.
                    kova_event_loop_stop(static_cast<Context*>(ctx)->loop);
                    return 0;
                },
                &context, KovaThreadPriorityLow);

            const uint32_t start = kova_get_tick();
            kova_event_loop_run(context.loop);
            stopped_after = kova_get_tick() - start;

            // A message after the stop raises Event; it is never processed.
            const uint32_t message = 1;
            // Put while the queue is still subscribed, so that the loop is notified. Unsubscribing
            // afterwards does not withdraw the notification, and the free then reports it as 0x1.
            kova_message_queue_put(queue, &message, 0);
            kova_event_loop_unsubscribe(context.loop, queue);
            kova_event_loop_free(context.loop);
        },
        config);

    expect_finished(result);
    EXPECT_EQ(stopped_after, 40u);
    EXPECT_NE(result.console.find("[KovaEventLoop] \x1b[0mSome events were not processed: 0x1\r\n"),
              std::string::npos)
        << result.console;
}

TEST(EventLoop, CustomEventsAccumulateAndWaitForTheirCallback) {
    Trace trace;

    struct Context {
        KovaEventLoop* loop;
        Trace* trace;
        uint32_t start;
    };

    auto result = run_system([&] {
        static Context context;
        context = {kova_event_loop_alloc(), &trace, kova_get_tick()};

        // Both arrive before any callback exists; the first pass finds no handler.
        kova_event_loop_set_custom_event(context.loop, 0x1);
        kova_event_loop_set_custom_event(context.loop, 0x4);

        // 10 ticks later the loop installs its handler, which must pick up the waiting bits.
        spawn(
            [](void* ctx) -> int32_t {
                kova_delay_tick(10);
                // Pends the installation so that it runs on the loop's thread rather than on this
                // helper.
                kova_event_loop_pend_callback(
                    static_cast<Context*>(ctx)->loop,
                    [](void* ctx) {
                        auto* self = static_cast<Context*>(ctx);
                        kova_event_loop_set_custom_event_callback(
                            self->loop,
                            [](uint32_t events, void* ctx) {
                                auto* self = static_cast<Context*>(ctx);
                                self->trace->add(events);
                                self->trace->add(kova_get_tick() - self->start);
                                // Only the bit set by the interrupt ends the run, so the first
                                // delivery with 0x5 leaves the loop going.
                                if(events & 0x10) kova_event_loop_stop(self->loop);
                            },
                            self);
                    },
                    ctx);
                return 0;
            },
            &context, KovaThreadPriorityLow);

        // From an interrupt 15 ms after the start.
        {
            sim::HostScope host;
            // The delay is in microseconds: 15000 is 15 ms, which the trace shows as 15 ticks. The
            // lambda has no captures and reaches context because it is static.
            sim::schedule_in(15000, [] {
                // The event function is system code, so the simulated interrupt enters the system
                // scope before calling it.
                sim::SystemScope scope;
                kova_event_loop_set_custom_event(context.loop, 0x10);
            });
        }

        kova_event_loop_run(context.loop);
        kova_event_loop_free(context.loop);
    });

    expect_finished(result);
    // 0x1 and 0x4 arrive merged as 0x5 at tick 10, when the handler is installed, followed by 0x10
    // alone at tick 15.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{0x5, 10, 0x10, 15}));
}

TEST(EventLoop, PendingCallbacksRunOnceOldestFirst) {
    Trace trace;

    struct Context {
        KovaEventLoop* loop;
        Trace* trace;
    };

    auto result = run_system([&] {
        static Context context;
        context = {kova_event_loop_alloc(), &trace};
        // Static so that the second callback, which cannot capture, can pend it by name.
        static const KovaEventLoopPendingCallback last = [](void* ctx) {
            auto* self = static_cast<Context*>(ctx);
            self->trace->add(3);
            kova_event_loop_stop(self->loop);
        };
        kova_event_loop_pend_callback(
            context.loop, [](void* ctx) { static_cast<Context*>(ctx)->trace->add(1); }, &context);
        kova_event_loop_pend_callback(
            context.loop,
            [](void* ctx) {
                auto* self = static_cast<Context*>(ctx);
                self->trace->add(2);
                // Pended while the loop is working through its callbacks; it must still run, after
                // those queued earlier, and it is the one that stops the loop.
                kova_event_loop_pend_callback(self->loop, last, self);
            },
            &context);
        kova_event_loop_run(context.loop);
        // Dropped unrun by free.
        kova_event_loop_pend_callback(
            context.loop, [](void* ctx) { static_cast<Context*>(ctx)->trace->add(99); }, &context);
        kova_event_loop_free(context.loop);
    });

    expect_finished(result);
    // A 99 here would mean that freeing the loop ran the callback left waiting. A repeated number
    // would mean that a callback ran more than once.
    EXPECT_EQ(trace.get(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(EventLoop, ExitSignalStopsTheLoopUntilItIsFreed) {
    struct Context {
        KovaThread* owner;
        bool exit_handled;
        bool custom_handled;
    };
    Context context{};
    bool hook_installed = false;
    bool hook_removed = false;

    auto result = run_system([&] {
        context.owner = kova_thread_get_current();
        KovaEventLoop* loop = kova_event_loop_alloc();
        // Allocating the loop installs a signal callback on the calling thread, and freeing the
        // loop removes it again, which hook_removed confirms.
        hook_installed = kova_thread_get_signal_callback(context.owner) != nullptr;

        spawn(
            [](void* ctx) -> int32_t {
                auto* self = static_cast<Context*>(ctx);
                kova_delay_tick(10);
                // The custom signal goes first, while the loop is certainly still there. The loop
                // does not handle it, so the call returns false.
                self->custom_handled = kova_thread_signal(self->owner, KovaSignalCustom, nullptr);
                // The only thing that ends this run: no stop is called, so kova_event_loop_run
                // returns just because the loop handles the exit signal.
                self->exit_handled = kova_thread_signal(self->owner, KovaSignalExit, nullptr);
                return 0;
            },
            &context, KovaThreadPriorityHigh);

        kova_event_loop_run(loop);
        kova_event_loop_free(loop);
        hook_removed = kova_thread_get_signal_callback(context.owner) == nullptr;
    });

    expect_finished(result);
    EXPECT_TRUE(hook_installed);
    EXPECT_TRUE(context.exit_handled);
    EXPECT_FALSE(context.custom_handled);
    EXPECT_TRUE(hook_removed);
}

TEST(EventLoop, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
    };
    // Does nothing and is static, so the case bodies can use it without a capture and remain
    // convertible to plain function pointers.
    static const KovaEventLoopEventCallback ignore = [](KovaEventLoopObject*, void*) {};
    const Case cases[] = {
        {"same queue twice on one loop",
         [] {
             KovaEventLoop* loop = kova_event_loop_alloc();
             KovaMessageQueue* queue = queue_with({});
             kova_event_loop_subscribe_message_queue(loop, queue, KovaEventLoopEventIn, ignore, nullptr);
             kova_event_loop_subscribe_message_queue(loop, queue, KovaEventLoopEventIn, ignore, nullptr);
         }},
        {"direction already taken by another loop",
         [] {
             KovaMessageQueue* queue = queue_with({});
             kova_event_loop_subscribe_message_queue(kova_event_loop_alloc(), queue, KovaEventLoopEventIn, ignore,
                                                     nullptr);
             // A second loop asks for the same queue in the same direction, which is refused even
             // though each loop has only one subscription.
             kova_event_loop_subscribe_message_queue(kova_event_loop_alloc(), queue, KovaEventLoopEventIn, ignore,
                                                     nullptr);
         }},
        {"unsubscribe an object never subscribed",
         [] { kova_event_loop_unsubscribe(kova_event_loop_alloc(), queue_with({})); }},
        {"free with an item waiting",
         [] {
             KovaEventLoop* loop = kova_event_loop_alloc();
             kova_event_loop_subscribe_message_queue(loop, queue_with({1}), KovaEventLoopEventIn, ignore, nullptr);
             kova_event_loop_free(loop);
         }},
        {"free while running",
         [] {
             KovaEventLoop* loop = kova_event_loop_alloc();
             // Pending callbacks are executed inside kova_event_loop_run, so this free happens
             // while the loop is running.
             kova_event_loop_pend_callback(
                 loop, [](void* ctx) { kova_event_loop_free(static_cast<KovaEventLoop*>(ctx)); }, loop);
             kova_event_loop_run(loop);
         }},
        {"subscribe from another thread",
         [] {
             static KovaEventLoop* loop;
             loop = kova_event_loop_alloc();
             spawn(
                 [](void*) -> int32_t {
                     // The loop was allocated by the test's thread, and subscribing from the
                     // helper breaks the rule that only that thread may do so.
                     kova_event_loop_subscribe_message_queue(loop, queue_with({}), KovaEventLoopEventIn, ignore,
                                                             nullptr);
                     return 0;
                 },
                 nullptr, KovaThreadPriorityHigh);
             // Gives the helper time to run and fail before the test body ends.
             kova_delay_tick(1);
         }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A crash ends the run, so every case gets a fresh one; the trace above names the case if
        // its check fails.
        auto result = run_system([&] { c.body(); });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    }
}

}  // namespace
