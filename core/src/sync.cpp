// Mutexes, semaphores, event flags, message queues, stream buffers and kernel timers over the
// kernel's static objects. Every watchable object notifies its event-loop link after a change.
#include "core/sync.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop.h"

#include <stdlib.h>
#include <string.h>

// Like the other watchable objects below, a mutex keeps its kernel storage and its event-loop link
// in one allocation. calloc clears the link, so item_in and item_out start out empty, and the free
// call checks that both are empty again before the memory goes.
struct KovaMutex {
    StaticSemaphore_t container;
    KovaEventLoopLink event_loop_link;
};

struct KovaSemaphore {
    StaticSemaphore_t container;
    KovaEventLoopLink event_loop_link;
};

struct KovaEventFlag {
    StaticEventGroup_t container;
    KovaEventLoopLink event_loop_link;
};

struct KovaMessageQueue {
    StaticQueue_t container;
    KovaEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    // The message bytes follow the struct in the same allocation, so kova_message_queue_alloc adds
    // msg_count * msg_size to the size; 8 messages of 4 bytes add 32.
    uint8_t storage[];
};

struct KovaStreamBuffer {
    StaticStreamBuffer_t container;
    KovaEventLoopLink event_loop_link;
    // Number of buffered bytes from which a send notifies the link. It is kept here because
    // kova_stream_buffer_send makes that comparison itself.
    size_t trigger_level;
    uint8_t storage[];
};

struct KovaTimer {
    // Must stay the first member, since timer_callback casts the kernel's handle straight to
    // KovaTimer.
    StaticTimer_t container;
    KovaTimerCallback cb_func;
    void* cb_context;
};

namespace {

// Bits that lie outside the kernel's event group mask. Setting, clearing and waiting each check
// that none of them is requested.
constexpr uint32_t kEventFlagInvalidBits = ~KERN_EVENT_GROUP_BITS;

bool in_isr() { return kern_in_isr(); }

// Updates the link inside a critical section, so that tasks and interrupts working on the same
// object do not interleave in it. Callers come here only after their kernel operation has
// succeeded, so a failed one signals nothing.
void notify(KovaEventLoopLink* link, KovaEventLoopEvent event) {
    KOVA_CRITICAL_ENTER();
    kova_event_loop_link_notify(link, event);
    KOVA_CRITICAL_EXIT();
}

// A zero timeout means the caller only polled, so the object was simply not available; with any
// other value the wait ran out.
KovaStatus blocking_failure(uint32_t timeout) {
    return timeout ? KovaStatusErrorTimeout : KovaStatusErrorResource;
}

void timer_callback(KernTimer handle) {
    KovaTimer* timer = reinterpret_cast<KovaTimer*>(handle);
    kova_check(timer && timer->cb_func);
    timer->cb_func(timer->cb_context);
}

}  // namespace

extern "C" {

// ---- Mutex ----------------------------------------------------------------------------------

KovaMutex* kova_mutex_alloc(KovaMutexType type) {
    kova_check(!in_isr());
    KovaMutex* mutex = static_cast<KovaMutex*>(calloc(1, sizeof(KovaMutex)));
    // The boolean passed to the kernel is the only difference between the two kinds. A type value
    // that is neither ends in a crash.
    if(type == KovaMutexTypeNormal)
        kern_mutex_create_static(false, &mutex->container);
    else if(type == KovaMutexTypeRecursive)
        kern_mutex_create_static(true, &mutex->container);
    else
        kova_crash(NULL);
    return mutex;
}

void kova_mutex_free(KovaMutex* mutex) {
    kova_check(!in_isr());
    kova_check(mutex);
    kova_check(!mutex->event_loop_link.item_in && !mutex->event_loop_link.item_out);
    kern_semaphore_delete(&mutex->container);
    free(mutex);
}

KovaStatus kova_mutex_acquire(KovaMutex* mutex, uint32_t timeout) {
    kova_check(mutex);
    if(in_isr()) return KovaStatusErrorISR;
    if(!kern_semaphore_take(&mutex->container, timeout)) return blocking_failure(timeout);
    // Taking the mutex is reported as Out and giving it back as In, the same sense the semaphore
    // calls use when their count falls or rises.
    notify(&mutex->event_loop_link, KovaEventLoopEventOut);
    return KovaStatusOk;
}

KovaStatus kova_mutex_release(KovaMutex* mutex) {
    kova_check(mutex);
    if(in_isr()) return KovaStatusErrorISR;
    if(!kern_semaphore_give(&mutex->container)) return KovaStatusErrorResource;
    notify(&mutex->event_loop_link, KovaEventLoopEventIn);
    return KovaStatusOk;
}

KovaThreadId kova_mutex_get_owner(KovaMutex* mutex) {
    kova_check(mutex);
    return (KovaThreadId)kern_mutex_owner(&mutex->container);
}

// ---- Semaphore ------------------------------------------------------------------------------

KovaSemaphore* kova_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kova_check(!in_isr());
    kova_check(max_count != 0);
    kova_check(initial_count <= max_count);
    KovaSemaphore* semaphore = static_cast<KovaSemaphore*>(calloc(1, sizeof(KovaSemaphore)));
    // The binary kind is created without a count, so an initial count of 1 is given right
    // afterwards; the counting kind receives its count at creation.
    if(max_count == 1) {
        kern_semaphore_create_binary_static(&semaphore->container);
        if(initial_count) kova_check(kern_semaphore_give(&semaphore->container));
    } else {
        kern_semaphore_create_counting_static(max_count, initial_count, &semaphore->container);
    }
    return semaphore;
}

void kova_semaphore_free(KovaSemaphore* semaphore) {
    kova_check(!in_isr());
    kova_check(semaphore);
    kova_check(!semaphore->event_loop_link.item_in && !semaphore->event_loop_link.item_out);
    kern_semaphore_delete(&semaphore->container);
    free(semaphore);
}

KovaStatus kova_semaphore_acquire(KovaSemaphore* semaphore, uint32_t timeout) {
    kova_check(semaphore);
    if(in_isr()) {
        // An interrupt cannot sleep, so only a zero timeout is accepted there. The call then
        // either takes a count at once or reports that none is available.
        if(timeout != 0) return KovaStatusErrorParameter;
        bool woken = false;
        if(!kern_semaphore_take_from_isr(&semaphore->container, &woken)) return KovaStatusErrorResource;
        // woken brings back whether the kernel call readied a waiting task, and the yield call
        // needs it to decide on a task switch.
        kern_yield_from_isr(woken);
    } else if(!kern_semaphore_take(&semaphore->container, timeout)) {
        return blocking_failure(timeout);
    }
    notify(&semaphore->event_loop_link, KovaEventLoopEventOut);
    return KovaStatusOk;
}

// A semaphore already at its maximum refuses the give, so a surplus release is reported as a
// resource error, not counted, and not notified.
KovaStatus kova_semaphore_release(KovaSemaphore* semaphore) {
    kova_check(semaphore);
    if(in_isr()) {
        bool woken = false;
        if(!kern_semaphore_give_from_isr(&semaphore->container, &woken)) return KovaStatusErrorResource;
        kern_yield_from_isr(woken);
    } else if(!kern_semaphore_give(&semaphore->container)) {
        return KovaStatusErrorResource;
    }
    notify(&semaphore->event_loop_link, KovaEventLoopEventIn);
    return KovaStatusOk;
}

uint32_t kova_semaphore_get_count(KovaSemaphore* semaphore) {
    kova_check(semaphore);
    return kern_semaphore_count(&semaphore->container);
}

uint32_t kova_semaphore_get_space(KovaSemaphore* semaphore) {
    kova_check(semaphore);
    if(kova_kernel_is_irq_or_masked()) {
        // The space comes from two kernel reads, so interrupts stay masked between them to keep
        // both from the same moment. With a maximum of 3 and a count of 1 the result is 2.
        uint32_t mask = kern_mask_interrupts_from_isr();
        uint32_t space = kern_semaphore_max_count(&semaphore->container) - kern_semaphore_count(&semaphore->container);
        kern_unmask_interrupts_from_isr(mask);
        return space;
    }
    return kern_semaphore_max_count(&semaphore->container) - kern_semaphore_count(&semaphore->container);
}

// ---- Event flag -----------------------------------------------------------------------------

KovaEventFlag* kova_event_flag_alloc(void) {
    kova_check(!in_isr());
    KovaEventFlag* flag = static_cast<KovaEventFlag*>(calloc(1, sizeof(KovaEventFlag)));
    kern_event_group_create_static(&flag->container);
    return flag;
}

void kova_event_flag_free(KovaEventFlag* flag) {
    kova_check(!in_isr());
    kova_check(flag);
    kova_check(!flag->event_loop_link.item_in && !flag->event_loop_link.item_out);
    kern_event_group_delete(&flag->container);
    free(flag);
}

uint32_t kova_event_flag_set(KovaEventFlag* flag, uint32_t flags) {
    kova_check(flag);
    kova_check((flags & kEventFlagInvalidBits) == 0);
    uint32_t result;
    // The change and the notification share one critical section, so no other task or interrupt
    // can alter the flags between them.
    KOVA_CRITICAL_ENTER();
    if(in_isr()) {
        bool woken = false;
        // In an interrupt the kernel call tells only success or failure, so on success the
        // requested flags themselves are returned, not the value of the whole group.
        result = kern_event_group_set_from_isr(&flag->container, flags, &woken) ? flags
                                                                               : (uint32_t)KovaFlagErrorResource;
        kern_yield_from_isr(woken);
    } else {
        result = kern_event_group_set(&flag->container, flags);
    }
    if(result & flags) kova_event_loop_link_notify(&flag->event_loop_link, KovaEventLoopEventIn);
    KOVA_CRITICAL_EXIT();
    return result;
}

uint32_t kova_event_flag_clear(KovaEventFlag* flag, uint32_t flags) {
    kova_check(flag);
    kova_check((flags & kEventFlagInvalidBits) == 0);
    uint32_t result;
    KOVA_CRITICAL_ENTER();
    if(in_isr()) {
        // The interrupt version of the clear yields no bits, so they are read beforehand; the
        // critical section keeps the two steps together.
        result = kern_event_group_get(&flag->container);
        if(!kern_event_group_clear_from_isr(&flag->container, flags)) result = KovaFlagErrorResource;
    } else {
        result = kern_event_group_clear(&flag->container, flags);
    }
    // result holds the bits from before the clear, so Out is notified only if a requested flag was
    // really set: with 0x1 set, clearing 0x2 stays silent.
    if(result & flags) kova_event_loop_link_notify(&flag->event_loop_link, KovaEventLoopEventOut);
    KOVA_CRITICAL_EXIT();
    return result;
}

uint32_t kova_event_flag_get(KovaEventFlag* flag) {
    kova_check(flag);
    return kern_event_group_get(&flag->container);
}

uint32_t kova_event_flag_wait(KovaEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    kova_check(!in_isr());
    kova_check(flag);
    kova_check((flags & kEventFlagInvalidBits) == 0);
    bool wait_all = options & KovaFlagWaitAll;
    bool clear = !(options & KovaFlagNoClear);
    uint32_t bits = kern_event_group_wait(&flag->container, flags, clear, wait_all, timeout);
    // The wait hands back bits even when it runs out of time, so the condition is tested again
    // here. Waiting for 0x3 with bits at 0x1 is met in the any mode but not in the all mode.
    bool met = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if(!met) return timeout ? (uint32_t)KovaFlagErrorTimeout : (uint32_t)KovaFlagErrorResource;
    notify(&flag->event_loop_link, KovaEventLoopEventOut);
    // This is the whole group value and may hold bits the caller did not ask for, so mask it
    // before comparing if the group uses several flags.
    return bits;
}

// ---- Message queue --------------------------------------------------------------------------

KovaMessageQueue* kova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(msg_count && msg_size);
    KovaMessageQueue* queue =
        static_cast<KovaMessageQueue*>(calloc(1, sizeof(KovaMessageQueue) + (size_t)msg_count * msg_size));
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    kern_queue_create_static(msg_count, msg_size, queue->storage, &queue->container);
    return queue;
}

void kova_message_queue_free(KovaMessageQueue* queue) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(queue);
    kova_check(!queue->event_loop_link.item_in && !queue->event_loop_link.item_out);
    kern_queue_delete(&queue->container);
    free(queue);
}

KovaStatus kova_message_queue_put(KovaMessageQueue* queue, const void* msg, uint32_t timeout) {
    kova_check(queue);
    // A null message is an ordinary error the caller can handle, whereas a null queue fails the
    // check above.
    if(!msg) return KovaStatusErrorParameter;
    // Queues also take this path when a task has merely masked interrupts, because blocking is not
    // possible then either. As a result such a task must pass a zero timeout too.
    if(kova_kernel_is_irq_or_masked()) {
        if(timeout != 0) return KovaStatusErrorParameter;
        bool woken = false;
        if(!kern_queue_send_from_isr(&queue->container, msg, &woken)) return KovaStatusErrorResource;
        kern_yield_from_isr(woken);
    } else if(!kern_queue_send(&queue->container, msg, timeout)) {
        return blocking_failure(timeout);
    }
    notify(&queue->event_loop_link, KovaEventLoopEventIn);
    return KovaStatusOk;
}

KovaStatus kova_message_queue_get(KovaMessageQueue* queue, void* msg, uint32_t timeout) {
    kova_check(queue);
    if(!msg) return KovaStatusErrorParameter;
    if(kova_kernel_is_irq_or_masked()) {
        if(timeout != 0) return KovaStatusErrorParameter;
        bool woken = false;
        if(!kern_queue_receive_from_isr(&queue->container, msg, &woken)) return KovaStatusErrorResource;
        kern_yield_from_isr(woken);
    } else if(!kern_queue_receive(&queue->container, msg, timeout)) {
        return blocking_failure(timeout);
    }
    notify(&queue->event_loop_link, KovaEventLoopEventOut);
    return KovaStatusOk;
}

uint32_t kova_message_queue_get_capacity(KovaMessageQueue* queue) {
    kova_check(queue);
    return queue->msg_count;
}

uint32_t kova_message_queue_get_message_size(KovaMessageQueue* queue) {
    kova_check(queue);
    return queue->msg_size;
}

uint32_t kova_message_queue_get_count(KovaMessageQueue* queue) {
    kova_check(queue);
    return kern_queue_messages_waiting(&queue->container);
}

uint32_t kova_message_queue_get_space(KovaMessageQueue* queue) {
    kova_check(queue);
    if(kova_kernel_is_irq_or_masked()) {
        uint32_t mask = kern_mask_interrupts_from_isr();
        uint32_t space = kern_queue_spaces_available(&queue->container);
        kern_unmask_interrupts_from_isr(mask);
        return space;
    }
    return kern_queue_spaces_available(&queue->container);
}

// ---- Stream buffer --------------------------------------------------------------------------

KovaStreamBuffer* kova_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kova_check(size != 0);
    // The storage is one byte longer than the size given to the kernel below, so change the two
    // together.
    KovaStreamBuffer* buffer = static_cast<KovaStreamBuffer*>(calloc(1, sizeof(KovaStreamBuffer) + size + 1));
    buffer->trigger_level = trigger_level;
    kern_stream_buffer_create_static(size, trigger_level, buffer->storage, &buffer->container);
    return buffer;
}

void kova_stream_buffer_free(KovaStreamBuffer* stream_buffer) {
    kova_check(stream_buffer);
    kova_check(!stream_buffer->event_loop_link.item_in && !stream_buffer->event_loop_link.item_out);
    kern_stream_buffer_delete(&stream_buffer->container);
    free(stream_buffer);
}

// May accept only part of the data, so the caller has to look at the returned count. In an
// interrupt the timeout is ignored and whatever fits at once is stored.
size_t kova_stream_buffer_send(KovaStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    kova_check(stream_buffer);
    size_t sent;
    if(in_isr()) {
        bool woken = false;
        sent = kern_stream_buffer_send_from_isr(&stream_buffer->container, data, length, &woken);
        kern_yield_from_isr(woken);
    } else {
        sent = kern_stream_buffer_send(&stream_buffer->container, data, length, timeout);
    }
    if(sent) {
        KOVA_CRITICAL_ENTER();
        // In is notified only from the trigger level upwards. With a level of 10, sending 4 bytes
        // into an empty buffer notifies nothing, and 6 more reach 10 and do. Counting inside the
        // critical section keeps a receiver from draining the buffer between the test and the
        // notification.
        if(kern_stream_buffer_bytes_available(&stream_buffer->container) >= stream_buffer->trigger_level)
            kova_event_loop_link_notify(&stream_buffer->event_loop_link, KovaEventLoopEventIn);
        KOVA_CRITICAL_EXIT();
    }
    return sent;
}

size_t kova_stream_buffer_receive(KovaStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    kova_check(stream_buffer);
    size_t received;
    if(in_isr()) {
        bool woken = false;
        received = kern_stream_buffer_receive_from_isr(&stream_buffer->container, data, length, &woken);
        kern_yield_from_isr(woken);
    } else {
        received = kern_stream_buffer_receive(&stream_buffer->container, data, length, timeout);
    }
    // No trigger level applies in this direction: a single byte taken out is enough to report
    // room.
    if(received) notify(&stream_buffer->event_loop_link, KovaEventLoopEventOut);
    return received;
}

size_t kova_stream_buffer_bytes_available(KovaStreamBuffer* stream_buffer) {
    kova_check(stream_buffer);
    return kern_stream_buffer_bytes_available(&stream_buffer->container);
}

// ---- Kernel timer ---------------------------------------------------------------------------

KovaTimer* kova_timer_alloc(KovaTimerCallback func, KovaTimerType type, void* context) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(func);
    KovaTimer* timer = static_cast<KovaTimer*>(calloc(1, sizeof(KovaTimer)));
    timer->cb_func = func;
    timer->cb_context = context;
    // The real period is not known yet, so the longest wait value is used, and the timer stays
    // idle until kova_timer_start supplies one. Passing &timer->container as storage is what lets
    // timer_callback find the object again.
    kern_timer_create_static(NULL, KERN_WAIT_FOREVER, type == KovaTimerTypePeriodic, timer, timer_callback,
                             &timer->container);
    return timer;
}

void kova_timer_free(KovaTimer* timer) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(timer);
    kern_timer_delete(&timer->container);
    free(timer);
}

KovaStatus kova_timer_start(KovaTimer* timer, uint32_t ticks) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(timer);
    kova_check(ticks != KovaWaitForever);
    // Changing the period is also what sets the timer going, so starting and restarting with other
    // ticks are the same call. The last argument limits the wait for the kernel to take the
    // request, not the timer's own run time.
    if(!kern_timer_change_period(&timer->container, ticks, KovaWaitForever)) return KovaStatusErrorResource;
    return KovaStatusOk;
}

KovaStatus kova_timer_stop(KovaTimer* timer) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(timer);
    // Unlike in kova_timer_start, a refusal by the kernel fails the check, so the only status a
    // caller can get back is KovaStatusOk.
    kova_check(kern_timer_stop(&timer->container, KovaWaitForever));
    return KovaStatusOk;
}

bool kova_timer_is_running(KovaTimer* timer) {
    kova_check(timer);
    return kern_timer_is_active(&timer->container);
}

// ---- Event-loop contracts -------------------------------------------------------------------

static KovaEventLoopLink* message_queue_get_link(KovaEventLoopObject* object) {
    // The object arrives untyped and the cast is not verified, so an object must be registered
    // with the contract that belongs to its own type.
    return &static_cast<KovaMessageQueue*>(object)->event_loop_link;
}

// A level is the condition right now, not a change: In means a message can be fetched, Out means
// one can be stored. A queue for 8 messages that holds 3 meets both. An event value other than
// exactly one of these two crashes.
static bool message_queue_get_level(KovaEventLoopObject* object, KovaEventLoopEvent event) {
    KovaMessageQueue* queue = static_cast<KovaMessageQueue*>(object);
    if(event == KovaEventLoopEventIn) return kova_message_queue_get_count(queue) > 0;
    if(event == KovaEventLoopEventOut) return kova_message_queue_get_space(queue) > 0;
    kova_crash(NULL);
}

static KovaEventLoopLink* semaphore_get_link(KovaEventLoopObject* object) {
    return &static_cast<KovaSemaphore*>(object)->event_loop_link;
}

// For a semaphore with a maximum of 1, one of the two levels holds at a time: a count of 1 gives
// In, a count of 0 gives Out.
static bool semaphore_get_level(KovaEventLoopObject* object, KovaEventLoopEvent event) {
    KovaSemaphore* semaphore = static_cast<KovaSemaphore*>(object);
    if(event == KovaEventLoopEventIn) return kova_semaphore_get_count(semaphore) > 0;
    if(event == KovaEventLoopEventOut) return kova_semaphore_get_space(semaphore) > 0;
    kova_crash(NULL);
}

static KovaEventLoopLink* stream_buffer_get_link(KovaEventLoopObject* object) {
    return &static_cast<KovaStreamBuffer*>(object)->event_loop_link;
}

static bool stream_buffer_get_level(KovaEventLoopObject* object, KovaEventLoopEvent event) {
    KovaStreamBuffer* buffer = static_cast<KovaStreamBuffer*>(object);
    if(event == KovaEventLoopEventIn) return kova_stream_buffer_bytes_available(buffer) > 0;
    if(event == KovaEventLoopEventOut)
        return kern_stream_buffer_spaces_available(&buffer->container) > 0;
    kova_crash(NULL);
}

// The initialisers are positional, with the link getter first and the level getter second.
const KovaEventLoopContract kova_message_queue_event_loop_contract = {message_queue_get_link,
                                                                      message_queue_get_level};
const KovaEventLoopContract kova_semaphore_event_loop_contract = {semaphore_get_link, semaphore_get_level};
const KovaEventLoopContract kova_stream_buffer_event_loop_contract = {stream_buffer_get_link,
                                                                      stream_buffer_get_level};

}  // extern "C"
