// The scene table of the update executor, indexed by UpdateExecutorSceneId.
#include "update_executor_scenes.h"

#include "install_scene.h"
#include "success_scene.h"
#include "fail_scene.h"

namespace {

// Each entry lists enter, exit and event callbacks in that order, then the size of the struct to
// which the scene casts its data.
constexpr Scene install_scene = {install_scene_on_enter, install_scene_on_exit, install_scene_on_event,
                                 sizeof(InstallScene)};
constexpr Scene success_scene = {success_scene_on_enter, success_scene_on_exit, success_scene_on_event,
                                 sizeof(SuccessScene)};
constexpr Scene fail_scene = {fail_scene_on_enter, fail_scene_on_exit, fail_scene_on_event,
                              sizeof(FailScene)};

}  // namespace

// Order must follow the enum: install 0, success 1, fail 2. An id without an entry here would
// leave a null pointer.
const SceneArray update_executor_scenes[UpdateExecutorSceneIdsCount] = {&install_scene, &success_scene,
                                                                        &fail_scene};
