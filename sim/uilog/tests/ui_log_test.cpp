// Texts of a display's tree: drawing order, hidden subtrees, escaping, one line per change.
#include "ui_log.h"

#include "lvgl_test_util.h"

#include <kernel/sim.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Builds LVGL object trees on test displays and checks the order and quoting of visible label
// texts, when the log gains a line, and the error for a path that cannot be created. The first two
// tests run inside lvt::run; the last needs no display. read_file returns the whole file for an
// exact comparison, and an empty string when the file cannot be opened, so a missing log shows up
// as a mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UiLog, LabelsInDrawingOrderWithoutHiddenOnes) {
    test::expect_finished(lvt::run([] {
        lvt::TestDisplay td;
        lvt::make_display(td, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* screen = lv_display_get_screen_active(td.disp);
        lv_obj_t* row = lv_obj_create(screen);
        lv_label_set_text(lv_label_create(row), "Installing");
        lv_label_set_text(lv_label_create(row), "(1%)");
        lv_obj_t* hidden = lv_obj_create(screen);
        lv_label_set_text(lv_label_create(hidden), "never seen");
        // Only the parent carries the flag, so this checks that the walk drops a whole subtree.
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        lv_label_set_text(lv_label_create(screen), "Wrong \"HW\"\n#[1-13] \\");
        // Layers: bottom before the screen, top and system after it.
        lv_label_set_text(lv_label_create(lv_display_get_layer_sys(td.disp)), "sys");
        // Created after the system layer's label yet expected first: the layer decides, not the
        // creation order.
        lv_label_set_text(lv_label_create(lv_display_get_layer_bottom(td.disp)), "bottom");
        // An empty label still counts and appears as "".
        lv_label_set_text(lv_label_create(lv_display_get_layer_top(td.disp)), "");
        EXPECT_EQ(uilog::visible_texts(td.disp),
                  " \"bottom\" \"Installing\" \"(1%)\" \"Wrong \\\"HW\\\"\\n#[1-13] \\\\\" \"\" \"sys\"");
    }));
}

TEST(UiLog, WritesALineOnlyWhenADisplaysTextsChange) {
    const std::string path = ::testing::TempDir() + "ui_log_test.txt";
    test::expect_finished(lvt::run([&] {
        lvt::TestDisplay front, back;
        lvt::make_display(front, 72, 16, LV_COLOR_FORMAT_RGB888);
        lvt::make_display(back, 160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t* percent = lv_label_create(lv_display_get_screen_active(front.disp));
        lv_label_set_text(percent, "1%");
        sim::HostScope host;
        uilog::UiLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, error)) << error;
        log.on_flush(1500000, 0, front.disp);
        log.on_flush(1500000, 1, back.disp);  // nothing visible: the name alone
        // Same texts 16 ms later: neither display gets a line, not even the one without labels.
        log.on_flush(1516000, 0, front.disp);
        log.on_flush(1516000, 1, back.disp);
        {
            sim::SystemScope system;
            lv_label_set_text(percent, "2%");
        }
        log.on_flush(2032000, 0, front.disp);
        // Five flushes, three lines: the first of each display and the changed front.
        EXPECT_EQ(log.lines(), 3u);
        ASSERT_TRUE(log.close(error)) << error;
    }));
    EXPECT_EQ(read_file(path), "1.500000 front \"1%\"\n1.500000 back\n2.032000 front \"2%\"\n");
}

TEST(UiLog, UnwritablePathIsAClearError) {
    uilog::UiLog log;
    std::string error;
    EXPECT_FALSE(log.open("/nonexistent-dir/x/ui.txt", error));
    EXPECT_NE(error.find("--ui-log: cannot create /nonexistent-dir/x/ui.txt"), std::string::npos) << error;
}

}  // namespace
