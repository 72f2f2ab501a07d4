// The simulated one-processor kernel: scheduling, virtual time, device events and interrupt
// context, and the kernel objects the core runtime builds on.
#include "kernel_i.h"

#include <boost/context/detail/fcontext.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#endif
#ifdef SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {
namespace detail {

// The kernel of the current run, for debuggers (tools/gdb/orvanta.py); null between runs.
Kernel* debug_kernel = nullptr;

namespace {

namespace fctx = boost::context::detail;

// The initial-exec model reads these variables at a fixed offset from the thread pointer, without
// a call to the TLS resolver. That matters because malloc itself reads t_context through
// system_allocation_context, and a resolver that allocates lazily would re-enter malloc.
#define SIM_TLS __attribute__((tls_model("initial-exec")))
// The context running on this host thread: null on threads that never ran the processor (and on
// the running thread between runs), which are host side.
thread_local Context* t_context SIM_TLS = nullptr;
// The host side of this thread: HostScope outside any run, and the caller of sim::run.
thread_local Context t_host SIM_TLS;

// The kernel of the current run lives at a fixed address, so every access to its state is one
// load; g_kernel points at it during a run and is null between runs.
alignas(Kernel) unsigned char g_kernel_storage[sizeof(Kernel)];
// K() goes straight to the storage and does not look at this pointer, so a function that may be
// called between runs has to test g_kernel first, as spend_call and kern_in_isr do.
Kernel* g_kernel = nullptr;
// A new Kernel is constructed in the same bytes for each run; std::launder makes the pointer refer
// to the object living there now rather than to one that has been destroyed.
inline Kernel& the_kernel() { return *std::launder(reinterpret_cast<Kernel*>(g_kernel_storage)); }
// Set by the first end_run_locked of a run, so that a later call during the same ending cannot
// overwrite the outcome.
bool g_run_ending = false;
Outcome g_outcome;
std::vector<void (*)()>& start_hooks() {
    // First use may come from inside a run: the list and its exit registration stay on the host.
    HostScope host;
    static std::vector<void (*)()> hooks;
    return hooks;
}

// Length of a tick in microseconds of virtual time. With tick_origin_us at 400 and now_us at 5400,
// tick_now gives (5400 - 400) / 1000 = 5.
constexpr uint64_t kTickUs = 1000;
// Kernel calls a task makes at one virtual instant before a tick's time is spent (0.1 us each);
// ordinary work between two blocks stays far below it, so it costs no virtual time.
constexpr uint32_t kSpinCalls = 10000;
// Only this much at the top of a host stack is painted, so measured use cannot exceed 262144 bytes
// however deep the stack really went.
constexpr size_t kPaintBytes = 256 * 1024;
constexpr uint8_t kPaint = 0xA5;

uint64_t wall_ns() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Falls back to the thread's host context, so HostScope and SystemScope also work on threads and
// at times where no run is active.
Context* current_context() { return t_context ? t_context : &t_host; }

// ---- Host stacks ----------------------------------------------------------------------------

// Stacks of ended runs are kept for the next ones: mapping and first-touching them costs more
// than the runs of most unit tests.
constexpr size_t kSparedStacks = 32;
// The list outlives every run, so its setup must not land on the system heap. Its only push_back
// is in unmap_stack, which run calls after clearing t_context, so the growth comes from the host
// allocator too.
std::vector<Stack>& spare_stacks() {
    HostScope host;
    static std::vector<Stack> stacks;
    return stacks;
}

size_t page_size() {
    static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
    return size;
}

Stack map_stack(size_t size) {
    // Rounds up to whole pages after raising the size to at least twice the painted area, which
    // keeps paint_stack inside the mapping. With 4096-byte pages, a request of 524289 bytes
    // becomes 528384.
    size = (std::max(size, kPaintBytes * 2) + page_size() - 1) / page_size() * page_size();
    auto& spare = spare_stacks();
    for(auto it = spare.begin(); it != spare.end(); ++it) {
        // Compares the usable part without the guard page. Only an exact match is reused; the old
        // contents do not matter because make_context paints the stack again.
        if((size_t)(it->top - it->low) == size) {
            Stack stack = *it;
            spare.erase(it);
            return stack;
        }
    }
    Stack stack;
    // The extra page is the guard below the usable range. Stacks grow down, so low sits just above
    // it and top is the end of the mapping.
    stack.mapping_size = size + page_size();
    void* p = mmap(nullptr, stack.mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if(p == MAP_FAILED) {
        std::fprintf(stderr, "sim: cannot map a host stack of %zu bytes\n", size);
        std::abort();
    }
    stack.mapping = static_cast<char*>(p);
    mprotect(stack.mapping, page_size(), PROT_NONE);  // overflow faults instead of corrupting
    stack.low = stack.mapping + page_size();
    stack.top = stack.mapping + stack.mapping_size;
    return stack;
}

void unmap_stack(Stack& stack) {
    // A null mapping means the stack was never mapped or was already handed back; the reset at the
    // end of this function makes a second call harmless.
    if(!stack.mapping) return;
#ifdef SIM_ASAN
    // Frames abandoned at the end of a run leave their red zones poisoned.
    __asan_unpoison_memory_region(stack.low, (size_t)(stack.top - stack.low));
#endif
    auto& spare = spare_stacks();
    // Ownership moves either to the spare list or back to the system, never both. The guard page
    // stays protected while a stack is spare, so reuse needs no further mprotect.
    if(spare.size() < kSparedStacks) {
        spare.push_back(stack);
    } else {
        munmap(stack.mapping, stack.mapping_size);
    }
    stack = Stack{};
}

// Painting and scanning touch stack memory outside live frames: not for the address sanitizer.
__attribute__((no_sanitize_address)) void paint_stack(const Stack& stack) {
    // Use begins at the top and works down, so the paint that survives forms one stretch at the
    // low end of this area, which task_host_stack_used counts.
    std::memset(stack.top - kPaintBytes, kPaint, kPaintBytes);
}

// ---- Switching contexts ---------------------------------------------------------------------

// Runs first in a context that has just received control: records where the previous one stopped.
void arrived(fctx::transfer_t from_transfer) {
    // The transfer carries the Context that jumped here and the point where it stopped. A saved
    // fcontext is good for one resume, so it must be stored anew on each arrival, before anything
    // can switch back to that context.
    Context* from = static_cast<Context*>(from_transfer.data);
    from->saved = from_transfer.fctx;
#ifdef SIM_ASAN
    // Completes the switch begun in jump: the sanitizer takes back this context's fake stack and
    // reports the bounds of the stack just left, which are kept for the next jump to it.
    __sanitizer_finish_switch_fiber(current_context()->fake_stack, &from->asan_bottom, &from->asan_size);
#else
    (void)from;
#endif
}

// Passes the host thread from context `from` to `to`; returns when `from` runs again. A context
// that `leaves` for good is never resumed (its frames are abandoned, as by longjmp).
void jump(Context* from, Context* to, bool leaves) {
    // Set before the jump because the code at the destination calls arrived first, and that looks
    // itself up through current_context.
    t_context = to;
#ifdef SIM_ASAN
    // A null save slot tells the sanitizer that the departing context will not come back, so its
    // fake stack can be destroyed.
    __sanitizer_start_switch_fiber(leaves ? nullptr : &from->fake_stack, to->asan_bottom, to->asan_size);
#else
    (void)leaves;
#endif
    // The inner call returns only when someone jumps back to `from`. Its result then describes
    // that resumer, which need not be `to`, and arrived records the resumer's stopping point.
    arrived(fctx::jump_fcontext(to->saved, from));
}

void context_main(fctx::transfer_t from_transfer);

// Prepares a task's context; it starts running at its first switch.
void make_context(Task* t) {
    Context& c = t->context;
    c.run = true;
    // The reset context and tasks with a function start as system code at depth 0. The idle and
    // timer tasks have no function and run kernel loops, so they start at depth 1 and allocate
    // from the host; the timer loop opens a SystemScope around the callbacks it makes.
    c.host_depth = t->is_reset_context || t->function ? 0 : 1;
    c.stack = map_stack(g_kernel->options.host_stack_bytes);
    paint_stack(c.stack);
    // The sanitizer needs the stack bounds for the very first jump here, before any arrival could
    // have reported them.
    c.asan_bottom = c.stack.low;
    c.asan_size = (size_t)(c.stack.top - c.stack.low);
    c.saved = fctx::make_fcontext(c.stack.top, (size_t)(c.stack.top - c.stack.low), context_main);
    // Chains the task for the end of the run, when run walks all_tasks to give back the stacks,
    // including those of deleted tasks.
    t->next_task = g_kernel->all_tasks;
    g_kernel->all_tasks = t;
}

}  // namespace

// Goes in before the first task of a lower priority (priorities may have changed since the others
// came, so the list is searched from its head).
void WaitList::add(Task* task) {
    // Passing over equal priorities keeps them first come, first served. With waiters of priority
    // 5, 3, 3, 1, a new waiter of priority 3 goes in just before the 1.
    Task* after = head;
    while (after && after->priority >= task->priority) after = after->wait_next;
    task->wait_list = this;
    task->wait_next = after;
    // With no lower-priority waiter the task goes to the end, so its predecessor is the old tail.
    // The two assignments that follow patch either a neighbour or the list's own head and tail,
    // which also covers an empty list.
    task->wait_prev = after ? after->wait_prev : tail;
    (task->wait_prev ? task->wait_prev->wait_next : head) = task;
    (after ? after->wait_prev : tail) = task;
}

void WaitList::remove(Task* task) {
    // A task that is not on this list is left alone, since unlinking it here would overwrite this
    // list's head and tail with foreign links.
    if (task->wait_list != this) return;
    (task->wait_prev ? task->wait_prev->wait_next : head) = task->wait_next;
    (task->wait_next ? task->wait_next->wait_prev : tail) = task->wait_prev;
    task->wait_prev = task->wait_next = nullptr;
    task->wait_list = nullptr;
}

// Dereferences g_kernel without a test, so it may be called only during a run.
Kernel& kernel() { return *g_kernel; }

namespace {

inline Kernel& K() {
    return the_kernel();
}

// The assertion handler is outside this code and is called as system code, even when the check
// failed under a HostScope. Kept out of line so that kassert costs its callers one predicted
// branch.
[[gnu::noinline, gnu::cold]] void assert_failed() {
    SystemScope system;
    kern_assert_failed();
}

inline void kassert(bool condition) {
    if (__builtin_expect(!condition, 0)) assert_failed();
}

// ---- Ready lists ----------------------------------------------------------------------------

void ready_push_back(Task* t) {
    // A task's single pair of links allows membership in one ready list at a time; inserting it
    // twice would corrupt both neighbours.
    kassert(!t->ready_list);
    ReadyList& list = K().ready[t->priority];
    t->ready_list = &list;
    t->ready_next = nullptr;
    t->ready_prev = list.tail;
    (list.tail ? list.tail->ready_next : list.head) = t;
    list.tail = t;
    // Keeps the rule the scheduler relies on: bit p of ready_mask is set exactly while ready[p]
    // holds a task.
    K().ready_mask |= 1u << t->priority;
}

// Used for a preempted task: it did not give up its turn, so it goes ahead of its peers and
// resumes before them.
void ready_push_front(Task* t) {
    kassert(!t->ready_list);
    ReadyList& list = K().ready[t->priority];
    t->ready_list = &list;
    t->ready_prev = nullptr;
    t->ready_next = list.head;
    (list.head ? list.head->ready_prev : list.tail) = t;
    list.head = t;
    K().ready_mask |= 1u << t->priority;
}

void ready_unlink(Task* t) {
    // The list comes from the stored pointer rather than from the task's priority, and its index
    // is the distance from ready[0]. Unlinking the last task of ready[2] clears the mask bit with
    // value 4.
    ReadyList& list = *t->ready_list;
    (t->ready_prev ? t->ready_prev->ready_next : list.head) = t->ready_next;
    (t->ready_next ? t->ready_next->ready_prev : list.tail) = t->ready_prev;
    t->ready_prev = t->ready_next = nullptr;
    t->ready_list = nullptr;
    if (list.empty()) K().ready_mask &= ~(1u << (uint32_t)(&list - K().ready.data()));
}

// Does nothing unless the task is queued under its current priority. Code that changes the
// priority of a ready task therefore has to remove it before the change.
void ready_remove(Task* t) {
    if (t->ready_list == &K().ready[t->priority]) ready_unlink(t);
}

// The position of the top set bit is the highest ready priority: a mask of binary 101 gives 2. The
// builtin is undefined for zero, so an empty mask is answered with -1 first.
int highest_ready() { return K().ready_mask ? 31 - __builtin_clz(K().ready_mask) : -1; }

// The caller must know that the list is not empty, since the head is unlinked without a test;
// callers take the priority from highest_ready.
Task* ready_pop(int priority) {
    Task* t = K().ready[priority].head;
    ready_unlink(t);
    return t;
}

// True while a critical section, an interrupt, a suspended scheduler or masked interrupts hold the
// running task.
inline bool held(const Kernel& k) {
    // Copying the structure as two words tests the hold fields together with a single OR. The
    // assertion stops the build if a field changes its size, as the copy would then no longer
    // match it.
    static_assert(sizeof(Kernel::Holds) == 2 * sizeof(uint64_t));
    uint64_t words[2];
    std::memcpy(words, &k.holds, sizeof words);
    return (words[0] | words[1]) != 0;
}

// Asks whether the processor may change hands. Unlike held, it needs a started scheduler and does
// not consider isr_mask.
bool can_switch() {
    const Kernel& k = K();
    return k.started && k.holds.irq_depth == 0 && k.holds.critical_nesting == 0 && k.holds.suspend_count == 0;
}

// Hands the processor from the current task to `next`; returns when the caller runs again.
void switch_to(Task* next) {
    Task* prev = K().current;
    // The saved point of a running context is stale, so it cannot be jumped to. If the task picked
    // is the one already running, restoring its state is enough.
    if(next == prev) {
        prev->state = KernTaskRunning;
        return;
    }
    K().current = next;
    // The incoming task begins with a full allowance of calls, so its predecessor's spinning is
    // not charged to it.
    K().calls_at_instant = 0;
    next->state = KernTaskRunning;
    jump(&prev->context, &next->context, false);
}

// The current task stops running (blocked, suspended or deleted): run the best ready task.
void run_next() {
    int h = highest_ready();
    // Some task has to be ready when the current one stops. The idle task sees to that: its loop
    // never blocks, so it stays ready whenever another task is running.
    kassert(h >= 0);
    switch_to(ready_pop(h));
}

// True when a ready task has a higher priority than the running one.
bool higher_ready() {
    const Kernel& k = K();
    // After the shift, bit 0 stands for the running task's own priority, and a result above 1
    // means a higher bit is set. With priority 1, mask 1010 shifts to 101 and gives true, while
    // mask 0010 shifts to 1 and gives false.
    return k.current && (k.ready_mask >> k.current->priority) > 1;
}

// The state and the list entry must be in place before the pop, because the switch returns only
// once this task has been picked again.
[[gnu::noinline]] void preempt() {
    Task* cur = K().current;
    cur->state = KernTaskReady;
    ready_push_front(cur);
    switch_to(ready_pop(highest_ready()));
}

// Lets a ready task of higher priority take over, if switching is possible now. A switch held
// off (critical section, suspended scheduler, interrupt) comes at the next check after the hold
// ends: every end of a hold checks.
inline void preempt_check() {
    if (higher_ready() && can_switch()) preempt();
}

// ---- Blocking -------------------------------------------------------------------------------

uint64_t tick_now() { return (K().now_us - K().tick_origin_us) / kTickUs; }

// Deadlines fall on tick boundaries, so a wait is up to one tick shorter than ticks suggests. With
// the origin at 0 and now_us at 2300, 3 ticks end at (2 + 3) * 1000 = 5000, which is 2700 us away.
// Zero ticks give the start of the current tick, already passed.
uint64_t deadline_for(uint32_t ticks) {
    if(ticks == KERN_WAIT_FOREVER) return UINT64_MAX;
    return K().tick_origin_us + (tick_now() + ticks) * kTickUs;
}

// Keeps Kernel::due_us after every change of the time-outs or the device events.
void refresh_due() {
    auto& k = K();
    uint64_t due = UINT64_MAX;
    if (!k.timed.empty()) due = std::get<0>(*k.timed.begin());
    if (!k.events.empty()) due = std::min(due, k.events.begin()->first.first);
    k.due_us = due;
}

void timed_remove(Task* t) {
    // UINT64_MAX marks a task with no entry in timed. The erase needs the exact key, so wake_us
    // and wake_seq must not change while the task is in the set.
    if(t->wake_us != UINT64_MAX) {
        K().timed.erase({t->wake_us, t->wake_seq, t});
        t->wake_us = UINT64_MAX;
        refresh_due();
    }
}

// Makes a blocked or suspended task ready; it takes over at the next preemption check.
void make_ready(Task* t) {
    // These states need no waking, which lets several wake paths reach the same task without
    // queueing it twice. A deleted task must never return to a ready list.
    if(t->state == KernTaskReady || t->state == KernTaskRunning || t->state == KernTaskDeleted) return;
    if(t->wait_list) {
        t->wait_list->remove(t);
        t->wait_list = nullptr;
    }
    // Drops the pending time-out along with the wait, so an old deadline cannot wake the task
    // again in the middle of a later wait.
    timed_remove(t);
    t->notify_wait_index = -1;
    t->state = KernTaskReady;
    ready_push_back(t);
}

// Blocks the current task on `list` (may be null) until woken or until `deadline`.
// Returns false on time-out.
bool block_until(WaitList* list, uint64_t deadline) {
    Task* self = K().current;
    // Blocking hands the processor away, which an interrupt handler or a suspended scheduler
    // forbids, and there must be a scheduler to hand it to.
    kassert(K().started && K().holds.irq_depth == 0 && K().holds.suspend_count == 0);
    self->timed_out = false;
    self->state = KernTaskBlocked;
    if (list) list->add(self);
    if(deadline != UINT64_MAX) {
        self->wake_us = deadline;
        // The sequence number orders equal deadlines by who blocked first and makes each key
        // unique.
        self->wake_seq = ++K().seq;
        K().timed.insert({deadline, self->wake_seq, self});
        K().due_us = std::min(K().due_us, deadline);
    }
    // Control comes back only after make_ready has queued this task and the scheduler has picked
    // it. Other tasks have run meanwhile, so callers must test their condition again.
    run_next();
    return !self->timed_out;
}

bool deadline_passed(uint64_t deadline) { return deadline != UINT64_MAX && K().now_us >= deadline; }

// Wakes the first waiter of a list; true when it has a higher priority than the current task.
bool wake_one(WaitList& list) {
    Task* t = list.first();
    if(!t) return false;
    make_ready(t);
    return K().current && t->priority > K().current->priority;
}

// ---- Time and events ------------------------------------------------------------------------

bool interrupts_masked() {
    // Holds back device events, not task time-outs. A suspended scheduler does not count here:
    // interrupts still run then, only switches wait.
    const Kernel& k = K();
    return k.holds.critical_nesting > 0 || k.holds.isr_mask > 0 || k.interrupts_disabled;
}

void run_event(std::function<void()>& handler) {
    // The raised depth makes can_switch false, so a handler may ready tasks but the switch waits
    // until it has returned. The handler runs as host code because it belongs to a simulated
    // device.
    K().holds.irq_depth++;
    {
        HostScope host;
        handler();
    }
    K().holds.irq_depth--;
}

// Serves everything due at the current time: time-outs, then device events in order.
void serve_due() {
    auto& k = K();
    // due_us is the earliest of all time-outs and events, so this one comparison settles the
    // common case of nothing due.
    if (k.due_us > k.now_us) return;
    while(!k.timed.empty() && std::get<0>(*k.timed.begin()) <= k.now_us) {
        Task* t = std::get<2>(*k.timed.begin());
        // Set before make_ready so that block_until can tell a time-out from a wake. make_ready
        // also erases the entry, which is what moves this loop on.
        t->timed_out = true;
        make_ready(t);
    }
    if(interrupts_masked()) return;
    while(!k.events.empty() && k.events.begin()->first.first <= k.now_us) {
        // The event leaves the map before its handler runs, so the handler may schedule or cancel
        // events freely. The lookup entry and due_us are brought up to date first for the same
        // reason.
        auto node = k.events.extract(k.events.begin());
        k.event_times.erase(node.key().second);
        refresh_due();
        run_event(node.mapped());
        // A handler may leave interrupts masked; the remaining events then stay queued until a
        // later call finds them unmasked.
        if(interrupts_masked()) break;
    }
}

uint64_t next_due() {
    return K().due_us;
}

void pace(uint64_t target_us) {
    auto& k = K();
    if(!k.options.realtime) return;
    // Maps virtual time to the wall clock from the start of the run: a target of 2000 us is due
    // 2000000 ns after wall_origin_ns. When the simulation is already behind, it does not sleep.
    uint64_t due = k.wall_origin_ns + target_us * 1000;
    uint64_t now = wall_ns();
    if(due > now) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
}

[[noreturn]] void end_run_locked(OutcomeKind kind, const std::string& message);

// Moves virtual time forward to `target`, ending the run at the time limit.
void advance_to(uint64_t target) {
    auto& k = K();
    // A limit of 0 means none, and reaching the limit exactly is still allowed. Past it, the clock
    // stops at the limit and the run ends here, so this call does not return.
    if(k.options.max_time_us && target > k.options.max_time_us) {
        pace(k.options.max_time_us);
        k.now_us = std::max(k.now_us, k.options.max_time_us);
        end_run_locked(OutcomeKind::TimeLimit, "time limit");
    }
    pace(target);
    // Virtual time never goes back; a target in the past leaves both the clock and the count of
    // calls alone.
    if (target > k.now_us) {
        k.now_us = target;
        k.calls_at_instant = 0;
    }
}

// Body of the idle task: every other task is blocked, so jump to the next due event.
void idle_loop() {
    for(;;) {
        uint64_t next = next_due();
        // With neither a time-out nor an event left, nothing could ever make another task ready,
        // so the run ends here rather than looping forever.
        if(next == UINT64_MAX) end_run_locked(OutcomeKind::Idle, "every task blocked for good");
        advance_to(next);
        serve_due();
        preempt_check();
    }
}

// ---- Timer service --------------------------------------------------------------------------

Timer* timer_of(KernTimer t) { return static_cast<Timer*>(t->impl); }

void timer_disarm(Timer* timer) {
    if(timer->active) {
        // The expiry and sequence number are part of the set's key and must still hold the values
        // they were inserted with.
        K().active_timers.erase({timer->expiry_tick, timer->seq, timer});
        timer->active = false;
    }
}

void timer_arm(Timer* timer, uint64_t expiry_tick) {
    // Taking the old entry out first is necessary because the next lines overwrite its key. It
    // also makes arming an active timer a restart.
    timer_disarm(timer);
    timer->expiry_tick = expiry_tick;
    timer->seq = ++K().seq;
    timer->active = true;
    K().active_timers.insert({expiry_tick, timer->seq, timer});
    // The timer task may be asleep until a later expiry, or for good. Waking it makes it work out
    // its deadline again with this timer included. The caller decides when to check for
    // preemption.
    if(K().timer_task && K().timer_task->state == KernTaskBlocked) make_ready(K().timer_task);
}

// Each pass runs the pended calls, then at most one expired timer, then starts over, so calls
// pended by a callback run before the next timer. It sleeps only when neither kind of work is
// left.
void timer_service_loop() {
    auto& k = K();
    for(;;) {
        while(!k.pended.empty()) {
            PendedCall call = k.pended.front();
            // Removed before the call because the function may pend further calls, which go to the
            // back of the same queue.
            k.pended.pop_front();
            SystemScope system;
            call.function(call.parameter1, call.parameter2);
        }
        if(!k.active_timers.empty() && std::get<0>(*k.active_timers.begin()) <= tick_now()) {
            Timer* timer = std::get<2>(*k.active_timers.begin());
            uint64_t expired = timer->expiry_tick;
            // The timer is disarmed, and rearmed if it repeats, before its callback runs, so the
            // callback can stop, restart or delete it. Nothing below the callback touches the
            // timer again.
            timer_disarm(timer);
            if(timer->auto_reload && timer->period) {
                // The next expiry counts from the previous one, so lateness does not add up, and
                // periods already missed are skipped. With period 10, an expiry at 100 served at
                // tick 125 goes on to 130 with a single callback.
                uint64_t next = expired + timer->period;
                while(next <= tick_now()) next += timer->period;
                timer_arm(timer, next);
            }
            SystemScope system;
            timer->callback(timer->handle);
            continue;
        }
        uint64_t deadline = UINT64_MAX;
        if(!k.active_timers.empty())
            deadline = k.tick_origin_us + std::get<0>(*k.active_timers.begin()) * kTickUs;
        // Waits for the first expiry or until make_ready is called on this task, by timer_arm or
        // by a newly pended call. The result is ignored since the loop looks at everything again.
        block_until(&k.timer_service_wait, deadline);
    }
}

// ---- Bodies of the contexts -----------------------------------------------------------------

const std::function<void()>* g_entry = nullptr;

void context_main(fctx::transfer_t from_transfer) {
    arrived(from_transfer);
    // No task is current until the scheduler starts, so a context entered before that can only be
    // the reset context.
    Task* t = K().current ? K().current : &K().reset_context;
    t->context.started = true;
    if(t->is_reset_context) {
        // The hooks run inside the run and as system code, before the entry function, and again
        // for each later run.
        for(auto hook : start_hooks()) hook();
        (*g_entry)();
        end_run_locked(OutcomeKind::Finished, {});
    } else if(t == K().idle) {
        idle_loop();
    } else if(t == K().timer_task) {
        timer_service_loop();
    } else {
        t->function(t->parameter);
        t->context.host_depth = 1;
        kassert(false);  // task functions must not return
    }
    std::abort();  // unreachable: every body ends the run or is switched away for good
}

Task* task_of(KernTask handle) {
    // A null handle means the calling task. The result can still be null: before the scheduler
    // starts there is no current task, and a deleted task's handle has lost its impl.
    if(!handle) return K().current;
    return static_cast<Task*>(handle->impl);
}

// Builds the task record only. The caller still has to set the state, queue the task and give it a
// context. Kernel::tasks owns the record until the end of the run, while the control block and the
// stack array belong to the caller.
Task* new_task(KernTaskFunction function, const char* name, uint32_t stack_words, void* parameter,
               uint32_t priority, uint32_t* stack, StaticTask_t* tcb) {
    auto task = std::make_unique<Task>();
    Task* t = task.get();
    t->tcb = tcb;
    t->function = function;
    t->parameter = parameter;
    if(name) std::strncpy(t->name, name, KERN_TASK_NAME_LEN - 1);
    // Limits the priority to the highest list there is; the value indexes ready and selects a mask
    // bit, so anything larger would go out of range.
    t->priority = t->base_priority = std::min<uint32_t>(priority, KERN_MAX_PRIORITIES - 1);
    t->stack = stack;
    t->stack_words = stack_words;
    tcb->impl = t;
    K().tasks.push_back(std::move(task));
    return t;
}

// ---- Host faults ----------------------------------------------------------------------------

// A fault inside a run (a stack overflow into a guard page, say) first names the context it hit,
// then goes on to the handler that was there before (by default the process dies).
#ifndef SIM_ASAN
struct sigaction g_previous_segv;
struct sigaction g_previous_bus;
// The handler needs a stack of its own: after an overflow into the guard page there is no room
// left on the faulting stack for its frame.
alignas(16) char g_fault_stack[64 * 1024];

// Uses write because stdio is not usable in a signal handler; it may be holding a lock or
// allocate.
void put(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void fault_report(int signal) {
    Context* c = t_context;
    if(c && c->run && debug_kernel) {
        const Task* t = debug_kernel->current ? debug_kernel->current : &debug_kernel->reset_context;
        put("sim: ");
        put(signal == SIGSEGV ? "segmentation fault" : "bus error");
        put(" in task ");
        put(t->name);
        put(debug_kernel->holds.irq_depth ? " (in an interrupt handler)\n" : "\n");
    }
    // Puts the earlier handler back and returns. The faulting instruction then runs again and
    // raises the same signal, which this time reaches that handler or the default action.
    sigaction(signal, signal == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
}

void install_fault_report() {
    static bool installed = false;
    // Installed once per process. A second installation would save this very handler as the
    // previous one, and a fault would then be reported twice.
    if(installed) return;
    installed = true;
    stack_t alternate{};
    alternate.ss_sp = g_fault_stack;
    alternate.ss_size = sizeof g_fault_stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_handler = fault_report;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous_segv);
    sigaction(SIGBUS, &action, &g_previous_bus);
}
#else
void install_fault_report() {}  // the sanitizer reports faults itself
#endif

// ---- The end of a run -----------------------------------------------------------------------

void end_run_locked(OutcomeKind kind, const std::string& message) {
    Context* self = t_context;
    // Only a context of the run can end it, since ending means jumping from it to the waiting host
    // side.
    if(!self || !self->run) {
        std::fprintf(stderr, "sim: end_run outside a run\n");
        std::abort();
    }
    if(!g_run_ending) {
        // The copy of the message outlives the run, so its memory must come from the host
        // allocator and not from the system heap.
        HostScope host;
        g_run_ending = true;
        g_outcome.kind = kind;
        g_outcome.message = message;
        g_outcome.time_us = g_kernel ? g_kernel->now_us : 0;
    }
    // Leaves without unwinding: destructors of objects on this stack and on other tasks' stacks do
    // not run.
    jump(self, &t_host, true);
    std::abort();  // never resumed
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---- Host API -------------------------------------------------------------------------------

Outcome run(const std::function<void()>& entry, const RunOptions& options) {
    // The kernel's storage and the outcome exist once per process, so a nested or parallel run
    // would overwrite the active one.
    if(g_kernel) {
        std::fprintf(stderr, "sim: one run at a time\n");
        std::abort();
    }
    g_kernel = new(g_kernel_storage) Kernel();
    // Needed before make_context, which reads the stack size from the options.
    g_kernel->options = options;
    g_kernel->wall_origin_ns = wall_ns();
    g_run_ending = false;
    g_outcome = Outcome{};
    // Only the address is kept. That is enough because the caller's function object lives until
    // this call returns, and the run is over by then.
    g_entry = &entry;

    Task* reset = &g_kernel->reset_context;
    std::strcpy(reset->name, "main");
    reset->is_reset_context = true;
    make_context(reset);
    debug_kernel = g_kernel;
    install_fault_report();

    // The host side hands the thread to the reset context and gets it back when the run ends,
    // from whichever context ended it. Those contexts are abandoned with their stacks.
    t_host.run = false;
    t_context = &t_host;
    jump(&t_host, &reset->context, false);
    // From here on the thread counts as outside a run, so in_run is false and allocations in the
    // cleanup go to the host.
    t_context = nullptr;

    debug_kernel = nullptr;
    // Has to come before the Kernel is destroyed, because the task records in this chain, the
    // reset context among them, live in it.
    for(Task* t = g_kernel->all_tasks; t; t = t->next_task) unmap_stack(t->context.stack);
    Outcome outcome = g_outcome;
    Kernel* ended = g_kernel;
    g_kernel = nullptr;
    ended->~Kernel();
    g_entry = nullptr;
    return outcome;
}

void end_run(OutcomeKind kind, const std::string& message) { end_run_locked(kind, message); }

bool in_run() { return t_context && t_context->run; }

uint64_t now_us() { return g_kernel ? g_kernel->now_us : 0; }

// Moves the clock in steps that stop at whatever comes first. With the origin at 0, now at 2300, a
// wait of 5000, an event at 4000 and a ready peer, the first step ends at the tick boundary 3000.
// Time that passes while other tasks run counts towards the wait, since the target is fixed at the
// start.
void busy_wait_us(uint64_t us) {
    HostScope host;
    auto& k = K();
    uint64_t target = k.now_us + us;
    while(k.now_us < target) {
        uint64_t next = target;
        // With interrupts masked nothing can be served on the way, so a single step goes straight
        // to the target.
        if(!interrupts_masked()) {
            next = std::min(next, next_due());
            // Equal priorities take turns at tick boundaries.
            if(can_switch() && !k.ready[k.current->priority].empty()) {
                uint64_t elapsed = k.now_us - k.tick_origin_us;
                next = std::min(next, k.tick_origin_us + (elapsed / kTickUs + 1) * kTickUs);
            }
        }
        advance_to(next);
        if(interrupts_masked()) continue;
        serve_due();
        preempt_check();
        // Exactly on a tick boundary the task moves behind its peers and lets the next one run.
        // Checked again here because serving events and preempting may have changed the ready
        // lists.
        if(can_switch() && !k.ready[k.current->priority].empty() &&
           (k.now_us - k.tick_origin_us) % kTickUs == 0) {
            Task* cur = k.current;
            cur->state = KernTaskReady;
            ready_push_back(cur);
            run_next();
        }
    }
}

EventId schedule_at(uint64_t time_us, std::function<void()> handler) {
    HostScope host;
    auto& k = K();
    EventId id = ++k.seq;
    // A time in the past becomes now, so the event runs at the next service. Equal times run in
    // the order of scheduling because the id, taken from a rising counter, is the second part of
    // the key.
    time_us = std::max(time_us, k.now_us);
    k.events.emplace(std::make_pair(time_us, id), std::move(handler));
    // The map of events is keyed by time first; this index lets cancel find an event from its id
    // alone.
    k.event_times[id] = time_us;
    k.due_us = std::min(k.due_us, time_us);
    return id;
}

EventId schedule_in(uint64_t delay_us, std::function<void()> handler) {
    return schedule_at(now_us() + delay_us, std::move(handler));
}

void cancel(EventId id) {
    HostScope host;
    auto& k = K();
    auto it = k.event_times.find(id);
    // An unknown id is ignored. That includes an event that has already started, because serve_due
    // removes it before calling the handler.
    if(it == k.event_times.end()) return;
    k.events.erase({it->second, id});
    k.event_times.erase(it);
    refresh_due();
}

bool system_allocation_context() {
    Context* c = t_context;
    return c && c->run && c->host_depth == 0;
}

// The depth belongs to the context and not to the thread. If the task is switched out inside the
// scope, other tasks keep their own depth, and the destructor runs once this context is current
// again.
HostScope::HostScope() {
    Context* c = current_context();
    saved_ = c->host_depth;
    c->host_depth = saved_ + 1;
}
HostScope::~HostScope() { current_context()->host_depth = saved_; }
// Drops to depth 0 whatever the nesting and puts the old depth back at the end, so a system
// callback can be called from inside any number of host scopes.
SystemScope::SystemScope() {
    Context* c = current_context();
    saved_ = c->host_depth;
    c->host_depth = 0;
}
SystemScope::~SystemScope() { current_context()->host_depth = saved_; }

void add_run_start_hook(void (*hook)()) { start_hooks().push_back(hook); }

__attribute__((no_sanitize_address)) size_t task_host_stack_used(void* handle) {
    Task* t = static_cast<Task*>(static_cast<StaticTask_t*>(handle)->impl);
    if(!t || !t->context.stack.top) return 0;
    // Counts intact paint upwards from the low end; the first changed byte marks the deepest point
    // reached. If 262044 bytes are intact, the result is 100. A task without a stack, or a deleted
    // one, gives 0.
    const volatile unsigned char* low = reinterpret_cast<const unsigned char*>(t->context.stack.top - kPaintBytes);
    size_t untouched = 0;
    while(untouched < kPaintBytes && low[untouched] == kPaint) untouched++;
    return kPaintBytes - untouched;
}

namespace detail {

// A task that keeps calling the kernel without blocking (a spin on a flag, a poll of the tick)
// spends processor time, though none of its calls is modelled to take any: after kSpinCalls calls
// at one virtual instant, time runs on to the next tick as in a busy wait, which serves due events
// and hands the processor to a ready peer of the task's priority. Queries of the calling context
// (in an interrupt, masked, scheduler started, current task, its local pointers) are not counted:
// every allocation and log line makes them, and on the device they read a register.
[[gnu::noinline]] void spend_tick() {
    const Kernel& k = K();
    uint64_t elapsed = k.now_us - k.tick_origin_us;
    // Runs to the next boundary: 2300 us after the origin leaves 700 us to go, and exactly on a
    // boundary a whole tick is spent. The move of the clock resets the count of calls.
    busy_wait_us(kTickUs - elapsed % kTickUs);
}

// Every kernel call makes it: the common case is a few loads, inline.
[[gnu::always_inline]] inline void spend_call() {
    if (!g_kernel) return;
    Kernel& k = the_kernel();
    // While the task is held or interrupts are off, time cannot be handed to others, so such calls
    // are not counted.
    if (!k.current || !k.started || k.interrupts_disabled || held(k)) return;
    if (++k.calls_at_instant < kSpinCalls) return;
    spend_tick();
}

}  // namespace detail
}  // namespace sim

// ---- Kernel API -----------------------------------------------------------------------------

using namespace sim;
using namespace sim::detail;

extern "C" {

void kern_start_scheduler(void) {
    HostScope host;
    auto& k = K();
    if(k.started) return;
    StaticTask_t* tcb;
    uint32_t* stack;
    uint32_t words;
    {
        SystemScope system;
        // The hook is system code and may allocate, so it runs under a SystemScope although this
        // function is in host context.
        kern_get_idle_task_memory(&tcb, &stack, &words);
    }
    // The null function marks a kernel-run task: make_context gives it host depth and context_main
    // picks its loop by comparing with k.idle. Priority 0 lets it run only when nothing higher is
    // ready.
    k.idle = new_task(nullptr, "IDLE", words, nullptr, 0, stack, tcb);
    k.idle->state = KernTaskReady;
    ready_push_back(k.idle);
    make_context(k.idle);
    {
        SystemScope system;
        kern_get_timer_task_memory(&tcb, &stack, &words);
    }
    k.timer_task = new_task(nullptr, "TimersSrv", words, nullptr, 2, stack, tcb);
    k.timer_task->state = KernTaskReady;
    ready_push_back(k.timer_task);
    make_context(k.timer_task);

    k.started = true;
    k.interrupts_disabled = false;
    // Ticks count from here, so the tick count is 0 when the first task starts, whatever time the
    // reset context used.
    k.tick_origin_us = k.now_us;
    Task* reset = &k.reset_context;
    k.current = reset;
    // The reset context never runs again.
    Task* first = ready_pop(highest_ready());
    k.current = first;
    first->state = KernTaskRunning;
    // Leaves the reset context for good, which is why this function does not return to its first
    // caller. A later call returns early because started is set.
    jump(&reset->context, &first->context, true);
    std::abort();
}

bool kern_scheduler_started(void) {
    return g_kernel && the_kernel().started;
}
bool kern_in_isr(void) {
    return g_kernel && the_kernel().holds.irq_depth > 0;
}
bool kern_interrupts_masked(void) { return g_kernel && interrupts_masked(); }

void kern_suspend_all(void) {
    spend_call();
    // Suspensions nest. Events are still served and tasks still become ready meanwhile; the switch
    // waits for the outermost resume.
    K().holds.suspend_count++;
}

void kern_resume_all(void) {
    Kernel& k = K();
    kassert(k.holds.suspend_count > 0);
    if (--k.holds.suspend_count == 0) preempt_check();
}

void kern_enter_critical(void) {
    spend_call();
    K().holds.critical_nesting++;
}

void kern_exit_critical(void) {
    Kernel& k = K();
    kassert(k.holds.critical_nesting > 0);
    // Only the outermost exit goes on, and only if nothing else masks interrupts. Inside a handler
    // the surrounding serve_due is already at work and will take the next events itself.
    if (--k.holds.critical_nesting == 0 && !interrupts_masked() && k.holds.irq_depth == 0) {
        // Events that came due while masked run now, before the check for preemption, so that a
        // task they ready can take over at once.
        if (k.due_us <= k.now_us) {
            HostScope host;
            serve_due();
        }
        preempt_check();
    }
}

uint32_t kern_mask_interrupts_from_isr(void) {
    // Returning the old mask lets calls nest: the inner unmask restores 1 and only the outer one
    // restores 0. Unmasking serves nothing by itself.
    uint32_t previous = K().holds.isr_mask;
    K().holds.isr_mask = 1;
    return previous;
}

void kern_unmask_interrupts_from_isr(uint32_t previous) {
    K().holds.isr_mask = previous;
}

void kern_disable_interrupts(void) {
    spend_call();
    K().interrupts_disabled = true;
}

void kern_enable_interrupts(void) {
    HostScope host;
    K().interrupts_disabled = false;
    if (!interrupts_masked() && K().holds.irq_depth == 0) {
        serve_due();
        preempt_check();
    }
}

// The switch comes anyway: every interrupt handler runs from serve_due, and each of its callers
// checks for preemption once the handlers are done.
void kern_yield_from_isr(bool higher_priority_task_woken) {
    (void)higher_priority_task_woken;
}

uint32_t kern_tick_count(void) {
    spend_call();
    // The cast lets the count wrap at 32 bits, while deadlines inside the kernel use the full
    // 64-bit tick. Before the scheduler starts the answer is 0.
    return g_kernel && K().started ? (uint32_t)tick_now() : 0;
}
uint32_t kern_tick_count_from_isr(void) { return kern_tick_count(); }

// ---- Tasks ----------------------------------------------------------------------------------

KernTask kern_task_create_static(KernTaskFunction function, const char* name, uint32_t stack_words,
                                 void* parameter, uint32_t priority, uint32_t* stack, StaticTask_t* tcb) {
    spend_call();
    HostScope host;
    if(!function || !stack || !tcb) return nullptr;
    Task* t = new_task(function, name, stack_words, parameter, priority, stack, tcb);
    make_context(t);
    t->state = KernTaskReady;
    ready_push_back(t);
    // A new task of higher priority runs right away, before the creator gets its handle back.
    if(K().started && K().current) preempt_check();
    return tcb;
}

void kern_task_delete(KernTask handle) {
    spend_call();
    HostScope host;
    auto& k = K();
    Task* t = task_of(handle);
    if(t->state == KernTaskDeleted) return;
    if(t->wait_list) {
        t->wait_list->remove(t);
        t->wait_list = nullptr;
    }
    timed_remove(t);
    if(t->state == KernTaskReady) ready_remove(t);
    bool self = t == k.current;
    t->state = KernTaskDeleted;
    // Makes the handle dead, so later calls through it find no task. The record stays in
    // Kernel::tasks, because the context cannot give up the stack it is running on.
    t->tcb->impl = nullptr;
    if(self) {
        run_next();
        return;  // unreachable: a deleted task is never scheduled again
    }
    // The deleted task's context and stack stay until the run ends.
}

void kern_task_suspend(KernTask handle) {
    spend_call();
    HostScope host;
    Task* t = task_of(handle);
    if(t->state == KernTaskReady) ready_remove(t);
    // Suspending ends a wait. After the resume, block_until returns as if the task had been woken,
    // which is why the queue and semaphore calls test their condition in a loop.
    if(t->wait_list) {
        t->wait_list->remove(t);
        t->wait_list = nullptr;
    }
    timed_remove(t);
    bool self = t == K().current;
    t->state = KernTaskSuspended;
    if(self) run_next();
}

void kern_task_resume(KernTask handle) {
    spend_call();
    HostScope host;
    Task* t = task_of(handle);
    // Resuming does not cut short a wait or delay; a blocked task is left as it is.
    if(t->state != KernTaskSuspended) return;
    make_ready(t);
    preempt_check();
}

KernTask kern_task_current(void) {
    if(!g_kernel || !K().started || !K().current || K().current->is_reset_context) return nullptr;
    return K().current->tcb;
}

KernTask kern_task_idle_handle(void) {
    spend_call();
    return K().idle ? K().idle->tcb : nullptr;
}
KernTask kern_task_timer_handle(void) {
    spend_call();
    return K().timer_task ? K().timer_task->tcb : nullptr;
}

const char* kern_task_name(KernTask handle) {
    spend_call();
    Task* t = task_of(handle);
    return t ? t->name : nullptr;
}

KernTaskState kern_task_state(KernTask handle) {
    spend_call();
    Task* t = task_of(handle);
    return t ? t->state : KernTaskDeleted;
}

uint32_t kern_task_priority(KernTask handle) {
    spend_call();
    return task_of(handle)->priority;
}

void kern_task_set_priority(KernTask handle, uint32_t priority) {
    spend_call();
    HostScope host;
    Task* t = task_of(handle);
    priority = std::min<uint32_t>(priority, KERN_MAX_PRIORITIES - 1);
    // While it holds a mutex an inherited priority stays until the last mutex is given back.
    bool inherited = t->priority != t->base_priority;
    t->base_priority = priority;
    // Example: with base 2 and inherited priority 5, a request for 3 changes only the base. The
    // task keeps running at 5 and drops to 3 when it gives back its last mutex.
    if(inherited && priority < t->priority) return;
    if(t->state == KernTaskReady) {
        // Out and in again, since ready lists are per priority. The task joins the back of its new
        // list.
        ready_remove(t);
        t->priority = priority;
        ready_push_back(t);
    } else {
        t->priority = priority;
    }
    // Needed in both directions: another task may have risen above the caller, or the caller may
    // have lowered itself below a ready task.
    if(K().started && K().current && !K().current->is_reset_context) preempt_check();
}

void* kern_task_get_tls(KernTask handle, uint32_t index) {
    Task* t = task_of(handle);
    return index < KERN_TLS_COUNT && t ? t->tls[index] : nullptr;
}

void kern_task_set_tls(KernTask handle, uint32_t index, void* value) {
    spend_call();
    Task* t = task_of(handle);
    if(index < KERN_TLS_COUNT && t) t->tls[index] = value;
}

uint32_t kern_task_stack_high_water_mark(KernTask handle) {
    spend_call();
    Task* t = task_of(handle);
    if(!t) return 0;
    size_t used = task_host_stack_used(t->tcb);
    size_t device = (size_t)t->stack_words * 4;
    // Reports in words of 4 bytes and takes host stack use as if it were device use. With 1024
    // words and 1500 bytes used, (4096 - 1500) / 4 gives 649. Use beyond the device's size gives
    // 0.
    return used >= device ? 0 : (uint32_t)((device - used) / 4);
}

void kern_task_delay(uint32_t ticks) {
    spend_call();
    HostScope host;
    if(ticks == 0) {
        kern_yield();
        return;
    }
    block_until(nullptr, deadline_for(ticks));
}

void kern_yield(void) {
    spend_call();
    HostScope host;
    auto& k = K();
    if(!can_switch()) return;
    int h = highest_ready();
    // The cast keeps the comparison signed: h is -1 when nothing is ready, which would turn into a
    // huge unsigned number. Tasks of lower priority do not get the processor from a yield.
    if(h >= (int)k.current->priority) {
        Task* cur = k.current;
        cur->state = KernTaskReady;
        ready_push_back(cur);
        switch_to(ready_pop(highest_ready()));
    }
}

// ---- Notifications --------------------------------------------------------------------------

static bool notify_common(Task* t, uint32_t index, uint32_t value, KernNotifyAction action, uint32_t* previous) {
    if(!t || index >= KERN_NOTIFY_COUNT) return false;
    // Reported before the action is applied, so the caller gets the old value even when the action
    // is refused.
    if(previous) *previous = t->notify_value[index];
    NotifyState old = t->notify_state[index];
    bool ok = true;
    switch(action) {
    case KernNotifyNoAction:
        break;
    case KernNotifySetBits:
        t->notify_value[index] |= value;
        break;
    case KernNotifyIncrement:
        t->notify_value[index]++;
        break;
    case KernNotifySetValueWithOverwrite:
        t->notify_value[index] = value;
        break;
    case KernNotifySetValueWithoutOverwrite:
        // A notification not yet collected is kept and the call fails; the other actions change
        // the value regardless.
        if(old == NotifyState::Received)
            ok = false;
        else
            t->notify_value[index] = value;
        break;
    }
    t->notify_state[index] = NotifyState::Received;
    // The index has to match as well: a task waiting on index 1 is not woken by a notification on
    // index 0, which is merely recorded.
    if(old == NotifyState::Waiting && t->state == KernTaskBlocked && t->notify_wait_index == (int)index)
        make_ready(t);
    return ok;
}

bool kern_notify(KernTask task, uint32_t index, uint32_t value, KernNotifyAction action, uint32_t* previous_value) {
    spend_call();
    HostScope host;
    bool ok = notify_common(task_of(task), index, value, action, previous_value);
    preempt_check();
    return ok;
}

bool kern_notify_from_isr(KernTask task, uint32_t index, uint32_t value, KernNotifyAction action,
                          uint32_t* previous_value, bool* higher_priority_task_woken) {
    HostScope host;
    Task* t = task_of(task);
    bool ok = notify_common(t, index, value, action, previous_value);
    // Sets the flag but never clears it, so one flag can gather the results of several calls; the
    // caller initialises it.
    if(higher_priority_task_woken && t && t->state == KernTaskReady && K().current &&
       t->priority > K().current->priority)
        *higher_priority_task_woken = true;
    if(!kern_in_isr()) preempt_check();
    return ok;
}

bool kern_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                      uint32_t ticks) {
    spend_call();
    HostScope host;
    Task* self = K().current;
    if(index >= KERN_NOTIFY_COUNT) return false;
    // A notification that is already there is taken at once, and clear_on_entry is then not
    // applied. Otherwise the state becomes Waiting, which is what lets notify_common wake this
    // task.
    if(self->notify_state[index] != NotifyState::Received) {
        self->notify_value[index] &= ~clear_on_entry;
        self->notify_state[index] = NotifyState::Waiting;
        if(ticks > 0) {
            self->notify_wait_index = (int)index;
            block_until(nullptr, deadline_for(ticks));
            self->notify_wait_index = -1;
        }
    }
    if(value) *value = self->notify_value[index];
    // Decided by the state and not by the result of block_until, so a notification that arrives
    // after the time-out but before this task runs still counts. The value is handed out before
    // clear_on_exit is applied.
    bool received = self->notify_state[index] == NotifyState::Received;
    if(received) self->notify_value[index] &= ~clear_on_exit;
    self->notify_state[index] = NotifyState::NotWaiting;
    return received;
}

uint32_t kern_notify_value_clear(KernTask task, uint32_t index, uint32_t bits_to_clear) {
    spend_call();
    Task* t = task_of(task);
    if(!t || index >= KERN_NOTIFY_COUNT) return 0;
    uint32_t old = t->notify_value[index];
    t->notify_value[index] &= ~bits_to_clear;
    return old;
}

bool kern_notify_state_clear(KernTask task, uint32_t index) {
    spend_call();
    Task* t = task_of(task);
    if(!t || index >= KERN_NOTIFY_COUNT) return false;
    bool was = t->notify_state[index] == NotifyState::Received;
    if(was) t->notify_state[index] = NotifyState::NotWaiting;
    return was;
}

// ---- Queues ---------------------------------------------------------------------------------

static Queue* queue_of(KernQueue q) { return static_cast<Queue*>(q->impl); }

KernQueue kern_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage, StaticQueue_t* q) {
    spend_call();
    HostScope host;
    auto* impl = new Queue();
    impl->length = length;
    impl->item_size = item_size;
    // The storage stays the caller's and must hold length times item_size bytes; only the
    // bookkeeping object is allocated here.
    impl->storage = storage;
    q->impl = impl;
    return q;
}

void kern_queue_delete(KernQueue queue) {
    spend_call();
    HostScope host;
    Queue* q = queue_of(queue);
    // Deleting under a waiting task would leave it linked into a list that no longer exists.
    kassert(q->senders.empty() && q->receivers.empty());
    delete q;
    queue->impl = nullptr;
}

static void queue_push(Queue* q, const void* item) {
    // The ring's free slot follows the last item: with length 4, head 3 and count 2 it is (3 + 2)
    // % 4 = 1. The caller has made sure there is room. Items of size 0 are only counted.
    uint32_t slot = (q->head + q->count) % q->length;
    if(q->item_size) std::memcpy(q->storage + (size_t)slot * q->item_size, item, q->item_size);
    q->count++;
}

static void queue_pop(Queue* q, void* item) {
    if(q->item_size) std::memcpy(item, q->storage + (size_t)q->head * q->item_size, q->item_size);
    q->head = (q->head + 1) % q->length;
    q->count--;
}

bool kern_queue_send(KernQueue queue, const void* item, uint32_t ticks) {
    spend_call();
    HostScope host;
    Queue* q = queue_of(queue);
    // Fixed once, so a task that is woken but loses the slot to another waits only for the time
    // that is left.
    uint64_t deadline = deadline_for(ticks);
    while(q->count >= q->length) {
        if(ticks == 0 || deadline_passed(deadline)) return false;
        if(!block_until(&q->senders, deadline)) {
            // A slot may have come free between the time-out and this task's turn to run; it is
            // used rather than reported as a failure.
            if(q->count < q->length) break;
            return false;
        }
    }
    queue_push(q, item);
    // One item serves one receiver. It is not handed over directly: the woken task takes it in its
    // own loop and waits again if another was faster.
    wake_one(q->receivers);
    preempt_check();
    return true;
}

bool kern_queue_send_from_isr(KernQueue queue, const void* item, bool* woken) {
    HostScope host;
    Queue* q = queue_of(queue);
    if(q->count >= q->length) return false;
    queue_push(q, item);
    if(wake_one(q->receivers) && woken) *woken = true;
    return true;
}

bool kern_queue_receive(KernQueue queue, void* item, uint32_t ticks) {
    spend_call();
    HostScope host;
    Queue* q = queue_of(queue);
    uint64_t deadline = deadline_for(ticks);
    while(q->count == 0) {
        if(ticks == 0 || deadline_passed(deadline)) return false;
        if(!block_until(&q->receivers, deadline)) {
            // As for sending, an item that arrived after the time-out but before this task ran is
            // still taken.
            if(q->count) break;
            return false;
        }
    }
    queue_pop(q, item);
    wake_one(q->senders);
    preempt_check();
    return true;
}

bool kern_queue_receive_from_isr(KernQueue queue, void* item, bool* woken) {
    HostScope host;
    Queue* q = queue_of(queue);
    if(q->count == 0) return false;
    queue_pop(q, item);
    if(wake_one(q->senders) && woken) *woken = true;
    return true;
}

uint32_t kern_queue_messages_waiting(KernQueue queue) {
    spend_call();
    return queue_of(queue)->count;
}
uint32_t kern_queue_spaces_available(KernQueue queue) {
    spend_call();
    Queue* q = queue_of(queue);
    return q->length - q->count;
}

// ---- Semaphores and mutexes -----------------------------------------------------------------

static Semaphore* sem_of(KernSemaphore s) { return static_cast<Semaphore*>(s->impl); }

static KernSemaphore sem_create(StaticSemaphore_t* s, bool is_mutex, bool recursive, uint32_t max, uint32_t initial) {
    HostScope host;
    auto* impl = new Semaphore();
    impl->is_mutex = is_mutex;
    impl->recursive = recursive;
    impl->max_count = max;
    impl->count = initial;
    s->impl = impl;
    return s;
}

KernSemaphore kern_semaphore_create_binary_static(StaticSemaphore_t* s) {
    spend_call();
    // Starts at 0, so the first take waits until someone has given. A mutex, in contrast, starts
    // at 1, meaning free.
    return sem_create(s, false, false, 1, 0);
}

KernSemaphore kern_semaphore_create_counting_static(uint32_t max_count, uint32_t initial_count,
                                                    StaticSemaphore_t* s) {
    spend_call();
    return sem_create(s, false, false, max_count, initial_count);
}

KernSemaphore kern_mutex_create_static(bool recursive, StaticSemaphore_t* s) {
    spend_call();
    return sem_create(s, true, recursive, 1, 1);
}

void kern_semaphore_delete(KernSemaphore semaphore) {
    spend_call();
    HostScope host;
    Semaphore* s = sem_of(semaphore);
    kassert(s->takers.empty());
    delete s;
    semaphore->impl = nullptr;
}

static void inherit_priority(Semaphore* m, Task* waiter) {
    Task* owner = m->owner;
    // Raises only: an owner already at or above the waiter's priority is left alone. The base
    // priority is untouched, so the raise can be undone.
    if(!owner || owner->priority >= waiter->priority) return;
    if(owner->state == KernTaskReady) {
        ready_remove(owner);
        owner->priority = waiter->priority;
        ready_push_back(owner);
    } else {
        owner->priority = waiter->priority;
    }
}

static void disinherit_priority(Task* owner) {
    // Waits for the last mutex, since a task may hold several and this code does not record which
    // of them caused the raise. Runs on the current task, which is in no ready list, so the
    // priority can be changed in place.
    if(owner->mutexes_held == 0 && owner->priority != owner->base_priority) owner->priority = owner->base_priority;
}

// Before the scheduler runs the reset context owns what it takes.
static Task* caller() { return K().current ? K().current : &K().reset_context; }

bool kern_semaphore_take(KernSemaphore semaphore, uint32_t ticks) {
    spend_call();
    HostScope host;
    Semaphore* s = sem_of(semaphore);
    Task* self = caller();
    // The owner of a recursive mutex must be let through before the count is looked at: the count
    // is 0 while it holds the mutex, and it would otherwise wait for itself.
    if(s->is_mutex && s->recursive && s->owner == self) {
        s->recursion++;
        return true;
    }
    uint64_t deadline = deadline_for(ticks);
    while(s->count == 0) {
        // Before the scheduler starts there is no one to wait for, so an unavailable semaphore
        // fails at once whatever the time-out.
        if(ticks == 0 || deadline_passed(deadline) || !K().started) return false;
        // Repeated on each pass because the mutex may have passed to another owner while this task
        // waited.
        if(s->is_mutex) inherit_priority(s, self);
        if(!block_until(&s->takers, deadline)) {
            if(s->count) break;
            return false;
        }
    }
    s->count--;
    if(s->is_mutex) {
        s->owner = self;
        s->recursion = 1;
        self->mutexes_held++;
    }
    return true;
}

bool kern_semaphore_take_from_isr(KernSemaphore semaphore, bool* woken) {
    (void)woken;
    Semaphore* s = sem_of(semaphore);
    // A mutex has a task as owner and lends it priority, which an interrupt handler cannot take
    // part in, so mutexes are refused here and in the give.
    if(s->is_mutex || s->count == 0) return false;
    s->count--;
    return true;
}

bool kern_semaphore_give(KernSemaphore semaphore) {
    spend_call();
    HostScope host;
    Semaphore* s = sem_of(semaphore);
    if(s->is_mutex) {
        Task* self = caller();
        // Only the owner can give a mutex back, and only while it is taken; otherwise nothing
        // changes.
        if(s->owner != self || s->count != 0) return false;
        if(--s->recursion > 0) return true;
        s->owner = nullptr;
        s->count = 1;
        self->mutexes_held--;
        // Has to come before the check for preemption. An owner with base 1 raised to 4 by a
        // waiter drops to 1 here, so the waiter of priority 4 takes over; at 4 it would only count
        // as a peer.
        disinherit_priority(self);
        wake_one(s->takers);
        preempt_check();
        return true;
    }
    if(s->count >= s->max_count) return false;
    s->count++;
    wake_one(s->takers);
    preempt_check();
    return true;
}

bool kern_semaphore_give_from_isr(KernSemaphore semaphore, bool* woken) {
    HostScope host;
    Semaphore* s = sem_of(semaphore);
    if(s->is_mutex || s->count >= s->max_count) return false;
    s->count++;
    if(wake_one(s->takers) && woken) *woken = true;
    return true;
}

uint32_t kern_semaphore_count(KernSemaphore semaphore) {
    spend_call();
    return sem_of(semaphore)->count;
}
uint32_t kern_semaphore_max_count(KernSemaphore semaphore) {
    spend_call();
    return sem_of(semaphore)->max_count;
}
bool kern_semaphore_is_recursive(KernSemaphore semaphore) {
    spend_call();
    return sem_of(semaphore)->recursive;
}

KernTask kern_mutex_owner(KernSemaphore mutex) {
    spend_call();
    Task* owner = sem_of(mutex)->owner;
    // The reset context has no control block to hand out, so a mutex taken before the scheduler
    // started reports no owner.
    return owner && !owner->is_reset_context ? owner->tcb : nullptr;
}

// ---- Event groups ---------------------------------------------------------------------------

static EventGroup* eg_of(KernEventGroup g) { return static_cast<EventGroup*>(g->impl); }

// An event group is small enough to live in its own static storage: one is made for every storage
// request, and creating one allocates nothing.
static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t::reserved));
// The object is constructed directly in the reserved bytes, so their offset must satisfy its
// alignment.
static_assert(offsetof(StaticEventGroup_t, reserved) % alignof(EventGroup) == 0);

KernEventGroup kern_event_group_create_static(StaticEventGroup_t* g) {
    spend_call();
    g->impl = new (g->reserved) EventGroup();
    return g;
}

void kern_event_group_delete(KernEventGroup group) {
    spend_call();
    HostScope host;
    EventGroup* g = eg_of(group);
    // Waiters are released with the bits as they are.
    while(Task* t = g->waiters.first()) {
        t->eg_result = g->bits;
        make_ready(t);
    }
    // Ends the object's life without freeing memory, since the storage belongs to the caller. The
    // waiters were released first because their list is part of this object.
    g->~EventGroup();
    group->impl = nullptr;
}

static bool eg_satisfied(uint32_t bits, uint32_t wanted, bool all) {
    // With bits 0110 and wanted 0011, waiting for any is satisfied and waiting for all is not.
    // Wanting no bits at all is satisfied for all and never for any.
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

uint32_t kern_event_group_set(KernEventGroup group, uint32_t bits) {
    spend_call();
    HostScope host;
    EventGroup* g = eg_of(group);
    // Bits outside the group's range are dropped before they can be stored.
    g->bits |= bits & KERN_EVENT_GROUP_BITS;
    uint32_t to_clear = 0;
    // Making a waiter ready only takes it off the list: the next one is read first.
    for (Task *t = g->waiters.first(), *next; t; t = next) {
        next = t->wait_next;
        if(eg_satisfied(g->bits, t->eg_bits, t->eg_all)) {
            t->eg_result = g->bits;
            // Clearing is collected and done after the loop, so all waiters are judged by the same
            // bits. If two tasks wait for bit 0 and one of them clears it, both are released.
            if(t->eg_clear) to_clear |= t->eg_bits;
            make_ready(t);
        }
    }
    g->bits &= ~to_clear;
    // Read before the switch, because a released task may change the bits before this one runs
    // again.
    uint32_t result = g->bits;
    preempt_check();
    return result;
}

uint32_t kern_event_group_clear(KernEventGroup group, uint32_t bits) {
    spend_call();
    EventGroup* g = eg_of(group);
    uint32_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

uint32_t kern_event_group_get(KernEventGroup group) {
    spend_call();
    return eg_of(group)->bits;
}

static void eg_set_deferred(void* group, uint32_t bits) { kern_event_group_set(static_cast<KernEventGroup>(group), bits); }
static void eg_clear_deferred(void* group, uint32_t bits) {
    kern_event_group_clear(static_cast<KernEventGroup>(group), bits);
}

bool kern_event_group_set_from_isr(KernEventGroup group, uint32_t bits, bool* woken) {
    // Setting may release any number of tasks, so it is left to the timer task. The bits change
    // only when that task gets to the call; false means the queue of pended calls was full and
    // nothing will be set.
    return kern_timer_pend_function_call_from_isr(eg_set_deferred, group, bits, woken);
}

bool kern_event_group_clear_from_isr(KernEventGroup group, uint32_t bits) {
    return kern_timer_pend_function_call_from_isr(eg_clear_deferred, group, bits, nullptr);
}

uint32_t kern_event_group_wait(KernEventGroup group, uint32_t bits, bool clear_on_exit, bool wait_all,
                               uint32_t ticks) {
    spend_call();
    HostScope host;
    EventGroup* g = eg_of(group);
    if(eg_satisfied(g->bits, bits, wait_all)) {
        uint32_t result = g->bits;
        if(clear_on_exit) g->bits &= ~bits;
        return result;
    }
    if(ticks == 0) return g->bits;
    Task* self = K().current;
    // The condition is stored on the task so that kern_event_group_set can judge it from outside
    // while this task is blocked.
    self->eg_bits = bits;
    self->eg_all = wait_all;
    self->eg_clear = clear_on_exit;
    self->eg_result = 0;
    if(!block_until(&g->waiters, deadline_for(ticks))) return g->bits;
    // Returns the bits as they were at the release. The group's own bits may have been cleared or
    // changed since then, or the group deleted.
    return self->eg_result;
}

// ---- Stream buffers -------------------------------------------------------------------------

static StreamBuffer* sb_of(KernStreamBuffer b) { return static_cast<StreamBuffer*>(b->impl); }

KernStreamBuffer kern_stream_buffer_create_static(size_t size, size_t trigger_level, uint8_t* storage,
                                                  StaticStreamBuffer_t* sb) {
    spend_call();
    HostScope host;
    auto* impl = new StreamBuffer();
    impl->size = size;
    // Keeps the level within reach: 0 becomes 1, and for a size of 64 a level of 100 becomes 64. A
    // level above the size would never wake a reader.
    impl->trigger = std::max<size_t>(1, std::min(trigger_level, size));
    impl->storage = storage;
    sb->impl = impl;
    return sb;
}

void kern_stream_buffer_delete(KernStreamBuffer sb) {
    spend_call();
    HostScope host;
    delete sb_of(sb);
    sb->impl = nullptr;
}

static size_t sb_write(StreamBuffer* b, const uint8_t* data, size_t length) {
    size_t n = std::min(length, b->size - b->count);
    // Positions wrap at size + 1, so the storage must have one byte more than the size. With size
    // 4, head 3 and one byte stored, two new bytes go to positions 4 and 0.
    for(size_t i = 0; i < n; i++) b->storage[(b->head + b->count + i) % (b->size + 1)] = data[i];
    b->count += n;
    return n;
}

static size_t sb_read(StreamBuffer* b, uint8_t* data, size_t length) {
    size_t n = std::min(length, b->count);
    for(size_t i = 0; i < n; i++) data[i] = b->storage[(b->head + i) % (b->size + 1)];
    b->head = (b->head + n) % (b->size + 1);
    b->count -= n;
    return n;
}

static bool sb_after_write(StreamBuffer* b) {
    // A sleeping reader is left alone until the trigger level is reached. A reader that finds data
    // on arrival, or whose time runs out, takes whatever is there.
    if(b->count >= b->trigger) return wake_one(b->receivers);
    return false;
}

size_t kern_stream_buffer_send(KernStreamBuffer sb, const void* data, size_t length, uint32_t ticks) {
    spend_call();
    HostScope host;
    StreamBuffer* b = sb_of(sb);
    uint64_t deadline = deadline_for(ticks);
    // Waits for room for the whole block, or for an empty buffer if the block is larger than the
    // buffer. When time runs out, it writes as much as fits and returns that number.
    size_t want = std::min(length, b->size);
    while(b->size - b->count < want && ticks != 0 && !deadline_passed(deadline)) {
        if(!block_until(&b->senders, deadline)) break;
    }
    size_t n = sb_write(b, static_cast<const uint8_t*>(data), length);
    if(n) sb_after_write(b);
    preempt_check();
    return n;
}

size_t kern_stream_buffer_send_from_isr(KernStreamBuffer sb, const void* data, size_t length, bool* woken) {
    HostScope host;
    StreamBuffer* b = sb_of(sb);
    size_t n = sb_write(b, static_cast<const uint8_t*>(data), length);
    if(n && sb_after_write(b) && woken) *woken = true;
    return n;
}

size_t kern_stream_buffer_receive(KernStreamBuffer sb, void* data, size_t length, uint32_t ticks) {
    spend_call();
    HostScope host;
    StreamBuffer* b = sb_of(sb);
    uint64_t deadline = deadline_for(ticks);
    while(b->count == 0 && ticks != 0 && !deadline_passed(deadline)) {
        if(!block_until(&b->receivers, deadline)) break;
    }
    size_t n = sb_read(b, static_cast<uint8_t*>(data), length);
    // A reader frees space for one sender, which compares the room with its own need and goes back
    // to waiting if it is still too little.
    if(n) wake_one(b->senders);
    preempt_check();
    return n;
}

size_t kern_stream_buffer_receive_from_isr(KernStreamBuffer sb, void* data, size_t length, bool* woken) {
    HostScope host;
    StreamBuffer* b = sb_of(sb);
    size_t n = sb_read(b, static_cast<uint8_t*>(data), length);
    if(n && wake_one(b->senders) && woken) *woken = true;
    return n;
}

size_t kern_stream_buffer_bytes_available(KernStreamBuffer sb) {
    spend_call();
    return sb_of(sb)->count;
}
size_t kern_stream_buffer_spaces_available(KernStreamBuffer sb) {
    spend_call();
    StreamBuffer* b = sb_of(sb);
    return b->size - b->count;
}

// ---- Software timers ------------------------------------------------------------------------

KernTimer kern_timer_create_static(const char* name, uint32_t period, bool auto_reload, void* id,
                                   KernTimerCallback callback, StaticTimer_t* t) {
    spend_call();
    HostScope host;
    // The new timer is not armed; it takes kern_timer_start or kern_timer_change_period to set it
    // running.
    auto* impl = new Timer();
    impl->handle = t;
    impl->name = name ? name : "";
    impl->period = period;
    impl->auto_reload = auto_reload;
    impl->id = id;
    impl->callback = callback;
    t->impl = impl;
    return t;
}

void kern_timer_delete(KernTimer timer) {
    spend_call();
    HostScope host;
    Timer* t = timer_of(timer);
    // The set of active timers holds the bare pointer, so the entry must go before the object is
    // freed.
    timer_disarm(t);
    delete t;
    timer->impl = nullptr;
}

bool kern_timer_change_period(KernTimer timer, uint32_t period, uint32_t ticks) {
    spend_call();
    (void)ticks;
    HostScope host;
    Timer* t = timer_of(timer);
    t->period = period;
    // Changing the period also starts the timer, counted from now: at tick 40 a period of 10
    // expires at 50. Applied directly and not through a queue, so there is nothing to wait for and
    // ticks is unused.
    timer_arm(t, tick_now() + period);
    preempt_check();
    return true;
}

bool kern_timer_start(KernTimer timer, uint32_t ticks) {
    spend_call();
    // Starting is a change to the same period, so starting an active timer pushes its expiry back
    // by a full period.
    return kern_timer_change_period(timer, timer_of(timer)->period, ticks);
}

bool kern_timer_stop(KernTimer timer, uint32_t ticks) {
    spend_call();
    (void)ticks;
    HostScope host;
    timer_disarm(timer_of(timer));
    return true;
}

bool kern_timer_is_active(KernTimer timer) {
    spend_call();
    return timer_of(timer)->active;
}
void* kern_timer_get_id(KernTimer timer) {
    spend_call();
    return timer_of(timer)->id;
}

bool kern_timer_pend_function_call_from_isr(KernPendedFunction function, void* parameter1, uint32_t parameter2,
                                            bool* woken) {
    HostScope host;
    auto& k = K();
    // The limit bounds what handlers can queue up before the timer task runs; a full queue refuses
    // the call and leaves it to the caller.
    if(k.pended.size() >= Kernel::kPendedLength) return false;
    k.pended.push_back({function, parameter1, parameter2});
    // A timer task that is already ready or running finds the call in its loop before it sleeps
    // again, so only a blocked one needs waking.
    if(k.timer_task && k.timer_task->state == KernTaskBlocked) {
        make_ready(k.timer_task);
        if(woken && k.current && k.timer_task->priority > k.current->priority) *woken = true;
    }
    if(!kern_in_isr()) preempt_check();
    return true;
}

}  // extern "C"

// ---- Abort on the host ----------------------------------------------------------------------

#include <kernel/host_abort.h>

#include <csignal>

// Gives C code the same test the allocation routing uses: 1 for system code inside a run, 0 for
// host code.
extern "C" int kova_host_system_context(void) { return sim::system_allocation_context() ? 1 : 0; }

extern "C" void kova_host_abort(void) {
    // Restores the default action first, so that raising the signal ends the process instead of
    // entering an installed handler. The _exit covers a raise that returns, as with a blocked
    // signal, and runs no exit handlers.
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
    _exit(134);
}
