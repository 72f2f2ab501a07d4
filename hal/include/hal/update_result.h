#pragma once
// The updater's outcome, for whoever watches the device from outside.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called by the update executor on the worker thread: once with `succeeded` true when the run
// completed (before the success scene), or once with false after the failure scene is up.
// The host's run ends at a failure (after the failure picture has reached both panels); the
// device keeps showing it.
void kova_hal_update_result_report(bool succeeded, const char* status);

#ifdef __cplusplus
}
#endif
