#pragma once
// Progress bar: a track with a fill child whose width is the value as a percentage of the track.
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;

extern const lv_obj_class_t progress_bar_class;
extern const lv_obj_class_t progress_bar_fill_class;

ProgressBar* progress_bar_alloc(Widget* parent);
Widget* progress_bar_get_base(ProgressBar* progress_bar);
// Fill width = value % of the bar (not clamped: above 100 the fill is wider than the bar).
void progress_bar_set_value(ProgressBar* progress_bar, int32_t value);

#ifdef __cplusplus
}
#endif
