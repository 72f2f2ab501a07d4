/*
 * Declares timers that are tied to one event loop and call back from its thread. The loop shortens
 * its sleep to the next timer deadline and also wakes on the Timer flag to process its queue of
 * timer requests. A timer still in the loop's list when kova_event_loop_free checks it causes a
 * crash, so deal with timers before freeing their loop.
 */
#pragma once
// Timers that run in their event loop's thread.
#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaEventLoopTimerTypeOnce = 0,
    KovaEventLoopTimerTypePeriodic = 1,
} KovaEventLoopTimerType;

typedef enum {
    KovaEventLoopTimerRequestNone = 0,
    KovaEventLoopTimerRequestStart = 1,
    KovaEventLoopTimerRequestStop = 2,
    KovaEventLoopTimerRequestFree = 3,
} KovaEventLoopTimerRequest;

typedef void (*KovaEventLoopTimerCallback)(void* context);
typedef struct KovaEventLoopTimer KovaEventLoopTimer;

KovaEventLoopTimer* kova_event_loop_timer_alloc(KovaEventLoop* loop, KovaEventLoopTimerCallback callback,
                                                KovaEventLoopTimerType type, void* context);
void kova_event_loop_timer_free(KovaEventLoopTimer* timer);
void kova_event_loop_timer_start(KovaEventLoopTimer* timer, uint32_t interval);
void kova_event_loop_timer_restart(KovaEventLoopTimer* timer);
void kova_event_loop_timer_stop(KovaEventLoopTimer* timer);
bool kova_event_loop_timer_is_running(const KovaEventLoopTimer* timer);
uint32_t kova_event_loop_timer_get_remaining_time(const KovaEventLoopTimer* timer);
uint32_t kova_event_loop_timer_get_interval(const KovaEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
