// Pixels of small displays against hand-checked pictures.
#include "lvgl_test_util.h"

#include <lv_themes.h>

namespace {

using lvt::TestDisplay;

TEST(Render, FirstRefreshFlushesTheWholeFrameOnce) {
    TestDisplay td;
    auto r = lvt::run([&] {
        lvt::make_display(td, 40, 12, LV_COLOR_FORMAT_L8);
        lv_timer_handler();
        EXPECT_EQ(td.flushes, 1);
        ASSERT_EQ(td.areas.size(), 1u);
        EXPECT_EQ(td.areas[0], (lv_area_t{0, 0, 39, 11}));
    });
    test::expect_finished(r);
}

}  // namespace
