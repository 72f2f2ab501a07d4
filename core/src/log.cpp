// The log transport: formatted lines to a list of byte sinks.
#include "core/log.h"

#include "core/check.h"
#include "core/kova_string.h"
#include "core/sync.h"
#include "core/thread.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Formats log lines and passes the bytes to the registered handlers. Text from
// kova_log_print_format and the number printers goes through kova_log_puts into kova_log_tx, which
// walks the handler list. The level, the list and the mutex sit in one static record. The mutex
// has to be recursive, because a formatted line holds it while kova_log_tx takes it again for each
// piece. kova_log_init must run before handlers are added or removed; until then output is
// dropped.
struct HandlerNode {
    KovaLogHandler handler;
    HandlerNode* next;
};

struct KovaLogParams {
    KovaLogLevel log_level;
    KovaMutex* mutex;
    HandlerNode* tx_handlers;  // newest first
};

KovaLogParams kova_log = {KovaLogLevelInfo, nullptr, nullptr};

struct LevelStyle {
    const char* letter;
    const char* colour;
};

LevelStyle level_style(KovaLogLevel level) {
    switch(level) {
    case KovaLogLevelError:
        return {"E", "\033[0;31m"};
    case KovaLogLevelWarn:
        return {"W", "\033[0;33m"};
    case KovaLogLevelInfo:
        return {"I", "\033[0;32m"};
    case KovaLogLevelDebug:
        return {"D", "\033[0;34m"};
    case KovaLogLevelTrace:
        return {"T", "\033[0;35m"};
    case KovaLogLevelDefault:
    case KovaLogLevelNone:
        break;
    }
    return {" ", "\033[0m"};
}

bool handler_equal(const KovaLogHandler& a, const KovaLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

void call_handlers(const uint8_t* data, size_t size) {
    // Newest handler first. The list must not change during the walk, so callers either hold the
    // mutex or run in interrupt context after finding it unowned.
    for(HandlerNode* node = kova_log.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

void lock() {
    kova_check(kova_mutex_acquire(kova_log.mutex, KovaWaitForever) == KovaStatusOk);
}

void unlock() {
    kova_check(kova_mutex_release(kova_log.mutex) == KovaStatusOk);
}

}  // namespace

extern "C" void kova_log_init(void) {
    kova_log.log_level = KovaLogLevelInfo;
    kova_log.mutex = kova_mutex_alloc(KovaMutexTypeRecursive);
    kova_log.tx_handlers = nullptr;
    __kova_check_reset();
}

extern "C" void kova_log_set_level(KovaLogLevel level) {
    // The level filter is a plain numeric comparison, so Trace is the upper bound. Default is
    // stored as Info and therefore never comes back from kova_log_get_level.
    kova_check(level <= KovaLogLevelTrace);
    kova_log.log_level = level == KovaLogLevelDefault ? KovaLogLevelInfo : level;
}

extern "C" KovaLogLevel kova_log_get_level(void) {
    return kova_log.log_level;
}

extern "C" bool kova_log_add_handler(KovaLogHandler handler) {
    kova_check(handler.callback);
    lock();
    bool added = true;
    for(HandlerNode* node = kova_log.tx_handlers; node != nullptr; node = node->next) {
        // Callback and context together identify a handler: one callback may be registered twice
        // with different contexts, but an exact duplicate leaves the list alone and yields false.
        if(handler_equal(node->handler, handler)) added = false;
    }
    if(added) {
        HandlerNode* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = kova_log.tx_handlers;
        kova_log.tx_handlers = node;
    }
    unlock();
    return added;
}

extern "C" bool kova_log_remove_handler(KovaLogHandler handler) {
    lock();
    bool removed = false;
    // Walks the links rather than the nodes, so the head needs no special case. Removing B from A,
    // B, C finds link at A's next field and stores C there before B is freed.
    for(HandlerNode** link = &kova_log.tx_handlers; *link != nullptr;) {
        HandlerNode* node = *link;
        if(handler_equal(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock();
    return removed;
}

extern "C" void kova_log_print_format(KovaLogLevel level, const char* tag, const char* format, ...) {
    if(level > kova_log.log_level || kova_log.mutex == nullptr) return;
    // Before the kernel runs there is nothing to wait for, so the mutex is only tried; if it can't
    // be taken the line is dropped.
    const uint32_t timeout = kova_kernel_is_running() ? uint32_t(KovaWaitForever) : 0u;
    if(kova_mutex_acquire(kova_log.mutex, timeout) != KovaStatusOk) return;

    // The mutex stays held from here to the final line break, so other threads can't write between
    // prefix, message and "\r\n". The colour covers only the prefix, which ends with the reset
    // sequence.
    const LevelStyle style = level_style(level);
    KovaString* string = kova_string_alloc();
    kova_string_printf(string, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(kova_get_tick()),
                       style.colour, style.letter, tag);
    kova_log_puts(kova_string_get_cstr(string));

    kova_string_reset(string);
    va_list args;
    va_start(args, format);
    kova_string_vprintf(string, format, args);
    va_end(args);
    kova_log_puts(kova_string_get_cstr(string));
    kova_string_free(string);

    kova_log_puts("\r\n");
    unlock();
}

extern "C" void kova_log_tx(const uint8_t* data, size_t size) {
    // Tested before the pointer, so a null pointer with size zero is accepted.
    if(size == 0) return;
    kova_check(data);
    if(kova_log.mutex == nullptr) return;  // not initialised: no handler can exist yet

    if(kova_kernel_is_irq_or_masked()) {
        // No waiting here: a thread in the middle of a write keeps the transport.
        if(kova_mutex_get_owner(kova_log.mutex) == nullptr) call_handlers(data, size);
    } else {
        lock();
        call_handlers(data, size);
        unlock();
    }
}

extern "C" void kova_log_puts(const char* data) {
    kova_check(data);
    kova_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

extern "C" void kova_log_putu32(uint32_t value) {
    // Ten digits for 4294967295 plus the terminator. Digits are written from the back: 305 stores
    // 5, 0, 3 and prints "305". The do-while makes zero print as "0".
    char buffer[11];
    size_t position = sizeof(buffer);
    buffer[--position] = '\0';
    do {
        buffer[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value != 0);
    kova_log_puts(buffer + position);
}

extern "C" void kova_log_puthex32(uint32_t value) {
    char buffer[11];
    size_t position = sizeof(buffer);
    buffer[--position] = '\0';
    do {
        // The low four bits come first, filling the buffer backwards. There is no prefix or
        // padding: 255 prints as "ff".
        buffer[--position] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while(value != 0);
    kova_log_puts(buffer + position);
}
