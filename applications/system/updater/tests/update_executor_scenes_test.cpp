// The scenes' guards: a missing executor and, in the success and fail scenes, an event that is not
// a custom one are fatal; the install scene takes other events as handled without touching anything.
#include <scenes/update_executor_scenes.h>
#include <update_executor_i.h>

#include <system_run.h>

#include <gtest/gtest.h>

namespace {

TEST(UpdateExecutorScenes, FatalGuards) {
    struct Case {
        const char* what;
        SceneEventCallback handler;
        SceneManagerEventType type;
        bool with_context;
    };
    const Case cases[] = {
        {"install, no executor", install_scene_on_event, SceneManagerEventTypeCustom, false},
        {"success, no executor", success_scene_on_event, SceneManagerEventTypeCustom, false},
        {"success, back event", success_scene_on_event, SceneManagerEventTypeBack, true},
        {"fail, no executor", fail_scene_on_event, SceneManagerEventTypeCustom, false},
        {"fail, tick event", fail_scene_on_event, SceneManagerEventTypeTick, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = test::run_in_system([&] {
            UpdateExecutor executor{};
            const SceneManagerEvent event{c.type, 0};
            c.handler(&event, c.with_context ? &executor : nullptr);
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed"));
    }
}

TEST(UpdateExecutorScenes, InstallSceneIgnoresOtherEvents) {
    test::expect_finished(test::run_in_system([] {
        UpdateExecutor executor{};  // no GUI: any widget access would crash
        for (SceneManagerEventType type : {SceneManagerEventTypeBack, SceneManagerEventTypeTick}) {
            const SceneManagerEvent event{type, 0};
            EXPECT_TRUE(install_scene_on_event(&event, &executor));
        }
    }));
}

}  // namespace
