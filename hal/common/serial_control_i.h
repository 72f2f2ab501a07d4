// The serial control service's state, for boards whose runs restart within one process.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the service started by the previous run, so that the next run can start it again.
void kova_hal_serial_control_forget(void);

#ifdef __cplusplus
}
#endif
