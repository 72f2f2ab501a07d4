#pragma once
// Internal state of the simulated processor. Every task, the idle task and the reset context is a
// user-level context on the host thread that called sim::run; exactly one runs at a time (an
// interrupt handler runs on the context it interrupted), so kernel state needs no lock.
#include <kernel/kernel.h>
#include <kernel/sim.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace sim::detail {

// A host stack of a context: mapped memory with a guard page below it.
struct Stack {
    char* mapping = nullptr;  // guard page first
    size_t mapping_size = 0;
    char* low = nullptr;      // lowest usable byte
    char* top = nullptr;      // one past the highest
};

// An execution context on the run's host thread: a task, the reset context, or the host side
// (the caller of sim::run). What used to be per host thread is per context.
struct Context {
    void* saved = nullptr;    // where it stopped (a Boost.Context fcontext)
    bool run = false;         // belongs to the run (not the host side)
    bool started = false;     // has run at least once
    int host_depth = 0;       // nesting of HostScope: 0 is system allocation context
    Stack stack;
    // AddressSanitizer bookkeeping of the stack switch.
    void* fake_stack = nullptr;
    const void* asan_bottom = nullptr;
    size_t asan_size = 0;
};

struct Task;

// Tasks blocked on an object, woken highest priority first (first come among equals). The links
// live in the tasks (a task waits on one object at a time), so waiting allocates nothing.
struct WaitList {
    Task* head = nullptr;
    Task* tail = nullptr;
    void add(Task* task);
    void remove(Task* task);
    Task* first() const { return head; }
    bool empty() const { return head == nullptr; }
};

// The ready tasks of one priority in turn order, linked through the tasks.
struct ReadyList {
    Task* head = nullptr;
    Task* tail = nullptr;
    bool empty() const { return head == nullptr; }
};

enum class NotifyState : uint8_t { NotWaiting, Waiting, Received };

struct Task {
    StaticTask_t* tcb = nullptr;
    KernTaskFunction function = nullptr;
    void* parameter = nullptr;
    char name[KERN_TASK_NAME_LEN] = {};
    uint32_t priority = 0;
    uint32_t base_priority = 0;
    uint32_t mutexes_held = 0;
    KernTaskState state = KernTaskSuspended;
    void* tls[KERN_TLS_COUNT] = {};
    uint32_t notify_value[KERN_NOTIFY_COUNT] = {};
    NotifyState notify_state[KERN_NOTIFY_COUNT] = {};
    uint32_t* stack = nullptr;
    uint32_t stack_words = 0;

    // Ready list (while ready)
    ReadyList* ready_list = nullptr;
    Task* ready_prev = nullptr;
    Task* ready_next = nullptr;

    // Blocking
    WaitList* wait_list = nullptr;
    Task* wait_prev = nullptr;
    Task* wait_next = nullptr;
    uint64_t wake_us = UINT64_MAX;
    uint64_t wake_seq = 0;
    bool timed_out = false;
    int notify_wait_index = -1;
    // Event-group wait
    uint32_t eg_bits = 0;
    bool eg_all = false;
    bool eg_clear = false;
    uint32_t eg_result = 0;

    // Host execution
    Context context;
    bool is_reset_context = false;
    Task* next_task = nullptr;  // every context of the run, newest first (for debuggers)
};

struct PendedCall {
    KernPendedFunction function;
    void* parameter1;
    uint32_t parameter2;
};

struct Timer {
    StaticTimer_t* handle = nullptr;
    std::string name;
    uint32_t period = 0;
    bool auto_reload = false;
    void* id = nullptr;
    KernTimerCallback callback = nullptr;
    bool active = false;
    uint64_t expiry_tick = 0;
    uint64_t seq = 0;
};

struct Queue {
    uint32_t length = 0;
    uint32_t item_size = 0;
    uint8_t* storage = nullptr;
    uint32_t head = 0;
    uint32_t count = 0;
    WaitList senders;
    WaitList receivers;
};

struct Semaphore {
    bool is_mutex = false;
    bool recursive = false;
    uint32_t count = 0;
    uint32_t max_count = 1;
    Task* owner = nullptr;
    uint32_t recursion = 0;
    WaitList takers;
};

struct EventGroup {
    uint32_t bits = 0;
    WaitList waiters;
};

struct StreamBuffer {
    size_t size = 0;
    size_t trigger = 1;
    uint8_t* storage = nullptr;
    size_t head = 0;
    size_t count = 0;
    WaitList senders;
    WaitList receivers;
};

struct Kernel {
    std::array<ReadyList, KERN_MAX_PRIORITIES> ready;
    uint32_t ready_mask = 0;
    Task* current = nullptr;
    Task reset_context;
    Task* all_tasks = nullptr;
    bool started = false;
    uint64_t tick_origin_us = 0;

    // What keeps the running task from being switched: all zero, checked in two loads, when nothing
    // does.
    struct Holds {
        int critical_nesting = 0;
        int irq_depth = 0;
        int suspend_count = 0;
        uint32_t isr_mask = 0;
    } holds;
    bool interrupts_disabled = false;  // before the scheduler runs

    uint64_t now_us = 0;
    uint32_t calls_at_instant = 0;  // kernel calls of the running task since time last passed
    uint64_t seq = 0;
    std::set<std::tuple<uint64_t, uint64_t, Task*>> timed;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events;
    std::unordered_map<uint64_t, uint64_t> event_times;
    uint64_t due_us = UINT64_MAX;  // the earliest time-out or device event, kept with both

    std::vector<std::unique_ptr<Task>> tasks;
    Task* idle = nullptr;
    Task* timer_task = nullptr;

    // Timer service
    std::set<std::tuple<uint64_t, uint64_t, Timer*>> active_timers;
    std::deque<PendedCall> pended;
    static constexpr size_t kPendedLength = 32;
    WaitList timer_service_wait;

    // Run control
    RunOptions options;
    uint64_t wall_origin_ns = 0;
};

Kernel& kernel();

}  // namespace sim::detail
