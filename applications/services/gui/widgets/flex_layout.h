#pragma once
// Flex layout: a widget laying its children out in a row or a column. A child created directly
// inside it fills the cross axis (width 100 % in a column, height 100 % in a row) until sized
// otherwise.
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexLayout FlexLayout;

// Equal to lv_flex_flow_t row and column.
typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

// Equal to lv_flex_align_t.
typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

extern const lv_obj_class_t flex_layout_class;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* flex_layout);
Widget* flex_layout_get_base(FlexLayout* flex_layout);
// Gap between children along the flow: the row gap of a column, the column gap of a row.
void flex_layout_set_spacing(FlexLayout* flex_layout, int32_t spacing);
// cross must be start, end or centre.
void flex_layout_set_align(FlexLayout* flex_layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross);

#ifdef __cplusplus
}
#endif
