// GUI service: the graphics library's displays, layers, frame hand-off, log bridge and key input.
#include "gui_i.h"

#include <widgets/widget.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <lv_fs_storage.h>
#include <lv_themes.h>

#include <stdlib.h>
#include <string.h>

#define TAG "Gui"

namespace {

// Null until gui_set_flush_observer() is called; one observer serves both displays and tells them
// apart by the id it is given.
GuiFlushObserver flush_observer;

GuiDisplay* gui_display_of(lv_display_t* display) {
    GuiDisplay* gui_display = static_cast<GuiDisplay*>(lv_display_get_user_data(display));
    kova_check(gui_display);
    return gui_display;
}

void gui_flush_finish(GuiDisplayId display_id, lv_display_t* display) {
    // The local copy makes the test and the call use the same pointer, even if the observer is
    // changed in between. It is called before lv_display_flush_ready(), while the library still
    // counts the buffer as being flushed.
    GuiFlushObserver observer = flush_observer;
    if(observer) observer(display_id, display);
    lv_display_flush_ready(display);
}

void gui_init_display(GuiDisplay* gui_display, uint32_t width, uint32_t height, lv_color_format_t format,
                      lv_display_flush_cb_t flush_callback, lv_theme_t* (*theme_alloc)(lv_display_t*),
                      const char* driver_record) {
    // Room for one full frame. The draw calls pass only a pointer and no size, so width, height
    // and format must agree with what the display's driver expects.
    const uint32_t size = width * height * lv_color_format_get_size(format);
    gui_display->draw_buffer = static_cast<uint8_t*>(malloc(size));
    kova_check(gui_display->draw_buffer);
    lv_display_t* display = lv_display_create(int32_t(width), int32_t(height));
    gui_display->lv_display = display;
    gui_display->driver = kova_record_open(driver_record);
    // Both flush callbacks find their GuiDisplay through this pointer, and gui_display_of() treats
    // a missing one as fatal, so it has to be set before the first refresh.
    lv_display_set_user_data(display, gui_display);
    lv_display_set_flush_cb(display, flush_callback);
    lv_display_set_color_format(display, format);
    // With a single buffer in direct mode, the library draws at screen positions and leaves
    // unchanged areas in place. The buffer therefore holds a complete picture at each flush and
    // must live as long as the display. The colour format is set first because the row stride is
    // derived from it.
    lv_display_set_buffers(display, gui_display->draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display, theme_alloc(display));
}

void gui_init_front(Gui* gui) {
    // The library stores RGB888 as blue, green, red in memory, which is the byte order the front
    // driver takes, so frames need no conversion.
    gui_init_display(&gui->displays[GuiDisplayIdFront], GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, LV_COLOR_FORMAT_RGB888,
                     gui_flush_front_callback, lv_theme_front_alloc, RECORD_FRONT_DISPLAY);
}

void gui_init_back(Gui* gui) {
    gui_init_display(&gui->displays[GuiDisplayIdBack], uint32_t(back_display_get_width()),
                     uint32_t(back_display_get_height()), LV_COLOR_FORMAT_L8, gui_flush_back_callback,
                     lv_theme_back_alloc, RECORD_BACK_DISPLAY);
}

void gui_init_layers(Gui* gui) {
    for(int layer_id = GuiLayerIdSystem; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for(int display_id = GuiDisplayIdFront; display_id < GuiDisplayIdMax; display_id++) {
            // Holds on the first pass because gui_alloc() zeroes the structure. A second pass
            // would create another container on the back display's main screen, so it is stopped
            // here.
            kova_check(layer->root_objs[display_id] == nullptr);
            layer->root_objs[display_id] = gui_get_layer_root(gui->displays[display_id].lv_display,
                                                              GuiLayerId(layer_id), GuiDisplayId(display_id));
        }
        layer->input_list = nullptr;
    }
}

// Direct children of the layer's roots that are plain widgets each get the event.
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(lv_obj_t* root : layer->root_objs) {
        const uint32_t count = lv_obj_get_child_count(root);
        for(uint32_t i = 0; i < count; i++) {
            lv_obj_t* child = lv_obj_get_child(root, int32_t(i));
            // The cast below is valid only for objects of exactly this class; children of other
            // classes, derived ones included, are passed over.
            if(lv_obj_get_class(child) != &widget_class) continue;
            if(widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
        }
    }
    return consumed;
}

bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    // A consumed event still reaches the remaining handlers of this layer; the result only decides
    // whether lower layers see it. A handler must not remove its own entry, because item->next is
    // read after it returns.
    for(GuiInputItem* item = layer->input_list; item; item = item->next) {
        if(item->callback(event, item->context)) consumed = true;
    }
    return consumed;
}

}  // namespace

extern "C" {

lv_obj_t* gui_get_layer_root(lv_display_t* display, GuiLayerId layer_id, GuiDisplayId display_id) {
    kova_check(layer_id <= GuiLayerIdBottom);
    lv_obj_t* root = nullptr;
    switch(layer_id) {
    case GuiLayerIdSystem:
        root = lv_display_get_layer_sys(display);
        break;
    case GuiLayerIdTop:
        root = lv_display_get_layer_top(display);
        break;
    case GuiLayerIdMain:
        root = lv_display_get_screen_active(display);
        if(display_id == GuiDisplayIdBack) {
            // On the back display the main layer is a container narrower than the screen by the
            // margin. It is created anew on each call, so fetch the stored root from the layer and
            // do not call this function again.
            root = lv_obj_create(root);
            lv_obj_set_size(root, lv_display_get_horizontal_resolution(display) - GUI_BACK_MAIN_MARGIN,
                            lv_display_get_vertical_resolution(display));
        }
        break;
    case GuiLayerIdBottom:
        root = lv_display_get_layer_bottom(display);
        break;
    default:
        break;
    }
    // Also catches a layer id that matched no case, since root is then still null.
    kova_check(root);
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

void gui_tick_callback(void* context) {
    (void)context;
    // Runs the library's due timers, among them the display refresh, so rendering and both flush
    // callbacks happen on the GUI service's thread.
    lv_timer_periodic_handler();
}

void gui_log_callback(lv_log_level_t level, const char* text) {
    const size_t length = strlen(text);
    char* line = static_cast<char*>(malloc(length + 1));
    kova_check(line);
    memcpy(line, text, length + 1);
    // The text is const, hence the copy. "abc\n" has length 4, so index 3 becomes the terminator;
    // for an empty text length - 1 would wrap around.
    if(length > 0) line[length - 1] = '\0';  // the library's line end
    KovaLogLevel log_level;
    switch(level) {
    case LV_LOG_LEVEL_INFO:
        log_level = KovaLogLevelInfo;
        break;
    case LV_LOG_LEVEL_WARN:
        log_level = KovaLogLevelWarn;
        break;
    case LV_LOG_LEVEL_ERROR:
        log_level = KovaLogLevelError;
        break;
    default:
        log_level = KovaLogLevelDebug;
        break;
    }
    // The line is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is.
    kova_log_print_format(log_level, TAG, "%s", line);
    free(line);
}

void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;  // direct mode: the whole frame goes out
    GuiDisplay* gui_display = gui_display_of(display);
    // A full-frame send is only right if the library hands over the start of the one buffer;
    // another pointer would mean a different buffer setup.
    kova_check(px_map == gui_display->draw_buffer);
    front_display_draw(static_cast<FrontDisplaySrv*>(gui_display->driver), gui_display->draw_buffer);
    gui_flush_finish(GuiDisplayIdFront, display);
}

void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = gui_display_of(display);
    kova_check(px_map == gui_display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(gui_display->driver), gui_display->draw_buffer);
    gui_flush_finish(GuiDisplayIdBack, display);
}

void gui_input_queue_callback(KovaEventLoopObject* object, void* context) {
    kova_check(context);
    Gui* gui = static_cast<Gui*>(context);
    kova_check(object == gui->input_queue);
    // Held while the whole queue is drained, so threads that use gui_lock() cannot change widgets
    // or handler lists during delivery.
    lv_lock();
    InputEvent event;
    while(kova_message_queue_get(gui->input_queue, &event, 0) == KovaStatusOk) {
        for(GuiLayer& layer : gui->layers) {
            // Layers are asked in index order. Within a layer the handler list is tried only if no
            // widget consumed the event, and the break leaves the layer loop, so the next queued
            // event starts at the first layer again.
            if(gui_layer_feed_input(&layer, &event) || gui_layer_feed_user_input(&layer, &event)) break;
        }
    }
    lv_unlock();
}

Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    kova_check(gui);
    gui->power = static_cast<Power*>(kova_record_open(RECORD_POWER));

    gui->event_loop = kova_event_loop_alloc();
    gui->input_queue = kova_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    kova_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, KovaEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    kova_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(kova_get_tick);
    lv_delay_set_cb(kova_delay_ms);
    // Registered before the displays are created, so that library messages from their setup
    // already reach the system log.
    lv_log_register_print_cb(gui_log_callback);

    gui_init_front(gui);
    gui_init_back(gui);
    gui_init_layers(gui);

    // Published last, so whoever opens the record finds displays and layers ready. The tick and
    // input callbacks wait for the event loop, which gui_srv() runs after this function returns.
    kova_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    kova_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    kova_check(gui);
    // The lock belongs to the library and not to this Gui; the argument is only checked. Each call
    // needs a matching gui_unlock().
    lv_lock();
}

void gui_unlock(Gui* gui) {
    kova_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    kova_check(gui);
    kova_check(layer_id <= GuiLayerIdBottom);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    kova_check(layer);
    kova_check(display_id < GuiDisplayIdMax);
    // Only the pointer type changes: the root comes from gui_get_layer_root() and was not created
    // as a widget.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

// Appends at the tail, so handlers run in the order they were added, and adding one twice makes it
// run twice. The list is not locked here; hold gui_lock() when calling from another thread.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    kova_check(layer);
    kova_check(callback);
    GuiInputItem* item = static_cast<GuiInputItem*>(calloc(1, sizeof(GuiInputItem)));
    kova_check(item);
    item->callback = callback;
    item->context = context;
    GuiInputItem** link = &layer->input_list;
    while(*link) link = &(*link)->next;
    *link = item;
}

// Matches by callback alone and ignores the context: of two entries with the same callback, the
// older one goes. The context is left to its owner.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    kova_check(layer);
    kova_check(callback);
    GuiInputItem** link = &layer->input_list;
    while(*link && (*link)->callback != callback) link = &(*link)->next;
    kova_check(*link);  // removing a handler that was never added
    GuiInputItem* item = *link;
    *link = item->next;
    free(item);
}

void gui_set_flush_observer(GuiFlushObserver observer) {
    flush_observer = observer;
}

}  // extern "C"
