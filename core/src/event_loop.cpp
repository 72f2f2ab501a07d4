/*
 * Runs one thread's event loop on top of a single kernel notification slot. Other code changes
 * some loop state under a critical section, such as the waiting list, the pended callbacks or the
 * custom event bits, and then raises a flag that wakes the thread. kova_event_loop_run takes the
 * flags and hands over to one processing step per flag, followed by timers and the tick.
 * Subscriptions tie three things together: an item in the loop's sorted map, a slot in the
 * object's link, and a place in the waiting list while the item needs handling.
 */
#include "event_loop_i.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/thread.h"

#include <stdlib.h>
#include <string.h>

#define TAG "KovaEventLoop"

using namespace kova::event_loop;

namespace {

// The slot belongs to the thread and not to the loop, so two loops on one thread would receive
// each other's flags.
constexpr uint32_t notify_index = KOVA_THREAD_NOTIFY_INDEX_EVENT_LOOP;

KovaEventLoopItem* item_from_waiting(ListNode* node) {
    return container_of<KovaEventLoopItem>(node, offsetof(KovaEventLoopItem, waiting));
}

// --- Subscription map ---

// Index of the first entry whose object address is not below `object`.
size_t map_lower_bound(const ItemMap& map, const KovaEventLoopObject* object) {
    // Entries before lo are below the object and entries from hi on are not. With addresses 0x10,
    // 0x20, 0x30 and object 0x20, mid 1 is not below, so hi becomes 1; mid 0 is below, so lo
    // becomes 1, which is the result. An object above them all gives map.count, so callers test
    // the index before using it.
    size_t lo = 0;
    size_t hi = map.count;
    while(lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if(reinterpret_cast<uintptr_t>(map.items[mid]->object) < reinterpret_cast<uintptr_t>(object)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool map_contains(const ItemMap& map, const KovaEventLoopObject* object) {
    const size_t index = map_lower_bound(map, object);
    return index < map.count && map.items[index]->object == object;
}

// Keeps the array sorted by object address, which the binary search relies on. Capacity grows 0,
// 4, 8, 16, so the fifth item moves the array to a new block of 8.
void map_insert(ItemMap& map, KovaEventLoopItem* item) {
    if(map.count == map.capacity) {
        const size_t capacity = map.capacity ? map.capacity * 2 : 4;
        auto** items = static_cast<KovaEventLoopItem**>(malloc(capacity * sizeof(KovaEventLoopItem*)));
        if(map.count) memcpy(items, map.items, map.count * sizeof(KovaEventLoopItem*));
        free(map.items);
        map.items = items;
        map.capacity = capacity;
    }
    const size_t index = map_lower_bound(map, item->object);
    // Opens a gap at the insertion point. Adding 0x20 to 0x10 and 0x30 gives index 1 and moves one
    // pointer up; the ranges overlap, hence memmove.
    memmove(&map.items[index + 1], &map.items[index], (map.count - index) * sizeof(KovaEventLoopItem*));
    map.items[index] = item;
    map.count++;
}

// Removes and returns the entry of `object`, or null when there is none.
KovaEventLoopItem* map_remove(ItemMap& map, const KovaEventLoopObject* object) {
    const size_t index = map_lower_bound(map, object);
    if(index == map.count || map.items[index]->object != object) return nullptr;
    KovaEventLoopItem* item = map.items[index];
    memmove(&map.items[index], &map.items[index + 1], (map.count - index - 1) * sizeof(KovaEventLoopItem*));
    map.count--;
    return item;
}

void map_release(ItemMap& map) {
    free(map.items);
    map = ItemMap{};
}

// --- Items ---

// Clears the link slot that holds `item`; the caller is inside a critical section.
void item_unlink_from_object(KovaEventLoopItem* item) {
    KovaEventLoopLink* link = item->contract->get_link(item->object);
    switch(item->event & KovaEventLoopEventMask) {
    case KovaEventLoopEventIn:
        // The slot must still hold this very item; clearing one that belongs to another
        // subscription would silently cut that one off.
        kova_check(link->item_in == item);
        link->item_in = nullptr;
        break;
    case KovaEventLoopEventOut:
        kova_check(link->item_out == item);
        link->item_out = nullptr;
        break;
    default:
        kova_crash("Fatal Error");
    }
}

// Puts the item at the end of its loop's waiting list (once) and raises Event. Caller holds a
// critical section.
void item_notify(KovaEventLoopItem* item) {
    kova_assert(item);
    kova_assert(item->owner);
    // Being linked already means that a callback is still due, so further notifications merge into
    // it. An edge subscriber may therefore get one callback for several changes and should not
    // count calls as messages.
    if(!item->waiting.linked()) item->owner->waiting_list.push_back(&item->waiting);
    raise_flags(item->owner, KovaEventLoopFlagEvent);
}

void item_free(KovaEventLoopItem* item) {
    kova_assert(!item->waiting.linked());
    free(item);
}

// Strips the Edge and Once bits, so the contract sees only the direction.
bool item_get_level(const KovaEventLoopItem* item) {
    return item->contract->get_level(item->object,
                                     static_cast<KovaEventLoopEvent>(item->event & KovaEventLoopEventMask));
}

void subscribe(KovaEventLoop* loop, KovaEventLoopObject* object, const KovaEventLoopContract* contract,
               KovaEventLoopEvent event, KovaEventLoopEventCallback callback, void* context) {
    kova_check(loop);
    kova_check(is_owner(loop));
    kova_check(object);
    kova_assert(contract);
    kova_check(callback);
    // The map is keyed by object alone, so a loop cannot watch the same object for In and Out at
    // once.
    kova_check(!map_contains(loop->tree, object));

    auto* item = static_cast<KovaEventLoopItem*>(calloc(1, sizeof(KovaEventLoopItem)));
    *item = KovaEventLoopItem{};
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    // Allocation and map work come before the critical section, which then covers just the link
    // and the first level test.
    map_insert(loop->tree, item);

    KOVA_CRITICAL_ENTER();
    KovaEventLoopLink* link = contract->get_link(object);
    switch(event & KovaEventLoopEventMask) {
    case KovaEventLoopEventIn:
        // A link has one slot per direction, so a second loop cannot watch the same direction of
        // an object; it crashes here.
        kova_check(link->item_in == nullptr);
        link->item_in = item;
        break;
    case KovaEventLoopEventOut:
        kova_check(link->item_out == nullptr);
        link->item_out = item;
        break;
    default:
        kova_crash("Fatal Error");
    }
    // A level that already holds would bring no notification of its own, so the item is queued at
    // once. Testing in the same critical section that sets the link leaves no gap in which a
    // change could be missed.
    if(!(event & KovaEventLoopEventFlagEdge) && item_get_level(item)) item_notify(item);
    KOVA_CRITICAL_EXIT();
}

// --- Run-loop steps ---

KovaEventLoopProcessStatus process_item(KovaEventLoop* loop, KovaEventLoopItem* item) {
    KovaEventLoopProcessStatus status = KovaEventLoopProcessStatusComplete;
    // Tells kova_event_loop_unsubscribe that this item is in use, so that it leaves the memory
    // alone until processing is over.
    loop->current_item = item;

    // A one-shot item is unsubscribed before its callback runs, so the callback can subscribe the
    // same object again. The item itself stays valid here because it is the current one.
    if(item->event & KovaEventLoopEventFlagOnce) kova_event_loop_unsubscribe(loop, item->object);

    // Edge items are called without asking for the level, as the change itself is the event.
    if(item->event & KovaEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item_get_level(item)) {
        item->callback(item->object, item->callback_context);
        // A level that still holds puts the item back in line. With three messages waiting and a
        // callback that takes one per call, the results are Incomplete, Incomplete, Complete.
        if(item_get_level(item)) status = KovaEventLoopProcessStatusIncomplete;
    }

    loop->current_item = nullptr;
    // A null owner means the item was unsubscribed during processing. This overrides Incomplete,
    // which would otherwise put a dead item back on the waiting list.
    if(item->owner == nullptr) status = KovaEventLoopProcessStatusFreeLater;
    return status;
}

// Handles one item of the waiting list.
void process_waiting_list(KovaEventLoop* loop) {
    KovaEventLoopItem* item;
    {
        KOVA_CRITICAL_ENTER();
        item = item_from_waiting(loop->waiting_list.pop_front());
        KOVA_CRITICAL_EXIT();
    }
    // The list can be empty although the Event flag was set: unsubscribing removes a queued item
    // but leaves the flag behind.
    if(!item) return;

    switch(process_item(loop, item)) {
    case KovaEventLoopProcessStatusComplete:
        break;
    case KovaEventLoopProcessStatusIncomplete: {
        KOVA_CRITICAL_ENTER();
        // Goes to the end of the list, so an object that stays ready cannot hold back the others.
        item_notify(item);
        KOVA_CRITICAL_EXIT();
        break;
    }
    case KovaEventLoopProcessStatusFreeLater:
        item_free(item);
        break;
    default:
        kova_crash("Fatal Error");
    }

    KOVA_CRITICAL_ENTER();
    // One flag stands for the whole list and only one item is handled per round, so the flag is
    // raised again while items remain. Timers and other flags get their turn in between.
    if(!loop->waiting_list.empty()) raise_flags(loop, KovaEventLoopFlagEvent);
    KOVA_CRITICAL_EXIT();
}

// Runs every callback pended before this call, oldest first.
void process_pending(KovaEventLoop* loop) {
    PendingItem* pending;
    {
        KOVA_CRITICAL_ENTER();
        // Takes the whole chain at once. A callback pended from inside one of these starts a new
        // chain and waits for a later round, so it cannot keep this loop from ending. The tail has
        // to be cleared too, or new entries would be attached to the detached chain.
        pending = loop->pending_head;
        loop->pending_head = loop->pending_tail = nullptr;
        KOVA_CRITICAL_EXIT();
    }
    while(pending) {
        // Read before the callback and the free, after which the entry is gone.
        PendingItem* next = pending->next;
        pending->callback(pending->context);
        free(pending);
        pending = next;
    }
}

void process_custom(KovaEventLoop* loop) {
    // Without a callback the event bits stay stored, and kova_event_loop_set_custom_event_callback
    // raises the flag for them later.
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        KOVA_CRITICAL_ENTER();
        // Reading and clearing in one critical section keeps a bit set by another thread in
        // between from being lost.
        events = loop->custom.events;
        loop->custom.events = 0;
        KOVA_CRITICAL_EXIT();
    }
    loop->custom.callback(events, loop->custom.context);
}

// Turns an exit signal into a stop request for the loop passed as context; other signals are
// reported as not handled.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    kova_assert(context);
    if(signal == KovaSignalExit) {
        kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
        return true;
    }
    return false;
}

}  // namespace

namespace kova::event_loop {

// Adds bits to those already pending, so flags raised while the thread is busy wait for its next
// sleep. Interrupt handlers need the kernel's own variant, followed by a yield if the notification
// woke a task.
void raise_flags(KovaEventLoop* loop, uint32_t flags) {
    KernTask task = static_cast<KernTask>(loop->thread_id);
    if(kern_in_isr()) {
        bool woken = false;
        kern_notify_from_isr(task, notify_index, flags, KernNotifySetBits, nullptr, &woken);
        kern_yield_from_isr(woken);
    } else {
        kern_notify(task, notify_index, flags, KernNotifySetBits, nullptr);
    }
}

// The subscription map has no lock; the functions that touch it rely on this test to keep other
// threads out.
bool is_owner(const KovaEventLoop* loop) { return kova_thread_get_current_id() == loop->thread_id; }

}  // namespace kova::event_loop

extern "C" {

KovaEventLoop* kova_event_loop_alloc(void) {
    KovaThread* thread = kova_thread_get_current();
    // The loop is tied to the calling thread, so there has to be one.
    kova_check(thread);

    auto* loop = static_cast<KovaEventLoop*>(calloc(1, sizeof(KovaEventLoop)));
    *loop = KovaEventLoop{};
    loop->thread_id = kova_thread_get_current_id();
    loop->state = KovaEventLoopStateStopped;
    loop->waiting_list.init();
    loop->timer_list.init();
    loop->timer_queue.init();

    KernTask task = static_cast<KernTask>(loop->thread_id);
    // Clears flags left in the thread's slot by earlier use; an old Stop bit would otherwise end
    // the new loop on its first wait.
    kern_notify_value_clear(task, notify_index, 0xFFFFFFFFu);
    kern_notify_state_clear(task, notify_index);

    // A callback chosen by the thread is respected and not replaced.
    if(kova_thread_get_signal_callback(thread) == nullptr) {
        kova_thread_set_signal_callback(thread, signal_callback, loop);
    }
    return loop;
}

void kova_event_loop_free(KovaEventLoop* loop) {
    kova_check(loop);
    kova_check(is_owner(loop));
    kova_check(loop->state == KovaEventLoopStateStopped);

    KovaThread* thread = kova_thread_get_current();
    // Removes only the callback installed by kova_event_loop_alloc, whose context would otherwise
    // point to freed memory.
    if(kova_thread_get_signal_callback(thread) == signal_callback) {
        kova_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Processes timer requests that are still queued, so that the check on the timer list sees
    // their effect.
    timer_process_queue(loop);
    kova_check(loop->timer_list.empty());
    kova_check(loop->waiting_list.empty());

    // Subscriptions still present are idle; detach them so that their objects forget the loop.
    for(size_t i = 0; i < loop->tree.count; i++) {
        KovaEventLoopItem* item = loop->tree.items[i];
        {
            // Other threads and interrupts may still notify through the link, so the slot is
            // cleared with them kept out, and the item is freed only afterwards.
            KOVA_CRITICAL_ENTER();
            item_unlink_from_object(item);
            KOVA_CRITICAL_EXIT();
        }
        item_free(item);
    }
    map_release(loop->tree);

    // Callbacks that were pended but not reached are dropped without being called, so whatever
    // their contexts own is not released here.
    PendingItem* pending = loop->pending_head;
    while(pending) {
        PendingItem* next = pending->next;
        free(pending);
        pending = next;
    }

    uint32_t flags = 0;
    // The zero timeout collects and clears leftover flags without sleeping.
    kern_notify_wait(notify_index, 0, KovaEventLoopFlagAll, &flags, 0);
    flags &= KovaEventLoopFlagAll;
    if(flags) {
        KOVA_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }

    free(loop);
}

void kova_event_loop_run(KovaEventLoop* loop) {
    kova_check(loop);
    kova_check(is_owner(loop));

    // Comes before the first wait time is computed below.
    tick_prepare(loop);
    loop->state = KovaEventLoopStateRunning;

    while(true) {
        const uint32_t timer_wait = timer_get_wait_time(loop);
        const uint32_t tick_wait = tick_get_wait_time(loop);
        // Sleeps until the nearer deadline: with a timer due in 30 ticks and the periodic tick in
        // 100, it waits 30.
        const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        // Nothing is cleared on entry, so flags raised before the wait are seen at once, including
        // a stop requested before the run began. A false result means the time ran out, and only
        // the timer and tick work follows.
        if(kern_notify_wait(notify_index, 0, KovaEventLoopFlagAll, &flags, wait)) {
            // Stop is tested first, so no further callback runs once it is seen.
            if(flags & KovaEventLoopFlagStop) {
                loop->state = KovaEventLoopStateStopped;
                return;
            }
            if(flags & KovaEventLoopFlagEvent) process_waiting_list(loop);
            if(flags & KovaEventLoopFlagTimer) timer_process_queue(loop);
            if(flags & KovaEventLoopFlagPending) process_pending(loop);
            if(flags & KovaEventLoopFlagCustom) process_custom(loop);
        }

        // The tick gets its turn only in a round where no timer reports work done.
        if(!timer_process_expired(loop)) tick_process(loop);
    }
}

// Only raises a flag, so it returns before the loop has stopped. The loop ends at its next wait,
// after the callback in progress.
void kova_event_loop_stop(KovaEventLoop* loop) {
    kova_check(loop);
    raise_flags(loop, KovaEventLoopFlagStop);
}

KovaEventLoopState kova_event_loop_get_state(KovaEventLoop* loop) {
    kova_check(loop);
    return loop->state;
}

void kova_event_loop_subscribe_message_queue(KovaEventLoop* loop, KovaMessageQueue* queue,
                                             KovaEventLoopEvent event, KovaEventLoopEventCallback callback,
                                             void* context) {
    subscribe(loop, queue, &kova_message_queue_event_loop_contract, event, callback, context);
}

void kova_event_loop_subscribe_stream_buffer(KovaEventLoop* loop, KovaStreamBuffer* stream_buffer,
                                             KovaEventLoopEvent event, KovaEventLoopEventCallback callback,
                                             void* context) {
    subscribe(loop, stream_buffer, &kova_stream_buffer_event_loop_contract, event, callback, context);
}

void kova_event_loop_subscribe_semaphore(KovaEventLoop* loop, KovaSemaphore* semaphore,
                                         KovaEventLoopEvent event, KovaEventLoopEventCallback callback,
                                         void* context) {
    subscribe(loop, semaphore, &kova_semaphore_event_loop_contract, event, callback, context);
}

void kova_event_loop_unsubscribe(KovaEventLoop* loop, KovaEventLoopObject* object) {
    kova_check(loop);
    kova_check(is_owner(loop));

    // Taking the item out of the map first makes a second unsubscribe of the same object crash at
    // the check below.
    KovaEventLoopItem* item = map_remove(loop->tree, object);
    kova_check(item);
    kova_check(item->owner == loop);

    bool free_now;
    {
        KOVA_CRITICAL_ENTER();
        item_unlink_from_object(item);
        // A queued item is withdrawn as well, so its callback will not run for a notification that
        // came earlier.
        if(item->waiting.linked()) List::remove(&item->waiting);
        // process_item still uses the current item after its callback returns. It is therefore
        // only marked with a null owner here, and process_waiting_list frees it.
        free_now = (item != loop->current_item);
        if(!free_now) {
            kova_assert(!item->waiting.linked());
            item->owner = nullptr;
        }
        KOVA_CRITICAL_EXIT();
    }
    // Freed outside the critical section: the heap suspends the scheduler.
    if(free_now) item_free(item);
}

void kova_event_loop_set_custom_event_callback(KovaEventLoop* loop, KovaEventLoopCustomCallback callback,
                                               void* context) {
    kova_check(loop);
    kova_check(is_owner(loop));
    kova_check(callback);

    KOVA_CRITICAL_ENTER();
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Events set before there was a callback had their flag used up by process_custom, so it is
    // raised again for them.
    if(loop->custom.events) raise_flags(loop, KovaEventLoopFlagCustom);
    KOVA_CRITICAL_EXIT();
}

void kova_event_loop_set_custom_event(KovaEventLoop* loop, uint32_t events) {
    kova_check(loop);
    KOVA_CRITICAL_ENTER();
    // Bits are merged and not queued: setting 0x1 and then 0x4 before the loop gets to them gives
    // one callback with 0x5.
    loop->custom.events |= events;
    raise_flags(loop, KovaEventLoopFlagCustom);
    KOVA_CRITICAL_EXIT();
}

void kova_event_loop_pend_callback(KovaEventLoop* loop, KovaEventLoopPendingCallback callback, void* context) {
    kova_check(loop);
    kova_check(callback);

    // Allocated before the critical section, which only has to link the entry in.
    auto* pending = static_cast<PendingItem*>(calloc(1, sizeof(PendingItem)));
    *pending = PendingItem{callback, context, nullptr};

    KOVA_CRITICAL_ENTER();
    // A null tail means the list is empty, so head and tail are set together; otherwise the entry
    // goes last, which keeps the calls in order.
    if(loop->pending_tail) {
        loop->pending_tail->next = pending;
    } else {
        loop->pending_head = pending;
    }
    loop->pending_tail = pending;
    raise_flags(loop, KovaEventLoopFlagPending);
    KOVA_CRITICAL_EXIT();
}

void kova_event_loop_link_notify(KovaEventLoopLink* link, KovaEventLoopEvent event) {
    kova_assert(link);
    // Held from the lookup to the notification, so the item cannot be unsubscribed and freed in
    // between.
    KOVA_CRITICAL_ENTER();
    KovaEventLoopItem* item;
    // In takes precedence: if both bits are passed, only the In subscriber is notified.
    if(event & KovaEventLoopEventIn) {
        item = link->item_in;
    } else if(event & KovaEventLoopEventOut) {
        item = link->item_out;
    } else {
        kova_crash("Fatal Error");
    }
    if(item) item_notify(item);
    KOVA_CRITICAL_EXIT();
}

}  // extern "C"
