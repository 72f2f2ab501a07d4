// A screen like the update's install scene built on both displays by another thread under the
// library lock, while the GUI thread runs the library's timers every 8 ms; the frames arrive through
// the flush callbacks.
#include <core/thread.h>
#include <lv_themes.h>
#include <lvgl_test_util.h>

#include "widget_classes.h"

#include <vector>

namespace {

using lvt::TestDisplay;

struct Scene {
    lv_obj_t* back_percent = nullptr;
    lv_obj_t* back_row = nullptr;
    lv_obj_t* back_bar = nullptr;
    lv_obj_t* back_extras = nullptr;
    lv_obj_t* front_line = nullptr;
    lv_obj_t* front_bar = nullptr;
};

lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap, lv_flex_align_t main, lv_flex_align_t cross) {
    lv_obj_t* f = widgets::create(widgets::flex_layout, parent);
    lv_obj_set_flex_flow(f, flow);
    lv_obj_set_flex_align(f, main, cross, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_gap(f, gap, 0);
    return f;
}

void build(Scene& s, lv_obj_t* back_root, lv_obj_t* front_root) {
    lv_obj_t* col = flex(back_root, LV_FLEX_FLOW_COLUMN, 6, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_hor(col, 4, 0);
    s.back_row = flex(col, LV_FLEX_FLOW_ROW, 5, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_height(s.back_row, LV_SIZE_CONTENT);
    widgets::text(s.back_row, "Installing");
    s.back_percent = widgets::text(s.back_row, "(1%)");
    s.back_bar = widgets::progress(col, 8, 50);
    lv_obj_t* inner = nullptr;
    s.back_extras = widgets::text(col, "Loading", &inner);
    lv_obj_set_style_text_font(s.back_extras, lv_theme_get_font_small(s.back_extras), 0);
    lv_obj_set_style_text_color(s.back_extras, lv_color_hex(0x777777), 0);

    lv_obj_t* fcol = flex(front_root, LV_FLEX_FLOW_COLUMN, 2, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    s.front_line = widgets::create(widgets::widget, fcol);
    lv_obj_set_height(s.front_line, LV_SIZE_CONTENT);
    lv_obj_align(widgets::text(s.front_line, "Installing"), LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_align(widgets::text(s.front_line, "1%"), LV_ALIGN_RIGHT_MID, 0, 0);
    s.front_bar = widgets::progress(fcol, 4, 50);
}

bool inside(const lv_area_t& a, int32_t x, int32_t y) { return x >= a.x1 && x <= a.x2 && y >= a.y1 && y <= a.y2; }

TEST(Screens, InstallSceneOnBothDisplays) {
    TestDisplay front, back;
    Scene scene;
    std::vector<uint8_t> back_frame, front_frame, back_after;
    std::vector<lv_area_t> change_areas;
    lv_area_t row, bar, extras, percent, percent_after;
    auto r = lvt::run([&] {
        // As the GUI sets up: front first, then back, each with its theme; the back main root is
        // a plain object 12 pixels narrower than the screen.
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        lv_obj_t* back_root = lv_obj_create(lv_display_get_screen_active(back.disp));
        lv_obj_set_size(back_root, 148, 80);
        lv_obj_remove_flag(back_root, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_t* front_root = lv_display_get_screen_active(front.disp);
        lv_obj_remove_flag(front_root, LV_OBJ_FLAG_SCROLLABLE);

        static Scene* sp;
        static lv_obj_t *broot, *froot;
        static volatile int stage;
        sp = &scene;
        broot = back_root;
        froot = front_root;
        stage = 0;
        KovaThread* worker = kova_thread_alloc_ex(
            "Worker", 4096,
            [](void*) -> int32_t {
                lv_lock();
                build(*sp, broot, froot);
                lv_unlock();
                stage = 1;
                while(stage != 2) kova_delay_ms(1);
                lv_lock();
                lv_label_set_text(lv_obj_get_child(sp->back_percent, 0), "(42%)");
                lv_unlock();
                stage = 3;
                return 0;
            },
            nullptr);
        kova_thread_start(worker);
        for(int i = 0; i < 25; i++) {  // the GUI thread's 8 ms tick
            lv_timer_periodic_handler();
            kova_delay_ms(8);
        }
        EXPECT_EQ(stage, 1);
        back_frame.assign(back.buf, back.buf + 160 * 80);
        front_frame.assign(front.buf, front.buf + 72 * 16 * 3);
        row = lvt::coords(scene.back_row);
        bar = lvt::coords(scene.back_bar);
        extras = lvt::coords(scene.back_extras);
        percent = lvt::coords(scene.back_percent);
        back.areas.clear();
        stage = 2;
        for(int i = 0; i < 10; i++) {
            lv_timer_periodic_handler();
            kova_delay_ms(8);
        }
        EXPECT_EQ(stage, 3);
        change_areas = back.areas;
        percent_after = lvt::coords(scene.back_percent);
        back_after.assign(back.buf, back.buf + 160 * 80);
        kova_thread_join(worker);
        kova_thread_free(worker);
    });
    test::expect_finished(r);

    // Back: a centred column from the 4-pixel left padding: the row (10 high), the bar (8), the
    // extras label (7) with 6-pixel gaps.
    EXPECT_EQ(row, (lv_area_t{4, 21, 143, 30}));
    EXPECT_EQ(bar, (lv_area_t{4, 37, 143, 44}));
    EXPECT_EQ(extras.y1, 51);
    EXPECT_EQ(extras.y2, 57);
    auto b = [&](int32_t x, int32_t y) { return int(back_frame[y * 160 + x]); };
    EXPECT_EQ(b(100, 40), 50);   // the track: white at opacity 51
    EXPECT_EQ(b(30, 40), 255);   // the fill
    EXPECT_EQ(b(4, 37), 0);      // rounded corner
    EXPECT_EQ(b(73, 40), 255);   // the fill's last column (70 of 140)
    EXPECT_EQ(b(74, 40), 50);
    int white_text = 0, grey_text = 0;
    for(int32_t y = 0; y < 80; y++) {
        for(int32_t x = 0; x < 160; x++) {
            int v = b(x, y);
            if(inside(bar, x, y)) continue;
            if(inside(row, x, y)) {
                EXPECT_TRUE(v == 0 || v == 255) << x << "," << y;
                white_text += v == 255;
            } else if(inside(extras, x, y)) {
                EXPECT_TRUE(v == 0 || v == 119) << x << "," << y;  // 0x777777 as luminance
                grey_text += v == 119;
            } else {
                EXPECT_EQ(v, 0) << x << "," << y;
            }
        }
    }
    EXPECT_GT(white_text, 50);
    EXPECT_GT(grey_text, 20);

    // Front: the text line (7 high) and the 4-pixel bar centred in 16 rows with a 2-pixel gap.
    auto f = [&](int32_t x, int32_t y) {
        const uint8_t* p = &front_frame[(y * 72 + x) * 3];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(f(0, 10), 0x104224u);  // the fill's gradient starts at its left edge...
    EXPECT_EQ(f(35, 13), 0x16A34Au);  // ...and ends at its right edge
    EXPECT_EQ(f(36, 10), 0x333333u);
    EXPECT_EQ(f(71, 13), 0x333333u);
    EXPECT_EQ(f(0, 2), 0xFFFFFFu);  // top bar of the 'I'
    for(int32_t x = 0; x < 72; x++) {
        for(int32_t y : {0, 8, 9, 14, 15}) EXPECT_EQ(f(x, y), 0u) << x << "," << y;
    }

    // The percentage change redraws only around that label (which grew by one digit).
    ASSERT_FALSE(change_areas.empty());
    EXPECT_GT(percent_after.x2, percent.x2);
    lv_area_t around;
    lv_area_join(&around, &percent, &percent_after);
    lv_area_increase(&around, 2, 2);
    for(const lv_area_t& a : change_areas) {
        EXPECT_TRUE(inside(around, a.x1, a.y1) && inside(around, a.x2, a.y2)) << a;
    }
    int changed = 0;
    for(int32_t i = 0; i < 160 * 80; i++) {
        if(back_frame[i] != back_after[i]) {
            changed++;
            EXPECT_TRUE(inside(around, i % 160, i / 160)) << i % 160 << "," << i / 160;
        }
    }
    EXPECT_GT(changed, 0);
}

}  // namespace
