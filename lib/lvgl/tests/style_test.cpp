// Style cascade, inheritance, the theme hook and timers.
#include "lvgl_test_util.h"

#include <string>
#include <vector>

namespace {

using lvt::bare;
using lvt::TestDisplay;

// Finishing includes the stop of the library at the end, which lvt::run counts as a normal end.
void expect_run(const std::function<void()>& body) { test::expect_finished(lvt::run(body)); }

// Drops the top byte, which holds the alpha, so that colours compare with plain 0xRRGGBB values.
uint32_t color_of(lv_color_t c) { return lv_color_to_u32(c) & 0xFFFFFF; }

TEST(Style, CascadeOrderStatesAndLocalValues) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* obj = bare(lv_display_get_screen_active(td.disp));
        // The object refers to these styles instead of copying them, so they have to stay alive
        // until they are removed from it; they are reset only after that.
        lv_style_t early, late, pressed, focused;
        for(lv_style_t* s : {&early, &late, &pressed, &focused}) lv_style_init(s);
        lv_style_set_bg_color(&early, lv_color_hex(0x111111));
        lv_style_set_radius(&early, 7);
        lv_style_set_bg_color(&late, lv_color_hex(0x222222));
        lv_style_set_bg_color(&pressed, lv_color_hex(0x333333));
        lv_style_set_bg_color(&focused, lv_color_hex(0x444444));
        lv_obj_add_style(obj, &early, 0);
        lv_obj_add_style(obj, &late, 0);
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0x222222u);  // later added wins
        EXPECT_EQ(lv_obj_get_style_radius(obj, 0), 7);                     // earlier still fills gaps
        lv_obj_add_style(obj, &early, 0);                                   // re-adding moves it to the front
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0x111111u);
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x555555), 0);
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0x555555u);  // local over added
        lv_obj_add_style(obj, &pressed, LV_STATE_PRESSED);
        lv_obj_add_style(obj, &focused, LV_STATE_FOCUSED);
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0x444444u);  // matching state over local default
        lv_obj_add_state(obj, LV_STATE_PRESSED);
        // Both states are active now and both styles match. The pressed state has the larger
        // value, so its style wins whatever the order of adding.
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0x333333u);  // higher state value wins
        lv_obj_remove_state(obj, LV_STATE_PRESSED | LV_STATE_FOCUSED);
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0x555555u);
        lv_obj_remove_style_all(obj);  // local values too
        // With no style left, the getters return the property defaults: white and a radius of 0.
        EXPECT_EQ(color_of(lv_obj_get_style_bg_color(obj, 0)), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_radius(obj, 0), 0);
        EXPECT_EQ(lvt::style_count(obj), 0u);
        for(lv_style_t* s : {&early, &late, &pressed, &focused}) lv_style_reset(s);
    });
}

TEST(Style, TextPropertiesAreInheritedOthersAreNot) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        // The child between parent and label sets nothing, so the label's text values have to be
        // passed down through two levels.
        lv_obj_t* parent = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_style_text_color(parent, lv_color_hex(0x123456), 0);
        lv_obj_set_style_text_font(parent, &lv_font_ark_regular_10, 0);
        lv_obj_set_style_bg_opa(parent, LV_OPA_COVER, 0);
        // A decoy: the label's scrollbar part must not pick this up, because the lookup goes on
        // with the main part of the parent, not with the same part.
        lv_obj_set_style_text_color(parent, lv_color_hex(0x654321), LV_PART_SCROLLBAR);
        lv_obj_t* child = bare(parent);
        lv_obj_t* label = lv_label_create(child);
        EXPECT_EQ(color_of(lv_obj_get_style_text_color(label, 0)), 0x123456u);
        EXPECT_EQ(lv_obj_get_style_text_font(label, 0), &lv_font_ark_regular_10);
        EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), LV_OPA_TRANSP);
        // A part without its own value falls back to the main part, then to the parent.
        EXPECT_EQ(color_of(lv_obj_get_style_text_color(label, LV_PART_SCROLLBAR)), 0x123456u);
        EXPECT_EQ(color_of(lv_obj_get_style_text_color(parent, LV_PART_SCROLLBAR)), 0x654321u);
        // Without any value: the library's default font.
        lv_obj_t* lone = bare(lv_display_get_screen_active(td.disp));
        EXPECT_EQ(lv_obj_get_style_text_font(lone, 0), &lv_font_tiny5_8);
    });
}

// Classes shaped like the GUI's widgets: a base class and a theme-inheritable one derived from it.
std::vector<std::string>* g_calls;
// The first argument is the class the object is created from, not the class that owns this
// constructor. Creating a label_like object therefore logs "ctor widget as widget-label".
void record_ctor(const lv_obj_class_t* c, lv_obj_t* obj) {
    (void)obj;
    // while a base constructor runs, the object shows the base class
    g_calls->push_back(std::string("ctor ") + lv_obj_get_class(obj)->name + " as " + c->name);
}
const lv_obj_class_t widget_like = {&lv_obj_class, record_ctor, nullptr, nullptr, nullptr, "widget", 0, 0, 0, 0,
                                    sizeof(lv_obj_t), 0};
// The instance size of 0 means that the size of the base class is used. There is no constructor
// here, so the log gets a single constructor line, from the base.
const lv_obj_class_t label_like = {&widget_like, nullptr, nullptr, nullptr, nullptr, "widget-label", 0, 0, 0, 0, 0,
                                   LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};

// The bottom layer has no parent, and the suffix tells its entry apart from those of the object
// under test.
void record_apply(lv_theme_t*, lv_obj_t* obj) {
    g_calls->push_back(std::string("theme ") + lv_obj_get_class(obj)->name +
                       (lv_obj_get_parent(obj) ? "" : " (no parent)"));
}

TEST(Style, ThemeRunsBeforeConstructorsAndTwiceForInheritableClasses) {
    std::vector<std::string> calls;
    g_calls = &calls;
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        // Static because the display keeps the pointer until the library stops, which happens
        // after this body has returned.
        static lv_theme_t theme;
        theme = lv_theme_t{};
        theme.apply_cb = record_apply;
        lv_display_set_theme(td.disp, &theme);  // restyles the bottom layer only
        lv_obj_t* obj = lv_obj_class_create_obj(&label_like, lv_display_get_screen_active(td.disp));
        lv_obj_class_init_obj(obj);
        // The type check wants the exact class, while the class check also accepts a base class.
        EXPECT_FALSE(lv_obj_check_type(obj, &widget_like));
        EXPECT_TRUE(lv_obj_has_class(obj, &widget_like));
    });
    // The inheritable flag makes the theme run for the base class first and then for the class
    // itself, with the object showing each class in turn; both calls come before the constructor.
    EXPECT_EQ(calls, (std::vector<std::string>{"theme lv_obj (no parent)", "theme widget", "theme widget-label",
                                               "ctor widget as widget-label"}));
}

TEST(Timer, NewestFirstPeriodsRepeatCountsAndPause) {
    std::vector<std::string> log;
    auto r = lvt::run([&] {
        static std::vector<std::string>* out;
        static uint32_t now;
        out = &log;
        now = 0;
        // Replaces the kernel tick, so time moves only when the loop changes the variable.
        lv_tick_set_cb([] { return now; });
        auto cb = [](lv_timer_t* t) {
            out->push_back(std::string(static_cast<const char*>(lv_timer_get_user_data(t))) + "@" +
                           std::to_string(now));
        };
        lv_timer_t* a = lv_timer_create(cb, 10, (void*)"a");
        lv_timer_t* b = lv_timer_create(cb, 10, (void*)"b");
        lv_timer_t* c = lv_timer_create(cb, 25, (void*)"c");
        lv_timer_set_repeat_count(c, 2);
        // The loop variable is the clock itself, and the handler runs once per millisecond. Newer
        // timers go first, so b comes before a at 10 and c before b at 50.
        for(now = 0; now <= 55; now++) {
            lv_timer_handler();
            if(now == 20) lv_timer_pause(a);
            // Takes effect at 42, since the handler has already run for 41. The last run was at
            // 20, so 22 ms have passed, the 10 ms period is over and a runs at once; its next run
            // is at 52.
            if(now == 41) lv_timer_resume(a);  // resuming keeps the last run time
        }
        // The newest timer heads the list, so b is first only if c has really been removed.
        EXPECT_EQ(lv_timer_get_next(nullptr), b);  // c deleted itself after its two runs
    });
    test::expect_finished(r);
    EXPECT_EQ(log, (std::vector<std::string>{"b@10", "a@10", "b@20", "a@20", "c@25", "b@30", "b@40", "a@42",
                                             "c@50", "b@50", "a@52"}));
}

TEST(Timer, PeriodicHandlerWaitsForTheNextDueTimer) {
    std::vector<uint32_t> runs;
    auto r = lvt::run([&] {
        static std::vector<uint32_t>* out;
        static uint32_t now;
        out = &runs;
        now = 1000;
        lv_tick_set_cb([] { return now; });
        lv_timer_create([](lv_timer_t*) { out->push_back(now); }, 16, nullptr);
        // The handler is called at 1000, 1008, 1016, 1024 and 1032. A 16 ms timer created at 1000
        // is due at 1016 and 1032; waiting past a due time would move a run to a later call or
        // lose it.
        for(; now < 1040; now += 8) lv_timer_periodic_handler();
    });
    test::expect_finished(r);
    EXPECT_EQ(runs, (std::vector<uint32_t>{1016, 1032}));
}

}  // namespace
