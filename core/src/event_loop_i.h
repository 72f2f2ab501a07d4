#pragma once
// Private layout of the event loop, shared by the loop and its timers.
#include "core/event_loop.h"
#include "core/event_loop_timer.h"

#include <stddef.h>
#include <stdint.h>

namespace kova::event_loop {

// Circular intrusive doubly linked list. A node with null links is not in any list.
struct ListNode {
    ListNode* next;
    ListNode* prev;

    bool linked() const { return next != nullptr; }
};

struct List {
    ListNode head;

    void init() { head.next = head.prev = &head; }
    bool empty() const { return head.next == &head; }
    ListNode* front() { return empty() ? nullptr : head.next; }
    ListNode* back() { return empty() ? nullptr : head.prev; }
    ListNode* end() { return &head; }

    // Inserts `node` after `at` (`end()` inserts at the front).
    static void insert_after(ListNode* at, ListNode* node) {
        node->prev = at;
        node->next = at->next;
        at->next->prev = node;
        at->next = node;
    }
    void push_back(ListNode* node) { insert_after(head.prev, node); }
    static void remove(ListNode* node) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->next = node->prev = nullptr;
    }
    ListNode* pop_front() {
        ListNode* node = front();
        if(node) remove(node);
        return node;
    }
};

// The object holding `node` at byte `offset` (use offsetof), or null for a null node.
template <typename T>
T* container_of(ListNode* node, size_t offset) {
    return node ? reinterpret_cast<T*>(reinterpret_cast<char*>(node) - offset) : nullptr;
}

struct PendingItem {
    KovaEventLoopPendingCallback callback;
    void* context;
    PendingItem* next;
};

struct Tick {
    uint32_t interval;
    uint32_t prev_time;
    KovaEventLoopTickCallback callback;
    void* callback_context;
};

struct Custom {
    uint32_t events;
    KovaEventLoopCustomCallback callback;
    void* context;
};

// Subscriptions keyed by object address, kept sorted for binary search.
struct ItemMap {
    KovaEventLoopItem** items;
    size_t count;
    size_t capacity;
};

}  // namespace kova::event_loop

struct KovaEventLoopItem {
    KovaEventLoop* owner;  // null: free once the running callback returns
    KovaEventLoopEvent event;
    KovaEventLoopObject* object;
    const KovaEventLoopContract* contract;
    KovaEventLoopEventCallback callback;
    void* callback_context;
    kova::event_loop::ListNode waiting;
};

struct KovaEventLoopTimer {
    KovaEventLoop* owner;
    KovaEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    kova::event_loop::ListNode list_node;   // in the loop's timer_list
    kova::event_loop::ListNode queue_node;  // in the loop's timer_queue
    KovaEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct KovaEventLoop {
    KovaThreadId thread_id;
    volatile KovaEventLoopState state;
    KovaEventLoopItem* volatile current_item;
    kova::event_loop::ItemMap tree;
    kova::event_loop::List waiting_list;
    kova::event_loop::List timer_list;
    kova::event_loop::List timer_queue;
    kova::event_loop::PendingItem* pending_head;
    kova::event_loop::PendingItem* pending_tail;
    kova::event_loop::Tick tick;
    kova::event_loop::Custom custom;
};

namespace kova::event_loop {

// Sets `flags` in the owner thread's event-loop notification value. Any context.
void raise_flags(KovaEventLoop* loop, uint32_t flags);
bool is_owner(const KovaEventLoop* loop);

// Timers and tick, driven by the run loop.
uint32_t timer_get_wait_time(KovaEventLoop* loop);
void timer_process_queue(KovaEventLoop* loop);
bool timer_process_expired(KovaEventLoop* loop);
void tick_prepare(KovaEventLoop* loop);
uint32_t tick_get_wait_time(KovaEventLoop* loop);
void tick_process(KovaEventLoop* loop);

}  // namespace kova::event_loop
