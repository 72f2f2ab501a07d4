#pragma once
// The texts on each panel as they change (--ui-log FILE). After each flush of a display the labels
// of its object tree are collected in drawing order (bottom layer, active screen, top layer, system
// layer; children in child order; hidden objects and everything below them skipped); when they
// differ from the display's last line, one line is written:
//
//   <virtual seconds, 6 decimals> <front|back> "text" "text" ...
//
// Inside the quotes a line feed is written as \n, a quote as \" and a backslash as \\. A display
// with no visible label writes its name alone. Host code.
#include <lvgl.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace uilog {

// The quoted label texts of a display's visible tree, as they appear on a line.
std::string visible_texts(lv_display_t* display);

class UiLog {
  public:
    UiLog() = default;
    ~UiLog();
    UiLog(const UiLog&) = delete;
    UiLog& operator=(const UiLog&) = delete;

    bool open(const std::string& path, std::string& error);
    // `display_index`: 0 front, 1 back (the GUI's display ids).
    void on_flush(uint64_t time_us, int display_index, lv_display_t* display);
    bool close(std::string& error);
    size_t lines() const { return lines_; }

  private:
    std::FILE* file_ = nullptr;
    std::string last_[2];
    bool seen_[2] = {false, false};
    size_t lines_ = 0;
};

}  // namespace uilog
