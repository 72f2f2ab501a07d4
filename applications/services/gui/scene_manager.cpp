// Scene manager: scene switching over a stack of scene ids, and the scenes' private data blocks.
#include "scene_manager.h"
#include "scene_id_stack.h"

#include <core/check.h>

#include <stdlib.h>
#include <string.h>

// The scene table and the context are borrowed: scene_manager_free releases neither, so both must
// outlive the manager. scene_data has one slot per scene id, null where the scene asks for no
// block.
struct SceneManager {
    const SceneArray* scenes;
    SceneData** scene_data;
    uint32_t scene_count;
    SceneIdStack scene_id_stack;
    void* context;
};

namespace {

constexpr size_t kStackInitialCapacity = 4;

void scene_id_stack_check(const SceneIdStack* stack) {
    kova_check(stack->size <= stack->capacity);
    kova_check(stack->ids != nullptr || (stack->size == 0 && stack->capacity == 0));
}

// Null stands for an empty stack. The table index needs no check here because ids are compared
// with scene_count before they are stored.
const Scene* current_scene(const SceneManager* manager) {
    if(scene_id_stack_size(&manager->scene_id_stack) == 0) return nullptr;
    return manager->scenes[scene_id_stack_top(&manager->scene_id_stack)];
}

// Does nothing on an empty stack, which lets the first scene be entered and an unused manager be
// freed.
void leave_current(SceneManager* manager) {
    const Scene* scene = current_scene(manager);
    if(scene) scene->exit_callback(manager->context);
}

// Needs a non-empty stack, since the looked-up scene is used without a null check.
void enter_current(SceneManager* manager) {
    current_scene(manager)->enter_callback(manager->context);
}

// Index from the bottom of the topmost entry of `scene_id` below the current scene, or -1.
ptrdiff_t find_previous(const SceneManager* manager, uint32_t scene_id) {
    const size_t size = scene_id_stack_size(&manager->scene_id_stack);
    // The decrement happens in the test, so the top entry is skipped: with size 3, i starts at 2
    // and the body sees 1, then 0. With size 0 or 1 the body does not run.
    for(size_t i = size > 0 ? size - 1 : 0; i-- > 0;) {
        if(scene_id_stack_at(&manager->scene_id_stack, i) == scene_id) return ptrdiff_t(i);
    }
    return -1;
}

// Leaves the current scene, drops the stack to `depth` entries and enters the new top.
void switch_down_to(SceneManager* manager, size_t depth) {
    // The exit handler runs while its id is still on top, so it can still fetch its data block.
    // Scenes dropped between the old and the new top get no callback.
    leave_current(manager);
    while(scene_id_stack_size(&manager->scene_id_stack) > depth) scene_id_stack_pop(&manager->scene_id_stack);
    enter_current(manager);
}

bool send_event(SceneManager* manager, SceneManagerEventType type, uint32_t code) {
    const Scene* scene = current_scene(manager);
    // With no current scene the event counts as not consumed.
    if(!scene) return false;
    const SceneManagerEvent event = {type, code};
    return scene->event_callback(&event, manager->context);
}

}  // namespace

extern "C" {

void scene_id_stack_init(SceneIdStack* stack) {
    kova_check(stack);
    stack->ids = nullptr;
    stack->size = 0;
    stack->capacity = 0;
}

// The check reads the fields, so the stack must have been initialised before. Afterwards it is
// empty and can be pushed to again.
void scene_id_stack_clear(SceneIdStack* stack) {
    scene_id_stack_check(stack);
    free(stack->ids);
    scene_id_stack_init(stack);
}

void scene_id_stack_push(SceneIdStack* stack, uint32_t id) {
    scene_id_stack_check(stack);
    // Capacity goes 0, 4, 8, 16 and so on; realloc of the initial null pointer acts as a plain
    // allocation.
    if(stack->size == stack->capacity) {
        const size_t capacity = stack->capacity ? stack->capacity * 2 : kStackInitialCapacity;
        uint32_t* ids = static_cast<uint32_t*>(realloc(stack->ids, capacity * sizeof(uint32_t)));
        kova_check(ids);
        stack->ids = ids;
        stack->capacity = capacity;
    }
    stack->ids[stack->size++] = id;
}

void scene_id_stack_pop(SceneIdStack* stack) {
    scene_id_stack_check(stack);
    kova_check(stack->size > 0);
    // Only the size shrinks; the storage stays for later pushes.
    stack->size--;
}

void scene_id_stack_set_top(SceneIdStack* stack, uint32_t id) {
    scene_id_stack_check(stack);
    kova_check(stack->size > 0);
    stack->ids[stack->size - 1] = id;
}

uint32_t scene_id_stack_top(const SceneIdStack* stack) {
    scene_id_stack_check(stack);
    kova_check(stack->size > 0);
    return stack->ids[stack->size - 1];
}

uint32_t scene_id_stack_at(const SceneIdStack* stack, size_t index) {
    scene_id_stack_check(stack);
    kova_check(index < stack->size);
    return stack->ids[index];
}

size_t scene_id_stack_size(const SceneIdStack* stack) {
    scene_id_stack_check(stack);
    return stack->size;
}

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    kova_check(scenes);
    kova_check(scene_count != 0);
    SceneManager* manager = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    kova_check(manager);
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<SceneData**>(calloc(scene_count, sizeof(SceneData*)));
    kova_check(manager->scene_data);
    // Blocks are allocated once for the manager's whole life, so a scene finds its data unchanged
    // when it is entered again.
    for(uint32_t id = 0; id < scene_count; id++) {
        const Scene* scene = scenes[id];
        kova_check(scene);
        if(scene->data_size == 0) continue;
        manager->scene_data[id] = calloc(1, scene->data_size);
        kova_check(manager->scene_data[id]);
    }
    scene_id_stack_init(&manager->scene_id_stack);
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    kova_check(manager);
    // Must come first: the exit handler may still ask for the current id and its data block.
    leave_current(manager);
    scene_id_stack_clear(&manager->scene_id_stack);
    for(uint32_t id = 0; id < manager->scene_count; id++) free(manager->scene_data[id]);
    free(manager->scene_data);
    free(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    kova_check(manager);
    kova_check(scene_id < manager->scene_count);
    leave_current(manager);
    // The same id may be on the stack more than once; such entries share one data block.
    scene_id_stack_push(&manager->scene_id_stack, scene_id);
    enter_current(manager);
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    kova_check(manager);
    kova_check(scene_id < manager->scene_count);
    if(scene_id_stack_size(&manager->scene_id_stack) == 0) return false;
    leave_current(manager);
    scene_id_stack_set_top(&manager->scene_id_stack, scene_id);
    enter_current(manager);
    return true;
}

bool scene_manager_previous_scene(SceneManager* manager) {
    kova_check(manager);
    const size_t size = scene_id_stack_size(&manager->scene_id_stack);
    // Two entries are needed, the current scene and the one to return to, so the bottom scene is
    // never popped here.
    if(size < 2) return false;
    switch_down_to(manager, size - 1);
    return true;
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    kova_check(manager);
    return find_previous(manager, scene_id) >= 0;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    kova_check(manager);
    const ptrdiff_t index = find_previous(manager, scene_id);
    if(index < 0) return false;
    // An index becomes a depth by adding one: on the stack 5, 2, 7 a search for 5 gives index 0,
    // and one entry is kept.
    switch_down_to(manager, size_t(index) + 1);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    kova_check(manager);
    return send_event(manager, SceneManagerEventTypeCustom, custom_event);
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    kova_check(manager);
    // A false result means that the scene declined the event and nothing lies below it; the stack
    // is then unchanged.
    if(send_event(manager, SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(manager);
}

void scene_manager_handle_tick_event(SceneManager* manager) {
    kova_check(manager);
    send_event(manager, SceneManagerEventTypeTick, 0);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    kova_check(manager);
    // Fatal when no scene has been entered, because the stack's top is checked.
    return scene_id_stack_top(&manager->scene_id_stack);
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    kova_check(manager);
    // This also keeps the index in range, since the stack holds only ids below scene_count.
    kova_check(scene_id == scene_manager_get_current_scene_id(manager));
    return manager->scene_data[scene_id];
}

}  // extern "C"
