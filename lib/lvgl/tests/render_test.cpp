// Pixels of small displays against hand-checked pictures and values.
#include "lvgl_test_util.h"

#include <vector>

namespace {

using lvt::bare;
using lvt::TestDisplay;

// Each call gets its own lv_init and lv_deinit through lvt::run, so no widget or style passes from
// one test to the next.
void expect_run(const std::function<void()>& body) { test::expect_finished(lvt::run(body)); }

// Both ends are included: x1 = 2 and x2 = 21 give 20 values. They are widened to int so that a
// failed comparison prints numbers and not characters.
std::vector<int> l8_row(const TestDisplay& td, int32_t y, int32_t x1, int32_t x2) {
    std::vector<int> v;
    for(int32_t x = x1; x <= x2; x++) v.push_back(lvt::l8(td, x, y));
    return v;
}

TEST(Render, FirstRefreshFlushesTheWholeFrameOnce) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        // Goes through the library's timers, as the running GUI does, where most other tests force
        // a refresh with lv_refr_now.
        lv_timer_handler();
        EXPECT_EQ(td.flushes, 1);
        ASSERT_EQ(td.areas.size(), 1u);
        // Area corners are inclusive, so a 40 x 12 frame ends at (39, 11).
        EXPECT_EQ(td.areas[0], (lv_area_t{0, 0, 39, 11}));
        lv_timer_handler();  // nothing changed: no flush
        EXPECT_EQ(td.flushes, 1);
    });
}

// The fixed position (1, 2) is what the pixel coordinates in the label tests rest on. The font is
// 7 pixels high with 1 below the base line, so a 5-pixel capital starts at y = 2 + (7 - 1 - 5) =
// 3.
lv_obj_t* white_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_pos(label, 1, 2);
    lv_obj_set_style_text_font(label, &lv_font_tiny5_8, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    return label;
}

TEST(Render, LabelInL8) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = white_label(lv_display_get_screen_active(td.disp), "Hi");
        lv_refr_now(td.disp);
        // H fills columns 1 to 4 of the frame and i column 6. With the blank column after each
        // letter that makes 5 + 2 = 7.
        EXPECT_EQ(lv_obj_get_width(label), 7);
        EXPECT_EQ(lv_obj_get_height(label), 7);
        EXPECT_EQ(lvt::l8_picture(td, 0, 1, 8, 9), lvt::rows({
                                                     ".........",
                                                     ".........",
                                                     ".#..#.#..",
                                                     ".#..#....",
                                                     ".####.#..",
                                                     ".#..#.#..",
                                                     ".#..#.#..",
                                                     ".........",
                                                     ".........",
                                                 }));
        // A character the font lacks draws nothing and takes no room.
        lv_label_set_text(label, "H\xe2\x82\xaci");
        // The three escaped bytes are one UTF-8 character, U+20AC. The last escape ends before the
        // i because i is not a hex digit.
        lv_refr_now(td.disp);
        EXPECT_EQ(lv_obj_get_width(label), 7);
        // One row through the crossbar of the H is enough: the i is still in column 6, directly
        // after the H and its gap.
        EXPECT_EQ(lvt::l8_picture(td, 0, 5, 8, 5), ".####.#..\n");
    });
}

TEST(Render, LabelInRgb888WithOpacity) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* label = white_label(lv_display_get_screen_active(td.disp), "Hi");
        lv_obj_set_style_text_color(label, lv_color_hex(0x123456), 0);
        lv_refr_now(td.disp);
        // (1, 3) is the top of the left stem of the H, and (2, 3) is the gap beside it.
        EXPECT_EQ(lvt::rgb(td, 1, 3), 0x123456u);
        EXPECT_EQ(lvt::rgb(td, 2, 3), 0x000000u);
        // bytes in memory: blue, green, red
        EXPECT_EQ(td.buf[(3 * 40 + 1) * 3], 0x56);
        // Nothing opaque below: direct mode draws over the previous frame's pixels.
        lv_obj_set_style_text_opa(label, 128, 0);
        lv_refr_now(td.disp);
        // The stem is mixed with the same colour left from the last frame. The two weights, 127
        // and 128, add up to 255 while the sum is divided by 256, so each channel drops by one:
        // 0x12 = 18 gives 18 * 255 >> 8 = 17 = 0x11.
        EXPECT_EQ(lvt::rgb(td, 1, 3), 0x113355u);
        lv_obj_t* bottom = lv_display_get_layer_bottom(td.disp);
        // An opaque bottom layer gives each redraw a known background, so the result no longer
        // depends on the frame before.
        lv_obj_set_style_bg_opa(bottom, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(bottom, lv_color_black(), 0);
        lv_obj_invalidate(label);
        lv_refr_now(td.disp);
        // Per channel, 18 * 127 >> 8 = 8, 52 * 127 >> 8 = 25 and 86 * 127 >> 8 = 42, that is 0x08,
        // 0x19 and 0x2A.
        EXPECT_EQ(lvt::rgb(td, 1, 3), 0x08192Au);  // mix (255 * 128) >> 8 = 127 over black
    });
}

// The back display's progress bar: a white track at opacity 51 and a white fill, both with radius 3.
TEST(Render, RoundedBarOnL8) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 24, 12, LV_COLOR_FORMAT_L8);
        lv_obj_t* bar = lv_bar_create(lv_display_get_screen_active(td.disp));
        lv_obj_remove_style_all(bar);
        lv_obj_set_pos(bar, 2, 2);
        // Placed at x = 2 and 20 wide, the bar covers columns 2 to 21 and rows 2 to 9, which
        // leaves a two-pixel border of untouched frame around it.
        lv_obj_set_size(bar, 20, 8);
        lv_obj_set_style_bg_opa(bar, 51, 0);
        lv_obj_set_style_bg_color(bar, lv_color_white(), 0);
        lv_obj_set_style_radius(bar, 3, 0);
        // The indicator is a separate part with its own style values. Those set with selector 0
        // belong to the track and do not reach the fill, so opacity, colour and radius are given
        // again.
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
        lv_obj_set_style_radius(bar, 3, LV_PART_INDICATOR);
        // Half of the default range 0 to 100 fills 10 of the 20 columns. Without animation the
        // value is final before the single refresh that follows.
        lv_bar_set_value(bar, 50, LV_ANIM_OFF);
        lv_refr_now(td.disp);
        // Track: 255 * 51 >> 8 = 50 inside; its corner coverage 128 and 240 gives 24 and 47.
        // Fill over it: corner mixes 128 and 240 with the track below.
        EXPECT_EQ(l8_row(td, 2, 2, 21), (std::vector<int>{0, 139, 241, 255, 255, 255, 255, 241, 152, 50, 50, 50, 50,
                                                           50, 50, 50, 50, 47, 24, 0}));
        // Both corner mixes show in this row. On the left the fill lies over the track's own
        // corner: (255 * 128 + 24 * 127) >> 8 = 139. On the right it lies over the full track:
        // (255 * 128 + 50 * 127) >> 8 = 152.
        EXPECT_EQ(l8_row(td, 3, 2, 21), (std::vector<int>{139, 255, 255, 255, 255, 255, 255, 255, 255, 152, 50, 50,
                                                           50, 50, 50, 50, 50, 50, 50, 24}));
        EXPECT_EQ(l8_row(td, 4, 2, 21), (std::vector<int>{241, 255, 255, 255, 255, 255, 255, 255, 255, 241, 50, 50,
                                                           50, 50, 50, 50, 50, 50, 50, 47}));
        // Rows 5 and 6 are the straight middle between the 3-pixel corners above and below, so
        // they must be equal.
        EXPECT_EQ(l8_row(td, 5, 2, 21), l8_row(td, 6, 2, 21));
        EXPECT_EQ(l8_row(td, 9, 2, 21), l8_row(td, 2, 2, 21));  // the bottom mirrors the top
        // Columns 1 and 22 are the direct neighbours of the bar and must stay black.
        EXPECT_EQ(lvt::l8(td, 1, 5), 0);
        EXPECT_EQ(lvt::l8(td, 22, 5), 0);
    });
}

// The front display's progress bar: an opaque 0x333333 track; the fill's gradient spans the track.
TEST(Render, GradientBarOnRgb888) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 12, 4, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* bar = lv_bar_create(lv_display_get_screen_active(td.disp));
        lv_obj_remove_style_all(bar);
        // No position is set, so the bar covers columns 0 to 9 and the full height of the display.
        lv_obj_set_size(bar, 10, 4);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), 0);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
        lv_obj_set_style_bg_color(bar, lv_color_hex(0x104224), LV_PART_INDICATOR);
        lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
        // Fills columns 0 to 4. The gradient is still laid out over all 10 columns, so the fill
        // shows just its first half.
        lv_bar_set_value(bar, 50, LV_ANIM_OFF);
        lv_refr_now(td.disp);
        EXPECT_EQ(lvt::rgb(td, 0, 0), 0x104224u);
        // The end colour has weight 28 and the start colour 255 - 28 = 227. Green: (0x42 * 227 +
        // 0xA3 * 28) >> 8 = 76 = 0x4C. A gradient squeezed into the 5 filled columns would be
        // further along here.
        EXPECT_EQ(lvt::rgb(td, 1, 0), 0x104C28u);  // entry 1 of 10: mix 255 / 9 = 28
        EXPECT_EQ(lvt::rgb(td, 5, 0), 0x333333u);  // beyond the fill: the track
        // Column 10 is the first one right of the bar.
        EXPECT_EQ(lvt::rgb(td, 10, 0), 0x000000u);
        lv_bar_set_value(bar, 100, LV_ANIM_OFF);
        lv_refr_now(td.disp);
        // Column 1 has the same colour as at value 50, which shows that a change of value uncovers
        // more of the gradient and does not stretch it. Row 3 also shows that the colour is
        // constant down a column.
        EXPECT_EQ(lvt::rgb(td, 1, 3), 0x104C28u);
        EXPECT_EQ(lvt::rgb(td, 9, 0), 0x16A34Au);
    });
}

TEST(Render, IndexedImageWithRecolour) {
    // Runs the same image through both display formats; each pass starts the library anew.
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_RGB888}) {
        expect_run([cf] {
            TestDisplay td;
            lvt::make_display(td, 10, 3, cf);
            // Two palette entries of 4 bytes each come first, then one byte for the single row of
            // 8 pixels. The leftmost pixel is the top bit, so 0xA5 = 10100101 reads white, black,
            // white, black, black, white, black, white.
            static const uint8_t data[] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA5};  // palette black, white
            // The widget refers to this descriptor and its pixel data beyond the call that sets
            // the source, so both are static. The reset below clears what the pass before left in
            // it.
            static lv_image_dsc_t dsc;
            dsc = lv_image_dsc_t{};
            dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
            dsc.header.cf = LV_COLOR_FORMAT_I1;
            dsc.header.w = 8;
            dsc.header.h = 1;
            // Bytes per row: 8 pixels of one bit fit in 1 byte.
            dsc.header.stride = 1;
            dsc.data_size = sizeof(data);
            dsc.data = data;
            lv_obj_t* img = lv_image_create(lv_display_get_screen_active(td.disp));
            lv_image_set_src(img, &dsc);
            lv_obj_set_pos(img, 1, 1);
            lv_refr_now(td.disp);
            std::vector<uint32_t> plain, recoloured;
            // Reads row 1, where the image is placed, in the format of the current pass, so one
            // loop serves both.
            auto px = [&](int32_t x) { return cf == LV_COLOR_FORMAT_L8 ? lvt::l8(td, x, 1) : lvt::rgb(td, x, 1); };
            for(int32_t x = 1; x <= 8; x++) plain.push_back(px(x));
            lv_obj_set_style_image_recolor(img, lv_color_hex(0x808080), 0);
            // Recolouring mixes 128 with weight 128 into each palette colour. White becomes (255 *
            // 127 + 128 * 128) >> 8 = 190 = 0xBE and black 128 * 128 >> 8 = 64 = 0x40.
            lv_obj_set_style_image_recolor_opa(img, 128, 0);
            lv_refr_now(td.disp);
            for(int32_t x = 1; x <= 8; x++) recoloured.push_back(px(x));
            uint32_t w = cf == LV_COLOR_FORMAT_L8 ? 255 : 0xFFFFFF, k = 0;
            uint32_t r1 = cf == LV_COLOR_FORMAT_L8 ? 190 : 0xBEBEBE, r0 = cf == LV_COLOR_FORMAT_L8 ? 64 : 0x404040;
            EXPECT_EQ(plain, (std::vector<uint32_t>{w, k, w, k, k, w, k, w}));
            EXPECT_EQ(recoloured, (std::vector<uint32_t>{r1, r0, r1, r0, r0, r1, r0, r1}));
            // Columns 0 and 9 frame the image, which covers 1 to 8; they catch a row drawn too
            // wide or shifted.
            EXPECT_EQ(px(0), 0u);
            EXPECT_EQ(px(9), 0u);
        });
    }
}

TEST(Render, CanvasBuffersInL8Rgb888AndI1) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 12, 4, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = lv_display_get_screen_active(td.disp);
        // The canvases work directly in memory owned by the caller, so these buffers must stay
        // valid as long as the widgets do, which is past the end of the body.
        static uint8_t l8[2 * 2];
        static uint8_t rgb[2 * 2 * 3];
        // 2 palette colours of 4 bytes and 2 rows of 1 byte make 10 bytes, so the pixels begin at
        // index 8.
        static uint8_t i1[2 * 4 + 1 * 2];  // palette, then one byte per row
        lv_obj_t* a = lv_canvas_create(scr);
        lv_canvas_set_buffer(a, l8, 2, 2, LV_COLOR_FORMAT_L8);
        lv_canvas_fill_bg(a, lv_color_hex(0x808080), LV_OPA_COVER);
        lv_canvas_set_px(a, 1, 1, lv_color_white(), LV_OPA_COVER);
        lv_obj_t* b = lv_canvas_create(scr);
        lv_obj_set_pos(b, 3, 0);
        lv_canvas_set_buffer(b, rgb, 2, 2, LV_COLOR_FORMAT_RGB888);
        // Drawn to the L8 display, 255 red becomes 255 * 77 >> 8 = 76.
        lv_canvas_fill_bg(b, lv_color_hex(0xFF0000), LV_OPA_COVER);  // red: luminance 76
        lv_obj_t* c = lv_canvas_create(scr);
        lv_obj_set_pos(c, 6, 0);
        lv_canvas_set_buffer(c, i1, 2, 2, LV_COLOR_FORMAT_I1);
        lv_canvas_set_palette(c, 0, lv_color32_make(0, 0, 0, 255));
        lv_canvas_set_palette(c, 1, lv_color32_make(255, 255, 255, 255));
        // In an indexed canvas the colour argument is no colour: blue 1 selects palette entry 1,
        // which is white.
        lv_canvas_set_px(c, 1, 0, lv_color_make(0, 0, 1), LV_OPA_COVER);  // index from the blue channel
        lv_canvas_set_px(c, 0, 1, lv_color_make(0, 0, 1), LV_OPA_COVER);
        // Pixel (1, 0) is the second bit from the top of the first row byte, 0x40; pixel (0, 1) is
        // the top bit of the next row's byte, 0x80.
        EXPECT_EQ(i1[8], 0x40);
        EXPECT_EQ(i1[9], 0x80);
        lv_refr_now(td.disp);
        // The canvases start at columns 0, 3 and 6 with an empty column between them. The picture
        // shows the high hex digit, so 128 appears as 8 and 76 as 4.
        EXPECT_EQ(lvt::l8_picture(td, 0, 0, 7, 1), "88.44..#\n8#.44.#.\n");
        EXPECT_EQ(lvt::l8(td, 0, 0), 128);
        EXPECT_EQ(lvt::l8(td, 3, 0), 76);
    });
}

TEST(Render, ObjectOpacityMultipliesBackgroundOpacity) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 8, 4, LV_COLOR_FORMAT_L8);
        lv_obj_t* back = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_size(back, 8, 4);
        lv_obj_set_style_bg_opa(back, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(back, lv_color_hex(0x606060), 0);
        lv_obj_t* front = bare(back);
        lv_obj_set_size(front, 2, 2);
        // Object opacity and background opacity multiply: 128 * 128 >> 8 = 64, which gives a mix
        // weight of 255 * 64 >> 8 = 63.
        lv_obj_set_style_opa(front, 128, 0);
        lv_obj_set_style_bg_opa(front, 128, 0);
        lv_obj_set_style_bg_color(front, lv_color_white(), 0);
        lv_refr_now(td.disp);
        // (255 * 63 + 96 * 192) >> 8 = 134. If just one of the two opacities counted, the result
        // would be 174.
        EXPECT_EQ(lvt::l8(td, 0, 0), 134);
        EXPECT_EQ(lvt::l8(td, 2, 0), 96);
    });
}

TEST(Render, BlendModes) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 8, 4, LV_COLOR_FORMAT_L8);
        lv_obj_t* back = bare(lv_display_get_screen_active(td.disp));
        lv_obj_set_size(back, 8, 4);
        lv_obj_set_style_bg_opa(back, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(back, lv_color_hex(0x606060), 0);  // 96
        const lv_blend_mode_t modes[] = {LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE, LV_BLEND_MODE_MULTIPLY,
                                         LV_BLEND_MODE_DIFFERENCE};
        for(int i = 0; i < 4; i++) {
            lv_obj_t* box = bare(back);
            // The boxes sit side by side, 2 columns each, so each one blends with the grey of the
            // back object and not with another box.
            lv_obj_set_pos(box, i * 2, 0);
            lv_obj_set_size(box, 2, 2);
            lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(box, lv_color_hex(0x404040), 0);  // 64
            lv_obj_set_style_blend_mode(box, modes[i], 0);
        }
        lv_refr_now(td.disp);
        EXPECT_EQ(lvt::l8(td, 0, 0), 160);  // 96 + 64
        EXPECT_EQ(lvt::l8(td, 2, 0), 32);   // 96 - 64
        EXPECT_EQ(lvt::l8(td, 4, 0), 24);   // 96 * 64 >> 8
        EXPECT_EQ(lvt::l8(td, 6, 0), 32);   // |96 - 64|
        // Row 2 lies below the 2-pixel boxes and still shows the plain background.
        EXPECT_EQ(lvt::l8(td, 0, 2), 96);
    });
}

TEST(Render, OnlyInvalidatedAreasAreRedrawnAndFlushed) {
    expect_run([] {
        TestDisplay td;
        lvt::make_display(td, 40, 30, LV_COLOR_FORMAT_L8);
        lv_obj_t* scr = lv_display_get_screen_active(td.disp);
        // Builds a 10 x 10 opaque box without a colour; the colours are set later, so that each
        // change invalidates exactly one box.
        auto box = [&](int32_t x, int32_t y) {
            lv_obj_t* o = bare(scr);
            lv_obj_set_pos(o, x, y);
            lv_obj_set_size(o, 10, 10);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
            return o;
        };
        lv_obj_t* a = box(0, 0);
        lv_obj_t* b = box(5, 5);
        lv_obj_t* c = box(25, 15);
        lv_refr_now(td.disp);
        // Drops the first flush, which covers the whole frame, so that the next comparison sees
        // just the partial ones.
        td.areas.clear();
        // Overlapping areas whose bounding box is not smaller than both stay apart.
        lv_obj_set_style_bg_color(a, lv_color_hex(0x808080), 0);
        // Boxes a and b overlap, but their bounding box is 15 x 15 = 225 pixels against 100 + 100
        // = 200 for the two, so joining them would draw more.
        lv_obj_set_style_bg_color(b, lv_color_hex(0x808080), 0);
        lv_obj_set_style_bg_color(c, lv_color_hex(0x808080), 0);
        // The marker must be written after the first refresh and before the next one: a pixel that
        // still reads 7 afterwards was not redrawn.
        memset(td.buf, 7, 40 * 30);  // pixels outside the areas are not touched
        lv_refr_now(td.disp);
        // The areas arrive in the order in which they were invalidated.
        EXPECT_EQ(td.areas, (std::vector<lv_area_t>{{0, 0, 9, 9}, {5, 5, 14, 14}, {25, 15, 34, 24}}));
        EXPECT_EQ(lvt::l8(td, 20, 20), 7);
        EXPECT_EQ(lvt::l8(td, 0, 0), 128);
        EXPECT_EQ(lvt::l8(td, 30, 20), 128);
        td.areas.clear();
        lv_obj_set_pos(c, 26, 15);  // old and new areas overlap enough to be joined
        lv_refr_now(td.disp);
        // The old columns 25 to 34 and the new 26 to 35 join to 11 x 10 = 110 pixels, fewer than
        // the 200 of two separate areas.
        EXPECT_EQ(td.areas, (std::vector<lv_area_t>{{25, 15, 35, 24}}));
    });
}

}  // namespace
