/*
 * Gives threads ways to exclude each other, wait for one another and hand over data. The types are
 * opaque: callers hold pointers made by an alloc call and give them up with the matching free
 * call. Blocking calls take a timeout, but they report in different ways, as a KovaStatus, a flag
 * word or a byte count, so failure is detected differently for each. Message queues, semaphores
 * and stream buffers also offer a contract through which an event loop can watch them.
 */
#pragma once
// Mutexes, semaphores, event flags, message queues, stream buffers and kernel timers.
#include "core/base.h"
#include "core/event_loop_link.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaMutexTypeNormal = 0,
    KovaMutexTypeRecursive = 1,
} KovaMutexType;

typedef enum {
    KovaTimerTypeOnce = 0,
    KovaTimerTypePeriodic = 1,
} KovaTimerType;

typedef void (*KovaTimerCallback)(void* context);

typedef struct KovaMutex KovaMutex;
// Unsubscribe a watched object before freeing it: the loop keeps its address and reads its link
// again when unsubscribing.
typedef struct KovaSemaphore KovaSemaphore;
typedef struct KovaEventFlag KovaEventFlag;
typedef struct KovaMessageQueue KovaMessageQueue;
typedef struct KovaStreamBuffer KovaStreamBuffer;
typedef struct KovaTimer KovaTimer;

KovaMutex* kova_mutex_alloc(KovaMutexType type);
void kova_mutex_free(KovaMutex* mutex);
KovaStatus kova_mutex_acquire(KovaMutex* mutex, uint32_t timeout);
KovaStatus kova_mutex_release(KovaMutex* mutex);
KovaThreadId kova_mutex_get_owner(KovaMutex* mutex);

KovaSemaphore* kova_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void kova_semaphore_free(KovaSemaphore* semaphore);
KovaStatus kova_semaphore_acquire(KovaSemaphore* semaphore, uint32_t timeout);
KovaStatus kova_semaphore_release(KovaSemaphore* semaphore);
uint32_t kova_semaphore_get_count(KovaSemaphore* semaphore);
uint32_t kova_semaphore_get_space(KovaSemaphore* semaphore);

KovaEventFlag* kova_event_flag_alloc(void);
void kova_event_flag_free(KovaEventFlag* flag);
uint32_t kova_event_flag_set(KovaEventFlag* flag, uint32_t flags);
uint32_t kova_event_flag_clear(KovaEventFlag* flag, uint32_t flags);
uint32_t kova_event_flag_get(KovaEventFlag* flag);
// The options are KovaFlag bits; WaitAny is zero, so it means only that WaitAll is absent. Test
// the result against KovaFlagError before reading it as flags, since an error code such as
// 0xFFFFFFFE has most flag bits set too.
uint32_t kova_event_flag_wait(KovaEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

KovaMessageQueue* kova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void kova_message_queue_free(KovaMessageQueue* queue);
KovaStatus kova_message_queue_put(KovaMessageQueue* queue, const void* msg, uint32_t timeout);
// There is no length argument, so msg must have room for a full message of the msg_size given at
// allocation.
KovaStatus kova_message_queue_get(KovaMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t kova_message_queue_get_capacity(KovaMessageQueue* queue);
uint32_t kova_message_queue_get_message_size(KovaMessageQueue* queue);
uint32_t kova_message_queue_get_count(KovaMessageQueue* queue);
uint32_t kova_message_queue_get_space(KovaMessageQueue* queue);

KovaStreamBuffer* kova_stream_buffer_alloc(size_t size, size_t trigger_level);
void kova_stream_buffer_free(KovaStreamBuffer* stream_buffer);
// The result is a byte count and not a KovaStatus, so compare it with length to find out whether
// everything went through.
size_t kova_stream_buffer_send(KovaStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout);
size_t kova_stream_buffer_receive(KovaStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout);
size_t kova_stream_buffer_bytes_available(KovaStreamBuffer* stream_buffer);

KovaTimer* kova_timer_alloc(KovaTimerCallback func, KovaTimerType type, void* context);
void kova_timer_free(KovaTimer* timer);
KovaStatus kova_timer_start(KovaTimer* timer, uint32_t ticks);
KovaStatus kova_timer_stop(KovaTimer* timer);
bool kova_timer_is_running(KovaTimer* timer);

// Event-loop contracts of the watchable types.
extern const KovaEventLoopContract kova_message_queue_event_loop_contract;
// The event loop calls get_level inside a critical section when subscribing and outside one when
// handling an item, so it has to work in both.
extern const KovaEventLoopContract kova_semaphore_event_loop_contract;
extern const KovaEventLoopContract kova_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
