// Defaults the application may replace with its own definitions.
#include "ff.h"

extern "C" {

__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

__attribute__((weak)) DWORD get_fattime(void) {
    return (DWORD)(2026 - 1980) << 25 | (DWORD)1 << 21 | (DWORD)1 << 16;
}

}  // extern "C"
