#pragma once
// Growable stack of scene ids; its consistency checks are fatal.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t* ids;
    size_t size;
    size_t capacity;
} SceneIdStack;

void scene_id_stack_init(SceneIdStack* stack);
// Empties the stack and releases its storage.
void scene_id_stack_clear(SceneIdStack* stack);
void scene_id_stack_push(SceneIdStack* stack, uint32_t id);
// Drops the top entry; the stack must not be empty.
void scene_id_stack_pop(SceneIdStack* stack);
void scene_id_stack_set_top(SceneIdStack* stack, uint32_t id);
uint32_t scene_id_stack_top(const SceneIdStack* stack);
// Entry `index` counted from the bottom (0).
uint32_t scene_id_stack_at(const SceneIdStack* stack, size_t index);
size_t scene_id_stack_size(const SceneIdStack* stack);

#ifdef __cplusplus
}
#endif
