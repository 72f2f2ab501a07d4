#pragma once
// Widget tests: the graphics library started inside a run, with a card and the storage service for
// the modules that read files, and the displays' real themes.
#include <lv_fs_storage.h>
#include <lv_themes.h>
#include <lvgl_test_util.h>
#include <storage_fixture.h>
#include <widget.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace wt {

using lvt::TestDisplay;

// Runs body with the storage service on card, the library started and its storage driver registered.
inline test::RunResult run_with_card(const storage_test::TempCard& card, const std::function<void()>& body) {
    return lvt::stopped(test::run_in_system([&] {
        storage_test::start_storage(card.path());
        lv_init();
        lv_tick_set_cb(kova_get_tick);
        lv_delay_set_cb(kova_delay_ms);
        lv_storage_driver_init();
        body();
        lvt::stop_library();
    }));
}

inline void back_display(TestDisplay& td) {
    lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8, lv_theme_back_alloc);
}
inline void front_display(TestDisplay& td) {
    lvt::make_display(td, 72, 16, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
}

inline Widget* screen_of(const TestDisplay& td) {
    return reinterpret_cast<Widget*>(lv_display_get_screen_active(td.disp));
}

// The messages of the log lines with tag, in order (header and colour codes removed).
inline std::vector<std::string> log_messages(const std::string& console, const std::string& tag) {
    std::vector<std::string> out;
    const std::string marker = "][" + tag + "] \x1b[0m";
    size_t pos = 0;
    while ((pos = console.find(marker, pos)) != std::string::npos) {
        size_t start = pos + marker.size();
        size_t end = console.find("\r\n", start);
        out.push_back(console.substr(start, end - start));
        pos = end;
    }
    return out;
}

// Expects body (run with the library started) to end in a fatal check. A crash leaves the library's
// globals behind, so it runs in a child process.
inline void expect_fatal(const std::function<void()>& body, const char* what) {
    EXPECT_EXIT(
        {
            test::RunResult r = lvt::run(body);
            std::_Exit(test::crashed_with(r, "kova_check failed") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << what;
}

}  // namespace wt
