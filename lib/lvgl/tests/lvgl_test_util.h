#pragma once
// Runs the graphics library inside a simulated run, with displays whose frames the tests read back.
#include <core/memmgr.h>
#include <core/thread.h>
#include <lvgl.h>
#include <lvgl_private.h>
#include <system_run.h>

#include <functional>
#include <string>
#include <vector>

namespace lvt {

struct TestDisplay {
    lv_display_t* disp = nullptr;
    uint8_t* buf = nullptr;
    int32_t w = 0, h = 0;
    lv_color_format_t cf = LV_COLOR_FORMAT_L8;
    int flushes = 0;
    std::vector<lv_area_t> areas;  // the area of each flush
};

inline void flush_cb(lv_display_t* d, const lv_area_t* a, uint8_t* px) {
    auto* td = static_cast<TestDisplay*>(lv_display_get_user_data(d));
    EXPECT_EQ(px, td->buf);
    td->flushes++;
    td->areas.push_back(*a);
    lv_display_flush_ready(d);
}

// A display of w x h pixels in cf with one full-frame buffer in direct mode, the way the GUI sets
// one up; `theme` (optional) is created for it and set.
inline void make_display(TestDisplay& td, int32_t w, int32_t h, lv_color_format_t cf,
                         lv_theme_t* (*theme)(lv_display_t*) = nullptr) {
    td.w = w;
    td.h = h;
    td.cf = cf;
    uint32_t size = uint32_t(w * h) * lv_color_format_get_size(cf);
    td.buf = static_cast<uint8_t*>(memmgr_malloc(size));  // owned by the display user, like the GUI
    td.disp = lv_display_create(w, h);
    lv_display_set_user_data(td.disp, &td);
    lv_display_set_flush_cb(td.disp, flush_cb);
    lv_display_set_color_format(td.disp, cf);
    lv_display_set_buffers(td.disp, td.buf, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    if(theme) lv_display_set_theme(td.disp, theme(td.disp));
}

// lv_deinit deletes the render thread last, and the system's OS layer refuses to delete threads by
// ending the run with this crash: a run that stops the library ends there.
inline const std::string kStopCrash = "KovaOsal: Cannot delete threads";

inline bool& stop_reached() {
    static bool reached = false;
    return reached;
}

// Stops the library: the last call of a run (it ends the run).
inline void stop_library() {
    stop_reached() = true;
    lv_deinit();
    ADD_FAILURE() << "lv_deinit returned without deleting the render thread";
}

// The result of a run that called stop_library: ending there counts as finishing.
inline test::RunResult stopped(test::RunResult result) {
    if (stop_reached() && test::crashed_with(result, kStopCrash)) {
        result.outcome.kind = sim::OutcomeKind::Finished;
        result.outcome.message.clear();
    }
    stop_reached() = false;
    return result;
}

// Runs body with the library started (tick from the kernel); the library is stopped at the end.
inline test::RunResult run(const std::function<void()>& body, const test::RunConfig& config = {}) {
    return stopped(test::run_in_system(
        [&] {
            lv_init();
            lv_tick_set_cb(kova_get_tick);
            lv_delay_set_cb(kova_delay_ms);
            body();
            stop_library();
        },
        config));
}

// Luminance picture of an L8 frame: '.' for 0, '#' for 255, otherwise the value's first hex digit
// in lower case ('0'..'f').
inline std::string l8_picture(const TestDisplay& td, int32_t x1 = 0, int32_t y1 = 0, int32_t x2 = -1,
                              int32_t y2 = -1) {
    if(x2 < 0) x2 = td.w - 1;
    if(y2 < 0) y2 = td.h - 1;
    std::string out;
    for(int32_t y = y1; y <= y2; y++) {
        for(int32_t x = x1; x <= x2; x++) {
            uint8_t v = td.buf[y * td.w + x];
            out += v == 0 ? '.' : v == 255 ? '#' : "0123456789abcdef"[v >> 4];
        }
        out += '\n';
    }
    return out;
}

inline uint8_t l8(const TestDisplay& td, int32_t x, int32_t y) { return td.buf[y * td.w + x]; }

// RGB888 pixel as 0xRRGGBB.
inline uint32_t rgb(const TestDisplay& td, int32_t x, int32_t y) {
    const uint8_t* p = td.buf + (y * td.w + x) * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline std::string rows(std::initializer_list<const char*> lines) {
    std::string s;
    for(const char* l : lines) s += std::string(l) + "\n";
    return s;
}

// A plain object without theme styles.
inline lv_obj_t* bare(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    return o;
}

// Number of styles on the object (theme, added and local ones).
inline uint32_t style_count(const lv_obj_t* o) { return o->style_cnt; }

inline lv_area_t coords(const lv_obj_t* o) {
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    return a;
}

}  // namespace lvt

inline bool operator==(const lv_area_t& a, const lv_area_t& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

inline std::ostream& operator<<(std::ostream& os, const lv_area_t& a) {
    return os << "(" << a.x1 << "," << a.y1 << ")-(" << a.x2 << "," << a.y2 << ")";
}
