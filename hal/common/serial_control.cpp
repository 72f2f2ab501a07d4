// Serial control service: hands out the ports one owner at a time in its own thread and keeps the
// log on its configured port whenever no owner holds that port.
#include <hal/serial.h>
#include <hal/serial_control.h>

#include "serial_control_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/sync.h>
#include <core/thread.h>

#include <stdlib.h>

// Runs serial port ownership as a small message service. Public calls build a message on their own
// stack, post its address to the queue and sleep on an event flag until the control thread has
// handled it. After start-up that thread alone changes the port table and the log settings, so
// they need no lock. The log borrows its configured port while the port has no owner: acquiring
// takes it away, releasing gives it back.
typedef KovaEventFlag* KovaApiLock;

typedef enum {
    KovaHalSerialControlMessageTypeStop = 0,
    KovaHalSerialControlMessageTypeAcquire = 1,
    KovaHalSerialControlMessageTypeRelease = 2,
    KovaHalSerialControlMessageTypeIsBusy = 3,
    KovaHalSerialControlMessageTypeLogging = 4,
} KovaHalSerialControlMessageType;

typedef struct {
    KovaHalSerialId id;
    uint32_t baud_rate;
} KovaHalSerialControlMessageInputLogging;

// Lives on the caller's stack; the queue carries a pointer to it.
typedef struct {
    // Selects which member of input and output is valid.
    KovaHalSerialControlMessageType type;
    // Allocated for each request by send_and_wait; the control thread sets it when the output is
    // ready.
    KovaApiLock api_lock;
    union {
        KovaHalSerialId id;
        KovaHalSerialHandle* handle;
        KovaHalSerialControlMessageInputLogging logging;
    } input;
    union {
        KovaHalSerialHandle* handle;
        bool busy;
    } output;
} KovaHalSerialControlMessage;

typedef struct {
    KovaHalSerialHandle handles[KovaHalSerialIdMax];
    KovaMessageQueue* queue;
    KovaThread* thread;
    // KovaHalSerialIdMax means that no port is configured for the log.
    KovaHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    // Kept because removal needs the same handler value that was added.
    KovaLogHandler log_handler;
    // The port the log has open now, or null; it can be null while a port is configured, when that
    // port has an owner.
    KovaHalSerialHandle* log_serial;
} KovaHalSerialControl;

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStack = 768;
constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;
constexpr uint32_t kApiLockDone = 1;

KovaHalSerialControl* serial_control = NULL;

void log_write(const uint8_t* data, size_t size, void* context) {
    kova_hal_serial_tx(static_cast<KovaHalSerialHandle*>(context), data, size, KovaWaitForever);
}

// Moves the log to another port, or detaches it when handle is null. Passing the port already in
// use closes and reopens it, which is how a new baud rate takes effect.
void log_set_handle(KovaHalSerialHandle* handle) {
    KovaHalSerialControl* control = serial_control;
    if (control->log_serial) {
        // The handler goes before the port closes, so that no new log line is sent to a closed
        // port; attaching below runs in the opposite order.
        kova_log_remove_handler(control->log_handler);
        kova_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if (handle) {
        control->log_serial = handle;
        kova_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = {log_write, handle};
        kova_log_add_handler(control->log_handler);
    }
}

void handler_acquire(KovaHalSerialControlMessage* message) {
    KovaHalSerialHandle* handle = &serial_control->handles[message->input.id];
    if (handle->in_use) {
        // An owned port is refused at once; the request does not wait for its release.
        message->output.handle = NULL;
        return;
    }
    // The log must leave first, since it would otherwise keep writing into the new owner's
    // traffic. This also closes the port, so the owner receives it uninitialised.
    if (serial_control->log_serial == handle) log_set_handle(NULL);
    handle->in_use = true;
    message->output.handle = handle;
}

void handler_release(KovaHalSerialControlMessage* message) {
    KovaHalSerialHandle* handle = message->input.handle;
    // Releasing a port that nobody holds is fatal.
    kova_check(handle->in_use);
    // Closes the owner's session before the log may reopen the port with its own baud rate.
    kova_hal_serial_deinit(handle);
    handle->in_use = false;
    // Compares with the configured id, not log_serial, so a port that was chosen for logging while
    // it was owned is picked up here.
    if (handle->id == serial_control->log_config_serial_id) log_set_handle(handle);
}

void handler_is_busy(KovaHalSerialControlMessage* message) {
    message->output.busy = serial_control->handles[message->input.id].in_use;
}

void handler_logging(KovaHalSerialControlMessage* message) {
    KovaHalSerialControl* control = serial_control;
    control->log_config_serial_id = message->input.logging.id;
    control->log_config_serial_baud_rate = message->input.logging.baud_rate;
    // This id is one past the last handle and must not reach the indexing below.
    if (control->log_config_serial_id == KovaHalSerialIdMax) {
        log_set_handle(NULL);
        return;
    }
    KovaHalSerialHandle* handle = &control->handles[control->log_config_serial_id];
    // If the port has an owner, logging stays off until handler_release attaches it.
    log_set_handle(handle->in_use ? NULL : handle);
}

int32_t serial_control_thread(void* context) {
    (void)context;
    for (;;) {
        KovaHalSerialControlMessage* message = NULL;
        kova_check(kova_message_queue_get(serial_control->queue, &message, KovaWaitForever) == KovaStatusOk);
        kova_check(message->type <= KovaHalSerialControlMessageTypeLogging);
        switch (message->type) {
            case KovaHalSerialControlMessageTypeStop:
                break;
            case KovaHalSerialControlMessageTypeAcquire:
                handler_acquire(message);
                break;
            case KovaHalSerialControlMessageTypeRelease:
                handler_release(message);
                break;
            case KovaHalSerialControlMessageTypeIsBusy:
                handler_is_busy(message);
                break;
            case KovaHalSerialControlMessageTypeLogging:
                handler_logging(message);
                break;
        }
        // Read before the flag is set: the waiting caller may return at once, and the message on
        // its stack is then gone.
        const bool stop = message->type == KovaHalSerialControlMessageTypeStop;
        if (message->api_lock) kova_event_flag_set(message->api_lock, kApiLockDone);
        if (stop && kova_message_queue_get_count(serial_control->queue) == 0) break;
    }
    return 0;
}

// Posts `message` and waits until the control thread has run it.
void send_and_wait(KovaHalSerialControlMessage* message) {
    message->api_lock = kova_event_flag_alloc();
    // The queue's items are pointers, so it is given the address of one.
    KovaHalSerialControlMessage* pointer = message;
    kova_check(kova_message_queue_put(serial_control->queue, &pointer, KovaWaitForever) == KovaStatusOk);
    // Waiting without a limit keeps the message alive while the control thread uses it. Called
    // from the control thread itself, this would never return.
    kova_event_flag_wait(message->api_lock, kApiLockDone, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(message->api_lock);
}

}  // namespace

extern "C" {

void kova_hal_serial_control_forget(void) {
    // Only the pointer is cleared, which is what the check in kova_hal_serial_control_init needs;
    // nothing is stopped or freed.
    serial_control = NULL;
}

void kova_hal_serial_control_init(void) {
    kova_check(serial_control == NULL);
    KovaHalSerialControl* control =
        static_cast<KovaHalSerialControl*>(calloc(1, sizeof(KovaHalSerialControl)));
    for (int id = 0; id < KovaHalSerialIdMax; id++) control->handles[id] = {KovaHalSerialId(id), false};
    control->queue = kova_message_queue_alloc(kQueueLength, sizeof(KovaHalSerialControlMessage*));
    // Zeroed memory would name port 0, so logging has to be turned off explicitly.
    control->log_config_serial_id = KovaHalSerialIdMax;
    // Must be set before the thread starts, because the thread reads the queue through it.
    serial_control = control;
    control->thread = kova_thread_alloc_ex("SerialControlDriver", kThreadStack, serial_control_thread, NULL);
    kova_thread_set_priority(control->thread, KovaThreadPriorityHighest);
    kova_thread_start(control->thread);
}

// Returns null if the port already has an owner. A handle obtained here goes back through
// kova_hal_serial_control_release.
KovaHalSerialHandle* kova_hal_serial_control_acquire(KovaHalSerialId id) {
    kova_check(serial_control);
    kova_check(id < KovaHalSerialIdMax);
    KovaHalSerialControlMessage message = {};
    message.type = KovaHalSerialControlMessageTypeAcquire;
    message.input.id = id;
    send_and_wait(&message);
    return message.output.handle;
}

void kova_hal_serial_control_release(KovaHalSerialHandle* handle) {
    kova_check(serial_control);
    kova_check(handle);
    KovaHalSerialControlMessage message = {};
    message.type = KovaHalSerialControlMessageTypeRelease;
    message.input.handle = handle;
    send_and_wait(&message);
}

// The answer is a snapshot; another thread may acquire the port before the caller acts on it.
bool kova_hal_serial_control_is_busy(KovaHalSerialId id) {
    kova_check(serial_control);
    kova_check(id < KovaHalSerialIdMax);
    KovaHalSerialControlMessage message = {};
    message.type = KovaHalSerialControlMessageTypeIsBusy;
    message.input.id = id;
    send_and_wait(&message);
    return message.output.busy;
}

void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate) {
    // Unlike the other calls this accepts KovaHalSerialIdMax, which turns logging off; the baud
    // rate must be in range even then.
    kova_check(id <= KovaHalSerialIdMax);
    kova_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    // Before the service has started the setting is dropped, not remembered.
    if (!serial_control) return;
    KovaHalSerialControlMessage message = {};
    message.type = KovaHalSerialControlMessageTypeLogging;
    message.input.logging = {id, baud_rate};
    send_and_wait(&message);
}

}  // extern "C"
