// Flex layout, label, progress bar and image modules on the displays' real themes.
#include <anim_image.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <progress_bar.h>

#include "widgets_test_util.h"

namespace {

using wt::TestDisplay;

// A body that does not run to its end fails the test, even when none of its own checks did.
void expect_run(const std::function<void()>& body) {
    test::expect_finished(lvt::run(body));
}

lv_obj_t* obj(Widget* w) {
    return &w->obj;
}
// Works for the label, the progress bar and the image alike, as each keeps its content in the
// first child.
lv_obj_t* inner(Widget* w) {
    return lv_obj_get_child(obj(w), 0);
}

// A w x h child without theme styles.
lv_obj_t* box(Widget* parent, int32_t w, int32_t h) {
    // Without theme styles a box has no padding or border that could shift the measured positions.
    lv_obj_t* o = lvt::bare(obj(parent));
    lv_obj_set_size(o, w, h);
    return o;
}

TEST(FlexLayout, SpacingGoesAlongTheFlowOnly) {
    expect_run([] {
        TestDisplay back;
        wt::back_display(back);
        for (FlexLayoutType type : {FlexLayoutTypeColumn, FlexLayoutTypeRow}) {
            FlexLayout* layout = flex_layout_alloc(wt::screen_of(back), type);
            Widget* base = flex_layout_get_base(layout);
            widget_set_padding(base, 0, 0, 0, 0);
            // Both gaps start at a known 1, so the test sees the gap that changes and also the one
            // that must not: after a spacing of 5 a column has 5 between rows and still 1 between
            // columns.
            lv_obj_set_style_pad_row(obj(base), 1, 0);
            lv_obj_set_style_pad_column(obj(base), 1, 0);
            flex_layout_set_spacing(layout, 5);
            bool column = type == FlexLayoutTypeColumn;
            EXPECT_EQ(lv_obj_get_style_pad_row(obj(base), 0), column ? 5 : 1);
            EXPECT_EQ(lv_obj_get_style_pad_column(obj(base), 0), column ? 1 : 5);
            lv_obj_t* a = box(base, 10, 10);
            lv_obj_t* b = box(base, 10, 10);
            // Coordinates are out of date until the layout has run.
            lv_obj_update_layout(obj(base));
            lv_area_t ca = lvt::coords(a), cb = lvt::coords(b);
            if (column) {
                // y2 is the last row inside the box, hence the + 1: a box on rows 0 to 9 with a
                // gap of 5 puts the next one at row 15.
                EXPECT_EQ(cb.y1, ca.y2 + 1 + 5);
                EXPECT_EQ(cb.x1, ca.x1);
            } else {
                EXPECT_EQ(cb.x1, ca.x2 + 1 + 5);
                EXPECT_EQ(cb.y1, ca.y1);
            }
            // Clears the screen for the other flow, so the two layouts never lie side by side.
            flex_layout_free(layout);
        }
    });
}

TEST(FlexLayout, AlignmentAndChildSizingFollowTheFlow) {
    expect_run([] {
        TestDisplay back;
        wt::back_display(back);
        FlexLayout* column = flex_layout_alloc(wt::screen_of(back), FlexLayoutTypeColumn);
        Widget* base = flex_layout_get_base(column);
        EXPECT_STREQ(lv_obj_get_class(obj(base))->name, "widget-flex-layout");
        // Three different values in the order main, cross, track, so that a mix-up between the
        // places would show.
        flex_layout_set_align(column, FlexLayoutAlignSpaceBetween, FlexLayoutAlignEnd, FlexLayoutAlignStart);
        EXPECT_EQ(lv_obj_get_style_flex_main_place(obj(base), 0), LV_FLEX_ALIGN_SPACE_BETWEEN);
        EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj(base), 0), LV_FLEX_ALIGN_END);
        EXPECT_EQ(lv_obj_get_style_flex_track_place(obj(base), 0), LV_FLEX_ALIGN_START);

        // Direct children fill the cross axis; a grandchild is left alone.
        Widget* child = widget_alloc(base);
        Widget* grandchild = widget_alloc(child);
        // Set explicitly, so a width forced on it from outside would replace the content size
        // checked below.
        widget_set_size_content(grandchild);
        // In a column the cross axis is the width; in the row further down it is the height.
        EXPECT_EQ(lv_obj_get_style_width(obj(child), 0), LV_PCT(100));
        EXPECT_EQ(lv_obj_get_style_width(obj(grandchild), 0), LV_SIZE_CONTENT);
        FlexLayout* row = flex_layout_alloc(base, FlexLayoutTypeRow);
        Widget* in_row = widget_alloc(flex_layout_get_base(row));
        EXPECT_EQ(lv_obj_get_style_height(obj(in_row), 0), LV_PCT(100));
        // Asks whether a width was set on the object at all. Reading the style value would return
        // a default and could not tell the two apart.
        EXPECT_FALSE(lv_obj_has_style_prop(obj(in_row), 0, LV_STYLE_WIDTH));

        // Another flow (wrapping) sizes nothing.
        lv_obj_set_flex_flow(obj(base), LV_FLEX_FLOW_COLUMN_WRAP);
        Widget* in_wrap = widget_alloc(base);
        EXPECT_FALSE(lv_obj_has_style_prop(obj(in_wrap), 0, LV_STYLE_WIDTH));
    });
}

TEST(Label, FollowsItsWidgetsSizeInAFlexColumn) {
    expect_run([] {
        TestDisplay back;
        wt::back_display(back);
        FlexLayout* column = flex_layout_alloc(wt::screen_of(back), FlexLayoutTypeColumn);
        widget_set_padding(flex_layout_get_base(column), 0, 0, 0, 0);
        Label* label = label_alloc(flex_layout_get_base(column));
        Widget* base = label_get_base(label);
        label_set_text(label, "Hi");
        lv_obj_update_layout(obj(base));
        // The class default is content width, but the column stretches its direct children, so the
        // label spans all 160 pixels of the display.
        EXPECT_EQ(lv_obj_get_width(obj(base)), 160);
        EXPECT_EQ(lv_obj_get_width(inner(base)), lv_obj_get_content_width(obj(base)));
        // The column leaves the main axis alone, so the height keeps the default content size and
        // the inner label follows it.
        EXPECT_EQ(lv_obj_get_style_height(inner(base), 0), LV_SIZE_CONTENT);

        widget_set_size_content(base);
        // The layout changes the outer width, and the resulting size event makes the inner label
        // switch from 100 % to content size.
        lv_obj_update_layout(obj(base));
        EXPECT_EQ(lv_obj_get_style_width(inner(base), 0), LV_SIZE_CONTENT);
        int32_t text_width = lv_obj_get_width(inner(base));
        EXPECT_GT(text_width, 0);
        // Loose limits, as the exact width depends on the font: "Hi" must be nowhere near the 160
        // pixels it was stretched to before.
        EXPECT_LT(text_width, 30);
        EXPECT_EQ(lv_obj_get_content_width(obj(base)), text_width);
    });
}

TEST(Label, TextIsTheLabelsOwnCopy) {
    expect_run([] {
        TestDisplay back;
        wt::back_display(back);
        Label* label = label_alloc(wt::screen_of(back));
        lv_obj_t* lv_label = inner(label_get_base(label));
        EXPECT_STREQ(lv_obj_get_class(obj(label_get_base(label)))->name, "widget-label");
        EXPECT_FALSE(lv_obj_has_flag(obj(label_get_base(label)), LV_OBJ_FLAG_SCROLLABLE));

        char buffer[] = "Installing";
        label_set_text(label, buffer);
        // Changing the caller's buffer afterwards must not reach the screen.
        buffer[0] = 'X';
        EXPECT_STREQ(lv_label_get_text(lv_label), "Installing");
        const char* shown = lv_label_get_text(lv_label);
        EXPECT_NE(shown, buffer);
        // Source and destination are the same memory here, which a plain clear-and-copy would turn
        // into an empty text.
        label_set_text(label, shown);  // the buffer the label shows
        EXPECT_STREQ(lv_label_get_text(lv_label), "Installing");
        // Skipping the five characters "Insta" leaves "lling", a source that overlaps the string
        // being written.
        label_set_text(label, lv_label_get_text(lv_label) + 5);  // a tail of it
        EXPECT_STREQ(lv_label_get_text(lv_label), "lling");
        // The argument points into the string about to be replaced; the result is right because
        // formatting ends before the string is touched.
        label_set_text_fmt(label, "%s %d%%", lv_label_get_text(lv_label), 42);
        EXPECT_STREQ(lv_label_get_text(lv_label), "lling 42%");
        lv_obj_update_layout(lv_label);
        EXPECT_GT(lv_obj_get_width(lv_label), 0);
        widget_free(label_get_base(label));  // the destructor frees the string (leaks show in asan runs)
    });
}

TEST(Label, StyleSetters) {
    expect_run([] {
        TestDisplay back, front;
        wt::front_display(front);
        wt::back_display(back);
        // The two displays have themes of their own, so the starting colour, the fonts and the
        // setters are checked on both.
        for (TestDisplay* td : {&back, &front}) {
            Label* label = label_alloc(wt::screen_of(*td));
            lv_obj_t* lv_label = inner(label_get_base(label));
            // The themes know the class: white text in the display's normal font.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(lv_label, 0)) & 0xFFFFFF, 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(lv_label, 0), lv_display_get_theme(td->disp)->font_normal);
            // The channels all differ, so a swapped red and blue would not read 0x102030. Alpha
            // goes to the text opacity and does not affect the colour.
            label_set_text_color(label, Color{.b = 0x30, .g = 0x20, .r = 0x10, .a = 0x80});
            // The mask drops the top byte, which is not part of the red, green and blue value.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(lv_label, 0)) & 0xFFFFFF, 0x102030u);
            EXPECT_EQ(lv_obj_get_style_text_opa(lv_label, 0), 0x80);
            const lv_theme_t* theme = lv_display_get_theme(td->disp);
            struct {
                LabelFontSize size;
                const lv_font_t* font;
            } fonts[] = {{LabelFontSizeSmall, theme->font_small},
                         {LabelFontSizeNormal, theme->font_normal},
                         {LabelFontSizeLarge, theme->font_large}};
            // Fonts are compared by address with those of the display's own theme, so no font is
            // named here.
            for (auto& f : fonts) {
                label_set_text_font_size(label, f.size);
                EXPECT_EQ(lv_obj_get_style_text_font(lv_label, 0), f.font);
            }
            label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 1234);
            EXPECT_EQ(lv_label_get_long_mode(lv_label), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
            // An arbitrary number, to show that the duration arrives unchanged in the animation
            // style.
            EXPECT_EQ(lv_obj_get_style_anim_duration(lv_label, 0), 1234u);
        }
    });
}

TEST(ProgressBar, FillIsTheValueAsAPercentageOfTheBar) {
    expect_run([] {
        TestDisplay back;
        wt::back_display(back);
        Widget* holder = widget_alloc(wt::screen_of(back));
        widget_set_padding(holder, 0, 0, 0, 0);
        // With a holder of 100 pixels and no padding, one per cent is one pixel and the expected
        // widths equal the values.
        lv_obj_set_width(obj(holder), 100);
        ProgressBar* bar = progress_bar_alloc(holder);
        Widget* base = progress_bar_get_base(bar);
        // Replaces the default height of 100 %. The fill takes the full height of the bar, so it
        // must measure 8 for all values.
        widget_set_height(base, 8);
        widget_set_padding(base, 0, 0, 0, 0);
        lv_obj_t* fill = inner(base);
        EXPECT_STREQ(lv_obj_get_class(obj(base))->name, "widget-progress-bar");
        EXPECT_STREQ(lv_obj_get_class(fill)->name, "widget-progress-bar-fill");
        EXPECT_EQ(lv_obj_get_style_bg_opa(fill, 0), LV_OPA_COVER);  // the theme's fill style
        lv_obj_update_layout(obj(base));
        EXPECT_EQ(lv_obj_get_width(fill), 0) << "empty before any value";
        struct {
            int32_t value, width;
        } cases[] = {{0, 0}, {37, 37}, {100, 100}, {150, 150}};
        // The last value, 150, makes the fill wider than its track: the width is not limited to
        // 100 %.
        for (auto& c : cases) {
            progress_bar_set_value(bar, c.value);
            lv_obj_update_layout(obj(base));
            EXPECT_EQ(lv_obj_get_width(fill), c.width) << c.value;
            EXPECT_EQ(lv_obj_get_height(fill), 8) << c.value;
        }
        progress_bar_set_value(bar, -10);
        // For a negative value just the stored percentage is compared, not a width in pixels.
        EXPECT_EQ(lv_obj_get_style_width(fill, 0), LV_PCT(-10));
    });
}

TEST(Image, MissingFileShowsTheLoadErrorPicture) {
    storage_test::TempCard card;
    // A 3 x 2 L8 ".bin" image.
    const uint8_t bin[] = {
        0x19, LV_COLOR_FORMAT_L8, 0, 0, 3, 0, 2, 0, 3, 0, 0, 0, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    // The first 12 bytes are the header with width 3, height 2 and a stride of 3 bytes; the two
    // rows FF 00 FF and 00 FF 00 follow.
    card.write("ext/img/ok.bin", std::string(reinterpret_cast<const char*>(bin), sizeof(bin)));
    test::expect_finished(wt::run_with_card(card, [] {
        TestDisplay back;
        wt::back_display(back);
        Image* image = image_alloc(wt::screen_of(back));
        Widget* base = image_get_base(image);
        EXPECT_STREQ(lv_obj_get_class(obj(base))->name, "widget-image");

        EXPECT_TRUE(image_set_source(image, "/ext/img/ok.bin"));
        lv_refr_now(back.disp);
        // '#' is a full pixel and '.' a black one. The area is one column and one row larger than
        // the picture, so the background around it is checked too.
        EXPECT_EQ(lvt::l8_picture(back, 0, 0, 3, 2), lvt::rows({"#.#.", ".#..", "...."}));

        EXPECT_FALSE(image_set_source(image, "/ext/img/missing.bin"));
        // After a failure the source is the built-in picture, not the previous file, which had
        // loaded well.
        EXPECT_EQ(lv_image_get_src(inner(base)), &I_load_error_9x9);
        lv_refr_now(back.disp);
        // Magenta on the grey-scale panel, the transparent pixels show the black background.
        EXPECT_EQ(lvt::l8_picture(back, 0, 0, 9, 9),
                  lvt::rows({"666666666.", "6.......6.", "6.6...6.6.", "6..6.6..6.", "6...6...6.",
                             "6..6.6..6.", "6.6...6.6.", "6.......6.", "666666666.", ".........."}));
        // The error picture does not stick: the same widget accepts a valid file afterwards.
        EXPECT_TRUE(image_set_source(image, "/ext/img/ok.bin")) << "a good file again";
    }));
}

TEST(Modules, BadArgumentsAreFatal) {
    // Each call breaks one rule and keeps the other arguments valid, so the stop can be put down
    // to that rule. Size 3 is one past LabelFontSizeLarge and ends in the switch's default branch;
    // LabelLongContentModeCount is 5, one above the highest mode allowed.
    struct Case {
        const char* name;
        void (*call)(Widget* screen);
    } cases[] = {
        {"flex type", [](Widget* s) { flex_layout_alloc(s, FlexLayoutTypeMax); }},
        {"cross align",
         [](Widget* s) {
             // The second alignment is the cross axis, where SpaceEvenly is refused; the main and
             // track values are valid.
             flex_layout_set_align(flex_layout_alloc(s, FlexLayoutTypeRow), FlexLayoutAlignStart,
                                   FlexLayoutAlignSpaceEvenly, FlexLayoutAlignStart);
         }},
        {"font size", [](Widget* s) { label_set_text_font_size(label_alloc(s), LabelFontSize(3)); }},
        {"long mode",
         [](Widget* s) { label_set_long_content_mode(label_alloc(s), LabelLongContentModeCount, 0); }},
        {"null text", [](Widget* s) { label_set_text(label_alloc(s), nullptr); }},
        {"null path", [](Widget* s) { image_set_source(image_alloc(s), nullptr); }},
        {"null parent", [](Widget*) { label_alloc(nullptr); }},
        {"null bar", [](Widget*) { progress_bar_set_value(nullptr, 1); }},
    };
    for (const Case& c : cases) {
        // The display is set up inside the body, so no case depends on one left behind by a run
        // that ended in a fatal check.
        wt::expect_fatal(
            [&] {
                TestDisplay back;
                wt::back_display(back);
                c.call(wt::screen_of(back));
            },
            c.name);
    }
}

}  // namespace
