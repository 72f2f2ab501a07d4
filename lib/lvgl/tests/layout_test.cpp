// Sizes, positions and flex placement after the layout pass.
#include "lvgl_test_util.h"

namespace {

using lvt::bare;
using lvt::coords;
using lvt::TestDisplay;

void expect_run(const std::function<void()>& body) { test::expect_finished(lvt::run(body)); }

// A column of three items centred on every axis, as the install scene's back screen is built.
TEST(Layout, FlexColumnCentredWithContentSizedRow) {
    // Vertically, the padding leaves 80 - 8 = 72 px and the items with their gaps take 16 + 6 + 8
    // + 6 + 16 = 52, so the first starts at 4 + (72 - 52) / 2 = 14. The row is as wide as its
    // content, 67 + 3 + 29 = 99, and (148 - 99) / 2 rounds down to x = 24.
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* cont = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_size(cont, 148, 80);
        lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(cont, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_row(cont, 6, 0);
        lv_obj_set_style_pad_ver(cont, 4, 0);
        lv_obj_t* row = bare(cont);
        lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_column(row, 3, 0);
        lv_obj_t* a = bare(row);
        lv_obj_set_size(a, 67, 16);
        lv_obj_t* b = bare(row);
        lv_obj_set_size(b, 29, 16);
        lv_obj_t* full = bare(cont);
        lv_obj_set_size(full, LV_PCT(100), 8);
        lv_obj_t* x = bare(cont);
        lv_obj_set_size(x, 8, 16);
        // The pass has to run before the coordinates are read. It must size the row from its two
        // children before the column can centre it.
        lv_obj_update_layout(cont);
        EXPECT_EQ(coords(row), (lv_area_t{24, 14, 122, 29}));
        EXPECT_EQ(coords(a), (lv_area_t{24, 14, 90, 29}));
        EXPECT_EQ(coords(b), (lv_area_t{94, 14, 122, 29}));
        EXPECT_EQ(coords(full), (lv_area_t{0, 36, 147, 43}));
        EXPECT_EQ(coords(x), (lv_area_t{70, 50, 77, 65}));
    });
}

TEST(Layout, PercentSizesAlignmentAndBorders) {
    // Border and padding take 7 px from each side, so the content area is 86 x 36 and starts at
    // (17, 17). Percentages and alignment both work from that area, not from the outer 100 x 50.
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* parent = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_pos(parent, 10, 10);
        lv_obj_set_size(parent, 100, 50);
        lv_obj_set_style_pad_all(parent, 5, 0);
        lv_obj_set_style_border_width(parent, 2, 0);
        lv_obj_t* child = bare(parent);
        // Half of 86 is 43. The negative percentage would give a height below zero, and the
        // expected result is 0.
        lv_obj_set_size(child, LV_PCT(50), LV_PCT(-10));
        // The offsets are added after alignment: x is 17 + 86 - 43 - 1 = 59 and, with no height, y
        // is 17 + 36 - 2 = 51.
        lv_obj_align(child, LV_ALIGN_BOTTOM_RIGHT, -1, -2);
        lv_obj_t* centred = bare(parent);
        lv_obj_set_size(centred, 11, 7);
        // Parent and child sizes are halved separately: 86 / 2 - 11 / 2 = 43 - 5 = 38, giving x =
        // 55. Halving the difference once would give 54. Likewise y is 17 + 18 - 3, plus the
        // translation of 3, which makes 35.
        lv_obj_center(centred);
        lv_obj_set_style_margin_left(centred, 20, 0);  // margins do not move aligned objects
        lv_obj_set_style_translate_y(centred, 3, 0);
        lv_obj_update_layout(parent);
        EXPECT_EQ(lv_obj_get_width(child), 43);
        EXPECT_EQ(lv_obj_get_height(child), 0);
        EXPECT_EQ(coords(child).x1, 59);
        EXPECT_EQ(coords(child).y1, 51);
        EXPECT_EQ(coords(centred).x1, 55);
        EXPECT_EQ(coords(centred).y1, 35);
        EXPECT_EQ(lv_obj_get_content_width(parent), 86);
    });
}

TEST(Layout, ContentSizeCountsChildrenMarginsPaddingAndBorder) {
    // The width is the child's x, width and right margin plus both sides' padding and border: 5 +
    // 20 + 2 + 2 * (3 + 1) = 35. The height is 6 + 10 + 8 = 24. The hidden child would make the
    // box over 100 px wide if it counted.
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(box, 3, 0);
        lv_obj_set_style_border_width(box, 1, 0);
        lv_obj_t* child = bare(box);
        lv_obj_set_size(child, 20, 10);
        lv_obj_set_pos(child, 5, 6);
        lv_obj_set_style_margin_right(child, 2, 0);
        lv_obj_t* hidden = bare(box);
        lv_obj_set_size(hidden, 100, 100);
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_obj_update_layout(box);
        EXPECT_EQ(lv_obj_get_width(box), 35);
        EXPECT_EQ(lv_obj_get_height(box), 24);
        // A plain object without children or size styles is 130 x 130.
        lv_obj_t* plain = bare(lv_display_get_screen_active(td.disp));
        lv_obj_update_layout(plain);
        EXPECT_EQ(lv_obj_get_width(plain), 130);
        EXPECT_EQ(lv_obj_get_height(plain), 130);
    });
}

struct FlexCase {
    const char* name;
    lv_flex_flow_t flow;
    lv_flex_align_t main, cross, track;
    int32_t gap;
    // Areas include their last pixel, so {0, 0, 9, 3} is 10 x 4. Entries follow the order of
    // creation, also for the reversed row.
    std::vector<lv_area_t> expected;  // of three 10 x 4, 20 x 6 and 5 x 2 items in a 60 x 20 box
};

TEST(Layout, FlexPlacementTable) {
    // The items are 35 px wide together, leaving 25 of 60. Space between puts 25 / 2 = 12 in each
    // gap, space evenly 25 / 4 = 6 in four places, and space around 25 / 6 = 4 on both sides of an
    // item, rounding down. Reversed start packs the 39 px group at the left edge with the first
    // item rightmost, at 39 - 10 = 29. In the wrap case 10 + 30 + 20 fills exactly 60, so only the
    // third item moves to a new track, at y = 6 + 30 = 36, below the box.
    const std::vector<FlexCase> cases = {
        {"row start", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 2,
         {{0, 0, 9, 3}, {12, 0, 31, 5}, {34, 0, 38, 1}}},
        {"row end, cross end", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, 2,
         {{21, 2, 30, 5}, {33, 0, 52, 5}, {55, 4, 59, 5}}},
        {"row centre", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, 2,
         {{10, 8, 19, 11}, {22, 7, 41, 12}, {44, 9, 48, 10}}},
        {"row space between", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 0, {{0, 0, 9, 3}, {22, 0, 41, 5}, {54, 0, 58, 1}}},
        {"row space evenly", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 0, {{6, 0, 15, 3}, {22, 0, 41, 5}, {48, 0, 52, 1}}},
        {"row space around", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 0, {{4, 0, 13, 3}, {22, 0, 41, 5}, {50, 0, 54, 1}}},
        {"column centre (within the track)", LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, 1,
         {{5, 3, 14, 6}, {0, 8, 19, 13}, {7, 15, 11, 16}}},
        {"row reverse", LV_FLEX_FLOW_ROW_REVERSE, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 2,
         {{29, 0, 38, 3}, {7, 0, 26, 5}, {0, 0, 4, 1}}},
        {"row wrap (a full fit stays on the track)", LV_FLEX_FLOW_ROW_WRAP, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 30,
         {{0, 0, 9, 3}, {40, 0, 59, 5}, {0, 36, 4, 37}}},
    };
    for(const FlexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new display for each case keeps styles and children of one case out of the next.
        expect_run([&] {
            TestDisplay td;
            lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
            lv_obj_t* box = bare(lv_display_get_screen_active(td.disp));
            lv_obj_set_size(box, 60, 20);
            lv_obj_set_flex_flow(box, c.flow);
            lv_obj_set_flex_align(box, c.main, c.cross, c.track);
            // This sets the row and the column gap together. The wrap case needs both: one between
            // items, one between tracks.
            lv_obj_set_style_pad_gap(box, c.gap, 0);
            const int32_t sizes[3][2] = {{10, 4}, {20, 6}, {5, 2}};
            std::vector<lv_obj_t*> items;
            for(auto& s : sizes) {
                lv_obj_t* item = bare(box);
                lv_obj_set_size(item, s[0], s[1]);
                items.push_back(item);
            }
            lv_obj_update_layout(box);
            // The index is unchecked, so a new case must list three areas.
            for(size_t i = 0; i < items.size(); i++) EXPECT_EQ(coords(items[i]), c.expected[i]) << "item " << i;
        });
    }
}

TEST(Layout, FlexGrowShareAndIgnoredChildren) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_size(box, 100, 10);
        lv_obj_set_flex_flow(box, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_pad_column(box, 4, 0);
        lv_obj_t* fixed = bare(box);
        lv_obj_set_size(fixed, 20, 10);
        lv_obj_t* g1 = bare(box);
        lv_obj_set_height(g1, 10);
        // The grow values are weights for the space left over: of 72 px, 1 / 4 is 18 (24 to 41)
        // and 3 / 4 is 54 (46 to 99).
        lv_obj_set_flex_grow(g1, 1);
        lv_obj_t* g3 = bare(box);
        lv_obj_set_height(g3, 10);
        lv_obj_set_flex_grow(g3, 3);
        lv_obj_t* floating = bare(box);
        lv_obj_set_size(floating, 5, 5);
        // Were this child part of the flow, its 5 px and one more gap would shrink the growing
        // items. Instead it is aligned to the box corner: 100 - 5 = 95 and 10 - 5 = 5.
        lv_obj_add_flag(floating, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_align(floating, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
        lv_obj_update_layout(box);
        // 100 - 20 - 2 gaps of 4 = 72 to share 1:3.
        EXPECT_EQ(coords(g1), (lv_area_t{24, 0, 41, 9}));
        EXPECT_EQ(coords(g3), (lv_area_t{46, 0, 99, 9}));
        EXPECT_EQ(coords(floating), (lv_area_t{95, 5, 99, 9}));
    });
}

TEST(Layout, ScrollByBoundedStopsAtTheContent) {
    // The content is 50 px high in a 20 px box, so the scroll position ranges from 0 to 30. A
    // negative delta moves the content up and raises the position.
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* box = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_size(box, 50, 20);
        lv_obj_t* tall = bare(box);
        lv_obj_set_size(tall, 10, 50);
        lv_obj_scroll_by_bounded(box, 0, -10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 10);
        EXPECT_EQ(coords(tall).y1, -10);
        // From 10 this would reach 110. It stops at 30, where nothing remains below the visible
        // part.
        lv_obj_scroll_by_bounded(box, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 30);
        EXPECT_EQ(lv_obj_get_scroll_bottom(box), 0);
        lv_obj_scroll_by_bounded(box, 0, 100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
        lv_obj_scroll_by_bounded(box, 0, 5, LV_ANIM_OFF);  // nothing above the top
        EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
    });
}

}  // namespace
