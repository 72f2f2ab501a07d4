#pragma once
// Success scene: a spinner and "Restarting device..." on both displays, held 1.5 s.
#include <gui/widgets/flex_layout.h>

struct SuccessScene {
    FlexLayout* back_flex;
    FlexLayout* front_flex;
};
