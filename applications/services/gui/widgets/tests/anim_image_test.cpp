// Animated images from ".anim" files on a card: the header check, playback steps, ranges, callbacks,
// files that change under playback, and the frames on a rendered display.
#include <anim_image.h>

#include <core/log.h>
#include <core/memmgr.h>

#include <filesystem>

#include "widgets_test_util.h"

namespace {

using wt::TestDisplay;

// The defaults describe a valid file: seven 32-bit fields make 28 bytes, and 6 frames of 2 x 2 x 1
// = 4 bytes bring it to 52. With fps 0 the timer period is 0, so a test can step playback without
// waiting.
struct Header {
    uint32_t magic = 105, version = 0, fps = 0, bpp = 1, width = 2, height = 2, frames = 6;
};

// Frame i of a file: every byte is marker(i).
uint8_t marker(uint32_t i) {
    return uint8_t(0x10 + i);
}

// The header, then frame_count frames of marker bytes; `extra` bytes more (or fewer when negative).
std::string anim_file(const Header& h, int extra = 0) {
    std::string s;
    for (uint32_t v : {h.magic, h.version, h.fps, h.bpp, h.width, h.height, h.frames})
        for (int i = 0; i < 4; i++) s += char(v >> (8 * i));
    uint64_t frame = uint64_t(h.width) * h.height * h.bpp;
    if (frame <= 65536 && frame * h.frames <= 131072)
        for (uint32_t i = 0; i < h.frames; i++) s += std::string(frame, char(marker(i)));
    if (extra > 0) s += std::string(size_t(extra), '\0');
    if (extra < 0) s.resize(s.size() - size_t(-extra));
    return s;
}

lv_obj_t* canvas_of(AnimImage* a) {
    return lv_obj_get_child(&anim_image_get_base(a)->obj, 0);
}

// The frame the canvas shows, by its marker; '-' for the load-error picture.
char shown(AnimImage* a) {
    const uint8_t* buf = static_cast<const uint8_t*>(lv_canvas_get_buf(canvas_of(a)));
    // The error picture is recognised by the address of its data, not by its pixels.
    if (buf == I_load_error_9x9.data) return '-';
    // Undoes marker(): a first byte of 0x13 gives '3'. One character per frame works for frames 0
    // to 9.
    return char('0' + (buf[0] - 0x10));
}

// Finds the animation's timer by its user data, the AnimImage itself, and returns null when there
// is none.
lv_timer_t* timer_of(AnimImage* a) {
    for (lv_timer_t* t = lv_timer_get_next(nullptr); t; t = lv_timer_get_next(t))
        if (lv_timer_get_user_data(t) == a) return t;
    return nullptr;
}

// Runs the library's timers n times (fps 0: one playback step each) and returns the frames shown.
std::string steps(AnimImage* a, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        lv_timer_handler();
        // Read after the timer pass, so the frame already on screen is not part of the result:
        // starting on frame 0, two steps give "12".
        out += shown(a);
    }
    return out;
}

// Separates the log lines of consecutive cases.
void mark(const char* name) {
    KOVA_LOG_I("Test", "case %s", name);
}

// Sorts the AnimImage messages of a console capture into one list per mark() call, in order. A
// case that logged nothing keeps an empty list, and messages before the first mark are dropped.
std::vector<std::vector<std::string>> split_by_case(const std::string& console) {
    std::vector<std::vector<std::string>> out;
    size_t pos = 0;
    // Both markers include the end of the tag and the colour reset, so the message text starts
    // right behind them.
    const std::string test_marker = "][Test] \x1b[0m", anim_marker = "][AnimImage] \x1b[0m";
    while (true) {
        size_t t = console.find(test_marker, pos), an = console.find(anim_marker, pos);
        if (t == std::string::npos && an == std::string::npos) break;
        // npos is the largest size_t, so a marker that no longer occurs loses this comparison and
        // the other kind is taken.
        if (t < an) {
            out.emplace_back();
            pos = t + test_marker.size();
        } else {
            size_t start = an + anim_marker.size();
            // The message ends at the line break, which is not kept.
            size_t end = console.find("\r\n", start);
            if (!out.empty()) out.back().push_back(console.substr(start, end - start));
            pos = end;
        }
    }
    return out;
}

TEST(AnimImage, HeaderChecks) {
    using Lines = std::vector<std::string>;
    const std::string corrupt = "Corrupt or invalid file";
    struct Case {
        const char* name;
        Header header;
        int extra;
        bool loaded;
        uint32_t period;
        Lines lines;
        uint64_t sparse_size = 0;  // the header alone, the file then extended to this size
    } cases[] = {
        {"L8", {.fps = 10}, 0, true, 100, {}},
        {"RGB888", {.fps = 25, .bpp = 3}, 0, true, 40, {}},
        {"fps 100", {.fps = 100}, 0, true, 10, {}},
        {"fps 0", {.fps = 0}, 0, true, 0, {}},
        {"magic", {.magic = 104}, 0, false, 0, {"Invalid magic num: 104", corrupt}},
        {"version", {.version = 1}, 0, false, 0, {"Invalid  format version: 1", corrupt}},
        {"fps 101", {.fps = 101}, 0, false, 0, {"Unsupported fps: 101. Must be less than 100", corrupt}},
        {"bpp 2",
         {.bpp = 2},
         0,
         false,
         0,
         {"Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)", corrupt}},
        {"byte too many",
         {},
         1,
         false,
         0,
         {"Frames: 6, BPP: 1, Width: 2, Height: 2", "Incorrect file size: 53. Expected size: 52", corrupt}},
        {"byte too few",
         {.bpp = 3},
         -1,
         false,
         0,
         {"Frames: 6, BPP: 3, Width: 2, Height: 2", "Incorrect file size: 99. Expected size: 100", corrupt}},
        // 65536 x 65536 pixels wrap to 0 in 32 bits; the 28-byte file must not pass for it.
        {"size wraps",
         {.width = 65536, .height = 65536, .frames = 1},
         0,
         false,
         0,
         {"Frames: 1, BPP: 1, Width: 65536, Height: 65536",
          "Incorrect file size: 28. Expected size: 4294967324", corrupt}},
        // 2^24 x 2^25 pixels, 5 x 2^27 frames: the size wraps to 0 even in 64 bits.
        {"size wraps in 64 bits",
         {.width = 1u << 24, .height = 1u << 25, .frames = 5u << 27},
         0,
         false,
         0,
         {"Frames: 671088640, BPP: 1, Width: 16777216, Height: 33554432",
          "Incorrect file size: 28. Expected size: " + std::to_string(SIZE_MAX), corrupt}},
        // A frame is one heap block: at most 64 KiB, whatever the heap's free total.
        {"frame at the limit", {.width = 256, .height = 256, .frames = 2}, 0, true, 0, {}},
        {"frame over the limit",
         {.width = 256, .height = 257, .frames = 1},
         0,
         false,
         0,
         {"Frame too large: 65792 bytes, at most 65536"},
         28 + 65792},
        {"frame of 1.99 MB",
         {.width = 1000, .height = 1994, .frames = 1},
         0,
         false,
         0,
         {"Frame too large: 1994000 bytes, at most 65536"},
         28 + 1994000},
        // The file does hold 65536 x 65536 bytes: the frame size must not wrap to 0.
        {"frame of 4 GiB",
         {.width = 65536, .height = 65536, .frames = 1},
         0,
         false,
         0,
         {"Frame too large: 4294967296 bytes, at most 65536"},
         28 + (uint64_t(1) << 32)},
        {"no frames", {.frames = 0}, 0, false, 0, {corrupt}},
        {"short header", {}, -(52 - 27), false, 0, {"Failed to read file header"}},
    };
    storage_test::TempCard card;
    for (const Case& c : cases) {
        const std::string file = std::string("ext/anim/") + c.name + ".anim";
        if (c.sparse_size) {
            card.write(file, anim_file(c.header).substr(0, 28));
            std::filesystem::resize_file(card.host_path(file), c.sparse_size);
        } else {
            card.write(file, anim_file(c.header, c.extra));
        }
    }

    test::RunResult r = wt::run_with_card(card, [&] {
        TestDisplay back;
        wt::back_display(back);
        for (const Case& c : cases) {
            mark(c.name);
            AnimImage* a = anim_image_alloc(wt::screen_of(back));
            std::string path = std::string("/ext/anim/") + c.name + ".anim";
            EXPECT_EQ(anim_image_set_source(a, path.c_str()), c.loaded) << c.name;
            lv_timer_t* timer = timer_of(a);
            ASSERT_NE(timer, nullptr);
            if (c.loaded) {
                EXPECT_EQ(shown(a), '0') << c.name;
                EXPECT_EQ(timer->period, c.period) << c.name;
                EXPECT_FALSE(lv_timer_get_paused(timer)) << c.name;
                EXPECT_EQ(anim_image_get_frame_rate(a), c.header.fps);
            } else {
                EXPECT_EQ(shown(a), '-') << c.name;
                EXPECT_TRUE(lv_timer_get_paused(timer)) << c.name;
                anim_image_stop(a);  // nothing to stop: no log, no crash
            }
            widget_free(anim_image_get_base(a));
        }
        mark("missing");
        AnimImage* a = anim_image_alloc(wt::screen_of(back));
        EXPECT_FALSE(anim_image_set_source(a, "/ext/anim/missing.anim"));
        EXPECT_EQ(shown(a), '-');
        anim_image_stop(a);
    });
    test::expect_finished(r);
    auto logged = split_by_case(r.console);
    ASSERT_EQ(logged.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(logged[i], cases[i].lines) << cases[i].name;
    EXPECT_EQ(logged.back(), Lines{"Failed to open file /ext/anim/missing.anim"});
}

TEST(AnimImage, RangesWaitingRangesAndCompletion) {
    storage_test::TempCard card;
    card.write("ext/anim/six.anim", anim_file({}));
    Header two;
    two.frames = 2;
    card.write("ext/anim/two.anim", anim_file(two));
    test::expect_finished(wt::run_with_card(card, [&] {
        TestDisplay back;
        wt::back_display(back);
        AnimImage* a = anim_image_alloc(wt::screen_of(back));
        int completed = 0;
        anim_image_set_completed_callback(
            a, [](AnimImage*, void* context) { ++*static_cast<int*>(context); }, &completed);

        // All frames, looping.
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/six.anim"));
        EXPECT_EQ(shown(a), '0');
        EXPECT_EQ(anim_image_get_frame_count(a), 6u);
        EXPECT_EQ(steps(a, 8), "12345012");

        // A waiting range starts when the current one passes its end, then completes once.
        anim_image_set_range(a, 1, 2, false, true);
        EXPECT_EQ(steps(a, 3), "345");
        EXPECT_EQ(completed, 0);
        EXPECT_EQ(steps(a, 2), "12");
        EXPECT_EQ(completed, 1);
        EXPECT_TRUE(lv_timer_get_paused(timer_of(a)));
        EXPECT_EQ(steps(a, 3), "222");
        EXPECT_EQ(completed, 1);

        // Beyond the last frame: clamped to it. Without looping the range ends after frame 5.
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/six.anim"));
        anim_image_set_range(a, 3, 99, false, false);
        EXPECT_EQ(shown(a), '3');
        EXPECT_EQ(steps(a, 4), "4555");
        EXPECT_EQ(completed, 2);
        // A two-frame file plays both frames.
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/two.anim"));
        EXPECT_EQ(shown(a), '0');
        EXPECT_EQ(steps(a, 4), "1010");
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/six.anim"));
        anim_image_set_range(a, 40, 50, true, false);
        EXPECT_EQ(shown(a), '5');
        EXPECT_EQ(steps(a, 3), "555");

        // Looping switched off while playing.
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/six.anim"));
        EXPECT_EQ(steps(a, 2), "12");
        anim_image_set_loop(a, false);
        EXPECT_EQ(steps(a, 5), "34555");
        EXPECT_EQ(completed, 3);

        // Stopped: nothing moves any more.
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/six.anim"));
        EXPECT_EQ(steps(a, 1), "1");
        anim_image_stop(a);
        EXPECT_EQ(steps(a, 3), "111");
        EXPECT_EQ(completed, 3);

        // Deleting a playing animation gives back everything it held (the heap's own bookkeeping
        // moves a few bytes; a leak would grow with every round).
        auto round = [&] {
            AnimImage* b = anim_image_alloc(wt::screen_of(back));
            ASSERT_TRUE(anim_image_set_source(b, "/ext/anim/six.anim"));
            EXPECT_EQ(steps(b, 2), "12");
            widget_free(anim_image_get_base(b));
        };
        round();
        size_t free_before = xPortGetFreeHeapSize();
        for (int i = 0; i < 20; i++) round();
        EXPECT_LT(std::abs(long(xPortGetFreeHeapSize()) - long(free_before)), 64);
    }));
}

TEST(AnimImage, FrameCallbackComesBeforeItsFrameAndNamesTheNext) {
    storage_test::TempCard card;
    card.write("ext/anim/six.anim", anim_file({}));
    test::expect_finished(wt::run_with_card(card, [&] {
        TestDisplay back;
        wt::back_display(back);
        AnimImage* a = anim_image_alloc(wt::screen_of(back));
        // Each call notes the frame on screen and asks for the next index of the list.
        static std::string calls;
        static const uint32_t next[] = {4, 2, 4, 2};
        static int call;
        calls.clear();
        call = 0;
        // The 2 is the first frame to be announced; after that the callback's return value picks
        // the next one.
        anim_image_set_frame_callback(
            a, 2,
            [](AnimImage* instance, void*) -> uint32_t {
                calls += shown(instance);
                // Three calls are expected in nine steps: before frame 2 it returns 4, before
                // frame 4 it returns 2, and before frame 2 of the second pass it returns 4. The
                // fourth entry is spare.
                return next[call++];
            },
            nullptr);
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/six.anim"));
        // Announcing a frame does not change the order of playback: the indexes returned by the
        // callback are not jumped to.
        EXPECT_EQ(steps(a, 9), "123450123");
        // Called before frames 2 (frame 1 still shown), 4 and 2 again.
        EXPECT_EQ(calls, "131");
    }));
}

TEST(AnimImage, FileShrinkingDuringPlaybackKeepsTheLastFrame) {
    storage_test::TempCard card;
    card.write("ext/anim/a.anim", anim_file({}));
    test::RunResult r = wt::run_with_card(card, [&] {
        TestDisplay back;
        wt::back_display(back);
        AnimImage* a = anim_image_alloc(wt::screen_of(back));
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/a.anim"));
        // Starts at frame 3 at once, so two steps bring the range to its last frame, 5.
        anim_image_set_range(a, 3, 5, true, false);
        EXPECT_EQ(steps(a, 2), "45");
        mark("shrunk");
        // Frames 3.. are gone: the read fails, then every later step fails its seek back to frame 3.
        std::filesystem::resize_file(card.host_path("ext/anim/a.anim"), 28 + 3 * 4);
        // The 40 bytes left hold the header and frames 0 to 2, none of them in the range, so the
        // canvas keeps frame 5. Each of the three steps logs one message.
        EXPECT_EQ(steps(a, 3), "555");
        // A failed read does not pause playback; the timer keeps trying.
        EXPECT_FALSE(lv_timer_get_paused(timer_of(a)));
        mark("again");
        // The shrunk file no longer matches its header; a good file plays again.
        EXPECT_FALSE(anim_image_set_source(a, "/ext/anim/a.anim"));
        // Three frames also make 28 + 3 x 4 = 40 bytes, the size of the shrunk file. What differs
        // is the frame count in the header, which now matches.
        card.write("ext/anim/a.anim", anim_file({.frames = 3}));
        ASSERT_TRUE(anim_image_set_source(a, "/ext/anim/a.anim"));
        EXPECT_EQ(steps(a, 4), "1201");
    });
    test::expect_finished(r);
    auto logged = split_by_case(r.console);
    // The first load comes before any mark, and the final good load must add no messages to the
    // second list.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], (std::vector<std::string>{"Failed to read a frame from file",
                                                   "Failed to seek file /ext/anim/a.anim",
                                                   "Failed to seek file /ext/anim/a.anim"}));
    EXPECT_EQ(logged[1], (std::vector<std::string>{"Frames: 6, BPP: 1, Width: 2, Height: 2",
                                                   "Incorrect file size: 40. Expected size: 52",
                                                   "Corrupt or invalid file"}));
}

TEST(AnimImage, FramesAppearOnTheDisplays) {
    storage_test::TempCard card;
    // The grey file comes straight from anim_file(). The coloured one keeps only the first 24
    // bytes, six fields, and gets its frame count of 3 and 18 bytes of pixels by hand: marker
    // bytes are equal in all channels and could not show a swapped order.
    card.write("ext/anim/grey.anim", anim_file({.width = 3, .height = 2, .frames = 3}));
    // Three RGB888 frames of two pixels, each pixel B, G, R.
    card.write("ext/anim/rgb.anim",
               anim_file({.bpp = 3, .width = 2, .height = 1, .frames = 0}).substr(0, 24) +
                   std::string("\x03\0\0\0", 4) +
                   std::string("\x30\x20\x10\x03\x02\x01\x60\x50\x40\x06\x05\x04", 12) +
                   std::string(6, '\0'));
    test::expect_finished(wt::run_with_card(card, [&] {
        TestDisplay back, front;
        wt::front_display(front);
        wt::back_display(back);
        AnimImage* grey = anim_image_alloc(wt::screen_of(back));
        AnimImage* colour = anim_image_alloc(wt::screen_of(front));
        ASSERT_TRUE(anim_image_set_source(grey, "/ext/anim/grey.anim"));
        ASSERT_TRUE(anim_image_set_source(colour, "/ext/anim/rgb.anim"));
        // Each round draws both displays first and steps afterwards, so frame 0 is checked as
        // loaded and frame 1 after a single step.
        for (uint32_t frame : {0u, 1u}) {
            lv_refr_now(back.disp);
            lv_refr_now(front.disp);
            // Covers one column and one row more than the 3 x 2 picture; those pixels must stay
            // black.
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 4; x++)
                    EXPECT_EQ(lvt::l8(back, x, y), x < 3 && y < 2 ? marker(frame) : 0)
                        << frame << ":" << x << "," << y;
            // The file bytes 30 20 10 are blue, green and red, so the pixel reads 0x102030.
            EXPECT_EQ(lvt::rgb(front, 0, 0), frame ? 0x405060u : 0x102030u);
            EXPECT_EQ(lvt::rgb(front, 1, 0), frame ? 0x040506u : 0x010203u);
            EXPECT_EQ(lvt::rgb(front, 2, 0), 0u);
            EXPECT_EQ(lvt::rgb(front, 0, 1), 0u);
            // One pass advances both animations, since both files have fps 0.
            lv_timer_handler();
        }

        // A failed source shows the load-error picture in the canvas.
        EXPECT_FALSE(anim_image_set_source(grey, "/ext/anim/none.anim"));
        lv_refr_now(back.disp);
        // The last two numbers are the far corner, itself included: 9, 2 covers ten columns and
        // three rows, the tenth column being background.
        EXPECT_EQ(lvt::l8_picture(back, 0, 0, 9, 2), lvt::rows({"666666666.", "6.......6.", "6.6...6.6."}));
        widget_free(anim_image_get_base(colour));
    }));
}

}  // namespace
