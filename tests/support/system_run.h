#pragma once
// Runs system code inside a simulated run, for unit tests.
#include <kernel/sim.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace test {

struct RunConfig {
    uint64_t max_time_us = 600ull * 1000 * 1000;  // virtual
    uint32_t priority = 16;                       // priority of the test task
    uint32_t stack_size = 8192;                   // device stack of the test task
    bool debug_log = false;                       // log level Debug instead of Info
};

struct RunResult {
    sim::Outcome outcome;
    std::string console;  // every byte the log transport wrote
};

// Initialises the core runtime (as the reset code does), creates a task "Test" running `body`,
// starts the scheduler and returns when the run ends. The run ends Finished when `body`
// returns; a fatal check ends it as Crash with the check's message.
RunResult run_in_system(const std::function<void()>& body, const RunConfig& config = {});

// Convenience: true when the run crashed with exactly `message`.
bool crashed_with(const RunResult& result, const std::string& message);

// Expects that the run ended Finished; otherwise shows its message and console.
void expect_finished(const RunResult& result);

// Runs `body` as system code: its objects come from the system heap, as on the device.
template <typename Body>
RunResult run_system(Body&& body, const RunConfig& config = {}) {
    return run_in_system(
        [&] {
            sim::SystemScope system;
            body();
        },
        config);
}

}  // namespace test
