/* Drawing: layers collect draw tasks, which the software draw unit executes on its render thread. */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_BOX_SHADOW,
    LV_DRAW_TASK_TYPE_LETTER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
    LV_DRAW_TASK_TYPE_LAYER,
    LV_DRAW_TASK_TYPE_LINE,
    LV_DRAW_TASK_TYPE_ARC,
    LV_DRAW_TASK_TYPE_TRIANGLE,
    LV_DRAW_TASK_TYPE_MASK_RECTANGLE,
    LV_DRAW_TASK_TYPE_MASK_BITMAP,
} lv_draw_task_type_t;

typedef enum {
    LV_DRAW_TASK_STATE_WAITING,
    LV_DRAW_TASK_STATE_QUEUED,
    LV_DRAW_TASK_STATE_IN_PROGRESS,
    LV_DRAW_TASK_STATE_READY,
} lv_draw_task_state_t;

typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t _real_area;
    lv_area_t clip_area_original;
    lv_area_t clip_area;
    volatile int state;
    void* draw_dsc;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode; /* of the object being drawn (its blend-mode style) */
};

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;
    lv_color_format_t color_format;
    lv_area_t _clip_area;
    lv_area_t phy_clip_area;
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    lv_layer_t* next;
    bool all_tasks_added;
    void* user_data;
    lv_opa_t opa;
    /* Blend mode of the object being drawn: its draws mix into the layer with it. */
    lv_blend_mode_t blend_mode;
    /* Target pixels of the layer: buf_area's top-left pixel at buf, rows stride bytes apart. */
    uint8_t* buf;
    uint32_t buf_stride;
};

void lv_draw_init(void);
void lv_draw_deinit(void);
/* Adds a task to the layer with a copy of the descriptor; the layer's clip area is recorded. */
lv_draw_task_t* lv_draw_add_task(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type,
                                 const void* dsc, size_t dsc_size);
/* Executes every task of the layer on the render thread and waits until they are done. */
void lv_draw_layer_render(lv_layer_t* layer);
void lv_draw_layer_clear_tasks(lv_layer_t* layer);
void lv_draw_dispatch_request(void);
void lv_layer_init(lv_layer_t* layer);
void lv_layer_reset(lv_layer_t* layer);
void lv_draw_dsc_base_init(lv_draw_dsc_base_t* base);
lv_draw_task_type_t lv_draw_task_get_type(const lv_draw_task_t* t);
void* lv_draw_task_get_draw_dsc(const lv_draw_task_t* t);
void lv_draw_task_get_area(const lv_draw_task_t* t, lv_area_t* area);

#ifdef __cplusplus
}
#endif

#endif
