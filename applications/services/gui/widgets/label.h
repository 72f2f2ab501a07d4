#pragma once
// Label: a text shown from the widget's own string. The inner library label follows the widget's
// size: content-sized along an axis where the widget is, 100 % where it is not.
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

// Font identifiers of the GUI (carried by a label; the label's operations select fonts by size).
typedef enum {
    GuiFontArkNumeralsCondensed10 = 0,
    GuiFontArkNumeralsRegular10 = 1,
    GuiFontArkNumeralsSmall10 = 2,
    GuiFontArkRegular10 = 3,
    GuiFontArkRegular20 = 4,
    GuiFontBf4x5 = 5,
    GuiFontBf5x7CondensedNumerals = 6,
    GuiFontBf5x7 = 7,
    GuiFontBf7x10 = 8,
    GuiFontCubic12 = 9,
    GuiFontSomybmp7 = 10,
    GuiFontTiny6 = 11,
    GuiFontTiny5_8 = 12,
    GuiFontMax = 13,
} GuiFont;

typedef enum {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

// Equal to lv_label_long_mode_t.
typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

extern const lv_obj_class_t label_class;

Label* label_alloc(Widget* parent);
Widget* label_get_base(Label* label);
// Copies text into the label's own string (text may be the label's current text).
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Text colour (r, g, b) and text opacity a.
void label_set_text_color(Label* label, Color color);
// The display theme's small, normal or large font.
void label_set_text_font_size(Label* label, LabelFontSize size);
// duration (ms) paces the scrolling modes.
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration);

#ifdef __cplusplus
}
#endif
