// Rendering cost of the graphics library: wall time for a full frame of each display with a screen
// like the update's install scene, and for a one-label change; system-heap bytes the library holds
// with both displays and that screen. Prints its figures.
#include <core/memmgr.h>
#include <core/thread.h>
#include <lv_themes.h>
#include <lvgl_test_util.h>
#include <widget_classes.h>

#include <chrono>
#include <cstdio>

namespace {

// Builds one small scene on a front and a back display and times how long redrawing it takes.
// Everything happens inside a single lvt::run: the scene is laid out and drawn once, the memory
// figures are read, and then four loops of kFrames redraw whole screens and single labels. The
// lambda writes its averages to variables of main, which prints them once the run has finished.
// The order matters, because the loops must not include first-time layout and the memory figures
// must include it.
constexpr int kFrames = 200;

// The gap applies between both rows and columns. The trailing 0 in the style call selects the main
// part in its default state.
lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap, lv_flex_align_t main, lv_flex_align_t cross) {
    lv_obj_t* f = widgets::create(widgets::flex_layout, parent);
    lv_obj_set_flex_flow(f, flow);
    lv_obj_set_flex_align(f, main, cross, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_gap(f, gap, 0);
    return f;
}

// The steady clock cannot jump when the host's time of day is adjusted.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    int front_flushes = 0, back_flushes = 0;
    double full_front = 0, full_back = 0, change_back = 0, change_front = 0;
    size_t lib_bytes = 0, lib_peak = 0, heap_used = 0;
    auto r = lvt::run([&] {
        // Read before the displays exist, so that the difference taken later includes their frame
        // buffers.
        size_t free_before = xPortGetFreeHeapSize();
        lvt::TestDisplay front, back;
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
        lv_obj_t* back_root = lv_obj_create(lv_display_get_screen_active(back.disp));
        lv_obj_set_size(back_root, 148, 80);
        lv_obj_remove_flag(back_root, LV_OBJ_FLAG_SCROLLABLE);

        lv_obj_t* col = flex(back_root, LV_FLEX_FLOW_COLUMN, 6, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_hor(col, 4, 0);
        lv_obj_t* row = flex(col, LV_FLEX_FLOW_ROW, 5, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_height(row, LV_SIZE_CONTENT);
        widgets::text(row, "Installing");
        lv_obj_t* back_percent = nullptr;
        // The extra argument receives the label whose text can be changed later; the return value
        // is the object to position.
        widgets::text(row, "(1%)", &back_percent);
        widgets::progress(col, 8, 50);
        lv_obj_t* extras = widgets::text(col, "Loading update manifest");
        lv_obj_set_style_text_font(extras, lv_theme_get_font_small(extras), 0);
        lv_obj_t* fcol = flex(lv_display_get_screen_active(front.disp), LV_FLEX_FLOW_COLUMN, 2, LV_FLEX_ALIGN_CENTER,
                              LV_FLEX_ALIGN_START);
        lv_obj_t* line = widgets::create(widgets::widget, fcol);
        lv_obj_set_height(line, LV_SIZE_CONTENT);
        lv_obj_align(widgets::text(line, "Installing"), LV_ALIGN_LEFT_MID, 0, 0);
        lv_obj_t* front_percent = nullptr;
        lv_obj_align(widgets::text(line, "1%", &front_percent), LV_ALIGN_RIGHT_MID, 0, 0);
        widgets::progress(fcol, 4, 50);
        // A null display means all of them. Drawing the first frame here settles layout and
        // styles, so the loops time redraws alone.
        lv_refr_now(nullptr);
        lib_bytes = lv_mem_get_used();
        lib_peak = lv_mem_get_max_used();
        heap_used = free_before - xPortGetFreeHeapSize();

        auto t0 = std::chrono::steady_clock::now();
        for(int i = 0; i < kFrames; i++) {
            // A refresh redraws only what is marked as changed, so without this the loop would
            // time an idle call.
            lv_obj_invalidate(lv_display_get_screen_active(front.disp));
            lv_refr_now(front.disp);
        }
        full_front = seconds_since(t0) / kFrames;
        t0 = std::chrono::steady_clock::now();
        for(int i = 0; i < kFrames; i++) {
            lv_obj_invalidate(lv_display_get_screen_active(back.disp));
            lv_refr_now(back.disp);
        }
        full_back = seconds_since(t0) / kFrames;
        t0 = std::chrono::steady_clock::now();
        for(int i = 0; i < kFrames; i++) {
            // The text alternates, starting with 43% at i = 0, so it differs from the one before
            // in each pass. One object is updated while the rest of the screen stays as it is.
            lv_label_set_text(back_percent, i % 2 ? "(42%)" : "(43%)");
            lv_refr_now(back.disp);
        }
        change_back = seconds_since(t0) / kFrames;
        t0 = std::chrono::steady_clock::now();
        for(int i = 0; i < kFrames; i++) {
            lv_label_set_text(front_percent, i % 2 ? "42%" : "43%");
            lv_refr_now(front.disp);
        }
        change_front = seconds_since(t0) / kFrames;
        // The displays are locals of this lambda, so their counters must be copied out before it
        // returns.
        front_flushes = front.flushes;
        back_flushes = back.flushes;
    });
    // After a failed run the figures may still be zero or partly filled, so none are printed and
    // the exit status reports it.
    if(r.outcome.kind != sim::OutcomeKind::Finished) {
        std::printf("render_bench: the run failed: %s\n", r.outcome.message.c_str());
        return 1;
    }
    std::printf("full frame, front 72x16 RGB888:   %8.1f us wall\n", full_front * 1e6);
    std::printf("full frame, back 160x80 L8:       %8.1f us wall\n", full_back * 1e6);
    std::printf("one-label change, front:          %8.1f us wall\n", change_front * 1e6);
    std::printf("one-label change, back:           %8.1f us wall\n", change_back * 1e6);
    // Each display goes through one full-frame loop and one label loop, hence 2 x 200 = 400
    // refreshes after the first frame.
    std::printf("flushes: front %d, back %d (one first frame each, then %d per loop)\n", front_flushes, back_flushes,
                2 * kFrames);
    std::printf("library heap (lv_malloc) in use:  %8zu bytes (peak %zu), frame buffers not included\n", lib_bytes, lib_peak);
    std::printf("system heap used after start, both displays and the screen, frame buffers included: %zu bytes\n",
                heap_used);
    return 0;
}
