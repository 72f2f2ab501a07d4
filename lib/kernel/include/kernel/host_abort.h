#pragma once
// For the system's abort hook on the host: tell system code from host code, and stop the process.
#ifdef __cplusplus
extern "C" {
#endif

int kova_host_system_context(void);
[[noreturn]] void kova_host_abort(void);

#ifdef __cplusplus
}
#endif
