// Figures of the simulated processor: task handoffs, idle simulation speed, system heap speed.
#include <benchmark/benchmark.h>

#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Counts single messages, not round trips: the two loops of BM_QueueHandoffs run 100000 times
// each, and one round trip moves two messages. Keep it even, or the reported rate counts a message
// that is not sent.
constexpr uint32_t kHandoffs = 200000;

// Two tasks pass a message back and forth through two queues; every message is one handoff.
void BM_QueueHandoffs(benchmark::State& state) {
    for(auto _ : state) {
        auto result = test::run_in_system([] {
            // Static because the echo task's lambda captures nothing. Both pointers are set again
            // in each run, before the task that reads them starts.
            static KovaMessageQueue* to_echo;
            static KovaMessageQueue* back;
            sim::SystemScope system;
            to_echo = kova_message_queue_alloc(1, sizeof(uint32_t));
            back = kova_message_queue_alloc(1, sizeof(uint32_t));
            KovaThread* echo = kova_thread_alloc_ex("Echo", 2048, [](void*) -> int32_t {
                uint32_t v;
                // Must make as many passes as the loop of the main task below. The waits have no
                // timeout, so one extra pass on either side would block for good on a message that
                // does not come.
                for(uint32_t i = 0; i < kHandoffs / 2; i++) {
                    kova_message_queue_get(to_echo, &v, KovaWaitForever);
                    kova_message_queue_put(back, &v, KovaWaitForever);
                }
                return 0;
            }, nullptr);
            kova_thread_set_priority(echo, KovaThreadPriorityHigh);
            kova_thread_start(echo);
            for(uint32_t i = 0; i < kHandoffs / 2; i++) {
                kova_message_queue_put(to_echo, &i, KovaWaitForever);
                uint32_t v;
                kova_message_queue_get(back, &v, KovaWaitForever);
            }
            // The last reply can arrive here before the echo task has returned, so the join waits
            // for its end before the run closes.
            kova_thread_join(echo);
        });
        if(result.outcome.kind != sim::OutcomeKind::Finished) state.SkipWithError(result.outcome.message.c_str());
    }
    // The total over the iterations, which kIsRate divides by the measured time: 10 iterations in
    // 4 s give 2000000 / 4 = 500000 per second. Starting and ending the simulated system falls
    // inside that time.
    state.counters["handoffs_per_s"] =
        benchmark::Counter(double(kHandoffs) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueHandoffs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The round trip of a service request as the storage API makes it: the caller allocates an event
// flag, puts a message holding it into the service's queue, waits on the flag and frees it; the
// service thread, of higher priority, takes the message and sets the flag.
void BM_RequestRoundTrips(benchmark::State& state) {
    constexpr uint32_t kRequests = 200000;
    for (auto _ : state) {
        auto result = test::run_in_system([] {
            static KovaMessageQueue* requests;
            sim::SystemScope system;
            requests = kova_message_queue_alloc(8, sizeof(KovaEventFlag*));
            KovaThread* service = kova_thread_alloc_ex(
                "Service", 2048,
                [](void*) -> int32_t {
                    for (uint32_t i = 0; i < kRequests; i++) {
                        KovaEventFlag* done;
                        kova_message_queue_get(requests, &done, KovaWaitForever);
                        kova_event_flag_set(done, 1);
                    }
                    return 0;
                },
                nullptr);
            kova_thread_set_priority(service, KovaThreadPriorityHigh);
            kova_thread_start(service);
            for (uint32_t i = 0; i < kRequests; i++) {
                KovaEventFlag* done = kova_event_flag_alloc();
                kova_message_queue_put(requests, &done, KovaWaitForever);
                kova_event_flag_wait(done, 1, KovaFlagWaitAny, KovaWaitForever);
                kova_event_flag_free(done);
            }
            kova_thread_join(service);
        });
        if (result.outcome.kind != sim::OutcomeKind::Finished)
            state.SkipWithError(result.outcome.message.c_str());
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(double(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

// An idle system: every task blocked for an hour of virtual time. The tick count follows from
// virtual time, so the kernel does no work per idle tick.
void BM_IdleSystem(benchmark::State& state) {
    // A constexpr local can be read in the lambda without a capture. At 1 ms per tick the hour is
    // one delay of 3600000 ticks.
    constexpr uint32_t kVirtualSeconds = 3600;
    for(auto _ : state) {
        test::RunConfig config;
        config.max_time_us = 0;
        auto result = test::run_in_system([] { kova_delay_tick(kVirtualSeconds * 1000); }, config);
        if(result.outcome.kind != sim::OutcomeKind::Finished) state.SkipWithError(result.outcome.message.c_str());
    }
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(double(kVirtualSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst idle case: a task woken by every 1 ms tick.
void BM_IdleTickSimulation(benchmark::State& state) {
    constexpr uint32_t kVirtualSeconds = 20;
    for(auto _ : state) {
        auto result = test::run_in_system([] {
            // 20000 separate one-tick delays, so the task blocks and wakes at each tick, where
            // BM_IdleSystem covers its time with a single delay. Both report the same counter, so
            // the two rates compare directly.
            for(uint32_t i = 0; i < kVirtualSeconds * 1000; i++) kova_delay_tick(1);
        });
        if(result.outcome.kind != sim::OutcomeKind::Finished) state.SkipWithError(result.outcome.message.c_str());
    }
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(double(kVirtualSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleTickSimulation)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each pass of the main loop in churn makes one allocation, released when its slot is drawn again
// or in the final sweep, so the passes equal the alloc/release pairs.
constexpr int kPairs = 200000;

// Random sizes over a heap that keeps every other block of a first fill allocated.
template <typename Alloc, typename Free>
void churn(Alloc alloc, Free release) {
    // The fixed seed gives the same sizes and slots in each iteration and for both heaps, without
    // which their figures would not compare.
    std::mt19937 rng(7);
    std::vector<void*> keep;
    std::vector<void*> holes;
    // Even passes fill keep and odd ones holes, 1000 blocks each of 16 to 271 bytes. Releasing
    // holes then leaves gaps between kept blocks.
    for(int i = 0; i < 2000; i++) (i % 2 ? holes : keep).push_back(alloc(16 + rng() % 256));
    for(void* p : holes) release(p);
    std::vector<void*> live(64, nullptr);
    for(int i = 0; i < kPairs; i++) {
        size_t slot = rng() % live.size();
        // A slot is empty until its first draw. The new block takes 8 to 519 bytes, so nearly half
        // of the requests are larger than the largest block released above and cannot reuse a
        // single such gap.
        if(live[slot]) release(live[slot]);
        live[slot] = alloc(8 + rng() % 512);
    }
    for(void* p : live)
        if(p) release(p);
    for(void* p : keep) release(p);
}

void BM_SystemHeapFragmented(benchmark::State& state) {
    for(auto _ : state) {
        auto result = test::run_in_system([] {
            sim::SystemScope system;
            churn([](size_t n) { return pvPortMalloc(n); }, [](void* p) { vPortFree(p); });
        });
        if(result.outcome.kind != sim::OutcomeKind::Finished) state.SkipWithError(result.outcome.message.c_str());
    }
    state.counters["pairs_per_s"] = benchmark::Counter(double(kPairs) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SystemHeapFragmented)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick for the system heap: the same sequence on the host's allocator, with no simulated
// system around it.
void BM_HostHeapFragmented(benchmark::State& state) {
    for(auto _ : state) churn([](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    state.counters["pairs_per_s"] = benchmark::Counter(double(kPairs) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostHeapFragmented)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
