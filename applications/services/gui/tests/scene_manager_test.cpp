// Scene manager: the order of handlers on every switch, the stack rules and the scenes' data.
#include <scene_id_stack.h>
#include <scene_manager.h>

#include <system_run.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Three scenes, 0 and 2 with a data block; every handler call is written to the journal as
// "enter 1", "exit 0", "event 2:7" (scene, custom code).
struct App {
    // Shared by the three scenes, so one comparison checks both which handlers ran and their order
    // across scenes.
    std::vector<std::string> journal;
    SceneManager* manager = nullptr;
    // Indexed by scene id: the value the scene's event handler returns, true meaning that it
    // consumed the event.
    std::vector<bool> consume = {false, false, false};
    // Optional hook run inside the enter handler; empty by default, so a test that needs no look
    // at that moment sets nothing.
    std::function<void(uint32_t)> on_enter;
};

// The id is a template argument because the handlers are plain function pointers: each scene gets
// its own instance, and the context only has to carry the App. The journal line is written before
// the hook runs.
template <uint32_t id>
void enter(void* context) {
    App* app = static_cast<App*>(context);
    app->journal.push_back("enter " + std::to_string(id));
    if(app->on_enter) app->on_enter(id);
}

template <uint32_t id>
void leave(void* context) {
    static_cast<App*>(context)->journal.push_back("exit " + std::to_string(id));
}

template <uint32_t id>
bool event(const SceneManagerEvent* event, void* context) {
    App* app = static_cast<App*>(context);
    // Indexed by the event type, so the order of the names must match the numeric values: 0
    // custom, 1 back, 2 tick.
    const char* type[] = {"custom", "back", "tick"};
    app->journal.push_back(std::string(type[event->type]) + " " + std::to_string(id) + ":" +
                           std::to_string(event->event));
    return app->consume[id];
}

// The last member is the size of the scene's data block in bytes: 16 here, none for scene 1, 3 for
// scene 2.
const Scene scene0 = {enter<0>, leave<0>, event<0>, 16};
const Scene scene1 = {enter<1>, leave<1>, event<1>, 0};
const Scene scene2 = {enter<2>, leave<2>, event<2>, 3};
// A scene's id is its index in this table, which makes 3 the first invalid id.
const SceneArray scenes[] = {&scene0, &scene1, &scene2};

using Journal = std::vector<std::string>;

// With an empty stack each switch and each event reports false instead of failing, and no handler
// is called.
TEST(SceneManager, FreshManagerHasNoCurrentScene) {
    App app;
    SceneManager* m = scene_manager_alloc(scenes, 3, &app);
    EXPECT_FALSE(scene_manager_replace_current_scene(m, 1));
    EXPECT_FALSE(scene_manager_handle_custom_event(m, 5));
    EXPECT_FALSE(scene_manager_handle_back_event(m));
    EXPECT_FALSE(scene_manager_previous_scene(m));
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(m, 0));
    // Tick returns nothing, so only the empty journal at the end shows that it reached no scene.
    scene_manager_handle_tick_event(m);
    scene_manager_free(m);
    EXPECT_EQ(app.journal, Journal{});  // not even an exit at free
}

TEST(SceneManager, SwitchesRunExitThenEnterAndKeepTheStack) {
    App app;
    SceneManager* m = scene_manager_alloc(scenes, 3, &app);
    std::vector<uint32_t> current_in_enter;
    // Asks for the current id from within the enter handler: the stack must already hold the new
    // scene when its enter runs.
    app.on_enter = [&](uint32_t) { current_in_enter.push_back(scene_manager_get_current_scene_id(m)); };

    // The first scene has nothing to leave, so the journal starts with an enter and no exit.
    scene_manager_next_scene(m, 0);
    scene_manager_next_scene(m, 0);  // the same id again: a second entry
    EXPECT_TRUE(scene_manager_replace_current_scene(m, 2));
    EXPECT_TRUE(scene_manager_replace_current_scene(m, 2));  // by itself: still exit and enter
    EXPECT_EQ(app.journal, (Journal{"enter 0", "exit 0", "enter 0", "exit 0", "enter 2", "exit 2", "enter 2"}));
    EXPECT_EQ(current_in_enter, (std::vector<uint32_t>{0, 0, 2, 2}));

    // Stack is now [0, 2]: going back shows 0, then there is nothing below.
    app.journal.clear();
    EXPECT_TRUE(scene_manager_has_previous_scene(m, 0));
    EXPECT_FALSE(scene_manager_has_previous_scene(m, 2));  // the current scene is not "previous"
    EXPECT_TRUE(scene_manager_previous_scene(m));
    EXPECT_EQ(scene_manager_get_current_scene_id(m), 0u);
    // A refused step back must not disturb scene 0: the journal below holds no second exit or
    // enter.
    EXPECT_FALSE(scene_manager_previous_scene(m));
    EXPECT_EQ(app.journal, (Journal{"exit 2", "enter 0"}));

    // Events go to the current scene only; free leaves it once.
    app.journal.clear();
    // The manager's result is the handler's own answer, so the same call is made once with scene 0
    // consuming and once without.
    app.consume = {true, false, false};
    EXPECT_TRUE(scene_manager_handle_custom_event(m, 7));
    app.consume = {false, false, false};
    EXPECT_FALSE(scene_manager_handle_custom_event(m, 8));
    scene_manager_handle_tick_event(m);
    // Scene 2 was already left on the way back, so free adds just "exit 0".
    scene_manager_free(m);
    EXPECT_EQ(app.journal, (Journal{"custom 0:7", "custom 0:8", "tick 0:0", "exit 0"}));
}

TEST(SceneManager, SearchBackAndBackEvent) {
    App app;
    SceneManager* m = scene_manager_alloc(scenes, 3, &app);
    // Builds the stack [0 1 0 2 1] with the rightmost id current; repeated ids are needed to tell
    // the nearest match from the first one.
    for(uint32_t id : {0u, 1u, 0u, 2u, 1u}) scene_manager_next_scene(m, id);
    app.journal.clear();

    // The current 1 does not count as a match for itself. The skipped scenes 2 and 0 get no
    // handler calls, since they were already left when something was pushed over them.
    EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(m, 1));
    EXPECT_EQ(scene_manager_get_current_scene_id(m), 1u);
    // [0 1 0 2 1] -> the topmost earlier 1 is at depth 2: [0 1]
    EXPECT_EQ(app.journal, (Journal{"exit 1", "enter 1"}));
    EXPECT_TRUE(scene_manager_has_previous_scene(m, 0));
    EXPECT_FALSE(scene_manager_has_previous_scene(m, 2));
    // Scene 2 was dropped from the stack by the jump above, so it can no longer be found.
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(m, 2));

    // Back: offered to the scene first; not consumed, it goes to the scene below.
    app.journal.clear();
    app.consume = {false, true, false};
    // Consumed: the result is true and scene 1 stays current without an exit.
    EXPECT_TRUE(scene_manager_handle_back_event(m));
    EXPECT_EQ(scene_manager_get_current_scene_id(m), 1u);
    app.consume = {false, false, false};
    // True again, but for another reason: the handler declined and the manager itself went back to
    // scene 0.
    EXPECT_TRUE(scene_manager_handle_back_event(m));
    EXPECT_EQ(scene_manager_get_current_scene_id(m), 0u);
    // Scene 0 is still asked, hence the final "back 0:0", but with no scene below there is no
    // exit.
    EXPECT_FALSE(scene_manager_handle_back_event(m));  // nothing below
    EXPECT_EQ(app.journal, (Journal{"back 1:0", "back 1:0", "exit 1", "enter 0", "back 0:0"}));
    scene_manager_free(m);
}

TEST(SceneManager, DataBlocksAreZeroedOnceAndKeptAcrossVisits) {
    App app;
    SceneManager* m = scene_manager_alloc(scenes, 3, &app);
    scene_manager_next_scene(m, 0);
    auto* data0 = static_cast<uint8_t*>(scene_manager_get_scene_data(m, 0));
    ASSERT_NE(data0, nullptr);
    // The explicit length of 16 makes the comparison cover the zero bytes, which would otherwise
    // end the string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data0), 16), std::string(16, '\0'));
    // Marks the last byte of the block, so the check after the return also covers its far end.
    data0[15] = 42;

    // Replacing takes scene 0 off the stack altogether, so its data has to outlive the stack
    // entry.
    scene_manager_replace_current_scene(m, 1);
    EXPECT_EQ(scene_manager_get_scene_data(m, 1), nullptr);  // no block asked for
    scene_manager_replace_current_scene(m, 2);
    auto* data2 = static_cast<uint8_t*>(scene_manager_get_scene_data(m, 2));
    ASSERT_NE(data2, nullptr);
    // The OR of the three bytes is 0 only if each of them is 0.
    EXPECT_EQ(data2[0] | data2[1] | data2[2], 0);

    scene_manager_replace_current_scene(m, 0);
    // Same address and same marker: the second visit neither allocates nor clears the block again.
    EXPECT_EQ(scene_manager_get_scene_data(m, 0), data0);
    EXPECT_EQ(data0[15], 42);
    scene_manager_free(m);
}

// Each case must end in a failed kova_check. The passed manager is fresh with an empty stack, so a
// case that needs a current scene enters it first.
TEST(SceneManager, MisuseIsFatal) {
    struct Case {
        const char* name;
        std::function<void(SceneManager*)> call;
    } cases[] = {
        {"id outside the table", [](SceneManager* m) { scene_manager_next_scene(m, 3); }},
        {"replace by id outside", [](SceneManager* m) { scene_manager_replace_current_scene(m, 3); }},
        {"current id of empty stack", [](SceneManager* m) { scene_manager_get_current_scene_id(m); }},
        {"data with no current scene", [](SceneManager* m) { scene_manager_get_scene_data(m, 0); }},
        {"data of another scene",
         [](SceneManager* m) {
             scene_manager_next_scene(m, 2);
             scene_manager_get_scene_data(m, 0);  // 0 has a block, but 2 is current
         }},
        {"null manager", [](SceneManager*) { scene_manager_handle_custom_event(nullptr, 0); }},
        {"free null", [](SceneManager*) { scene_manager_free(nullptr); }},
        {"null table", [](SceneManager*) { scene_manager_alloc(nullptr, 1, nullptr); }},
        {"empty table", [](SceneManager*) { scene_manager_alloc(scenes, 0, nullptr); }},
    };
    for(const Case& c : cases) {
        App app;
        // The manager is allocated inside the run, while the App sits outside and outlives it.
        auto result = test::run_system([&] { c.call(scene_manager_alloc(scenes, 3, &app)); });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.name << ": " << result.outcome.message;
    }
}

// First the normal path, with enough pushes to force growth, then the calls that must stop on a
// check.
TEST(SceneIdStack, GrowsAndChecksItsBounds) {
    SceneIdStack stack;
    scene_id_stack_init(&stack);
    for(uint32_t i = 0; i < 100; i++) scene_id_stack_push(&stack, i);
    // Overwrites the top value 99 with 7 and leaves the size at 100.
    scene_id_stack_set_top(&stack, 7);
    EXPECT_EQ(scene_id_stack_size(&stack), 100u);
    EXPECT_EQ(scene_id_stack_top(&stack), 7u);
    // An entry from the middle still has its value, so growing kept the older entries.
    EXPECT_EQ(scene_id_stack_at(&stack, 50), 50u);
    scene_id_stack_clear(&stack);
    EXPECT_EQ(scene_id_stack_size(&stack), 0u);

    struct Case {
        const char* name;
        std::function<void(SceneIdStack*)> call;
    } fatal[] = {
        {"top of empty", [](SceneIdStack* s) { scene_id_stack_top(s); }},
        {"pop of empty", [](SceneIdStack* s) { scene_id_stack_pop(s); }},
        {"set top of empty", [](SceneIdStack* s) { scene_id_stack_set_top(s, 1); }},
        {"index past size",
         [](SceneIdStack* s) {
             // With one entry the only valid index is 0, which makes 1 the first one out of range.
             scene_id_stack_push(s, 1);
             scene_id_stack_at(s, 1);
         }},
        {"size over capacity",
         [](SceneIdStack* s) {
             scene_id_stack_push(s, 1);
             // Breaks the invariant size <= capacity by hand; even a plain size query has to
             // notice.
             s->size = s->capacity + 1;
             scene_id_stack_size(s);
         }},
        {"no storage", [](SceneIdStack* s) {
             // Claims one entry and room for one although nothing was ever pushed.
             s->size = 1;
             s->capacity = 1;
             scene_id_stack_push(s, 1);
         }},
    };
    for(const Case& c : fatal) {
        // Each case gets its own newly initialised stack, so damage done by one cannot reach the
        // next.
        auto result = test::run_system([&] {
            SceneIdStack s;
            scene_id_stack_init(&s);
            c.call(&s);
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.name;
    }
}

}  // namespace
