#pragma once
// GUI service: owns the graphics library, renders both displays and hands each finished frame to its
// display service. Reached through the record "gui"; other threads touch graphics objects only between
// gui_lock and gui_unlock.
#include "input.h"

#include <lvgl.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// In dispatch order: input goes to the system layer first.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

// Returns true when the event is consumed.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

int32_t gui_srv(void* arg);

void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The layer's root object on a display, typed for use as a widget parent (it is a plain object).
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

// Handlers run on the GUI thread, library lock held, after the layer's widgets had their turn.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// Host-side observer of finished frames: called on the GUI thread after each flush, library lock held.
typedef void (*GuiFlushObserver)(GuiDisplayId display_id, lv_display_t* display);
void gui_set_flush_observer(GuiFlushObserver observer);

#ifdef __cplusplus
}
#endif
