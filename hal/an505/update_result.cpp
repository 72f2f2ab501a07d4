// The updater's outcome on the board: recorded for the runner. After a failure the board ends
// the run once the failure picture has reached both panels, as orvanta-sim does; after a success
// the system resets itself, which ends QEMU.
#include <hal/update_result.h>

#include <core/thread.h>

#include "an505.h"

namespace {
// A refresh, the render and the panels' next frames take well under this.
constexpr uint32_t kFailPictureSettleMs = 100;
}  // namespace

extern "C" void kova_hal_update_result_report(bool succeeded, const char* status) {
    if (succeeded) {
        an505_outcome_write("succeeded", status);
        return;
    }
    kova_delay_ms(kFailPictureSettleMs);
    an505_outcome_write("failed", status ? status : "");
    an505_stats_write();
    an505_host_exit(AN505_EXIT_FAILED);
}
