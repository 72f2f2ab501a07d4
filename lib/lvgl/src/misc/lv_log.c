/*
 * Formats log messages in stack buffers and passes them to the one registered callback, dropping
 * them while none is set; lv_log_add filters by level and adds the time and source position,
 * lv_log does neither.
 */
#include "lv_log.h"
#include "../stdlib/lv_sprintf.h"
#include "../stdlib/lv_string.h"
#include "../tick/lv_tick.h"

#include <stdarg.h>

static lv_log_print_g_cb_t custom_print_cb;

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { custom_print_cb = print_cb; }

void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...) {
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    /* The upper bound also keeps level inside names[], whose last index is 4 (LV_LOG_LEVEL_USER). */
    if(level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || custom_print_cb == NULL) return;
    /* Keeps what follows the last separator of either kind: "src/misc/a.c" becomes "a.c", and a
       name without separators stays whole. */
    const char* base = file;
    for(const char* p = file; *p; p++) {
        if(*p == '/' || *p == '\\') base = p + 1;
    }
    char msg[160];
    va_list args;
    va_start(args, format);
    lv_vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    char buf[256];
    uint32_t t = lv_tick_get();
    /* A tick of 12345 prints as (12.345). Both buffers cut text that is too long: msg holds 159
       characters and buf 255, so a long message can cost the line its end. */
    lv_snprintf(buf, sizeof(buf), "[%s]\t(%u.%03u)\t %s: %s \t(in %s line #%d)\n", names[level],
                (unsigned)(t / 1000), (unsigned)(t % 1000), func, msg, base, line);
    custom_print_cb(level, buf);
}

void lv_log(const char* format, ...) {
    /* Checked first so that no formatting is done when nobody listens. */
    if(custom_print_cb == NULL) return;
    char buf[256];
    va_list args;
    va_start(args, format);
    lv_vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    custom_print_cb(LV_LOG_LEVEL_USER, buf);
}
