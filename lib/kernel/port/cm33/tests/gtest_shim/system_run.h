#pragma once
// A test's run on the target: the body runs in a thread "Test" of the image's running system, which
// the case waits for. A fatal check resets the board, so a run that comes back has finished.
#include <kernel/sim.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace test {

struct RunConfig {
    uint64_t max_time_us = 0;  // the simulator's limit; a QEMU test has its wall-clock time-out
    uint32_t priority = 16;
    uint32_t stack_size = 8192;
    bool debug_log = false;
};

struct RunResult {
    sim::Outcome outcome;
    std::string console;
};

RunResult run_in_system(const std::function<void()>& body, const RunConfig& config = {});

void expect_finished(const RunResult& result);

template <typename Body>
RunResult run_system(Body&& body, const RunConfig& config = {}) {
    return run_in_system([&] { body(); }, config);
}

}  // namespace test
