/*
 * Guards the library with one global mutex, which lv_os_init must create before lv_lock or
 * lv_unlock is used.
 */
#include "lv_os_private.h"

static lv_mutex_t lv_general_mutex;

void lv_os_init(void) { lv_mutex_init(&lv_general_mutex); }

void lv_lock(void) { lv_mutex_lock(&lv_general_mutex); }

lv_result_t lv_lock_isr(void) { return lv_mutex_lock_isr(&lv_general_mutex); }

void lv_unlock(void) { lv_mutex_unlock(&lv_general_mutex); }
