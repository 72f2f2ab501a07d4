// The widget class and key input through a widget tree.
#include "widgets_test_util.h"

#include <string>
#include <vector>

namespace {

using lvt::TestDisplay;

// Reports a failure unless lvt::run says the body finished, so a fatal check in the middle of a
// test cannot pass unnoticed just because the expectations after it were skipped.
void expect_run(const std::function<void()>& body) {
    test::expect_finished(lvt::run(body));
}

Widget* screen_of(TestDisplay& td) {
    return reinterpret_cast<Widget*>(lv_display_get_screen_active(td.disp));
}

// Which widgets saw an event, in order, by the name stored in their user data.
std::vector<std::string> seen;
// The name comes from the user data that named() stores, so install this only on widgets made
// there; a null pointer cannot be turned into a string. Returning false lets the event go on to
// the children.
bool record(Widget* w, const InputEvent*) {
    seen.push_back(static_cast<const char*>(lv_obj_get_user_data(&w->obj)));
    return false;
}
bool record_and_consume(Widget* w, const InputEvent* e) {
    record(w, e);
    return true;
}

// The user data holds the pointer itself, not a copy of the text, so name must outlive the widget.
// The string literals used by the tests do.
Widget* named(Widget* parent, const char* name, WidgetInputFeedCallback cb = record) {
    Widget* w = widget_alloc(parent);
    lv_obj_set_user_data(&w->obj, const_cast<char*>(name));
    widget_set_input_feed_callback(w, cb);
    return w;
}

constexpr InputEvent short_down = {InputKeyDown, InputTypeShort, 0, 1};
constexpr InputEvent short_up = {InputKeyUp, InputTypeShort, 0, 2};

TEST(Widget, ClassDefaults) {
    expect_run([] {
        TestDisplay back;
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        Widget* w = widget_alloc(screen_of(back));
        EXPECT_STREQ(lv_obj_get_class(&w->obj)->name, "widget");
        EXPECT_EQ(w->input_feed_callback, nullptr);
        EXPECT_EQ(lv_obj_get_scrollbar_mode(&w->obj), LV_SCROLLBAR_MODE_OFF);
        // The default size is a percentage of the parent, which becomes pixels only when the
        // layout runs: 100 percent of the 160 by 80 screen.
        lv_obj_update_layout(&w->obj);
        EXPECT_EQ(lv_obj_get_width(&w->obj), 160);
        EXPECT_EQ(lv_obj_get_height(&w->obj), 80);
        widget_set_size_content(w);
        EXPECT_EQ(lv_obj_get_style_width(&w->obj, 0), LV_SIZE_CONTENT);
        EXPECT_EQ(lv_obj_get_style_height(&w->obj, 0), LV_SIZE_CONTENT);
        widget_set_height(w, 12);
        // Four different values, so that two swapped sides would show in the checks below.
        widget_set_padding(w, 1, 2, 3, 4);
        EXPECT_EQ(lv_obj_get_style_height(&w->obj, 0), 12);
        EXPECT_EQ(lv_obj_get_style_pad_left(&w->obj, 0), 1);
        EXPECT_EQ(lv_obj_get_style_pad_right(&w->obj, 0), 2);
        EXPECT_EQ(lv_obj_get_style_pad_top(&w->obj, 0), 3);
        EXPECT_EQ(lv_obj_get_style_pad_bottom(&w->obj, 0), 4);
        widget_set_height_content(w);
        EXPECT_EQ(lv_obj_get_style_height(&w->obj, 0), LV_SIZE_CONTENT);
        widget_set_align(w, AlignBottomRight);
        EXPECT_EQ(lv_obj_get_style_align(&w->obj, 0), LV_ALIGN_BOTTOM_RIGHT);
        widget_free(w);
        EXPECT_EQ(lv_obj_get_child_count(&screen_of(back)->obj), 0u);
    });
}

TEST(Widget, InputReachesEveryPlainWidgetChildInOrder) {
    expect_run([] {
        TestDisplay back;
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        Widget* root = named(screen_of(back), "root");
        // The callback of a returns true, which ends the walk inside a before it reaches a1. The
        // walk over root's children continues, so b is still offered the event.
        Widget* a = named(root, "a", record_and_consume);
        named(a, "a1");
        Widget* hidden = named(root, "hidden");
        named(hidden, "hidden1");
        widget_set_hidden(hidden, true);
        // A child of another class is skipped, and so is what it holds.
        lv_obj_t* other = lv_obj_create(&root->obj);
        // The cast is enough for a parent, because widget_alloc only uses the object at the start
        // of the structure. The name would appear in seen if the walk entered a child of a foreign
        // class.
        named(reinterpret_cast<Widget*>(other), "under-plain-object");
        named(root, "b");

        seen.clear();
        EXPECT_TRUE(widget_input(root, &short_down));
        // a consumed it, so a1 never sees it; b still does.
        EXPECT_EQ(seen, (std::vector<std::string>{"root", "a", "b"}));

        seen.clear();
        widget_set_input_feed_callback(root, record_and_consume);
        EXPECT_TRUE(widget_input(root, &short_down));
        // A callback on root that consumes the event returns before the child loop, so no child is
        // recorded.
        EXPECT_EQ(seen, std::vector<std::string>{"root"});

        seen.clear();
        // The hidden test comes before the callback, so even the consuming callback installed
        // above is not called.
        widget_set_hidden(root, true);
        EXPECT_FALSE(widget_input(root, &short_down));
        EXPECT_TRUE(seen.empty());
    });
}

TEST(Widget, DefaultHandlerScrollsAnEighthOfTheDisplayWhenScrollbarIsOn) {
    expect_run([] {
        TestDisplay back, front;
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        // The step is the vertical resolution divided by eight: 80 / 8 = 10 on the back display
        // and 16 / 8 = 2 on the front one.
        struct Case {
            TestDisplay* td;
            int32_t step;
        } cases[] = {{&back, 10}, {&front, 2}};
        for (const Case& c : cases) {
            Widget* w = widget_alloc(screen_of(*c.td));
            widget_set_padding(w, 0, 0, 0, 0);
            lv_obj_t* tall = lvt::bare(&w->obj);
            lv_obj_set_size(tall, 10, 1000);
            // Scrolling is bounded by the laid-out size of the content, so the 1000 pixel child
            // must have been measured before the first key arrives.
            lv_obj_update_layout(&w->obj);

            EXPECT_FALSE(widget_input(w, &short_up)) << "scroll bar mode off";
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), 0);

            // Up scrolls by dy -step (the content moves up, scroll y grows), Down by +step.
            widget_set_scrollbar_mode(w, LV_SCROLLBAR_MODE_ON);
            EXPECT_TRUE(widget_input(w, &short_up));
            EXPECT_TRUE(widget_input(w, &short_up));
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), 2 * c.step);
            EXPECT_TRUE(widget_input(w, &short_down));
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), c.step);
            EXPECT_TRUE(widget_input(w, &short_down));
            EXPECT_TRUE(widget_input(w, &short_down)) << "bounded at the start, still consumed";
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), 0);

            // Two events have the right key but the wrong type, and two have the right type but
            // the wrong key. Neither half is enough for the default handler.
            for (InputEvent e : {InputEvent{InputKeyDown, InputTypeLong, 0, 3},
                                 InputEvent{InputKeyDown, InputTypePress, 0, 4},
                                 InputEvent{InputKeyOk, InputTypeShort, 0, 5},
                                 InputEvent{InputKeyLeft, InputTypeShort, 0, 6}})
                EXPECT_FALSE(widget_input(w, &e)) << int(e.key) << "/" << int(e.type);
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), 0);
            widget_free(w);
        }
    });
}

TEST(Widget, NullAndOutOfRangeArgumentsAreFatal) {
    // No display is needed here, since the null check comes before any call into the library.
    wt::expect_fatal([] { widget_alloc(nullptr); }, "null parent");
    wt::expect_fatal(
        [] {
            TestDisplay back;
            wt::back_display(back);
            // AlignMax is 10, the first value above AlignCenter, so this tests the exact edge of
            // the accepted range.
            widget_set_align(widget_alloc(screen_of(back)), AlignMax);
        },
        "align");
}

}  // namespace
