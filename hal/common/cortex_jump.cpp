// Jumps to another image, which no board here holds.
#include "cortex_jump_i.h"

#include <core/check.h>
#include <core/log.h>

namespace hal_cortex {

// Turns a jump type into a printable target name and logs a warning that the board resets; it
// makes neither the jump nor the reset itself.
const char* jump_target_logged(KovaHalCortexJumpType type) {
    const char* target = nullptr;
    switch (type) {
        case KovaHalCortexJumpDFU:
            target = "system bootloader";
            break;
        case KovaHalCortexJumpSRAM:
            target = "SRAM image";
            break;
        case KovaHalCortexJumpFlash:
            target = "flash image";
            break;
    }
    // A type outside the three cases leaves target null and must stop before the log formats it.
    if (!target) kova_crash("Invalid parameter");
    KOVA_LOG_W("KovaHalCortex", "Jump to the %s: not on this board, resetting", target);
    return target;
}

}  // namespace hal_cortex
