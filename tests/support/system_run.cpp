/*
 * Boots the core runtime inside the simulator for one test and reports how the run ended.
 * run_in_system resets the heap, sets up logging and two threads, then enters the scheduler; the
 * test thread runs the body and ends the run. Log output is gathered in the result as it is
 * written.
 */
#include "system_run.h"

#include <core/kova.h>

namespace test {
namespace {

struct Context {
    const std::function<void()>* body;
    RunResult* result;
};
// Holds pointers to the caller's objects, valid only during sim::run, so runs must not overlap.
Context g_context;

void capture(const uint8_t* data, size_t size, void* context) {
    // The console text outlives the run, so it is kept off the system heap.
    sim::HostScope host;
    static_cast<RunResult*>(context)->console.append(reinterpret_cast<const char*>(data), size);
}

// The body is test code: its own allocations (assertion messages, containers) stay on the host.
int32_t test_body(void*) {
    {
        sim::HostScope host;
        (*g_context.body)();
    }
    sim::end_run(sim::OutcomeKind::Finished);
}

int32_t reaper_body(void*) {
    kova_background();
    return 0;
}

}  // namespace

RunResult run_in_system(const std::function<void()>& body, const RunConfig& config) {
    RunResult result;
    g_context = {&body, &result};
    sim::RunOptions options;
    options.max_time_us = config.max_time_us;
    result.outcome = sim::run(
        [&] {
            // The heap is reset before anything allocates from it, so that runs do not inherit
            // each other's blocks.
            memmgr_reset();
            kova_init();
            kova_log_set_level(config.debug_log ? KovaLogLevelDebug : KovaLogLevelInfo);
            kova_log_add_handler({capture, &result});
            KovaThread* reaper = kova_thread_alloc_ex("Init", 4096, reaper_body, nullptr);
            kova_thread_set_priority(reaper, KovaThreadPriorityInit);
            kova_thread_start(reaper);
            KovaThread* thread = kova_thread_alloc_ex("Test", config.stack_size, test_body, nullptr);
            kova_thread_set_priority(thread, static_cast<KovaThreadPriority>(config.priority));
            kova_thread_start(thread);
            kova_run();
        },
        options);
    return result;
}

bool crashed_with(const RunResult& result, const std::string& message) {
    return result.outcome.kind == sim::OutcomeKind::Crash && result.outcome.message == message;
}

void expect_finished(const RunResult& result) {
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << "\n" << result.console;
}

}  // namespace test
