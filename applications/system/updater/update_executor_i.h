#pragma once
// The update executor's state, shared by the service and its scenes.
#include "update_task.h"

#include <core/kova.h>
#include <gui/gui.h>
#include <gui/scene_manager.h>
#include <gui/widgets/widget.h>
#include <storage/storage.h>

struct UpdateExecutor {
    Gui* gui;
    Storage* storage;
    KovaEventLoop* event_loop;
    UpdateExecutorTask* update_task;
    SceneManager* scene_manager;
    Widget* back_container;   // on the main layer's root of the back display
    Widget* front_container;  // on the main layer's root of the front display
    const char* update_status;  // status text of the last report; points into the task's status string
    uint8_t update_percent;     // overall percentage of the last report
};
