/* The software renderer: executes draw tasks into L8 and RGB888 pixels. */
#ifndef LV_DRAW_SW_H
#define LV_DRAW_SW_H

#include "../lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_draw_sw_execute(lv_layer_t* layer, lv_draw_task_t* t);
/* Frees what a task's descriptor owns (a local copy of a text). */
void lv_draw_sw_release(lv_draw_task_t* t);
/* Coverage (0..255) of the pixel at (x, y) of a w x h rectangle with corner radius r. */
uint8_t lv_draw_sw_corner_coverage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r);

#ifdef __cplusplus
}
#endif

#endif
