#pragma once
// Internals of the GUI service, for its tests.
#include "gui.h"

#include <back_display/back_display.h>
#include <core/event_loop.h>
#include <core/sync.h>
#include <front_display/front_display.h>
#include <power/power.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_TICK_MS 8
#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_BUFFER_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
// Columns of the back screen left free beside the main layer's root.
#define GUI_BACK_MAIN_MARGIN 12

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver;  // FrontDisplaySrv* or BackDisplaySrv*
} GuiDisplay;

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

struct GuiLayer {
    GuiInputItem* input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;
    KovaEventLoop* event_loop;
    KovaMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

Gui* gui_alloc(void);

void gui_tick_callback(void* context);
void gui_input_queue_callback(KovaEventLoopObject* object, void* context);
void gui_log_callback(lv_log_level_t level, const char* text);
void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);
void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);

// The root object of `layer_id` on `display`, created or looked up.
lv_obj_t* gui_get_layer_root(lv_display_t* display, GuiLayerId layer_id, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
