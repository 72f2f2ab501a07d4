/* The graphics library's file-system driver over the storage service, drive 'C'. */
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

extern lv_fs_drv_t lv_storage_fs_driver;

/* Opens the record "storage" (kept open), stores it in the driver's user_data and registers the
 * driver. Called once, after lv_init(). */
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
