#include "lv_init.h"
#include "osal/lv_os_private.h"
#include "misc/lv_timer.h"
#include "misc/lv_anim.h"
#include "misc/lv_fs_private.h"
#include "misc/lv_log.h"
#include "draw/lv_draw.h"
#include "draw/lv_image_decoder_private.h"
#include "stdlib/lv_mem.h"
#include "display/lv_display.h"

static bool lv_initialized;

/* Order: heap, global lock, timers, animations, file systems, image decoders, draw units (the
 * render thread "swdraw"). */
void lv_init(void) {
    if(lv_initialized) {
        LV_LOG_WARN("lv_init: already initialized");
        return;
    }
    lv_mem_init();
    lv_os_init();
    lv_timer_core_init();
    lv_fs_init();
    lv_anim_core_init();
    lv_image_decoder_init(LV_CACHE_DEF_SIZE, LV_IMAGE_HEADER_CACHE_DEF_CNT);
    lv_draw_init();
    lv_initialized = true;
}

/* Deletes the displays, animations, timers and decoders, then the render thread. The global lock
 * stays. The thread goes last: the system's OS layer refuses to delete threads by ending the run
 * (the system never stops the library), so that a host that stops the library in one run starts
 * it afresh in the next. */
void lv_deinit(void) {
    if(!lv_initialized) return;
    while(lv_display_get_next(NULL)) lv_display_delete(lv_display_get_next(NULL));
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_image_decoder_deinit();
    lv_fs_deinit();
    lv_initialized = false;
    lv_draw_deinit();
}

bool lv_is_initialized(void) { return lv_initialized; }
