/* Assertions: a failed one logs the expression and halts the system. */
#ifndef LV_ASSERT_H
#define LV_ASSERT_H

#include "lv_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The attribute is a promise to the compiler, which may drop the code after a call. An
   implementation must therefore not return. */
void lv_assert_handler(void) __attribute__((noreturn));

/* The do-while makes the macro one statement, so it fits an unbraced if with an else. The
   expression is evaluated once, and the log comes first because the handler does not come back. */
#define LV_ASSERT(expr)                                              \
    do {                                                             \
        if(!(expr)) {                                                \
            LV_LOG_ERROR("Asserted at expression: %s", #expr);       \
            lv_assert_handler();                                     \
        }                                                            \
    } while(0)
/* The message is printed through %s, so percent signs in it are harmless. */
#define LV_ASSERT_MSG(expr, msg)                                             \
    do {                                                                     \
        if(!(expr)) {                                                        \
            LV_LOG_ERROR("Asserted at expression: %s (%s)", #expr, msg);     \
            lv_assert_handler();                                             \
        }                                                                    \
    } while(0)
/* The format and its arguments are dropped without being evaluated. */
#define LV_ASSERT_FORMAT_MSG(expr, format, ...) LV_ASSERT(expr)
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG((p) != NULL, "NULL pointer")
#define LV_ASSERT_MALLOC(p) LV_ASSERT_MSG((p) != NULL, "Out of memory")
#define LV_ASSERT_MEM_INTEGRITY() do {} while(0)
/* Tests for null alone; the class argument is ignored. */
#define LV_ASSERT_OBJ(obj_p, obj_class) LV_ASSERT_NULL(obj_p)
#define LV_ASSERT_STYLE(style_p) do {} while(0)

#ifdef __cplusplus
}
#endif

#endif
