// The object tree: creation events, deletion order, flags and images without a readable source.
#include "lvgl_test_util.h"

#include <string>
#include <vector>

namespace {

using lvt::bare;
using lvt::TestDisplay;

// The event callbacks and the destructor are plain functions, so they reach the test's log through
// this pointer. It must be set before the run starts, and the vector must outlive the run, because
// the stop at the end still deletes objects and logs them.
std::vector<std::string>* g_log;

// The user data must already hold a name, since a std::string cannot be built from a null pointer.
std::string name_of(lv_obj_t* o) { return static_cast<const char*>(lv_obj_get_user_data(o)); }

// The current target is the object whose callback is running, the target is the one the event was
// sent to. They differ when an event has bubbled up, which is how the log shows bubbling. A code
// other than the two tested here is logged as a deleted child, so register this callback only for
// the three codes that make() uses.
void log_event(lv_event_t* e) {
    lv_event_code_t code = lv_event_get_code(e);
    std::string what = code == LV_EVENT_DELETE          ? "delete "
                       : code == LV_EVENT_CHILD_CREATED ? "child-created at "
                                                        : "child-deleted at ";
    g_log->push_back(what + name_of(lv_event_get_current_target_obj(e)) + " (target " +
                     name_of(lv_event_get_target_obj(e)) + ")");
}

// The name is still readable here because the user data outlives the delete event and the
// destructor call.
void logging_destructor(const lv_obj_class_t*, lv_obj_t* obj) { g_log->push_back("destruct " + name_of(obj)); }
const lv_obj_class_t logged = {&lv_obj_class, nullptr, logging_destructor, nullptr, nullptr, "logged", 0, 0, 0, 0,
                               sizeof(lv_obj_t), 0};

lv_obj_t* make(lv_obj_t* parent, const char* name) {
    lv_obj_t* o = lv_obj_class_create_obj(&logged, parent);
    // The name goes in before any callback is attached, so no event can reach name_of() without
    // one. Only the pointer is stored, so the names have to be string literals or live just as
    // long.
    lv_obj_set_user_data(o, (void*)name);
    lv_obj_class_init_obj(o);
    // Attached after the object is initialized, so the object logs what happens to it and its
    // children, while its own creation shows up in the log of its parent.
    for(lv_event_code_t c : {LV_EVENT_DELETE, LV_EVENT_CHILD_CREATED, LV_EVENT_CHILD_DELETED})
        lv_obj_add_event_cb(o, log_event, c, nullptr);
    return o;
}

// Creating "leaf" logs two lines, one at "mid" and one at "top" with "mid" as target, because the
// creation event bubbles. Deletion events reach parents before children, but a parent's destructor
// runs after those of its children. Only the object deleted by the call reports to its parent: the
// leaves give no child-deleted line at "mid".
TEST(Object, CreationBubblesAndDeletionOrder) {
    std::vector<std::string> log;
    g_log = &log;
    auto r = lvt::run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* top = make(lv_display_get_screen_active(td.disp), "top");
        lv_obj_t* mid = make(top, "mid");
        make(mid, "leaf");
        make(mid, "leaf2");
        EXPECT_EQ(lv_obj_get_child_count(mid), 2u);
        // Negative indexes count from the end, so -1 is the child created last; an index equal to
        // the child count gives null.
        EXPECT_EQ(name_of(lv_obj_get_child(mid, -1)), "leaf2");
        EXPECT_EQ(lv_obj_get_child(mid, 2), nullptr);
        g_log->push_back("--");
        lv_obj_delete(mid);
        EXPECT_EQ(lv_obj_get_child_count(top), 0u);
    });
    test::expect_finished(r);
    // Compared after the run, not inside the body, because the last two entries are only written
    // while the library stops.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "child-created at top (target top)",
                       "child-created at mid (target mid)",
                       "child-created at top (target mid)",
                       "child-created at mid (target mid)",
                       "child-created at top (target mid)",
                       "--",
                       "delete mid (target mid)",
                       "delete leaf (target leaf)",
                       "destruct leaf",
                       "delete leaf2 (target leaf2)",
                       "destruct leaf2",
                       "destruct mid",
                       "child-deleted at top (target top)",
                       "delete top (target top)",  // the library's stop at the end of the run
                       "destruct top",
                   }));
}

TEST(Object, FlagsOfNewObjectsAndHiddenChildren) {
    test::expect_finished(lvt::run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = lv_display_get_screen_active(td.disp);
        // The whole flag word is compared, so any change to the default flags shows up here. The
        // child has every bit of the screen plus 0xA300: 0x1876 + 0xA300 = 0xBB76.
        EXPECT_EQ(scr->flags, 0x1876u);
        lv_obj_t* child = lv_obj_create(scr);
        EXPECT_EQ(child->flags, 0xBB76u);
        lv_obj_t* label = lv_label_create(child);
        EXPECT_FALSE(lv_obj_has_flag(label, LV_OBJ_FLAG_CLICKABLE));
        EXPECT_STREQ(lv_label_get_text(label), "Text");
        lv_obj_t* bar = lv_bar_create(child);
        EXPECT_FALSE(lv_obj_has_flag(bar, LV_OBJ_FLAG_SCROLLABLE));
        // Sizes are computed lazily, so the layout has to be brought up to date before they are
        // read. No size was set, so the bar has its default one, which the 40-pixel display does
        // not limit.
        lv_obj_update_layout(bar);
        EXPECT_EQ(lv_obj_get_width(bar), 260);
        EXPECT_EQ(lv_obj_get_height(bar), 13);
    }));
}

// A hidden child is not drawn. Hiding it marks its parent's layout dirty only when the parent has a
// layout of its own: a content-sized parent without one keeps its size until it is laid out again.
TEST(Object, HidingAChildRelaysOutOnlyAParentWithALayout) {
    test::expect_finished(lvt::run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = lv_display_get_screen_active(td.disp);
        // An opaque black screen makes the pixel at 0,0 return to 0 once the white child is no
        // longer drawn.
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        for (bool flex : {false, true}) {
            SCOPED_TRACE(flex ? "flex parent" : "parent without layout");
            lv_obj_t* box = bare(scr);
            lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
            if (flex) lv_obj_set_flex_flow(box, LV_FLEX_FLOW_ROW);
            lv_obj_t* in = bare(box);
            lv_obj_set_size(in, 6, 4);
            lv_obj_set_style_bg_opa(in, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(in, lv_color_white(), 0);
            // Refreshing lays out first and then draws, so both the pixel and the width of the box
            // are current afterwards.
            lv_refr_now(td.disp);
            EXPECT_EQ(lvt::l8(td, 0, 0), 255);
            EXPECT_EQ(lv_obj_get_width(box), 6);
            lv_obj_add_flag(in, LV_OBJ_FLAG_HIDDEN);
            // With a flex layout the box is marked at once and shrinks to 0 at the next refresh;
            // without one it stays unmarked and keeps its width of 6, although the child has
            // disappeared from the picture.
            EXPECT_EQ(bool(box->layout_inv), flex);
            lv_refr_now(td.disp);
            EXPECT_EQ(lvt::l8(td, 0, 0), 0);
            EXPECT_EQ(lv_obj_get_width(box), flex ? 0 : 6);
            // Laid out again for any other reason, the parent leaves the hidden child out.
            lv_obj_mark_layout_as_dirty(box);
            lv_obj_update_layout(box);
            EXPECT_EQ(lv_obj_get_width(box), 0);
            // Leaves the screen empty, so the second round measures only its own box at 0,0.
            lv_obj_delete(box);
        }
    }));
}

// Stopping the library deletes its displays (their objects get their delete events), then its render
// thread, which the system's OS layer refuses by ending the run. The next run starts it afresh.
TEST(Object, StopDeletesTheDisplaysThenTheRenderThread) {
    std::vector<std::string> deleted;
    // Goes round lvt::run on purpose: that helper turns the ending at the stop into a normal
    // finish, while this test needs to see the crash message itself.
    auto stopped = test::run_in_system([&] {
        lv_init();
        TestDisplay td;
        lvt::make_display(td, 8, 4, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = bare(lv_display_get_screen_active(td.disp));
        // A lambda with captures cannot be a C callback, so the vector travels as the event's user
        // data. It is declared outside the run because the event arrives during lv_deinit.
        lv_obj_add_event_cb(
            box,
            [](lv_event_t* e) {
                static_cast<std::vector<std::string>*>(lv_event_get_user_data(e))->push_back("box");
            },
            LV_EVENT_DELETE, &deleted);
        lv_deinit();
        ADD_FAILURE() << "lv_deinit returned";
    });
    EXPECT_TRUE(test::crashed_with(stopped, lvt::kStopCrash)) << stopped.outcome.message;
    EXPECT_EQ(deleted, std::vector<std::string>{"box"});
    test::expect_finished(lvt::run([] {
        EXPECT_TRUE(lv_is_initialized());
        TestDisplay td;
        lvt::make_display(td, 8, 4, LV_COLOR_FORMAT_L8);
        EXPECT_EQ(lv_display_get_next(nullptr), td.disp);
        EXPECT_EQ(lv_display_get_next(td.disp), nullptr);  // none left from the stopped run
        lv_refr_now(td.disp);
        EXPECT_EQ(td.flushes, 1);  // the render thread of this run draws
    }));
}

TEST(Object, LogLinesFromWarningsUpReachThePrintCallback) {
    std::vector<std::string> lines;
    auto r = lvt::run([&] {
        // The print callback cannot capture, but it can use a static local. The pointer is
        // assigned separately because a static initializer runs only once and would keep a dead
        // vector if the test were repeated.
        static std::vector<std::string>* out;
        out = &lines;
        lv_log_register_print_cb([](lv_log_level_t level, const char* text) {
            out->push_back(std::to_string(level) + " " + text);
        });
        LV_LOG_INFO("not shown");
        LV_LOG_TRACE("not shown");
        LV_LOG_WARN("careful %d", 7);
        LV_LOG_ERROR("broken");
        // Unregistered before the body ends, so that messages from stopping the library cannot add
        // lines to the two expected ones.
        lv_log_register_print_cb(nullptr);
    });
    test::expect_finished(r);
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the leading number is the level that the callback puts in front.
    EXPECT_EQ(lines[0].rfind("2 [Warn]", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("careful 7"), std::string::npos);
    EXPECT_EQ(lines[0].back(), '\n');
    EXPECT_EQ(lines[1].rfind("3 [Error]", 0), 0u) << lines[1];
}

TEST(Object, ImageWithoutAReadableSourceStaysEmpty) {
    test::expect_finished(lvt::run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* img = lv_image_create(lv_display_get_screen_active(td.disp));
        lv_image_set_src(img, "/ext/apps_assets/updater/images/missing.bin");
        EXPECT_EQ(lv_image_get_src(img), nullptr);
        lv_obj_update_layout(img);
        EXPECT_EQ(lv_obj_get_width(img), 0);
        static const uint8_t bad[] = {0x19, 0xEE, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0};
        static lv_image_dsc_t dsc;
        // Assigned rather than initialized, so the static descriptor starts from zeros each time
        // the test runs.
        dsc = lv_image_dsc_t{};
        // The magic number and the size are valid, which leaves the colour format as the reason
        // for the refusal.
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = 0xEE;  // unknown colour format
        dsc.header.w = 1;
        dsc.header.h = 1;
        dsc.data = bad;
        dsc.data_size = sizeof(bad);
        lv_image_set_src(img, &dsc);
        EXPECT_EQ(lv_image_get_src(img), nullptr);
        lv_refr_now(td.disp);  // draws nothing, no crash
    }));
}

}  // namespace
