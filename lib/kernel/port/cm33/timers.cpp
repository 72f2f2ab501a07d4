// The kernel port's software timers and the timer task "TimersSrv" (priority 2): timer commands,
// functions pended from interrupts and the interrupt side of event groups all reach it through
// one command queue, and it runs every callback.
#include <kernel/kernel.h>

#include "port.h"

#include <string.h>

namespace {

constexpr uint32_t kTimerTaskPriority = 2;
constexpr uint32_t kQueueLength = 16;

// Kept inside the reserved bytes of the caller's StaticTimer_t, so a timer needs no allocation.
// The expiry is an absolute tick and means something only while active is set.
struct Timer {
    const char* name;
    uint32_t period;
    bool auto_reload;
    bool active;
    void* id;
    KernTimerCallback callback;
    uint32_t expiry;
    StaticTimer_t* next;  // every timer, in creation order
};

enum class Command : uint8_t { Start, Stop, ChangePeriod, Delete, Call };

struct Message {
    Command command;
    KernTimer timer;
    // The new period for ChangePeriod, the second argument for Call, otherwise 0.
    uint32_t value;
    KernPendedFunction function;
    void* parameter1;
};

StaticQueue_t queue_storage;
uint8_t queue_items[kQueueLength * sizeof(Message)];
KernQueue commands = nullptr;
KernTask timer_task_handle = nullptr;
StaticTimer_t* timers = nullptr;

Timer* state_of(KernTimer timer) {
    // impl points at the timer's own reserved bytes from creation until deletion, so a deleted
    // handle stops here.
    if (!timer || timer->impl != timer->reserved) kern_assert_failed();
    return reinterpret_cast<Timer*>(timer->reserved);
}

bool post(const Message& message, uint32_t ticks) {
    if (!commands) kern_assert_failed();
    return kern_queue_send(commands, &message, ticks);
}

void unlink(StaticTimer_t* timer) {
    for (StaticTimer_t** link = &timers; *link; link = &state_of(*link)->next) {
        if (*link == timer) {
            *link = state_of(timer)->next;
            return;
        }
    }
}

void apply(const Message& m) {
    // A Call carries a null timer, which state_of would reject, so it is handled first.
    if (m.command == Command::Call) {
        m.function(m.parameter1, m.value);
        return;
    }
    Timer* t = state_of(m.timer);
    switch (m.command) {
        case Command::ChangePeriod:
            // Falls into Start, so a new period also starts a stopped timer and restarts a running
            // one.
            t->period = m.value;
            [[fallthrough]];
        case Command::Start:
            // Counted from when the command is applied, not posted: period 5 applied at tick 100
            // expires at 105.
            t->expiry = kern_tick_count() + t->period;
            t->active = true;
            break;
        case Command::Stop:
            t->active = false;
            break;
        case Command::Delete:
            t->active = false;
            {
                // kern_timer_create_static may change the list from another task, so the unlinking
                // must not be interrupted.
                kern_enter_critical();
                unlink(m.timer);
                kern_exit_critical();
            }
            // Cleared only after unlink, which still needs state_of to accept the timer. Commands
            // queued behind the Delete for this timer fail the assertion.
            m.timer->impl = nullptr;
            break;
        case Command::Call:
            break;
    }
}

// Runs the callbacks of the timers that are due; returns the ticks to the next expiry.
uint32_t run_due() {
    for (;;) {
        const uint32_t now = kern_tick_count();
        StaticTimer_t* due = nullptr;
        uint32_t wait = KERN_WAIT_FOREVER;
        for (StaticTimer_t* timer = timers; timer; timer = state_of(timer)->next) {
            Timer* t = state_of(timer);
            if (!t->active) continue;
            // The signed difference survives tick wrap-around: expiry 2 at tick 0xFFFFFFFE leaves
            // 4. It holds for distances below 2^31 ticks.
            const int32_t left = static_cast<int32_t>(t->expiry - now);
            if (left <= 0) {
                due = timer;
                break;
            }
            if (static_cast<uint32_t>(left) < wait) wait = static_cast<uint32_t>(left);
        }
        if (!due) return wait;
        Timer* t = state_of(due);
        if (t->auto_reload) {
            // Advances from the old expiry, so lateness doesn't build up and missed periods are
            // caught up: period 5, expiry 10, seen at tick 21, gives three callbacks and a next
            // expiry of 25.
            t->expiry += t->period;
        } else {
            t->active = false;
        }
        // The state is settled before the call, and the scan starts over after it with a fresh
        // tick count. The callback runs on the queue's only receiver, so it must not wait for room
        // in a full queue.
        t->callback(due);
    }
}

void timer_task_body(void*) {
    for (;;) {
        const uint32_t wait = run_due();
        Message message;
        if (kern_queue_receive(commands, &message, wait)) {
            // Everything queued is applied before the timers are looked at again, so a Stop queued
            // right behind a Start wins.
            apply(message);
            while (kern_queue_receive(commands, &message, 0)) apply(message);
        }
    }
}

void set_bits(void* group, uint32_t bits) {
    kern_event_group_set(static_cast<KernEventGroup>(group), bits);
}

void clear_bits(void* group, uint32_t bits) {
    kern_event_group_clear(static_cast<KernEventGroup>(group), bits);
}

bool pend_from_isr(KernPendedFunction function, void* parameter1, uint32_t parameter2,
                   bool* higher_priority_task_woken) {
    // Before start_timer_task has made the queue an interrupt gets false, where post would assert.
    if (!commands) return false;
    const Message message{Command::Call, nullptr, parameter2, function, parameter1};
    return kern_queue_send_from_isr(commands, &message, higher_priority_task_woken);
}

}  // namespace

namespace kern_port {

void start_timer_task() {
    commands = kern_queue_create_static(kQueueLength, sizeof(Message), queue_items, &queue_storage);
    StaticTask_t* tcb;
    uint32_t* stack;
    uint32_t words;
    kern_get_timer_task_memory(&tcb, &stack, &words);
    timer_task_handle =
        kern_task_create_static(timer_task_body, "TimersSrv", words, nullptr, kTimerTaskPriority, stack, tcb);
}

KernTask timer_task() {
    return timer_task_handle;
}

}  // namespace kern_port

extern "C" {

KernTimer kern_timer_create_static(const char* name, uint32_t period, bool auto_reload, void* id,
                                   KernTimerCallback callback, StaticTimer_t* t) {
    static_assert(sizeof(Timer) <= sizeof(t->reserved), "timer state fits its static storage");
    if (!callback || period == 0) kern_assert_failed();
    memset(t, 0, sizeof(*t));
    t->impl = t->reserved;
    Timer* state = state_of(t);
    state->name = name;
    state->period = period;
    state->auto_reload = auto_reload;
    state->id = id;
    state->callback = callback;
    kern_enter_critical();
    // New timers go in at the head, inactive from the memset until a Start is applied.
    state->next = timers;
    timers = t;
    kern_exit_critical();
    return t;
}

void kern_timer_delete(KernTimer timer) {
    state_of(timer);
    // Only queued: the storage must stay in place until the timer task has applied the Delete.
    post(Message{Command::Delete, timer, 0, nullptr, nullptr}, KERN_WAIT_FOREVER);
}

bool kern_timer_change_period(KernTimer timer, uint32_t period, uint32_t ticks) {
    state_of(timer);
    if (period == 0) kern_assert_failed();
    return post(Message{Command::ChangePeriod, timer, period, nullptr, nullptr}, ticks);
}

bool kern_timer_start(KernTimer timer, uint32_t ticks) {
    state_of(timer);
    return post(Message{Command::Start, timer, 0, nullptr, nullptr}, ticks);
}

bool kern_timer_stop(KernTimer timer, uint32_t ticks) {
    state_of(timer);
    return post(Message{Command::Stop, timer, 0, nullptr, nullptr}, ticks);
}

bool kern_timer_is_active(KernTimer timer) {
    // Read directly, not through the queue, so a Start still queued does not show.
    return state_of(timer)->active;
}

void* kern_timer_get_id(KernTimer timer) {
    return state_of(timer)->id;
}

bool kern_timer_pend_function_call_from_isr(KernPendedFunction function, void* parameter1,
                                            uint32_t parameter2, bool* higher_priority_task_woken) {
    return pend_from_isr(function, parameter1, parameter2, higher_priority_task_woken);
}

bool kern_event_group_set_from_isr(KernEventGroup group, uint32_t bits, bool* higher_priority_task_woken) {
    // The bits are set later, on the timer task; the result tells only whether the request was
    // queued.
    return pend_from_isr(set_bits, group, bits, higher_priority_task_woken);
}

bool kern_event_group_clear_from_isr(KernEventGroup group, uint32_t bits) {
    return pend_from_isr(clear_bits, group, bits, nullptr);
}

}  // extern "C"
