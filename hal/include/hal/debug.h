/*
 * Declares the debug access switches and the query for a debugger.
 */
#pragma once
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void kova_hal_debug_enable(void);
void kova_hal_debug_disable(void);
bool kova_hal_debug_is_debugger_connected(void);

#ifdef __cplusplus
}
#endif
