// The kernel port's objects: queues, semaphores and mutexes (with priority inheritance), event
// groups and stream buffers. Each lives in its caller's static storage; its `impl` points at the
// state kept in the storage's reserved words.
#include <kernel/kernel.h>

#include "port.h"

#include <string.h>

namespace {

// Builds every blocking object from the same pieces: state placed in the caller's storage, a small
// non-blocking step that tries the operation, and wait_for, which repeats that step under the
// interrupt mask and blocks between tries. A step that succeeds wakes a task waiting on the
// opposite key, and the woken task tries again for itself. The interrupt variants run the step
// once and report a woken higher-priority task through a flag. Event groups differ: the port keeps
// each waiter's condition and hands back its result.
class Masked {
  public:
    Masked() : previous_(kern_mask_interrupts_from_isr()) {}
    ~Masked() { kern_unmask_interrupts_from_isr(previous_); }
    Masked(const Masked&) = delete;
    Masked& operator=(const Masked&) = delete;

  private:
    uint32_t previous_;
};

template <typename State, typename Storage>
State* place(Storage* storage) {
    // The state lives in the reserved words, so a field added to a state type must still fit
    // there; the build stops otherwise.
    static_assert(sizeof(State) <= sizeof(storage->reserved), "state fits the static storage");
    // Zeroing gives the creators their defaults: empty queue and buffer, count 0, no owner, no
    // event bits. They set only what differs.
    memset(storage, 0, sizeof(*storage));
    // This self-pointer marks the object as live; state_of checks it, and the delete functions
    // clear it.
    storage->impl = storage->reserved;
    return reinterpret_cast<State*>(storage->reserved);
}

template <typename State, typename Storage>
State* state_of(Storage* storage) {
    // Stops on null, on storage never created and on a deleted object. Storage moved or copied
    // elsewhere fails too, because its pointer still names the old reserved words.
    if (!storage || storage->impl != storage->reserved) kern_assert_failed();
    return reinterpret_cast<State*>(storage->reserved);
}

// Runs `attempt` under the interrupt mask until it succeeds, blocking on `key` between tries, for
// at most `ticks` in all.
template <typename Attempt>
bool wait_for(const void* key, uint32_t ticks, Attempt attempt) {
    // The sum may wrap. From tick 0xFFFFFFF0, waiting 0x20 ticks gives deadline 0x10, and the
    // unsigned subtraction below still yields 0x20 ticks remaining. For KERN_WAIT_FOREVER the
    // value is not used.
    const uint32_t deadline = kern_tick_count() + ticks;
    for (;;) {
        // One mask covers both the try and the blocking call, so no interrupt can make the
        // condition true between them and have its wake-up lost. It is released at the end of each
        // pass.
        Masked masked;
        // Tried before the deadline is checked, so a task that wakes just as time runs out still
        // gets what has arrived.
        if (attempt()) return true;
        // Before the scheduler starts there is no task to block, so any timeout behaves like zero.
        if (ticks == 0 || !kern_scheduler_started()) return false;
        if (ticks != KERN_WAIT_FOREVER && kern_port::deadline_passed(deadline)) return false;
        // Only the remaining time is passed on: after a wake-up that led to nothing, the task must
        // not wait its full timeout again.
        kern_port::block_on(key,
                            ticks == KERN_WAIT_FOREVER ? KERN_WAIT_FOREVER : deadline - kern_tick_count());
    }
}

void woke(bool higher, bool* higher_priority_task_woken) {
    // Only ever sets the flag, never clears it, so a handler can pass one flag, initially false,
    // through several calls. Null is accepted.
    if (higher && higher_priority_task_woken) *higher_priority_task_woken = true;
}

// ---- Queues -----------------------------------------------------------------------------------

struct Queue {
    uint8_t* storage;
    uint32_t length;
    uint32_t item_size;
    // Index of the oldest item. The write position is not stored but derived from head and count,
    // which also tells a full queue from an empty one.
    uint32_t head;
    uint32_t count;
    // Only the addresses of these two serve as keys, one per direction; their values are never
    // used.
    char senders;  // wait keys
    char receivers;
};

bool queue_put(Queue* q, const void* item) {
    if (q->count == q->length) return false;
    // The free slot follows the newest item, wrapping at the end: with length 4, head 3 and count
    // 2, slots 3 and 0 are taken and the item goes to slot (3 + 2) % 4 = 1.
    memcpy(q->storage + ((q->head + q->count) % q->length) * q->item_size, item, q->item_size);
    q->count++;
    return true;
}

bool queue_get(Queue* q, void* item) {
    if (q->count == 0) return false;
    memcpy(item, q->storage + q->head * q->item_size, q->item_size);
    q->head = (q->head + 1) % q->length;
    q->count--;
    return true;
}

// ---- Semaphores and mutexes --------------------------------------------------------------------

enum class Kind : uint8_t { Binary, Counting, Mutex, RecursiveMutex };

struct Semaphore {
    // For a mutex, 1 means free and 0 means held; for the other kinds it is the number of takes
    // still available.
    uint32_t count;
    uint32_t max_count;
    Kind kind;
    // Null while a mutex is free, but also while start-up code holds it, so only count tells
    // whether it is held.
    KernTask owner;
    uint32_t depth;  // a recursive mutex's nesting
    char takers;
};

bool is_mutex(const Semaphore* s) {
    return s->kind == Kind::Mutex || s->kind == Kind::RecursiveMutex;
}

bool semaphore_try_take(Semaphore* s) {
    // Held by the caller (before the scheduler starts, the start-up code, owner null): nest.
    if (s->kind == Kind::RecursiveMutex && s->count == 0 && s->owner == kern_task_current()) {
        // Count stays 0 while nesting; only depth records how many gives are still owed.
        s->depth++;
        return true;
    }
    if (s->count == 0) {
        // Lends the owner the waiting task's priority, so tasks of middling priority cannot keep
        // it from releasing the mutex. This runs on each failed try, even one with zero ticks.
        if (is_mutex(s) && s->owner) kern_port::inherit_priority(s->owner);
        return false;
    }
    s->count--;
    if (is_mutex(s)) {
        s->owner = kern_task_current();
        // Set for a plain mutex as well, so give can use the same countdown for both kinds.
        s->depth = 1;
        kern_port::mutex_taken(s->owner);
    }
    return true;
}

// ---- Event groups -------------------------------------------------------------------------------

struct EventGroup {
    uint32_t bits;
    char waiters;
};

// ---- Stream buffers ------------------------------------------------------------------------------

struct StreamBuffer {
    // Without the free byte, head == tail could mean either empty or full; with it, equality means
    // empty.
    uint8_t* storage;  // size + 1 bytes: one stays free
    uint32_t size;
    uint32_t trigger_level;
    uint32_t head;  // next byte to read
    uint32_t tail;  // next byte to write
    char senders;
    char receivers;
};

uint32_t sb_available(const StreamBuffer* sb) {
    // Adding size + 1 before subtracting keeps the result from going below zero when tail has
    // wrapped. With size 4, head 3 and tail 1: (1 + 5 - 3) % 5 = 3 bytes, at indexes 3, 4 and 0.
    return (sb->tail + sb->size + 1 - sb->head) % (sb->size + 1);
}

uint32_t sb_space(const StreamBuffer* sb) {
    return sb->size - sb_available(sb);
}

size_t sb_write(StreamBuffer* sb, const uint8_t* data, size_t length) {
    // Takes what fits and drops nothing already stored; the return value tells the caller how much
    // of the data went in.
    const size_t n = length < sb_space(sb) ? length : sb_space(sb);
    for (size_t i = 0; i < n; i++) {
        sb->storage[sb->tail] = data[i];
        sb->tail = (sb->tail + 1) % (sb->size + 1);
    }
    return n;
}

size_t sb_read(StreamBuffer* sb, uint8_t* data, size_t length) {
    const size_t n = length < sb_available(sb) ? length : sb_available(sb);
    for (size_t i = 0; i < n; i++) {
        data[i] = sb->storage[sb->head];
        sb->head = (sb->head + 1) % (sb->size + 1);
    }
    return n;
}

}  // namespace

extern "C" {

// ---- Queues -----------------------------------------------------------------------------------

KernQueue kern_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage, StaticQueue_t* q) {
    // A zero length would make the index arithmetic divide by zero. The storage must hold length *
    // item_size bytes and outlive the queue.
    if (length == 0 || item_size == 0 || !storage) kern_assert_failed();
    Queue* state = place<Queue>(q);
    state->storage = storage;
    state->length = length;
    state->item_size = item_size;
    return q;
}

void kern_queue_delete(KernQueue queue) {
    // Called only for its check, so deleting twice asserts.
    state_of<Queue>(queue);
    queue->impl = nullptr;
}

bool kern_queue_send(KernQueue queue, const void* item, uint32_t ticks) {
    Queue* q = state_of<Queue>(queue);
    return wait_for(&q->senders, ticks, [&] {
        if (!queue_put(q, item)) return false;
        // Wakes a receiver under the same mask as the put. The item is not handed over: the
        // receiver fetches it on its next try, and waits again if another task was faster.
        kern_port::wake_one(&q->receivers);
        return true;
    });
}

bool kern_queue_send_from_isr(KernQueue queue, const void* item, bool* higher_priority_task_woken) {
    Queue* q = state_of<Queue>(queue);
    Masked masked;
    if (!queue_put(q, item)) return false;
    woke(kern_port::wake_one(&q->receivers), higher_priority_task_woken);
    return true;
}

bool kern_queue_receive(KernQueue queue, void* item, uint32_t ticks) {
    Queue* q = state_of<Queue>(queue);
    return wait_for(&q->receivers, ticks, [&] {
        if (!queue_get(q, item)) return false;
        // The freed slot may let a blocked sender finish.
        kern_port::wake_one(&q->senders);
        return true;
    });
}

bool kern_queue_receive_from_isr(KernQueue queue, void* item, bool* higher_priority_task_woken) {
    Queue* q = state_of<Queue>(queue);
    Masked masked;
    if (!queue_get(q, item)) return false;
    woke(kern_port::wake_one(&q->senders), higher_priority_task_woken);
    return true;
}

uint32_t kern_queue_messages_waiting(KernQueue queue) {
    // A snapshot: once it is read, other tasks or interrupts may change the count.
    return state_of<Queue>(queue)->count;
}

uint32_t kern_queue_spaces_available(KernQueue queue) {
    const Queue* q = state_of<Queue>(queue);
    return q->length - q->count;
}

// ---- Semaphores and mutexes --------------------------------------------------------------------

KernSemaphore kern_semaphore_create_binary_static(StaticSemaphore_t* s) {
    Semaphore* state = place<Semaphore>(s);
    state->max_count = 1;
    state->kind = Kind::Binary;
    return s;
}

KernSemaphore kern_semaphore_create_counting_static(uint32_t max_count, uint32_t initial_count,
                                                    StaticSemaphore_t* s) {
    // The count must start within 0..max_count, since give detects a full semaphore by equality
    // alone.
    if (max_count == 0 || initial_count > max_count) kern_assert_failed();
    Semaphore* state = place<Semaphore>(s);
    state->count = initial_count;
    state->max_count = max_count;
    state->kind = Kind::Counting;
    return s;
}

KernSemaphore kern_mutex_create_static(bool recursive, StaticSemaphore_t* s) {
    Semaphore* state = place<Semaphore>(s);
    // Unlike a binary semaphore, a mutex starts available.
    state->count = 1;
    state->max_count = 1;
    state->kind = recursive ? Kind::RecursiveMutex : Kind::Mutex;
    return s;
}

void kern_semaphore_delete(KernSemaphore semaphore) {
    state_of<Semaphore>(semaphore);
    semaphore->impl = nullptr;
}

bool kern_semaphore_take(KernSemaphore semaphore, uint32_t ticks) {
    Semaphore* s = state_of<Semaphore>(semaphore);
    return wait_for(&s->takers, ticks, [&] { return semaphore_try_take(s); });
}

bool kern_semaphore_take_from_isr(KernSemaphore semaphore, bool* higher_priority_task_woken) {
    (void)higher_priority_task_woken;
    // Taking wakes nobody, since a give to a full semaphore fails instead of waiting; the flag is
    // therefore left alone.
    Semaphore* s = state_of<Semaphore>(semaphore);
    if (is_mutex(s)) kern_assert_failed();  // a mutex has a task as its owner
    Masked masked;
    if (s->count == 0) return false;
    s->count--;
    return true;
}

bool kern_semaphore_give(KernSemaphore semaphore) {
    Semaphore* s = state_of<Semaphore>(semaphore);
    Masked masked;
    if (is_mutex(s)) {
        // The count is tested too because a free mutex has a null owner, which would match the
        // null current task before the scheduler starts.
        if (s->count != 0 || s->owner != kern_task_current()) return false;  // not held by the caller
        // After three nested takes depth is 3: two gives return here with the mutex still held,
        // and the third releases it.
        if (--s->depth > 0) return true;
        // Saved because the field is cleared before the port is told whose mutex was given back.
        const KernTask owner = s->owner;
        s->owner = nullptr;
        s->count = 1;
        kern_port::mutex_given(owner);
    } else {
        if (s->count == s->max_count) return false;
        s->count++;
    }
    kern_port::wake_one(&s->takers);
    return true;
}

bool kern_semaphore_give_from_isr(KernSemaphore semaphore, bool* higher_priority_task_woken) {
    Semaphore* s = state_of<Semaphore>(semaphore);
    if (is_mutex(s)) kern_assert_failed();
    Masked masked;
    if (s->count == s->max_count) return false;
    s->count++;
    woke(kern_port::wake_one(&s->takers), higher_priority_task_woken);
    return true;
}

uint32_t kern_semaphore_count(KernSemaphore semaphore) {
    return state_of<Semaphore>(semaphore)->count;
}

uint32_t kern_semaphore_max_count(KernSemaphore semaphore) {
    return state_of<Semaphore>(semaphore)->max_count;
}

bool kern_semaphore_is_recursive(KernSemaphore semaphore) {
    return state_of<Semaphore>(semaphore)->kind == Kind::RecursiveMutex;
}

KernTask kern_mutex_owner(KernSemaphore mutex) {
    // Null also for a semaphore that is not a mutex, as only mutexes record an owner.
    return state_of<Semaphore>(mutex)->owner;
}

// ---- Event groups -------------------------------------------------------------------------------

KernEventGroup kern_event_group_create_static(StaticEventGroup_t* g) {
    place<EventGroup>(g);
    return g;
}

void kern_event_group_delete(KernEventGroup group) {
    state_of<EventGroup>(group);
    group->impl = nullptr;
}

uint32_t kern_event_group_set(KernEventGroup group, uint32_t bits) {
    EventGroup* g = state_of<EventGroup>(group);
    Masked masked;
    bool higher = false;
    const uint32_t after = g->bits | (bits & KERN_EVENT_GROUP_BITS);
    // The port checks the waiters against the new bits and returns what the group keeps, without
    // the bits that satisfied waiters asked to clear.
    g->bits = kern_port::event_wake(&g->waiters, after, &higher);
    // The value from before that clearing, so it can show bits the group no longer holds.
    return after;
}

uint32_t kern_event_group_clear(KernEventGroup group, uint32_t bits) {
    EventGroup* g = state_of<EventGroup>(group);
    Masked masked;
    const uint32_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

uint32_t kern_event_group_get(KernEventGroup group) {
    return state_of<EventGroup>(group)->bits;
}

uint32_t kern_event_group_wait(KernEventGroup group, uint32_t bits, bool clear_on_exit, bool wait_all,
                               uint32_t ticks) {
    EventGroup* g = state_of<EventGroup>(group);
    bits &= KERN_EVENT_GROUP_BITS;
    // With no bits, a wait for all would succeed at once and a wait for any could never succeed.
    if (bits == 0) kern_assert_failed();
    {
        Masked masked;
        const uint32_t now = g->bits;
        const uint32_t matched = now & bits;
        // With bits 0x3 and only 0x1 set, matched is 0x1: enough for any, not for all.
        if (wait_all ? matched == bits : matched != 0) {
            if (clear_on_exit) g->bits &= ~bits;
            // Still includes the bits just cleared, so the caller can see which ones ended the
            // wait.
            return now;
        }
        if (ticks == 0 || !kern_scheduler_started()) return now;
        // Registered under the same mask as the test above, so a setter cannot slip in between.
        // The block then ends, releasing the mask before the result is fetched.
        kern_port::event_wait(&g->waiters, bits, wait_all, clear_on_exit, ticks);
    }
    // Back after a setter met the condition (it cleared the bits for us) or after the time-out.
    Masked masked;
    uint32_t result;
    if (kern_port::event_result(&result)) return result;
    return g->bits;
}

// ---- Stream buffers ------------------------------------------------------------------------------

KernStreamBuffer kern_stream_buffer_create_static(size_t size, size_t trigger_level, uint8_t* storage,
                                                  StaticStreamBuffer_t* sb) {
    if (size == 0 || !storage) kern_assert_failed();
    StreamBuffer* state = place<StreamBuffer>(sb);
    state->storage = storage;
    state->size = static_cast<uint32_t>(size);
    // Clamped to 1..size: a level of 0 would count an empty buffer as ready, and one above size
    // could never be reached.
    state->trigger_level = static_cast<uint32_t>(trigger_level == 0     ? 1
                                                 : trigger_level > size ? size
                                                                        : trigger_level);
    return sb;
}

void kern_stream_buffer_delete(KernStreamBuffer sb) {
    state_of<StreamBuffer>(sb);
    sb->impl = nullptr;
}

// Waits until the whole message fits (at most the buffer's size), then writes what fits.
size_t kern_stream_buffer_send(KernStreamBuffer stream, const void* data, size_t length, uint32_t ticks) {
    StreamBuffer* sb = state_of<StreamBuffer>(stream);
    // A message larger than the buffer would never fit, so it waits for an empty buffer instead:
    // 20 bytes into a buffer of 8 wait for 8 free bytes, and 8 are written.
    const size_t required = length < sb->size ? length : sb->size;
    size_t written = 0;
    // The result is not needed: after a timeout the write below still stores whatever fits,
    // possibly nothing.
    wait_for(&sb->senders, ticks, [&] { return sb_space(sb) >= required; });
    Masked masked;
    written = sb_write(sb, static_cast<const uint8_t*>(data), length);
    // Below the trigger level the bytes stay stored but a blocked receiver sleeps on.
    if (sb_available(sb) >= sb->trigger_level) kern_port::wake_one(&sb->receivers);
    return written;
}

size_t kern_stream_buffer_send_from_isr(KernStreamBuffer stream, const void* data, size_t length,
                                        bool* higher_priority_task_woken) {
    StreamBuffer* sb = state_of<StreamBuffer>(stream);
    Masked masked;
    const size_t written = sb_write(sb, static_cast<const uint8_t*>(data), length);
    if (sb_available(sb) >= sb->trigger_level)
        woke(kern_port::wake_one(&sb->receivers), higher_priority_task_woken);
    return written;
}

// Returns at once when bytes are there; an empty buffer is waited on until the trigger level is
// reached or the time runs out.
size_t kern_stream_buffer_receive(KernStreamBuffer stream, void* data, size_t length, uint32_t ticks) {
    StreamBuffer* sb = state_of<StreamBuffer>(stream);
    bool first = true;
    wait_for(&sb->receivers, ticks, [&] {
        // With trigger level 4, a first try finding 2 bytes returns them. If the buffer was empty,
        // later tries need 4, yet after a timeout the read below still delivers the 2 that came.
        const bool ready = first ? sb_available(sb) > 0 : sb_available(sb) >= sb->trigger_level;
        first = false;
        return ready;
    });
    Masked masked;
    const size_t read = sb_read(sb, static_cast<uint8_t*>(data), length);
    // Space appears only if bytes were removed. A sender woken here checks for itself whether its
    // whole message fits now.
    if (read > 0) kern_port::wake_one(&sb->senders);
    return read;
}

size_t kern_stream_buffer_receive_from_isr(KernStreamBuffer stream, void* data, size_t length,
                                           bool* higher_priority_task_woken) {
    StreamBuffer* sb = state_of<StreamBuffer>(stream);
    Masked masked;
    const size_t read = sb_read(sb, static_cast<uint8_t*>(data), length);
    if (read > 0) woke(kern_port::wake_one(&sb->senders), higher_priority_task_woken);
    return read;
}

size_t kern_stream_buffer_bytes_available(KernStreamBuffer sb) {
    return sb_available(state_of<StreamBuffer>(sb));
}

size_t kern_stream_buffer_spaces_available(KernStreamBuffer sb) {
    // The spare storage byte is not counted: an empty buffer of size 8 reports 8, not 9.
    return sb_space(state_of<StreamBuffer>(sb));
}

}  // extern "C"
