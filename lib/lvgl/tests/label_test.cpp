// Label sizes, wrapping and long modes (tiny5_8: 'A' advances 5, ' ' 3, '.' 2; lines are 7 high).
#include "lvgl_test_util.h"

#include <string>

namespace {

using lvt::TestDisplay;

void expect_run(const std::function<void()>& body) { test::expect_finished(lvt::run(body)); }

uint32_t g_now;

lv_obj_t* make_label(TestDisplay& td, const char* text, int32_t w, int32_t h, lv_label_long_mode_t mode) {
    lv_obj_t* bottom = lv_display_get_layer_bottom(td.disp);
    lv_obj_set_style_bg_opa(bottom, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bottom, lv_color_black(), 0);
    lv_obj_t* label = lv_label_create(lv_display_get_screen_active(td.disp));
    lv_obj_set_style_text_font(label, &lv_font_tiny5_8, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_label_set_long_mode(label, mode);
    lv_label_set_text(label, text);
    lv_obj_set_size(label, w, h);
    lv_obj_update_layout(label);
    return label;
}

TEST(Label, ContentSizeAndWrapping) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 60, 30, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = make_label(td, "AA AA AA", LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_LABEL_LONG_MODE_WRAP);
        EXPECT_EQ(lv_obj_get_width(label), 36);
        EXPECT_EQ(lv_obj_get_height(label), 7);
        lv_label_set_text(label, "a\nbc\n");  // a trailing line feed adds a line
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_width(label), 10);
        EXPECT_EQ(lv_obj_get_height(label), 21);
        lv_label_set_text(label, "");
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 7);
        // Fixed width: words move to the next line; a word too long for a line is cut.
        lv_obj_set_width(label, 22);
        lv_label_set_text(label, "AA AA AA");
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 21);
        lv_label_set_text(label, "AAAAAAAAAA");
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 21);  // 4 + 4 + 2 letters
        lv_obj_set_style_text_line_space(label, 2, 0);
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 25);
    });
}

TEST(Label, DotsReplaceTheTailAndComeBack) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 30, 9, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = make_label(td, "AA AA AA", 22, 7, LV_LABEL_LONG_MODE_DOTS);
        EXPECT_STREQ(lv_label_get_text(label), "AA ...");
        lv_refr_now(td.disp);
        // The dots' ink is at the first column of each 2-pixel glyph, 5 rows down.
        EXPECT_EQ(lvt::l8_picture(td, 13, 5, 19, 5), "#.#.#..\n");
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_WRAP);
        EXPECT_STREQ(lv_label_get_text(label), "AA AA AA");
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_DOTS);
        lv_label_set_text(label, "AAA");  // short texts keep their characters
        EXPECT_STREQ(lv_label_get_text(label), "AAA");
        lv_label_set_text(label, "AA AA AA AA");
        EXPECT_STREQ(lv_label_get_text(label), "AA ...");
    });
}

TEST(Label, ScrollAndCircularScrollAnimations) {
    expect_run([] {
        g_now = 0;
        lv_tick_set_cb([] { return g_now; });
        TestDisplay td;
        lvt::make_display(td, 30, 9, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = make_label(td, "AAAAAA", 20, LV_SIZE_CONTENT, LV_LABEL_LONG_MODE_SCROLL);
        EXPECT_EQ(lv_obj_get_height(label), 7);  // one line
        auto ofs = [&] { return reinterpret_cast<lv_label_t*>(label)->offset.x; };
        auto at = [&](uint32_t t) {
            g_now = t;
            lv_timer_handler();
            return ofs();
        };
        // 10 px at 40 px/s takes 250 ms, clamped to at least 300 ms; back after a 300 ms pause.
        EXPECT_EQ(at(150), -5);
        EXPECT_EQ(at(300), -10);
        EXPECT_EQ(at(590), -10);
        EXPECT_EQ(at(750), -5);
        EXPECT_EQ(at(900), 0);
        lv_obj_set_style_anim_duration(label, 1000, 0);
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        lv_anim_t* a = lv_anim_get(label, nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->end_value, -(30 + 3 * 3));  // the text and three spaces
        EXPECT_EQ(a->duration, 1000);
        EXPECT_EQ(a->reverse_duration, 0u);
        // Without the duration style: 40 px/s, 39 px in 975 ms.
        lv_obj_set_style_anim_duration(label, 0, 0);
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        a = lv_anim_get(label, nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->duration, 975);
        // A text that fits does not move.
        lv_label_set_text(label, "AA");
        EXPECT_EQ(lv_anim_get(label, nullptr), nullptr);
        EXPECT_EQ(ofs(), 0);
    });
}

TEST(Label, CircularScrollDrawsASecondCopyAndClipModeClips) {
    expect_run([] {
        g_now = 0;
        lv_tick_set_cb([] { return g_now; });
        TestDisplay td;
        lvt::make_display(td, 30, 9, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = make_label(td, "A.A.A.", 12, LV_SIZE_CONTENT, LV_LABEL_LONG_MODE_CLIP);
        lv_refr_now(td.disp);
        // Row 5 of "A" is "#..#.", of "." "#."; only the first 12 columns show.
        EXPECT_EQ(lvt::l8_picture(td, 0, 5, 14, 5), "#..#.#.#..#....\n");
        lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        reinterpret_cast<lv_label_t*>(label)->offset.x = -19;  // 21 + 9 - 19: the copy starts at 11
        lv_anim_delete(label, nullptr);
        lv_obj_invalidate(label);
        lv_refr_now(td.disp);
        EXPECT_EQ(lvt::l8_picture(td, 0, 5, 14, 5), "#..........#...\n");
    });
}

}  // namespace
