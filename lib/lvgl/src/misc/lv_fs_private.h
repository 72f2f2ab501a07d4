/* Start and stop of the file-system layer (called by lv_init and lv_deinit). */
#ifndef LV_FS_PRIVATE_H
#define LV_FS_PRIVATE_H

#include "lv_fs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the driver list. */
void lv_fs_init(void);
void lv_fs_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
