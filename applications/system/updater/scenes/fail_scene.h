#pragma once
// Fail scene: "Update failed" on both displays; on the back display a description and, in grey,
// the error text with the stage and percentage where the run stopped.
#include <gui/widgets/flex_layout.h>
#include <gui/widgets/label.h>

struct FailScene {
    FlexLayout* back_flex;
    Label* back_extras_label;
    FlexLayout* front_flex;
};
