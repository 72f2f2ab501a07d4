#pragma once
// The update executor service: starts the update run and follows its progress.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread body of the service (last row of the service table). Never returns.
int32_t update_executor_srv(void* arg);

#ifdef __cplusplus
}
#endif
