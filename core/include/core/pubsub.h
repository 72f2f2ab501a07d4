/*
 * Passes a message pointer to the callbacks subscribed to a hub. Callbacks receive it as const,
 * and the subscription returned by kova_pubsub_subscribe is needed to unsubscribe, so the
 * subscriber has to keep it.
 */
#pragma once
// Synchronous publish/subscribe hub.
#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KovaPubSubCallback)(const void* message, void* context);
typedef struct KovaPubSub KovaPubSub;
typedef struct KovaPubSubSubscription KovaPubSubSubscription;

KovaPubSub* kova_pubsub_alloc(void);
void kova_pubsub_free(KovaPubSub* pubsub);
KovaPubSubSubscription* kova_pubsub_subscribe(KovaPubSub* pubsub, KovaPubSubCallback callback,
                                              void* callback_context);
void kova_pubsub_unsubscribe(KovaPubSub* pubsub, KovaPubSubSubscription* subscription);
void kova_pubsub_publish(KovaPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
