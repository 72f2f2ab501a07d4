// The styles the two themes give each class, the fonts they name, and the bottom layer.
#include <lv_themes.h>
#include <lvgl_test_util.h>

#include "widget_classes.h"

namespace {

using lvt::TestDisplay;

// Hands the whole test body to lvt::run and passes what that returns to test::expect_finished. The
// displays and objects are therefore created inside the lambdas, as locals of the body, and not in
// the TEST functions around them.
void expect_run(const std::function<void()>& body) { test::expect_finished(lvt::run(body)); }

// lv_color_to_u32 sets the top byte to 0xFF, so white comes back as 0xFFFFFFFF; the mask leaves
// 0xFFFFFF, which compares directly with a 0xRRGGBB literal.
uint32_t hex(lv_color_t c) { return lv_color_to_u32(c) & 0xFFFFFF; }

TEST(Theme, BottomLayerOnlyThenEveryNewObject) {
    expect_run([] {
        TestDisplay back;
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        // The bottom layer is drawn beneath the active screen, so its opaque black is the backdrop
        // wherever the screen paints nothing.
        lv_obj_t* bottom = lv_display_get_layer_bottom(back.disp);
        EXPECT_EQ(lv_obj_get_style_bg_opa(bottom, 0), LV_OPA_COVER);
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(bottom, 0)), 0x000000u);
        // A background style on the active screen would hide the bottom layer, so a count of 0
        // matters here as much as the colour above.
        for(lv_obj_t* o : {lv_display_get_screen_active(back.disp), lv_display_get_layer_top(back.disp),
                           lv_display_get_layer_sys(back.disp)})
            EXPECT_EQ(lvt::style_count(o), 0u);
        // The theme is applied while lv_obj_create runs, so the styles are there without a further
        // call. The width of 3 belongs to the scrollbar part and leaves the object's own width
        // alone.
        lv_obj_t* plain = lv_obj_create(lv_display_get_screen_active(back.disp));
        EXPECT_EQ(hex(lv_obj_get_style_text_color(plain, 0)), 0xAAAAAAu);
        EXPECT_EQ(lv_obj_get_style_width(plain, LV_PART_SCROLLBAR), 3);
        lv_obj_t* flex = widgets::create(widgets::flex_layout, lv_display_get_screen_active(back.disp));
        EXPECT_EQ(lvt::style_count(flex), 0u);  // no theme style at all
    });
}

TEST(Theme, LabelsAreWhiteInTheDisplaysNormalFont) {
    expect_run([] {
        TestDisplay back, front;
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        // Both displays exist at once, and the theme font getters find the theme through the
        // object's display. A lookup through a single shared theme would fail one of the two rows.
        struct Case {
            TestDisplay* td;
            const lv_font_t* normal;
            const lv_font_t* small;
            const lv_font_t* large;
        } cases[] = {{&back, &lv_font_ark_regular_10, &lv_font_tiny5_8, &lv_font_ark_regular_10},
                     {&front, &lv_font_tiny5_8, &lv_font_tiny_6, &lv_font_ark_numerals_regular_10}};
        for(const Case& c : cases) {
            lv_obj_t* root = widgets::create(widgets::widget, lv_display_get_screen_active(c.td->disp));
            lv_obj_t* inner = nullptr;
            lv_obj_t* w = widgets::text(root, "Installing", &inner);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(inner, 0)), 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(inner, 0), c.normal);
            EXPECT_EQ(lv_obj_get_style_bg_opa(w, 0), LV_OPA_TRANSP);
            EXPECT_EQ(lv_theme_get_font_small(inner), c.small);
            EXPECT_EQ(lv_theme_get_font_normal(inner), c.normal);
            EXPECT_EQ(lv_theme_get_font_large(inner), c.large);
            lv_obj_set_style_text_font(w, lv_theme_get_font_small(w), 0);  // a local style wins
            // The font was set on w but is read from the label inside it. Text font is inherited,
            // so the change arrives only while no style on the label itself names a font; on the
            // back display the answer moves from lv_font_ark_regular_10 to lv_font_tiny5_8.
            EXPECT_EQ(lv_obj_get_style_text_font(inner, 0), c.small);
        }
    });
}

TEST(Theme, ProgressBarsAndFocusStates) {
    expect_run([] {
        TestDisplay back, front;
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        lv_obj_t* fill = nullptr;
        lv_obj_t* bar = widgets::progress(lv_display_get_screen_active(back.disp), 8, 50, &fill);
        // 51 of 255 is one fifth opacity, so the track is the same white as the text, dimmed by
        // blending with what lies below it.
        EXPECT_EQ(lv_obj_get_style_bg_opa(bar, 0), 51);
        EXPECT_EQ(lv_obj_get_style_radius(bar, 0), 3);
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(bar, 0)), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_bg_opa(fill, 0), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_radius(fill, 0), 3);
        // bar and fill are reused from here on, so the expectations that follow concern the front
        // theme.
        bar = widgets::progress(lv_display_get_screen_active(front.disp), 4, 50, &fill);
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(bar, 0)), 0x333333u);
        EXPECT_EQ(lv_obj_get_style_bg_grad_dir(fill, 0), LV_GRAD_DIR_HOR);
        // With a horizontal gradient the background colour is the left end and the gradient colour
        // the right end.
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(fill, 0)), 0x104224u);
        EXPECT_EQ(hex(lv_obj_get_style_bg_grad_color(fill, 0)), 0x16A34Au);
        // The library bar: the focused style sits on its indicator.
        lv_obj_t* lbar = lv_bar_create(lv_display_get_screen_active(back.disp));
        // Text colour serves as a marker for the attached style. An indicator without a text
        // colour of its own would fall back to the main part's 0xAAAAAA, so white proves that a
        // separate style sits on it.
        EXPECT_EQ(hex(lv_obj_get_style_text_color(lbar, LV_PART_INDICATOR)), 0xFFFFFFu);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(lbar, LV_PART_MAIN)), 0xAAAAAAu);
    });
}

// A plain object whose content overflows shows the back theme's scroll bar: white, 3 pixels wide,
// 20 * 20 / 50 = 8 long, at the top and, after scrolling to the end, at the bottom.
TEST(Theme, ScrollBarOfAnOverflowingObject) {
    expect_run([] {
        TestDisplay back;
        lvt::make_display(back, 24, 20, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        lv_obj_t* box = lv_obj_create(lv_display_get_screen_active(back.disp));
        lv_obj_set_size(box, 20, 20);
        lv_obj_t* tall = lv_obj_create(box);
        lv_obj_set_size(tall, 10, 50);
        lv_refr_now(back.disp);
        // The picture spans columns 16 to 20. The bar fills 17 to 19, flush with the box's right
        // edge at 19, and column 20 already lies outside the box.
        EXPECT_EQ(lvt::l8_picture(back, 16, 0, 20, 19), lvt::rows({".###.", ".###.", ".###.", ".###.", ".###.",
                                                                     ".###.", ".###.", ".###.", ".....", ".....",
                                                                     ".....", ".....", ".....", ".....", ".....",
                                                                     ".....", ".....", ".....", ".....", "....."}));
        // The request for 100 pixels is cut to the scrollable range, 50 - 20 = 30. With the
        // animation off the position is final when the call returns, so it can be read at once.
        lv_obj_scroll_by_bounded(box, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 30);
        lv_refr_now(back.disp);
        // The bar can travel 20 - 8 = 12 rows, so at the end it covers rows 12 to 19; the picture
        // starts at row 10 and shows two empty rows first.
        EXPECT_EQ(lvt::l8_picture(back, 16, 10, 20, 19), lvt::rows({".....", ".....", ".###.", ".###.", ".###.",
                                                                      ".###.", ".###.", ".###.", ".###.", ".###."}));
        lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_OFF);
        lv_refr_now(back.disp);
        // Row 12 held the bar's first line in the previous picture, so an empty row shows that the
        // refresh erased it although the content still overflows.
        EXPECT_EQ(lvt::l8_picture(back, 16, 12, 20, 12), ".....\n");
    });
}

// Menu classes: a state selects among the styles the theme added.
const lv_obj_class_t menu_item = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "menu-item", 0, 0, 0, 0,
                                  sizeof(lv_obj_t), 0};

TEST(Theme, StatesSelectAmongAddedStyles) {
    expect_run([] {
        TestDisplay back, front;
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        // The class object is local to this test, so the theme cannot know its address and has to
        // recognise it by what it holds, such as its name string.
        lv_obj_t* item = widgets::create(menu_item, lv_display_get_screen_active(back.disp));
        EXPECT_EQ(hex(lv_obj_get_style_text_color(item, 0)), 0xAAAAAAu);
        EXPECT_EQ(lv_obj_get_style_radius(item, 0), 4);
        EXPECT_EQ(lv_obj_get_style_bg_opa(item, 0), LV_OPA_TRANSP);
        // The getters take a part, with 0 for the main one, and use the object's current state.
        // Adding the state is therefore enough to change their answers, with no style added or
        // removed by the test.
        lv_obj_add_state(item, LV_STATE_FOCUSED);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(item, 0)), 0x000000u);  // inverted
        EXPECT_EQ(lv_obj_get_style_bg_opa(item, 0), LV_OPA_COVER);
        // The front theme marks focus differently in its text: it brightens from 0x666666 to
        // white, where the back theme turns it black on an opaque background.
        lv_obj_t* fitem = widgets::create(menu_item, lv_display_get_screen_active(front.disp));
        EXPECT_EQ(hex(lv_obj_get_style_text_color(fitem, 0)), 0x666666u);
        lv_obj_add_state(fitem, LV_STATE_FOCUSED);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(fitem, 0)), 0xFFFFFFu);
    });
}

}  // namespace
