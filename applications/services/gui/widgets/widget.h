#pragma once
// Widgets: graphics-library objects of the GUI's own classes, with an optional key-input handler.
// Every module (flex layout, image, label, progress bar, animated image) derives from "widget", so a
// module can be passed wherever a Widget* parent is expected. All calls need the GUI lock.
#include "../input.h"

#include <lvgl.h>
#include <lvgl_private.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

// Returns true when the event is consumed.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t obj;
    WidgetInputFeedCallback input_feed_callback;
};

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;  // opacity
} Color;

// Same numbering as lv_align_t.
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

// The "widget" class: base of every module class.
extern const lv_obj_class_t widget_class;

// Creates a "widget" under parent (any library object, e.g. a layer root).
Widget* widget_alloc(Widget* parent);
// Deletes the widget and all its children.
void widget_free(Widget* widget);

void widget_set_height(Widget* widget, int32_t height);
void widget_set_size_content(Widget* widget);
void widget_set_height_content(Widget* widget);
// Alignment relative to the parent (a parent's flex layout ignores it); align <= AlignCenter.
void widget_set_align(Widget* widget, Align align);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);
void widget_set_hidden(Widget* widget, bool hidden);
void widget_set_scrollbar_mode(Widget* widget, lv_scrollbar_mode_t mode);
void widget_set_background_color(Widget* widget, Color color);

// Offers a key event to the widget: its own handler, then its plain "widget" children, then the
// default handler (Up/Down short presses scroll by an eighth of the display height when the widget
// has a scroll bar mode other than off). Returns true when consumed.
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
