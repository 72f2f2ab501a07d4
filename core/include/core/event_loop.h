/*
 * Puts a thread to sleep until something it watches changes, then runs the matching callbacks in
 * that same thread. A loop belongs to the thread that allocates it: running it, freeing it and
 * changing its subscriptions crash from elsewhere, while stopping it, setting custom events and
 * pending callbacks do not require the owner. Sources wake the loop through KovaEventLoopFlag
 * bits, which kova_event_loop_run takes and handles in turn. The loop must be stopped before it is
 * freed.
 */
#pragma once
// Per-thread event loop: watched objects, timers, a periodic tick, custom events, pending callbacks.
#include "core/base.h"
#include "core/event_loop_link.h"
#include "core/sync.h"

#ifdef __cplusplus
extern "C" {
#endif

// These are notification bits, so the same bit raised twice before the loop wakes counts once. All
// is the sum of the five: 1 + 2 + 4 + 8 + 16 = 0x1F.
typedef enum {
    KovaEventLoopFlagEvent = (1u << 0),
    KovaEventLoopFlagStop = (1u << 1),
    KovaEventLoopFlagTimer = (1u << 2),
    KovaEventLoopFlagPending = (1u << 3),
    KovaEventLoopFlagCustom = (1u << 4),
    KovaEventLoopFlagAll = 0x1Fu,
} KovaEventLoopFlag;

typedef enum {
    KovaEventLoopStateStopped = 0,
    KovaEventLoopStateRunning = 1,
} KovaEventLoopState;

typedef enum {
    KovaEventLoopProcessStatusComplete = 0,
    KovaEventLoopProcessStatusIncomplete = 1,
    KovaEventLoopProcessStatusFreeLater = 2,
} KovaEventLoopProcessStatus;

typedef struct KovaEventLoop KovaEventLoop;

typedef void (*KovaEventLoopEventCallback)(KovaEventLoopObject* object, void* context);
typedef void (*KovaEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*KovaEventLoopPendingCallback)(void* context);
typedef void (*KovaEventLoopTickCallback)(void* context);

KovaEventLoop* kova_event_loop_alloc(void);
void kova_event_loop_free(KovaEventLoop* loop);
void kova_event_loop_run(KovaEventLoop* loop);
void kova_event_loop_stop(KovaEventLoop* loop);
KovaEventLoopState kova_event_loop_get_state(KovaEventLoop* loop);

// An object can be subscribed once per loop, for In or for Out; passing both directions, or
// neither, crashes.
void kova_event_loop_subscribe_message_queue(KovaEventLoop* loop, KovaMessageQueue* queue,
                                             KovaEventLoopEvent event, KovaEventLoopEventCallback callback,
                                             void* context);
void kova_event_loop_subscribe_stream_buffer(KovaEventLoop* loop, KovaStreamBuffer* stream_buffer,
                                             KovaEventLoopEvent event, KovaEventLoopEventCallback callback,
                                             void* context);
void kova_event_loop_subscribe_semaphore(KovaEventLoop* loop, KovaSemaphore* semaphore,
                                         KovaEventLoopEvent event, KovaEventLoopEventCallback callback,
                                         void* context);
void kova_event_loop_unsubscribe(KovaEventLoop* loop, KovaEventLoopObject* object);

void kova_event_loop_set_custom_event_callback(KovaEventLoop* loop, KovaEventLoopCustomCallback callback,
                                               void* context);
void kova_event_loop_set_custom_event(KovaEventLoop* loop, uint32_t events);
void kova_event_loop_pend_callback(KovaEventLoop* loop, KovaEventLoopPendingCallback callback, void* context);

void kova_event_loop_tick_set(KovaEventLoop* loop, uint32_t interval, KovaEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
