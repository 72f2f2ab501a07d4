/* Start and stop of the library. */
#ifndef LV_INIT_H
#define LV_INIT_H

#include "misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif

#endif
