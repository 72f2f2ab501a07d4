#pragma once
// Small helpers shared by the update executor's scenes.
#include "../update_executor_i.h"

#include <gui/widgets/flex_layout.h>
#include <gui/widgets/image.h>
#include <gui/widgets/label.h>

// The grey of the status line under the back display's content.
inline constexpr Color kUpdateExecutorExtrasColor = {.b = 0x77, .g = 0x77, .r = 0x77, .a = 0xFF};

inline UpdateExecutor* update_executor_from(void* context) {
    kova_check(context);
    return static_cast<UpdateExecutor*>(context);
}

// Holds the GUI lock for a scope.
class GuiLockGuard {
  public:
    explicit GuiLockGuard(Gui* gui) : gui_(gui) { gui_lock(gui_); }
    ~GuiLockGuard() { gui_unlock(gui_); }
    GuiLockGuard(const GuiLockGuard&) = delete;
    GuiLockGuard& operator=(const GuiLockGuard&) = delete;

  private:
    Gui* gui_;
};

// A flex layout with its spacing and alignment.
inline FlexLayout* update_executor_flex(Widget* parent, FlexLayoutType type, int32_t spacing,
                                        FlexLayoutAlign main, FlexLayoutAlign cross) {
    FlexLayout* flex = flex_layout_alloc(parent, type);
    flex_layout_set_spacing(flex, spacing);
    flex_layout_set_align(flex, main, cross, FlexLayoutAlignStart);
    return flex;
}

// A content-sized label showing `text`.
inline Label* update_executor_label(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    widget_set_size_content(label_get_base(label));
    label_set_text(label, text);
    return label;
}

// A content-sized image of the file at `path` (the load-error picture when it cannot be used).
inline Image* update_executor_image(Widget* parent, const char* path) {
    Image* image = image_alloc(parent);
    widget_set_size_content(image_get_base(image));
    image_set_source(image, path);
    return image;
}

// The back display's column (spacing 6, padding 4, 4, 0, 0) in the executor's back container, headed
// by a row holding the icon at `image` and the label `title`; `row` receives that row when asked.
inline FlexLayout* update_executor_back_column(UpdateExecutor* executor, const char* image, const char* title,
                                               Widget** row = nullptr) {
    FlexLayout* column = update_executor_flex(executor->back_container, FlexLayoutTypeColumn, 6,
                                              FlexLayoutAlignCenter, FlexLayoutAlignStart);
    widget_set_padding(flex_layout_get_base(column), 4, 4, 0, 0);
    FlexLayout* head = update_executor_flex(flex_layout_get_base(column), FlexLayoutTypeRow, 5,
                                            FlexLayoutAlignStart, FlexLayoutAlignCenter);
    Widget* head_base = flex_layout_get_base(head);
    widget_set_height_content(head_base);
    update_executor_image(head_base, image);
    update_executor_label(head_base, title);
    if (row) *row = head_base;
    return column;
}
