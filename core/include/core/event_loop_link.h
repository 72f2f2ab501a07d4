#pragma once
// The link every watchable object embeds, and the contract an object type offers the event loop.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaEventLoopEventIn = 0x00000001u,
    KovaEventLoopEventOut = 0x00000002u,
    KovaEventLoopEventMask = 0x00000003u,
    KovaEventLoopEventFlagEdge = 0x00000004u,
    KovaEventLoopEventFlagOnce = 0x00000008u,
    KovaEventLoopEventFlagMask = 0xFFFFFFFCu,
    KovaEventLoopEventReserved = 0xFFFFFFFFu,
} KovaEventLoopEvent;

typedef struct KovaEventLoopItem KovaEventLoopItem;
typedef void KovaEventLoopObject;

typedef struct {
    KovaEventLoopItem* item_in;
    KovaEventLoopItem* item_out;
} KovaEventLoopLink;

typedef KovaEventLoopLink* (*KovaEventLoopContractGetLink)(KovaEventLoopObject* object);
typedef bool (*KovaEventLoopContractGetLevel)(KovaEventLoopObject* object, KovaEventLoopEvent event);

typedef struct {
    const KovaEventLoopContractGetLink get_link;
    const KovaEventLoopContractGetLevel get_level;
} KovaEventLoopContract;

// Notifies the item subscribed for the direction in `event`, if any. Any context.
void kova_event_loop_link_notify(KovaEventLoopLink* link, KovaEventLoopEvent event);

#ifdef __cplusplus
}
#endif
