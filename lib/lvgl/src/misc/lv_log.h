/* Library log: messages at or above the build's threshold go to the registered print callback. */
#ifndef LV_LOG_H
#define LV_LOG_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The numbers double as indexes into the name table in lv_log_add, so a new level needs a name
   there. As the threshold, LV_LOG_LEVEL_NONE lets nothing through lv_log_add. */
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef int8_t lv_log_level_t;

/* buf points into the caller's stack frame, so a callback that keeps the text must copy it before
   it returns. */
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log(const char* format, ...) LV_FORMAT_ATTRIBUTE(1, 2);
/* The attribute's numbers are argument positions counted from 1: the format string is the fifth,
   its values start at the sixth. */
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...)
    LV_FORMAT_ATTRIBUTE(5, 6);

#if LV_LOG_LEVEL <= LV_LOG_LEVEL_TRACE
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#else
/* Below the threshold the arguments vanish unevaluated, so they must not have side effects the
   program needs. The empty loop still acts as one statement, which keeps an if/else around it
   intact. */
#define LV_LOG_TRACE(...) do {} while(0)
#endif
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_INFO
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#else
#define LV_LOG_INFO(...) do {} while(0)
#endif
#if LV_LOG_LEVEL <= LV_LOG_LEVEL_WARN
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#else
#define LV_LOG_WARN(...) do {} while(0)
#endif
/* These two have no empty variant: their arguments are evaluated at any threshold, and lv_log_add
   decides at run time. */
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG(...) lv_log(__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
