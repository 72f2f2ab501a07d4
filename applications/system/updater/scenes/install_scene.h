#pragma once
// Install scene: "Installing", the overall percentage and a progress bar on both displays, the
// status text in grey below the bar on the back display.
#include <gui/widgets/flex_layout.h>
#include <gui/widgets/label.h>
#include <gui/widgets/progress_bar.h>

struct InstallScene {
    FlexLayout* back_flex;
    Label* back_status_percent_label;
    Label* back_extras_label;
    ProgressBar* back_progress_bar;
    FlexLayout* front_flex;
    Label* front_status_percent_label;
    ProgressBar* front_progress_bar;
};
