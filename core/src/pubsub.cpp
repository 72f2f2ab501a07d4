/*
 * Keeps a mutex-guarded linked list of callbacks and hands every published message to them.
 * Subscribing puts a new node at the head, and the returned node pointer is the handle that
 * unsubscribing needs to unlink and release it. Publishing runs the callbacks one after another on
 * the publisher's own thread, with the mutex held throughout.
 */
#include "core/pubsub.h"

#include "core/check.h"
#include "core/sync.h"

#include <stdlib.h>

struct KovaPubSubSubscription {
    KovaPubSubCallback callback;
    void* callback_context;
    KovaPubSubSubscription* next;
};

struct KovaPubSub {
    KovaPubSubSubscription* items;  // newest first
    KovaMutex* mutex;
};

namespace {

void lock(KovaPubSub* pubsub) { kova_check(kova_mutex_acquire(pubsub->mutex, KovaWaitForever) == KovaStatusOk); }
void unlock(KovaPubSub* pubsub) { kova_check(kova_mutex_release(pubsub->mutex) == KovaStatusOk); }

}  // namespace

extern "C" {

KovaPubSub* kova_pubsub_alloc(void) {
    auto* pubsub = static_cast<KovaPubSub*>(calloc(1, sizeof(KovaPubSub)));
    pubsub->items = nullptr;
    pubsub->mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    return pubsub;
}

void kova_pubsub_free(KovaPubSub* pubsub) {
    kova_check(pubsub);
    kova_check(pubsub->items == nullptr);
    kova_mutex_free(pubsub->mutex);
    free(pubsub);
}

KovaPubSubSubscription* kova_pubsub_subscribe(KovaPubSub* pubsub, KovaPubSubCallback callback,
                                              void* callback_context) {
    kova_check(pubsub);
    kova_check(callback);

    auto* subscription = static_cast<KovaPubSubSubscription*>(calloc(1, sizeof(KovaPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = callback_context;

    lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    unlock(pubsub);
    return subscription;
}

void kova_pubsub_unsubscribe(KovaPubSub* pubsub, KovaPubSubSubscription* subscription) {
    kova_assert(pubsub);
    kova_assert(subscription);

    bool found = false;
    lock(pubsub);
    // link points at the pointer that leads to the current node, so unlinking the head and
    // unlinking a later node are the same assignment.
    for(KovaPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            found = true;
            break;
        }
    }
    unlock(pubsub);
    kova_check(found);
    free(subscription);
}

void kova_pubsub_publish(KovaPubSub* pubsub, void* message) {
    kova_check(pubsub);

    // The mutex is of the normal type and is awaited without limit, so a callback must not
    // subscribe, unsubscribe or publish on this same object: it would wait for itself.
    lock(pubsub);
    for(KovaPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    unlock(pubsub);
}

}  // extern "C"
