// The run's outcome for the runner: a host file named by `--outcome FILE`, written over
// semihosting, holding "succeeded", "failed" or "crash" on its first line and the update's status
// text or the crash message after it.
#include "an505.h"

#include <string.h>

void an505_outcome_write(const char* kind, const char* text) {
    const char* path = an505_option("--outcome");
    if (!path) return;
    const int file = an505_host_open(path, true);
    if (file < 0) return;
    const size_t kind_length = strlen(kind);
    an505_host_write_at(file, 0, kind, kind_length);
    if (text) {
        an505_host_write_at(file, uint32_t(kind_length), "\n", 1);
        an505_host_write_at(file, uint32_t(kind_length + 1), text, strlen(text));
    }
    an505_host_close(file);
}
