#pragma once
// Scene manager: a stack of scene ids whose top is the current scene; switching runs the old scene's
// exit handler before the new one's enter handler. No lock: calls on one manager must be serialised.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
// Returns true when the event is consumed.
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size;  // private data block of the scene, zero-filled once; 0 for none
} Scene;

// One entry of the application's scene table; the table is an array of these indexed by scene id.
typedef const Scene* SceneArray;

typedef void SceneData;
typedef struct SceneManager SceneManager;

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
// Leaves the current scene (if any) through its exit handler, then releases everything.
void scene_manager_free(SceneManager* manager);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// False (and nothing called) when there is no current scene.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
// Leaves the current scene and shows the one below it; false when there is none below.
bool scene_manager_previous_scene(SceneManager* manager);
// True when `scene_id` is on the stack below the current scene.
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
// Leaves the current scene, drops the stack down to the topmost earlier entry of `scene_id` and shows it;
// false (and nothing called) when there is no such entry.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);
// Offered to the current scene; when it does not consume it, goes back to the previous scene.
bool scene_manager_handle_back_event(SceneManager* manager);
void scene_manager_handle_tick_event(SceneManager* manager);

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
// Only the current scene may fetch its block; null for a scene without one.
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
