#pragma once
// Host side of the simulated processor: runs, virtual time, device events and interrupt context,
// and the split between the system's allocations and the host's.
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

enum class OutcomeKind {
    Finished,   // the run's entry asked to end (tests)
    Reset,      // the system requested a reset
    Crash,      // a fatal check or crash; message holds its text
    TimeLimit,  // the virtual-time limit passed
    Idle,       // every task blocked for good and nothing is scheduled
};

struct Outcome {
    OutcomeKind kind = OutcomeKind::Finished;
    std::string message;
    uint64_t time_us = 0;
};

struct RunOptions {
    uint64_t max_time_us = 0;       // 0: no limit
    bool realtime = false;          // pace virtual time to the wall clock
    size_t host_stack_bytes = 1u << 20;  // host stack of every task's context
};

// Runs `entry` as the processor's reset context (no scheduler yet; it normally starts the
// scheduler and never returns). Every context of the run runs on the calling thread. Returns when
// the run ends. One run at a time per process.
Outcome run(const std::function<void()>& entry, const RunOptions& options = {});

// Ends the current run from inside it (any task, interrupt or the reset context). Never returns.
[[noreturn]] void end_run(OutcomeKind kind, const std::string& message = {});

// True in a context of the current run (task, interrupt, reset context); false on the host side.
bool in_run();

// Virtual time in microseconds since the run began.
uint64_t now_us();

// Busy-waits: advances virtual time by `us` in the calling context, serving due events and
// letting higher-priority tasks run (unless interrupts are masked or the scheduler suspended).
void busy_wait_us(uint64_t us);

// Device events run as interrupt handlers at a virtual time (host code; to reach the system they
// call an interrupt handler of the system through SystemScope). Events at the same time run in
// the order they were scheduled. Callable from host code inside the run.
using EventId = uint64_t;
EventId schedule_at(uint64_t time_us, std::function<void()> handler);
EventId schedule_in(uint64_t delay_us, std::function<void()> handler);
void cancel(EventId id);

// Allocation routing. Code of the system allocates from the system heap; host code (kernel
// internals, board models, harness) from the host allocator. HostScope marks host code inside a
// run; SystemScope marks a call back into the system (task bodies, handlers, callbacks).
bool system_allocation_context();
class HostScope {
public:
    HostScope();
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;
private:
    int saved_;
};
class SystemScope {
public:
    SystemScope();
    ~SystemScope();
    SystemScope(const SystemScope&) = delete;
    SystemScope& operator=(const SystemScope&) = delete;
private:
    int saved_;
};

// Hooks run at the start of every run, before its entry (resetting per-run state of modules).
void add_run_start_hook(void (*hook)());

// Host stack bytes used so far by a task's context (for the stack watermark).
size_t task_host_stack_used(void* task);

}  // namespace sim
