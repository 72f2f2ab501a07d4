#include "event_loop_i.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/thread.h"

#include <stdlib.h>

using namespace kova::event_loop;

namespace {

constexpr uint32_t wait_forever = 0xFFFFFFFFu;

KovaEventLoopTimer* timer_from_list(ListNode* node) {
    return container_of<KovaEventLoopTimer>(node, offsetof(KovaEventLoopTimer, list_node));
}

// container_of passes null through, which is what ends the loop in timer_process_queue once the
// queue is empty.
KovaEventLoopTimer* timer_from_queue(ListNode* node) {
    return container_of<KovaEventLoopTimer>(node, offsetof(KovaEventLoopTimer, queue_node));
}

// Unsigned subtraction stays right across a counter wrap: start 0xFFFFFFF0 and now 0x10 give 32
// elapsed ticks. An overdue timer yields 0 instead of wrapping to a huge value.
uint32_t remaining_time(const KovaEventLoopTimer* timer, uint32_t now) {
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Inserts into the loop's timer_list behind every timer that is due no later.
void schedule(KovaEventLoop* loop, KovaEventLoopTimer* timer) {
    const uint32_t now = kova_get_tick();
    const uint32_t remaining = remaining_time(timer, now);

    KOVA_CRITICAL_ENTER();
    ListNode* at = loop->timer_list.back();
    // Walks from the back and stops at a timer with equal time left, so ties keep insertion order:
    // 10 joining 5, 10, 20 lands just before 20. The step to null keeps the list head from being
    // read as a timer.
    while(at && remaining_time(timer_from_list(at), now) > remaining) {
        at = (at->prev == loop->timer_list.end()) ? nullptr : at->prev;
    }
    List::insert_after(at ? at : loop->timer_list.end(), &timer->list_node);
    KOVA_CRITICAL_EXIT();
}

// A newer request replaces one still waiting, so the timer is unlinked and queued again at the
// back. A pending free cannot be replaced, because the timer is about to be released.
void queue_request(KovaEventLoopTimer* timer, KovaEventLoopTimerRequest request) {
    KovaEventLoop* loop = timer->owner;
    if(timer->request != KovaEventLoopTimerRequestNone) {
        kova_check(timer->request != KovaEventLoopTimerRequestFree);
        List::remove(&timer->queue_node);
    }
    timer->request = request;
    loop->timer_queue.push_back(&timer->queue_node);
    raise_flags(loop, KovaEventLoopFlagTimer);
}

void check_caller(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    kova_check(is_owner(timer->owner));
}

}  // namespace

namespace kova::event_loop {

uint32_t timer_get_wait_time(KovaEventLoop* loop) {
    KovaEventLoopTimer* first = timer_from_list(loop->timer_list.front());
    return first ? remaining_time(first, kova_get_tick()) : wait_forever;
}

void timer_process_queue(KovaEventLoop* loop) {
    while(KovaEventLoopTimer* timer = timer_from_queue(loop->timer_queue.pop_front())) {
        // Unlink before interval or start_time change, since the list order depends on them; a
        // freed timer must not stay linked either.
        if(timer->active) List::remove(&timer->list_node);

        switch(timer->request) {
        case KovaEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = kova_get_tick();
            timer->request = KovaEventLoopTimerRequestNone;
            schedule(loop, timer);
            break;
        case KovaEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = KovaEventLoopTimerRequestNone;
            break;
        case KovaEventLoopTimerRequestFree:
            // The release happens here and not in the API call, so a timer can be freed from its
            // own callback.
            free(timer);
            break;
        default:
            kova_crash("Fatal Error");
        }
    }
}

bool timer_process_expired(KovaEventLoop* loop) {
    KovaEventLoopTimer* timer = timer_from_list(loop->timer_list.front());
    if(!timer) return false;

    const uint32_t now = kova_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) return false;
    // A queued stop or free holds back the callback even though the timer has expired;
    // timer_process_queue unlinks it later.
    if(timer->request == KovaEventLoopTimerRequestStop || timer->request == KovaEventLoopTimerRequestFree) {
        return false;
    }

    List::remove(&timer->list_node);
    if(timer->periodic) {
        // Skip missed periods but keep the phase.
        if(timer->interval) {
            // With start 100, interval 10 and now 137, elapsed is 37, so start moves by 30 to 130
            // and 3 ticks remain.
            timer->start_time += elapsed - elapsed % timer->interval;
        } else {
            // A zero interval has no phase, and the modulo above would divide by zero.
            timer->start_time = now;
        }
        schedule(loop, timer);
    } else {
        timer->active = false;
    }

    // Comes last, after the list and flags are settled, so the callback can queue requests on this
    // timer.
    timer->callback(timer->context);
    return true;
}

void tick_prepare(KovaEventLoop* loop) {
    if(loop->tick.callback) loop->tick.prev_time = kova_get_tick();
}

uint32_t tick_get_wait_time(KovaEventLoop* loop) {
    if(!loop->tick.callback) return wait_forever;
    const uint32_t elapsed = kova_get_tick() - loop->tick.prev_time;
    return elapsed < loop->tick.interval ? loop->tick.interval - elapsed : 0;
}

void tick_process(KovaEventLoop* loop) {
    if(!loop->tick.callback) return;
    if(kova_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // Advances by one interval, so late ticks are made up over later calls: with interval 10,
    // prev_time 100 and now 135, three calls move prev_time to 110, 120 and 130. Done before the
    // callback so that a tick_set made there is not overwritten.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

}  // namespace kova::event_loop

extern "C" {

KovaEventLoopTimer* kova_event_loop_timer_alloc(KovaEventLoop* loop, KovaEventLoopTimerCallback callback,
                                                KovaEventLoopTimerType type, void* context) {
    kova_check(loop);
    kova_check(is_owner(loop));
    kova_check(callback);
    kova_check(type == KovaEventLoopTimerTypeOnce || type == KovaEventLoopTimerTypePeriodic);

    auto* timer = static_cast<KovaEventLoopTimer*>(calloc(1, sizeof(KovaEventLoopTimer)));
    *timer = KovaEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->request = KovaEventLoopTimerRequestNone;
    timer->periodic = (type == KovaEventLoopTimerTypePeriodic);
    return timer;
}

void kova_event_loop_timer_free(KovaEventLoopTimer* timer) {
    check_caller(timer);
    queue_request(timer, KovaEventLoopTimerRequestFree);
}

void kova_event_loop_timer_start(KovaEventLoopTimer* timer, uint32_t interval) {
    check_caller(timer);
    timer->next_interval = interval;
    queue_request(timer, KovaEventLoopTimerRequestStart);
}

void kova_event_loop_timer_restart(KovaEventLoopTimer* timer) {
    check_caller(timer);
    // A start the loop has not applied yet already holds the interval to restart with.
    if(timer->request != KovaEventLoopTimerRequestStart) timer->next_interval = timer->interval;
    queue_request(timer, KovaEventLoopTimerRequestStart);
}

void kova_event_loop_timer_stop(KovaEventLoopTimer* timer) {
    check_caller(timer);
    queue_request(timer, KovaEventLoopTimerRequestStop);
}

bool kova_event_loop_timer_is_running(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    // A queued request already decides the state the timer is heading for.
    switch(timer->request) {
    case KovaEventLoopTimerRequestStart:
        return true;
    case KovaEventLoopTimerRequestStop:
    case KovaEventLoopTimerRequestFree:
        return false;
    default:
        return timer->active;
    }
}

uint32_t kova_event_loop_timer_get_remaining_time(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    return remaining_time(timer, kova_get_tick());
}

uint32_t kova_event_loop_timer_get_interval(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    return timer->interval;
}

void kova_event_loop_tick_set(KovaEventLoop* loop, uint32_t interval, KovaEventLoopTickCallback callback,
                              void* context) {
    kova_check(loop);
    kova_check(is_owner(loop));
    // A null callback turns the tick off, so its interval does not matter.
    if(callback) kova_check(interval != 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = kova_get_tick();
}

}  // extern "C"
