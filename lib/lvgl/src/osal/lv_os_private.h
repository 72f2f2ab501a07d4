#ifndef LV_OS_PRIVATE_H
#define LV_OS_PRIVATE_H

#include "lv_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the global lock (called by lv_init). */
void lv_os_init(void);

#ifdef __cplusplus
}
#endif

#endif
