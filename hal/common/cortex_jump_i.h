// The jump targets the boards know by name; no board holds another image, so a jump restarts.
#pragma once

#include <hal/cortex.h>

namespace hal_cortex {

// Names the target (an invalid one is fatal) and logs that the board resets instead.
const char* jump_target_logged(KovaHalCortexJumpType type);

}  // namespace hal_cortex
