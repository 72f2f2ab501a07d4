/*
 * Formats log messages and passes the bytes to registered handlers. The KOVA_LOG macros fix the
 * level and call kova_log_print_format, while kova_log_puts and its number variants take no level
 * or tag, which suits the crash report that is built from them piece by piece.
 */
#pragma once
// The log transport: formatted lines to a list of byte sinks.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaLogLevelDefault = 0,
    KovaLogLevelNone = 1,
    KovaLogLevelError = 2,
    KovaLogLevelWarn = 3,
    KovaLogLevelInfo = 4,
    KovaLogLevelDebug = 5,
    KovaLogLevelTrace = 6,
} KovaLogLevel;

typedef void (*KovaLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    KovaLogHandlerCallback callback;
    void* context;
} KovaLogHandler;

void kova_log_init(void);
void kova_log_set_level(KovaLogLevel level);
KovaLogLevel kova_log_get_level(void);
bool kova_log_add_handler(KovaLogHandler handler);
// Adding a handler returns no handle, so the callback and context given here are what identify the
// one to remove.
bool kova_log_remove_handler(KovaLogHandler handler);
void kova_log_print_format(KovaLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kova_log_tx(const uint8_t* data, size_t size);
void kova_log_puts(const char* data);
void kova_log_putu32(uint32_t value);
void kova_log_puthex32(uint32_t value);

// These are plain function calls, so their arguments are evaluated whatever level is set.
#define KOVA_LOG_E(tag, ...) kova_log_print_format(KovaLogLevelError, tag, __VA_ARGS__)
#define KOVA_LOG_W(tag, ...) kova_log_print_format(KovaLogLevelWarn, tag, __VA_ARGS__)
#define KOVA_LOG_I(tag, ...) kova_log_print_format(KovaLogLevelInfo, tag, __VA_ARGS__)
#define KOVA_LOG_D(tag, ...) kova_log_print_format(KovaLogLevelDebug, tag, __VA_ARGS__)
#define KOVA_LOG_T(tag, ...) kova_log_print_format(KovaLogLevelTrace, tag, __VA_ARGS__)

#ifdef __cplusplus
}
#endif
