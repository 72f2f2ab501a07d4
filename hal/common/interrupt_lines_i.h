// The device's interrupt lines (STM32U5 numbering) behind the hardware abstraction's sources, and
// the checks every board's handler table makes.
#pragma once

#include <hal/interrupt.h>

#include <stdint.h>

namespace hal_interrupt {

// Exception number of device interrupt line 0.
constexpr uint32_t kFirstDeviceException = 16;
constexpr int16_t kNoLine = -1;

// The device interrupt line of a source, or kNoLine.
int16_t device_line(KovaHalInterruptId id);

bool priority_valid(KovaHalInterruptPriority priority);

}  // namespace hal_interrupt
