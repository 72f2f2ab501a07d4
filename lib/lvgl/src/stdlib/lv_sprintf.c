/*
 * Forwards formatting to vsnprintf, which returns the length the full text needs even when count
 * cuts it short.
 */
#include "lv_sprintf.h"

#include <stdio.h>

int lv_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list va;
    va_start(va, format);
    int r = vsnprintf(buffer, count, format, va);
    va_end(va);
    return r;
}

int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) {
    return vsnprintf(buffer, count, format, va);
}
