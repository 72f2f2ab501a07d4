/*
 * Connects the scene ids, the scene table and the callbacks that fill it. An id serves both as the
 * index into the table and as the key with which a scene fetches its own data from the scene
 * manager. The callbacks take the executor as an untyped context.
 */
#pragma once
// The update executor's scenes: install, success and failure, each drawn on both displays.
#include <gui/scene_manager.h>

#include <stdint.h>

// A new scene takes the next number, raises the count and needs its table entry at the same
// position.
typedef enum {
    UpdateExecutorSceneIdInstall = 0,
    UpdateExecutorSceneIdSuccess = 1,
    UpdateExecutorSceneIdFail = 2,
    UpdateExecutorSceneIdsCount = 3,
} UpdateExecutorSceneId;

extern const SceneArray update_executor_scenes[UpdateExecutorSceneIdsCount];

// Assets shown by the scenes.
#define UPDATE_EXECUTOR_ASSETS "/ext/apps_assets/updater/"
// Adjacent literals join, giving "/ext/apps_assets/updater/images/install_back_12x12.bin".
#define UPDATE_EXECUTOR_INSTALL_BACK_IMAGE UPDATE_EXECUTOR_ASSETS "images/install_back_12x12.bin"
#define UPDATE_EXECUTOR_FAIL_BACK_IMAGE UPDATE_EXECUTOR_ASSETS "images/fail_back_12x12.bin"
#define UPDATE_EXECUTOR_FAIL_FRONT_IMAGE UPDATE_EXECUTOR_ASSETS "images/fail_front_8x8.bin"
#define UPDATE_EXECUTOR_SPINNER_BACK UPDATE_EXECUTOR_ASSETS "animations/spinner_back_16x16.anim"
#define UPDATE_EXECUTOR_SPINNER_FRONT UPDATE_EXECUTOR_ASSETS "animations/spinner_front_8x8.anim"

void install_scene_on_enter(void* context);
void install_scene_on_exit(void* context);
bool install_scene_on_event(const SceneManagerEvent* event, void* context);
void success_scene_on_enter(void* context);
void success_scene_on_exit(void* context);
bool success_scene_on_event(const SceneManagerEvent* event, void* context);
void fail_scene_on_enter(void* context);
void fail_scene_on_exit(void* context);
bool fail_scene_on_event(const SceneManagerEvent* event, void* context);
