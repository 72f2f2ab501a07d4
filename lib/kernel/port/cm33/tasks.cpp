// The kernel's Cortex-M33 port: tasks and the scheduler. Strict priorities 0-31, equal priorities
// take turns at tick boundaries; the switch is PendSV's (with the FPU's lazy state preservation),
// the first task starts through SVC, SysTick ticks at 1 kHz. Task stacks are limited by PSPLIM.
#include <kernel/kernel.h>

#include "port.h"

#include <string.h>

namespace {

constexpr uint32_t kMaxTasks = 32;
constexpr uint32_t kInitialXpsr = 0x01000000u;  // Thumb bit
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;
constexpr uint32_t kCoreClockHz = 25000000u;
constexpr uint32_t kTickHz = 1000u;
constexpr uint32_t kStackFill = 0xA5A5A5A5u;

enum class State : uint8_t { Ready, Blocked, Suspended, Deleted };

// What blocks a task: a delay (the wake tick alone) or a notification wait (index), either with a
// time-out.
struct Task {
    uint32_t* stack_pointer;  // first: the switch code reaches it at offset 0
    uint32_t* stack_base;     // lowest word, the PSPLIM value
    uint32_t stack_words;
    uint32_t priority;
    uint32_t base_priority;  // without a mutex owner's inherited priority
    uint32_t mutexes_held;
    State state;
    bool timed;
    int8_t waiting_notify;    // -1: not waiting
    const void* waiting_key;  // the object side a task waits on (queue, semaphore, ...), or null
    uint32_t waiting_since;   // arrival number of that wait: equal priorities are served first come
    uint32_t wake_tick;
    // Event-group waits: what the task waits for, and the group's bits when it was met.
    uint32_t event_bits;
    bool event_all;
    bool event_clear;
    bool event_met;
    uint32_t event_result;
    void* tls[KERN_TLS_COUNT];
    uint32_t notify_value[KERN_NOTIFY_COUNT];
    bool notify_pending[KERN_NOTIFY_COUNT];
    char name[KERN_TASK_NAME_LEN];
    StaticTask_t* handle;
};

Task tasks[kMaxTasks];
uint32_t task_count = 0;
volatile uint32_t tick_count = 0;
bool yield_pending_on_resume = false;
uint32_t wait_arrivals = 0;

StaticTask_t* idle_handle = nullptr;
Task* current = nullptr;

// Words at the stack's low end still holding the fill pattern: never used.
uint32_t unused_words(const Task& t) {
    uint32_t words = 0;
    while (words < t.stack_words && t.stack_base[words] == kStackFill) words++;
    return words;
}

// Deleted tasks' stack use, the first few kept for the figures (the stack itself is freed).
struct Finished {
    char name[KERN_TASK_NAME_LEN];
    uint32_t stack_words;
    uint32_t free_words;
};
constexpr uint32_t kFinishedKept = 8;
Finished finished[kFinishedKept];
uint32_t finished_count = 0;

void note_finished(const Task& t) {
    if (finished_count >= kFinishedKept) return;
    Finished& f = finished[finished_count++];
    memcpy(f.name, t.name, sizeof(f.name));
    f.stack_words = t.stack_words;
    f.free_words = unused_words(t);
}

inline Task* task_of(KernTask handle) {
    return static_cast<Task*>(handle->impl);
}

inline void request_switch() {
    volatile uint32_t* const icsr = reinterpret_cast<volatile uint32_t*>(0xE000ED04u);
    *icsr = 1u << 28;  // PENDSVSET
    asm volatile("dsb\n isb" ::: "memory");
}

// The critical-section pair as a guard; works from thread mode and from handlers.
class Masked {
  public:
    Masked() : previous_(kern_mask_interrupts_from_isr()) {}
    ~Masked() { kern_unmask_interrupts_from_isr(previous_); }
    Masked(const Masked&) = delete;
    Masked& operator=(const Masked&) = delete;

  private:
    uint32_t previous_;
};

// Highest ready priority; among equals the one after `after` in creation order takes its turn.
Task* pick_next(Task* after) {
    Task* best = nullptr;
    const uint32_t start = after ? static_cast<uint32_t>(after - tasks) + 1 : 0;
    for (uint32_t i = 0; i < task_count; i++) {
        Task* t = &tasks[(start + i) % task_count];
        if (t->state != State::Ready) continue;
        if (!best || t->priority > best->priority) best = t;
    }
    return best;
}

void make_ready(Task* t) {
    t->state = State::Ready;
    t->timed = false;
    t->waiting_notify = -1;
    t->waiting_key = nullptr;
    if (current && t->priority > current->priority) request_switch();
}

[[noreturn]] void task_returned() {
    // A task body must not return.
    kern_assert_failed();
    for (;;) {
    }
}

void idle_task(void*) {
    for (;;) asm volatile("wfi");
}

// Blocks the calling task until made ready (or its time-out) and lets the next one run.
void block_current(uint32_t ticks) {
    Task* self = current;
    self->state = State::Blocked;
    self->timed = ticks != KERN_WAIT_FOREVER;
    self->wake_tick = tick_count + ticks;
    request_switch();
}

}  // namespace

extern "C" {

// Chooses the task to run next; called by PendSV with interrupts masked.
uint32_t* kern_port_switch_context(uint32_t* stack_pointer) {
    Task* self = current;
    self->stack_pointer = stack_pointer;
    if (kern_port::scheduler_suspended()) {
        yield_pending_on_resume = true;
        return stack_pointer;
    }
    Task* next = pick_next(self);
    if (next) current = next;
    return current->stack_pointer;
}

uint32_t* kern_port_first_stack_pointer(void) {
    return current->stack_pointer;
}

uint32_t* kern_port_current_stack_base(void) {
    return current->stack_base;
}

// Context switch (PendSV) and the first task's start (SVC), here so that the handlers come with
// the scheduler (the vector table's weak defaults would win over a separate archive member). A
// task's saved frame, from its stack pointer up: r4-r11, the exception return value, s16-s31 when
// the task used the FPU (the lazy preservation stacks s0-s15 with the hardware frame), then the
// hardware frame.
__attribute__((naked)) void PendSV_Handler(void) {
    asm volatile(
        "mrs r0, psp\n"
        "isb\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vstmdbeq r0!, {s16-s31}\n"
        "stmdb r0!, {r4-r11, lr}\n"
        "mov r1, %0\n"
        "msr basepri, r1\n"
        "dsb\n"
        "isb\n"
        "bl kern_port_switch_context\n"
        "mov r4, r0\n"
        "bl kern_port_current_stack_base\n"
        "msr psplim, r0\n"
        "mov r0, r4\n"
        "mov r1, #0\n"
        "msr basepri, r1\n"
        "isb\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vldmiaeq r0!, {s16-s31}\n"
        "msr psp, r0\n"
        "isb\n"
        "bx lr\n" ::"i"(kern_port::kMaxSyscallPriority));
}

__attribute__((naked)) void SVC_Handler(void) {
    asm volatile(
        "bl kern_port_current_stack_base\n"
        "msr psplim, r0\n"
        "bl kern_port_first_stack_pointer\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "msr psp, r0\n"
        "isb\n"
        "mov r0, #0\n"
        "msr basepri, r0\n"
        "bx lr\n");
}

void SysTick_Handler(void) {
    bool switch_needed = false;
    {
        Masked masked;
        const uint32_t now = tick_count + 1;
        tick_count = now;
        for (uint32_t i = 0; i < task_count; i++) {
            Task* t = &tasks[i];
            if (t->state == State::Blocked && t->timed && static_cast<int32_t>(now - t->wake_tick) >= 0) {
                t->state = State::Ready;
                t->timed = false;
                t->waiting_notify = -1;
                t->waiting_key = nullptr;
                if (t->priority >= current->priority) switch_needed = true;
            } else if (t != current && t->state == State::Ready && t->priority == current->priority) {
                switch_needed = true;  // equal priorities take turns
            }
        }
    }
    if (switch_needed) request_switch();
}

void kern_start_scheduler(void) {
    StaticTask_t* idle_tcb_out;
    uint32_t* idle_stack;
    uint32_t idle_words;
    kern_get_idle_task_memory(&idle_tcb_out, &idle_stack, &idle_words);
    idle_handle =
        kern_task_create_static(idle_task, "IDLE", idle_words, nullptr, 0, idle_stack, idle_tcb_out);
    kern_port::start_timer_task();
    current = pick_next(nullptr);

    // PendSV and SysTick at the lowest priority, SysTick at 1 kHz.
    volatile uint32_t* const shpr3 = reinterpret_cast<volatile uint32_t*>(0xE000ED20u);
    *shpr3 |= 0xFFFF0000u;
    volatile uint32_t* const syst = reinterpret_cast<volatile uint32_t*>(0xE000E010u);
    syst[0] = 0;
    syst[1] = kCoreClockHz / kTickHz - 1;
    syst[2] = 0;
    syst[0] = 7u;  // processor clock, interrupt, enable
    kern_port::mark_scheduler_started();
    asm volatile("cpsie i\n svc 0" ::: "memory");
}

KernTask kern_task_create_static(KernTaskFunction function, const char* name, uint32_t stack_words,
                                 void* parameter, uint32_t priority, uint32_t* stack, StaticTask_t* tcb) {
    if (!function || !stack || !tcb || stack_words < 64 || priority >= KERN_MAX_PRIORITIES)
        kern_assert_failed();
    Masked masked;
    // A deleted task's slot serves again (never the running task's: it may still be switching away).
    Task* t = nullptr;
    for (uint32_t i = 0; i < task_count && !t; i++)
        if (tasks[i].state == State::Deleted && &tasks[i] != current) t = &tasks[i];
    if (!t) {
        if (task_count == kMaxTasks) kern_assert_failed();
        t = &tasks[task_count++];
    }
    memset(t, 0, sizeof(*t));
    t->handle = tcb;
    tcb->impl = t;
    t->stack_base = stack;
    t->stack_words = stack_words;
    t->priority = priority;
    t->base_priority = priority;
    t->state = State::Ready;
    t->waiting_notify = -1;
    strncpy(t->name, name ? name : "", KERN_TASK_NAME_LEN - 1);
    for (uint32_t i = 0; i < stack_words; i++) stack[i] = kStackFill;

    // The frame the first switch to the task restores: exception return value and r4-r11 (by the
    // switch code), then the hardware frame r0-r3, r12, lr, pc, xPSR. Eight-byte aligned.
    uint32_t* top = stack + stack_words;
    top = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(top) & ~uintptr_t(7));
    *--top = kInitialXpsr;
    *--top = reinterpret_cast<uint32_t>(function) & ~1u;  // the frame's pc has bit 0 clear
    *--top = reinterpret_cast<uint32_t>(&task_returned);
    *--top = 0;  // r12
    *--top = 0;  // r3
    *--top = 0;  // r2
    *--top = 0;  // r1
    *--top = reinterpret_cast<uint32_t>(parameter);
    *--top = kExcReturnThreadPsp;
    for (int r = 11; r >= 4; r--) *--top = 0;
    t->stack_pointer = top;
    if (kern_scheduler_started() && current && priority > current->priority) request_switch();
    return tcb;
}

KernTask kern_task_current(void) {
    return current ? current->handle : nullptr;
}

void kern_task_delete(KernTask task) {
    {
        Masked masked;
        Task* t = task ? task_of(task) : current;
        if (t->state != State::Deleted) note_finished(*t);
        t->state = State::Deleted;
        t->waiting_key = nullptr;
        t->waiting_notify = -1;
        if (t == current) request_switch();
    }
    // A task that deleted itself never runs again.
    if (!task) kern_assert_failed();
}

void kern_task_suspend(KernTask task) {
    Masked masked;
    Task* t = task ? task_of(task) : current;
    t->state = State::Suspended;
    t->waiting_key = nullptr;
    t->waiting_notify = -1;
    if (t == current) request_switch();
}

void kern_task_resume(KernTask task) {
    Masked masked;
    Task* t = task_of(task);
    if (t->state == State::Suspended) make_ready(t);
}

KernTask kern_task_timer_handle(void) {
    return kern_port::timer_task();
}

KernTask kern_task_idle_handle(void) {
    return idle_handle;
}

const char* kern_task_name(KernTask task) {
    Task* t = task ? task_of(task) : current;
    return t ? t->name : nullptr;
}

uint32_t kern_task_priority(KernTask task) {
    Task* t = task ? task_of(task) : current;
    return t->priority;
}

void kern_task_set_priority(KernTask task, uint32_t priority) {
    if (priority >= KERN_MAX_PRIORITIES) kern_assert_failed();
    Masked masked;
    Task* t = task ? task_of(task) : current;
    // An inherited priority above the new one stays until the mutexes are given back.
    if (t->mutexes_held == 0 || priority > t->priority) t->priority = priority;
    t->base_priority = priority;
    request_switch();  // the scheduler decides again
}

KernTaskState kern_task_state(KernTask task) {
    Task* t = task_of(task);
    if (t == current) return KernTaskRunning;
    switch (t->state) {
        case State::Ready:
            return KernTaskReady;
        case State::Blocked:
            return KernTaskBlocked;
        case State::Suspended:
            return KernTaskSuspended;
        default:
            return KernTaskDeleted;
    }
}

void* kern_task_get_tls(KernTask task, uint32_t index) {
    if (index >= KERN_TLS_COUNT) kern_assert_failed();
    Task* t = task ? task_of(task) : current;
    return t->tls[index];
}

void kern_task_set_tls(KernTask task, uint32_t index, void* value) {
    if (index >= KERN_TLS_COUNT) kern_assert_failed();
    Task* t = task ? task_of(task) : current;
    t->tls[index] = value;
}

uint32_t kern_task_stack_high_water_mark(KernTask task) {
    return unused_words(task ? *task_of(task) : *current);
}

bool kern_port_task_stack(uint32_t slot, const char** name, uint32_t* stack_words, uint32_t* free_words) {
    if (slot >= kMaxTasks) {
        slot -= kMaxTasks;
        if (slot >= kFinishedKept || slot >= finished_count) return false;
        const Finished& f = finished[slot];
        *name = f.name;
        *stack_words = f.stack_words;
        *free_words = f.free_words;
        return true;
    }
    if (slot >= task_count || tasks[slot].state == State::Deleted || !tasks[slot].handle) return false;
    const Task& t = tasks[slot];
    *name = t.name;
    *stack_words = t.stack_words;
    *free_words = unused_words(t);
    return true;
}

void kern_task_delay(uint32_t ticks) {
    if (ticks == 0) {
        kern_yield();
        return;
    }
    Masked masked;
    block_current(ticks);
}

void kern_yield(void) {
    request_switch();
}

void kern_yield_from_isr(bool higher_priority_task_woken) {
    if (higher_priority_task_woken) request_switch();
}

uint32_t kern_tick_count(void) {
    return tick_count;
}

uint32_t kern_tick_count_from_isr(void) {
    return tick_count;
}

void kern_port_resumed(void) {
    if (yield_pending_on_resume && !kern_port::scheduler_suspended()) {
        yield_pending_on_resume = false;
        request_switch();
    }
}

}  // extern "C"

// ---- Waiting on objects (port.h) --------------------------------------------------------------

namespace kern_port {

void block_on(const void* key, uint32_t ticks) {
    current->waiting_key = key;
    current->waiting_since = ++wait_arrivals;
    block_current(ticks);
}

bool wake_one(const void* key) {
    Task* best = nullptr;
    for (uint32_t i = 0; i < task_count; i++) {
        Task* t = &tasks[i];
        if (t->state != State::Blocked || t->waiting_key != key) continue;
        if (!best || t->priority > best->priority ||
            (t->priority == best->priority &&
             static_cast<int32_t>(t->waiting_since - best->waiting_since) < 0))
            best = t;
    }
    if (!best) return false;
    const bool higher = current && best->priority > current->priority;
    make_ready(best);
    return higher;
}

bool wake_all(const void* key) {
    bool higher = false;
    while (true) {
        bool any = false;
        for (uint32_t i = 0; i < task_count; i++) {
            Task* t = &tasks[i];
            if (t->state == State::Blocked && t->waiting_key == key) {
                higher |= current && t->priority > current->priority;
                make_ready(t);
                any = true;
            }
        }
        if (!any) return higher;
    }
}

bool deadline_passed(uint32_t deadline) {
    return static_cast<int32_t>(tick_count - deadline) >= 0;
}

// A null owner is the start-up code before the scheduler: it has no priority to inherit or give.
void mutex_taken(KernTask owner) {
    if (owner) task_of(owner)->mutexes_held++;
}

void inherit_priority(KernTask owner) {
    if (!owner) return;
    Task* t = task_of(owner);
    if (current && t->priority < current->priority) t->priority = current->priority;
}

void mutex_given(KernTask owner) {
    if (!owner) return;
    Task* t = task_of(owner);
    if (t->mutexes_held > 0 && --t->mutexes_held == 0 && t->priority != t->base_priority) {
        t->priority = t->base_priority;
        request_switch();
    }
}

void event_wait(const void* key, uint32_t bits, bool wait_all, bool clear, uint32_t ticks) {
    current->event_bits = bits;
    current->event_all = wait_all;
    current->event_clear = clear;
    current->event_met = false;
    block_on(key, ticks);
}

bool event_result(uint32_t* result) {
    *result = current->event_result;
    return current->event_met;
}

uint32_t event_wake(const void* key, uint32_t bits, bool* higher) {
    uint32_t to_clear = 0;
    for (uint32_t i = 0; i < task_count; i++) {
        Task* t = &tasks[i];
        if (t->state != State::Blocked || t->waiting_key != key) continue;
        const uint32_t matched = bits & t->event_bits;
        if (t->event_all ? matched != t->event_bits : matched == 0) continue;
        t->event_met = true;
        t->event_result = bits;
        if (t->event_clear) to_clear |= t->event_bits;
        *higher |= current && t->priority > current->priority;
        make_ready(t);
    }
    return bits & ~to_clear;
}

}  // namespace kern_port

extern "C" {

// ---- Notifications ---------------------------------------------------------------------------

static bool notify_locked(Task* t, uint32_t index, uint32_t value, KernNotifyAction action,
                          uint32_t* previous) {
    if (index >= KERN_NOTIFY_COUNT) kern_assert_failed();
    if (previous) *previous = t->notify_value[index];
    const bool was_pending = t->notify_pending[index];
    switch (action) {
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
            if (was_pending) return false;
            t->notify_value[index] = value;
            break;
    }
    if (action != KernNotifyNoAction) t->notify_pending[index] = true;
    return true;
}

bool kern_notify(KernTask task, uint32_t index, uint32_t value, KernNotifyAction action,
                 uint32_t* previous_value) {
    Masked masked;
    Task* t = task_of(task);
    const bool done = notify_locked(t, index, value, action, previous_value);
    if (t->state == State::Blocked && t->waiting_notify == static_cast<int8_t>(index) &&
        t->notify_pending[index])
        make_ready(t);
    return done;
}

bool kern_notify_from_isr(KernTask task, uint32_t index, uint32_t value, KernNotifyAction action,
                          uint32_t* previous_value, bool* higher_priority_task_woken) {
    Masked masked;
    Task* t = task_of(task);
    const bool done = notify_locked(t, index, value, action, previous_value);
    if (t->state == State::Blocked && t->waiting_notify == static_cast<int8_t>(index) &&
        t->notify_pending[index]) {
        t->state = State::Ready;
        t->timed = false;
        t->waiting_notify = -1;
        if (higher_priority_task_woken && t->priority > current->priority) *higher_priority_task_woken = true;
    }
    return done;
}

bool kern_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                      uint32_t ticks) {
    if (index >= KERN_NOTIFY_COUNT) kern_assert_failed();
    Task* self = current;
    {
        Masked masked;
        if (!self->notify_pending[index]) {
            self->notify_value[index] &= ~clear_on_entry;
            if (ticks != 0) {
                self->waiting_notify = static_cast<int8_t>(index);
                block_current(ticks);
            }
        }
    }
    // Runs again here once notified or timed out (the switch happened when the mask was lifted).
    Masked masked;
    if (value) *value = self->notify_value[index];
    const bool received = self->notify_pending[index];
    if (received) self->notify_value[index] &= ~clear_on_exit;
    self->notify_pending[index] = false;
    return received;
}

uint32_t kern_notify_value_clear(KernTask task, uint32_t index, uint32_t bits_to_clear) {
    if (index >= KERN_NOTIFY_COUNT) kern_assert_failed();
    Masked masked;
    Task* t = task ? task_of(task) : current;
    const uint32_t previous = t->notify_value[index];
    t->notify_value[index] &= ~bits_to_clear;
    return previous;
}

bool kern_notify_state_clear(KernTask task, uint32_t index) {
    if (index >= KERN_NOTIFY_COUNT) kern_assert_failed();
    Masked masked;
    Task* t = task ? task_of(task) : current;
    const bool was = t->notify_pending[index];
    t->notify_pending[index] = false;
    return was;
}

}  // extern "C"
