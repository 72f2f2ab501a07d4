// Texts of the panels' object trees, one line per change.
#include "ui_log.h"

#include <lvgl_private.h>

#include <cerrno>
#include <cstring>

namespace uilog {

namespace {

// Turns a display's object tree into one string of quoted label texts and writes a line when that
// string differs from the display's previous one. visible_texts runs collect over four layers, and
// on_flush compares the result with last_. open has to succeed first, because on_flush does
// nothing while file_ is null.
void quote(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text; *p; p++) {
        switch (*p) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += *p;
        }
    }
    out += '"';
}

void collect(const lv_obj_t* obj, std::string& out) {
    if (!obj || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if (lv_obj_check_type(obj, &lv_label_class)) {
        const char* text = lv_label_get_text(obj);
        // The leading space separates the texts from the display name and leaves no trailing space
        // when there are none.
        out += ' ';
        quote(out, text ? text : "");
    }
    // A label's children are visited too, after its own text.
    const uint32_t count = lv_obj_get_child_count(obj);
    for (uint32_t i = 0; i < count; i++) collect(lv_obj_get_child(obj, int32_t(i)), out);
}

}  // namespace

std::string visible_texts(lv_display_t* display) {
    std::string out;
    collect(lv_display_get_layer_bottom(display), out);
    collect(lv_display_get_screen_active(display), out);
    collect(lv_display_get_layer_top(display), out);
    collect(lv_display_get_layer_sys(display), out);
    return out;
}

UiLog::~UiLog() {
    // A destructor cannot report a failed write; call close() first to learn of one.
    std::string ignored;
    close(ignored);
}

bool UiLog::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = "--ui-log: cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void UiLog::on_flush(uint64_t time_us, int display_index, lv_display_t* display) {
    if (!file_ || display_index < 0 || display_index > 1) return;
    std::string texts = visible_texts(display);
    // seen_ tells "no line yet" from "no texts", so a display without labels still gets its first
    // line.
    if (seen_[display_index] && texts == last_[display_index]) return;
    seen_[display_index] = true;
    std::fprintf(file_, "%llu.%06llu %s%s\n", (unsigned long long)(time_us / 1000000),
                 (unsigned long long)(time_us % 1000000), display_index == 0 ? "front" : "back",
                 texts.c_str());
    last_[display_index] = std::move(texts);
    lines_++;
}

bool UiLog::close(std::string& error) {
    if (!file_) return true;
    const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    // Closed even after a failed flush, so the handle is released; a second close() then returns
    // true.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) {
        error = "--ui-log: write failed";
        return false;
    }
    return true;
}

}  // namespace uilog
